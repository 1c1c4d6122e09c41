/*
 * Replaces a module's calls to the message box and the user locale by functions of this process.
 * InstallHeadless stores the options, then has PatchImport overwrite the matching import slots in
 * the loaded image. From then on the module's calls through those slots land in the replacements,
 * which read the stored options.
 */
#include "headless_win32.h"

#include <windows.h>
#include <stdio.h>

namespace {

// One copy for the whole process: a later InstallHeadless changes the answers for modules patched
// earlier too.
HeadlessOptions gHeadless;

// The length of -1 makes the count include the terminator, which the resize cuts off: "ab"
// converts to 3 bytes and ends as 2. A failed conversion gives an empty string.
std::string Utf8(LPCWSTR text) {
    if (text == nullptr) return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

int WINAPI PrintedMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    std::string line = Utf8(caption) + ": " + Utf8(text) + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    // The low four bits hold the kind of buttons, the rest icons and other options: 0x24 (a
    // question icon with Yes and No) masks to 4, MB_YESNO.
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
        // The loader overwrites FirstThunk with addresses, so names are read from
        // OriginalFirstThunk where there is one. Both tables run in step.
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

// The options are stored before patching, so a replacement finds them from its first call. A
// negative option leaves its import alone.
bool InstallHeadless(void* plugin, const HeadlessOptions& options, std::string* error) {
    gHeadless = options;
    HMODULE module = static_cast<HMODULE>(plugin);
    if (options.answer >= 0 &&
        !PatchImport(module, "USER32.dll", "MessageBoxW", reinterpret_cast<void*>(&PrintedMessageBox))) {
        *error = "the module imports no MessageBoxW";
        return false;
    }
    if (options.lcid >= 0 &&
        !PatchImport(module, "KERNEL32.dll", "GetUserDefaultLCID", reinterpret_cast<void*>(&ChosenLocale))) {
        *error = "the module imports no GetUserDefaultLCID";
        return false;
    }
    return true;
}
