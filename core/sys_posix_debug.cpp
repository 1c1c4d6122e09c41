// The stand-in of the seam on Linux (core/sys_posix.h): the debug output. It is seen when
// the variable MORVANE_TRACE is set and not empty (morvhost --trace sets it), and it goes
// to standard error.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "sys.h"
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
