// The pipes that a command writes into and the plug-in reads while it runs (its error
// output while someone listens, its standard output when the plug-in parses it), and the
// one wait over a command and its pipes.
//
// Each pipe has a reader, and each reader a sink that takes the bytes as they come (the
// trace's ring of the last error bytes, core/command_trace.h; the growing block of a
// listing, core/command_output.h). One loop waits for the command: SysWaitForProcessOrPipes
// returns when the process has ended, a pipe has bytes or the deadline has come, so that a
// command that writes much never waits on a full pipe, and one that ends is seen at once.
#ifndef MORVANE_CORE_PIPE_READER_H
#define MORVANE_CORE_PIPE_READER_H

#include "sys.h"
#include "types.h"

enum : uint32 {
    kPipeChunkBytes = 16384,  // the most that one wait reads of one pipe
    kMostPipes = 2,           // a command's standard output and its error output
    // Reads of what is left once the command has ended: twice what the largest pipe (a
    // listing's, 1 MiB) holds in reads of kPipeChunkBytes.
    kFinishTurns = 128,
};

// Takes bytes read from a pipe: 1 to read on, 0 to stop (the sink's owner records why).
typedef int32 (*PipeSink)(void* context, const uint8* bytes, uint32 count);

// One pipe's ends and where its bytes go; owned by its sink's owner, on the launcher's
// thread, from before the command's start until it is closed.
struct PipeReader {
    SysHandle read;   // the read end; null once closed or handed to the system
    SysHandle write;  // handed to the command; null once it has started
    PipeSink sink;
    void* context;
};

// Makes the pipe with a buffer of pipeBytes (a hint). 1, or 0 with the reason in the last
// error and both ends null.
int32 OpenPipeReader(PipeReader* reader, uint32 pipeBytes, PipeSink sink, void* context);
// After the start: only the command holds the write end now.
void PipeReaderStarted(PipeReader* reader);
// Closes the ends that are open. Not while a wait watches the pipe (EndPipeWait first).
void ClosePipeReader(PipeReader* reader);

// The watches of one command's pipes, side by side as the seam takes them, with the
// buffers that their reads go into; owned by the launcher's call on its thread, from the
// first wait to EndPipeWait. Large (the buffers): it lives on the heap.
struct PipeWait {
    SysPipeWatch watches[kMostPipes];
    PipeReader* readers[kMostPipes];
    uint32 count;
    int32 stopped;  // a sink stopped: nothing more is read
    uint8 buffers[kMostPipes][kPipeChunkBytes];
};

// No pipe watched yet.
void BeginPipeWait(PipeWait* wait);
// The reader's pipe is read by every wait from now on (null: nothing).
void WatchPipe(PipeWait* wait, PipeReader* reader);
// Waits for at most milliseconds (or SysInfinite) on the clock, handing what the pipes
// give to their sinks as it comes: SysWaitObject0 once the process has ended (what is
// still in the pipes then is FinishReading's), SysWaitTimeout at the deadline,
// SysWaitFailed when the wait failed (the last error says why) or a sink stopped
// (stopped is 1 then). At least one wait is made, also for 0 ms.
uint32 WaitReading(PipeWait* wait, SysHandle process, uint32 milliseconds);
// Once the command has ended, or has been let go of: takes what is left in the pipes, up
// to their end, or as far as a pipe holds bytes while a writer outside the command still
// holds it (kFinishTurns reads at most). 1 when no wait failed, no sink stopped, and every
// pipe was read to its end or empty at the last read; 0 when bytes were still coming after
// kFinishTurns reads, for what was read then is not known to be all.
int32 FinishReading(PipeWait* wait);
// The watches are over: what a cancelled read took goes to its sink, the buffers are the
// caller's again, the pipes stay open.
void EndPipeWait(PipeWait* wait);

#endif
