#include "launcher.h"

#include "command_trace.h"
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

// A command that cannot be started: the trace says so before the box shows why.
void RefuseCommand(const char16_t* command, uint32 error) {
    TraceLine(u"command not started: error %u", error);
    ShowErrorBox(SelectMessageText(MsgFileExecuteError), command, error);
}

}  // namespace

char16_t* ProgramFolders() {
    char16_t host[kPathUnits];
    uint32 hostLength = SysGetModuleFileName(nullptr, host, kPathUnits);
    int32 slash = hostLength != 0 && hostLength < kPathUnits ? TextFindLast(host, u'\\') : -1;
    hostLength = slash > 0 ? (uint32)slash : 0;  // the folder without its last backslash
    char16_t probe[1];
    uint32 needed = SysExpandEnvironmentStrings(kSystemFolders, probe, 1);
    char16_t* folders = (char16_t*)SysHeapAlloc(((usize)hostLength + needed + 1) * sizeof(char16_t));
    if (folders == nullptr) return nullptr;
    CopyBytes(folders, host, hostLength * sizeof(char16_t));
    uint32 expanded = SysExpandEnvironmentStrings(kSystemFolders, folders + hostLength, needed + 1);
    if (expanded == 0 || expanded > needed + 1) {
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
    SysHeapFree(folders);
    return length != 0 && length < cap;
}

int32 LaunchCommand(char16_t* line, uint32 deadline) {
    LaunchPlan plan = PlanLaunch(line);
    char16_t* command = line + plan.skip;
    TraceLine(u"command %s", line);
    // Windows refuses a longer line with 206, which the box gives as well; wine would cut
    // it and run what is left, which could name another program or file.
    if (TextLength(command) >= kCommandLineUnits) {
        RefuseCommand(command, SysErrorFilenameTooLong);
        return 0;
    }
    // A program named without a folder is looked up here, so that it is never taken from
    // the host's current folder (a file manager sets it to the folder being browsed).
    char16_t* application = nullptr;
    char16_t name[kPathUnits];
    if (BareProgramName(command, name, kPathUnits)) {
        application = (char16_t*)SysHeapAlloc(kProgramPathUnits * sizeof(char16_t));
        if (application == nullptr || name[0] == 0 || !FindProgram(name, application, kProgramPathUnits)) {
            if (application != nullptr) SysHeapFree(application);
            RefuseCommand(command, SysErrorFileNotFound);
            return 0;
        }
    }
    // An "&" command ends with every process it started, at its deadline or when it ends
    // in time: the block takes its end as the end of its work, and a child left running
    // could still write a bitmap or members once the request is over. It starts held,
    // joins a job, and only then runs.
    int32 inJob = plan.checkExitCode;
    SysProcess started = {nullptr, nullptr};
    uint32 flags = plan.creationFlags | (inJob ? (uint32)SysCreateSuspended : 0u);
    ErrorCapture* errors = OpenErrorCapture((plan.creationFlags & SysDetachedProcess) != 0);
    int32 created = SysCreateProcess(application, command, flags, plan.showWindow, ErrorOutputOf(errors), &started);
    if (!created && errors != nullptr) {
        // Tracing never keeps a command from starting: it starts as without a listener.
        TraceLine(u"command not started with its error output caught (error %u): started without", SysGetLastError());
        CloseErrorCapture(errors);
        errors = nullptr;
        created = SysCreateProcess(application, command, flags, plan.showWindow, nullptr, &started);
    }
    if (application != nullptr) SysHeapFree(application);
    if (!created) {
        // Taken before the message is chosen, which asks the system for the locale.
        RefuseCommand(command, SysGetLastError());
        return 0;
    }
    ErrorCaptureStarted(errors);
    SysHandle job = nullptr;
    if (inJob) {
        job = SysCreateJobObject();
        if (job != nullptr && !SysAssignProcessToJobObject(job, started.process)) {
            SysCloseHandle(job);
            job = nullptr;  // the process alone is ended then
        }
        SysResumeThread(started.thread);
    }
    SysCloseHandle(started.thread);

    // One deadline for both waits.
    uint32 begin = SysGetTickCount();
    WaitForInputIdleReading(errors, started.process, deadline != 0 ? deadline : SysInfinite);
    uint32 spent = SysGetTickCount() - begin;
    uint32 left = deadline == 0 ? SysInfinite : spent < deadline ? deadline - spent : 0;
    uint32 waited = WaitForProcessReading(errors, started.process, left);
    if (inJob && waited == SysWaitTimeout) {
        if (job != nullptr) SysTerminateJobObject(job, SysStillActive);
        else SysTerminateProcess(started.process, SysStillActive);
        // Its files are closed only once it has ended: nothing reads them before.
        SysWaitForSingleObject(started.process, kEndedWait);
        if (job != nullptr) SysCloseHandle(job);
        SysCloseHandle(started.process);
        TraceCommandEnd(errors, {1, 1, 0, SysGetTickCount() - begin});
        return 0;
    }
    uint32 exitCode = 0;
    SysGetExitCodeProcess(started.process, &exitCode);
    // What it left running ends with it; its own exit code stays as it ended.
    if (job != nullptr) {
        SysTerminateJobObject(job, SysStillActive);
        SysCloseHandle(job);
    }
    SysCloseHandle(started.process);
    TraceCommandEnd(errors, {waited == SysWaitTimeout, 0, exitCode, SysGetTickCount() - begin});
    return !plan.checkExitCode || exitCode == 0;
}
