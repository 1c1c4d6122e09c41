// The stand-in of the seam on Linux (core/sys_posix.h): the one wait over a process and
// its pipes, by poll() over the pipes' read ends and the process's pidfd, timed by the
// monotonic clock; SysWaitForSingleObject is the same wait without pipes. It asks the
// process part (sys_posix_process.cpp) for the process and its end, and reads the pipes
// that sys_posix_pipes.cpp made.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "sys.h"
#include "sys_posix.h"

namespace {

// The wait behind SysWaitForSingleObject (no watches) and SysWaitForProcessOrPipes,
// without the fault check: one poll() over the process's pidfd and the watched pipes, its
// time-out taken from the clock, so that a wait woken early (a signal) waits only for
// what is left.
uint32 WaitForProcessOrPipes(SysHandle process, SysPipeWatch* watches, uint32 count, uint32 milliseconds) {
    for (uint32 i = 0; i < count; i++) watches[i].got = 0;
    ProcessToWaitFor target;
    if (process != nullptr && !FindProcessToWaitFor(process, &target)) return SysWaitFailed;
    std::vector<struct pollfd> polled;
    std::vector<uint32> watchOf;  // the watch of each pipe's entry in polled
    {
        HandleTable table;
        for (uint32 i = 0; i < count; i++) {
            if (watches[i].closed) continue;
            StandInHandle* end = table.Find(watches[i].pipe, kPipeHandle);
            if (end == nullptr) return SysWaitFailed;
            polled.push_back({end->fd, POLLIN, 0});
            watchOf.push_back(i);
        }
    }
    if (process == nullptr && polled.empty() && milliseconds == SysInfinite) {  // nothing could ever end it
        tLastError = SysErrorInvalidParameter;
        return SysWaitFailed;
    }
    usize pipes = polled.size();
    bool byPidfd = process != nullptr && !target.ended && target.pidfd >= 0;
    if (byPidfd) polled.push_back({target.pidfd, POLLIN, 0});
    uint64 begin = MonotonicMilliseconds();
    for (;;) {
        int timeout = -1;
        if (milliseconds != SysInfinite) {
            uint64 spent = MonotonicMilliseconds() - begin;
            timeout = spent < milliseconds ? (int)(milliseconds - spent) : 0;
        }
        // An end already seen is told at once, with what the pipes hold; without a pidfd
        // the end is asked for every millisecond.
        if (process != nullptr && target.ended) timeout = 0;
        if (process != nullptr && !target.ended && !byPidfd && (timeout < 0 || timeout > 1)) timeout = 1;
        for (struct pollfd& entry : polled) entry.revents = 0;
        int ready = poll(polled.data(), (nfds_t)polled.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            FailWithErrno();
            return SysWaitFailed;
        }
        bool piped = false;
        for (usize k = 0; ready > 0 && k < pipes; k++) {
            if (polled[k].revents == 0) continue;
            SysPipeWatch& watch = watches[watchOf[k]];
            ssize_t got = read(polled[k].fd, watch.buffer, watch.capacity);
            if (got > 0) {
                watch.got = (uint32)got;
                piped = true;
            } else if (got == 0) {
                watch.closed = 1;
                piped = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                FailWithErrno();
                return SysWaitFailed;
            }
        }
        // The end is asked for also when a pipe had bytes: a pipe that never runs dry (a
        // child left running that writes on) must not hide it. A pidfd that poll found not
        // ready tells that the process still ran then.
        bool running = byPidfd && ready >= 0 && polled.back().revents == 0;
        if (process != nullptr && !(piped && running)) {
            int ended = target.ended ? 1 : ProcessHasEnded(process, target.pid);
            if (ended < 0) return SysWaitFailed;
            if (ended > 0) return SysWaitObject0;
        }
        if (piped) return SysWaitPipe;
        if (milliseconds != SysInfinite && MonotonicMilliseconds() - begin >= milliseconds) return SysWaitTimeout;
    }
}

}  // namespace

uint32 SysWaitForProcessOrPipes(SysHandle process, SysPipeWatch* watches, uint32 count, uint32 milliseconds) {
    if (count != 0) BeginWaitRegion();
    if (FailThisCall("SysWaitForProcessOrPipes", SysErrorAccessDenied)) {
        for (uint32 i = 0; i < count; i++) watches[i].got = 0;
        return SysWaitFailed;
    }
    return WaitForProcessOrPipes(process, watches, count, milliseconds);
}

// No read is ever pending here: every read is over when the wait returns, so no byte
// is taken by the end.
void SysEndPipeWatch(SysPipeWatch* watch) {
    watch->got = 0;
    EndWaitRegion();
}

// The process is waited for outside the table's lock, which other threads need meanwhile.
uint32 SysWaitForSingleObject(SysHandle process, uint32 milliseconds) {
    if (FailThisCall("SysWaitForSingleObject", SysErrorAccessDenied)) return SysWaitFailed;
    if (process == nullptr) {
        tLastError = SysErrorInvalidHandle;
        return SysWaitFailed;
    }
    return WaitForProcessOrPipes(process, nullptr, 0, milliseconds);
}
