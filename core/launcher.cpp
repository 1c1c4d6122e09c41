#include "launcher.h"

#include "command_output.h"
#include "command_trace.h"
#include "host_interface.h"
#include "messages.h"
#include "sys.h"
#include "text.h"
#include "trace.h"

namespace {

// Folders that the system searches for a program named without one, in the system's
// order, with the host's current folder left out: the folder of the host's program,
// then the system folders, then PATH. The host's folder is put in front by the caller.
const char16_t kSystemFolders[] = u";%SystemRoot%\\system32;%SystemRoot%\\system;%SystemRoot%;%PATH%";

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// "X:\..." or "\\server\share..." over the units [at, end).
bool IsFullFolder(const char16_t* at, const char16_t* end) {
    usize length = (usize)(end - at);
    bool letter = length != 0 && ((at[0] >= u'A' && at[0] <= u'Z') || (at[0] >= u'a' && at[0] <= u'z'));
    if (letter && length >= 3 && at[1] == u':' && IsSeparator(at[2])) return true;
    if (length < 2 || !IsSeparator(at[0]) || !IsSeparator(at[1])) return false;
    const char16_t* server = at + 2;
    const char16_t* p = server;
    while (p < end && !IsSeparator(*p)) p++;
    if (p == server || p == end) return false;  // no server, or no share behind it
    const char16_t* share = p + 1;
    return share < end && !IsSeparator(*share);
}

}  // namespace

char16_t* ProgramFolders() {
    char16_t host[kPathUnits];
    uint32 hostLength = SysGetModuleFileName(nullptr, host, kPathUnits);
    int32 slash = hostLength != 0 && hostLength < kPathUnits ? TextFindLast(host, u'\\') : -1;
    hostLength = slash > 0 ? (uint32)slash : 0;  // the folder without its last backslash
    char16_t probe[1];
    uint32 needed = SysExpandEnvironmentStrings(kSystemFolders, probe, 1);
    if (needed == 0) return nullptr;
    char16_t* folders = (char16_t*)SysHeapAlloc(((usize)hostLength + needed + 1) * sizeof(char16_t));
    if (folders == nullptr) {
        SysSetLastError(SysErrorNotEnoughMemory);
        return nullptr;
    }
    CopyBytes(folders, host, hostLength * sizeof(char16_t));
    uint32 expanded = SysExpandEnvironmentStrings(kSystemFolders, folders + hostLength, needed + 1);
    if (expanded == 0 || expanded > needed + 1) {
        if (expanded != 0) SysSetLastError(SysErrorInsufficientBuffer);  // PATH grew meanwhile
        SysHeapFree(folders);
        return nullptr;
    }
    // An unknown host folder leaves the list beginning with ";", and PATH may hold "." or
    // an empty element: each would name the current folder.
    if (!kSysSearchTakesFullFoldersOnly) KeepFullFolders(folders);
    return folders;
}

LaunchPlan PlanLaunch(const char16_t* line) {
    LaunchPlan plan = {0, 0, SysCreateDefaultErrorMode, SysShowNormal};
    if (line[plan.skip] == u'&') {
        plan.checkExitCode = 1;
        plan.skip++;
    }
    if (line[plan.skip] == u'>') {
        plan.creationFlags |= SysDetachedProcess;
        plan.showWindow = SysShowHide;
        plan.skip++;
    }
    return plan;
}

uint32 KeepFullFolders(char16_t* folders) {
    char16_t* put = folders;
    const char16_t* at = folders;
    for (;;) {
        const char16_t* end = at;
        while (*end != 0 && *end != u';') end++;
        if (IsFullFolder(at, end)) {
            if (put != folders) *put++ = u';';
            while (at < end) *put++ = *at++;  // never ahead of what it reads
        }
        if (*end == 0) break;
        at = end + 1;
    }
    *put = 0;
    return (uint32)(put - folders);
}

uint32 ProgramToken(const char16_t* command, const char16_t** program) {
    const char16_t* at = command;
    bool quoted = *at == u'"';
    if (quoted) at++;
    *program = at;
    while (*at != 0 && (quoted ? *at != u'"' : *at != u' ' && *at != u'\t')) at++;
    return (uint32)(at - *program);
}

int32 BareProgramName(const char16_t* command, char16_t* name, uint32 cap) {
    const char16_t* program = nullptr;
    uint32 length = ProgramToken(command, &program);
    if (length == 0) return 0;
    for (uint32 i = 0; i < length; i++)
        if (program[i] == u'\\' || program[i] == u'/' || program[i] == u':') return 0;  // it names its folder
    bool fits = length < cap;
    if (fits) CopyBytes(name, program, length * sizeof(char16_t));
    name[fits ? length : 0] = 0;
    return 1;
}

int32 ProgramFileName(const char16_t* command, uint32 length, char16_t* name, uint32 cap) {
    bool extension = false;
    for (uint32 i = length; i > 0 && !IsSeparator(command[i - 1]) && command[i - 1] != u':'; i--)
        if (command[i - 1] == u'.') extension = true;
    uint32 units = length + (extension ? 0 : 4);
    if (units >= cap) return 0;
    CopyBytes(name, command, length * sizeof(char16_t));
    if (!extension) CopyBytes(name + length, u".exe", 4 * sizeof(char16_t));
    name[units] = 0;
    return 1;
}

int32 FindUnquotedProgram(const char16_t* command, char16_t* found, uint32 cap, uint32* span) {
    if (command[0] == u'"') return 0;
    for (uint32 end = 0;; end++) {
        char16_t unit = command[end];
        if (unit != 0 && unit != u' ' && unit != u'\t') continue;
        if (end > 0) {
            // Every longer run is too long as well.
            if (!ProgramFileName(command, end, found, cap)) return 0;
            uint32 attributes = SysGetFileAttributes(found);
            if (attributes != SysInvalidAttributes && (attributes & SysAttrDirectory) == 0) {
                *span = end;
                return 1;
            }
        }
        if (unit == 0) return 0;
    }
}

int32 FindProgram(const char16_t* name, char16_t* found, uint32 cap) {
    char16_t* folders = ProgramFolders();
    if (folders == nullptr) return 0;
    uint32 length = SysSearchPath(folders, name, u".exe", cap, found);
    uint32 error = SysGetLastError();
    SysHeapFree(folders);
    if (length != 0 && length >= cap) error = SysErrorFilenameTooLong;
    SysSetLastError(error);
    return length != 0 && length < cap;
}

namespace {

// The result of a command that cannot be started, after the box that says why (the trace
// says so first).
int32 RefuseCommand(const char16_t* command, uint32 error) {
    if (error == SysErrorFileNotFound || error == SysErrorPathNotFound)
        TraceLine(u"command not started: its program was not found (error %u)", error);
    else
        TraceLine(u"command not started: error %u", error);
    ShowErrorBox(SelectMessageText(MsgFileExecuteError), command, error);
    return error == SysErrorNotEnoughMemory ? OutOfMemory : BrokenData;
}

// Ends a command that is not known to have ended: its job with everything in it, or, when
// it has none or that fails, its process (closing the job then ends the rest). Then waits
// for its end, for its files are closed only then. 1 when it was ended.
int32 EndCommand(SysHandle job, SysHandle process) {
    int32 ended = job != nullptr && SysTerminateJobObject(job, SysStillActive);
    if (!ended) ended = SysTerminateProcess(process, SysStillActive);
    SysWaitForSingleObject(process, kEndedWait);
    return ended;
}

// The job of a command started held, with the command in it; null, with the reason in the
// last error, when it cannot be had.
SysHandle JobFor(SysHandle process) {
    SysHandle job = SysCreateJobObject();
    if (job == nullptr || SysAssignProcessToJobObject(job, process)) return job;
    uint32 error = SysGetLastError();
    SysCloseHandle(job);
    SysSetLastError(error);
    return nullptr;
}

}  // namespace

namespace {

// One command from its line to its end, as the phases of Launch take it on; owned by
// Launch's call, on its thread, and freed before it returns. Large (the pipes' buffers):
// on the heap.
struct RunningCommand {
    LaunchPlan plan;
    char16_t* command;        // the line behind its prefixes
    char16_t* application;    // the program found by its path, or null (heap)
    char16_t* quoted;         // the command line with its program's path in quotes, or null (heap)
    int32 inJob;              // it runs in a job and ends with everything that it started
    CommandOutput* output;    // its standard output read, or null
    ErrorCapture* errors;     // its error output caught, or null
    SysProcess started;
    SysHandle job;
    uint32 begin;             // the clock at the start of its waits
    uint32 waited;            // how the wait for its end ended
    uint32 exitCode;
    int32 result;             // a PluginResult
    PipeWait pipes;
};

// The program of the command, found here so that the system's search never takes it from
// the host's current folder. Success, or the result of a command that is refused.
int32 FindCommandProgram(RunningCommand* run) {
    char16_t* command = run->command;
    // A program named without a folder is looked up here, so that it is never taken from
    // the host's current folder (a file manager sets it to the folder being browsed).
    char16_t name[kPathUnits];
    if (BareProgramName(command, name, kPathUnits)) {
        run->application = (char16_t*)SysHeapAlloc(kProgramPathUnits * sizeof(char16_t));
        // The box gives the search's own reason; a name too long to be one is not found.
        uint32 error = 0;
        if (run->application == nullptr)
            error = SysErrorNotEnoughMemory;
        else if (name[0] == 0)
            error = SysErrorFileNotFound;
        else if (!FindProgram(name, run->application, kProgramPathUnits))
            error = SysGetLastError() != 0 ? SysGetLastError() : (uint32)SysErrorFileNotFound;
        return error != 0 ? RefuseCommand(command, error) : Success;
    }
    // A program named with its folder but not in quotes is found here as the system finds
    // it, and started by its path on every platform layer. When its path holds a blank,
    // the program gets its command line with that path in quotes, so that it reads its
    // arguments as they are written, and not the rest of its own path among them.
    if (command[0] == u'"') return Success;
    run->application = (char16_t*)SysHeapAlloc(kProgramPathUnits * sizeof(char16_t));
    if (run->application == nullptr) return RefuseCommand(command, SysErrorNotEnoughMemory);
    uint32 span = 0;
    const char16_t* token = nullptr;
    if (!FindUnquotedProgram(command, run->application, kProgramPathUnits, &span)) {
        // The system's own search gives the box its reason.
        SysHeapFree(run->application);
        run->application = nullptr;
        return Success;
    }
    if (span <= ProgramToken(command, &token)) return Success;
    TraceLine(u"program %s: its path holds a blank outside quotes", run->application);
    uint32 length = TextLength(command);
    if (length + 2 >= kCommandLineUnits) return RefuseCommand(command, SysErrorFilenameTooLong);
    run->quoted = (char16_t*)SysHeapAlloc(((usize)length + 3) * sizeof(char16_t));
    if (run->quoted == nullptr) return RefuseCommand(command, SysErrorNotEnoughMemory);
    run->quoted[0] = u'"';
    CopyBytes(run->quoted + 1, command, span * sizeof(char16_t));
    run->quoted[span + 1] = u'"';
    CopyBytes(run->quoted + span + 2, command + span, ((usize)length - span + 1) * sizeof(char16_t));
    return Success;
}

// Starts the command, held when it runs in a job, with its pipes handed over. Tracing
// never keeps a command from starting: one that cannot start with its error output
// caught starts as without a listener. Success, or the result of a command refused.
int32 StartCommand(RunningCommand* run) {
    if (run->output != nullptr) {
        int32 opened = OpenCommandOutput(run->output);
        if (opened != Success) {
            TraceLine(u"command not started: no pipe for its output (error %u)", SysGetLastError());
            return opened;
        }
    }
    char16_t* commandLine = run->quoted != nullptr ? run->quoted : run->command;
    SysHandle outputEnd = run->output != nullptr ? run->output->pipe.write : nullptr;
    uint32 flags = run->plan.creationFlags | (run->inJob ? (uint32)SysCreateSuspended : 0u);
    run->errors = OpenErrorCapture((run->plan.creationFlags & SysDetachedProcess) != 0);
    int32 created = SysCreateProcess(run->application, commandLine, flags, run->plan.showWindow, outputEnd,
                                     ErrorOutputOf(run->errors), &run->started);
    // Taken at once: the message is chosen later, which asks the system for the locale.
    uint32 startError = created ? 0 : SysGetLastError();
    if (!created && run->errors != nullptr) {
        CloseErrorCapture(run->errors);
        run->errors = nullptr;
        // A program that is not there is not there without a listener either.
        if (startError != SysErrorFileNotFound && startError != SysErrorPathNotFound) {
            TraceLine(u"command not started with its error output caught (error %u): started without it", startError);
            created = SysCreateProcess(run->application, commandLine, flags, run->plan.showWindow, outputEnd, nullptr,
                                       &run->started);
            startError = created ? 0 : SysGetLastError();
        }
    }
    if (!created) {
        if (run->output != nullptr) FreeCommandOutput(run->output);
        return RefuseCommand(run->command, startError);
    }
    ErrorCaptureStarted(run->errors);
    if (run->output != nullptr) PipeReaderStarted(&run->output->pipe);
    return Success;
}

// A command started held joins its job and only then runs: one that cannot be put under
// the request's control never runs, and counts as not started. Success (InternalError in
// result when it cannot be resumed: held for good, it has nothing to wait for), or the
// result of a command refused, ended and let go of.
int32 RunInJob(RunningCommand* run) {
    if (!run->inJob) return Success;
    run->job = JobFor(run->started.process);
    if (run->job == nullptr) {
        uint32 error = SysGetLastError();
        TraceLine(u"command not put in a job (error %u): ended before it ran", error);
        EndCommand(nullptr, run->started.process);
        SysCloseHandle(run->started.thread);
        SysCloseHandle(run->started.process);
        if (run->output != nullptr) FreeCommandOutput(run->output);
        CloseErrorCapture(run->errors);
        run->errors = nullptr;
        return RefuseCommand(run->command, error);
    }
    if (!SysResumeThread(run->started.thread)) run->result = InternalError;
    return Success;
}

// One deadline for the wait for input idle and the wait for the end, which reads the
// command's pipes as they fill. The wait for input idle reads nothing: a console program,
// whose output is read, is not waited for there, and a window program that fills a pipe
// before it first waits for input is held only until the deadline. Still running at an
// "&" line's deadline, or with a wait that failed, for which no line can tell whether it
// has ended: it fails. So does one whose output is read, which would be cut, and one
// whose output could not be read on.
void WaitForCommand(RunningCommand* run, uint32 deadline) {
    run->begin = SysGetTickCount();
    run->waited = SysWaitFailed;
    if (run->result != Success) return;
    SysWaitForInputIdle(run->started.process, deadline != 0 ? deadline : SysInfinite);
    uint32 spent = SysGetTickCount() - run->begin;
    uint32 left = deadline == 0 ? SysInfinite : spent < deadline ? deadline - spent : 0;
    run->waited = WaitReading(&run->pipes, run->started.process, left);
    if (run->output != nullptr && run->output->failure != Success) {
        TraceLine(u"command output not read on after %u bytes: ended", run->output->count);
        run->result = run->output->failure;
        run->waited = SysWaitTimeout;  // its trace tells of a command ended before its end
    } else if (run->waited != SysWaitObject0 && (run->inJob || run->waited != SysWaitTimeout)) {
        run->result = run->waited == SysWaitTimeout ? BrokenData : InternalError;
    }
}

// How the command ended counts: an "&" line's exit code, and the end of what it left
// running in its job. A command that failed is ended with its job. Once nothing of it
// writes any more, what is left in its pipes is read.
void EndRunningCommand(RunningCommand* run) {
    run->exitCode = 0;
    if (run->result != Success) {
        if (!EndCommand(run->job, run->started.process)) run->result = InternalError;
    } else {
        // An "&" line whose exit code cannot be read is not known to have succeeded.
        int32 read = SysGetExitCodeProcess(run->started.process, &run->exitCode);
        if (!read && run->plan.checkExitCode)
            run->result = InternalError;
        else if (run->plan.checkExitCode && run->exitCode != 0)
            run->result = BrokenData;
        // What it left running ends with it; its own exit code stays as it ended.
        if (run->job != nullptr && !SysTerminateJobObject(run->job, SysStillActive)) run->result = InternalError;
    }
    // What is left in the pipes: all of it once the job has ended; as far as it is there
    // when a command outside a job left a writer of its error pipe (the system's reader
    // takes what that writes later, TraceCommandEnd). Output cut short is a failure;
    // error output read or not changes no result.
    if (!FinishReading(&run->pipes) && run->output != nullptr && run->result == Success)
        run->result = run->output->failure != Success ? run->output->failure : (int32)InternalError;
    EndPipeWait(&run->pipes);
}

// The command's handles and its output, closed or kept, and the trace of its end.
void ReleaseCommand(RunningCommand* run) {
    if (run->job != nullptr) SysCloseHandle(run->job);
    SysCloseHandle(run->started.process);
    if (run->output != nullptr) {
        if (run->result == Success)
            CloseCommandOutput(run->output);
        else
            FreeCommandOutput(run->output);
    }
    TraceCommandEnd(run->errors, {run->waited == SysWaitTimeout, run->result != Success, run->result == InternalError,
                                  run->exitCode, SysGetTickCount() - run->begin, run->job == nullptr});
}

// LaunchCommand, LaunchCommandInJob when inJob is 1, and LaunchCommandReading when output
// is not null: the line's plan, its program, its start, its job, the one wait, its end.
int32 Launch(char16_t* line, uint32 deadline, CommandOutput* output, int32 inJob) {
    LaunchPlan plan = PlanLaunch(line);
    char16_t* command = line + plan.skip;
    TraceLine(u"command %s", line);
    // Windows refuses a longer line with 206, which the box gives as well; wine would cut
    // it and run what is left, which could name another program or file.
    if (TextLength(command) >= kCommandLineUnits) return RefuseCommand(command, SysErrorFilenameTooLong);
    RunningCommand* run = (RunningCommand*)SysHeapAlloc(sizeof(RunningCommand));
    if (run == nullptr) return RefuseCommand(command, SysErrorNotEnoughMemory);
    run->plan = plan;
    run->command = command;
    run->application = run->quoted = nullptr;
    // An "&" command ends with every process it started, at its deadline or when it ends
    // in time: the block takes its end as the end of its work, and a child left running
    // could still write a bitmap or members once the request is over. It starts held,
    // joins a job, and only then runs. A command whose output is read does too, with or
    // without "&": its output is whole only once nothing of it can write any more.
    run->inJob = inJob || plan.checkExitCode || output != nullptr;
    run->output = output;
    run->errors = nullptr;
    run->started = {nullptr, nullptr};
    run->job = nullptr;
    run->result = Success;
    int32 refused = FindCommandProgram(run);
    if (refused == Success) refused = StartCommand(run);
    if (run->application != nullptr) SysHeapFree(run->application);
    if (run->quoted != nullptr) SysHeapFree(run->quoted);
    if (refused == Success) refused = RunInJob(run);
    if (refused != Success) {
        SysHeapFree(run);
        return refused;
    }
    SysCloseHandle(run->started.thread);
    BeginPipeWait(&run->pipes);
    if (output != nullptr) WatchPipe(&run->pipes, &output->pipe);
    WatchPipe(&run->pipes, ErrorPipeOf(run->errors));
    WaitForCommand(run, deadline);
    EndRunningCommand(run);
    ReleaseCommand(run);
    int32 result = run->result;
    SysHeapFree(run);
    return result;
}

}  // namespace

int32 LaunchCommand(char16_t* line, uint32 deadline) { return Launch(line, deadline, nullptr, 0); }

int32 LaunchCommandInJob(char16_t* line, uint32 deadline) { return Launch(line, deadline, nullptr, 1); }

int32 LaunchCommandReading(char16_t* line, uint32 deadline, CommandOutput* output) {
    ClearCommandOutput(output);
    return Launch(line, deadline, output, 1);
}
