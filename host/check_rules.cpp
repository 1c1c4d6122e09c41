// morvhost check's analysis: reads a definition file's text with the plug-ins' own parser,
// line reader, block reader and matcher, and finds what the plug-ins will see in it (each
// type with its patterns, description and command block, and the setting lines) and the
// faults that keep a definition from working. Plain logic: the only question it asks
// outside the text, where a command's program would be found, goes to the caller's lookup.
// What it says of programs, settings and listing lines is held against what the plug-ins do
// by tests/e2e (CheckAgreesWithPlugin); its rules are tested row by row over the findings
// by tests/unit/check_rules_test.cpp.
#include "check_rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "../archive/archive_cache.h"
#include "../core/definition.h"
#include "../core/launcher.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../image/picture_info.h"

namespace {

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

// The finding of rule on line, appended; its facts are the caller's to fill, before the
// next one is appended.
Finding& Add(std::vector<Finding>* findings, Rule rule, uint32 line) {
    findings->emplace_back();
    Finding& finding = findings->back();
    finding.severity = SeverityOf(rule);
    finding.rule = rule;
    finding.line = line;
    return finding;
}

// ---------------------------------------------------------------------------------------
// The file as text, line by line.

// One logical line as the plug-ins' reader gives it, uncut.
struct FileLine {
    uint32 number;    // counted from 1 in the file, every line break counts
    uint32 start;     // the text position where the reader began
    std::u16string text;
    LineKind kind;
    bool listed;      // before the line that ends the list of types
};

LineKind KindOf(const std::u16string& text) {
    if (text.empty()) return LineKind::Empty;
    switch (text[0]) {
        case u'*': return LineKind::Pattern;
        case u':': return LineKind::Description;
        case u';': return LineKind::Comment;
        case u'!': return LineKind::Directive;
        case u'?': return LineKind::Message;
        case u'[': return LineKind::Section;
        default: return LineKind::Command;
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
        FileLine line = {LineAt(starts, start), start, buffer.data(), LineKind::Empty, listed};
        line.kind = KindOf(line.text);
        if (line.kind == LineKind::Empty) listed = false;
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
void CheckEncoding(const std::string& bytes, std::vector<Finding>* findings) {
    // UTF-16 behind its signature is read as UTF-8 is; its bytes hold NULs by nature.
    if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0))
        return;
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        Add(findings, Rule::NulByte, LineOfByte(bytes, nul));
        return;
    }
    size_t signature = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t bad = FirstIllFormed(bytes, signature);
    if (bad != std::string::npos) Add(findings, Rule::NotUtf8, LineOfByte(bytes, bad)).number = (unsigned char)bytes[bad];
}

// ---------------------------------------------------------------------------------------
// The definition and what is wrong with it.

// The file as parsed by the plug-ins' code, with a pristine copy of the text (the parse
// writes terminators into its own), from which the setting lines are read.
struct Definition {
    DefinitionFile file = {nullptr};
    TypeTable table = {nullptr, 0};
    std::u16string text;
    std::vector<uint32> starts;
    std::vector<FileLine> lines;
    const ProgramLookup* lookup = nullptr;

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
void CheckPatterns(const Definition& definition, uint32 k, std::vector<Finding>* findings) {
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
        size_t dot = entry.rfind(u'.');
        if (entry.empty()) {
            Add(findings, Rule::EmptyPatternEntry, number).number = (uint32)index + 1;
            continue;
        }
        if (entry.find_first_of(u" \t") != std::u16string::npos) {
            Add(findings, Rule::BlankInPatternEntry, number).text = entry;
            std::u16string last = entry.substr(entry.find_last_of(u" \t") + 1);
            if (last.rfind(u'.') != std::u16string::npos) probes.push_back(last.substr(last.rfind(u'.') + 1));
            continue;
        }
        if (dot == std::u16string::npos) {
            Finding& finding = Add(findings, Rule::NoStarDotInEntry, number);
            finding.text = entry;
            finding.detail = entry[0] == u'*' ? entry.substr(1) : entry;
            continue;
        }
        std::u16string extension = entry.substr(dot + 1);
        if (!StartsWith(entry, u"*.")) {
            Finding& finding = Add(findings, Rule::EntryNotStartingStarDot, number);
            finding.text = entry;
            finding.detail = extension;
        } else if (entry.find(u'.', 2) != std::u16string::npos && extension != u"*") {
            Finding& finding = Add(findings, Rule::DotsInPatternEntry, number);
            finding.text = entry;
            finding.detail = extension;
        }
        // "." then "*" takes any extension; the plug-ins compare every other "*" and every "?"
        // as the character it is, right after the dot too.
        if (extension[0] != u'*' && extension.find_first_of(u"*?") != std::u16string::npos) {
            Add(findings, Rule::WildcardInExtension, number).text = entry;
            continue;
        }
        probes.push_back(extension[0] == u'*' ? u"*" : extension);
    }

    // A type whose every extension an earlier type takes first never runs.
    if (probes.empty()) {
        Add(findings, Rule::NoEntryCanMatch, number);
        return;
    }
    std::vector<uint32> takers;
    for (const std::u16string& probe : probes) {
        int32 taker = TypeForExtension(definition, probe);
        if (taker < 0 || (uint32)taker >= k) return;  // this type gets it
        if (std::find(takers.begin(), takers.end(), (uint32)taker) == takers.end()) takers.push_back((uint32)taker);
    }
    std::sort(takers.begin(), takers.end());
    Finding& finding = Add(findings, Rule::TypeTakenEarlier, number);
    for (uint32 taker : takers)
        finding.types.push_back({definition.LineOf(definition.table.types[taker].patternPos), PatternText(definition, taker)});
}

// Where a placeholder stands outside double quotes, or in the wrong letter case.
void CheckPlaceholders(uint32 number, const std::u16string& line, std::vector<Finding>* findings) {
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
        if (unquoted) Add(findings, Rule::PlaceholderUnquoted, number).text = name;
        if (otherCase) Add(findings, Rule::PlaceholderMisspelt, number).text = name;
    }
}

// The program of a command line as the system takes it.
std::u16string ProgramOf(const std::u16string& command) {
    const char16_t* program = nullptr;
    uint32 length = ProgramToken(command.c_str(), &program);
    return std::u16string(program, length);
}

// One command line of a block, its program looked up.
void CheckCommand(const Definition& definition, const CheckedLine& line, std::vector<Finding>* findings) {
    LaunchPlan plan = PlanLaunch(line.text.c_str());
    std::u16string command = line.text.substr(plan.skip);
    Add(findings, Rule::Command, line.number).text = line.text;
    CheckPlaceholders(line.number, line.text, findings);
    if (command.empty()) {
        Add(findings, Rule::NothingBehindPrefix, line.number);
        return;
    }
    if (command[0] == u'&') {
        Add(findings, Rule::AmpersandBehindGreater, line.number);
        return;
    }
    std::u16string program = ProgramOf(command);
    if (program.find(u"%src%") != std::u16string::npos || program.find(u"%dst%") != std::u16string::npos) return;
    if (program.find(u'%') != std::u16string::npos) {
        Add(findings, Rule::PercentInProgramName, line.number).text = program;
        return;
    }
    ProgramSearch search = (*definition.lookup)(command);
    if (!search.found.empty()) {
        Add(findings, Rule::ProgramFound, line.number).program = search.found;
        if (!search.written.empty()) {
            Finding& finding = Add(findings, Rule::ProgramPathBlankUnquoted, line.number);
            finding.program = search.found;
            finding.inPlace = search.inPlace;
            finding.text = search.written;
        }
        return;
    }
    Finding& finding = Add(findings, Rule::ProgramNotFound, line.number);
    finding.text = program;
    finding.places = search.places;
    finding.withFolder = search.withFolder;
    finding.unquotedPath = command[0] != u'"' && program.find_first_of(u"\\/:") != std::u16string::npos;
}

// Where "%member%" stands outside double quotes, or is missing from a member line.
void CheckMemberPlaceholder(uint32 number, const std::u16string& command, std::vector<Finding>* findings) {
    size_t at = command.find(u"%member%");
    if (at == std::u16string::npos) {
        Add(findings, Rule::MemberNameMissing, number);
        return;
    }
    for (; at != std::u16string::npos; at = command.find(u"%member%", at + 1))
        if (std::count(command.begin(), command.begin() + (long)at, u'"') % 2 == 0) {
            Add(findings, Rule::MemberNameUnquoted, number);
            return;
        }
}

// One block of a type: the block below its pattern line on line number, or the preview
// block below the section line on line number. Listing and member lines count in a type's
// own block only.
void CheckBlock(const Definition& definition, uint32 position, uint32 number, bool preview,
                std::vector<Finding>* findings) {
    bool anyCommand = false, namesDestination = false;
    uint32 listingLine = 0, memberLine = 0;
    bool memberNamesDestination = false;
    for (const CheckedLine& line : ReadBlock(definition, position)) {
        uint32 width = line.whole != nullptr ? (uint32)line.whole->text.size() : (uint32)line.text.size();
        uint32 commandWidth = line.kind == BlockLineKind::Command ? width - PlanLaunch(line.text.c_str()).skip : 0;
        if (commandWidth >= kCommandLineUnits)
            Add(findings, Rule::CommandTooLong, line.number).number = commandWidth;
        else if (width > kLineUnits - 1)
            Add(findings, Rule::LineTooLong, line.number).number = width;
        switch (line.kind) {
            case BlockLineKind::ListSevenZip:
            case BlockLineKind::ListTabs:
            case BlockLineKind::Member: {
                bool member = line.kind == BlockLineKind::Member;
                Add(findings,
                    member                                      ? Rule::MemberLine
                    : line.kind == BlockLineKind::ListSevenZip ? Rule::ListingLineSevenZip
                                                                : Rule::ListingLineTabs,
                    line.number);
                if (preview) {
                    Add(findings, member ? Rule::MemberLineInPreview : Rule::ListingLineInPreview, line.number);
                    break;
                }
                uint32* seen = member ? &memberLine : &listingLine;
                if (*seen != 0) {
                    Add(findings, member ? Rule::SecondMemberLine : Rule::SecondListingLine, line.number).number = *seen;
                    break;
                }
                *seen = line.number;
                CheckedLine command = {line.number, line.command, nullptr, BlockLineKind::Command, u""};
                if (member) {
                    CheckMemberPlaceholder(line.number, command.text, findings);
                    memberNamesDestination = command.text.find(u"%dst%") != std::u16string::npos;
                }
                CheckCommand(definition, command, findings);
                break;
            }
            case BlockLineKind::Directive: {
                char16_t letter = line.text.size() > 1 ? line.text[1] : 0;
                bool known = letter == u'c' || letter == u'l' || letter == u'p';
                Add(findings, Rule::Directive, line.number).text = line.text;
                if (!known) Add(findings, Rule::UnknownDirective, line.number).text = line.text;
                break;
            }
            case BlockLineKind::Message:
                Add(findings, Rule::Message, line.number).text = line.text;
                break;
            default:
                anyCommand = true;
                if (line.text.find(u"%dst%") != std::u16string::npos) namesDestination = true;
                CheckCommand(definition, line, findings);
                break;
        }
    }
    if ((listingLine != 0) != (memberLine != 0)) {
        Add(findings, listingLine != 0 ? Rule::ListingWithoutMemberLine : Rule::MemberWithoutListingLine,
            listingLine != 0 ? listingLine : memberLine);
    } else if (listingLine != 0) {
        Add(findings, Rule::ListsWithoutExtracting, number);
        if (!memberNamesDestination) Add(findings, Rule::MemberWithoutDestination, memberLine);
        return;
    }
    if (!anyCommand)
        Add(findings, preview ? Rule::PreviewWithoutCommand : Rule::TypeWithoutCommand, number);
    else if (!namesDestination)
        Add(findings, preview ? Rule::PreviewWithoutDestination : Rule::TypeWithoutDestination, number);
}

// The section lines of type k's block: its preview block, checked as a block, and
// sections that nothing reads.
void CheckSections(const Definition& definition, uint32 k, std::vector<Finding>* findings) {
    const TypeEntry& type = definition.table.types[k];
    uint32 next = k + 1 < definition.table.typeCount ? definition.table.types[k + 1].patternPos : 0xFFFFFFFFu;
    bool previewSeen = false;
    for (const FileLine& line : definition.lines) {
        if (line.start < type.blockPos || line.start >= next || !line.listed) continue;
        if (line.kind == LineKind::Description || line.kind == LineKind::Empty) break;
        if (line.kind != LineKind::Section) continue;
        bool isPreview = line.text == kPreviewSection;
        if (isPreview && !previewSeen) {
            previewSeen = true;
            Add(findings, Rule::PreviewSection, line.number);
            CheckBlock(definition, type.previewPos, line.number, true, findings);
            continue;
        }
        if (isPreview)
            Add(findings, Rule::SecondPreview, line.number);
        else
            Add(findings, Rule::UnknownSection, line.number).text = line.text;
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

// The switch line of the image plug-in, as its own search finds it, and lines that were
// meant as the switch but are not seen.
void CheckPictureInfoSwitch(const Definition& definition, std::vector<Finding>* findings) {
    const std::u16string word = kPictureInfoSwitchWord;
    SettingLine used;
    bool seen = FindPictureInfoSwitchLine(definition.text.c_str(), &used);
    if (seen) Add(findings, Rule::PictureInfoSwitch, definition.LineOf(used.lineStart));
    for (const FileLine& line : definition.lines) {
        if (!StartsWithAnyCase(line.text, word) || seen) continue;
        uint32 description = 0;
        SettingPlace place = PlaceOfSetting(definition, line, &description);
        if (!StartsWith(line.text, word))
            Add(findings, Rule::SwitchMisspelt, line.number);
        else if (line.number == 1)
            Add(findings, Rule::SwitchOnFirstLine, line.number);
        else if (place == SettingPlace::BelowType)
            Add(findings, Rule::SwitchBelowType, line.number);
        else if (place == SettingPlace::BelowDescription)
            Add(findings, Rule::SwitchBelowDescription, line.number).number = description;
        else if (IsBlankUnit(definition.text[line.start]))
            Add(findings, Rule::SwitchIndented, line.number);
        else
            Add(findings, Rule::SwitchBehindCarriageReturn, line.number);
    }
}

// A setting line "WORD<number>" as the plug-ins read it, found by their own search: the
// first one above the first type and its description counts; the others are warned of.
// describe finds what the counted line does: the setting, or a warning when its value is
// not read.
struct NumberSetting {
    const char16_t* word;  // "CommandTimeout=", "ArchiveCache=", "PictureCache="
    const char16_t* form;  // "CommandTimeout=<seconds>"
    int32 (*find)(const char16_t* text, SettingLine* line);
    void (*describe)(const FileLine& line, const char16_t* value, std::vector<Finding>* findings);
};

void CheckNumberSetting(const Definition& definition, const NumberSetting& setting, std::vector<Finding>* findings) {
    const std::u16string word = setting.word;
    SettingLine counted;
    bool seen = setting.find(definition.text.c_str(), &counted);
    for (const FileLine& line : definition.lines) {
        if (!StartsWithAnyCase(line.text, word)) continue;
        if (!seen || line.start != counted.lineStart) {
            uint32 description = 0;
            SettingPlace place = PlaceOfSetting(definition, line, &description);
            Rule rule = place == SettingPlace::BelowType        ? Rule::SettingBelowType
                        : !StartsWith(line.text, word)           ? Rule::SettingMisspelt
                        : place == SettingPlace::BelowDescription ? Rule::SettingBelowDescription
                                                                  : Rule::SettingRepeated;
            Finding& finding = Add(findings, rule, line.number);
            finding.text = word;
            finding.detail = setting.form;
            if (rule == Rule::SettingBelowDescription) finding.number = description;
            continue;
        }
        setting.describe(line, definition.text.c_str() + counted.valueStart, findings);
    }
}

// What follows the word on a setting line, as the line reader gives it.
std::u16string ValueShown(const FileLine& line, const char16_t* word) { return line.text.substr(TextLength(word)); }

// CommandTimeout=<seconds>: how long an "&" command may run.
const NumberSetting kCommandTimeout = {
    kCommandTimeoutWord, u"CommandTimeout=<seconds>", FindCommandTimeoutLine,
    [](const FileLine& line, const char16_t* value, std::vector<Finding>* findings) {
        uint32 milliseconds = kProcessEndWait;
        if (!ReadCommandTimeoutValue(value, &milliseconds))
            Add(findings, Rule::CommandTimeoutNotANumber, line.number).text = ValueShown(line, kCommandTimeoutWord);
        else if (milliseconds == 0)
            Add(findings, Rule::CommandTimeoutOff, line.number);
        else
            Add(findings, Rule::CommandTimeout, line.number).number = milliseconds / 1000;
    }};

// ArchiveCache=<megabytes>: what the archive plug-in's kept archives may take on disk.
const NumberSetting kArchiveCache = {
    kArchiveCacheWord, u"ArchiveCache=<megabytes>", FindArchiveCacheLine,
    [](const FileLine& line, const char16_t* value, std::vector<Finding>* findings) {
        uint32 megabytes = 0;
        if (!ReadSettingNumber(value, &megabytes))
            Add(findings, Rule::ArchiveCacheNotANumber, line.number).text = ValueShown(line, kArchiveCacheWord);
        else if (megabytes == 0)
            Add(findings, Rule::ArchiveCacheLastOnly, line.number);
        else
            Add(findings, Rule::ArchiveCache, line.number).number = megabytes;
    }};

// PictureCache=<megabytes>: what the image plug-in's kept pictures may take on disk.
const NumberSetting kPictureCache = {
    kPictureCacheWord, u"PictureCache=<megabytes>", FindPictureCacheLine,
    [](const FileLine& line, const char16_t* value, std::vector<Finding>* findings) {
        uint32 megabytes = 0;
        if (!ReadSettingNumber(value, &megabytes))
            Add(findings, Rule::PictureCacheNotANumber, line.number).text = ValueShown(line, kPictureCacheWord);
        else if (megabytes == 0)
            Add(findings, Rule::PictureCacheOff, line.number);
        else
            Add(findings, Rule::PictureCache, line.number).number = megabytes;
    }};

// Lines that no block holds: before the first type, or between a description and its type.
// Descriptions that describe nothing.
void CheckStrayLines(const Definition& definition, std::vector<Finding>* findings) {
    const FileLine* description = nullptr;  // waiting for its pattern line
    bool inType = false;
    // The setting lines above the first type have checks of their own.
    const std::u16string settingWords[] = {kPictureInfoSwitchWord, kCommandTimeoutWord, kPictureCacheWord,
                                           kArchiveCacheWord};
    uint32 firstType = definition.table.typeCount > 0 ? definition.table.types[0].patternPos : 0xFFFFFFFFu;
    for (const FileLine& line : definition.lines) {
        if (!line.listed || line.kind == LineKind::Empty) break;
        switch (line.kind) {
            case LineKind::Pattern:
                description = nullptr;
                inType = true;
                break;
            case LineKind::Description:
                if (description != nullptr) Add(findings, Rule::DescriptionReplaced, description->number).number = line.number;
                description = &line;
                inType = false;
                break;
            case LineKind::Directive:
            case LineKind::Message:
            case LineKind::Section:
            case LineKind::Command: {
                if (inType) break;
                bool setting = false;
                for (const std::u16string& word : settingWords) setting = setting || StartsWithAnyCase(line.text, word);
                if (line.start < firstType && setting) break;
                if (description != nullptr) {
                    Finding& finding = Add(findings, Rule::StrayBetweenDescriptionAndType, line.number);
                    finding.kind = line.kind;
                    finding.number = description->number;
                } else {
                    Add(findings, Rule::StrayBeforeFirstType, line.number).kind = line.kind;
                }
                break;
            }
            default:
                break;
        }
    }
    if (description != nullptr) Add(findings, Rule::DescriptionWithoutType, description->number);
}

// A line of blanks ends the list: everything below it is lost.
void CheckEndOfList(const Definition& definition, std::vector<Finding>* findings) {
    auto end = std::find_if(definition.lines.begin(), definition.lines.end(),
                            [](const FileLine& line) { return line.kind == LineKind::Empty; });
    if (end == definition.lines.end()) return;
    std::vector<TypeAt> types;
    std::vector<uint32> hidden;
    for (auto line = end + 1; line != definition.lines.end(); ++line) {
        if (line->kind == LineKind::Pattern) types.push_back({line->number, line->text});
        if (line->kind != LineKind::Comment && line->kind != LineKind::Empty) hidden.push_back(line->number);
    }
    if (hidden.empty()) return;
    bool atStart = end->start == 0 && !definition.text.empty() && !IsBlankUnit(definition.text[0]);
    Finding& finding = Add(findings, atStart ? Rule::FirstLineBreakEndsList : Rule::BlankLineEndsList, end->number);
    finding.types = types;
    finding.lines = hidden;
}

}  // namespace

bool CheckDefinitionText(const std::u16string& text, const std::string& bytes, const ProgramLookup& lookup,
                         std::vector<Finding>* result) {
    Definition definition;
    definition.lookup = &lookup;
    // The plug-ins read the text up to its first NUL.
    definition.text = text.substr(0, text.find(u'\0'));
    // The parse's own copy, with the zero units behind it that the plug-ins' loader leaves.
    const size_t kTailUnits = 32, units = definition.text.size();
    definition.file.text = (char16_t*)SysHeapAlloc((units + kTailUnits) * sizeof(char16_t));
    if (definition.file.text == nullptr) return false;
    std::copy(definition.text.begin(), definition.text.end(), definition.file.text);
    std::fill(definition.file.text + units, definition.file.text + units + kTailUnits, u'\0');
    definition.starts = LineStarts(definition.text);
    definition.lines = ReadLines(definition.text, definition.starts);
    if (!ParseTypeTable(definition.file.text, &definition.table)) return false;

    std::vector<Finding> findings;
    CheckEncoding(bytes, &findings);
    for (uint32 k = 0; k < definition.table.typeCount; k++) {
        const TypeEntry& type = definition.table.types[k];
        uint32 number = definition.LineOf(type.patternPos);
        Add(&findings, Rule::TypeLine, number).text = PatternText(definition, k);
        if (type.descriptionPos != 0)
            Add(&findings, Rule::Description, definition.LineOf(type.descriptionPos)).text =
                definition.file.text + type.descriptionPos;
        else
            Add(&findings, Rule::NoDescription, number);
        CheckPatterns(definition, k, &findings);
        CheckBlock(definition, type.blockPos, number, false, &findings);
        CheckSections(definition, k, &findings);
    }
    CheckNumberSetting(definition, kCommandTimeout, &findings);
    CheckNumberSetting(definition, kArchiveCache, &findings);
    CheckPictureInfoSwitch(definition, &findings);
    CheckNumberSetting(definition, kPictureCache, &findings);
    CheckEndOfList(definition, &findings);
    CheckStrayLines(definition, &findings);
    bool warned = std::any_of(findings.begin(), findings.end(),
                              [](const Finding& finding) { return finding.severity == Severity::Warning; });
    if (definition.table.typeCount == 0 && !warned) Add(&findings, Rule::NoType, 1);
    result->insert(result->end(), findings.begin(), findings.end());
    return true;
}
