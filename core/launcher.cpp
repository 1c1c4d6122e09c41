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

// LaunchCommand, LaunchCommandInJob when inJob is 1, and LaunchCommandReading when output
// is not null.
int32 Launch(char16_t* line, uint32 deadline, CommandOutput* output, int32 inJob) {
    LaunchPlan plan = PlanLaunch(line);
    char16_t* command = line + plan.skip;
    TraceLine(u"command %s", line);
    // Windows refuses a longer line with 206, which the box gives as well; wine would cut
    // it and run what is left, which could name another program or file.
    if (TextLength(command) >= kCommandLineUnits) return RefuseCommand(command, SysErrorFilenameTooLong);
    // A program named without a folder is looked up here, so that it is never taken from
    // the host's current folder (a file manager sets it to the folder being browsed).
    char16_t* application = nullptr;
    char16_t name[kPathUnits];
    if (BareProgramName(command, name, kPathUnits)) {
        application = (char16_t*)SysHeapAlloc(kProgramPathUnits * sizeof(char16_t));
        // The box gives the search's own reason; a name too long to be one is not found.
        uint32 error = 0;
        if (application == nullptr)
            error = SysErrorNotEnoughMemory;
        else if (name[0] == 0)
            error = SysErrorFileNotFound;
        else if (!FindProgram(name, application, kProgramPathUnits))
            error = SysGetLastError() != 0 ? SysGetLastError() : (uint32)SysErrorFileNotFound;
        if (error != 0) {
            if (application != nullptr) SysHeapFree(application);
            return RefuseCommand(command, error);
        }
    }
    // An "&" command ends with every process it started, at its deadline or when it ends
    // in time: the block takes its end as the end of its work, and a child left running
    // could still write a bitmap or members once the request is over. It starts held,
    // joins a job, and only then runs. A command whose output is read does too, with or
    // without "&": its output is whole only once nothing of it can write any more.
    inJob = inJob || plan.checkExitCode || output != nullptr;
    if (output != nullptr) {
        int32 opened = OpenCommandOutput(output);
        if (opened != Success) {
            TraceLine(u"command not started: no pipe for its output (error %u)", SysGetLastError());
            if (application != nullptr) SysHeapFree(application);
            return opened;
        }
    }
    SysHandle outputEnd = output != nullptr ? output->write : nullptr;
    SysProcess started = {nullptr, nullptr};
    uint32 flags = plan.creationFlags | (inJob ? (uint32)SysCreateSuspended : 0u);
    ErrorCapture* errors = OpenErrorCapture((plan.creationFlags & SysDetachedProcess) != 0);
    int32 created =
        SysCreateProcess(application, command, flags, plan.showWindow, outputEnd, ErrorOutputOf(errors), &started);
    // Taken at once: the message is chosen later, which asks the system for the locale.
    uint32 startError = created ? 0 : SysGetLastError();
    if (!created && errors != nullptr) {
        CloseErrorCapture(errors);
        errors = nullptr;
        // Tracing never keeps a command from starting: it starts as without a listener. A
        // program that is not there is not there without one either.
        if (startError != SysErrorFileNotFound && startError != SysErrorPathNotFound) {
            TraceLine(u"command not started with its error output caught (error %u): started without it", startError);
            created = SysCreateProcess(application, command, flags, plan.showWindow, outputEnd, nullptr, &started);
            startError = created ? 0 : SysGetLastError();
        }
    }
    if (application != nullptr) SysHeapFree(application);
    if (!created) {
        if (output != nullptr) FreeCommandOutput(output);
        return RefuseCommand(command, startError);
    }
    ErrorCaptureStarted(errors);
    if (output != nullptr) CommandOutputStarted(output);
    SysHandle job = nullptr;
    int32 result = Success;
    if (inJob) {
        // A command that cannot be put under the request's control never runs: held still,
        // it is ended, and it counts as not started.
        job = JobFor(started.process);
        if (job == nullptr) {
            uint32 error = SysGetLastError();
            TraceLine(u"command not put in a job (error %u): ended before it ran", error);
            EndCommand(nullptr, started.process);
            SysCloseHandle(started.thread);
            SysCloseHandle(started.process);
            if (output != nullptr) FreeCommandOutput(output);
            CloseErrorCapture(errors);
            return RefuseCommand(command, error);
        }
        // Held for good, it would never run: nothing to wait for.
        if (!SysResumeThread(started.thread)) result = InternalError;
    }
    SysCloseHandle(started.thread);

    // One deadline for both waits.
    uint32 begin = SysGetTickCount();
    uint32 waited = SysWaitFailed;
    if (result == Success) {
        SysWaitForInputIdle(started.process, deadline != 0 ? deadline : SysInfinite);
        uint32 spent = SysGetTickCount() - begin;
        uint32 left = deadline == 0 ? SysInfinite : spent < deadline ? deadline - spent : 0;
        waited = WaitForProcessReading(errors, output, started.process, left);
        // Still running at an "&" line's deadline, or with a wait that failed, for which
        // no line can tell whether it has ended: it fails, and is ended. So does one whose
        // output is read, which would be cut, and one whose output could not be read on.
        if (output != nullptr && output->failure != Success) {
            TraceLine(u"command output not read on after %u bytes: ended", output->count);
            result = output->failure;
        } else if (waited != SysWaitObject0 && (inJob || waited != SysWaitTimeout)) {
            result = waited == SysWaitTimeout ? BrokenData : InternalError;
        }
    }
    uint32 exitCode = 0;
    if (result != Success) {
        if (!EndCommand(job, started.process)) result = InternalError;
    } else {
        // An "&" line whose exit code cannot be read is not known to have succeeded.
        if (!SysGetExitCodeProcess(started.process, &exitCode) && plan.checkExitCode)
            result = InternalError;
        else if (plan.checkExitCode && exitCode != 0)
            result = BrokenData;
        // What it left running ends with it; its own exit code stays as it ended.
        if (job != nullptr && !SysTerminateJobObject(job, SysStillActive)) result = InternalError;
        // Nothing of it writes any more: what is left in the pipe is the rest.
        if (output != nullptr && result == Success) result = FinishCommandOutput(output);
    }
    if (job != nullptr) SysCloseHandle(job);
    SysCloseHandle(started.process);
    if (output != nullptr) {
        if (result == Success)
            CloseCommandOutput(output);
        else
            FreeCommandOutput(output);
    }
    TraceCommandEnd(errors, {waited == SysWaitTimeout, result != Success, result == InternalError, exitCode,
                             SysGetTickCount() - begin, job == nullptr});
    return result;
}

}  // namespace

int32 LaunchCommand(char16_t* line, uint32 deadline) { return Launch(line, deadline, nullptr, 0); }

int32 LaunchCommandInJob(char16_t* line, uint32 deadline) { return Launch(line, deadline, nullptr, 1); }

int32 LaunchCommandReading(char16_t* line, uint32 deadline, CommandOutput* output) {
    output->bytes = nullptr;
    output->count = output->capacity = 0;
    output->read = output->write = nullptr;
    output->failure = Success;
    return Launch(line, deadline, output, 1);
}
