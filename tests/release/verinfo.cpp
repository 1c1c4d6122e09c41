// verinfo FILE...: prints the version resource of each file as Explorer's Properties reads
// it (GetFileVersionInfoW, VerQueryValueW), one "name: value" line per field, so that the
// release test can hold it against the version the build was made from. Test equipment,
// run under wine64; exits 1 when a file has no version resource.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

const wchar_t* const kFields[] = {L"CompanyName",      L"FileDescription", L"FileVersion",
                                  L"InternalName",     L"LegalCopyright",  L"OriginalFilename",
                                  L"ProductName",      L"ProductVersion"};

bool PrintVersion(const wchar_t* path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        std::fwprintf(stdout, L"%ls: no version resource (error %lu)\n", path, GetLastError());
        return false;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) {
        std::fwprintf(stdout, L"%ls: version resource unreadable (error %lu)\n", path, GetLastError());
        return false;
    }
    std::fwprintf(stdout, L"file: %ls\n", path);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
        std::fwprintf(stdout, L"fixed file version: %lu.%lu.%lu.%lu\n", HIWORD(fixed->dwFileVersionMS),
                      LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        std::fwprintf(stdout, L"fixed product version: %lu.%lu.%lu.%lu\n", HIWORD(fixed->dwProductVersionMS),
                      LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                      LOWORD(fixed->dwProductVersionLS));
        std::fwprintf(stdout, L"file type: %lu\n", fixed->dwFileType);
    }
    // The strings of the first language that the resource lists.
    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation)) {
        std::fwprintf(stdout, L"no translation\n");
        return false;
    }
    for (const wchar_t* field : kFields) {
        wchar_t query[128];
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
                      translations->codePage, field);
        wchar_t* value = nullptr;
        UINT units = 0;
        if (VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &units) && value != nullptr)
            std::fwprintf(stdout, L"%ls: %ls\n", field, value);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool every = true;
    for (int i = 1; i < argc; i++) every = PrintVersion(argv[i]) && every;
    return every ? 0 : 1;
}
