// What the trace tells of one command: how it ended and how long it took, and, when it
// failed, the last lines that it wrote to its error output.
//
// Only while someone listens (core/trace.h) is the error output caught: the command gets
// the write end of a pipe as its standard error, and the launcher's one wait reads the
// pipe as bytes come (core/pipe_reader.h), so that the command never waits on a full
// pipe. What is read goes on where the command's error output would have gone (the host's standard error, which a
// command without ">" shares) and into a ring of its last bytes; for a hidden command it
// goes nowhere else. With nobody listening nothing about how commands start changes.
// A command that ran outside a job may leave a process that outlives its wait (itself, at
// its deadline, or one that it started): while such a process could still write into the
// pipe, the pipe is handed to the system, which reads it on (and passes what it reads on
// as before) until no process writes into it any more. A closed pipe would break it: a
// write into a pipe without reader ends a process on Linux (SIGPIPE) and fails on Windows,
// where without the trace its error output would have gone on working.
#ifndef MORVANE_CORE_COMMAND_TRACE_H
#define MORVANE_CORE_COMMAND_TRACE_H

#include "pipe_reader.h"
#include "sys.h"
#include "types.h"

enum : uint32 {
    kErrorTailBytes = 2048,   // the ring of the last bytes
    kErrorTailLines = 8,      // the most lines that a failed command's trace shows
    kErrorPipeBytes = 65536,  // the pipe's buffer that the system is asked for
};

// The last bytes of a command's error output. Plain.
struct ErrorTail {
    uint8 ring[kErrorTailBytes];
    uint64 total;  // bytes kept in all; the next goes to ring[total % kErrorTailBytes]
};

void KeepErrorBytes(ErrorTail* tail, const uint8* bytes, uint32 count);
// The kept bytes in order into out (kErrorTailBytes); their count. *cut is 1 when older
// bytes were dropped, so that the first line may have lost its beginning.
uint32 ErrorTailBytes(const ErrorTail* tail, uint8* out, int32* cut);

struct ByteRange {
    uint32 start;
    uint32 length;
};

// The last lines of the bytes, at most cap, in order, without their line breaks (a
// carriage return, a line feed or both); lines of nothing are left out. Their count.
uint32 LastLines(const uint8* bytes, uint32 count, ByteRange* lines, uint32 cap);

// One command's error output while it is caught; owned by the launcher's call, on its
// thread, from before the start until the trace of its end.
struct ErrorCapture {
    PipeReader pipe;    // its sink keeps the bytes in the tail and passes them on
    SysHandle forward;  // where what is read goes on, or null
    ErrorTail tail;
    uint8 text[kErrorTailBytes];  // the tail in order, once the command has ended
};

// A capture for a command that is hidden or not, when someone listens and the command's
// error output can be caught: a hidden one always, another only when the host has a
// standard error to pass it on to (a host without one gives a command without ">" a
// console of its own, whose handles cannot be kept). Null otherwise.
ErrorCapture* OpenErrorCapture(int32 hidden);
// The handle to give SysCreateProcess as errorOutput: null for no capture.
SysHandle ErrorOutputOf(const ErrorCapture* capture);
// After the start: only the command holds the write end now.
void ErrorCaptureStarted(ErrorCapture* capture);

// The pipe that the launcher's wait reads (WatchPipe): null for no capture.
PipeReader* ErrorPipeOf(ErrorCapture* capture);

// How a command ended.
struct CommandEnd {
    int32 atDeadline;  // still running when its wait was over
    int32 ended;       // at the deadline: ended (else left running)
    int32 unknown;     // the system could not let it run, wait for it or read its end: ended
    uint32 exitCode;   // when not at its deadline
    uint32 spent;      // milliseconds from its start to the end of its wait
    int32 outsideJob;  // it ran outside a job: what it left running may still write
};

// Traces the end and, when the command failed (an exit code other than 0, or its
// deadline), the last lines of its error output; then frees the capture (null: none),
// handing its pipe to the system when a command outside a job left a writer of it.
void TraceCommandEnd(ErrorCapture* capture, const CommandEnd& end);
// Frees a capture whose command was not started.
void CloseErrorCapture(ErrorCapture* capture);

#endif
