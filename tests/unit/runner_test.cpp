// The command block runner over the fake seam: which lines of a block run and with what
// put in for "%src%" and "%dst%", where a block ends, the console that "!c" opens and
// what each console state leaves of it, the echo, messages and the pause, and the lines
// that would not fit the line buffer.
#include <string>
#include <vector>

#include "core_test.h"
#include "host_interface.h"
#include "runner.h"

namespace {

const char16_t kSource[] = u"C:\\pics\\a.xyz";
const char16_t kDestination[] = u"C:\\tmp\\out.bmp";

// The units a line of a block can hold: its buffer has 32768 with the terminator.
const usize kLongest = 32767;

const std::string kNotFoundText = "The system cannot find the file specified.\r\n";
const char16_t kTooLongText[] = u"The filename or extension is too long.\r\n";

class RunnerTest : public CoreTest {
protected:
    // Loads a definition file whose first type, *.xyz, has these lines as its command
    // block, and runs that block as a picture request would.
    static int32 Run(const std::string& block, const std::u16string& source = kSource,
                     const std::u16string& destination = kDestination) {
        WriteDefinition("; test types\r\n*.xyz\r\n" + block);
        uint32 position = 0;
        EXPECT_EQ(FindType(u"C:\\pics\\a.xyz", &position), 1);
        return RunCommandBlock(gDefinitionState.current, &position, source.c_str(), destination.c_str());
    }

    static std::vector<std::string> Started() {
        std::vector<std::string> lines;
        for (const auto& call : Fake().processes) lines.push_back(Narrow(call.commandLine));
        return lines;
    }

    // What the run did with the process's console, as the process is left with it: how
    // often a console was asked for and given back, the input modes set, whether the
    // window lost its close command, and whether Ctrl+C and Ctrl+Break are still ignored.
    static std::string ConsoleUse() {
        const FakeSystem& fake = Fake();
        std::string use = "alloc " + std::to_string(fake.allocConsoleCalls) + ", free " + std::to_string(fake.freeConsoleCalls);
        for (uint32 mode : fake.consoleModes) use += ", mode " + std::to_string(mode);
        for (uint32 item : fake.menuItemsDeleted) use += item == 61536 ? ", no close" : ", item " + std::to_string(item) + " gone";
        if (fake.interruptsIgnored) use += ", interrupts ignored";
        return use;
    }

    static std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : Fake().boxes) {
            EXPECT_EQ(box.caption, u"morvtest") << Narrow(box.text);
            EXPECT_EQ(box.style, (uint32)SysMbOk) << Narrow(box.text);
            EXPECT_EQ(box.owner, nullptr) << Narrow(box.text);
            texts.push_back(Narrow(box.text));
        }
        return texts;
    }
};

using Texts = std::vector<std::string>;

// The worked example of a picture type's block, with and without its "!c" line.
const char kWorkedExample[] =
    "; two steps\r\n"
    "!c\r\n"
    "!l\r\n"
    "?converting %src%\r\n"
    "&C:\\tools\\dec.exe %src% C:\\tmp\\mid.ppm\r\n"
    ">C:\\tools\\enc.exe C:\\tmp\\mid.ppm %dst%\r\n"
    "!p\r\n"
    " \t \r\n"
    "C:\\tools\\never.exe\r\n";

const std::string kMessage = "?converting C:\\pics\\a.xyz";
const std::string kEcho1 = "&C:\\tools\\dec.exe C:\\pics\\a.xyz C:\\tmp\\mid.ppm";
const std::string kEcho2 = ">C:\\tools\\enc.exe C:\\tmp\\mid.ppm C:\\tmp\\out.bmp";

TEST_F(RunnerTest, WorkedExampleOnItsOwnConsole) {
    Texts shownAtStart;
    std::vector<bool> interruptsIgnored;
    Fake().program = [&](const std::u16string&) {
        shownAtStart.push_back(Narrow(Fake().consoleText));
        interruptsIgnored.push_back(Fake().interruptsIgnored);
        return 0u;
    };
    EXPECT_EQ(Run(kWorkedExample), Success);

    ASSERT_EQ(Fake().processes.size(), 2u);
    EXPECT_EQ(Narrow(Fake().processes[0].commandLine), "C:\\tools\\dec.exe C:\\pics\\a.xyz C:\\tmp\\mid.ppm");
    EXPECT_EQ(Fake().processes[0].creationFlags, 0x04000004u) << "an & line starts held, for its job";
    EXPECT_EQ(Fake().processes[0].showWindow, 1);
    EXPECT_EQ(Narrow(Fake().processes[1].commandLine), "C:\\tools\\enc.exe C:\\tmp\\mid.ppm C:\\tmp\\out.bmp");
    EXPECT_EQ(Fake().processes[1].creationFlags, 0x04000008u) << "hidden and without a console";
    EXPECT_EQ(Fake().processes[1].showWindow, 0);

    const std::string message = kMessage + "\r\n", echo1 = kEcho1 + "\r\n", echo2 = kEcho2 + "\r\n";
    EXPECT_EQ(Narrow(Fake().consoleText), message + echo1 + echo2);
    EXPECT_EQ(shownAtStart, (Texts{message + echo1, message + echo1 + echo2})) << "each line is echoed before it starts";
    EXPECT_EQ(interruptsIgnored, (std::vector<bool>{true, true})) << "Ctrl+C on the console ends no command";
    EXPECT_EQ(Fake().consoleBytes, std::string("\r\nHit enter.\r\n")) << "the 8-bit prompt, 14 bytes";
    EXPECT_EQ(Fake().consoleReads, 1u) << "the pause waits for the user's key";
    EXPECT_EQ(ConsoleUse(), "alloc 1, free 1, mode 0, no close") << "the console is released at the end";
    EXPECT_FALSE(Fake().hasConsole);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RunnerTest, WorkedExampleWithoutConsoleShowsBoxes) {
    std::string block = kWorkedExample;
    block.erase(block.find("!c\r\n"), 4);
    EXPECT_EQ(Run(block), Success);
    EXPECT_EQ(Started(), (Texts{"C:\\tools\\dec.exe C:\\pics\\a.xyz C:\\tmp\\mid.ppm",
                                "C:\\tools\\enc.exe C:\\tmp\\mid.ppm C:\\tmp\\out.bmp"}));
    EXPECT_EQ(Boxes(), (Texts{kMessage, kEcho1, kEcho2, "pause"}));
    EXPECT_EQ(ConsoleUse(), "alloc 0, free 0");
}

TEST_F(RunnerTest, LineKindsAndWhereBlocksEnd) {
    const struct {
        const char* name;
        std::string block;
        Texts started;
        Texts boxes;
    } cases[] = {
        {"one command line", "conv a\r\n", {"conv a"}, {}},
        {"leading blanks and tabs are not part of the line", " \t conv a\r\n", {"conv a"}, {}},
        {"comments anywhere are skipped and end nothing", "; %src%\r\nconv a\r\n;\r\nconv b\r\n", {"conv a", "conv b"}, {}},
        {"a message is shown whole, question mark included", "?done\r\n", {}, {"?done"}},
        {"a message gets the paths put in", "?from %src% to %dst%\r\n", {}, {"?from C:\\pics\\a.xyz to C:\\tmp\\out.bmp"}},
        {"directives that do nothing", "!x\r\n!C\r\n!L\r\n!P\r\n!\r\nconv a\r\n", {"conv a"}, {}},
        {"echo only behind !l", "conv a\r\n!l\r\nconv b\r\n?m\r\n", {"conv a", "conv b"}, {"conv b", "?m"}},
        {"!l with more behind it is !l", "!list\r\nconv a\r\n", {"conv a"}, {"conv a"}},
        {"the echo keeps the prefixes", "!l\r\n&>conv a\r\n", {"conv a"}, {"&>conv a"}},
        {"!p without a console is a box", "!p\r\n", {}, {"pause"}},
        {"wholly empty lines between commands end nothing", "conv a\r\n\r\n\n\r\nconv b\r\n", {"conv a", "conv b"}, {}},
        {"a line of blanks and tabs ends the block", "conv a\r\n \t\r\nconv b\r\n", {"conv a"}, {}},
        {"a pattern line ends the block", "conv a\r\n*.other\r\nconv b\r\n", {"conv a"}, {}},
        {"a section line ends the block", "conv a\r\n[notes]\r\nconv b\r\n", {"conv a"}, {}},
        {"listing and member lines start nothing", "!tabs conv t\r\n!member conv m\r\nconv a\r\n", {"conv a"}, {}},
        {"a description line is skipped and nothing behind it runs",
         "conv a\r\n:Other pictures\r\nconv b\r\n*.other\r\nconv c\r\n", {"conv a"}, {}},
        {"a description line first: nothing runs", ":Other\r\nconv a\r\n", {}, {}},
        {"the end of the text without a line break", "conv a\r\nconv b", {"conv a", "conv b"}, {}},
        {"a pattern line with nothing behind it", "", {}, {}},
    };
    for (const auto& c : cases) {
        Restart();
        EXPECT_EQ(Run(c.block), Success) << c.name;
        EXPECT_EQ(Started(), c.started) << c.name;
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
        EXPECT_EQ(ConsoleUse(), "alloc 0, free 0") << c.name;
    }
}

// A type's own block that starts no command fails with a box that names its pattern line
// as written and the line's number; messages and directives count for no command.
TEST_F(RunnerTest, TypeWithoutCommandFailsWithItsLineNamed) {
    const std::string kNoCommand = "No command for the type on line 3 of the config file(0,*.xyz;*.abc)\n\n";
    const struct {
        const char* name;
        std::string block;
        uint32 lcid;
        int32 result;
        Texts boxes;
    } cases[] = {
        {"nothing below the pattern line", "", 0x0409, UnknownFormat, {kNoCommand}},
        {"a comment, a message and directives", "; later\r\n?m\r\n!l\r\n!x\r\n", 0x0409, UnknownFormat,
         {"?m", kNoCommand}},
        {"a listing line without a member line", "!tabs conv t\r\n", 0x0409, UnknownFormat, {kNoCommand}},
        {"in Japanese under a Japanese locale", "", 0x0411, UnknownFormat,
         {"定義ファイルの 3 行目の種類にはコマンドがありません(0,*.xyz;*.abc)\n\n"}},
        {"a command", "!l\r\nconv a\r\n", 0x0409, Success, {"conv a"}},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().lcid = c.lcid;
        WriteDefinition("; test types\r\n\n \t*.xyz;*.abc\r\n" + c.block + "*.other\r\nconv b\r\n");
        const TypeEntry* type = nullptr;
        RequestDefinitions request;
        ASSERT_EQ(FindTypeForPath(&request, u"C:\\pics\\a.xyz", &type), 1) << c.name;
        EXPECT_EQ(RunTypeBlock(request.taken, type, kSource, kDestination), c.result) << c.name;
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
    }
}

TEST_F(RunnerTest, Substitution) {
    const struct {
        const char* name;
        std::string line;
        std::u16string source;
        std::u16string destination;
        std::string started;  // empty: nothing starts
        std::string box;      // empty: no box
    } cases[] = {
        {"both placeholders", "conv %src% %dst%", kSource, kDestination, "conv C:\\pics\\a.xyz C:\\tmp\\out.bmp", ""},
        {"placeholders in other case stay", "conv %SRC% %Src% %DST% %Dst%", kSource, kDestination,
         "conv %SRC% %Src% %DST% %Dst%", ""},
        {"a placeholder twice in a row", "conv %src%%src%", kSource, kDestination,
         "conv C:\\pics\\a.xyzC:\\pics\\a.xyz", ""},
        {"parts of placeholders stay", "conv %src %sr% src% %%src%%", kSource, kDestination,
         "conv %src %sr% src% %C:\\pics\\a.xyz%", ""},
        {"no quotes are added, none escaped", "conv \"%src%\" %dst%", u"C:\\my pics\\a \"b\".xyz", kDestination,
         "conv \"C:\\my pics\\a \"b\".xyz\" C:\\tmp\\out.bmp", ""},
        {"shorter paths move the rest of the line back", "%src%-%dst%-%src%-%dst%.", u"s", u"d", "s-d-s-d.", ""},
        {"an empty path", "conv %src%end", u"", kDestination, "conv end", ""},
        {"a source holding its own placeholder is inserted once", "conv %src% %src%", u"C:\\%src%.xyz", kDestination,
         "conv C:\\%src%.xyz C:\\%src%.xyz", ""},
        {"a source holding %dst% is inserted as it is", "conv %src% %dst%", u"C:\\p\\a%dst%.psd", kDestination,
         "conv C:\\p\\a%dst%.psd C:\\tmp\\out.bmp", ""},
        {"a destination holding %src% and %dst% is inserted as it is", "conv %dst% %src%", kSource,
         u"C:\\t\\%src%%dst%.bmp", "conv C:\\t\\%src%%dst%.bmp C:\\pics\\a.xyz", ""},
        {"placeholders that overlap: the first one counts", "conv %src%dst% %dst%src%", kSource, kDestination,
         "conv C:\\pics\\a.xyzdst% C:\\tmp\\out.bmpsrc%", ""},
        {"a destination holding %dst% is inserted once", "conv %dst% %dst%", kSource, u"C:\\t\\%dst%.bmp",
         "conv C:\\t\\%dst%.bmp C:\\t\\%dst%.bmp", ""},
        {"a destination holding %src% keeps it", "conv %src% %dst%", kSource, u"C:\\t\\%src%.bmp",
         "conv C:\\pics\\a.xyz C:\\t\\%src%.bmp", ""},
        {"the kind of a line is taken after substitution", "%src% here", u"?note", kDestination, "", "?note here"},
    };
    for (const auto& c : cases) {
        Restart();
        EXPECT_EQ(Run(c.line + "\r\n", c.source, c.destination), Success) << c.name;
        EXPECT_EQ(Started(), c.started.empty() ? Texts{} : Texts{c.started}) << c.name;
        EXPECT_EQ(Boxes(), c.box.empty() ? Texts{} : Texts{c.box}) << c.name;
    }
}

// Whether a command is handed the destination agrees with the substitution itself: the
// line changes with the destination's path exactly when NamesDestination says so.
TEST_F(RunnerTest, NamesDestinationAgreesWithSubstitution) {
    const struct {
        const char16_t* line;
        int32 named;
    } cases[] = {
        {u"conv %src% %dst%", 1},     {u"%dst%", 1},          {u"conv %src%", 0},
        {u"conv %DST% %Dst%", 0},     {u"conv %src%dst%", 0}, {u"conv %dst%src%", 1},
        {u"conv %%dst%%", 1},         {u"conv %dst", 0},      {u"", 0},
        {u"conv %src%%dst%", 1},      {u"!slt &>7z l %src%", 0},
    };
    char16_t with[256];
    char16_t without[256];
    for (const auto& c : cases) {
        EXPECT_EQ(NamesDestination(c.line), c.named) << Narrow(c.line);
        ASSERT_TRUE(SubstitutePaths(c.line, with, 256, u"S", u"D"));
        ASSERT_TRUE(SubstitutePaths(c.line, without, 256, u"S", u""));
        EXPECT_EQ(std::u16string(with) != std::u16string(without), c.named != 0) << Narrow(c.line);
    }
}

TEST_F(RunnerTest, FailedCommandStopsTheBlock) {
    const struct {
        const char* name;
        std::vector<ProcessOutcome> script;
        int32 result;
        Texts started;
        Texts boxes;
    } cases[] = {
        {"all succeed", {{}, {}, {}}, Success, {"conv a", "conv b", "conv c"}, {}},
        {"an & command ends with 1: no box", {{}, {0, 1}}, BrokenData, {"conv a", "conv b"}, {}},
        {"an & command still running after the wait", {{}, {0, 0, true}}, BrokenData, {"conv a", "conv b"}, {}},
        {"the second cannot be started", {{}, {2}}, BrokenData, {"conv a", "conv b"},
         {"File execute error(2,conv b)\n\n" + kNotFoundText}},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().processScript = c.script;
        EXPECT_EQ(Run("conv a\r\n&conv b\r\nconv c\r\n"), c.result) << c.name;
        EXPECT_EQ(Started(), c.started) << c.name;
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
    }
}

// What each console state does with the process's console: an own console has input mode
// 0, no close command and Ctrl+C ignored while the block runs, and is given back with the
// handler at every end; a borrowed one is used as it is and kept.
TEST_F(RunnerTest, ConsoleStates) {
    const std::string startError = "File execute error(2,conv a)\n\n" + kNotFoundText;
    const std::string kOwn = "alloc 1, free 1, mode 0, no close";
    const std::string kBorrowed = "alloc 1, free 0";
    const struct {
        const char* name;
        bool hostHasConsole;
        bool allocConsoleFails;
        std::string block;
        std::vector<ProcessOutcome> script;
        int32 result;
        std::string consoleUse;
        std::string consoleText;
        bool paused;  // the prompt was written to the console and a key read from it
        Texts boxes;
    } cases[] = {
        {"none: boxes only", false, false, "?m\r\n!p\r\n", {}, Success, "alloc 0, free 0", "", false, {"?m", "pause"}},
        {"own: one console for two !c, input mode 0, released at the end", false, false,
         "!c\r\n!c\r\n?m\r\n!p\r\n", {}, Success, kOwn, "?m\r\n", true, {}},
        {"!c with more behind it is !c", false, false, "!console\r\n", {}, Success, kOwn, "", false, {}},
        {"borrowed from the host: its mode kept, never released", true, false, "!c\r\n!c\r\n?m\r\n!p\r\n", {}, Success,
         kBorrowed, "?m\r\n", true, {}},
        {"borrowed without any console: message and pause are lost", false, true, "!c\r\n?m\r\n!p\r\n", {}, Success,
         kBorrowed, "", false, {}},
        {"lines before !c use boxes", false, false, "?before\r\n!c\r\n?after\r\n", {}, Success, kOwn, "?after\r\n", false,
         {"?before"}},
        {"own: released at the stop on a failed command", false, false, "!c\r\n&conv a\r\nconv b\r\n", {{0, 1}}, BrokenData,
         kOwn, "", false, {}},
        {"own: released at the stop on a start that fails", false, false, "!c\r\nconv a\r\nconv b\r\n", {{2}}, BrokenData,
         kOwn, "", false, {startError}},
        {"borrowed: not released at the stop on a failed command", true, false, "!c\r\n&conv a\r\nconv b\r\n", {{0, 1}},
         BrokenData, kBorrowed, "", false, {}},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().hasConsole = c.hostHasConsole;
        Fake().allocConsoleFails = c.allocConsoleFails;
        Fake().processScript = c.script;
        EXPECT_EQ(Run(c.block), c.result) << c.name;
        EXPECT_EQ(ConsoleUse(), c.consoleUse) << c.name;
        EXPECT_EQ(Narrow(Fake().consoleText), c.consoleText) << c.name;
        EXPECT_EQ(Fake().consoleBytes, c.paused ? "\r\nHit enter.\r\n" : "") << c.name;
        EXPECT_EQ(Fake().consoleReads, c.paused ? 1u : 0u) << c.name;
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
        EXPECT_EQ(Fake().hasConsole, c.hostHasConsole) << c.name << ": the host's console state after the block";
    }
}

TEST_F(RunnerTest, EveryRunStartsWithoutConsoleAndEcho) {
    EXPECT_EQ(Run("!c\r\n!l\r\nconv a\r\n*.abc\r\n?m\r\nconv b\r\n"), Success);
    const std::string firstRun = ConsoleUse();
    uint32 position = 0;
    ASSERT_EQ(FindType(u"x.abc", &position), 1);
    EXPECT_EQ(RunCommandBlock(gDefinitionState.current, &position, kSource, kDestination), Success);
    EXPECT_EQ(Boxes(), (Texts{"?m"})) << "a box, and no echo of conv b";
    EXPECT_EQ(ConsoleUse(), firstRun) << "the second run touched no console";
}

// Lines whose substitution would not fit the line buffer (32768 units with the
// terminator) are never started, not even cut: the block stops with 0 after one box.
// Each line has "&" in front, so that a full line's command behind it has the 32766
// units that CreateProcessW takes.
TEST_F(RunnerTest, LineThatWouldNotFitIsNeverStarted) {
    const usize src = std::u16string(kSource).size(), dst = std::u16string(kDestination).size();
    // "&conv " + filler + tail, so that the substituted line is exactly `length` units.
    auto line = [](usize length, const std::string& tail, usize grows) {
        return "&conv " + std::string(length - 6 - tail.size() - grows, 'a') + tail;
    };
    const struct {
        const char* name;
        std::string line;
        bool fits;
    } cases[] = {
        {"exactly full after %src%", line(kLongest, " %src%", src - 5), true},
        {"one unit over after %src%", line(kLongest + 1, " %src%", src - 5), false},
        {"exactly full after both", line(kLongest, " %src% %dst%", src - 5 + dst - 5), true},
        {"one unit over only after %dst%", line(kLongest + 1, " %src% %dst%", src - 5 + dst - 5), false},
        {"two placeholders grow together", line(kLongest + 1, " %src%%src%", 2 * (src - 5)), false},
        {"a full line without placeholders", line(kLongest, "", 0), true},
    };
    for (const auto& c : cases) {
        for (uint32 lcid : {0x0409u, 0x0411u}) {
            Restart();
            Fake().systemTexts[206] = kTooLongText;
            Fake().lcid = lcid;
            const std::string name = std::string(c.name) + (lcid == 0x0411 ? ", Japanese" : "");
            int32 result = Run("!c\r\n" + c.line + "\r\nconv after\r\n");
            if (c.fits) {
                EXPECT_EQ(result, Success) << name;
                ASSERT_EQ(Fake().processes.size(), 2u) << name;
                EXPECT_EQ(Fake().processes[0].commandLine.size(), kLongest - 1) << name;
                EXPECT_TRUE(Fake().boxes.empty()) << name;
                continue;
            }
            EXPECT_EQ(result, BrokenData) << name;
            EXPECT_TRUE(Fake().processes.empty()) << name << ": nothing of the line is started, nor behind it";
            ASSERT_EQ(Fake().boxes.size(), 1u) << name;
            // The line as written, cut with the head at 1023 units; the system's text for
            // 206 follows it.
            const std::u16string head =
                (lcid == 0x0411 ? u"ファイルが実行できません(206," : u"File execute error(206,") + Wide(c.line);
            EXPECT_EQ(Fake().boxes[0].text, head.substr(0, 1023) + kTooLongText) << name;
            EXPECT_EQ(ConsoleUse(), "alloc 1, free 1, mode 0, no close") << name << ": the own console is released";
        }
    }
}

// A line longer than the line buffer holds (32767 units) is read cut. A command line cut
// so could name another program or file: it is refused whole, with the box, and the
// block stops. A message or directive keeps what fits, as before.
TEST_F(RunnerTest, CommandLineLongerThanTheBufferIsNeverStartedCut) {
    const std::string filler(40000, 'a');
    const struct {
        const char* name;
        std::string line;
        bool refused;
    } cases[] = {
        {"a command", "conv " + filler, true},
        {"an & command", "&conv " + filler, true},
        {"one unit over", "&conv " + std::string(kLongest + 1 - 6, 'a'), true},
        {"full, with blanks at its end, which do not count", "&conv " + std::string(kLongest - 6, 'a') + "    ", false},
        {"a message", "?" + filler, false},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().systemTexts[206] = kTooLongText;
        int32 result = Run("!c\r\n" + c.line + "\r\nconv after\r\n");
        if (!c.refused) {
            EXPECT_EQ(result, Success) << c.name;
            EXPECT_TRUE(Fake().boxes.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(result, BrokenData) << c.name;
        EXPECT_TRUE(Fake().processes.empty()) << c.name << ": nothing of the line is started, nor behind it";
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().boxes[0].text, (u"File execute error(206," + Wide(c.line)).substr(0, 1023) + kTooLongText)
            << c.name;
        EXPECT_EQ(ConsoleUse(), "alloc 1, free 1, mode 0, no close") << c.name << ": the own console is released";
    }
    Restart();
    EXPECT_EQ(Run("?" + filler + "\r\n"), Success);
    EXPECT_EQ(Boxes(), (Texts{"?" + std::string(kLongest - 1, 'a')})) << "a message shows what fits";
}

// A long path put in early and a short one later: the line fits in the end, and nothing
// is written past the buffer on the way there (the sanitized run checks).
TEST_F(RunnerTest, LongPathEarlyAndShortPathLateFitExactly) {
    const std::u16string destination = u"C:\\" + std::u16string(200, u'd');
    const std::string tail = " %src%";
    const std::string head = "&conv %dst% ";
    const std::string line = head + std::string(kLongest - 6 - destination.size() - 1 - 1, 'a') + tail;
    Restart();
    EXPECT_EQ(Run(line + "\r\n", u"", destination), Success);
    ASSERT_EQ(Fake().processes.size(), 1u);
    std::u16string expected = u"conv " + destination + u" " + Wide(std::string(kLongest - 6 - destination.size() - 2, 'a')) + u" ";
    EXPECT_EQ(Fake().processes[0].commandLine.size(), kLongest - 1);
    EXPECT_EQ(Fake().processes[0].commandLine, expected);
    EXPECT_TRUE(Fake().boxes.empty());
}

TEST_F(RunnerTest, LineBufferThatCannotBeHadStartsNothing) {
    WriteDefinition("*.xyz\r\n!c\r\nconv a\r\n");
    uint32 position = 0;
    ASSERT_EQ(FindType(u"x.xyz", &position), 1);
    const std::set<void*> before = LiveHeapBlocks();
    FakeFailNextAllocation();
    EXPECT_EQ(RunCommandBlock(gDefinitionState.current, &position, kSource, kDestination), OutOfMemory);
    EXPECT_EQ(Fake().failedAllocationSizes.size(), 1u) << "the run asked for memory first";
    EXPECT_TRUE(Fake().processes.empty());
    EXPECT_EQ(ConsoleUse(), "alloc 0, free 0");
    EXPECT_EQ(LiveHeapBlocks(), before);
}

}  // namespace
