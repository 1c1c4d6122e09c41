// The stand-in of the seam on Linux (core/sys_posix.h): the debug output, and the pipe
// that catches a command's error output while the debug output is seen. The debug output
// is seen when the variable MORVANE_TRACE is set and not empty (morvhost --trace sets it),
// and it goes to standard error.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "sys.h"
#include "sys_posix.h"
#include "text.h"

// One write per text, so that the lines of threads that write at once stay whole.
void SysDebugOutput(const char16_t* text) {
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text, -1, nullptr, 0, &cut);
    std::string out((usize)bytes, '\0');
    EncodeUtf8(text, -1, &out[0], bytes, &cut);
    out.resize(out.size() - 1);  // the terminator
    for (usize done = 0; done < out.size();) {
        ssize_t put = write(2, out.data() + done, out.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += (usize)put;
    }
}

int32 SysDebugListening() {
    const char* trace = getenv("MORVANE_TRACE");
    return trace != nullptr && *trace != 0;
}

int32 SysCreatePipe(SysHandle* read, SysHandle* write, uint32 size) {
    if (FailThisCall("SysCreatePipe", SysErrorNotEnoughMemory)) return 0;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        FailWithErrno();
        return 0;
    }
    // A hint, as on Windows: the system may keep a size of its own.
    if (size != 0) fcntl(ends[1], F_SETPIPE_SZ, (int)size);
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
