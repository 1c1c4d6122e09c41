// morvhost check: reads a definition file with the plug-ins' own loader, parser, line reader
// and matcher (the core is compiled into morvhost for this), prints what the plug-ins will
// see in it (each type with its patterns, description and command block, and the settings
// lines), then the faults that keep a definition from working, each with its line number and
// a one-line fix. It runs nothing that the file names; it looks each program up as the
// plug-ins' launcher will when the command starts: a program named without a folder by the
// launcher's own search (never in the current folder), one named with its folder as the
// system takes it (outside quotes, by the launcher's own rule for a path with blanks). What
// it says of programs, settings and listing lines is held against what the plug-ins do by
// tests/e2e (CheckAgreesWithPlugin).
#include "check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../archive/archive_cache.h"
#include "../core/definition.h"
#include "../core/launcher.h"
#include "../core/plugin.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../image/picture_info.h"
#include "host_platform.h"
#include "utf.h"
#include "whole_file.h"

// The core's boxes would carry this caption; check never makes the core show one.
const PluginIdentity kPluginIdentity = {"00IN", "morvhost check", u"morvhost", nullptr, nullptr};

const char kCheckUsage[] =
    "\n"
    "usage: morvhost check [PLUGIN | DEFINITION-FILE]\n"
    "       morvhost PLUGIN check\n"
    "\n"
    "  check [PLUGIN | DEFINITION-FILE]\n"
    "                     reads the definition file that PLUGIN would load (or the file\n"
    "                     named, or that of each plug-in in the current folder) as the\n"
    "                     plug-ins read it and prints its types, settings and warnings,\n"
    "                     each with its line number and a fix; exit status 0 without\n"
    "                     warnings, 1 with warnings, 2 when there is no file to read\n";

namespace {

enum CheckStatus { kClean = 0, kWarned = 1, kNoDefinition = 2 };

std::string Utf8(const std::u16string& text) { return ToUtf8(text.c_str()); }

// A line to show: a very long one is shortened.
std::string Shown(const std::u16string& line) {
    const size_t kShown = 160;
    if (line.size() <= kShown) return Utf8(line);
    return Utf8(line.substr(0, kShown)) + " ...";
}

bool IsBlankUnit(char16_t unit) { return unit == u' ' || unit == u'\t'; }

bool StartsWith(const std::u16string& text, const std::u16string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// ASCII letters in either case.
bool StartsWithAnyCase(const std::u16string& text, const std::u16string& head) {
    if (text.size() < head.size()) return false;
    for (size_t i = 0; i < head.size(); i++) {
        char16_t a = text[i], b = head[i];
        if (a >= u'A' && a <= u'Z') a = (char16_t)(a + 32);
        if (b >= u'A' && b <= u'Z') b = (char16_t)(b + 32);
        if (a != b) return false;
    }
    return true;
}

// A plug-in by its file name; anything else is taken for a definition file.
bool IsPluginName(const std::string& path) {
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
    std::string extension = path.substr(dot);
    for (char& c : extension) c = (char)tolower((unsigned char)c);
    return extension == ".spi" || extension == ".sph" || extension == ".spha" || extension == ".so" ||
           extension == ".dll";
}

// ---------------------------------------------------------------------------------------
// The system's side: paths as the plug-ins take them, and where a program would be found.

#if defined(_WIN32)

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string Units(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::string Utf8(const std::wstring& text) { return Utf8(Units(text)); }

// A path as the plug-ins get it: full, with "\" separators.
std::u16string SeamPath(const std::string& path) {
    std::wstring wide = Wide(ToUtf16(path));
    std::vector<wchar_t> full(32768);
    DWORD units = GetFullPathNameW(wide.c_str(), (DWORD)full.size(), full.data(), nullptr);
    if (units == 0 || units >= full.size()) return ToUtf16(path);
    return Units(full.data());
}

std::string ShownPath(const std::u16string& path) { return Utf8(path); }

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

// A path as the plug-ins get it on Linux: full, with "\" for "/" (the stand-in turns
// them back).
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

// Where a program was looked for, and the file that would run.
struct ProgramSearch {
    std::string found;  // empty when none would
    std::vector<std::string> places;
    bool withFolder;  // named with its folder, so looked for in one place
    // Named with its folder outside quotes, its path holding a blank: the path as the
    // command writes it, and the program that would run in its place, named by the
    // command's first word. Both empty otherwise.
    std::u16string written;
    std::string inPlace;
};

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

// The program of a command line, looked up as the launcher looks it up when it starts it.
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

// ---------------------------------------------------------------------------------------
// The file as text, line by line.

struct Warning {
    uint32 line;
    std::string problem;
    std::string fix;
};

enum class Kind { Empty, Pattern, Description, Comment, Directive, Message, Section, Command };

// One logical line as the plug-ins' reader gives it, uncut.
struct FileLine {
    uint32 number;    // counted from 1 in the file, every line break counts
    uint32 start;     // the text position where the reader began
    std::u16string text;
    Kind kind;
    bool listed;      // before the line that ends the list of types
};

Kind KindOf(const std::u16string& text) {
    if (text.empty()) return Kind::Empty;
    switch (text[0]) {
        case u'*': return Kind::Pattern;
        case u':': return Kind::Description;
        case u';': return Kind::Comment;
        case u'!': return Kind::Directive;
        case u'?': return Kind::Message;
        case u'[': return Kind::Section;
        default: return Kind::Command;
    }
}

// The start of every line of the text: CR LF, LF and CR alone each end one line.
std::vector<uint32> LineStarts(const std::u16string& text) {
    std::vector<uint32> starts = {0};
    for (uint32 i = 0; i < text.size(); i++) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') i++;
        if (text[i] == u'\r' || text[i] == u'\n') starts.push_back(i + 1);
    }
    return starts;
}

uint32 LineAt(const std::vector<uint32>& starts, uint32 position) {
    return (uint32)(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin());
}

// Every line that the reader gives, to the end of the text, also behind the end of the list.
std::vector<FileLine> ReadLines(const std::u16string& text, const std::vector<uint32>& starts) {
    std::vector<FileLine> lines;
    std::vector<char16_t> buffer(text.size() + 2);
    uint32 position = 0;
    bool listed = true;
    for (;;) {
        uint32 start = position;
        if (!ReadDefinitionLine(text.c_str(), &position, buffer.data(), (uint32)buffer.size())) break;
        FileLine line = {LineAt(starts, start), start, buffer.data(), Kind::Empty, listed};
        line.kind = KindOf(line.text);
        if (line.kind == Kind::Empty) listed = false;
        lines.push_back(line);
    }
    return lines;
}

const FileLine* LineStartingAt(const std::vector<FileLine>& lines, uint32 start) {
    for (const FileLine& line : lines)
        if (line.start == start) return &line;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Encoding: what the plug-ins cannot read as UTF-8.

// The offset of the first byte that does not begin a well-formed UTF-8 sequence, or npos.
size_t FirstIllFormed(const std::string& bytes, size_t from) {
    for (size_t i = from; i < bytes.size();) {
        unsigned char lead = (unsigned char)bytes[i];
        if (lead < 0x80) {
            i++;
            continue;
        }
        size_t more = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
        if (more == 0) return i;
        uint32 code = lead & (0x3Fu >> more);
        for (size_t k = 1; k <= more; k++) {
            if (i + k >= bytes.size() || ((unsigned char)bytes[i + k] & 0xC0) != 0x80) return i;
            code = code << 6 | ((unsigned char)bytes[i + k] & 0x3F);
        }
        static const uint32 kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
        i += more + 1;
    }
    return std::string::npos;
}

uint32 LineOfByte(const std::string& bytes, size_t offset) {
    uint32 line = 1;
    for (size_t i = 0; i < offset; i++) {
        if (bytes[i] == '\r' && i + 1 < offset && bytes[i + 1] == '\n') i++;
        if (bytes[i] == '\r' || bytes[i] == '\n') line++;
    }
    return line;
}

// What the file's bytes say of how the plug-ins decode it.
void CheckEncoding(const std::string& bytes, std::vector<Warning>* warnings) {
    const std::string fix = "save the file as UTF-8 (with or without signature)";
    // UTF-16 behind its signature is read as UTF-8 is; its bytes hold NULs by nature.
    if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0))
        return;
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        warnings->push_back({LineOfByte(bytes, nul), "a NUL byte: the plug-ins read nothing from here on "
                                                     "(is the file UTF-16 without a signature?)", fix});
        return;
    }
    size_t signature = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t bad = FirstIllFormed(bytes, signature);
    if (bad != std::string::npos) {
        char text[160];
        snprintf(text, sizeof text, "not UTF-8 (byte %02X): the plug-ins read it as U+FFFD, a character "
                 "that no file name or program holds", (unsigned)(unsigned char)bytes[bad]);
        warnings->push_back({LineOfByte(bytes, bad), text, fix});
    }
}

// ---------------------------------------------------------------------------------------
// The definition and what is wrong with it.

// The file as loaded and parsed by the plug-ins' code, with a pristine copy of the text
// (the parse writes terminators into its own), from which the setting lines are read.
struct Definition {
    DefinitionFile file = {nullptr};
    TypeTable table = {nullptr, 0};
    std::u16string text;
    std::vector<uint32> starts;
    std::vector<FileLine> lines;

    ~Definition() {
        if (table.types != nullptr) SysHeapFree(table.types);
        FreeDefinitionText(&file);
    }
    uint32 LineOf(uint32 position) const { return LineAt(starts, position); }
};

// One line of a command block as the runner reads it.
struct CheckedLine {
    uint32 number;
    std::u16string text;        // as the runner runs it, cut to its line buffer
    const FileLine* whole;      // the same line uncut
    BlockLineKind kind;
    std::u16string command;     // of a listing or member line
};

// The block's lines through the plug-ins' own block reader.
std::vector<CheckedLine> ReadBlock(const Definition& definition, uint32 position) {
    std::vector<CheckedLine> block;
    std::vector<char16_t> buffer(kLineUnits);
    BlockReader reader = {definition.file.text, position, buffer.data(), kLineUnits, 0};
    BlockLine line;
    while (NextBlockLine(&reader, &line))
        block.push_back({definition.LineOf(line.start), buffer.data(), LineStartingAt(definition.lines, line.start),
                         line.kind, line.command != nullptr ? line.command : u""});
    return block;
}

std::u16string PatternText(const Definition& definition, uint32 k) {
    std::u16string text = definition.file.text + definition.table.types[k].patternPos;
    size_t first = text.find_first_not_of(u" \t");
    return first == std::u16string::npos ? u"" : text.substr(first);
}

// The type that a path of this extension gets, -1 for none.
int32 TypeForExtension(const Definition& definition, const std::u16string& extension) {
    std::u16string path = u"x." + extension;
    uint32 block = 0;
    if (!MatchTypeForPath(definition.file.text, &definition.table, path.c_str(), &block)) return -1;
    for (uint32 k = 0; k < definition.table.typeCount; k++)
        if (definition.table.types[k].blockPos == block) return (int32)k;
    return -1;
}

// Pattern entries that cannot match as meant; the extensions that can, for the test of
// types that an earlier type hides.
void CheckPatterns(const Definition& definition, uint32 k, std::vector<Warning>* warnings) {
    uint32 number = definition.LineOf(definition.table.types[k].patternPos);
    std::u16string pattern = PatternText(definition, k);
    std::vector<std::u16string> probes;
    size_t index = 0;
    for (size_t start = 0; start <= pattern.size(); index++) {
        size_t end = pattern.find(u';', start);
        if (end == std::u16string::npos) end = pattern.size();
        std::u16string entry = pattern.substr(start, end - start);
        start = end + 1;
        size_t first = entry.find_first_not_of(u" \t");
        entry = first == std::u16string::npos ? u"" : entry.substr(first);
        std::string shown = "\"" + Utf8(entry) + "\"";
        size_t dot = entry.rfind(u'.');
        if (entry.empty()) {
            warnings->push_back({number, "an empty entry in the pattern line (entry " + std::to_string(index + 1) +
                                             "): it matches nothing",
                                 "remove the extra \";\""});
            continue;
        }
        if (entry.find_first_of(u" \t") != std::u16string::npos) {
            warnings->push_back({number, "a blank inside the entry " + shown +
                                             ": the plug-ins take everything up to the next \";\" as one entry, "
                                             "so only an extension right before a \";\" or the end of the line "
                                             "can match",
                                 "separate the extensions with \";\" and no blanks, as in *.jpg;*.png"});
            std::u16string last = entry.substr(entry.find_last_of(u" \t") + 1);
            if (last.rfind(u'.') != std::u16string::npos) probes.push_back(last.substr(last.rfind(u'.') + 1));
            continue;
        }
        if (dot == std::u16string::npos) {
            warnings->push_back({number, "no \"*.\" in the entry " + shown + ": it can never match",
                                 "write it as *." + Utf8(entry[0] == u'*' ? entry.substr(1) : entry)});
            continue;
        }
        std::u16string extension = entry.substr(dot + 1);
        if (!StartsWith(entry, u"*.")) {
            warnings->push_back({number, "the entry " + shown + " does not begin with \"*.\": it matches every file "
                                             "whose extension is \"" + Utf8(extension) + "\"",
                                 "write it as *." + Utf8(extension)});
        } else if (entry.find(u'.', 2) != std::u16string::npos && extension != u"*") {
            warnings->push_back({number, "the entry " + shown + " matches every ." + Utf8(extension) +
                                             " file: only the text behind the last dot of a name is its extension",
                                 "write *." + Utf8(extension) + ", and put the types of other ." + Utf8(extension) +
                                     " files above this one"});
        }
        // "." then "*" takes any extension; the plug-ins compare every other "*" and every "?"
        // as the character it is, right after the dot too.
        if (extension[0] != u'*' && extension.find_first_of(u"*?") != std::u16string::npos) {
            warnings->push_back({number, "\"*\" and \"?\" inside an extension are taken as they are: " + shown +
                                             " matches no real file",
                                 "list the extensions one by one, as in *.jpg;*.jpeg"});
            continue;
        }
        probes.push_back(extension[0] == u'*' ? u"*" : extension);
    }

    // A type whose every extension an earlier type takes first never runs.
    if (probes.empty()) {
        warnings->push_back({number, "no entry of this pattern line can match: the type never runs",
                             "list its extensions as *.ext;*.ext"});
        return;
    }
    std::vector<uint32> takers;
    for (const std::u16string& probe : probes) {
        int32 taker = TypeForExtension(definition, probe);
        if (taker < 0 || (uint32)taker >= k) return;  // this type gets it
        if (std::find(takers.begin(), takers.end(), (uint32)taker) == takers.end()) takers.push_back((uint32)taker);
    }
    std::sort(takers.begin(), takers.end());
    std::string earlier;
    for (uint32 taker : takers)
        earlier += (earlier.empty() ? "line " : ", line ") +
                   std::to_string(definition.LineOf(definition.table.types[taker].patternPos)) + " (" +
                   Utf8(PatternText(definition, taker)) + ")";
    warnings->push_back({number, "every extension of this type is taken first by the type on " + earlier +
                                     ": this type never runs",
                         "move this type above the other one, or take the extensions out of the other one"});
}

// Where a placeholder stands outside double quotes, or in the wrong letter case.
void CheckPlaceholders(uint32 number, const std::u16string& line, std::vector<Warning>* warnings) {
    for (const char16_t* placeholder : {u"%src%", u"%dst%"}) {
        std::u16string name = placeholder;
        bool unquoted = false, otherCase = false;
        for (size_t at = 0; at + name.size() <= line.size(); at++) {
            if (!StartsWithAnyCase(line.substr(at), name)) continue;
            if (line.compare(at, name.size(), name) != 0) {
                otherCase = true;
                continue;
            }
            if (std::count(line.begin(), line.begin() + (long)at, u'"') % 2 == 0) unquoted = true;
        }
        std::string shown = Utf8(name);
        if (unquoted)
            warnings->push_back({number, shown + " stands outside double quotes: a path with a blank in it "
                                                 "reaches the program as two arguments",
                                 "write \"" + shown + "\""});
        if (otherCase)
            warnings->push_back({number, "only " + shown + " in lower case is replaced by the path; other spellings "
                                                           "reach the program as they are",
                                 "write " + shown});
    }
}

// The items in their order, each once.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); i++)
        if (std::find(items.begin(), items.begin() + (long)i, items[i]) == items.begin() + (long)i)
            text += (text.empty() ? "" : ", ") + items[i];
    return text;
}

// The program of a command line as the system takes it.
std::u16string ProgramOf(const std::u16string& command) {
    const char16_t* program = nullptr;
    uint32 length = ProgramToken(command.c_str(), &program);
    return std::u16string(program, length);
}

// Prints one command line of a block and adds its warnings.
void CheckCommand(const CheckedLine& line, std::vector<Warning>* warnings) {
    LaunchPlan plan = PlanLaunch(line.text.c_str());
    std::u16string command = line.text.substr(plan.skip);
    printf("  line %u: command %s\n", line.number, Shown(line.text).c_str());
    CheckPlaceholders(line.number, line.text, warnings);
    if (command.empty()) {
        warnings->push_back({line.number, "nothing to run behind the prefix", "name the program after \"&\" or \">\""});
        return;
    }
    if (command[0] == u'&') {
        warnings->push_back({line.number, "\"&\" behind \">\" is not a prefix: it becomes part of the program's name",
                             "write the prefixes as &>"});
        return;
    }
    std::u16string program = ProgramOf(command);
    if (program.find(u"%src%") != std::u16string::npos || program.find(u"%dst%") != std::u16string::npos) return;
    if (program.find(u'%') != std::u16string::npos) {
        warnings->push_back({line.number, "the program's name \"" + Utf8(program) +
                                              "\" holds \"%\": names such as %ProgramFiles% are not expanded",
                             "write the program's path out in full"});
        return;
    }
    ProgramSearch search = SearchProgram(command);
    if (!search.found.empty()) {
        printf("    program %s\n", search.found.c_str());
        if (!search.written.empty())
            warnings->push_back({line.number, "the program's path holds a blank outside double quotes: the plug-ins "
                                              "start " + search.found + ", as Windows does, but a program " +
                                              search.inPlace + " would run in its place",
                                 "write the path in double quotes: \"" + Utf8(search.written) + "\""});
        return;
    }
    std::string fix = search.withFolder ? "correct the path" : "install it, or write its full path";
    if (command[0] != u'"' && program.find_first_of(u"\\/:") != std::u16string::npos)
        fix += "; a path with blanks goes in double quotes";
    warnings->push_back({line.number, "program \"" + Utf8(program) + "\" not found; looked for it in: " +
                                          Joined(search.places), fix});
}

// Where "%member%" stands outside double quotes, or is missing from a member line.
void CheckMemberPlaceholder(uint32 number, const std::u16string& command, std::vector<Warning>* warnings) {
    size_t at = command.find(u"%member%");
    if (at == std::u16string::npos) {
        warnings->push_back({number, "the member command does not name %member%: it would extract every member "
                                     "each time one is asked for",
                             "write \"%member%\" where the program takes the name of the member to extract"});
        return;
    }
    for (; at != std::u16string::npos; at = command.find(u"%member%", at + 1))
        if (std::count(command.begin(), command.begin() + (long)at, u'"') % 2 == 0) {
            warnings->push_back({number, "%member% stands outside double quotes: a member's name with a blank in it "
                                         "reaches the program as two arguments",
                                 "write \"%member%\""});
            return;
        }
}

// One block of a type: the block below its pattern line on line number, or the preview
// block below the section line on line number. Listing and member lines count in a type's
// own block only.
void CheckBlock(const Definition& definition, uint32 position, uint32 number, bool preview,
                std::vector<Warning>* warnings) {
    bool anyCommand = false, namesDestination = false;
    uint32 listingLine = 0, memberLine = 0;
    bool memberNamesDestination = false;
    for (const CheckedLine& line : ReadBlock(definition, position)) {
        uint32 width = line.whole != nullptr ? (uint32)line.whole->text.size() : (uint32)line.text.size();
        const char* shorten = "shorten it, for example with a batch file that takes \"%src%\" and \"%dst%\"";
        uint32 commandWidth = line.kind == BlockLineKind::Command ? width - PlanLaunch(line.text.c_str()).skip : 0;
        if (commandWidth >= kCommandLineUnits)
            warnings->push_back({line.number, "the command is " + std::to_string(commandWidth) + " characters long; the "
                                              "plug-ins start none of " + std::to_string(kCommandLineUnits) +
                                              " or more (a \"File execute error\" box)", shorten});
        else if (width > kLineUnits - 1)
            warnings->push_back({line.number, "the line is " + std::to_string(width) + " characters long; the plug-ins "
                                              "keep " + std::to_string(kLineUnits - 1) + " and cut off the rest",
                                 shorten});
        switch (line.kind) {
            case BlockLineKind::ListSevenZip:
            case BlockLineKind::ListTabs:
            case BlockLineKind::Member: {
                bool member = line.kind == BlockLineKind::Member;
                const char* what = member ? "member line: extracts one member, %member%, into %dst%"
                                   : line.kind == BlockLineKind::ListSevenZip
                                       ? "listing line: its command prints 7-Zip's technical listing"
                                       : "listing line: its command prints one member a line, apart by tabs";
                printf("  line %u: %s\n", line.number, what);
                if (preview) {
                    warnings->push_back({line.number, std::string("a ") + (member ? "member" : "listing") +
                                                          " line in the preview block never runs: a type lists with "
                                                          "the lines of its own block, above its first section line",
                                         "move it above [preview], or delete it"});
                    break;
                }
                uint32* seen = member ? &memberLine : &listingLine;
                if (*seen != 0) {
                    warnings->push_back({line.number, std::string("only the first ") +
                                                          (member ? "member" : "listing") + " line of a type counts (line " +
                                                          std::to_string(*seen) + ")",
                                         "delete this line"});
                    break;
                }
                *seen = line.number;
                CheckedLine command = {line.number, line.command, nullptr, BlockLineKind::Command, u""};
                if (member) {
                    CheckMemberPlaceholder(line.number, command.text, warnings);
                    memberNamesDestination = command.text.find(u"%dst%") != std::u16string::npos;
                }
                CheckCommand(command, warnings);
                break;
            }
            case BlockLineKind::Directive: {
                char16_t letter = line.text.size() > 1 ? line.text[1] : 0;
                const char* meaning = letter == u'c'   ? "a console for the commands below"
                                      : letter == u'l' ? "echo every command below"
                                      : letter == u'p' ? "pause"
                                                       : nullptr;
                printf("  line %u: directive %s%s%s\n", line.number, Shown(line.text).c_str(),
                       meaning != nullptr ? ": " : "", meaning != nullptr ? meaning : "");
                if (meaning == nullptr)
                    warnings->push_back({line.number, "\"" + Utf8(line.text) + "\" does nothing: the directives are "
                                                      "!c, !l and !p, in lower case, and the lines !slt, !tabs and "
                                                      "!member with a command behind them",
                                         "write !c, !l or !p, or put \";\" in front to make it a comment"});
                break;
            }
            case BlockLineKind::Message:
                printf("  line %u: message %s\n", line.number, Shown(line.text).c_str());
                break;
            default:
                anyCommand = true;
                if (line.text.find(u"%dst%") != std::u16string::npos) namesDestination = true;
                CheckCommand(line, warnings);
                break;
        }
    }
    const char* block = preview ? "this preview block" : "this type";
    if ((listingLine != 0) != (memberLine != 0)) {
        uint32 at = listingLine != 0 ? listingLine : memberLine;
        warnings->push_back({at, std::string("a type lists without extracting only with both a listing line and a "
                                             "member line: this one has no ") +
                                     (listingLine != 0 ? "member" : "listing") + " line, and extracts with its commands",
                             listingLine != 0 ? "add !member with the command that extracts \"%member%\" into \"%dst%\""
                                              : "add !slt or !tabs with the command that lists \"%src%\""});
    } else if (listingLine != 0) {
        printf("  lists without extracting: the listing command lists, the member command extracts each member asked "
               "for; the other commands do not run\n");
        if (!memberNamesDestination)
            warnings->push_back({memberLine, "the member command does not name %dst%: the plug-ins look for the member "
                                             "there and find nothing",
                                 "have the member command extract into \"%dst%\""});
        return;
    }
    if (!anyCommand)
        warnings->push_back({number, preview ? "this preview block has no command: GetPreview fails without a "
                                               "box, and a host shows the picture instead"
                                             : "this type has no command: the plug-ins refuse its files with a box "
                                               "that names this line",
                             preview ? "write the command that makes the preview on the line below [preview]"
                                     : "write the command on the line below the pattern line"});
    else if (!namesDestination)
        warnings->push_back({number, std::string("no command of ") + block +
                                         " names %dst%: the plug-ins look for the result there and find nothing",
                             "have the last command write to \"%dst%\""});
}

// The section lines of type k's block: its preview block, checked as a block, and
// sections that nothing reads.
void CheckSections(const Definition& definition, uint32 k, std::vector<Warning>* warnings) {
    const TypeEntry& type = definition.table.types[k];
    uint32 next = k + 1 < definition.table.typeCount ? definition.table.types[k + 1].patternPos : 0xFFFFFFFFu;
    bool previewSeen = false;
    for (const FileLine& line : definition.lines) {
        if (line.start < type.blockPos || line.start >= next || !line.listed) continue;
        if (line.kind == Kind::Description || line.kind == Kind::Empty) break;
        if (line.kind != Kind::Section) continue;
        bool isPreview = line.text == kPreviewSection;
        if (isPreview && !previewSeen) {
            previewSeen = true;
            printf("  line %u: [preview]: the lines below make the preview that GetPreview hands over (a small "
                   "BMP at %%dst%%)\n", line.number);
            CheckBlock(definition, type.previewPos, line.number, true, warnings);
            continue;
        }
        std::string problem = isPreview ? "a second [preview] in one type: the first counts, and the lines below this "
                                          "one never run"
                                        : "\"" + Utf8(line.text) + "\" is no section that the plug-ins know: the lines "
                                          "below it, up to the next type, never run";
        warnings->push_back({line.number, problem,
                             isPreview ? "delete one of the two" : "write [preview], in lower case, or delete the line"});
    }
}



// Where a line meant as a setting line stands: among the setting lines, which end with the
// first description or pattern line (the whole text when the file defines no type), below
// the first type, or below the description above it.
enum class SettingPlace { Seen, BelowType, BelowDescription };

SettingPlace PlaceOfSetting(const Definition& definition, const FileLine& line, uint32* description) {
    uint32 firstType = definition.table.typeCount > 0 ? definition.table.types[0].patternPos : 0xFFFFFFFFu;
    if (line.start > firstType) return SettingPlace::BelowType;
    uint32 end = SettingLinesEnd(definition.text.c_str());
    *description = definition.LineOf(end);
    return line.start > end ? SettingPlace::BelowDescription : SettingPlace::Seen;
}

std::string BelowDescription(uint32 description) {
    return "stands below the description on line " + std::to_string(description) + ", where it is not seen";
}

// The switch line of the image plug-in, as its own search finds it, and lines that were
// meant as the switch but are not seen.
void CheckPictureInfoSwitch(const Definition& definition, std::vector<std::string>* settings,
                            std::vector<Warning>* warnings) {
    const std::u16string word = kPictureInfoSwitchWord;
    SettingLine used;
    bool seen = FindPictureInfoSwitchLine(definition.text.c_str(), &used);
    if (seen)
        settings->push_back("line " + std::to_string(definition.LineOf(used.lineStart)) +
                            ": EnableGetPictureInfo: the image plug-in converts a picture to report its size (the "
                            "archive plug-in ignores the line)");
    for (const FileLine& line : definition.lines) {
        if (!StartsWithAnyCase(line.text, word) || seen) continue;
        uint32 description = 0;
        SettingPlace place = PlaceOfSetting(definition, line, &description);
        std::string why;
        if (!StartsWith(line.text, word))
            why = "is not written EnableGetPictureInfo, letter for letter";
        else if (line.number == 1)
            why = "is the file's first line, where it is not seen";
        else if (place == SettingPlace::BelowType)
            why = "stands below the first type, where it is not seen";
        else if (place == SettingPlace::BelowDescription)
            why = BelowDescription(description);
        else if (IsBlankUnit(definition.text[line.start]))
            why = "is indented, and blanks in front hide it";
        else
            why = "follows a line that ends in CR alone, and only a line feed in front of it counts";
        warnings->push_back({line.number, "the switch line " + why,
                             "write EnableGetPictureInfo at the very start of a line, below the first line and "
                             "above the first type and its description"});
    }
}

// A setting line "WORD<number>" as the plug-ins read it, found by their own search: the
// first one above the first type and its description counts; the others are warned of.
// describe says what the counted line does: a setting to list, or a warning when its
// value is not read.
struct NumberSetting {
    const char16_t* word;  // "CommandTimeout=", "ArchiveCache=", "PictureCache="
    const char* form;      // "CommandTimeout=<seconds>"
    int32 (*find)(const char16_t* text, SettingLine* line);
    std::function<void(const FileLine& line, const char16_t* value, std::vector<std::string>* settings,
                       std::vector<Warning>* warnings)> describe;
};

void CheckNumberSetting(const Definition& definition, const NumberSetting& setting, std::vector<std::string>* settings,
                        std::vector<Warning>* warnings) {
    const std::u16string word = setting.word;
    const std::string written = Utf8(word);
    SettingLine counted;
    bool seen = setting.find(definition.text.c_str(), &counted);
    for (const FileLine& line : definition.lines) {
        if (!StartsWithAnyCase(line.text, word)) continue;
        if (!seen || line.start != counted.lineStart) {
            uint32 description = 0;
            SettingPlace place = PlaceOfSetting(definition, line, &description);
            std::string why;
            if (place == SettingPlace::BelowType)
                why = "stands below the first type, where it is a command";
            else if (!StartsWith(line.text, word))
                why = "is not written " + written + ", letter for letter";
            else if (place == SettingPlace::BelowDescription)
                why = BelowDescription(description);
            else
                why = "comes after another one, which is the one that counts";
            warnings->push_back({line.number, "the setting line " + why,
                                 std::string("write one line ") + setting.form +
                                     " above the first type and its description"});
            continue;
        }
        setting.describe(line, definition.text.c_str() + counted.valueStart, settings, warnings);
    }
}

// CommandTimeout=<seconds>: how long an "&" command may run.
void CheckCommandTimeout(const Definition& definition, std::vector<std::string>* settings,
                         std::vector<Warning>* warnings) {
    NumberSetting timeout = {kCommandTimeoutWord, "CommandTimeout=<seconds>", FindCommandTimeoutLine,
                             [](const FileLine& line, const char16_t* value, std::vector<std::string>* settings,
                                std::vector<Warning>* warnings) {
        uint32 milliseconds = kProcessEndWait;
        if (!ReadCommandTimeoutValue(value, &milliseconds)) {
            std::string shown = Utf8(line.text.substr(TextLength(kCommandTimeoutWord)));
            warnings->push_back({line.number, "\"" + shown + "\" is not a whole number of seconds: each \"&\" command "
                                              "keeps the default of " + std::to_string(kProcessEndWait / 1000) +
                                              " seconds",
                                 "write CommandTimeout=<seconds>, or CommandTimeout=0 for no limit"});
        } else if (milliseconds == 0) {
            settings->push_back("line " + std::to_string(line.number) +
                                ": CommandTimeout=0: \"&\" commands may run as long as they like");
        } else {
            settings->push_back("line " + std::to_string(line.number) + ": CommandTimeout: an \"&\" command still "
                                "running after " + std::to_string(milliseconds / 1000) +
                                " seconds is ended with every program it started, and its block fails");
        }
    }};
    CheckNumberSetting(definition, timeout, settings, warnings);
}

// ArchiveCache=<megabytes>: what the archive plug-in's kept archives may take on disk.
void CheckArchiveCache(const Definition& definition, std::vector<std::string>* settings,
                       std::vector<Warning>* warnings) {
    NumberSetting cache = {kArchiveCacheWord, "ArchiveCache=<megabytes>", FindArchiveCacheLine,
                           [](const FileLine& line, const char16_t* value, std::vector<std::string>* settings,
                              std::vector<Warning>* warnings) {
        uint32 megabytes = 0;
        if (!ReadSettingNumber(value, &megabytes)) {
            std::string shown = Utf8(line.text.substr(TextLength(kArchiveCacheWord)));
            warnings->push_back({line.number, "\"" + shown + "\" is not a whole number of megabytes: the archive "
                                              "plug-in keeps the default of " +
                                              std::to_string(kCachedArchives) + " archives extracted, " +
                                              std::to_string(kListedArchives) + " listed and " +
                                              std::to_string(kDefaultArchiveCacheMegabytes) + " MB",
                                 "write ArchiveCache=<megabytes>, or ArchiveCache=0 to keep the last archive only"});
        } else if (megabytes == 0) {
            settings->push_back("line " + std::to_string(line.number) +
                                ": ArchiveCache=0: the archive plug-in keeps only the archive used last "
                                "(the image plug-in ignores the line)");
        } else {
            settings->push_back("line " + std::to_string(line.number) + ": ArchiveCache: the archive plug-in keeps up "
                                "to " + std::to_string(kCachedArchives) + " archives extracted and " +
                                std::to_string(kListedArchives) + " listed, " + std::to_string(megabytes) +
                                " MB on disk and " + std::to_string(kCachedListMegabytes) +
                                " MB of lists in memory at most besides the one used last (the image plug-in "
                                "ignores the line)");
        }
    }};
    CheckNumberSetting(definition, cache, settings, warnings);
}

// PictureCache=<megabytes>: what the image plug-in's kept pictures may take in memory.
void CheckPictureCache(const Definition& definition, std::vector<std::string>* settings,
                       std::vector<Warning>* warnings) {
    NumberSetting cache = {kPictureCacheWord, "PictureCache=<megabytes>", FindPictureCacheLine,
                           [](const FileLine& line, const char16_t* value, std::vector<std::string>* settings,
                              std::vector<Warning>* warnings) {
        uint32 megabytes = 0;
        if (!ReadSettingNumber(value, &megabytes)) {
            std::string shown = Utf8(line.text.substr(TextLength(kPictureCacheWord)));
            warnings->push_back({line.number, "\"" + shown + "\" is not a whole number of megabytes: the image plug-in "
                                              "keeps the default of " + std::to_string(kDefaultPictureCache) + " MB",
                                 "write PictureCache=<megabytes>, or PictureCache=0 to keep nothing"});
        } else if (megabytes == 0) {
            settings->push_back("line " + std::to_string(line.number) +
                                ": PictureCache=0: the image plug-in converts every picture each time it is asked for");
        } else {
            settings->push_back("line " + std::to_string(line.number) + ": PictureCache: the image plug-in keeps up to " +
                                std::to_string(megabytes) + " MB of converted pictures, so that a picture asked for "
                                "again is not converted again (the archive plug-in ignores the line)");
        }
    }};
    CheckNumberSetting(definition, cache, settings, warnings);
}

// Lines that no block holds: before the first type, or between a description and its type.
// Descriptions that describe nothing.
void CheckStrayLines(const Definition& definition, std::vector<Warning>* warnings) {
    const FileLine* description = nullptr;  // waiting for its pattern line
    bool inType = false;
    // The setting lines above the first type have checks of their own.
    const std::u16string settingWords[] = {kPictureInfoSwitchWord, kCommandTimeoutWord, kPictureCacheWord,
                                           kArchiveCacheWord};
    uint32 firstType = definition.table.typeCount > 0 ? definition.table.types[0].patternPos : 0xFFFFFFFFu;
    for (const FileLine& line : definition.lines) {
        if (!line.listed || line.kind == Kind::Empty) break;
        switch (line.kind) {
            case Kind::Pattern:
                description = nullptr;
                inType = true;
                break;
            case Kind::Description:
                if (description != nullptr)
                    warnings->push_back({description->number, "this description describes nothing: the one on line " +
                                                                  std::to_string(line.number) +
                                                                  " follows before a type, and the last one counts",
                                         "delete one of the two"});
                description = &line;
                inType = false;
                break;
            case Kind::Directive:
            case Kind::Message:
            case Kind::Section:
            case Kind::Command: {
                if (inType) break;
                bool setting = false;
                for (const std::u16string& word : settingWords) setting = setting || StartsWithAnyCase(line.text, word);
                if (line.start < firstType && setting) break;
                const char* what = line.kind == Kind::Directive ? "directive"
                                   : line.kind == Kind::Message ? "message"
                                   : line.kind == Kind::Section ? "section line"
                                                                : "command";
                if (description != nullptr) {
                    warnings->push_back({line.number, std::string("this ") + what + " never runs: it stands between the "
                                                      "description on line " + std::to_string(description->number) +
                                                      " and the type it describes, outside every command block",
                                         "move the description down to right above its pattern line"});
                } else {
                    warnings->push_back({line.number, std::string("this ") + what + " stands before the first type and "
                                                      "belongs to none: it never runs",
                                         "move it below the pattern line of its type, or make it a comment with \";\""});
                }
                break;
            }
            default:
                break;
        }
    }
    if (description != nullptr)
        warnings->push_back({description->number, "no type follows this description",
                             "put it on the line right above the pattern line that it describes, or delete it"});
}

// A line of blanks ends the list: everything below it is lost.
void CheckEndOfList(const Definition& definition, std::vector<Warning>* warnings) {
    auto end = std::find_if(definition.lines.begin(), definition.lines.end(),
                            [](const FileLine& line) { return line.kind == Kind::Empty; });
    if (end == definition.lines.end()) return;
    std::vector<std::string> hidden, types;
    for (auto line = end + 1; line != definition.lines.end(); ++line) {
        if (line->kind == Kind::Pattern)
            types.push_back("line " + std::to_string(line->number) + " " + Utf8(line->text));
        if (line->kind != Kind::Comment && line->kind != Kind::Empty) hidden.push_back(std::to_string(line->number));
    }
    if (hidden.empty()) return;
    bool atStart = end->start == 0 && !definition.text.empty() && !IsBlankUnit(definition.text[0]);
    std::string what = atStart ? "the file begins with a line break, which ends the list of types at once"
                               : "this line holds only blanks or tabs, which ends the list of types";
    std::string lost = types.empty() ? "the lines below it are never read (line " + Joined(hidden) + ")"
                                     : "it hides the types below it: " + Joined(types);
    warnings->push_back({end->number, what + ": " + lost,
                         atStart ? "delete the empty first line"
                                 : "delete the blanks, so that the line is wholly empty, or put \";\" in front"});
}

// Reads one definition file, prints the report; the status.
int CheckDefinitionFile(const std::u16string& path, const std::vector<std::string>& tried) {
    std::string shown = ShownPath(path);
    printf("definition file: %s\n", shown.c_str());
    Definition definition;
    if (!LoadDefinitionText(&definition.file, path.c_str())) {
        printf("no definition to read: looked for, in order:\n");
        for (const std::string& place : tried) printf("  %s\n", place.c_str());
        printf("  %s: %s\n", shown.c_str(),
               SysGetFileAttributes(path.c_str()) == SysInvalidAttributes ? "not there" : "cannot be read");
        return kNoDefinition;
    }
    definition.text = definition.file.text;
    definition.starts = LineStarts(definition.text);
    definition.lines = ReadLines(definition.text, definition.starts);
    if (!ParseTypeTable(definition.file.text, &definition.table)) {
        printf("%s: cannot be read: no memory for its types\n", shown.c_str());
        return kNoDefinition;
    }

    std::vector<Warning> warnings;
    std::string bytes;
    ReadWholeFile(shown, &bytes);
    CheckEncoding(bytes, &warnings);

    printf("types: %u\n", definition.table.typeCount);
    for (uint32 k = 0; k < definition.table.typeCount; k++) {
        const TypeEntry& type = definition.table.types[k];
        printf("line %u: type %s\n", definition.LineOf(type.patternPos), Utf8(PatternText(definition, k)).c_str());
        if (type.descriptionPos != 0)
            printf("  line %u: description %s\n", definition.LineOf(type.descriptionPos),
                   Utf8(definition.file.text + type.descriptionPos).c_str());
        else
            printf("  no description: the host lists \"Morvane convert\"\n");
        CheckPatterns(definition, k, &warnings);
        CheckBlock(definition, type.blockPos, definition.LineOf(type.patternPos), false, &warnings);
        CheckSections(definition, k, &warnings);
    }

    std::vector<std::string> settings;
    CheckCommandTimeout(definition, &settings, &warnings);
    CheckArchiveCache(definition, &settings, &warnings);
    CheckPictureInfoSwitch(definition, &settings, &warnings);
    CheckPictureCache(definition, &settings, &warnings);
    printf("settings: %zu\n", settings.size());
    for (const std::string& setting : settings) printf("%s\n", setting.c_str());

    CheckEndOfList(definition, &warnings);
    CheckStrayLines(definition, &warnings);
    if (definition.table.typeCount == 0 && warnings.empty())
        warnings.push_back({1, "the file defines no type", "add a pattern line such as *.ext, with its command below"});

    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Warning& a, const Warning& b) { return a.line < b.line; });
    printf("warnings: %zu\n", warnings.size());
    for (const Warning& warning : warnings)
        printf("line %u: %s\n  fix: %s\n", warning.line, warning.problem.c_str(), warning.fix.c_str());
    return warnings.empty() ? kClean : kWarned;
}

// The definition file that a plug-in loads, as the plug-in finds it, and the places
// looked at before it.
struct Target {
    std::vector<std::string> plugins;
    std::u16string path;  // empty when the plug-in's path is too long for one
    std::vector<std::string> tried;
};

Target LocatePlugin(const std::string& plugin) {
    Target target;
    std::u16string module = SeamPath(plugin);
    target.plugins.push_back(ShownPath(module));
    char16_t path[kPathUnits], perUser[kPathUnits];
    DefinitionPathForModule(module.c_str(), path, perUser);
    target.path = path;
    if (perUser[0] != 0 && !TextEqual(perUser, path)) {
        target.tried.push_back(ShownPath(perUser) + ": not there");
    } else if (perUser[0] == 0) {
        char16_t folder[kPathUnits];
        uint32 needed = SysExpandEnvironmentStrings(u"%APPDATA%\\QUENTAL", folder, kPathUnits);
        if (needed != 0 && needed <= kPathUnits) target.tried.push_back(ShownPath(folder) + ": no such folder");
    }
    return target;
}

int CheckTarget(const Target& target) {
    printf("plug-in: %s\n", Joined(target.plugins).c_str());
    if (target.path.empty()) {
        printf("no definition to read: the plug-in's path is too long to name one\n");
        return kNoDefinition;
    }
    return CheckDefinitionFile(target.path, target.tried);
}

int CheckUsageError(const std::string& problem) {
    fprintf(stderr, "morvhost: %s\nusage: morvhost check [PLUGIN | DEFINITION-FILE]\n", problem.c_str());
    return kNoDefinition;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
    if (args.size() > 1) return CheckUsageError("check takes one plug-in or definition file");
    int status = kClean;
    if (args.empty()) {
        // The builds of one plug-in share their definition file: one report for them.
        std::vector<Target> targets;
        for (const std::string& plugin : PluginsInCurrentFolder()) {
            Target target = LocatePlugin(plugin);
            auto same = std::find_if(targets.begin(), targets.end(),
                                     [&](const Target& other) { return other.path == target.path; });
            if (same != targets.end() && !target.path.empty())
                same->plugins.push_back(target.plugins[0]);
            else
                targets.push_back(target);
        }
        if (targets.empty())
            return CheckUsageError("no plug-in in the current folder: name a plug-in or a definition file");
        for (size_t i = 0; i < targets.size(); i++) {
            if (i > 0) printf("\n");
            status = std::max(status, CheckTarget(targets[i]));
        }
    } else if (IsPluginName(args[0])) {
        status = CheckTarget(LocatePlugin(args[0]));
    } else {
        status = CheckDefinitionFile(SeamPath(args[0]), {});
    }
    fflush(stdout);
    return status;
}
