// The seam on Windows: every function passes straight through to the system call that
// it is named after, but for the pipes and the one wait over a process and its pipes,
// which are overlapped named pipes and their reads. This is the only file of the plug-ins
// that includes a Windows header.
#include <windows.h>

#include "plugin.h"
#include "sys.h"
#include "text.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units");

static LPCWSTR W(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }
static LPWSTR W(char16_t* text) { return reinterpret_cast<LPWSTR>(text); }

// A full path as the file calls take it: in its long form ("\\?\C:\...", "\\?\UNC\..."),
// which has no length limit and takes every name as it stands. In the short form the
// system would drop a name's trailing dots and blanks and take names such as "aux.txt"
// for devices, so a file that an archiver wrote through the long form ("dot.", "space ")
// would be another file, or none, to every call made here: it could be listed but never
// read nor removed. The long form is made only after "." and ".." are resolved and "/"
// made "\", as the system does with short forms. Relative paths, and paths already in a
// long or device form, go as they are.
struct SystemPath {
    const char16_t* text;
    char16_t* held;  // the long form, from the process heap
    explicit SystemPath(const char16_t* path) : text(path), held(nullptr) {
        uint32 length = TextLength(path);
        held = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, ((SIZE_T)length + 9) * sizeof(char16_t)));
        if (held != nullptr && LongPathForm(path, held) != 0) text = held;
    }
    ~SystemPath() {
        if (held != nullptr) HeapFree(GetProcessHeap(), 0, held);
    }
    LPCWSTR w() const { return W(text); }
};

uint32 SysGetModuleFileName(SysModule module, char16_t* buffer, uint32 cap) {
    return GetModuleFileNameW(static_cast<HMODULE>(module), W(buffer), cap);
}

uint32 SysExpandEnvironmentStrings(const char16_t* source, char16_t* buffer, uint32 cap) {
    return ExpandEnvironmentStringsW(W(source), W(buffer), cap);
}

uint32 SysGetFileAttributes(const char16_t* path) { return GetFileAttributesW(SystemPath(path).w()); }

uint32 SysGetTempPath(uint32 cap, char16_t* buffer) { return GetTempPathW(cap, W(buffer)); }
int32 SysDeleteFile(const char16_t* path) { return DeleteFileW(SystemPath(path).w()) ? 1 : 0; }

SysHandle SysCreateFile(const char16_t* path, uint32 access, uint32 share, uint32 disposition,
                        uint32 flagsAndAttributes) {
    return CreateFileW(SystemPath(path).w(), access, share, nullptr, disposition, flagsAndAttributes, nullptr);
}

uint32 SysGetFileSize(SysHandle file, uint32* high) {
    // GetFileSize leaves the last error as it was when it succeeds.
    SetLastError(NO_ERROR);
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

namespace {

// Copies of the handles that a process started with its output or error output caught
// inherits: the standard handles that it would have otherwise, and the ones handed over
// in their place. Each copy is inheritable, and the list of handles to inherit names
// these and no other, so that none of the host's own inheritable handles reaches the
// process.
struct InheritedHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    HANDLE listed[3] = {};
    DWORD count = 0;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;

    // Null when the handle is none or cannot be copied.
    HANDLE Inherit(HANDLE handle) {
        HANDLE copy = nullptr;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
            !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return nullptr;
        listed[count++] = copy;
        return copy;
    }

    // The handed handle, or the host's own unless the process is detached.
    HANDLE Standard(HANDLE handed, DWORD which, bool detached) {
        if (handed != nullptr) return Inherit(handed);
        return detached ? nullptr : Inherit(GetStdHandle(which));
    }

    bool Prepare(HANDLE standardOutput, HANDLE errorOutput, bool detached) {
        input = detached ? nullptr : Inherit(GetStdHandle(STD_INPUT_HANDLE));
        output = Standard(standardOutput, STD_OUTPUT_HANDLE, detached);
        error = Standard(errorOutput, STD_ERROR_HANDLE, detached);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, size));
        if (attributes == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        // A handed handle that could not be copied would leave the process writing where
        // nobody reads.
        bool handed = (standardOutput == nullptr || output != nullptr) && (errorOutput == nullptr || error != nullptr);
        if (!handed || count == 0 || attributes == nullptr || !InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            if (attributes != nullptr) HeapFree(GetProcessHeap(), 0, attributes);
            attributes = nullptr;
            return false;
        }
        if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed, count * sizeof(HANDLE),
                                       nullptr, nullptr))
            return false;
        return true;
    }

    // Keeps the last error that the start left.
    ~InheritedHandles() {
        DWORD error = GetLastError();
        if (attributes != nullptr) {
            DeleteProcThreadAttributeList(attributes);
            HeapFree(GetProcessHeap(), 0, attributes);
        }
        for (DWORD i = 0; i < count; i++) CloseHandle(listed[i]);
        SetLastError(error);
    }
};

}  // namespace

int32 SysCreateProcess(const char16_t* application, char16_t* commandLine, uint32 creationFlags,
                       uint16 showWindow, SysHandle standardOutput, SysHandle errorOutput, SysProcess* out) {
    STARTUPINFOEXW startup;
    __builtin_memset(&startup, 0, sizeof startup);
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = showWindow;
    InheritedHandles inherited;
    BOOL inherit = FALSE;
    if (standardOutput != nullptr || errorOutput != nullptr) {
        if (!inherited.Prepare(standardOutput, errorOutput, (creationFlags & DETACHED_PROCESS) != 0)) return 0;
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = inherited.input;
        startup.StartupInfo.hStdOutput = inherited.output;
        startup.StartupInfo.hStdError = inherited.error;
        startup.lpAttributeList = inherited.attributes;
        creationFlags |= EXTENDED_STARTUPINFO_PRESENT;
        inherit = TRUE;
    }
    PROCESS_INFORMATION created;
    __builtin_memset(&created, 0, sizeof created);
    if (!CreateProcessW(application != nullptr ? W(application) : nullptr, W(commandLine), nullptr, nullptr,
                        inherit, creationFlags, nullptr,
                        nullptr, &startup.StartupInfo, &created))
        return 0;
    out->process = created.hProcess;
    out->thread = created.hThread;
    return 1;
}

namespace {

// Numbers the pipes that this module makes, so that no two have one name: every thread
// that makes a pipe takes the next with an interlocked increment, and nothing else
// touches it. It is never reset. A name also holds the process's identifier and this
// counter's address, which tells the modules of one process apart (the two plug-ins, or
// copies of one, each have a counter of their own).
volatile LONG gPipeCount = 0;

// Puts value in hexadecimal digits at text, and answers where they end.
wchar_t* PutHex(wchar_t* text, uint64 value) {
    int shift = 60;
    while (shift > 0 && (value >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) *text++ = L"0123456789abcdef"[(value >> shift) & 0xF];
    return text;
}

// A name taken already (by a pipe whose command still holds its write end, or by another
// process) is passed over for the next number, this many times at most.
const int kPipeNameTries = 16;

}  // namespace

// A named pipe, which unlike an anonymous one can be read with overlapped calls: the
// server end, inbound only, is the read end; the write end is opened by its name as an
// ordinary blocking handle, which the process handed it writes to as it would to an
// anonymous pipe. The name ("\\.\pipe\morvane-PID-COUNTER-N") is this module's own; one
// instance, the first of its name, local clients only, so that no other process can
// claim the name first, nor connect once the write end has.
int32 SysCreatePipe(SysHandle* read, SysHandle* write, uint32 size) {
    const wchar_t kPrefix[] = L"\\\\.\\pipe\\morvane-";
    const uint32 kPrefixUnits = sizeof kPrefix / sizeof(wchar_t) - 1;
    wchar_t name[kPrefixUnits + 3 * 17 + 1];
    __builtin_memcpy(name, kPrefix, sizeof kPrefix);
    for (int tries = 1;; tries++) {
        wchar_t* end = PutHex(name + kPrefixUnits, GetCurrentProcessId());
        *end++ = L'-';
        end = PutHex(end, (uintptr)&gPipeCount);
        *end++ = L'-';
        end = PutHex(end, (uint32)InterlockedIncrement(&gPipeCount));
        *end = 0;
        HANDLE server = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                         0, size, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) {
            // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name in use with ERROR_ACCESS_DENIED.
            if ((GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_PIPE_BUSY) && tries < kPipeNameTries)
                continue;
            return 0;
        }
        HANDLE client = CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            *read = server;
            *write = client;
            return 1;
        }
        // ERROR_PIPE_BUSY: another process connected first; the pipe is not ours to use.
        DWORD error = GetLastError();
        CloseHandle(server);
        SetLastError(error);
        if (error != ERROR_PIPE_BUSY || tries >= kPipeNameTries) return 0;
    }
}

int32 SysPeekNamedPipe(SysHandle pipe, uint32* available) {
    DWORD bytes = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &bytes, nullptr)) return 0;
    *available = bytes;
    return 1;
}

namespace {

// What a watch keeps in its system[] area: the read that may be pending into its buffer,
// with the event that says its end (made at the first wait, closed when the pipe has
// closed or the watch ends). All zero is a watch never waited on.
struct WatchedRead {
    OVERLAPPED overlapped;
    LONG pending;  // a read was started and its end not yet taken
};
static_assert(sizeof(WatchedRead) <= sizeof(SysPipeWatch::system), "a pending read fits a watch");

WatchedRead* ReadOf(SysPipeWatch* watch) { return reinterpret_cast<WatchedRead*>(watch->system); }

void CloseReadEvent(WatchedRead* read) {
    if (read->overlapped.hEvent != nullptr) CloseHandle(read->overlapped.hEvent);
    read->overlapped.hEvent = nullptr;
}

enum class ReadEnd { Pending, Bytes, Closed, Failed };

// What a finished read gave: its bytes (none for a writer's empty write), or the end of
// the pipe. Failed leaves the reason in the last error.
ReadEnd TakeRead(SysPipeWatch* watch, BOOL finished, DWORD got) {
    WatchedRead* read = ReadOf(watch);
    if (!finished && GetLastError() == ERROR_IO_INCOMPLETE) return ReadEnd::Pending;
    read->pending = 0;
    if (finished) {
        watch->got = got;
        return ReadEnd::Bytes;
    }
    // A server end whose client is gone, or was never there, reads nothing ever again.
    if (GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_PIPE_NOT_CONNECTED) return ReadEnd::Failed;
    watch->closed = 1;
    CloseReadEvent(read);
    return ReadEnd::Closed;
}

// Starts a read into the watch's buffer, or takes the end of one that ended at once. A
// read that fails at once has written nothing into the OVERLAPPED: its reason is the
// last error that ReadFile left.
ReadEnd StartRead(SysPipeWatch* watch) {
    WatchedRead* read = ReadOf(watch);
    if (read->overlapped.hEvent == nullptr) {
        read->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (read->overlapped.hEvent == nullptr) return ReadEnd::Failed;
    }
    HANDLE event = read->overlapped.hEvent;
    __builtin_memset(&read->overlapped, 0, sizeof read->overlapped);
    read->overlapped.hEvent = event;
    read->pending = 1;
    // The count comes from the OVERLAPPED alone: the direct one is not reliable for a
    // read that may pend.
    if (!ReadFile(watch->pipe, watch->buffer, watch->capacity, nullptr, &read->overlapped))
        return GetLastError() == ERROR_IO_PENDING ? ReadEnd::Pending : TakeRead(watch, FALSE, 0);
    DWORD got = 0;
    BOOL finished = GetOverlappedResult(watch->pipe, &read->overlapped, &got, FALSE);
    return TakeRead(watch, finished, got);
}

}  // namespace

namespace {

// What a wait tells whose reads ended at once, without waiting: the process's end when it
// has ended by now, so that a pipe that never runs dry (a child left running that writes
// on) cannot hide it; else the pipe.
uint32 PipeOrEnd(HANDLE process) {
    bool ended = process != nullptr && WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    return ended ? (uint32)SysWaitObject0 : (uint32)SysWaitPipe;
}

}  // namespace

// Each watch without a pending read starts one into its buffer; the wait is then one
// WaitForMultipleObjects over the process and the reads' events, and whatever read has
// finished when it returns is taken. A read that is still pending stays so between two
// calls: its bytes are taken by the next. The deadline is read on the clock, so that a
// wait that gets only empty writes does not stretch it. The process comes first in the
// objects, so that once it has ended the wait says so, whatever the pipes hold.
uint32 SysWaitForProcessOrPipes(SysHandle process, SysPipeWatch* watches, uint32 count, uint32 milliseconds) {
    DWORD start = GetTickCount();
    for (uint32 i = 0; i < count; i++) watches[i].got = 0;
    for (;;) {
        bool came = false;
        HANDLE objects[MAXIMUM_WAIT_OBJECTS];
        DWORD objectCount = 0;
        if (process != nullptr) objects[objectCount++] = process;
        for (uint32 i = 0; i < count; i++) {
            SysPipeWatch* watch = &watches[i];
            if (watch->closed) continue;
            ReadEnd end = ReadOf(watch)->pending ? ReadEnd::Pending : StartRead(watch);
            while (end == ReadEnd::Bytes && watch->got == 0) end = StartRead(watch);  // an empty write
            if (end == ReadEnd::Failed) return SysWaitFailed;
            if (end == ReadEnd::Bytes || end == ReadEnd::Closed) came = true;
            if (ReadOf(watch)->pending) {
                if (objectCount == MAXIMUM_WAIT_OBJECTS) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return SysWaitFailed;
                }
                objects[objectCount++] = ReadOf(watch)->overlapped.hEvent;
            }
        }
        if (came) return PipeOrEnd(process);
        DWORD left = INFINITE;
        if (milliseconds != SysInfinite) {
            DWORD waited = GetTickCount() - start;
            left = waited >= milliseconds ? 0 : milliseconds - waited;
        }
        if (objectCount == 0) {
            // Nothing that could end the wait but the clock.
            if (left == INFINITE) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return SysWaitFailed;
            }
            if (left != 0) Sleep(left);  // a look without waiting gives up no time slice
            return SysWaitTimeout;
        }
        DWORD woke = WaitForMultipleObjects(objectCount, objects, FALSE, left);
        if (woke == WAIT_TIMEOUT) return SysWaitTimeout;
        if (woke >= WAIT_OBJECT_0 + objectCount) return SysWaitFailed;
        for (uint32 i = 0; i < count; i++) {
            SysPipeWatch* watch = &watches[i];
            if (watch->closed || !ReadOf(watch)->pending) continue;
            DWORD got = 0;
            BOOL finished = GetOverlappedResult(watch->pipe, &ReadOf(watch)->overlapped, &got, FALSE);
            ReadEnd end = TakeRead(watch, finished, got);
            if (end == ReadEnd::Failed) return SysWaitFailed;
            if ((end == ReadEnd::Bytes && watch->got != 0) || end == ReadEnd::Closed) came = true;
        }
        // The lowest object that is signalled wakes the wait: the process when it has ended,
        // else it still ran when the wait looked.
        bool ended = process != nullptr && woke == WAIT_OBJECT_0;
        if (came) return ended ? (uint32)SysWaitObject0 : (uint32)SysWaitPipe;
        if (ended || (process != nullptr && WaitForSingleObject(process, 0) == WAIT_OBJECT_0)) return SysWaitObject0;
        // Only empty writes came: the reads start again, under the same deadline.
    }
}

// A read still pending is cancelled and its end awaited, for the system writes into the
// buffer and the OVERLAPPED until it has ended. Bytes that it took before the cancel
// reached it are in the buffer, counted in got, and the end of the pipe sets closed.
void SysEndPipeWatch(SysPipeWatch* watch) {
    WatchedRead* read = ReadOf(watch);
    watch->got = 0;
    if (read->pending) {
        DWORD error = GetLastError();
        CancelIoEx(watch->pipe, &read->overlapped);
        DWORD got = 0;
        if (GetOverlappedResult(watch->pipe, &read->overlapped, &got, TRUE))
            watch->got = got;
        else if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_PIPE_NOT_CONNECTED)
            watch->closed = 1;
        read->pending = 0;
        SetLastError(error);
    }
    CloseReadEvent(read);
}

namespace {

struct PipeDrain {
    HANDLE read;
    HANDLE forward;
    HANDLE event;    // for the overlapped reads of the read end
    HMODULE module;  // the reference that keeps this code loaded while the thread runs it
};

DWORD WINAPI DrainPipe(void* argument) {
    PipeDrain drain = *static_cast<PipeDrain*>(argument);
    HeapFree(GetProcessHeap(), 0, argument);
    char chunk[512];
    // The read end takes overlapped reads only: each is awaited at once. A pipe whose
    // writers are all gone fails the read (ERROR_BROKEN_PIPE).
    for (;;) {
        OVERLAPPED overlapped;
        __builtin_memset(&overlapped, 0, sizeof overlapped);
        overlapped.hEvent = drain.event;
        DWORD got = 0;
        if (!ReadFile(drain.read, chunk, sizeof chunk, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) break;
        if (!GetOverlappedResult(drain.read, &overlapped, &got, TRUE)) break;
        DWORD put = 0;
        if (drain.forward != nullptr && got != 0 && !WriteFile(drain.forward, chunk, got, &put, nullptr))
            drain.forward = nullptr;
    }
    CloseHandle(drain.event);
    CloseHandle(drain.read);
    FreeLibraryAndExitThread(drain.module, 0);
}

}  // namespace

int32 SysDrainPipe(SysHandle read, SysHandle forward) {
    PipeDrain* drain = static_cast<PipeDrain*>(HeapAlloc(GetProcessHeap(), 0, sizeof(PipeDrain)));
    if (drain == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    drain->read = read;
    drain->forward = forward;
    drain->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    if (drain->event != nullptr &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DrainPipe),
                           &drain->module)) {
        thread = CreateThread(nullptr, 0, DrainPipe, drain, 0, nullptr);
        if (thread == nullptr) {
            DWORD error = GetLastError();
            FreeLibrary(drain->module);
            SetLastError(error);
        }
    }
    if (thread == nullptr) {
        DWORD error = GetLastError();
        if (drain->event != nullptr) CloseHandle(drain->event);
        HeapFree(GetProcessHeap(), 0, drain);
        SetLastError(error);
        return 0;
    }
    CloseHandle(thread);
    return 1;
}

int32 SysResumeThread(SysHandle thread) { return ResumeThread(thread) != (DWORD)-1 ? 1 : 0; }
int32 SysTerminateProcess(SysHandle process, uint32 exitCode) { return TerminateProcess(process, exitCode) ? 1 : 0; }
SysHandle SysCreateJobObject() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    __builtin_memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        DWORD error = GetLastError();
        CloseHandle(job);
        SetLastError(error);
        return nullptr;
    }
    return job;
}
int32 SysAssignProcessToJobObject(SysHandle job, SysHandle process) {
    return AssignProcessToJobObject(job, process) ? 1 : 0;
}
int32 SysTerminateJobObject(SysHandle job, uint32 exitCode) { return TerminateJobObject(job, exitCode) ? 1 : 0; }
uint32 SysGetTickCount() { return GetTickCount(); }
void SysSleep(uint32 milliseconds) { Sleep(milliseconds); }

uint32 SysSearchPath(const char16_t* folders, const char16_t* name, const char16_t* extension, uint32 cap,
                     char16_t* buffer) {
    return SearchPathW(W(folders), W(name), W(extension), cap, W(buffer), nullptr);
}
const int32 kSysSearchTakesFullFoldersOnly = 0;

// Runs on a thread of the system's while the plug-in owns a console: Ctrl+C and
// Ctrl+Break in it go to the commands, never to the host, which they would end.
static BOOL WINAPI IgnoreInterrupts(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

int32 SysSetConsoleCtrlHandler(int32 add) { return SetConsoleCtrlHandler(IgnoreInterrupts, add ? TRUE : FALSE) ? 1 : 0; }
SysWindow SysGetConsoleWindow() { return GetConsoleWindow(); }
void* SysGetSystemMenu(SysWindow window) { return GetSystemMenu(static_cast<HWND>(window), FALSE); }
int32 SysDeleteMenu(void* menu, uint32 item, uint32 flags) {
    return DeleteMenu(static_cast<HMENU>(menu), item, flags) ? 1 : 0;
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

int32 SysCreateDirectory(const char16_t* path) { return CreateDirectoryW(SystemPath(path).w(), nullptr) ? 1 : 0; }
int32 SysRemoveDirectory(const char16_t* path) { return RemoveDirectoryW(SystemPath(path).w()) ? 1 : 0; }
int32 SysSetFileAttributes(const char16_t* path, uint32 attributes) {
    return SetFileAttributesW(SystemPath(path).w(), attributes) ? 1 : 0;
}
int32 SysCopyFile(const char16_t* existing, const char16_t* target) {
    return CopyFileW(SystemPath(existing).w(), SystemPath(target).w(), FALSE) ? 1 : 0;
}
int32 SysMoveFile(const char16_t* existing, const char16_t* target) {
    return MoveFileExW(SystemPath(existing).w(), SystemPath(target).w(), 0) ? 1 : 0;
}

int32 SysGetFileAttributesEx(const char16_t* path, SysFileFacts* facts) {
    WIN32_FILE_ATTRIBUTE_DATA found;
    if (!GetFileAttributesExW(SystemPath(path).w(), GetFileExInfoStandard, &found)) return 0;
    facts->attributes = found.dwFileAttributes;
    facts->lastWriteTime = ((uint64)found.ftLastWriteTime.dwHighDateTime << 32) | found.ftLastWriteTime.dwLowDateTime;
    facts->sizeHigh = found.nFileSizeHigh;
    facts->sizeLow = found.nFileSizeLow;
    return 1;
}

static void TakeFindData(const WIN32_FIND_DATAW& found, SysFindData* data) {
    data->attributes = found.dwFileAttributes;
    data->lastWriteTime = ((uint64)found.ftLastWriteTime.dwHighDateTime << 32) | found.ftLastWriteTime.dwLowDateTime;
    data->sizeHigh = found.nFileSizeHigh;
    data->sizeLow = found.nFileSizeLow;
    static_assert(sizeof found.cFileName == sizeof data->name, "MAX_PATH units");
    __builtin_memcpy(data->name, found.cFileName, sizeof data->name);
}

SysHandle SysFindFirstFile(const char16_t* pattern, SysFindData* data) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(SystemPath(pattern).w(), &found);
    if (search != INVALID_HANDLE_VALUE) TakeFindData(found, data);
    return search;
}

int32 SysFindNextFile(SysHandle search, SysFindData* data) {
    WIN32_FIND_DATAW found;
    if (!FindNextFileW(search, &found)) return 0;
    TakeFindData(found, data);
    return 1;
}

int32 SysFindClose(SysHandle search) { return FindClose(search) ? 1 : 0; }

char16_t SysCharUpper(char16_t unit) {
    return (char16_t)(uintptr)CharUpperW(reinterpret_cast<LPWSTR>((uintptr)unit));
}

// SRWLOCK_INIT is all zero bytes: a zeroed SysLock is a free lock. An SRWLOCK does not
// know which thread holds it: where locks are checked, the thread that takes one writes
// its identifier after it and clears it before it lets go, so the holder reads its own
// identifier there and every other thread reads something else.
struct CheckedLock {
    SRWLOCK lock;
    DWORD holder;  // 0: none; no thread has that identifier
};
static_assert(sizeof(CheckedLock) <= sizeof(SysLock), "an SRWLOCK and its holder fit a SysLock");

void SysAcquireLock(SysLock* lock) {
    CheckedLock* taken = reinterpret_cast<CheckedLock*>(lock);
    AcquireSRWLockExclusive(&taken->lock);
#if SYS_LOCK_CHECKS
    __atomic_store_n(&taken->holder, GetCurrentThreadId(), __ATOMIC_RELAXED);
#endif
}

void SysReleaseLock(SysLock* lock) {
    CheckedLock* taken = reinterpret_cast<CheckedLock*>(lock);
#if SYS_LOCK_CHECKS
    __atomic_store_n(&taken->holder, (DWORD)0, __ATOMIC_RELAXED);
#endif
    ReleaseSRWLockExclusive(&taken->lock);
}

// Conditions beside the locks. CONDITION_VARIABLE_INIT is all zero bytes: a zeroed
// SysCondition is one that no thread sleeps on. The sleep lets go of the SRWLOCK inside
// the CheckedLock and takes it again before it returns, so the holder is cleared before
// and written again after, as by a release and an acquire.
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(SysCondition), "a CONDITION_VARIABLE fits a SysCondition");

int32 SysSleepConditionVariable(SysCondition* condition, SysLock* lock, uint32 milliseconds) {
    CheckedLock* taken = reinterpret_cast<CheckedLock*>(lock);
#if SYS_LOCK_CHECKS
    __atomic_store_n(&taken->holder, (DWORD)0, __ATOMIC_RELAXED);
#endif
    BOOL woken = SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(condition), &taken->lock,
                                           milliseconds, 0);
#if SYS_LOCK_CHECKS
    __atomic_store_n(&taken->holder, GetCurrentThreadId(), __ATOMIC_RELAXED);
#endif
    return woken ? 1 : 0;
}

void SysWakeAllConditionVariable(SysCondition* condition) {
    WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(condition));
}

#if SYS_LOCK_CHECKS
// Without a C runtime there is no assert: the debugger hears of it, and without one the
// breakpoint ends the host as a crash would.
void SysAssertLockHeld(const SysLock* lock) {
    const CheckedLock* checked = reinterpret_cast<const CheckedLock*>(lock);
    if (__atomic_load_n(&checked->holder, __ATOMIC_RELAXED) == GetCurrentThreadId()) return;
    OutputDebugStringW(W(u"morvane: a function that needs a lock was called by a thread that does not hold it\n"));
    DebugBreak();
}
#endif

static_assert(sizeof(LONG) == sizeof(int32), "LONG is 32 bits");
int32 SysInterlockedIncrement(volatile int32* value) {
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}
int32 SysInterlockedDecrement(volatile int32* value) {
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}
int32 SysInterlockedCompareExchange(volatile int32* value, int32 exchange, int32 comparand) {
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(value), exchange, comparand);
}
// Windows has no call for a plain interlocked read; the compiler's sequentially
// consistent load is one (a plain load with its barriers, no library call).
int32 SysInterlockedLoad(const volatile int32* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
int32 SysInterlockedStore(volatile int32* value, int32 stored) {
    return InterlockedExchange(reinterpret_cast<volatile LONG*>(value), stored);
}

uint32 SysGetCurrentThreadId() { return GetCurrentThreadId(); }

void SysDebugOutput(const char16_t* text) { OutputDebugStringW(W(text)); }

int32 SysDebugListening() {
    if (IsDebuggerPresent()) return 1;
    // DebugView and its kind create this event while they wait for a line.
    HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, L"DBWIN_BUFFER_READY");
    if (ready != nullptr) {
        CloseHandle(ready);
        return 1;
    }
    // Unset, the reference stays as written; longer than the buffer, it is set.
    const wchar_t kName[] = L"%MORVANE_TRACE%";
    wchar_t value[32];
    DWORD needed = ExpandEnvironmentStringsW(kName, value, 32);
    if (needed > 32) return 1;
    return needed > 1 && !TextEqual(reinterpret_cast<const char16_t*>(value), reinterpret_cast<const char16_t*>(kName));
}

// The DLL's entry point: there is no C runtime to start.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID) {
    PluginEntry(module, reason);
    return TRUE;
}
