// The seam on Windows: every function passes straight through to the system call that
// it is named after. This is the only file of the plug-ins that includes a Windows header.
#include <windows.h>

#include "plugin.h"
#include "sys.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units");

static LPCWSTR W(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }
static LPWSTR W(char16_t* text) { return reinterpret_cast<LPWSTR>(text); }

uint32 SysGetModuleFileName(SysModule module, char16_t* buffer, uint32 cap) {
    return GetModuleFileNameW(static_cast<HMODULE>(module), W(buffer), cap);
}

uint32 SysExpandEnvironmentStrings(const char16_t* source, char16_t* buffer, uint32 cap) {
    return ExpandEnvironmentStringsW(W(source), W(buffer), cap);
}

uint32 SysGetFileAttributes(const char16_t* path) { return GetFileAttributesW(W(path)); }

uint32 SysGetTempPath(uint32 cap, char16_t* buffer) { return GetTempPathW(cap, W(buffer)); }
int32 SysDeleteFile(const char16_t* path) { return DeleteFileW(W(path)) ? 1 : 0; }

SysHandle SysCreateFile(const char16_t* path, uint32 access, uint32 share, uint32 disposition,
                        uint32 flagsAndAttributes) {
    return CreateFileW(W(path), access, share, nullptr, disposition, flagsAndAttributes, nullptr);
}

uint32 SysGetFileSize(SysHandle file, uint32* high) {
    DWORD upper = 0;
    DWORD lower = GetFileSize(file, &upper);
    *high = upper;
    return lower;
}

int32 SysReadFile(SysHandle file, void* buffer, uint32 count, uint32* done) {
    DWORD moved = 0;
    BOOL ok = ReadFile(file, buffer, count, &moved, nullptr);
    *done = moved;
    return ok ? 1 : 0;
}

int32 SysWriteFile(SysHandle file, const void* buffer, uint32 count, uint32* done) {
    DWORD moved = 0;
    BOOL ok = WriteFile(file, buffer, count, &moved, nullptr);
    *done = moved;
    return ok ? 1 : 0;
}

int32 SysCloseHandle(SysHandle file) { return CloseHandle(file) ? 1 : 0; }

void* SysHeapAlloc(usize size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void* SysHeapReAlloc(void* block, usize size) { return HeapReAlloc(GetProcessHeap(), 0, block, size); }
void SysHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

void* SysLocalAlloc(usize size, int32 zeroed) {
    return LocalAlloc(zeroed ? LMEM_ZEROINIT : LMEM_FIXED, size);
}
void SysLocalFree(void* block) { LocalFree(block); }

int32 SysMultiByteToWideChar(uint32 codePage, uint32 flags, const char* source, int32 length,
                             char16_t* buffer, int32 cap) {
    return MultiByteToWideChar(codePage, flags, source, length, W(buffer), cap);
}

int32 SysWideCharToMultiByte(uint32 codePage, const char16_t* source, int32 length, char* buffer,
                             int32 cap) {
    return WideCharToMultiByte(codePage, 0, W(source), length, buffer, cap, nullptr, nullptr);
}

uint32 SysTlsAlloc() { return TlsAlloc(); }
void* SysTlsGetValue(uint32 index) { return TlsGetValue(index); }
int32 SysTlsSetValue(uint32 index, void* value) { return TlsSetValue(index, value) ? 1 : 0; }
int32 SysTlsFree(uint32 index) { return TlsFree(index) ? 1 : 0; }

uint32 SysGetUserDefaultLCID() { return GetUserDefaultLCID(); }
uint32 SysGetLastError() { return GetLastError(); }
void SysSetLastError(uint32 code) { SetLastError(code); }

uint32 SysFormatMessage(uint32 code, char16_t* buffer, uint32 cap) {
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  code, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), W(buffer), cap,
                                  nullptr);
    if (length == 0) buffer[0] = 0;
    return length;
}

int32 SysMessageBox(SysWindow owner, const char16_t* text, const char16_t* caption, uint32 style) {
    return MessageBoxW(static_cast<HWND>(owner), W(text), W(caption), style);
}

int32 SysAllocConsole() { return AllocConsole() ? 1 : 0; }
int32 SysFreeConsole() { return FreeConsole() ? 1 : 0; }
SysHandle SysGetStdHandle(uint32 which) { return GetStdHandle(which); }
int32 SysSetConsoleMode(SysHandle console, uint32 mode) { return SetConsoleMode(console, mode) ? 1 : 0; }

int32 SysWriteConsole(SysHandle console, const char16_t* text, uint32 count) {
    DWORD written = 0;
    return WriteConsoleW(console, text, count, &written, nullptr) ? 1 : 0;
}

int32 SysCreateProcess(char16_t* commandLine, uint32 creationFlags, uint16 showWindow, SysProcess* out) {
    STARTUPINFOW startup;
    __builtin_memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = showWindow;
    PROCESS_INFORMATION created;
    __builtin_memset(&created, 0, sizeof created);
    if (!CreateProcessW(nullptr, W(commandLine), nullptr, nullptr, FALSE, creationFlags, nullptr,
                        nullptr, &startup, &created))
        return 0;
    out->process = created.hProcess;
    out->thread = created.hThread;
    return 1;
}

uint32 SysWaitForInputIdle(SysHandle process, uint32 milliseconds) {
    return WaitForInputIdle(process, milliseconds);
}

uint32 SysWaitForSingleObject(SysHandle process, uint32 milliseconds) {
    return WaitForSingleObject(process, milliseconds);
}

int32 SysGetExitCodeProcess(SysHandle process, uint32* code) {
    DWORD value = 0;
    if (!GetExitCodeProcess(process, &value)) return 0;
    *code = value;
    return 1;
}

// The DLL's entry point: there is no C runtime to start.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID) {
    PluginEntry(module, reason);
    return TRUE;
}
