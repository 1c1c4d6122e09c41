// morvhost on Windows: plug-ins are DLLs. The headless mode rewrites the plug-in's
// import entries for MessageBoxW and GetUserDefaultLCID, so that its boxes are printed
// and answered and its locale is the one asked for, without touching the rest of the system.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "host_platform.h"

namespace {

HeadlessOptions gHeadless;

std::wstring Wide(const std::string& text, UINT codePage) {
    int units = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(units > 0 ? units : 1, L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, &out[0], units);
    out.resize(wcslen(out.c_str()));
    return out;
}

std::string Narrow(const std::wstring& text, UINT codePage) {
    int bytes = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 1, '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

int WINAPI PrintedMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    std::string line = Narrow(caption != nullptr ? caption : L"", CP_UTF8) + ": " +
                       Narrow(text != nullptr ? text : L"", CP_UTF8) + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    if ((style & 0xF) != MB_YESNO) return IDOK;
    return gHeadless.answer;
}

LCID WINAPI ChosenLocale() { return (LCID)gHeadless.lcid; }

// Points the plug-in's import entry for dll!name at the replacement.
bool PatchImport(HMODULE module, const char* dll, const char* name, void* replacement) {
    auto base = reinterpret_cast<BYTE*>(module);
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return false;
    for (auto import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; import++) {
        if (_stricmp(reinterpret_cast<char*>(base + import->Name), dll) != 0) continue;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk));
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), name) != 0) continue;
            // The import table may lie in read-only memory.
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

}  // namespace

void HostPrepareHeadless(const HeadlessOptions& options) { gHeadless = options; }

void* HostLoadPlugin(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(Wide(path, CP_UTF8).c_str());
    if (module == nullptr) {
        wchar_t text[512] = L"";
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       GetLastError(), 0, text, 512, nullptr);
        *error = "error " + std::to_string(GetLastError()) + ": " + Narrow(text, CP_UTF8);
        while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
    }
    return module;
}

bool HostApplyHeadless(void* plugin, const HeadlessOptions& options, std::string* error) {
    HMODULE module = static_cast<HMODULE>(plugin);
    if (options.answer >= 0 &&
        !PatchImport(module, "USER32.dll", "MessageBoxW", reinterpret_cast<void*>(&PrintedMessageBox))) {
        *error = "the plug-in imports no MessageBoxW";
        return false;
    }
    if (options.lcid >= 0 &&
        !PatchImport(module, "KERNEL32.dll", "GetUserDefaultLCID", reinterpret_cast<void*>(&ChosenLocale))) {
        *error = "the plug-in imports no GetUserDefaultLCID";
        return false;
    }
    return true;
}

void* HostFindExport(void* plugin, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(plugin), name));
}

void HostUnloadPlugin(void* plugin) { FreeLibrary(static_cast<HMODULE>(plugin)); }

std::string HostUtf8ToAnsi(const std::string& text) { return Narrow(Wide(text, CP_UTF8), CP_ACP); }
std::string HostAnsiToUtf8(const std::string& text) { return Narrow(Wide(text, CP_ACP), CP_UTF8); }

int wmain(int argc, wchar_t** argv) {
    // Output is UTF-8 bytes, unchanged.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.push_back(Narrow(argv[i], CP_UTF8));
    return HostMain(args);
}
