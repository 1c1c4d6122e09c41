// The debug trace over the fake seam: how its lines are formatted and cut, how seldom
// the system is asked whether anyone listens, which events of a command, a definition
// file and a request are traced, and the error output of a failed command: caught only
// while someone listens, passed on where it went before, its last lines traced.
#include <string>
#include <vector>

#include "command_trace.h"
#include "image_test.h"
#include "launcher.h"
#include "text.h"
#include "trace.h"

namespace {

using Lines = std::vector<std::string>;

// Joins two filtered lists, left one first. The result is grouped by filter, so an expectation
// built this way says nothing about the order in time between the two groups.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The trace so far, each line without its line feed (which every line must have).
Lines TraceLines() {
    // Reads the fake's output without emptying it: a second call returns the earlier lines again,
    // unless the test restarts or clears debugOutput in between.
    Lines lines;
    for (const std::u16string& text : Fake().debugOutput) {
        std::string line = Narrow(text);
        EXPECT_TRUE(!line.empty() && line.back() == '\n') << line;
        // Repeats the condition because EXPECT_TRUE does not stop the test, and back() or
        // pop_back() on an empty string would be undefined.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The trace lines that begin with the text.
Lines TraceLinesBeginning(const std::string& head) {
    // Keeps the order of the trace. A line shorter than the text never matches, because compare
    // then sees fewer characters than the head has.
    Lines found;
    for (const std::string& line : TraceLines())
        if (line.compare(0, head.size(), head) == 0) found.push_back(line);
    return found;
}

// Turns variadic arguments into the va_list that FormatTraceLine takes. The line has 8 units more
// than the function may use, all preset to '#', so that a small overrun lands inside the array and
// is seen at the first of them. The returned length must equal the distance to the terminator.
std::u16string Formatted(const char16_t* caption, const char16_t* format, ...) {
    char16_t line[kTraceLineUnits + 8];
    for (char16_t& unit : line) unit = u'#';
    __builtin_va_list args;
    __builtin_va_start(args, format);
    uint32 length = FormatTraceLine(line, caption, format, args);
    __builtin_va_end(args);
    EXPECT_EQ(length, TextLength(line));
    EXPECT_EQ(line[kTraceLineUnits], u'#') << "written beyond the line";
    return line;
}

// The caption with ": " is 9 units, so the longest text that fits is 989. One unit more makes the
// text give up room for the cut mark as well, so the line ends in the mark and the line feed and
// is again 999 units long. The line feed therefore survives any cut.
TEST(FormatTraceLine, CaptionTextAndLineFeedCutToWhatTheChannelTakes) {
    const std::u16string caption = u"morvimg: ";
    // The longest text that stays whole: the line with its line feed is 999 units.
    const std::u16string fits(kTraceLineUnits - 2 - caption.size(), u'a');
    const struct {
        const char* name;
        std::u16string text;
        std::u16string line;
    } cases[] = {
        {"a short text", u"command conv a b", u"morvimg: command conv a b\n"},
        {"nothing", u"", u"morvimg: \n"},
        {"the longest that fits", fits, caption + fits + u"\n"},
        {"one unit more is cut", fits + u"b",
         caption + fits.substr(0, fits.size() - TextLength(kTraceCut)) + kTraceCut + u"\n"},
        {"a command line of 32,000 units", std::u16string(32000, u'c'),
         caption + std::u16string(fits.size() - TextLength(kTraceCut), u'c') + kTraceCut + u"\n"},
    };
    for (const auto& c : cases) {
        std::u16string line = Formatted(u"morvimg", u"%s", c.text.c_str());
        EXPECT_EQ(line, c.line) << c.name;
        // Strictly less, since the terminator needs the last of the kTraceLineUnits units.
        EXPECT_LT(line.size(), (usize)kTraceLineUnits) << c.name;
    }
    // 4000000000 lies above the largest int32, so %u has to be printed as unsigned here.
    EXPECT_EQ(Formatted(u"morvarc", u"%s: %d %u", u"GetFileW", -1, 4000000000u), u"morvarc: GetFileW: -1 4000000000\n");
}

// AnswerState packs the tick and the answer into one int32, where 0 means never asked. The row at
// tick 0 with answer 0 checks that a real answer cannot be mistaken for that. Ages are differences
// that wrap with the clock: from 0xFFFFFE00 to 0x100 is 768 ms, so the answer still counts; to
// 0x400 it is 1536 ms, and the system is asked again.
TEST(StoredAnswer, CountsForLessThanASecondOfTheWrappingClock) {
    const struct {
        const char* name;
        uint32 askedAt;  // 0xFFFFFFFF: never asked
        int32 answer;
        uint32 now;
        int32 stored;  // 1: the stored answer counts; 0: ask the system
    } cases[] = {
        {"never asked", 0xFFFFFFFFu, 0, 0, 0},
        {"asked now, nobody", 1000, 0, 1000, 1},
        {"asked now, a listener", 1000, 1, 1000, 1},
        {"996 ms later", 1000, 1, 1996, 1},
        {"a second later", 1000, 1, 2000, 0},
        {"an hour later", 1000, 1, 3601000, 0},
        {"across the clock's wrap", 0xFFFFFE00u, 1, 0x100, 1},
        {"a second after the wrap", 0xFFFFFE00u, 1, 0x400, 0},
        {"at tick 0", 0, 0, 3, 1},
    };
    for (const auto& c : cases) {
        int32 state = c.askedAt == 0xFFFFFFFFu ? 0 : AnswerState(c.askedAt, c.answer);
        // Neither 0 nor 1, so a stored answer that is not written back is noticed. The value is
        // looked at only where the stored answer counts.
        int32 listening = -1;
        EXPECT_EQ(StoredAnswer(state, c.now, &listening), c.stored) << c.name;
        if (c.stored) {
            EXPECT_EQ(listening, c.answer) << c.name;
        }
    }
}

class TraceTest : public CoreTest {
protected:
    // Copies the line because LaunchCommand takes a pointer to writable text. The default deadline
    // is the 120000 ms that the waits without a listener show.
    static int32 Launch(const std::u16string& line, uint32 deadline = kProcessEndWait) {
        std::u16string buffer = line;
        return LaunchCommand(&buffer[0], deadline);
    }
};

// Follows one stored answer through its life. It is fetched at 5000 and still counts at 5996, so
// "three" is written although the listener has gone. At 6000 it is a full second old: "four" asks
// again and gets no, and "five" reuses that no, which keeps the count at 2.
TEST_F(TraceTest, TheSystemIsAskedAtMostOnceASecond) {
    Fake().debugListening = true;
    Fake().tickCount = 5000;
    TraceLine(u"one");
    TraceLine(u"two");
    EXPECT_EQ(Fake().debugListeningAsks, 1u);
    // The listener goes: for the rest of the second its lines are still written.
    Fake().debugListening = false;
    Fake().tickCount = 5996;
    TraceLine(u"three");
    EXPECT_EQ(Fake().debugListeningAsks, 1u);
    Fake().tickCount = 6000;
    TraceLine(u"four");
    TraceLine(u"five");
    EXPECT_EQ(Fake().debugListeningAsks, 2u);
    EXPECT_EQ(TraceLines(), (Lines{"morvtest: one", "morvtest: two", "morvtest: three"}));
    // A new load asks anew, within the same second too.
    Restart();
    Fake().debugListening = true;
    Fake().tickCount = 6000;
    TraceLine(u"six");
    // Only "six" is there, so the restart also emptied the fake's output. The "no" stored at tick
    // 6000 would still have counted at this tick; the line appears only because the restart
    // dropped it.
    EXPECT_EQ(TraceLines(), (Lines{"morvtest: six"}));
}

// Tracing must leave the last error alone, otherwise a trace line between a failed call and the
// reading of its error would change what is reported. Both paths are covered: the first line asks
// the system, the second uses the stored answer, each with and without a listener.
TEST_F(TraceTest, TheLastErrorStaysAsItWas) {
    for (bool listening : {false, true}) {
        Restart();
        Fake().debugListening = listening;
        SysSetLastError(1234);
        TraceLine(u"asked");
        EXPECT_EQ(SysGetLastError(), 1234u) << "listening " << listening;
        TraceLine(u"stored");
        EXPECT_EQ(SysGetLastError(), 1234u) << "listening " << listening;
        EXPECT_EQ(Fake().debugOutput.size(), listening ? 2u : 0u);
    }
}

// CR and LF each end a line, so CR LF leaves an empty line between them, which is dropped like
// other empty ones. When there are more lines than the capacity, the newest are kept but still
// returned oldest first: "50%\r60%\rdone\n" with room for 2 gives "60%" and "done".
TEST(LastLines, LastNonEmptyLinesInOrder) {
    const struct {
        const char* name;
        std::string bytes;
        uint32 cap;
        Lines lines;
    } cases[] = {
        {"nothing", "", 8, {}},
        {"line breaks only", "\r\n\n\r", 8, {}},
        {"one line without a break", "fatal", 8, {"fatal"}},
        {"CR LF, LF and CR alone", "a\r\nb\nc\rd\r\n", 8, {"a", "b", "c", "d"}},
        {"empty lines are left out", "\n\na\n\n\nb\n\n", 8, {"a", "b"}},
        {"only the last ones", "1\n2\n3\n4\n5\n", 3, {"3", "4", "5"}},
        {"a progress line rewritten with CR", "50%\r60%\rdone\n", 2, {"60%", "done"}},
        {"blanks stay", "  x  \n", 8, {"  x  "}},
    };
    for (const auto& c : cases) {
        // As large as the largest cap in the table; a row with a higher cap needs a larger array.
        ByteRange ranges[8];
        uint32 found = LastLines((const uint8*)c.bytes.data(), (uint32)c.bytes.size(), ranges, c.cap);
        Lines lines;
        // The ranges are offsets and lengths into the bytes passed in, not copies, so those bytes
        // must outlive them.
        for (uint32 i = 0; i < found; i++) lines.push_back(c.bytes.substr(ranges[i].start, ranges[i].length));
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// However the bytes are split into writes, the ring must hand back the last kErrorTailBytes of
// them in order. The flag is 1 only once something was dropped: a ring filled exactly is not cut,
// one byte more is. One write larger than the whole ring has to work too.
TEST(ErrorTail, KeepsTheLastBytesInOrder) {
    const struct {
        const char* name;
        std::vector<usize> writes;  // bytes of each write, numbered on from 0
        usize kept;
        int32 cut;
    } cases[] = {
        {"nothing", {}, 0, 0},
        {"less than the ring", {100, 200}, 300, 0},
        {"exactly the ring", {kErrorTailBytes}, kErrorTailBytes, 0},
        {"one byte more", {kErrorTailBytes, 1}, kErrorTailBytes, 1},
        {"many small writes", std::vector<usize>(100, 77), kErrorTailBytes, 1},
        {"one write of three rings", {3 * kErrorTailBytes + 5}, kErrorTailBytes, 1},
    };
    for (const auto& c : cases) {
        ErrorTail tail;
        // The one member set before use: a total of 0 is what makes the ring empty.
        tail.total = 0;
        std::string all;
        for (usize count : c.writes) {
            std::string bytes;
            // The letters repeat every 23 bytes and run on from one write to the next. The ring's
            // size is no multiple of 23, so bytes that are off by a whole turn of the ring do not
            // match.
            for (usize i = 0; i < count; i++) bytes += (char)('a' + (all.size() + i) % 23);
            KeepErrorBytes(&tail, (const uint8*)bytes.data(), (uint32)bytes.size());
            all += bytes;
        }
        uint8 out[kErrorTailBytes];
        int32 cut = -1;
        uint32 count = ErrorTailBytes(&tail, out, &cut);
        // The expected bytes are simply the end of everything written: with one byte too many, all
        // but the first.
        EXPECT_EQ(std::string((const char*)out, count), all.substr(all.size() - c.kept)) << c.name;
        EXPECT_EQ(cut, c.cut) << c.name;
    }
}

// Without a listener a command must run just as if tracing did not exist: no pipe, no caught error
// output, and a single wait with the full deadline. Both commands exit with 3; only the one with
// "&" has its exit code checked, so the other one returns Success.
TEST_F(TraceTest, NothingChangesWhileNobodyListens) {
    ProcessOutcome failing;
    failing.exitCode = 3;
    failing.errorOutput = "fatal\n";
    Fake().processScript = {failing, failing};
    Fake().hasConsole = true;
    EXPECT_EQ(Launch(u"&>conv a b"), BrokenData);
    EXPECT_EQ(Launch(u"conv a b"), Success);
    for (const CreateProcessCall& call : Fake().processes) EXPECT_FALSE(call.errorOutput);
    EXPECT_EQ(Fake().pipesMade, 0u);
    EXPECT_TRUE(Fake().debugOutput.empty());
    EXPECT_EQ(Fake().consoleErrorBytes, "");
    EXPECT_EQ(Fake().processWaits, (std::vector<uint32>{120000, 120000})) << "one wait each";
}

// The prefix decides most of it: "&" has the exit code checked, ">" hides the command. The lines
// shown depend on the exit code itself, not on the result, so ">conv" with code 1 returns Success
// and still shows them. Bytes are passed on only for a command that is not hidden; if the host has
// no standard error to receive them, they are not caught at all.
TEST_F(TraceTest, FailedCommandShowsItsLastErrorLines) {
    // Mixes CR LF and LF: the trace splits at both, while the bytes passed on must arrive
    // unchanged, CR included.
    const std::string said = "warming up\r\nline two\nfatal: no such file\n";
    const struct {
        const char* name;
        std::u16string line;
        bool hostHasStandardError;
        uint32 exitCode;
        int32 result;
        bool caught;
        std::string passedOn;  // to the host's standard error
        Lines trace;
    } cases[] = {
        {"hidden, with the exit code checked", u"&>conv a b", true, 3, BrokenData, true, "",
         {"morvtest: command &>conv a b", "morvtest: command ended with exit code 3 after 0 ms",
          "morvtest: error output: warming up", "morvtest: error output: line two",
          "morvtest: error output: fatal: no such file"}},
        {"hidden, without the check: failed all the same", u">conv a b", false, 1, Success, true, "",
         {"morvtest: command >conv a b", "morvtest: command ended with exit code 1 after 0 ms",
          "morvtest: error output: warming up", "morvtest: error output: line two",
          "morvtest: error output: fatal: no such file"}},
        {"not hidden: passed on to the host's standard error", u"&conv a b", true, 2, BrokenData, true, said,
         {"morvtest: command &conv a b", "morvtest: command ended with exit code 2 after 0 ms",
          "morvtest: error output: warming up", "morvtest: error output: line two",
          "morvtest: error output: fatal: no such file"}},
        {"not hidden, in a host without standard error: its own console keeps it", u"&conv a b", false, 2, BrokenData, false,
         "",
         {"morvtest: command &conv a b",
          "morvtest: error output not caught: the host has no standard error to pass it on to",
          "morvtest: command ended with exit code 2 after 0 ms"}},
        {"a command that succeeds shows no lines", u"&>conv a b", true, 0, Success, true, "",
         {"morvtest: command &>conv a b", "morvtest: command ended with exit code 0 after 0 ms"}},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().debugListening = true;
        Fake().hasConsole = c.hostHasStandardError;
        ProcessOutcome outcome;
        outcome.exitCode = c.exitCode;
        outcome.errorOutput = said;
        Fake().processScript = {outcome};
        EXPECT_EQ(Launch(c.line), c.result) << c.name;
        // An ASSERT because the next line indexes the first process. If it fails, the test ends
        // there and the remaining rows do not run.
        ASSERT_EQ(Fake().processes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().processes[0].errorOutput, c.caught) << c.name;
        EXPECT_EQ(Fake().consoleErrorBytes, c.passedOn) << c.name;
        EXPECT_EQ(TraceLines(), c.trace) << c.name;
        EXPECT_EQ(Fake().openHandles, 0u) << c.name << ": the pipe is closed";
    }
}

TEST_F(TraceTest, ErrorOutputIsReadWhileTheCommandRunsAndOnlyItsEndIsShown) {
    Fake().debugListening = true;
    std::string said;
    for (int i = 1; i <= 400; i++) said += "line " + std::to_string(i) + "\n";
    ProcessOutcome outcome;
    outcome.exitCode = 1;
    outcome.errorOutput = said;
    outcome.stillRunning = true;  // until its deadline, read in slices meanwhile
    Fake().processScript = {outcome};
    Fake().peekLimit = 100;  // the pipe gives what it holds a little at a time
    EXPECT_EQ(Launch(u"&>conv a b", 200), BrokenData);
    Lines expected = {"morvtest: command still running at its deadline, after 200 ms: ended"};
    for (int i = 400 - (int)kErrorTailLines + 1; i <= 400; i++) expected.push_back("morvtest: error output: line " + std::to_string(i));
    EXPECT_EQ(TraceLinesBeginning("morvtest: command still") + TraceLinesBeginning("morvtest: error output"), expected);
    // The deadline is kept by the clock, however many reads the bytes took: the command's
    // waits together last its deadline, and the wait for its end after it.
    uint32 waited = 0;
    for (uint32 ms : Fake().pipeWaits) waited += ms;
    EXPECT_LE(waited, 200u + kEndedWait);
    EXPECT_EQ(Fake().tickCount, 200u);
    EXPECT_EQ(Fake().pipeWatchesOpen, 0u) << "every watch ended";
}

// A pipe that cannot be asked (handing it to the system asks it first) changes no result,
// and the wait reads it all the same.
TEST_F(TraceTest, APipeThatCannotBeAskedChangesNoResult) {
    for (uint32 exitCode : {0u, 1u}) {
        Restart();
        Fake().debugListening = true;
        Fake().peekFails = true;
        ProcessOutcome outcome;
        outcome.exitCode = exitCode;
        outcome.errorOutput = "unread\n";
        Fake().processScript = {outcome};
        EXPECT_EQ(Launch(u"&>conv a b"), exitCode == 0 ? Success : BrokenData) << exitCode;
        EXPECT_EQ(TraceLinesBeginning("morvtest: error output"),
                  exitCode == 0 ? Lines{} : Lines{"morvtest: error output: unread"})
            << exitCode;
        EXPECT_TRUE(Fake().boxes.empty());
        EXPECT_EQ(Fake().openHandles, 0u) << exitCode;
    }
}

// A failed wait gives InternalError even for a command whose exit code is not checked. No exit
// code is traced then, but what had already been written to the pipe still is.
TEST_F(TraceTest, ACommandThatCannotBeWaitedForIsTracedAsEndedWithItsErrorLines) {
    Fake().debugListening = true;
    ProcessOutcome outcome;
    outcome.errorOutput = "half written\n";
    outcome.waitFails = true;
    Fake().processScript = {outcome};
    EXPECT_EQ(Launch(u">conv a b"), InternalError);
    EXPECT_EQ(TraceLines(), (Lines{"morvtest: command >conv a b",
                                   "morvtest: command failed after 0 ms: the system could not run it, wait for it or end it",
                                   "morvtest: error output: half written"}));
    EXPECT_EQ(Fake().openHandles, 0u);
}

// Both cuts in one output. The 2097 bytes lose 49 in the ring, so 51 of the 100 a's remain and the
// mark stands in front of them. The line of b's is complete in the ring but too long for a trace
// line, so its mark stands at the end.
TEST_F(TraceTest, ARingThatDroppedBytesMarksItsFirstLineAndLongLinesAreCut) {
    Fake().debugListening = true;
    ProcessOutcome outcome;
    outcome.exitCode = 1;
    // 49 bytes more than the ring: its first line is what is left of the a's.
    outcome.errorOutput = std::string(100, 'a') + "\n" + std::string(1990, 'b') + "\nlast\n";
    Fake().processScript = {outcome};
    EXPECT_EQ(Launch(u"&>conv"), BrokenData);
    Lines lines = TraceLinesBeginning("morvtest: error output: ");
    // Stops the test before lines[0] to lines[2] are read from a list that is too short.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "morvtest: error output: [...]" + std::string(51, 'a'));
    EXPECT_EQ(lines[1].size(), (usize)kTraceLineUnits - 2);
    // 24 is the length of "morvtest: error output: " and 6 that of the mark " [...]". With lines
    // of 1000 units, less the terminator and the line feed, 968 of the 1990 b's remain.
    EXPECT_EQ(lines[1], "morvtest: error output: " + std::string(kTraceLineUnits - 2 - 24 - 6, 'b') + " [...]");
    EXPECT_EQ(lines[2], "morvtest: error output: last");
}

// Tracing never changes what a command does: one that may outlive its wait (it ran
// outside a job) keeps a reader of its error output, for a write into a pipe without one
// would end it (Linux) or fail (Windows). The pipe is handed to the system then, which
// reads it on; a command that ran in a job has ended with everything it started, and its
// pipe is closed. A pipe that cannot be handed on is closed, and the trace says so.
TEST_F(TraceTest, ErrorOutputOfACommandLeftRunningIsReadOn) {
    const struct {
        const char* name;
        std::u16string line;
        bool inJob;  // LaunchCommandInJob
        uint32 drainError;
        int32 result;
        uint32 drained;
        uint32 leftRunning;
        Lines trace;  // lines about the error output that are not its lines
    } cases[] = {
        {"left running at its deadline", u"conv a b", false, 0, Success, 1, 1, {}},
        {"hidden, left running at its deadline", u">conv a b", false, 0, Success, 1, 1, {}},
        {"an & line, ended at its deadline with its job", u"&>conv a b", false, 0, BrokenData, 0, 0, {}},
        {"a line run in a job, ended at its deadline", u"conv a b", true, 0, BrokenData, 0, 0, {}},
        {"left running, with a pipe that cannot be handed on", u">conv a b", false, 8, Success, 0, 1,
         {"morvtest: error output not read on (error 8): what the command left running finds it closed"}},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().debugListening = true;
        Fake().hasConsole = true;
        Fake().drainError = c.drainError;
        ProcessOutcome outcome;
        outcome.stillRunning = true;
        outcome.errorOutput = "working\n";
        Fake().processScript = {outcome};
        std::u16string buffer = c.line;
        int32 result = c.inJob ? LaunchCommandInJob(&buffer[0], 200) : LaunchCommand(&buffer[0], 200);
        EXPECT_EQ(result, c.result) << c.name;
        ASSERT_EQ(Fake().processes.size(), 1u) << c.name;
        EXPECT_TRUE(Fake().processes[0].errorOutput) << c.name;
        EXPECT_EQ(Fake().pipesDrained, c.drained) << c.name;
        EXPECT_EQ(Fake().processesLeftRunning, c.leftRunning) << c.name;
        EXPECT_EQ(TraceLinesBeginning("morvtest: error output not"), c.trace) << c.name;
        EXPECT_EQ(Fake().openHandles, 0u) << c.name << ": every handle closed or handed on";
    }
}

// A command outside a job that has ended, while the child it left running writes on its
// error output without pause, is seen to have ended: with no deadline the wait would
// otherwise read that pipe for as long as the child writes. The pipe is handed on.
TEST_F(TraceTest, AnEndIsSeenWhileAChildLeftRunningKeepsWriting) {
    for (const std::u16string line : {u"conv a b", u">conv a b"}) {
        Restart();
        Fake().debugListening = true;
        Fake().hasConsole = true;
        ProcessOutcome outcome;
        outcome.leavesChild = true;
        outcome.childErrorOutput = std::string(100, 'w') + "\n";
        Fake().processScript = {outcome};
        std::u16string buffer = line;
        EXPECT_EQ(LaunchCommand(&buffer[0], 0), Success) << Narrow(line);
        EXPECT_EQ(TraceLinesBeginning("morvtest: command ended"),
                  (Lines{"morvtest: command ended with exit code 0 after 0 ms"}))
            << Narrow(line);
        EXPECT_EQ(Fake().pipesDrained, 1u) << Narrow(line) << ": the pipe read on";
        EXPECT_EQ(Fake().childrenRunning, 1u) << Narrow(line) << ": the child left running";
        EXPECT_EQ(Fake().openHandles, 0u) << Narrow(line);
    }
}

TEST_F(TraceTest, TracingNeverKeepsACommandFromStarting) {
    // No pipe: the command starts as without a listener.
    Fake().debugListening = true;
    Fake().createPipeError = 8;
    EXPECT_EQ(Launch(u"&>conv"), Success);
    ASSERT_EQ(Fake().processes.size(), 1u);
    EXPECT_FALSE(Fake().processes[0].errorOutput);
    EXPECT_EQ(TraceLinesBeginning("morvtest: error output"), (Lines{"morvtest: error output not caught: no pipe (error 8)"}));

    // A start with the pipe that fails is made again without it.
    Restart();
    Fake().debugListening = true;
    ProcessOutcome refused;
    refused.createError = 87;
    Fake().processScript = {refused, ProcessOutcome()};
    EXPECT_EQ(Launch(u"&>conv"), Success);
    ASSERT_EQ(Fake().processes.size(), 2u);
    EXPECT_TRUE(Fake().processes[0].errorOutput);
    EXPECT_FALSE(Fake().processes[1].errorOutput);
    EXPECT_TRUE(Fake().boxes.empty());
    EXPECT_EQ(Fake().openHandles, 0u);

    // A program that is not there: one line says so, tried once, and the box's text follows.
    Restart();
    Fake().debugListening = true;
    Fake().createProcessError = 2;
    EXPECT_EQ(Launch(u"&>conv a"), BrokenData);
    EXPECT_EQ(Fake().boxes.size(), 1u);
    EXPECT_EQ(Fake().processes.size(), 1u) << "asked for once";
    EXPECT_EQ(TraceLines(), (Lines{"morvtest: command &>conv a",
                                   "morvtest: command not started: its program was not found (error 2)",
                                   "morvtest: box: File execute error(2,conv a) The system cannot find the file specified."}));
    EXPECT_EQ(Fake().openHandles, 0u);

    // Another failure to start is tried again without the listener.
    Restart();
    Fake().debugListening = true;
    Fake().createProcessError = 5;
    EXPECT_EQ(Launch(u"&>conv a"), BrokenData);
    EXPECT_EQ(TraceLines(), (Lines{"morvtest: command &>conv a",
                                   "morvtest: command not started with its error output caught (error 5): started without it",
                                   "morvtest: command not started: error 5",
                                   "morvtest: box: File execute error(5,conv a) Access is denied."}));
}

TEST_F(TraceTest, DefinitionsLoadedAndTheTypeThatMatched) {
    const struct {
        const char* name;
        std::string definition;
        const char16_t* path;
        Lines trace;
    } cases[] = {
        {"no settings, LF line ends", ":Pictures\n*.png\nconv\n\n*.gif\nconv\n", u"C:\\p\\a.gif",
         {"morvtest: definition file C:\\Tools\\morvarc.cfg: 2 types; settings: none (deadline 120000 ms)",
          "morvtest: C:\\p\\a.gif: type *.gif (line 5)", "morvtest: IsSupportedW C:\\p\\a.gif: 1"}},
        {"both settings, CR LF", "CommandTimeout=30\r\nEnableGetPictureInfo\r\n*.png;*.apng\r\nconv\r\n",
         u"C:\\p\\b.apng",
         {"morvtest: definition file C:\\Tools\\morvarc.cfg: 1 type; settings: CommandTimeout, EnableGetPictureInfo "
          "(deadline 30000 ms)",
          "morvtest: C:\\p\\b.apng: type *.png;*.apng (line 3)", "morvtest: IsSupportedW C:\\p\\b.apng: 1"}},
        {"no deadline", "CommandTimeout=0\r\n*.png\r\n", u"C:\\p\\a.png",
         {"morvtest: definition file C:\\Tools\\morvarc.cfg: 1 type; settings: CommandTimeout (no deadline)",
          "morvtest: C:\\p\\a.png: type *.png (line 2)", "morvtest: IsSupportedW C:\\p\\a.png: 1"}},
        {"a deadline that is no number", "CommandTimeout=soon\r\n*.png\r\n", u"C:\\p\\a.jpg",
         {"morvtest: definition file C:\\Tools\\morvarc.cfg: 1 type; settings: CommandTimeout, not a number of "
          "seconds (deadline 120000 ms)",
          "morvtest: C:\\p\\a.jpg: no type matches", "morvtest: IsSupportedW C:\\p\\a.jpg: 0"}},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().debugListening = true;
        WriteDefinition(c.definition);
        // The return value is not checked here because the last trace line of each row ends with
        // it.
        IsSupportedW(c.path, 0);
        EXPECT_EQ(TraceLines(), c.trace) << c.name;
    }
    // No definition is written after this restart, so loading fails, and the trace has to say so
    // instead of giving a count of types.
    Restart();
    Fake().debugListening = true;
    IsSupportedW(u"C:\\p\\a.png", 0);
    EXPECT_EQ(TraceLinesBeginning("morvtest: definition"),
              (Lines{"morvtest: definition file C:\\Tools\\morvarc.cfg cannot be loaded"}));
}

using TraceImageTest = image_test::ImageTest;

// A 3x2 picture with 24 bits has rows of 9 bytes padded to 12, so 24 bytes of bits; with the file
// header of 14 and the info header of 40 that makes the 78 bytes in the trace. The first part
// covers a good conversion, the second the failures through several exports.
TEST_F(TraceImageTest, EachExportsResultAndTheBitmapRead) {
    Fake().debugListening = true;
    // Nothing kept: the same file is converted again by another converter.
    WriteDefinition("PictureCache=0\r\n*.src\r\n&>conv %src% %dst%\r\n");
    FakeAddFile(u"C:\\p\\a.src", "source");
    image_test::ConverterWrites(image_test::Picture24(3, 2));
    void* header = nullptr;
    void* bits = nullptr;
    EXPECT_EQ(GetPictureW(u"C:\\p\\a.src", 0, InputFile, &header, &bits, nullptr, 0), Success);
    image_test::TakeBlock(header);
    image_test::TakeBlock(bits);
    const std::string bitmap = Narrow(image_test::TempName(u"mvim1.bmp"));
    EXPECT_EQ(TraceLinesBeginning("morvtest: bitmap") + TraceLinesBeginning("morvtest: GetPicture"),
              (Lines{"morvtest: bitmap " + bitmap + ": 3x2, 24 bits, 78 bytes (header block 40, bits block 24)",
                     "morvtest: GetPictureW C:\\p\\a.src: 0 Success"}));

    // Drops the lines of the successful call, so that the second comparison sees only what
    // follows.
    Fake().debugOutput.clear();
    image_test::ConverterWrites("not a bitmap");
    EXPECT_EQ(GetPicture("C:\\p\\a.src", 0, InputFile, &header, &bits, nullptr, 0), BrokenData);
    // Still 1 although the conversion of this very file has just failed.
    EXPECT_EQ(IsSupportedW(u"C:\\p\\a.src", 0), 1);
    EXPECT_EQ(GetPictureW("abc", 3, InputMemory, &header, &bits, nullptr, 0), BrokenData);
    EXPECT_EQ(GetPreview(nullptr, 0, 0, &header, &bits, nullptr, 0), NotImplemented);
    // The shorter beginning "GetP" takes in GetPicture, GetPictureW and GetPreview at once and
    // leaves out the line of IsSupportedW. Each line names its source: the path, the size of the
    // memory input, or "(no path)" for null.
    EXPECT_EQ(TraceLinesBeginning("morvtest: bitmap") + TraceLinesBeginning("morvtest: GetP"),
              (Lines{"morvtest: bitmap " + bitmap + " (12 bytes) not taken: 3 BrokenData",
                     // Memory input of 3 bytes: its names are numbered from 4.
                     "morvtest: bitmap " + Narrow(image_test::TempName(u"mvim4.bmp")) + " (12 bytes) not taken: 3 BrokenData",
                     "morvtest: GetPicture C:\\p\\a.src: 3 BrokenData",
                     "morvtest: GetPictureW memory of 3 bytes: 3 BrokenData",
                     "morvtest: GetPreview (no path): -1 NotImplemented"}));
}

}  // namespace
