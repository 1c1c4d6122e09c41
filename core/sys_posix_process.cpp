// The stand-in of the seam on Linux (core/sys_posix.h): processes and jobs, the search
// for a program, and the clock that their deadlines are measured with.
//
// A job is a process group: a process started held (SysCreateSuspended) leads a group of
// its own from its first instruction, so everything it starts is in that group too.
// Such a process runs at once here, where Windows would hold it: ended before its resume,
// it is ended with its group, so that nothing of what it began outlives it, as nothing
// would on Windows. Closing a job's handle ends its group, as a job made to end its
// processes when it is closed does.
// A process that has ended is reaped only when its handle is closed: until then its
// process id, and so its group's id, cannot be given to another process, and ending the
// job after its leader has ended reaches only what the leader left running.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys.h"
#include "sys_posix.h"
#include "text.h"

// Splits a command line as the C runtime of Windows does: blanks separate arguments
// outside quotes; 2n backslashes before a quote give n and the quote opens or closes,
// 2n+1 give n and a literal quote; other backslashes stay; "" inside quotes is a quote.
// The program name is simpler: up to the closing quote, or up to the first blank.
std::vector<std::u16string> StandInCommandLine(const char16_t* line) {
    std::vector<std::u16string> args;
    const char16_t* p = line;
    std::u16string program;
    if (*p == u'"') {
        for (p++; *p != 0 && *p != u'"'; p++) program += *p;
        if (*p == u'"') p++;
    } else {
        for (; *p != 0 && *p != u' ' && *p != u'\t'; p++) program += *p;
    }
    args.push_back(program);
    for (;;) {
        while (*p == u' ' || *p == u'\t') p++;
        if (*p == 0) break;
        std::u16string arg;
        bool quoted = false;
        while (*p != 0 && (quoted || (*p != u' ' && *p != u'\t'))) {
            usize backslashes = 0;
            while (*p == u'\\') {
                backslashes++;
                p++;
            }
            if (*p == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    arg += u'"';
                    p++;
                } else if (quoted && p[1] == u'"') {
                    arg += u'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
            } else {
                arg.append(backslashes, u'\\');
                if (*p != 0 && (quoted || (*p != u' ' && *p != u'\t'))) arg += *p++;
            }
        }
        args.push_back(arg);
    }
    return args;
}

// Paths in a command line come with "\" like every path that crosses the seam; each
// argument is used with "/" on this side. A process cannot be held before it runs here:
// one started held runs at once, in a process group of its own. That group is never the
// terminal's foreground, where a read of the terminal would stop it (SIGTTIN) for good:
// when the host's standard input is a terminal, such a process reads /dev/null instead
// (a write to the terminal still goes through, unless the terminal is set to stop
// background writers: stty tostop).
int32 SysCreateProcess(const char16_t* application, char16_t* commandLine, uint32 creationFlags, uint16,
                       SysHandle standardOutput, SysHandle errorOutput, SysProcess* out) {
    if (FailThisCall("SysCreateProcess", SysErrorAccessDenied, application)) return 0;
    // As Windows: 32767 units with the terminator at most, though Linux would take more.
    if (TextLength(commandLine) >= 32767) {
        tLastError = SysErrorFilenameTooLong;
        return 0;
    }
    int outputFd = -1;
    int errorFd = -1;
    for (int k = 0; k < 2; k++) {
        SysHandle handed = k == 0 ? standardOutput : errorOutput;
        if (handed == nullptr) continue;
        HandleTable table;
        StandInHandle* pipe = table.Find(handed, kPipeHandle);
        if (pipe == nullptr) return 0;
        (k == 0 ? outputFd : errorFd) = pipe->fd;
    }
    std::vector<std::u16string> split = StandInCommandLine(commandLine);
    if (split.empty() || split[0].empty()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    std::vector<std::string> args;
    for (const std::u16string& arg : split) args.push_back(NativePath(arg.c_str()));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (creationFlags & SysDetachedProcess) {  // no console: no terminal either
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
    bool group = (creationFlags & SysCreateSuspended) != 0;
    if (group && (creationFlags & SysDetachedProcess) == 0 && isatty(0))
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    extern char** environ;
    std::string program = application != nullptr ? NativePath(application) : std::string();
    int error = application != nullptr
                    ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                    : posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        FailWithErrno();
        return 0;
    }
    StandInHandle process;
    process.kind = kProcessHandle;
    process.pid = pid;
    // Readable once the process has ended, which lets one poll() wait for it and for its
    // pipes; closed on exec by itself. The id cannot go to another process meanwhile: it
    // is reaped only when its handle is closed.
    process.pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    process.group = group;
    process.held = group;
    StandInHandle thread;
    thread.kind = kThreadHandle;
    HandleTable table;
    out->process = table.Add(process);
    thread.process = out->process;
    out->thread = table.Add(thread);
    return 1;
}

void LetGoOfJob(const StandInHandle& job) {
    if (job.leader != 0) kill(-job.leader, SIGKILL);
}

void LetGoOfProcess(const StandInHandle& process) {
    if (process.pidfd >= 0) close(process.pidfd);
    if (!process.ended) return;
    int status = 0;
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

uint32 SysWaitForInputIdle(SysHandle, uint32) {
    if (FailThisCall("SysWaitForInputIdle", SysErrorAccessDenied)) return SysWaitFailed;
    return 0;  // no windows to wait for
}

int32 SysResumeThread(SysHandle thread) {  // it runs already
    if (FailThisCall("SysResumeThread", SysErrorAccessDenied)) return 0;
    HandleTable table;
    StandInHandle* found = table.Find(thread, kThreadHandle);
    if (found == nullptr) return 0;
    StandInHandle* process = table.Find(found->process, kProcessHandle);
    if (process != nullptr) process->held = false;
    return 1;
}

int32 SysTerminateProcess(SysHandle process, uint32) {
    if (FailThisCall("SysTerminateProcess", SysErrorAccessDenied)) return 0;
    HandleTable table;
    StandInHandle* found = table.Find(process, kProcessHandle);
    if (found == nullptr) return 0;
    if (found->held) kill(-found->pid, SIGKILL);
    return found->ended || kill(found->pid, SIGKILL) == 0;
}

SysHandle SysCreateJobObject() {
    if (FailThisCall("SysCreateJobObject", SysErrorNotEnoughMemory)) return nullptr;
    StandInHandle job;
    job.kind = kJobHandle;
    HandleTable table;
    return table.Add(job);
}

int32 SysAssignProcessToJobObject(SysHandle job, SysHandle process) {
    if (FailThisCall("SysAssignProcessToJobObject", SysErrorAccessDenied)) return 0;
    HandleTable table;
    StandInHandle* group = table.Find(job, kJobHandle);
    StandInHandle* found = group != nullptr ? table.Find(process, kProcessHandle) : nullptr;
    if (found == nullptr) return 0;
    // Only a process that leads its own group can take what it starts along.
    if (!found->group || group->leader != 0) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    group->leader = found->pid;
    return 1;
}

int32 SysTerminateJobObject(SysHandle job, uint32) {
    if (FailThisCall("SysTerminateJobObject", SysErrorAccessDenied)) return 0;
    HandleTable table;
    StandInHandle* group = table.Find(job, kJobHandle);
    if (group == nullptr || group->leader == 0) return 0;
    return kill(-group->leader, SIGKILL) == 0;
}

void SysSleep(uint32 milliseconds) {
    struct timespec pause = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    // A signal cuts the pause short: the rest is slept, as Sleep does.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

uint64 MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64)now.tv_sec * 1000u + (uint64)now.tv_nsec / 1000000u;
}

uint32 SysGetTickCount() { return (uint32)MonotonicMilliseconds(); }

// The folders are separated by ";" as on Windows, or by ":" as in a Linux PATH; only
// full folders count, so the caller leaves the list as it is.
const int32 kSysSearchTakesFullFoldersOnly = 1;
uint32 SysSearchPath(const char16_t* folders, const char16_t* name, const char16_t* extension, uint32 cap,
                     char16_t* buffer) {
    if (FailThisCall("SysSearchPath", SysErrorAccessDenied, name)) return 0;
    std::string list = NativePath(folders), file = NativePath(name);
    if (extension != nullptr && file.find('.') == std::string::npos) file += NativePath(extension);
    // A Linux program has no extension: the name as it is is looked for first.
    std::string plain = NativePath(name);
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find_first_of(";:", start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;  // never the current folder
        for (const std::string& candidate : {plain, file}) {
            std::string path = folder + "/" + candidate;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) continue;
            uint32 units = WidePath(path.c_str(), nullptr, 0, true);
            if (units > cap) return units;
            WidePath(path.c_str(), buffer, cap, true);
            return units - 1;
        }
    }
    tLastError = SysErrorFileNotFound;
    return 0;
}

bool FindProcessToWaitFor(SysHandle process, ProcessToWaitFor* out) {
    HandleTable table;
    StandInHandle* found = table.Find(process, kProcessHandle);
    if (found == nullptr) return false;
    out->pid = found->pid;
    out->pidfd = found->pidfd;
    out->ended = found->ended;
    return true;
}

int ProcessHasEnded(SysHandle process, pid_t pid) {
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        int done = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT | WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) {
            FailWithErrno();
            return -1;
        }
        if (info.si_pid != pid) return 0;
        HandleTable table;
        StandInHandle* ended = table.Find(process, kProcessHandle);
        if (ended != nullptr) {
            ended->ended = true;
            ended->exitCode = info.si_code == CLD_EXITED ? (uint32)info.si_status : 128u + (uint32)info.si_status;
        }
        return 1;
    }
}

int32 SysGetExitCodeProcess(SysHandle process, uint32* code) {
    if (FailThisCall("SysGetExitCodeProcess", SysErrorAccessDenied)) return 0;
    HandleTable table;
    StandInHandle* found = table.Find(process, kProcessHandle);
    if (found == nullptr) return 0;
    *code = found->ended ? found->exitCode : (uint32)SysStillActive;
    return 1;
}
