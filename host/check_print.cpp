// morvhost check's printer: each finding as the report's lines (check_print.h). The report
// is in English; the numbers that the messages give of the plug-ins (their limits and
// defaults) are the plug-ins' own constants.
#include "check_print.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../archive/archive_cache.h"
#include "../core/definition.h"
#include "../core/launcher.h"
#include "../core/runner.h"
#include "../image/picture_info.h"
#include "utf.h"

namespace {

// Passes a bare pointer, so the conversion gets no length and a text that held a NUL would end
// there.
std::string Utf8(const std::u16string& text) { return ToUtf8(text.c_str()); }

// A line to show: a very long one is shortened.
std::string Shown(const std::u16string& line) {
    // The limit counts UTF-16 units of the line, before the conversion to UTF-8: a line of 160
    // units is shown whole, one of 161 loses its last unit and gets " ..." behind it.
    const size_t kShown = 160;
    if (line.size() <= kShown) return Utf8(line);
    return Utf8(line.substr(0, kShown)) + " ...";
}

// Takes the findings' line numbers and values as well as the plug-ins' constants, so every figure
// in the messages is plain decimal without separators.
std::string Number(uint32 number) { return std::to_string(number); }

// The items in their order, each once.
std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    // An item is added only when the first place that holds it is its own, which keeps the order
    // of first appearance: A, B, A becomes "A, B". The search is quadratic, which is fine for the
    // short lists of folders, lines and plug-ins that come here. The cast gives the iterator
    // arithmetic the signed offset it takes.
    for (size_t i = 0; i < items.size(); i++)
        if (std::find(items.begin(), items.begin() + (long)i, items[i]) == items.begin() + (long)i)
            text += (text.empty() ? "" : ", ") + items[i];
    return text;
}

// What a note shows, on its own line.
std::string NoteText(const Finding& finding) {
    // The indent shows what belongs to what: a type's pattern line starts at the margin, the notes
    // about its lines stand two blanks in, and a program found stands four blanks in, below its
    // command. Notes that speak of the type as a whole drop this prefix and its number.
    std::string line = "  line " + Number(finding.line) + ": ";
    switch (finding.rule) {
        // Returns its own prefix without the indent, because this line opens the block of a type.
        // The patterns are shown in full, not through Shown, which is kept for commands,
        // directives and messages.
        case Rule::TypeLine: return "line " + Number(finding.line) + ": type " + Utf8(finding.text);
        case Rule::Description: return line + "description " + Utf8(finding.text);
        // The finding's line is the pattern line here, since no description line exists; its
        // number is left out because the type's own note has just shown it.
        case Rule::NoDescription: return "  no description: the host lists \"Morvane convert\"";
        case Rule::Command: return line + "command " + Shown(finding.text);
        case Rule::ProgramFound: return "    program " + finding.program;
        case Rule::ListingLineSevenZip: return line + "listing line: its command prints 7-Zip's technical listing";
        case Rule::ListingLineTabs: return line + "listing line: its command prints one member a line, apart by tabs";
        case Rule::MemberLine: return line + "member line: extracts one member, %member%, into %dst%";
        case Rule::Directive: {
            // The character behind the "!" alone picks the meaning, and its case counts. A text of
            // fewer than two units gives 0, which matches none of the letters, so nothing is read
            // past the end.
            char16_t letter = finding.text.size() > 1 ? finding.text[1] : 0;
            const char* meaning = letter == u'c'   ? "a console for the commands below"
                                  : letter == u'l' ? "echo every command below"
                                  : letter == u'p' ? "pause"
                                                   : nullptr;
            // "!c" becomes "directive !c: a console for the commands below"; a letter without a
            // meaning leaves just the directive. The std::string around ": " is needed because two
            // C strings cannot be added.
            return line + "directive " + Shown(finding.text) + (meaning != nullptr ? std::string(": ") + meaning : "");
        }
        case Rule::Message: return line + "message " + Shown(finding.text);
        case Rule::ListsWithoutExtracting:
            return "  lists without extracting: the listing command lists, the member command extracts each member "
                   "asked for; the other commands do not run";
        case Rule::PreviewSection:
            return line + "[preview]: the lines below make the preview that GetPreview hands over (a small BMP at "
                          "%dst%)";
        // Reached only when a finding's severity says Note but its rule has no case above. Because
        // of this default the compiler does not warn about a rule left out of the switch, so a new
        // note needs its case added by hand, or the report shows "?".
        default: return line + "?";
    }
}

// What a setting sets, behind its line number.
std::string SettingText(const Finding& finding) {
    // Zero has rules of its own, because it means something different for each setting: no time
    // limit, only the last archive, no pictures kept. The cases that print finding.number
    // therefore cover the other values.
    switch (finding.rule) {
        case Rule::CommandTimeoutOff: return "CommandTimeout=0: \"&\" commands may run as long as they like";
        case Rule::CommandTimeout:
            return "CommandTimeout: an \"&\" command still running after " + Number(finding.number) +
                   " seconds is ended with every program it started, and its block fails";
        case Rule::ArchiveCacheLastOnly:
            return "ArchiveCache=0: the archive plug-in keeps only the archive used last (the image plug-in ignores "
                   "the line)";
        case Rule::ArchiveCache:
            // Only the megabytes on disk come from the definition file. The numbers of archives
            // and the size of the lists are the plug-in's constants, which this setting does not
            // change; they are printed so that the whole limit can be read in one place.
            return "ArchiveCache: the archive plug-in keeps up to " + Number(kCachedArchives) + " archives extracted and " +
                   Number(kListedArchives) + " listed, " + Number(finding.number) + " MB on disk and " +
                   Number(kCachedListMegabytes) +
                   " MB of lists in memory at most besides the one used last (the image plug-in ignores the line)";
        case Rule::PictureInfoSwitch:
            return "EnableGetPictureInfo: the image plug-in converts a picture to report its size (the archive plug-in "
                   "ignores the line)";
        case Rule::PictureCacheOff:
            return "PictureCache=0: the image plug-in converts every picture each time it is asked for";
        case Rule::PictureCache:
            return "PictureCache: the image plug-in keeps up to " + Number(finding.number) +
                   " MB of converted pictures, so that a picture asked for again is not converted again (the archive "
                   "plug-in ignores the line)";
        // As in NoteText, a setting rule without a case ends up here and is printed as "?".
        default: return "?";
    }
}

// The fix for both length warnings, CommandTooLong and LineTooLong; a batch file helps with
// either, as the long part moves out of the definition file.
const char kShorten[] = "shorten it, for example with a batch file that takes \"%src%\" and \"%dst%\"";
// Shared by the six switch rules. It states the whole condition for the line to be seen, not just
// the part that was broken, so that following it cannot lead from one of these warnings into
// another.
const char kSwitchFix[] =
    "write EnableGetPictureInfo at the very start of a line, below the first line and above the first type and its "
    "description";
// Used where the last one counts (DescriptionReplaced) and also where the first one does
// (SecondPreview). The wording must stay neutral about which of the two to delete; the problem
// text says which one counts.
const char kLastCounts[] = "delete one of the two";

std::string BelowDescription(uint32 description) {
    return "stands below the description on line " + Number(description) + ", where it is not seen";
}

// Names the stray line in the two Stray warnings. Every kind without a word of its own falls
// through to "command", which is also the kind that a Finding has when none was set.
const char* KindWord(LineKind kind) {
    return kind == LineKind::Directive ? "directive"
           : kind == LineKind::Message ? "message"
           : kind == LineKind::Section ? "section line"
                                       : "command";
}

// A warning's problem and its fix.
struct WarningText {
    // Printed behind "line N: ", so it starts in lower case and ends without a full stop or line
    // break.
    std::string problem;
    // Printed behind "  fix: " on a line of its own, in the same form as the problem.
    std::string fix;
};

// Turns one warning into its two texts. Which fields of the finding hold something depends on the
// rule, as the list of rules names them, so a case may use only the fields that its own rule
// fills.
WarningText TextOfWarning(const Finding& f) {
    // Built before the switch for every rule, so it is just a pair of quotes where the rule fills
    // no text. In some fixes it is more than a quotation: for a placeholder or a program's path
    // outside quotes, the quoted form is exactly what the user has to write.
    const std::string quoted = "\"" + Utf8(f.text) + "\"";
    // Matters only to the four rules about a misplaced or second listing or member line; the
    // others get "listing" and do not use it.
    const char* kind = f.rule == Rule::MemberLineInPreview || f.rule == Rule::SecondMemberLine ? "member" : "listing";
    switch (f.rule) {
        case Rule::NulByte:
            return {"a NUL byte: the plug-ins read nothing from here on (is the file UTF-16 without a signature?)",
                    "save the file as UTF-8 (with or without signature)"};
        case Rule::NotUtf8: {
            char text[160];
            // snprintf serves for the hexadecimal form: byte 228 appears as E4, always with two
            // digits. The message takes about 100 characters of the 160, and returning it copies
            // it into a std::string, so the buffer may end with this block.
            snprintf(text, sizeof text, "not UTF-8 (byte %02X): the plug-ins read it as U+FFFD, a character "
                     "that no file name or program holds", (unsigned)f.number);
            return {text, "save the file as UTF-8 (with or without signature)"};
        }
        case Rule::EmptyPatternEntry:
            return {"an empty entry in the pattern line (entry " + Number(f.number) + "): it matches nothing",
                    "remove the extra \";\""};
        case Rule::BlankInPatternEntry:
            return {"a blank inside the entry " + quoted +
                        ": the plug-ins take everything up to the next \";\" as one entry, so only an extension right "
                        "before a \";\" or the end of the line can match",
                    "separate the extensions with \";\" and no blanks, as in *.jpg;*.png"};
        case Rule::NoStarDotInEntry:
            return {"no \"*.\" in the entry " + quoted + ": it can never match", "write it as *." + Utf8(f.detail)};
        case Rule::EntryNotStartingStarDot:
            // With the entry "photo*.jpg" and the detail "jpg" the message says that every file
            // with the extension "jpg" matches, and the fix is *.jpg: what stands in front of the
            // extension has no effect on the match.
            return {"the entry " + quoted + " does not begin with \"*.\": it matches every file whose extension is \"" +
                        Utf8(f.detail) + "\"",
                    "write it as *." + Utf8(f.detail)};
        case Rule::DotsInPatternEntry:
            // For "*.tar.gz" the detail is "gz": the entry takes every .gz file, and the fix is
            // *.gz. The advice to put other .gz types above follows from the order of the types,
            // where an earlier type takes an extension first.
            return {"the entry " + quoted + " matches every ." + Utf8(f.detail) +
                        " file: only the text behind the last dot of a name is its extension",
                    "write *." + Utf8(f.detail) + ", and put the types of other ." + Utf8(f.detail) +
                        " files above this one"};
        case Rule::WildcardInExtension:
            return {"\"*\" and \"?\" inside an extension are taken as they are: " + quoted + " matches no real file",
                    "list the extensions one by one, as in *.jpg;*.jpeg"};
        case Rule::NoEntryCanMatch:
            return {"no entry of this pattern line can match: the type never runs", "list its extensions as *.ext;*.ext"};
        case Rule::TypeTakenEarlier: {
            std::string earlier;
            for (const TypeAt& type : f.types)
                earlier += (earlier.empty() ? "line " : ", line ") + Number(type.line) + " (" + Utf8(type.pattern) + ")";
            return {"every extension of this type is taken first by the type on " + earlier + ": this type never runs",
                    "move this type above the other one, or take the extensions out of the other one"};
        }
        case Rule::CommandTooLong:
            // The two length limits are worded from opposite sides. kCommandLineUnits is the first
            // length that is refused, so a command of exactly that many units does not start;
            // kLineUnits - 1 in the next case is the last length that is kept whole. The command's
            // count leaves out its prefixes.
            return {"the command is " + Number(f.number) + " characters long; the plug-ins start none of " +
                        Number(kCommandLineUnits) + " or more (a \"File execute error\" box)",
                    kShorten};
        case Rule::LineTooLong:
            return {"the line is " + Number(f.number) + " characters long; the plug-ins keep " + Number(kLineUnits - 1) +
                        " and cut off the rest",
                    kShorten};
        case Rule::PlaceholderUnquoted:
            return {Utf8(f.text) + " stands outside double quotes: a path with a blank in it reaches the program as two "
                                   "arguments",
                    "write " + quoted};
        case Rule::PlaceholderMisspelt:
            // The text is the correct spelling of the placeholder, not what the file says, so it
            // can serve in the problem and in the fix alike.
            return {"only " + Utf8(f.text) + " in lower case is replaced by the path; other spellings reach the program "
                                             "as they are",
                    "write " + Utf8(f.text)};
        case Rule::NothingBehindPrefix: return {"nothing to run behind the prefix", "name the program after \"&\" or \">\""};
        case Rule::AmpersandBehindGreater:
            return {"\"&\" behind \">\" is not a prefix: it becomes part of the program's name", "write the prefixes as &>"};
        case Rule::PercentInProgramName:
            return {"the program's name " + quoted + " holds \"%\": names such as %ProgramFiles% are not expanded",
                    "write the program's path out in full"};
        case Rule::ProgramPathBlankUnquoted:
            // Windows tries an unquoted path at each blank in turn: for C:\Program
            // Files\Tool\tool.exe it would first look for C:\Program.exe. That earlier candidate
            // is f.inPlace, while f.program is the file that starts as long as the candidate does
            // not exist.
            return {"the program's path holds a blank outside double quotes: the plug-ins start " + f.program +
                        ", as Windows does, but a program " + f.inPlace + " would run in its place",
                    "write the path in double quotes: " + quoted};
        case Rule::ProgramNotFound: {
            // A program named with its folder was looked for where the line says, so only the path
            // can be corrected; a bare name can also be cured by installing the program. The hint
            // about quotes is added to either, since a blank may have cut the path short.
            std::string fix = f.withFolder ? "correct the path" : "install it, or write its full path";
            if (f.unquotedPath) fix += "; a path with blanks goes in double quotes";
            // Joined matters here, as the same folder can turn up more than once among the places
            // searched.
            return {"program " + quoted + " not found; looked for it in: " + Joined(f.places), fix};
        }
        case Rule::ListingLineInPreview:
        case Rule::MemberLineInPreview:
            return {std::string("a ") + kind + " line in the preview block never runs: a type lists with the lines of "
                                               "its own block, above its first section line",
                    "move it above [preview], or delete it"};
        case Rule::SecondListingLine:
        case Rule::SecondMemberLine:
            // f.number is the line that counts, while the report puts this warning on the later
            // line, so "this line" in the fix means the surplus one.
            return {std::string("only the first ") + kind + " line of a type counts (line " + Number(f.number) + ")",
                    "delete this line"};
        case Rule::MemberNameMissing:
            return {"the member command does not name %member%: it would extract every member each time one is asked "
                    "for",
                    "write \"%member%\" where the program takes the name of the member to extract"};
        case Rule::MemberNameUnquoted:
            return {"%member% stands outside double quotes: a member's name with a blank in it reaches the program as "
                    "two arguments",
                    "write \"%member%\""};
        case Rule::UnknownDirective:
            return {quoted + " does nothing: the directives are !c, !l and !p, in lower case, and the lines !slt, !tabs "
                             "and !member with a command behind them",
                    "write !c, !l or !p, or put \";\" in front to make it a comment"};
        case Rule::ListingWithoutMemberLine:
        case Rule::MemberWithoutListingLine: {
            // The rule names the line that the type does have, so the message and the fix must
            // name the other one: with a listing line present, the member line is missing.
            bool listing = f.rule == Rule::ListingWithoutMemberLine;
            return {std::string("a type lists without extracting only with both a listing line and a member line: "
                                "this one has no ") +
                        (listing ? "member" : "listing") + " line, and extracts with its commands",
                    listing ? "add !member with the command that extracts \"%member%\" into \"%dst%\""
                            : "add !slt or !tabs with the command that lists \"%src%\""};
        }
        case Rule::MemberWithoutDestination:
            return {"the member command does not name %dst%: the plug-ins look for the member there and find nothing",
                    "have the member command extract into \"%dst%\""};
        case Rule::TypeWithoutCommand:
            return {"this type has no command: the plug-ins refuse its files with a box that names this line",
                    "write the command on the line below the pattern line"};
        case Rule::PreviewWithoutCommand:
            return {"this preview block has no command: GetPreview fails without a box, and a host shows the picture "
                    "instead",
                    "write the command that makes the preview on the line below [preview]"};
        case Rule::TypeWithoutDestination:
        case Rule::PreviewWithoutDestination:
            // The type and its preview block share this message because each has to produce its
            // own result at %dst%; only the words for the block differ.
            return {std::string("no command of ") +
                        (f.rule == Rule::PreviewWithoutDestination ? "this preview block" : "this type") +
                        " names %dst%: the plug-ins look for the result there and find nothing",
                    "have the last command write to \"%dst%\""};
        case Rule::SecondPreview:
            return {"a second [preview] in one type: the first counts, and the lines below this one never run",
                    kLastCounts};
        case Rule::UnknownSection:
            return {quoted + " is no section that the plug-ins know: the lines below it, up to the next type, never run",
                    "write [preview], in lower case, or delete the line"};
        case Rule::SwitchMisspelt:
            return {"the switch line is not written EnableGetPictureInfo, letter for letter", kSwitchFix};
        case Rule::SwitchOnFirstLine: return {"the switch line is the file's first line, where it is not seen", kSwitchFix};
        case Rule::SwitchBelowType:
            return {"the switch line stands below the first type, where it is not seen", kSwitchFix};
        case Rule::SwitchBelowDescription: return {"the switch line " + BelowDescription(f.number), kSwitchFix};
        case Rule::SwitchIndented: return {"the switch line is indented, and blanks in front hide it", kSwitchFix};
        case Rule::SwitchBehindCarriageReturn:
            return {"the switch line follows a line that ends in CR alone, and only a line feed in front of it counts",
                    kSwitchFix};
        case Rule::SettingBelowType:
        case Rule::SettingMisspelt:
        case Rule::SettingBelowDescription:
        case Rule::SettingRepeated: {
            // Completes "the setting line ...". Only the misspelt case shows f.text, which
            // therefore has to be the setting's correct word and not the file's spelling. The fix
            // uses f.detail, the full form of the line, for all four rules.
            std::string why = f.rule == Rule::SettingBelowType ? "stands below the first type, where it is a command"
                              : f.rule == Rule::SettingMisspelt
                                  ? "is not written " + Utf8(f.text) + ", letter for letter"
                              : f.rule == Rule::SettingBelowDescription
                                  ? BelowDescription(f.number)
                                  : "comes after another one, which is the one that counts";
            return {"the setting line " + why,
                    "write one line " + Utf8(f.detail) + " above the first type and its description"};
        }
        case Rule::CommandTimeoutNotANumber:
            // kProcessEndWait is in milliseconds and the message speaks of seconds. The division
            // is one of integers, so a default that is no multiple of 1000 would be shown rounded
            // down.
            return {quoted + " is not a whole number of seconds: each \"&\" command keeps the default of " +
                        Number(kProcessEndWait / 1000) + " seconds",
                    "write CommandTimeout=<seconds>, or CommandTimeout=0 for no limit"};
        case Rule::ArchiveCacheNotANumber:
            return {quoted + " is not a whole number of megabytes: the archive plug-in keeps the default of " +
                        Number(kCachedArchives) + " archives extracted, " + Number(kListedArchives) + " listed and " +
                        Number(kDefaultArchiveCacheMegabytes) + " MB",
                    "write ArchiveCache=<megabytes>, or ArchiveCache=0 to keep the last archive only"};
        case Rule::PictureCacheNotANumber:
            return {quoted + " is not a whole number of megabytes: the image plug-in keeps the default of " +
                        Number(kDefaultPictureCache) + " MB",
                    "write PictureCache=<megabytes>, or PictureCache=0 to keep nothing"};
        case Rule::DescriptionReplaced:
            // The warning stands at the earlier description, the one without effect, and f.number
            // points forward to the later one that wins.
            return {"this description describes nothing: the one on line " + Number(f.number) +
                        " follows before a type, and the last one counts",
                    kLastCounts};
        case Rule::StrayBetweenDescriptionAndType:
            return {std::string("this ") + KindWord(f.kind) + " never runs: it stands between the description on line " +
                        Number(f.number) + " and the type it describes, outside every command block",
                    "move the description down to right above its pattern line"};
        case Rule::StrayBeforeFirstType:
            return {std::string("this ") + KindWord(f.kind) + " stands before the first type and belongs to none: it "
                                                              "never runs",
                    "move it below the pattern line of its type, or make it a comment with \";\""};
        case Rule::DescriptionWithoutType:
            return {"no type follows this description",
                    "put it on the line right above the pattern line that it describes, or delete it"};
        case Rule::FirstLineBreakEndsList:
        case Rule::BlankLineEndsList: {
            // The two rules need different fixes. At the very start even a wholly empty line ends
            // the list and has to go; further down only a line of blanks or tabs does so, and
            // emptying it or making it a comment is enough.
            bool atStart = f.rule == Rule::FirstLineBreakEndsList;
            std::vector<std::string> types, hidden;
            // The line number in front keeps two hidden types with the same patterns apart;
            // without it Joined would drop the second one.
            for (const TypeAt& type : f.types) types.push_back("line " + Number(type.line) + " " + Utf8(type.pattern));
            for (uint32 line : f.lines) hidden.push_back(Number(line));
            std::string what = atStart ? "the file begins with a line break, which ends the list of types at once"
                                       : "this line holds only blanks or tabs, which ends the list of types";
            std::string lost = types.empty() ? "the lines below it are never read (line " + Joined(hidden) + ")"
                                             : "it hides the types below it: " + Joined(types);
            return {what + ": " + lost, atStart ? "delete the empty first line"
                                                : "delete the blanks, so that the line is wholly empty, or put \";\" "
                                                  "in front"};
        }
        case Rule::NoType:
            return {"the file defines no type", "add a pattern line such as *.ext, with its command below"};
        // A warning rule without a case still gets its line number in the report, with "?" for the
        // problem and the fix.
        default: return {"?", "?"};
    }
}

}  // namespace

// Builds the report in three parts, each with a headline that appears even when its count is 0. A
// finding is sorted into its part by its stored severity, but its text is chosen by its rule, so
// the two have to agree as SeverityOf defines; otherwise the line reads "?". Notes and settings
// keep the order in which the analysis gave them, and only warnings are sorted here.
std::string ReportText(const std::vector<Finding>& findings) {
    auto count = [&](Severity severity) {
        return std::count_if(findings.begin(), findings.end(),
                             [&](const Finding& finding) { return finding.severity == severity; });
    };
    std::string text;
    // Counts by rule and not by severity, because each type adds several notes but just one
    // TypeLine.
    size_t types = std::count_if(findings.begin(), findings.end(),
                                 [](const Finding& finding) { return finding.rule == Rule::TypeLine; });
    text += "types: " + std::to_string(types) + "\n";
    for (const Finding& finding : findings)
        if (finding.severity == Severity::Note) text += NoteText(finding) + "\n";
    text += "settings: " + std::to_string(count(Severity::Setting)) + "\n";
    for (const Finding& finding : findings)
        if (finding.severity == Severity::Setting)
            text += "line " + Number(finding.line) + ": " + SettingText(finding) + "\n";
    // Pointers into the caller's vector, which does not change during this call; sorting them
    // leaves the findings as they are and copies none of their strings and lists.
    std::vector<const Finding*> warnings;
    for (const Finding& finding : findings)
        if (finding.severity == Severity::Warning) warnings.push_back(&finding);
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Finding* a, const Finding* b) { return a->line < b->line; });
    text += "warnings: " + std::to_string(warnings.size()) + "\n";
    for (const Finding* warning : warnings) {
        WarningText shown = TextOfWarning(*warning);
        text += "line " + Number(warning->line) + ": " + shown.problem + "\n  fix: " + shown.fix + "\n";
    }
    return text;
}

// Several builds of a plug-in that load the same definition file share one report, and this line
// then names them all.
std::string PluginsText(const std::vector<std::string>& plugins) { return "plug-in: " + Joined(plugins) + "\n"; }

std::string DefinitionFileText(const std::string& path) { return "definition file: " + path + "\n"; }

// The places in tried already end in their own reason, such as ": not there", and are printed as
// they come. The path itself was the last one looked at, and there tells a file that exists but
// did not load from one that is absent. For a definition file named on the command line tried is
// empty.
std::string NoDefinitionText(const std::vector<std::string>& tried, const std::string& path, bool there) {
    std::string text = "no definition to read: looked for, in order:\n";
    for (const std::string& place : tried) text += "  " + place + "\n";
    return text + "  " + path + ": " + (there ? "cannot be read" : "not there") + "\n";
}

// Stands in place of the report when the analysis gives up, below the line that has already named
// the definition file.
std::string NoMemoryText(const std::string& path) { return path + ": cannot be read: no memory for its types\n"; }

// Used when the target's path is empty, so there is no file name that the message could show.
std::string PathTooLongText() { return "no definition to read: the plug-in's path is too long to name one\n"; }

// The one text here that goes to standard error, hence the program's name in front. Its usage line
// repeats the first form in kCheckUsage, and the two have to be changed together.
std::string UsageErrorText(const std::string& problem) {
    return "morvhost: " + problem + "\nusage: morvhost check [PLUGIN | DEFINITION-FILE]\n";
}
