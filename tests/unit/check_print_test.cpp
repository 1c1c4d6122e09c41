// morvhost check's printer: the report's text, one test per shape of its lines (the
// analysis's rules are tested over their findings in check_rules_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../host/check_print.h"
#include "../../host/check_rules.h"
#include "core_test.h"

namespace {

// Every program is found, in C:\bin.
ProgramSearch FoundInBin(const std::u16string& command) {
    ProgramSearch search;
    // The program is the text up to the first blank, so `conv %src% "%dst%"` gives C:\bin\conv.
    // Without a blank, find returns npos and substr takes the whole command. No extension is added
    // and quotes are not stripped, so the fixtures name their programs bare.
    search.found = "C:\\bin\\" + Narrow(command.substr(0, command.find(u' ')));
    return search;
}

class CheckPrint : public CoreTest {};

// A file of every shape of line that the report shows: the types with what their blocks
// hold, the settings in the order of the checks, the warnings by line with their fixes.
TEST_F(CheckPrint, TheReportOfAFile) {
    const std::string file =
        "; pictures\r\n"
        "PictureCache=64\r\n"
        "CommandTimeout=30\r\n"
        ":Portable pixmaps\r\n"
        "*.ppm;*.pnm\r\n"
        "!l\r\n"
        "?converting\r\n"
        "conv %src% \"%dst%\"\r\n"
        "[preview]\r\n"
        "conv \"%src%\" " + std::string(200, 'x') + "\r\n"
        "*.lst\r\n"
        "!slt seven \"%src%\"\r\n"
        "!member seven \"%dst%\" \"%member%\"\r\n"
        "!x\r\n";
    std::vector<Finding> findings;
    // The analysis takes the decoded text and the raw bytes; this file is plain ASCII, so the two
    // agree character for character. The assertion stops the test here on failure, since there
    // would be no findings worth comparing.
    ASSERT_TRUE(CheckDefinitionText(Wide(file), file, FoundInBin, &findings));
    // The whole report is compared as one string, so order, indentation and counts are held too.
    // The type line comes before its description although the description stands above it in the
    // file, and neither the notes below a type nor the fix lines add to a count.
    EXPECT_EQ(ReportText(findings),
              "types: 2\n"
              "line 5: type *.ppm;*.pnm\n"
              "  line 4: description Portable pixmaps\n"
              "  line 6: directive !l: echo every command below\n"
              "  line 7: message ?converting\n"
              "  line 8: command conv %src% \"%dst%\"\n"
              "    program C:\\bin\\conv\n"
              "  line 9: [preview]: the lines below make the preview that GetPreview hands over (a small BMP at "
              "%dst%)\n"
              "  line 10: command conv \"%src%\" " + std::string(147, 'x') + " ...\n"
              "    program C:\\bin\\conv\n"
              "line 11: type *.lst\n"
              "  no description: the host lists \"Morvane convert\"\n"
              "  line 12: listing line: its command prints 7-Zip's technical listing\n"
              "  line 12: command seven \"%src%\"\n"
              "    program C:\\bin\\seven\n"
              "  line 13: member line: extracts one member, %member%, into %dst%\n"
              "  line 13: command seven \"%dst%\" \"%member%\"\n"
              "    program C:\\bin\\seven\n"
              "  line 14: directive !x\n"
              "  lists without extracting: the listing command lists, the member command extracts each member asked "
              "for; the other commands do not run\n"
              "settings: 2\n"
              "line 3: CommandTimeout: an \"&\" command still running after 30 seconds is ended with every program it "
              "started, and its block fails\n"
              "line 2: PictureCache: the image plug-in keeps up to 64 MB of converted pictures, so that a picture "
              "asked for again is not converted again (the archive plug-in ignores the line)\n"
              "warnings: 3\n"
              "line 8: %src% stands outside double quotes: a path with a blank in it reaches the program as two "
              "arguments\n"
              "  fix: write \"%src%\"\n"
              "line 9: no command of this preview block names %dst%: the plug-ins look for the result there and find "
              "nothing\n"
              "  fix: have the last command write to \"%dst%\"\n"
              "line 14: \"!x\" does nothing: the directives are !c, !l and !p, in lower case, and the lines !slt, "
              "!tabs and !member with a command behind them\n"
              "  fix: write !c, !l or !p, or put \";\" in front to make it a comment\n");
}

// The warnings whose text is put together from their facts.
TEST_F(CheckPrint, WarningsFromTheirFacts) {
    // Sets just what the warnings have in common. The other fields keep their defaults, so a case
    // below fills in the facts its text needs, and the wording is tested without running the
    // analysis.
    auto warning = [](Rule rule, uint32 line) {
        Finding f;
        f.severity = Severity::Warning;
        f.rule = rule;
        f.line = line;
        return f;
    };
    Finding bare = warning(Rule::ProgramNotFound, 2);
    bare.text = u"conv";
    // C:\bin is given twice, and the expected text names it once: the printer has to drop the
    // repeated folder and keep the order of the first mentions.
    bare.places = {"C:\\bin", "C:\\Windows", "C:\\bin"};
    Finding path = warning(Rule::ProgramNotFound, 3);
    path.text = u"C:\\Program";
    path.places = {"C:\\Program.exe"};
    // These two flags change the fix: a program looked up by its path gets "correct the path"
    // where the bare name above gets "install it", and the path outside quotes adds the advice
    // about blanks.
    path.withFolder = true;
    path.unquotedPath = true;
    Finding taken = warning(Rule::TypeTakenEarlier, 9);
    taken.types = {{4, u"*.png"}, {6, u"*.ppm"}};
    Finding hides = warning(Rule::BlankLineEndsList, 20);
    hides.types = {{22, u"*.hid"}};
    hides.lines = {21, 22, 23};
    Finding lost = warning(Rule::FirstLineBreakEndsList, 1);
    lost.lines = {2, 4};
    Finding byte = warning(Rule::NotUtf8, 8);
    // The number is the byte itself, printed as two upper-case hex digits without a prefix: E9.
    byte.number = 0xE9;
    Finding misspelt = warning(Rule::SettingMisspelt, 2);
    // The text, with its equals sign, is what the message quotes; the detail, with the value's
    // unit, goes into the fix.
    misspelt.text = u"CommandTimeout=";
    misspelt.detail = u"CommandTimeout=<seconds>";
    Finding stray = warning(Rule::StrayBetweenDescriptionAndType, 14);
    // The kind chooses the words "this section line". The number below is the description's line,
    // 13, not the line of the finding, 14.
    stray.kind = LineKind::Section;
    stray.number = 13;
    Finding longLine = warning(Rule::LineTooLong, 19);
    // The number is the line's length. The limit of 32767 in the expected text comes from the
    // printer, so with 32801 characters 34 would be cut off.
    longLine.number = 32801;
    Finding cache = warning(Rule::ArchiveCacheNotANumber, 1);
    // The text is the value behind the equals sign, quoted as written, blank included.
    cache.text = u"1 GB";
    Finding timeout = warning(Rule::CommandTimeoutNotANumber, 1);
    timeout.text = u"ten";
    Finding blank = warning(Rule::ProgramPathBlankUnquoted, 2);
    blank.program = "C:\\Program Files\\conv.exe";
    // The path cut at its first blank, with .exe added: Windows tries that name before the longer
    // one, so the message has to name both programs.
    blank.inPlace = "C:\\Program.exe";
    blank.text = u"C:\\Program Files\\conv.exe";
    // The texts leave out the report's heads, which are the same for a single warning; the loop
    // puts them in front. The findings are copied in here, so they must be complete by this point.
    const struct {
        Finding finding;
        std::string text;
    } cases[] = {
        {bare, "line 2: program \"conv\" not found; looked for it in: C:\\bin, C:\\Windows\n"
               "  fix: install it, or write its full path\n"},
        {path, "line 3: program \"C:\\Program\" not found; looked for it in: C:\\Program.exe\n"
               "  fix: correct the path; a path with blanks goes in double quotes\n"},
        {taken, "line 9: every extension of this type is taken first by the type on line 4 (*.png), line 6 (*.ppm): "
                "this type never runs\n"
                "  fix: move this type above the other one, or take the extensions out of the other one\n"},
        {hides, "line 20: this line holds only blanks or tabs, which ends the list of types: it hides the types below "
                "it: line 22 *.hid\n"
                "  fix: delete the blanks, so that the line is wholly empty, or put \";\" in front\n"},
        {lost, "line 1: the file begins with a line break, which ends the list of types at once: the lines below it "
               "are never read (line 2, 4)\n"
               "  fix: delete the empty first line\n"},
        {byte, "line 8: not UTF-8 (byte E9): the plug-ins read it as U+FFFD, a character that no file name or program "
               "holds\n"
               "  fix: save the file as UTF-8 (with or without signature)\n"},
        {misspelt, "line 2: the setting line is not written CommandTimeout=, letter for letter\n"
                   "  fix: write one line CommandTimeout=<seconds> above the first type and its description\n"},
        {stray, "line 14: this section line never runs: it stands between the description on line 13 and the type it "
                "describes, outside every command block\n"
                "  fix: move the description down to right above its pattern line\n"},
        // The plug-ins' own limits and defaults.
        {longLine, "line 19: the line is 32801 characters long; the plug-ins keep 32767 and cut off the rest\n"
                   "  fix: shorten it, for example with a batch file that takes \"%src%\" and \"%dst%\"\n"},
        {cache, "line 1: \"1 GB\" is not a whole number of megabytes: the archive plug-in keeps the default of 8 "
                "archives extracted, 512 listed and 1024 MB\n"
                "  fix: write ArchiveCache=<megabytes>, or ArchiveCache=0 to keep the last archive only\n"},
        {timeout, "line 1: \"ten\" is not a whole number of seconds: each \"&\" command keeps the default of 120 "
                  "seconds\n"
                  "  fix: write CommandTimeout=<seconds>, or CommandTimeout=0 for no limit\n"},
        {blank, "line 2: the program's path holds a blank outside double quotes: the plug-ins start "
                "C:\\Program Files\\conv.exe, as Windows does, but a program C:\\Program.exe would run in its place\n"
                "  fix: write the path in double quotes: \"C:\\Program Files\\conv.exe\"\n"},
    };
    for (const auto& c : cases) {
        std::string report = ReportText({c.finding});
        // The heads for types and settings stand in the report even at 0. A failure does not stop
        // the loop, and the rule's number tells which row it was.
        EXPECT_EQ(report, "types: 0\nsettings: 0\nwarnings: 1\n" + c.text) << (int)c.finding.rule;
    }
}

// What each setting sets, with the plug-ins' own limits.
TEST_F(CheckPrint, TheSettings) {
    // A number of 0 stands in the rows whose text does not depend on it. In the ArchiveCache row
    // just the 256 comes from the finding; the 8, 512 and 64 are the printer's own. CommandTimeout
    // and PictureCache with a value are covered by the report of a whole file above.
    const struct {
        Rule rule;
        uint32 number;
        std::string text;
    } cases[] = {
        {Rule::CommandTimeoutOff, 0, "CommandTimeout=0: \"&\" commands may run as long as they like"},
        {Rule::ArchiveCacheLastOnly, 0,
         "ArchiveCache=0: the archive plug-in keeps only the archive used last (the image plug-in ignores the line)"},
        {Rule::ArchiveCache, 256,
         "ArchiveCache: the archive plug-in keeps up to 8 archives extracted and 512 listed, 256 MB on disk and 64 MB "
         "of lists in memory at most besides the one used last (the image plug-in ignores the line)"},
        {Rule::PictureInfoSwitch, 0,
         "EnableGetPictureInfo: the image plug-in converts a picture to report its size (the archive plug-in ignores "
         "the line)"},
        {Rule::PictureCacheOff, 0, "PictureCache=0: the image plug-in converts every picture each time it is asked for"},
    };
    for (const auto& c : cases) {
        Finding setting;
        setting.severity = Severity::Setting;
        setting.rule = c.rule;
        // An arbitrary line that must come back in the text. Unlike a warning, a setting has no
        // fix line below it.
        setting.line = 7;
        setting.number = c.number;
        EXPECT_EQ(ReportText({setting}), "types: 0\nsettings: 1\nline 7: " + c.text + "\nwarnings: 0\n");
    }
}

// The lines around the report: the plug-ins that share the file, the file, and no file.
TEST_F(CheckPrint, TheLinesAroundTheReport) {
    // Both texts end in their own line break, so they can be joined without anything between them.
    EXPECT_EQ(PluginsText({"/p/morvimg.so", "/p/morvimg.sph"}) + DefinitionFileText("/p/morvimg.cfg"),
              "plug-in: /p/morvimg.so, /p/morvimg.sph\ndefinition file: /p/morvimg.cfg\n");
    // The places already carry their reason and are printed as given. The definition file's path
    // follows as the last place, and the flag chooses its reason: false gives "not there".
    EXPECT_EQ(NoDefinitionText({"/home/QUENTAL: no such folder"}, "/p/morvimg.cfg", false),
              "no definition to read: looked for, in order:\n  /home/QUENTAL: no such folder\n"
              "  /p/morvimg.cfg: not there\n");
    // With no earlier places the heading stays and the path is the one entry; true says that the
    // file "cannot be read".
    EXPECT_EQ(NoDefinitionText({}, "/p/morvimg.cfg", true),
              "no definition to read: looked for, in order:\n  /p/morvimg.cfg: cannot be read\n");
}

}  // namespace
