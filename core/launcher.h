// Starting one command line of a block as a process and waiting for it.
#ifndef MORVANE_CORE_LAUNCHER_H
#define MORVANE_CORE_LAUNCHER_H

#include "types.h"

enum : uint32 {
    kEndedWait = 10000,                    // for a process ended at its deadline to go
    kProgramPathUnits = 1024,              // a program's path as the search gives it
    kCommandLineUnits = 32767,             // the longest command line that CreateProcessW
                                           // takes, terminator included
};

// How a line asks to be started: "&" first makes its exit code count, then ">" starts it
// hidden and without a console.
struct LaunchPlan {
    uint32 skip;           // prefix characters in front of the command line
    int32 checkExitCode;
    uint32 creationFlags;
    uint16 showWindow;
};

LaunchPlan PlanLaunch(const char16_t* line);

// The command's program as the system takes it from a command line: its first token,
// inside the quotes that open the line (up to the closing one, or the end) or up to the
// first blank or tab. Where it starts goes to program; its length in units.
uint32 ProgramToken(const char16_t* command, const char16_t** program);

// 1 when the command's program is named without a folder: no "\", "/" or ":" in it. The
// name goes to name, or an empty name when it does not fit in cap units.
int32 BareProgramName(const char16_t* command, char16_t* name, uint32 cap);

// The first length units of a command as the file of a program named with its folder, as
// CreateProcessW names it: ".exe" added when the file name has no extension. 0 when that
// does not fit in cap units.
int32 ProgramFileName(const char16_t* command, uint32 length, char16_t* name, uint32 cap);

// The program of a command named with its folder and not in quotes, found as CreateProcessW
// finds it without an application name: each run of the command from its start up to a
// blank or tab, or to its end, the shortest first, names a file, with ".exe" added when
// the file name has no extension; the first that names a file (not a folder) is the
// program. So "C:\Program Files\7-Zip\7z.exe x a.7z" starts C:\Program.exe when that
// exists, else C:\Program Files\7-Zip\7z.exe. The launcher starts that program by its
// path on every platform layer, and morvhost check names it. 1, its path in found and in
// *span the units of the command that name it (a blank among them when the path holds
// one); 0 when no run that fits in cap units names a file, or the command is quoted.
int32 FindUnquotedProgram(const char16_t* command, char16_t* found, uint32 cap, uint32* span);

// Leaves out of a list of folders separated by ";" every element that is not a full
// folder: kept are a drive letter with ":" and a separator, and "\\server\share" ("/" may
// stand for "\"). The system's search would take an empty or relative element (".", "bin",
// "\rooted", "C:drive", a variable left unexpanded) against the current folder. In place;
// the list's new length.
uint32 KeepFullFolders(char16_t* folders);

// The folders where a program named without a folder is looked for, as the system would
// look, in its order, but never in the host's current folder: the folder of the host's
// program, the system folders, then PATH. The list that FindProgram hands SysSearchPath,
// separated by ";" (on the stand-in ":" separates too, and only full folders count): in a
// heap block that the caller frees, or null, with the reason in the last error, when it
// cannot be had.
char16_t* ProgramFolders();

// Looks a program named without a folder up in ProgramFolders; ".exe" is added to a name
// without extension. 1 and its full path, or 0 with the reason in the last error.
int32 FindProgram(const char16_t* name, char16_t* found, uint32 cap);

// Starts the line and waits for it, the wait for input idle and the wait for its end
// together for at most deadline milliseconds (0: without limit). An "&" line runs in a
// job (on the stand-in, a process group outside the terminal's foreground, which gets no
// terminal input) and ends with every process it started: when it ends in time, what it
// left running is ended too; still running at the deadline, it is ended and fails. It
// starts held and runs only once it is in its job: one that cannot be put in a job is
// ended before it runs and counts as not started (the box names the job's error). A
// line without "&" that runs past the deadline is left running, and so is what it
// starts. A process whose wait fails is ended, with or without "&": it could go on
// writing once the request is done. A PluginResult:
//   Success        started, and an "&" line ended in time with exit code 0;
//   BrokenData     not started (a box has been shown; a command line behind its prefixes
//                  of kCommandLineUnits or more is one), or an "&" line whose exit code
//                  is not 0 or that was still running at the deadline;
//   OutOfMemory    not started for want of memory (a box has been shown);
//   InternalError  the system could not let it run, wait for it, read an "&" line's exit
//                  code or end what it runs: what was started of it has been ended.
// The trace tells of the line, its end and, while someone listens, its error output
// (core/command_trace.h). Its pipes are read by the one wait (core/pipe_reader.h).
int32 LaunchCommand(char16_t* line, uint32 deadline);

// LaunchCommand with every line run in a job, as an "&" line is, with or without "&": it
// ends with everything that it started, and one still running at its deadline is ended
// and fails (BrokenData). For a command whose work lands in a folder that the request
// owns, which nothing may write into once the request is over. Its exit code counts only
// with "&".
int32 LaunchCommandInJob(char16_t* line, uint32 deadline);

struct CommandOutput;

// LaunchCommand with the command's standard output read by the plug-in through a pipe
// (core/command_output.h), under the same prefixes, deadline and console rules. It always
// runs in a job, with or without "&", and ends with everything that it started, so that
// nothing of it writes once its output is taken; its exit code counts only with "&".
// Beyond LaunchCommand's results: BrokenData when it is still running at its deadline
// (its output would be cut) or writes more than kOutputCapBytes, ended at once then;
// OutOfMemory when what it writes (or the pipe) cannot be had; InternalError when the
// pipe cannot be made for another reason, or the wait that reads it fails. A
// command that cannot be put in a job is not started, as with "&". On Success output
// holds what it wrote (the caller frees it with FreeCommandOutput); on any other result
// output holds nothing.
int32 LaunchCommandReading(char16_t* line, uint32 deadline, CommandOutput* output);

#endif
