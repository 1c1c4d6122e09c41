// morvhost on Windows: plug-ins are DLLs, made headless by headless_win32.cpp.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "headless_win32.h"
#include "host_platform.h"
#include "utf.h"

namespace {

std::string Narrow(const std::wstring& text, UINT codePage) {
    int bytes = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 1, '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// OutputDebugStringW raises DBG_PRINTEXCEPTION_WIDE_C (its arguments: the length with the
// terminator and the text) for a debugger to see; when nothing takes it, the system
// passes the text on as DBG_PRINTEXCEPTION_C (length, 8-bit text) through
// OutputDebugStringA. Taken here, on the thread that writes, either is printed once: the
// wide one goes no further. Only the print exceptions are looked at.
LONG CALLBACK PrintDebugOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    std::string text;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C && record->NumberParameters >= 2)
        text = Narrow(reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]), CP_UTF8);
    else if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2)
        text = Narrow(WideText(reinterpret_cast<const char*>(record->ExceptionInformation[1]), CP_ACP), CP_UTF8);
    else
        return EXCEPTION_CONTINUE_SEARCH;
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void HostPrepareHeadless(const HeadlessOptions& options) {
    if (!options.trace) return;
    SetEnvironmentVariableW(L"MORVANE_TRACE", L"1");
    AddVectoredExceptionHandler(1, PrintDebugOutput);
}

void* HostLoadPlugin(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(WideText(path, CP_UTF8).c_str());
    if (module == nullptr) {
        DWORD code = GetLastError();
        wchar_t text[512] = L"";
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, 512, nullptr);
        *error = "error " + std::to_string(code) + ": " + Narrow(text, CP_UTF8);
        while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
    }
    return module;
}

bool HostApplyHeadless(void* plugin, const HeadlessOptions& options, std::string* error) {
    return InstallHeadless(plugin, options, error);
}

void* HostFindExport(void* plugin, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(plugin), name));
}

void HostUnloadPlugin(void* plugin) { FreeLibrary(static_cast<HMODULE>(plugin)); }

size_t HostLocalSize(void*, void* block) { return LocalSize(block); }
void HostLocalFree(void*, void* block) { LocalFree(block); }

FILE* HostOpenFile(const std::string& path, const char* mode) {
    return _wfopen(WideText(path, CP_UTF8).c_str(), WideText(mode, CP_UTF8).c_str());
}
void HostMakeFolder(const std::string& path) { CreateDirectoryW(WideText(path, CP_UTF8).c_str(), nullptr); }
void HostRemoveFile(const std::string& path) { DeleteFileW(WideText(path, CP_UTF8).c_str()); }

std::string HostUtf8ToAnsi(const std::string& text) { return Narrow(WideText(text, CP_UTF8), CP_ACP); }
std::string HostAnsiToUtf8(const std::string& text) { return Narrow(WideText(text, CP_ACP), CP_UTF8); }

std::string HostEnvironment(const char* name) {
    std::wstring wide = WideText(name, CP_UTF8);
    DWORD units = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (units == 0) return "";
    std::wstring value(units, L'\0');
    units = GetEnvironmentVariableW(wide.c_str(), &value[0], units);
    value.resize(units);
    return Narrow(value, CP_UTF8);
}

bool HostIsFile(const std::string& path) {
    DWORD attributes = GetFileAttributesW(WideText(path, CP_UTF8).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HostIsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(WideText(path, CP_UTF8).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string HostProgramFolder() {
    std::wstring path(32768, L'\0');
    DWORD units = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
    path.resize(units);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? "." : Narrow(path.substr(0, slash), CP_UTF8);
}

std::string HostSystemFolder() {
    wchar_t folder[MAX_PATH + 1];
    UINT units = GetSystemDirectoryW(folder, MAX_PATH + 1);
    return units == 0 || units > MAX_PATH ? "" : Narrow(folder, CP_UTF8);
}

std::string HostFindOnPath(const std::string& program) {
    std::string folders = HostEnvironment("PATH");
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(';', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // An element may be written in quotes, as one that holds a ";" must be.
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        char last = folder.back();
        std::string path = folder + (last == '\\' || last == '/' ? "" : "\\") + program + ".exe";
        if (HostIsFile(path)) return path;
    }
    return "";
}

bool HostRegistryText(const std::string& key, const std::string& value, std::string* text) {
    HKEY root;
    if (key.compare(0, 5, "HKLM\\") == 0)
        root = HKEY_LOCAL_MACHINE;
    else if (key.compare(0, 5, "HKCU\\") == 0)
        root = HKEY_CURRENT_USER;
    else
        return false;
    std::wstring subkey = WideText(key.substr(5), CP_UTF8);
    std::wstring name = WideText(value, CP_UTF8);
    // REG_EXPAND_SZ is read as it stands (RegGetValueW takes that kind only with
    // RRF_NOEXPAND) and expanded here; the read text need not end with a NUL.
    const DWORD kinds = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD kind = 0;
    DWORD bytes = 0;
    if (RegGetValueW(root, subkey.c_str(), name.c_str(), kinds, &kind, nullptr, &bytes) != ERROR_SUCCESS) return false;
    std::wstring read(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = (DWORD)(read.size() * sizeof(wchar_t));
    if (RegGetValueW(root, subkey.c_str(), name.c_str(), kinds, &kind, &read[0], &bytes) != ERROR_SUCCESS) return false;
    read.resize(wcslen(read.c_str()));
    if (kind == REG_EXPAND_SZ) {
        DWORD units = ExpandEnvironmentStringsW(read.c_str(), nullptr, 0);
        std::wstring expanded(units, L'\0');
        if (units == 0 || ExpandEnvironmentStringsW(read.c_str(), &expanded[0], units) != units) return false;
        read = expanded.substr(0, wcslen(expanded.c_str()));
    }
    *text = Narrow(read, CP_UTF8);
    return true;
}

int wmain(int argc, wchar_t** argv) {
    // Output is UTF-8 bytes, unchanged.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return HostMain(Utf8Arguments(argc, argv));
}

// The win32 threading model of this tool chain has no std::thread: the system's own.
namespace {
struct ThreadStart {
    const std::function<void(int)>* body;
    int index;
};
DWORD WINAPI RunThread(void* start) {
    ThreadStart* thread = static_cast<ThreadStart*>(start);
    (*thread->body)(thread->index);
    return 0;
}
}  // namespace

void HostRunOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<ThreadStart> starts((size_t)count);
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; i++) {
        starts[(size_t)i] = ThreadStart{&body, i};
        HANDLE thread = CreateThread(nullptr, 0, RunThread, &starts[(size_t)i], 0, nullptr);
        if (thread == nullptr) {
            body(i);  // no thread to be had: this one does the work
            continue;
        }
        threads.push_back(thread);
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}
