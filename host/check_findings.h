// What morvhost check finds in a definition file, as plain records: the analysis
// (check_rules.cpp) makes them, the printer (check_print.cpp) turns them into the report,
// and the tests compare them row by row. A finding says which rule spoke, on which line
// and how gravely, and carries the facts that its message needs; it holds no text of the
// report.
#ifndef MORVANE_HOST_CHECK_FINDINGS_H
#define MORVANE_HOST_CHECK_FINDINGS_H

#include <string>
#include <vector>

#include "../core/types.h"

// Note: what the report shows of the file (its types, their lines, the programs found).
// Setting: a setting line that counts, and what it sets. Warning: a fault, with its fix.
enum class Severity { Note, Setting, Warning };

// The rules in three runs, notes, settings and warnings, so that a rule's severity is its
// place (SeverityOf). The facts that each one fills are named behind it; line is always
// filled.
enum class Rule {
    // Notes, in the order of the file's types and their lines.
    TypeLine,                // text: the pattern line
    Description,             // text: the description
    NoDescription,           // line: the type's pattern line
    Command,                 // text: the line as the runner runs it
    ProgramFound,            // program; line: its command's
    ListingLineSevenZip,     // "!slt COMMAND"
    ListingLineTabs,         // "!tabs COMMAND"
    MemberLine,              // "!member COMMAND"
    Directive,               // text
    Message,                 // text
    ListsWithoutExtracting,  // line: the type's pattern line
    PreviewSection,          // line: the [preview] line

    // Settings that count, in the order CommandTimeout, ArchiveCache, EnableGetPictureInfo,
    // PictureCache.
    CommandTimeoutOff,       // CommandTimeout=0
    CommandTimeout,          // number: seconds
    ArchiveCacheLastOnly,    // ArchiveCache=0
    ArchiveCache,            // number: megabytes
    PictureInfoSwitch,
    PictureCacheOff,         // PictureCache=0
    PictureCache,            // number: megabytes

    // Warnings.
    NulByte,
    NotUtf8,                    // number: the byte
    EmptyPatternEntry,          // number: the entry's place, from 1
    BlankInPatternEntry,        // text: the entry
    NoStarDotInEntry,           // text: the entry; detail: what belongs behind "*."
    EntryNotStartingStarDot,    // text: the entry; detail: its extension
    DotsInPatternEntry,         // text: the entry; detail: its extension
    WildcardInExtension,        // text: the entry
    NoEntryCanMatch,
    TypeTakenEarlier,           // types: those that take its extensions first
    CommandTooLong,             // number: its units behind the prefixes
    LineTooLong,                // number: its units
    PlaceholderUnquoted,        // text: "%src%" or "%dst%"
    PlaceholderMisspelt,        // text: "%src%" or "%dst%"
    NothingBehindPrefix,
    AmpersandBehindGreater,
    PercentInProgramName,       // text: the program as written
    ProgramPathBlankUnquoted,   // program: the file started; inPlace: the one that would
                                // start in its place; text: the path as the command writes it
    ProgramNotFound,            // text: the program as written; places; withFolder,
                                // unquotedPath
    ListingLineInPreview,
    MemberLineInPreview,
    SecondListingLine,          // number: the line of the first one
    SecondMemberLine,           // number: the line of the first one
    MemberNameMissing,
    MemberNameUnquoted,
    UnknownDirective,           // text
    ListingWithoutMemberLine,
    MemberWithoutListingLine,
    MemberWithoutDestination,
    TypeWithoutCommand,
    PreviewWithoutCommand,      // line: the [preview] line
    TypeWithoutDestination,
    PreviewWithoutDestination,  // line: the [preview] line
    SecondPreview,
    UnknownSection,             // text
    SwitchMisspelt,
    SwitchOnFirstLine,
    SwitchBelowType,
    SwitchBelowDescription,     // number: the description's line
    SwitchIndented,
    SwitchBehindCarriageReturn,
    SettingBelowType,           // text: the setting's word; detail: its form
    SettingMisspelt,            // text: the setting's word; detail: its form
    SettingBelowDescription,    // text, detail; number: the description's line
    SettingRepeated,            // text, detail
    CommandTimeoutNotANumber,   // text: what follows the word
    ArchiveCacheNotANumber,     // text: what follows the word
    PictureCacheNotANumber,     // text: what follows the word
    DescriptionReplaced,        // number: the line of the description that counts
    StrayBetweenDescriptionAndType,  // kind; number: the description's line
    StrayBeforeFirstType,            // kind
    DescriptionWithoutType,
    FirstLineBreakEndsList,     // types hidden, or else lines hidden
    BlankLineEndsList,          // types hidden, or else lines hidden
    NoType,
};

constexpr Severity SeverityOf(Rule rule) {
    return rule < Rule::CommandTimeoutOff ? Severity::Note
           : rule < Rule::NulByte         ? Severity::Setting
                                          : Severity::Warning;
}

// What a line is, by its first character, as the plug-ins' reader gives it.
enum class LineKind { Empty, Pattern, Description, Comment, Directive, Message, Section, Command };

// A type named by a message: its pattern line's number and its patterns.
struct TypeAt {
    uint32 line;
    std::u16string pattern;
};

struct Finding {
    Severity severity;
    Rule rule;
    uint32 line;                   // counted from 1 in the file, every line break counts
    uint32 number = 0;
    std::u16string text;           // what the message quotes from the file
    std::u16string detail;
    std::string program;           // a program's file, as check shows paths (UTF-8)
    std::string inPlace;
    std::vector<std::string> places;  // where a program was looked for
    std::vector<TypeAt> types;
    std::vector<uint32> lines;
    LineKind kind = LineKind::Command;
    bool withFolder = false;       // the program is named with its folder
    bool unquotedPath = false;     // a path with a separator, outside quotes
};

#endif
