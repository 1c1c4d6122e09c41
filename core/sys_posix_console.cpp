// The stand-in of the seam on Linux (core/sys_posix.h): the console and the message box.
// No window opens here: a run that would have a console of its own borrows the host's
// standard input and output, and a box is a line on standard error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sys.h"
#include "sys_posix.h"
#include "text.h"

int32 SysMessageBox(SysWindow, const char16_t* text, const char16_t* caption, uint32 style) {
    if (FailThisCall("SysMessageBox", SysErrorNotEnoughMemory)) return 0;
    std::string line = NativePath(caption) + ": ";
    // The box text is not a path: keep its backslashes.
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text, -1, nullptr, 0, &cut);
    std::string body((usize)bytes, '\0');
    EncodeUtf8(text, -1, &body[0], bytes, &cut);
    line += body.c_str();
    line += "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    if ((style & 0xF) != SysMbYesNo) return SysIdOk;
    const char* answer = getenv("MORVANE_ANSWER");
    if (answer != nullptr && strcmp(answer, "yes") == 0) return SysIdYes;
    if (answer != nullptr && strcmp(answer, "no") == 0) return SysIdNo;
    return (style & SysMbDefButton2) ? SysIdNo : SysIdYes;
}

int32 SysAllocConsole() {
    if (FailThisCall("SysAllocConsole", SysErrorAccessDenied)) return 0;
    // A terminal or not, there is no window to open: the run borrows standard output.
    tLastError = SysErrorAccessDenied;
    return 0;
}

int32 SysFreeConsole() {
    if (FailThisCall("SysFreeConsole", SysErrorInvalidHandle)) return 0;
    return 1;
}

// One handle for each of the two, made when it is first asked for.
SysHandle SysGetStdHandle(uint32 which) {
    if (FailThisCall("SysGetStdHandle", SysErrorInvalidHandle)) return SYS_INVALID_HANDLE;
    static SysHandle input = nullptr, output = nullptr, error = nullptr;  // guarded by the handle table's lock
    if (which != SysStdInput && which != SysStdOutput && which != SysStdError) return SYS_INVALID_HANDLE;
    HandleTable table;
    SysHandle& handle = which == SysStdInput ? input : which == SysStdOutput ? output : error;
    if (handle == nullptr) {
        StandInHandle console;
        console.kind = kConsoleHandle;
        console.fd = which == SysStdInput ? 0 : which == SysStdOutput ? 1 : 2;
        handle = table.Add(console);
    }
    return handle;
}

int32 SysSetConsoleMode(SysHandle, uint32) {
    if (FailThisCall("SysSetConsoleMode", SysErrorInvalidHandle)) return 0;
    return 1;
}

int32 SysWriteConsole(SysHandle console, const char16_t* text, uint32 count) {
    if (FailThisCall("SysWriteConsole", SysErrorInvalidHandle)) return 0;
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text, (int32)count, nullptr, 0, &cut);
    std::string out((usize)bytes, '\0');
    EncodeUtf8(text, (int32)count, &out[0], bytes, &cut);
    uint32 done = 0;
    return SysWriteFile(console, out.data(), (uint32)out.size(), &done);
}

// The stand-in opens no console window: nothing to protect.
int32 SysSetConsoleCtrlHandler(int32) {
    if (FailThisCall("SysSetConsoleCtrlHandler", SysErrorInvalidParameter)) return 0;
    return 1;
}
SysWindow SysGetConsoleWindow() { return nullptr; }
void* SysGetSystemMenu(SysWindow) { return nullptr; }
int32 SysDeleteMenu(void*, uint32, uint32) { return 0; }
