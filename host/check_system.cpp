// What morvhost check asks the system: paths as the plug-ins take them, the plug-ins in
// the current folder, and where a program would be found (check_system.h). The launcher's
// own search and its rule for a path with blanks come from the core, so that check and the
// plug-ins find the same program.
#include "check_system.h"

#include <ctype.h>
#include <stdlib.h>
#include <wctype.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../core/launcher.h"
#include "../core/sys.h"
#include "utf.h"

namespace {

std::string Utf8(const std::u16string& text) { return ToUtf8(text.c_str()); }

}  // namespace

bool IsPluginName(const std::string& path) {
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
    std::string extension = path.substr(dot);
    for (char& c : extension) c = (char)tolower((unsigned char)c);
    return extension == ".spi" || extension == ".sph" || extension == ".spha" || extension == ".so" ||
           extension == ".dll";
}

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string Units(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::string Utf8(const std::wstring& text) { return Utf8(Units(text)); }

}  // namespace

std::u16string SeamPath(const std::string& path) {
    std::wstring wide = Wide(ToUtf16(path));
    std::vector<wchar_t> full(32768);
    DWORD units = GetFullPathNameW(wide.c_str(), (DWORD)full.size(), full.data(), nullptr);
    if (units == 0 || units >= full.size()) return ToUtf16(path);
    return Units(full.data());
}

std::string ShownPath(const std::u16string& path) { return Utf8(path); }

namespace {

bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A program named with its folder, as CreateProcess takes the first token of a command
// line: a relative path from the current folder, ".exe" added when the file name has no
// extension. The file that would run, or nothing; where it was looked for goes to place.
std::string ProgramAtPath(const std::u16string& program, std::string* place) {
    std::wstring name = Wide(program);
    size_t slash = name.find_last_of(L"\\/");
    if (name.find(L'.', slash == std::wstring::npos ? 0 : slash) == std::wstring::npos) name += L".exe";
    std::wstring full = Wide(SeamPath(Utf8(name)));
    *place = Utf8(full);
    return IsFile(full) ? *place : std::string();
}

}  // namespace

std::vector<std::string> PluginsInCurrentFolder() {
    std::vector<std::string> plugins;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(L"*", &entry);
    if (find == INVALID_HANDLE_VALUE) return plugins;
    do {
        std::wstring name = entry.cFileName;
        size_t dot = name.find_last_of(L'.');
        std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot);
        for (wchar_t& c : extension) c = (wchar_t)towlower(c);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            (extension == L".spi" || extension == L".sph" || extension == L".spha"))
            plugins.push_back(Utf8(name));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(plugins.begin(), plugins.end());
    return plugins;
}

#else

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

std::u16string SeamPath(const std::string& path) {
    // A missing file: the real path of its folder, then its name.
    std::string full = path;
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (char* real = realpath(path.c_str(), nullptr)) {
        full = real;
        free(real);
    } else if (char* realFolder = realpath(folder.c_str(), nullptr)) {
        full = std::string(realFolder) + (std::string(realFolder) == "/" ? "" : "/") + name;
        free(realFolder);
    }
    std::u16string units = ToUtf16(full);
    std::replace(units.begin(), units.end(), u'/', u'\\');
    return units;
}

std::string ShownPath(const std::u16string& path) {
    std::string text = Utf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

namespace {

bool IsProgram(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A program named with its folder, as the stand-in starts it: "\" becomes "/", and a
// relative path is taken from the current folder. The file that would run, or nothing;
// where it was looked for goes to place.
std::string ProgramAtPath(const std::u16string& program, std::string* place) {
    *place = ShownPath(SeamPath(ShownPath(program)));
    return IsProgram(*place) ? *place : std::string();
}

}  // namespace

std::vector<std::string> PluginsInCurrentFolder() {
    std::vector<std::string> plugins;
    DIR* folder = opendir(".");
    if (folder == nullptr) return plugins;
    while (struct dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        // The Windows builds too, for the programs that run them here.
        bool library = name.size() >= 4 && name.compare(name.size() - 4, 4, ".dll") == 0;
        if (IsPluginName(name) && !library) plugins.push_back(name);
    }
    closedir(folder);
    std::sort(plugins.begin(), plugins.end());
    return plugins;
}

#endif

namespace {

// The folders of the launcher's search list, as the search takes them: on the stand-in ":"
// separates too and only full folders are searched; on Windows the launcher has left out
// every other folder already.
std::vector<std::string> SearchedFolders() {
    std::vector<std::string> folders;
    char16_t* list = ProgramFolders();
    if (list == nullptr) return folders;
    std::u16string all = list;
    SysHeapFree(list);
    const std::u16string separators = kSysSearchTakesFullFoldersOnly ? u";:" : u";";
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find_first_of(separators, start);
        if (end == std::u16string::npos) end = all.size();
        std::u16string folder = all.substr(start, end - start);
        start = end + 1;
        bool full = !folder.empty() && (!kSysSearchTakesFullFoldersOnly || folder[0] == u'\\' || folder[0] == u'/');
        if (full) folders.push_back(ShownPath(folder));
    }
    return folders;
}

}  // namespace

ProgramSearch SearchProgram(const std::u16string& command) {
    ProgramSearch search;
    char16_t name[kPathUnits];
    search.withFolder = !BareProgramName(command.c_str(), name, kPathUnits);
    if (search.withFolder) {
        const char16_t* program = nullptr;
        uint32 length = ProgramToken(command.c_str(), &program);
        std::string place;
        // The launcher's own rule for a path outside quotes, which may take in blanks.
        char16_t unquoted[kProgramPathUnits];
        uint32 span = 0;
        if (FindUnquotedProgram(command.c_str(), unquoted, kProgramPathUnits, &span)) {
            search.found = ProgramAtPath(unquoted, &place);
            if (span > length) {
                search.written = command.substr(0, span);
                char16_t first[kProgramPathUnits];
                if (ProgramFileName(command.c_str(), length, first, kProgramPathUnits))
                    ProgramAtPath(first, &search.inPlace);
            }
        } else {
            search.found = ProgramAtPath(std::u16string(program, length), &place);
        }
        search.places.push_back(place);
        return search;
    }
    search.places = SearchedFolders();
    char16_t found[kProgramPathUnits];
    if (name[0] != 0 && FindProgram(name, found, kProgramPathUnits)) search.found = ShownPath(found);
    return search;
}

