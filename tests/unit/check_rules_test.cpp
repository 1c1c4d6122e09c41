// morvhost check's analysis, over its findings: one row per fault (rule, line, severity),
// each with a fixture as small as the fault, and what the report shows of a file's types.
// The program lookup is a table here: which programs exist is the system's answer, which
// check_system.cpp asks and the e2e cases hold against the plug-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "../../host/check_print.h"
#include "../../host/check_rules.h"
#include "core_test.h"

namespace {

// A finding as the tables name it.
struct Row {
    Rule rule;
    uint32 line;
    Severity severity;
    bool operator==(const Row& other) const {
        return rule == other.rule && line == other.line && severity == other.severity;
    }
};

// A row as the report would say it, without the facts, so that a failure names the rule.
void PrintTo(const Row& row, std::ostream* out) {
    Finding finding;
    finding.severity = row.severity;
    finding.rule = row.rule;
    finding.line = row.line;
    std::string report = ReportText({finding}), said;
    for (size_t start = 0, end; start < report.size(); start = end + 1) {
        end = report.find('\n', start);
        std::string line = report.substr(start, end - start);
        bool count = line.rfind("types: ", 0) == 0 || line.rfind("settings: ", 0) == 0 ||
                     line.rfind("warnings: ", 0) == 0 || line.rfind("  fix: ", 0) == 0;
        if (!count) said += line;
    }
    *out << "{rule " << (int)row.rule << " \"" << said << "\"}";
}

Row Warning(Rule rule, uint32 line) { return {rule, line, Severity::Warning}; }
Row Setting(Rule rule, uint32 line) { return {rule, line, Severity::Setting}; }
Row Note(Rule rule, uint32 line) { return {rule, line, Severity::Note}; }

// The programs that exist: "conv" on the search list, C:\tools\conv.exe by its folder, and
// C:\Program Files\conv.exe, which a command names outside quotes.
ProgramSearch Lookup(const std::u16string& command) {
    ProgramSearch search;
    auto starts = [&](const char16_t* head) { return command.rfind(head, 0) == 0; };
    search.withFolder = command.find_first_of(u"\\/:") < command.find(u' ');
    search.places = search.withFolder ? std::vector<std::string>{"C:\\none"}
                                      : std::vector<std::string>{"C:\\bin", "C:\\Windows"};
    if (starts(u"conv ")) search.found = "C:\\bin\\conv.exe";
    if (starts(u"\"C:\\tools\\conv.exe\"")) search.found = "C:\\tools\\conv.exe";
    if (starts(u"C:\\Program Files\\conv.exe ")) {
        search.found = "C:\\Program Files\\conv.exe";
        search.written = u"C:\\Program Files\\conv.exe";
        search.inPlace = "C:\\Program.exe";
    }
    return search;
}

// The findings of a file of these bytes, decoded as the plug-ins' loader decodes UTF-8, its
// signature left out.
std::vector<Finding> Check(const std::string& bytes) {
    std::vector<Finding> findings;
    std::string text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
    EXPECT_TRUE(CheckDefinitionText(Wide(text), bytes, Lookup, &findings));
    return findings;
}

// The report's order: the settings as found, then the warnings by line.
std::vector<Row> ReportRows(const std::vector<Finding>& findings) {
    std::vector<Row> settings, warnings;
    for (const Finding& f : findings) {
        if (f.severity == Severity::Setting) settings.push_back({f.rule, f.line, f.severity});
        if (f.severity == Severity::Warning) warnings.push_back({f.rule, f.line, f.severity});
    }
    std::stable_sort(warnings.begin(), warnings.end(), [](const Row& a, const Row& b) { return a.line < b.line; });
    settings.insert(settings.end(), warnings.begin(), warnings.end());
    return settings;
}

std::vector<Row> NoteRows(const std::vector<Finding>& findings) {
    std::vector<Row> notes;
    for (const Finding& f : findings)
        if (f.severity == Severity::Note) notes.push_back({f.rule, f.line, f.severity});
    return notes;
}

// A command that is found and names both paths.
const std::string kGood = "conv \"%src%\" \"%dst%\"\r\n";
// A type of that command.
const std::string kType = "*.a\r\n" + kGood;
const std::string kListing = "!tabs conv \"%src%\"\r\n";
const std::string kMember = "!member conv \"%dst%\" \"%member%\"\r\n";

struct FaultCase {
    const char* name;
    std::string file;
    std::vector<Row> rows;  // every setting and warning, in the report's order
};

const std::vector<FaultCase> kFaultCases = {
    {"clean", kType, {}},

    // The file's bytes.
    {"nul_byte", kType + std::string("; a\0b\r\n", 7), {Warning(Rule::NulByte, 3)}},
    {"not_utf8", kType + "; caf\xE9\r\n", {Warning(Rule::NotUtf8, 3)}},
    {"overlong_behind_the_signature", "\xEF\xBB\xBF" + kType + "; \xC0\xAF\r\n", {Warning(Rule::NotUtf8, 3)}},
    {"signature_alone_is_utf8", "\xEF\xBB\xBF" + kType, {}},

    // Pattern lines.
    {"empty_entry", "*.png;;*.jpg\r\n" + kGood, {Warning(Rule::EmptyPatternEntry, 1)}},
    {"blank_in_entry", "*.jpg *.gif\r\n" + kGood, {Warning(Rule::BlankInPatternEntry, 1)}},
    {"no_star_dot", "*.png;bmp\r\n" + kGood, {Warning(Rule::NoStarDotInEntry, 1)}},
    {"not_starting_star_dot", "*.png;x.bmp\r\n" + kGood, {Warning(Rule::EntryNotStartingStarDot, 1)}},
    {"dots_in_entry", "*.tar.gz\r\n" + kGood, {Warning(Rule::DotsInPatternEntry, 1)}},
    {"any_extension_is_no_fault", "*.x.*\r\n" + kGood, {}},
    {"wildcard_in_extension", "*.png;*.?ng\r\n" + kGood, {Warning(Rule::WildcardInExtension, 1)}},
    {"no_entry_can_match", "*.?ng;*.j*g\r\n" + kGood,
     {Warning(Rule::WildcardInExtension, 1), Warning(Rule::WildcardInExtension, 1), Warning(Rule::NoEntryCanMatch, 1)}},
    {"taken_earlier", kType + "*.A\r\n" + kGood, {Warning(Rule::TypeTakenEarlier, 3)}},
    {"taken_by_any_extension", "*.*\r\n" + kGood + "*.b\r\n" + kGood, {Warning(Rule::TypeTakenEarlier, 3)}},
    {"one_extension_of_its_own", kType + "*.a;*.b\r\n" + kGood, {}},

    // Command lines.
    {"command_too_long", "*.a\r\n&>conv \"%src%\" \"%dst%\" " + std::string(32767, 'a') + "\r\n",
     {Warning(Rule::CommandTooLong, 2)}},
    {"line_too_long", kType + "?" + std::string(32800, 'a') + "\r\n", {Warning(Rule::LineTooLong, 3)}},
    {"placeholder_unquoted", "*.a\r\nconv %src% \"%dst%\"\r\n", {Warning(Rule::PlaceholderUnquoted, 2)}},
    {"placeholder_misspelt", "*.a\r\nconv \"%SRC%\" \"%dst%\"\r\n", {Warning(Rule::PlaceholderMisspelt, 2)}},
    {"nothing_behind_the_prefix", kType + "&>\r\n", {Warning(Rule::NothingBehindPrefix, 3)}},
    {"ampersand_behind_greater", kType + ">&conv x\r\n", {Warning(Rule::AmpersandBehindGreater, 3)}},
    {"percent_in_the_program", "*.a\r\n%ProgramFiles%\\conv.exe \"%src%\" \"%dst%\"\r\n",
     {Warning(Rule::PercentInProgramName, 2)}},
    // A program named by a placeholder is the file itself: nothing to look up.
    {"program_named_by_a_placeholder", "*.a\r\n\"%src%\" \"%dst%\"\r\n", {}},
    {"program_not_on_the_search", "*.a\r\nnone \"%src%\" \"%dst%\"\r\n", {Warning(Rule::ProgramNotFound, 2)}},
    {"program_not_at_its_path", "*.a\r\n\"C:\\none\\tool\" \"%src%\" \"%dst%\"\r\n",
     {Warning(Rule::ProgramNotFound, 2)}},
    {"program_at_its_path", "*.a\r\n\"C:\\tools\\conv.exe\" \"%src%\" \"%dst%\"\r\n", {}},
    {"program_path_with_a_blank_outside_quotes", "*.a\r\nC:\\Program Files\\conv.exe \"%src%\" \"%dst%\"\r\n",
     {Warning(Rule::ProgramPathBlankUnquoted, 2)}},
    {"unknown_directive", "*.a\r\n!x\r\n" + kGood, {Warning(Rule::UnknownDirective, 2)}},
    {"directives", "*.a\r\n!c\r\n!l\r\n!p\r\n" + kGood, {}},
    {"listing_word_alone", "*.a\r\n!slt\r\n" + kGood, {Warning(Rule::UnknownDirective, 2)}},
    {"type_without_command", "*.xyz\r\n?no command\r\n", {Warning(Rule::TypeWithoutCommand, 1)}},
    {"type_without_destination", "*.a\r\nconv \"%src%\"\r\n", {Warning(Rule::TypeWithoutDestination, 1)}},

    // Listing and member lines.
    {"listing_and_member", "*.a\r\n" + kListing + kMember, {}},
    {"listing_without_member", kType + kListing, {Warning(Rule::ListingWithoutMemberLine, 3)}},
    {"member_without_listing", kType + kMember, {Warning(Rule::MemberWithoutListingLine, 3)}},
    {"second_listing_line", "*.a\r\n" + kListing + kListing + kMember, {Warning(Rule::SecondListingLine, 3)}},
    {"second_member_line", "*.a\r\n" + kListing + kMember + kMember, {Warning(Rule::SecondMemberLine, 4)}},
    {"member_name_missing", "*.a\r\n" + kListing + "!member conv \"%dst%\"\r\n", {Warning(Rule::MemberNameMissing, 3)}},
    {"member_name_unquoted", "*.a\r\n" + kListing + "!member conv \"%dst%\" %member%\r\n",
     {Warning(Rule::MemberNameUnquoted, 3)}},
    {"member_without_destination", "*.a\r\n" + kListing + "!member conv \"%member%\"\r\n",
     {Warning(Rule::MemberWithoutDestination, 3)}},
    {"listing_line_in_preview", kType + "[preview]\r\n" + kListing + kGood, {Warning(Rule::ListingLineInPreview, 4)}},
    {"member_line_in_preview", kType + "[preview]\r\n" + kMember + kGood, {Warning(Rule::MemberLineInPreview, 4)}},
    // Below a section line nothing of the type's own block is read.
    {"listing_lines_below_a_section", kType + "[notes]\r\n" + kListing + kMember, {Warning(Rule::UnknownSection, 3)}},

    // Section lines.
    {"preview", kType + "[preview]\r\n" + kGood, {}},
    {"second_preview", kType + "[preview]\r\n" + kGood + "[preview]\r\n" + kGood, {Warning(Rule::SecondPreview, 5)}},
    {"unknown_section", kType + "[Preview]\r\n" + kGood, {Warning(Rule::UnknownSection, 3)}},
    {"preview_without_command", kType + "[preview]\r\n; none\r\n", {Warning(Rule::PreviewWithoutCommand, 3)}},
    {"preview_without_destination", kType + "[preview]\r\nconv \"%src%\"\r\n",
     {Warning(Rule::PreviewWithoutDestination, 3)}},

    // Setting lines: the one that counts, and those that do not.
    {"command_timeout", "CommandTimeout=600\r\n" + kType, {Setting(Rule::CommandTimeout, 1)}},
    {"command_timeout_off", "CommandTimeout=0\r\n" + kType, {Setting(Rule::CommandTimeoutOff, 1)}},
    {"command_timeout_not_a_number", "CommandTimeout=abc\r\n" + kType, {Warning(Rule::CommandTimeoutNotANumber, 1)}},
    {"setting_misspelt", "CommandTimeout=600\r\ncommandtimeout=5\r\n" + kType,
     {Setting(Rule::CommandTimeout, 1), Warning(Rule::SettingMisspelt, 2)}},
    // The first one counts, also when it is indented.
    {"setting_repeated", "\tCommandTimeout=5\r\nCommandTimeout=600\r\n" + kType,
     {Setting(Rule::CommandTimeout, 1), Warning(Rule::SettingRepeated, 2)}},
    {"settings_indented", "; pictures\r\n \tCommandTimeout=600\r\n EnableGetPictureInfo\r\n" + kType,
     {Setting(Rule::CommandTimeout, 2), Warning(Rule::SwitchIndented, 3)}},
    {"setting_below_the_description", ":Pictures\r\nCommandTimeout=600\r\n" + kType,
     {Warning(Rule::SettingBelowDescription, 2)}},
    // Below the first type the line is a command of its block.
    {"setting_below_the_first_type", kType + "*.b\r\nArchiveCache=1\r\n",
     {Warning(Rule::TypeWithoutDestination, 3), Warning(Rule::ProgramNotFound, 4), Warning(Rule::SettingBelowType, 4)}},
    {"archive_cache", "ArchiveCache=256\r\n" + kType, {Setting(Rule::ArchiveCache, 1)}},
    {"archive_cache_repeated", "ArchiveCache=256\r\nArchiveCache=0\r\n" + kType,
     {Setting(Rule::ArchiveCache, 1), Warning(Rule::SettingRepeated, 2)}},
    {"archive_cache_last_only", "ArchiveCache=0\r\n" + kType, {Setting(Rule::ArchiveCacheLastOnly, 1)}},
    {"archive_cache_not_a_number", "ArchiveCache=1 GB\r\n" + kType, {Warning(Rule::ArchiveCacheNotANumber, 1)}},
    {"picture_cache", "PictureCache=12\r\n" + kType, {Setting(Rule::PictureCache, 1)}},
    {"picture_cache_off", "PictureCache=0\r\n" + kType, {Setting(Rule::PictureCacheOff, 1)}},
    {"picture_cache_not_a_number", "PictureCache=x\r\n" + kType, {Warning(Rule::PictureCacheNotANumber, 1)}},
    {"switch", "; pictures\r\nEnableGetPictureInfo\r\n" + kType, {Setting(Rule::PictureInfoSwitch, 2)}},
    {"switch_behind_line_feeds", "; pictures\nEnableGetPictureInfo\n*.a\n" + kGood, {Setting(Rule::PictureInfoSwitch, 2)}},
    {"switch_on_the_first_line", "EnableGetPictureInfo\r\n" + kType, {Warning(Rule::SwitchOnFirstLine, 1)}},
    {"switch_indented", "; pictures\r\n EnableGetPictureInfo\r\n" + kType, {Warning(Rule::SwitchIndented, 2)}},
    {"switch_behind_a_carriage_return", "; pictures\rEnableGetPictureInfo\r\n" + kType,
     {Warning(Rule::SwitchBehindCarriageReturn, 2)}},
    {"switch_below_the_description", ":Pictures\r\nEnableGetPictureInfo\r\n" + kType,
     {Warning(Rule::SwitchBelowDescription, 2)}},
    {"switch_below_the_first_type", kType + "EnableGetPictureInfo\r\n",
     {Warning(Rule::ProgramNotFound, 3), Warning(Rule::SwitchBelowType, 3)}},
    {"switch_misspelt", "; pictures\r\nenableGetPictureInfo\r\n" + kType, {Warning(Rule::SwitchMisspelt, 2)}},
    // Settings in the report's order, whatever their lines.
    {"settings_in_order", "; x\r\nPictureCache=1\r\nEnableGetPictureInfo\r\nArchiveCache=2\r\nCommandTimeout=3\r\n" + kType,
     {Setting(Rule::CommandTimeout, 5), Setting(Rule::ArchiveCache, 4), Setting(Rule::PictureInfoSwitch, 3),
      Setting(Rule::PictureCache, 2)}},

    // Lines that no block holds.
    {"stray_before_the_first_type", "?hello\r\n" + kType, {Warning(Rule::StrayBeforeFirstType, 1)}},
    {"description_replaced", ":one\r\n:two\r\n" + kType, {Warning(Rule::DescriptionReplaced, 1)}},
    {"stray_between_description_and_type", ":Tiles\r\nconv x\r\n" + kType,
     {Warning(Rule::StrayBetweenDescriptionAndType, 2)}},
    {"description_without_type", kType + ":orphan\r\n", {Warning(Rule::DescriptionWithoutType, 3)}},

    // The end of the list.
    {"blank_line_ends_the_list", kType + " \t\r\n*.hid\r\n" + kGood, {Warning(Rule::BlankLineEndsList, 3)}},
    {"first_line_break_ends_the_list", "\r\n; x\r\n" + kType, {Warning(Rule::FirstLineBreakEndsList, 1)}},
    {"only_comments_below_the_end", kType + "\r\n; note\r\n", {}},
    {"no_type", "; nothing\r\n", {Warning(Rule::NoType, 1)}},
    {"empty_file", "", {Warning(Rule::NoType, 1)}},
    // A file with warnings of its own is not also told that it defines no type.
    {"no_type_besides_other_warnings", "?x\r\n", {Warning(Rule::StrayBeforeFirstType, 1)}},
};

class CheckRules : public CoreTest {};

TEST_F(CheckRules, OneRowPerFault) {
    for (const FaultCase& c : kFaultCases) EXPECT_EQ(ReportRows(Check(c.file)), c.rows) << c.name;
}

// What the report shows of the types: each with its description and the lines of its
// blocks, every program found below its command.
TEST_F(CheckRules, WhatTheTypesHold) {
    struct {
        const char* name;
        std::string file;
        std::vector<Row> notes;
    } cases[] = {
        {"commands_directives_messages", ":Pictures\r\n*.a\r\n!l\r\n" + kGood + "?done\r\n*.b\r\nnone \"%src%\" \"%dst%\"\r\n",
         {Note(Rule::TypeLine, 2), Note(Rule::Description, 1), Note(Rule::Directive, 3), Note(Rule::Command, 4),
          Note(Rule::ProgramFound, 4), Note(Rule::Message, 5), Note(Rule::TypeLine, 6), Note(Rule::NoDescription, 6),
          Note(Rule::Command, 7)}},
        {"lists_without_extracting", "*.lst\r\n!slt conv \"%src%\"\r\n" + kMember,
         {Note(Rule::TypeLine, 1), Note(Rule::NoDescription, 1), Note(Rule::ListingLineSevenZip, 2),
          Note(Rule::Command, 2), Note(Rule::ProgramFound, 2), Note(Rule::MemberLine, 3), Note(Rule::Command, 3),
          Note(Rule::ProgramFound, 3), Note(Rule::ListsWithoutExtracting, 1)}},
        // Only the type's own block lists: the preview block's listing lines are shown, and
        // their commands are not.
        {"preview_block", kType + "[preview]\r\n" + kListing + kGood,
         {Note(Rule::TypeLine, 1), Note(Rule::NoDescription, 1), Note(Rule::Command, 2), Note(Rule::ProgramFound, 2),
          Note(Rule::PreviewSection, 3), Note(Rule::ListingLineTabs, 4), Note(Rule::Command, 5),
          Note(Rule::ProgramFound, 5)}},
        // Below the end of the list, nothing is a type.
        {"hidden_type", kType + " \r\n*.hid\r\n" + kGood,
         {Note(Rule::TypeLine, 1), Note(Rule::NoDescription, 1), Note(Rule::Command, 2), Note(Rule::ProgramFound, 2)}},
    };
    for (const auto& c : cases) EXPECT_EQ(NoteRows(Check(c.file)), c.notes) << c.name;
}

// The facts that the messages need, where the rule alone does not say them.
TEST_F(CheckRules, FactsOfTheFindings) {
    auto first = [](const std::vector<Finding>& findings, Rule rule) {
        auto found = std::find_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.rule == rule; });
        EXPECT_NE(found, findings.end()) << "rule " << (int)rule;
        return found != findings.end() ? *found : Finding{};
    };
    EXPECT_EQ(first(Check(kType + "; caf\xE9\r\n"), Rule::NotUtf8).number, 0xE9u);
    EXPECT_EQ(first(Check("*.png;;*.jpg\r\n" + kGood), Rule::EmptyPatternEntry).number, 2u);
    Finding star = first(Check("*.png;*bmp\r\n" + kGood), Rule::NoStarDotInEntry);
    EXPECT_EQ(star.text, u"*bmp");
    EXPECT_EQ(star.detail, u"bmp");
    Finding dots = first(Check("*.tar.gz\r\n" + kGood), Rule::DotsInPatternEntry);
    EXPECT_EQ(dots.detail, u"gz");

    // Every earlier type that takes an extension, each once, in the file's order.
    Finding taken = first(Check("*.b\r\n" + kGood + "*.a\r\n" + kGood + "*.a;*.b;*.A\r\n" + kGood), Rule::TypeTakenEarlier);
    ASSERT_EQ(taken.types.size(), 2u);
    EXPECT_EQ(taken.types[0].line, 1u);
    EXPECT_EQ(taken.types[0].pattern, u"*.b");
    EXPECT_EQ(taken.types[1].line, 3u);

    Finding bare = first(Check("*.a\r\nnone \"%src%\" \"%dst%\"\r\n"), Rule::ProgramNotFound);
    EXPECT_EQ(bare.text, u"none");
    EXPECT_EQ(bare.places, (std::vector<std::string>{"C:\\bin", "C:\\Windows"}));
    EXPECT_FALSE(bare.withFolder);
    EXPECT_FALSE(bare.unquotedPath);
    Finding path = first(Check("*.a\r\nC:\\none\\tool \"%src%\" \"%dst%\"\r\n"), Rule::ProgramNotFound);
    EXPECT_TRUE(path.withFolder);
    EXPECT_TRUE(path.unquotedPath);
    Finding blank = first(Check("*.a\r\nC:\\Program Files\\conv.exe \"%src%\" \"%dst%\"\r\n"),
                          Rule::ProgramPathBlankUnquoted);
    EXPECT_EQ(blank.program, "C:\\Program Files\\conv.exe");
    EXPECT_EQ(blank.inPlace, "C:\\Program.exe");
    EXPECT_EQ(blank.text, u"C:\\Program Files\\conv.exe");

    EXPECT_EQ(first(Check("*.a\r\n" + kListing + kMember + kMember), Rule::SecondMemberLine).number, 3u);
    EXPECT_EQ(first(Check("\tCommandTimeout=5\r\nCommandTimeout=600\r\n" + kType), Rule::CommandTimeout).number, 5u);
    Finding repeated = first(Check("ArchiveCache=5\r\nArchiveCache=6\r\n" + kType), Rule::SettingRepeated);
    EXPECT_EQ(repeated.text, u"ArchiveCache=");
    EXPECT_EQ(repeated.detail, u"ArchiveCache=<megabytes>");
    EXPECT_EQ(first(Check("; x\r\n:P\r\nPictureCache=5\r\n" + kType), Rule::SettingBelowDescription).number, 2u);
    EXPECT_EQ(first(Check("PictureCache=5 MB\r\n" + kType), Rule::PictureCacheNotANumber).text, u"5 MB");
    EXPECT_EQ(first(Check(":one\r\n:two\r\n" + kType), Rule::DescriptionReplaced).number, 2u);
    Finding stray = first(Check(":Tiles\r\n[s]\r\n" + kType), Rule::StrayBetweenDescriptionAndType);
    EXPECT_EQ(stray.kind, LineKind::Section);
    EXPECT_EQ(stray.number, 1u);

    // The types that the end of the list hides, or else the lines.
    Finding hides = first(Check(kType + " \r\n; x\r\n*.hid\r\n" + kGood), Rule::BlankLineEndsList);
    ASSERT_EQ(hides.types.size(), 1u);
    EXPECT_EQ(hides.types[0].line, 5u);
    EXPECT_EQ(hides.types[0].pattern, u"*.hid");
    EXPECT_EQ(hides.lines, (std::vector<uint32>{5, 6}));
    Finding lines = first(Check(kType + " \r\n?a\r\n; b\r\nconv\r\n"), Rule::BlankLineEndsList);
    EXPECT_TRUE(lines.types.empty());
    EXPECT_EQ(lines.lines, (std::vector<uint32>{4, 6}));
}

// The text that the parse cannot hold gives no findings, and leaves nothing behind.
TEST_F(CheckRules, NoMemoryForTheTypes) {
    usize live = FakeLiveHeapBlocks();
    for (uint64 failing : {1u, 2u}) {
        Fake().failAllocationNumber = Fake().heapAllocations + failing;
        std::vector<Finding> findings;
        EXPECT_FALSE(CheckDefinitionText(Wide(kType), kType, Lookup, &findings)) << "allocation " << failing;
        EXPECT_TRUE(findings.empty());
        EXPECT_EQ(FakeLiveHeapBlocks(), live);
    }
}

}  // namespace
