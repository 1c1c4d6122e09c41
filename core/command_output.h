// A command's standard output, read by the plug-in through a pipe while the command runs
// (LaunchCommandReading, core/launcher.h): a listing that the plug-in parses, never text
// for the user. Reading goes on between the launcher's short waits, so a command that
// writes much never waits long on a full pipe; what it writes is kept up to a cap, and a
// command that writes more fails then instead of filling memory.
#ifndef MORVANE_CORE_COMMAND_OUTPUT_H
#define MORVANE_CORE_COMMAND_OUTPUT_H

#include "sys.h"
#include "types.h"

enum : uint32 {
    // The most that is kept: 7-Zip's technical listing of 100,000 members takes about 30 MB.
    kOutputCapBytes = 64u * 1024 * 1024,
    kOutputPipeBytes = 1024 * 1024,  // the pipe's buffer that the system is asked for
    kOutputFirstBytes = 64 * 1024,   // the first block; it doubles as it fills
};

// One command's output; owned by its caller, on its thread, from OpenCommandOutput to
// FreeCommandOutput. The pipe's ends live only while the command runs.
struct CommandOutput {
    SysHandle read;   // the pipe's read end; null once closed
    SysHandle write;  // handed to the command; closed once it has started
    uint8* bytes;     // what has been read, from the process heap; null while nothing is
    uint32 count;
    uint32 capacity;
    int32 failure;    // Success while reading may go on, else why it stopped (PluginResult)
};

// Makes the pipe. Success, or OutOfMemory or InternalError, with the reason in the last error.
int32 OpenCommandOutput(CommandOutput* output);
// After the start: only the command holds the write end now.
void CommandOutputStarted(CommandOutput* output);
// Takes what the pipe holds now, without waiting. 0 once reading has to stop, with the
// reason in failure: BrokenData past kOutputCapBytes, OutOfMemory for want of a block.
int32 ReadCommandOutput(CommandOutput* output);
// Once every process that could write to the pipe has ended: takes what is left in it.
// Success when all of it was read, else the failure (as ReadCommandOutput). A pipe that still has a writer (a
// process outside the command that inherited it) is read as far as it holds bytes: what
// the command wrote is all there by then.
int32 FinishCommandOutput(CommandOutput* output);
// Closes the pipe's ends that are open; the bytes stay.
void CloseCommandOutput(CommandOutput* output);
// Closes the pipe and frees the bytes.
void FreeCommandOutput(CommandOutput* output);

#endif
