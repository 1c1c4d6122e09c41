// The stand-in of the seam on Linux (core/sys_posix.h): the pipes that carry a command's
// output, and its error output while the debug output is seen, and the process that reads
// a pipe on once the plug-in has let go of it. The one wait that reads them is in
// sys_posix_wait.cpp.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>


#include "sys.h"
#include "sys_posix.h"

int32 SysCreatePipe(SysHandle* read, SysHandle* write, uint32 size) {
    if (FailThisCall("SysCreatePipe", SysErrorNotEnoughMemory)) return 0;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        FailWithErrno();
        return 0;
    }
    // A hint, as on Windows: the system may keep a size of its own.
    if (size != 0) fcntl(ends[1], F_SETPIPE_SZ, (int)size);
    // The read end is read only where poll() has said it is ready, and a read of it never
    // waits: the one wait is the only place where the plug-in waits for a command.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    StandInHandle end;
    end.kind = kPipeHandle;
    HandleTable table;
    end.fd = ends[0];
    *read = table.Add(end);
    end.fd = ends[1];
    *write = table.Add(end);
    return 1;
}

int32 SysPeekNamedPipe(SysHandle pipe, uint32* available) {
    if (FailThisCall("SysPeekNamedPipe", SysErrorBrokenPipe)) return 0;
    int fd = -1;
    {
        HandleTable table;
        StandInHandle* end = table.Find(pipe, kPipeHandle);
        if (end == nullptr) return 0;
        fd = end->fd;
    }
    int bytes = 0;
    if (ioctl(fd, FIONREAD, &bytes) != 0) {
        FailWithErrno();
        return 0;
    }
    // As PeekNamedPipe: an empty pipe whose writers are all gone cannot be asked.
    struct pollfd hangup = {fd, POLLIN, 0};
    if (bytes == 0 && poll(&hangup, 1, 0) == 1 && (hangup.revents & POLLHUP) != 0) {
        tLastError = SysErrorBrokenPipe;
        return 0;
    }
    *available = (uint32)bytes;
    return 1;
}

// A process of its own reads the pipe on, for the plug-in may be unloaded (its code gone)
// long before the pipe's last writer ends: forked twice, so that the plug-in's process
// waits only for the first, which ends at once, and the second is nobody's child to
// reap. It keeps the two descriptors alone: a copy of another pipe's write end would
// keep that pipe from ever ending. Between fork and exit it makes system calls only.
int32 SysDrainPipe(SysHandle read, SysHandle forward) {
    if (FailThisCall("SysDrainPipe", SysErrorNotEnoughMemory)) return 0;
    int readFd = -1;
    int forwardFd = -1;
    {
        HandleTable table;
        StandInHandle* end = table.Find(read, kPipeHandle);
        if (end == nullptr) return 0;
        readFd = end->fd;
        if (forward != nullptr) {
            StandInHandle* out = table.Find(forward, kConsoleHandle | kPipeHandle | kFileHandle);
            if (out == nullptr) return 0;
            forwardFd = out->fd;
        }
    }
    pid_t first = fork();
    if (first < 0) {
        FailWithErrno();
        return 0;
    }
    if (first == 0) {
        if (fork() != 0) _exit(0);
        struct sigaction ignore;
        memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, nullptr);  // a forward that breaks is given up, not fatal
        int from = fcntl(readFd, F_DUPFD_CLOEXEC, 3);
        int to = forwardFd >= 0 ? fcntl(forwardFd, F_DUPFD_CLOEXEC, 3) : -1;
        if (from < 0 || dup2(from, 0) < 0 || (to >= 0 && dup2(to, 1) < 0)) _exit(1);
        if (to < 0) close(1);
        close_range(2, ~0u, 0);
        char chunk[4096];
        bool forwarding = to >= 0;
        for (;;) {
            ssize_t got = ::read(0, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) {  // the plug-in's end does not wait: poll() does
                struct pollfd ready = {0, POLLIN, 0};
                poll(&ready, 1, -1);
                continue;
            }
            if (got <= 0) _exit(0);
            for (ssize_t done = 0; forwarding && done < got;) {
                ssize_t put = write(1, chunk + done, (size_t)(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) forwarding = false;
                done += put > 0 ? put : 0;
            }
        }
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // The drain holds its own copy: this one is let go.
    StandInHandle closed;
    bool taken = false;
    {
        HandleTable table;
        taken = table.Remove(read, kPipeHandle, &closed);
    }
    if (taken) close(closed.fd);
    return 1;
}
