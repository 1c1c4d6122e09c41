// The process launcher over the fake seam: the prefixes of a command line and what they
// make of the start, how the process is waited for, which exit codes count, and the box
// for a command line that cannot be started.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core_test.h"
#include "host_interface.h"
#include "launcher.h"

namespace {

class LauncherTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        Install();
    }

    void Restart() {
        CoreTest::Restart();
        Install();
    }

    // Where a program named without a folder is found: the system folder, nowhere else.
    static void Install() {
        Fake().everyProgramInstalled = false;
        Fake().environment[u"SYSTEMROOT"] = u"C:\\Windows";
        Fake().environment[u"PATH"] = u"C:\\Tools;C:\\More Tools";
        FakeAddFolder(u"C:\\Windows");
        FakeAddFolder(u"C:\\Windows\\system32");
        for (const char16_t* program : {u"conv.exe", u"prog.exe", u"&conv.exe", u">conv.exe"})
            FakeAddFile(std::u16string(u"C:\\Windows\\system32\\") + program, "MZ");
    }

    static int32 Launch(const std::u16string& line, uint32 deadline = kProcessEndWait) {
        std::u16string buffer = line;  // writable and terminated, as the runner's line buffer
        return LaunchCommand(&buffer[0], deadline);
    }
};

using Texts = std::vector<std::string>;

bool Made(const Texts& calls, const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

// Both calls made, the first before the second.
bool Before(const Texts& calls, const std::string& first, const std::string& second) {
    auto a = std::find(calls.begin(), calls.end(), first);
    auto b = std::find(calls.begin(), calls.end(), second);
    return a != calls.end() && b != calls.end() && a < b;
}

// What every launch leaves, whatever its result: every handle closed (thread, process,
// job, pipes), every pipe's watch ended, no lock held, no heap block.
void ExpectNothingLeft(const std::string& name) {
    EXPECT_EQ(Fake().openHandles, 0u) << name << ": every handle closed";
    EXPECT_EQ(Fake().pipeWatchesOpen, 0u) << name << ": every watch ended";
    EXPECT_EQ(Fake().pipesClosedWhileWatched, 0u) << name;
    EXPECT_EQ(Fake().heapBlocks.size(), 0u) << name;
}

// An "&" line, and a line run in a job, starts held and runs only once it is in its job;
// once it has ended or been ended, its job is ended with whatever is left in it.
void ExpectRanInItsJob(const std::string& name) {
    const Texts& calls = Fake().processCalls;
    EXPECT_TRUE(Before(calls, "assign", "resume")) << name << ": held until it was in its job";
    EXPECT_TRUE(Made(calls, "terminate job 259")) << name << ": its job ended";
    EXPECT_EQ(Fake().childrenRunning, 0u) << name;
}

TEST_F(LauncherTest, PrefixesAndTheExitCodeRule) {
    const struct {
        const char* line;
        const char* commandLine;  // what reaches CreateProcess
        uint32 creationFlags;
        uint16 showWindow;
        bool exitCodeCounts;
    } prefixes[] = {
        {"conv a b", "conv a b", 0x04000000u, 1, false},
        {"&conv a b", "conv a b", 0x04000000u, 1, true},
        {">conv a b", "conv a b", 0x04000008u, 0, false},
        {"&>conv a b", "conv a b", 0x04000008u, 0, true},
        {">&conv a b", "&conv a b", 0x04000008u, 0, false},
        {"&&conv a b", "&conv a b", 0x04000000u, 1, true},
        {">>conv a b", ">conv a b", 0x04000008u, 0, false},
        {"&>>conv", ">conv", 0x04000008u, 0, true},
        {"conv &>", "conv &>", 0x04000000u, 1, false},
    };
    const struct {
        const char* name;
        ProcessOutcome outcome;
        int32 whenCounted;  // the result of a line whose exit code counts; Success otherwise
    } outcomes[] = {
        {"exit code 0", {}, Success},
        {"exit code 3", {0, 3}, BrokenData},
        {"exit code -1", {0, 0xFFFFFFFFu}, BrokenData},
        {"still running at the deadline", {0, 0, true}, BrokenData},
        // Not known to have succeeded: never taken for a success.
        {"exit code that cannot be read", {0, 3, false, true}, InternalError},
    };
    for (const auto& p : prefixes) {
        for (const auto& o : outcomes) {
            Restart();
            Fake().processScript = {o.outcome};
            const std::string name = std::string(p.line) + ", " + o.name;
            EXPECT_EQ(Launch(Wide(p.line)), p.exitCodeCounts ? o.whenCounted : Success) << name;
            ASSERT_EQ(Fake().processes.size(), 1u) << name;
            EXPECT_EQ(Narrow(Fake().processes[0].commandLine), p.commandLine) << name;
            const std::string program = std::string(p.commandLine).substr(0, std::string(p.commandLine).find(' '));
            EXPECT_EQ(Narrow(Fake().processes[0].application), "C:\\Windows\\system32\\" + program + ".exe") << name;
            EXPECT_EQ(Fake().processes[0].creationFlags,
                      p.creationFlags | (p.exitCodeCounts ? (uint32)SysCreateSuspended : 0u))
                << name;
            EXPECT_EQ(Fake().processes[0].showWindow, p.showWindow) << name;
            // One deadline of two minutes for the idle wait and the end together.
            EXPECT_EQ(Fake().inputIdleWaits, std::vector<uint32>{kProcessEndWait}) << name;
            ASSERT_FALSE(Fake().pipeWaits.empty()) << name;
            EXPECT_EQ(Fake().pipeWaits[0], kProcessEndWait) << name;
            if (p.exitCodeCounts) {
                ExpectRanInItsJob(name);
            } else {
                EXPECT_FALSE(Made(Fake().processCalls, "job")) << name;
            }
            // Only a line without "&" is left running at its deadline.
            EXPECT_EQ(Fake().processesLeftRunning, !p.exitCodeCounts && o.outcome.stillRunning ? 1u : 0u) << name;
            ExpectNothingLeft(name);
            EXPECT_TRUE(Fake().boxes.empty()) << name;
        }
    }
}

TEST_F(LauncherTest, CommandThatCannotBeStarted) {
    const std::u16string notFound = u"The system cannot find the file specified.\r\n";
    const struct {
        const char* name;
        std::u16string line;
        uint32 error;
        uint32 lcid;
        std::u16string box;
    } cases[] = {
        {"a missing program", u"prog args", 2, 0x0409, u"File execute error(2,prog args)\n\n" + notFound},
        {"in Japanese under 0x0411", u"prog args", 2, 0x0411, u"ファイルが実行できません(2,prog args)\n\n" + notFound},
        {"the detail holds no prefix", u"&>prog args", 2, 0x0409, u"File execute error(2,prog args)\n\n" + notFound},
        {"access denied", u">prog", 5, 0x0409, u"File execute error(5,prog)\n\nAccess is denied.\r\n"},
        // Nothing is left to start behind the prefix: the fake refuses an empty command
        // line with error 2.
        {"& alone", u"&", 0, 0x0409, u"File execute error(2,)\n\n" + notFound},
        {"&> alone", u"&>", 0, 0x0411, u"ファイルが実行できません(2,)\n\n" + notFound},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().lcid = c.lcid;
        Fake().createProcessError = c.error;
        EXPECT_EQ(Launch(c.line), BrokenData) << c.name;
        EXPECT_TRUE(Fake().processWaits.empty()) << c.name << ": nothing to wait for";
        ExpectNothingLeft(c.name);
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().boxes[0].text, c.box) << c.name;
        EXPECT_EQ(Fake().boxes[0].caption, u"morvtest") << c.name;
        EXPECT_EQ(Fake().boxes[0].style, (uint32)SysMbOk) << c.name;
        EXPECT_EQ(Fake().boxes[0].owner, nullptr) << c.name;
    }
}

// CreateProcessW takes a command line of 32767 units with its terminator: Windows
// refuses a longer one (206), wine cuts it and runs what is left. It is refused here with
// the box for a command that cannot be started, before anything is started or looked up.
TEST_F(LauncherTest, CommandLineLongerThanTheSystemTakesIsRefused) {
    const std::u16string tooLong = u"The filename or extension is too long.\r\n";
    const struct {
        const char* prefix;
        usize units;  // of the command line behind the prefix
        bool started;
    } cases[] = {
        {"", 32766, true}, {"", 32767, false}, {"", 40000, false},
        {"&", 32766, true}, {"&>", 32767, false}, {">", 32767, false},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().systemTexts[206] = tooLong;
        const std::u16string command = u"conv " + std::u16string(c.units - 5, u'a');
        const std::string name = std::string(c.prefix) + "conv, " + std::to_string(c.units) + " units";
        EXPECT_EQ(Launch(Wide(c.prefix) + command), c.started ? Success : BrokenData) << name;
        if (c.started) {
            ASSERT_EQ(Fake().processes.size(), 1u) << name;
            EXPECT_EQ(Fake().processes[0].commandLine, command) << name;
            EXPECT_TRUE(Fake().boxes.empty()) << name;
            continue;
        }
        EXPECT_TRUE(Fake().processCalls.empty()) << name;
        EXPECT_TRUE(Fake().searches.empty()) << name;
        ASSERT_EQ(Fake().boxes.size(), 1u) << name;
        EXPECT_EQ(Fake().boxes[0].text, (u"File execute error(206," + command).substr(0, 1023) + tooLong) << name;
    }
}

// The idle wait gets the whole deadline, the wait for the end what is left of it; an "&"
// line still running then is ended, and its end waited for, so that its files are
// closed; a line without "&" is left running.
TEST_F(LauncherTest, OneDeadlineForTheIdleWaitAndTheEnd) {
    const struct {
        const char* name;
        std::u16string line;
        uint32 deadline;
        ProcessOutcome outcome;
        int32 result;
        uint32 idle;     // the idle wait's milliseconds
        uint32 end;      // the first wait for the end
        bool ended;      // ended at its deadline
        uint32 left;     // processes left running
    } cases[] = {
        {"a console program that ends in time", u"&conv", 120000, {}, Success, 120000, 120000, false, 0},
        {"a window that waits for input after 30 s has 90 s left", u"conv", 120000, {0, 0, false, false, 30000}, Success,
         120000, 90000, false, 0},
        {"a window never idle: no time is left for the end", u"conv", 120000, {0, 0, true, false, 200000}, Success,
         120000, 0, false, 1},
        {"an & command still running at the deadline ends with all it started", u"&conv", 2000, {0, 0, true},
         BrokenData, 2000, 2000, true, 0},
        {"an & window never idle ends too", u"&>conv", 5000, {0, 0, true, false, 200000}, BrokenData, 5000, 0, true, 0},
        {"without & it is left running", u"conv", 2000, {0, 0, true}, Success, 2000, 2000, false, 1},
        {"no deadline: both waits without limit, in a job all the same", u"&conv", 0, {}, Success, SysInfinite,
         SysInfinite, false, 0},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().processScript = {c.outcome};
        EXPECT_EQ(Launch(c.line, c.deadline), c.result) << c.name;
        EXPECT_EQ(Fake().inputIdleWaits, std::vector<uint32>{c.idle}) << c.name;
        ASSERT_FALSE(Fake().pipeWaits.empty()) << c.name;
        EXPECT_EQ(Fake().pipeWaits[0], c.end) << c.name;
        // The clock, not a count of slices: no wait outlasts the deadline.
        if (c.deadline != 0) {
            EXPECT_LE(Fake().tickCount, c.deadline) << c.name;
        }
        EXPECT_EQ(Made(Fake().processCalls, "wait " + std::to_string(kEndedWait)), c.ended) << c.name;
        if (c.line[0] == u'&') {
            ExpectRanInItsJob(c.name);
        }
        EXPECT_EQ(Fake().processesLeftRunning, c.left) << c.name;
        ExpectNothingLeft(c.name);
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
    }
}

// A command that is to end with everything it starts, and that cannot be put in a job,
// never runs: it is ended while still held (with what a held start may have begun where
// the system cannot hold it), every handle is closed, and it counts as a command that
// cannot be started, with the box that names the job's error. Whatever the deadline.
TEST_F(LauncherTest, ACommandThatCannotBePutInItsJobNeverRuns) {
    const struct {
        const char* name;
        bool jobFails;
        bool assignFails;
        uint32 error;
        int32 result;
    } failures[] = {
        {"no job", true, false, SysErrorNotEnoughMemory, OutOfMemory},
        {"the job refuses the process", false, true, SysErrorAccessDenied, BrokenData},
    };
    const struct {
        const char* name;
        std::u16string line;
        bool inJob;  // LaunchCommandInJob
        uint32 deadline;
    } commands[] = {
        {"an & line", u"&conv", false, 2000},
        {"an & line without deadline", u"&>conv", false, 0},
        {"a line run in a job without &", u"conv", true, 2000},
    };
    for (const auto& f : failures) {
        for (const auto& c : commands) {
            Restart();
            Fake().jobFails = f.jobFails;
            Fake().assignFails = f.assignFails;
            ProcessOutcome outcome;
            outcome.stillRunning = true;
            outcome.leavesChild = true;
            Fake().processScript = {outcome};
            const std::string name = std::string(c.name) + ", " + f.name;
            std::u16string buffer = c.line;
            int32 result = c.inJob ? LaunchCommandInJob(&buffer[0], c.deadline) : LaunchCommand(&buffer[0], c.deadline);
            EXPECT_EQ(result, f.result) << name;
            const Texts& calls = Fake().processCalls;
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume"), 0) << name << ": it never ran";
            EXPECT_EQ(Fake().processesLeftRunning, 0u) << name;
            EXPECT_EQ(Fake().childrenRunning, 0u) << name;
            EXPECT_EQ(Fake().openHandles, 0u) << name;
            ASSERT_EQ(Fake().boxes.size(), 1u) << name;
            const std::u16string head = u"File execute error(" + Wide(std::to_string(f.error)) + u",conv)";
            EXPECT_EQ(Fake().boxes[0].text.substr(0, head.size()), head) << name;
        }
    }
}

// When the system fails the launcher, a command is never taken for one that ran, and
// nothing of it is left running to write into the request's files afterwards: a wait that
// fails tells nothing of its end, so it is ended, with or without "&"; a held start that
// cannot be resumed never runs and is ended at once; a job that cannot be ended has its
// process ended alone and fails the line, and closing the job ends what is left in it.
TEST_F(LauncherTest, WhenTheSystemFailsTheCommandIsEndedAndTheLineFails) {
    const struct {
        const char* name;
        std::u16string line;
        uint32 deadline;
        std::function<void(ProcessOutcome*)> outcome;
        bool terminateJobFails;
        int32 result;
        bool processEnded;   // ended by its process, its job failing or missing
        bool endAwaited;     // its end waited for once it was ended
    } cases[] = {
        {"an & line whose wait fails", u"&conv", 120000,
         [](ProcessOutcome* o) { o->stillRunning = o->waitFails = true; }, false, InternalError, false, true},
        {"a line without & whose wait fails", u"conv", 120000,
         [](ProcessOutcome* o) { o->stillRunning = o->waitFails = true; }, false, InternalError, true, true},
        {"a held start that cannot be resumed", u"&conv", 120000,
         [](ProcessOutcome* o) { o->stillRunning = o->resumeFails = true; }, false, InternalError, false, true},
        {"a job that cannot be ended at the deadline: its process is", u"&conv", 2000,
         [](ProcessOutcome* o) { o->stillRunning = true; }, true, BrokenData, true, true},
        {"a failed wait and a job that cannot be ended", u"&conv", 120000,
         [](ProcessOutcome* o) { o->stillRunning = o->waitFails = true; }, true, InternalError, true, true},
        {"what an & line left running cannot be ended", u"&conv", 120000, [](ProcessOutcome*) {}, true,
         InternalError, false, false},
    };
    for (const auto& c : cases) {
        Restart();
        ProcessOutcome outcome;
        c.outcome(&outcome);
        outcome.leavesChild = true;
        Fake().processScript = {outcome};
        Fake().terminateJobFails = c.terminateJobFails;
        EXPECT_EQ(Launch(c.line, c.deadline), c.result) << c.name;
        const Texts& calls = Fake().processCalls;
        if (c.line[0] == u'&') {
            EXPECT_TRUE(Made(calls, "terminate job 259")) << c.name << ": its job ended";
        }
        EXPECT_EQ(Made(calls, "terminate process 259"), c.processEnded) << c.name;
        EXPECT_EQ(Made(calls, "wait " + std::to_string(kEndedWait)), c.endAwaited) << c.name;
        EXPECT_EQ(Fake().processesLeftRunning, 0u) << c.name;
        // Closing the job ends what ending it could not.
        EXPECT_EQ(Fake().childrenRunning, c.line[0] == u'&' ? 0u : 1u) << c.name;
        ExpectNothingLeft(c.name);
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
    }
}

// A program that cannot be looked up is not started, and the box says why: the search's
// own reason, or the memory that it needed. Only a name that is nowhere is "not found".
TEST_F(LauncherTest, LookUpThatFailsSaysWhy) {
    const struct {
        const char* name;
        std::function<void()> fail;
        uint32 code;
        int32 result;
    } cases[] = {
        {"no memory for the program's path", [] { Fake().failAllocationNumber = Fake().heapAllocations + 1; }, 8,
         OutOfMemory},
        {"no memory for the folders to search", [] { Fake().failAllocationNumber = Fake().heapAllocations + 2; }, 8,
         OutOfMemory},
        {"the search fails", [] { Fake().searchError = SysErrorAccessDenied; }, 5, BrokenData},
        {"the program is nowhere", [] {}, 2, BrokenData},
    };
    for (const auto& c : cases) {
        Restart();
        c.fail();
        EXPECT_EQ(Launch(u"nowhere args"), c.result) << c.name;
        EXPECT_TRUE(Fake().processes.empty()) << c.name;
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        const std::u16string head = u"File execute error(" + Wide(std::to_string(c.code)) + u",nowhere args)\n\n";
        EXPECT_EQ(Fake().boxes[0].text.substr(0, head.size()), head) << c.name;
        EXPECT_EQ(Fake().heapBlocks.size(), 0u) << c.name;
    }
}

// A command that leaves a child running (a writer that would put its file in place after
// the request): an "&" command, whose end the block waits for, takes it along when it
// ends, in time or at its deadline, with or without one, and so does any command run in a
// job (a member command, whose folder the request owns); any other command leaves it, and
// is itself left running at its deadline.
TEST_F(LauncherTest, WhatAnAmpersandCommandLeftRunningEndsWithIt) {
    const struct {
        const char* line;
        bool inJob;  // LaunchCommandInJob
        uint32 deadline;
        bool stillRunning;
        int32 result;
        uint32 left;  // its children, and itself, still running afterwards
    } cases[] = {
        {"&conv", false, 120000, false, Success, 0}, {"&>conv", false, 120000, false, Success, 0},
        {"&conv", false, 0, false, Success, 0},      {"&conv", false, 2000, true, BrokenData, 0},
        {"conv", false, 120000, false, Success, 1},  {">conv", false, 0, false, Success, 1},
        {"conv", false, 2000, true, Success, 2},     {"conv", true, 120000, false, Success, 0},
        {">conv", true, 0, false, Success, 0},       {"conv", true, 2000, true, BrokenData, 0},
        {"&>conv", true, 2000, true, BrokenData, 0},
    };
    for (const auto& c : cases) {
        Restart();
        ProcessOutcome outcome;
        outcome.stillRunning = c.stillRunning;
        outcome.leavesChild = true;
        Fake().processScript = {outcome};
        const std::string name = std::string(c.line) + (c.inJob ? " in a job" : "") + ", deadline " +
                                 std::to_string(c.deadline) + (c.stillRunning ? ", still running then" : ", ends in time");
        std::u16string buffer = Wide(c.line);
        int32 result = c.inJob ? LaunchCommandInJob(&buffer[0], c.deadline) : LaunchCommand(&buffer[0], c.deadline);
        EXPECT_EQ(result, c.result) << name;
        EXPECT_EQ(Fake().childrenRunning + Fake().processesLeftRunning, c.left) << name;
        EXPECT_EQ(Fake().processes[0].creationFlags & SysCreateSuspended, c.inJob || c.line[0] == '&' ? 4u : 0u) << name;
        EXPECT_EQ(Fake().openHandles, 0u) << name;
    }
}

TEST(BareProgramName, OnlyANameWithoutFolderIsLookedUp) {
    const struct {
        std::u16string command;
        std::u16string name;  // empty: it names its folder, or nothing
    } cases[] = {
        {u"conv a b", u"conv"},
        {u"conv.exe", u"conv.exe"},
        {u"\"my tool\" a", u"my tool"},
        {u"conv\ta", u"conv"},
        {u"C:\\tools\\conv.exe a", u""},
        {u"\"C:\\my tools\\conv\" a", u""},
        {u"bin\\conv a", u""},
        {u"..\\conv", u""},
        {u".\\conv", u""},
        {u"sub/conv", u""},
        {u"C:conv", u""},
        {u"\\\\server\\share\\conv", u""},
        {u"", u""},
        {u"\"\" a", u""},
    };
    for (const auto& c : cases) {
        char16_t name[kPathUnits];
        int32 bare = BareProgramName(c.command.c_str(), name, kPathUnits);
        EXPECT_EQ(bare, c.name.empty() ? 0 : 1) << Narrow(c.command);
        if (bare) {
            EXPECT_EQ(std::u16string(name), c.name) << Narrow(c.command);
        }
    }
    char16_t small[8];
    EXPECT_EQ(BareProgramName(u"longername a", small, 8), 1) << "a bare name, too long to look up";
    EXPECT_EQ(small[0], 0);
}

TEST(KeepFullFolders, OnlyFullFoldersStay) {
    const struct {
        std::u16string folders;
        std::u16string kept;
    } cases[] = {
        {u"C:\\a;D:\\b c;z:\\", u"C:\\a;D:\\b c;z:\\"},
        {u"C:/a;\\\\srv\\share;//srv/share/sub;\\\\?\\C:\\long", u"C:/a;\\\\srv\\share;//srv/share/sub;\\\\?\\C:\\long"},
        {u";C:\\host", u"C:\\host"},
        {u"C:\\a;;;C:\\b;", u"C:\\a;C:\\b"},
        {u".;..;.\\x;..\\y;bin;C:\\kept", u"C:\\kept"},
        {u"C:;C:rel;\\rooted;/rooted;1:\\x; C:\\blank", u""},
        {u"\\\\;\\\\server;\\\\server\\;\\\\\\share;\\\\server\\\\share", u""},
        {u"%SystemRoot%\\system32;\"C:\\quoted\";C:\\last", u"C:\\last"},
        {u"", u""},
        {u";", u""},
    };
    for (const auto& c : cases) {
        std::u16string list = c.folders;
        uint32 length = KeepFullFolders(&list[0]);
        EXPECT_EQ(std::u16string(list.c_str()), c.kept) << Narrow(c.folders);
        EXPECT_EQ(length, c.kept.size()) << Narrow(c.folders);
    }
}

TEST_F(LauncherTest, ProgramWithoutFolderIsFoundAsTheSystemWouldButNeverInTheCurrentFolder) {
    auto arrange = [] {
        Fake().hostProgramPath = u"C:\\Host\\viewer.exe";
        FakeAddFolder(u"C:\\Tools");
        FakeAddFile(u"C:\\Tools\\onpath.exe", "MZ");
        FakeAddFolder(u"C:\\Host");
        FakeAddFile(u"C:\\Host\\beside.exe", "MZ");
        FakeAddFile(u"C:\\Windows\\system32\\beside.exe", "MZ");
    };
    const struct {
        const char* name;
        std::u16string line;
        std::u16string application;  // empty: none given
        bool started;
    } cases[] = {
        {"in the system folder", u"conv a", u"C:\\Windows\\system32\\conv.exe", true},
        {"on PATH", u"&onpath a", u"C:\\Tools\\onpath.exe", true},
        {"beside the host first, as the system looks", u"beside", u"C:\\Host\\beside.exe", true},
        {"with its own extension", u"conv.exe a", u"C:\\Windows\\system32\\conv.exe", true},
        {"nowhere but in the current folder: not started", u"planted a", u"", false},
        {"named with its folder: as it stands", u"C:\\bin\\tool a", u"", true},
        {"named relative to the current folder: as it stands", u".\\tool a", u"", true},
    };
    for (const auto& c : cases) {
        Restart();
        arrange();
        EXPECT_EQ(Launch(c.line), c.started ? Success : BrokenData) << c.name;
        if (!c.started) {
            EXPECT_TRUE(Fake().processes.empty()) << c.name;
            ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
            EXPECT_EQ(Fake().boxes[0].text.substr(0, 24), u"File execute error(2,pla") << c.name;
            continue;
        }
        ASSERT_EQ(Fake().processes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().processes[0].application, c.application) << c.name;
        EXPECT_EQ(Fake().processes[0].commandLine, c.line[0] == u'&' ? c.line.substr(1) : c.line) << c.name;
    }
    Restart();
    arrange();
    Launch(u"conv");
    ASSERT_EQ(Fake().searches.size(), 1u);
    EXPECT_EQ(Fake().searches[0],
              u"C:\\Host;C:\\Windows\\system32;C:\\Windows\\system;C:\\Windows;C:\\Tools;C:\\More Tools|conv|.exe");
}

// A program named with its folder outside quotes is found as CreateProcessW finds it, each
// run up to a blank tried in turn, and started by its path; a path with a blank reaches the
// program in quotes, so that its arguments are the ones written.
TEST_F(LauncherTest, UnquotedProgramPathIsFoundAsTheSystemFindsIt) {
    const std::u16string sevenZip = u"C:\\Program Files\\7-Zip\\7z.exe";
    const struct {
        const char* name;
        std::u16string line;
        bool planted;                 // C:\Program.exe is there
        std::u16string application;   // empty: none given
        std::u16string commandLine;   // as the process gets it
    } cases[] = {
        {"a blank in the path", u"&>C:\\Program Files\\7-Zip\\7z.exe x a.7z", false, sevenZip,
         u"\"C:\\Program Files\\7-Zip\\7z.exe\" x a.7z"},
        {"a program at the first blank runs in its place", u"C:\\Program Files\\7-Zip\\7z.exe x", true,
         u"C:\\Program.exe", u"C:\\Program Files\\7-Zip\\7z.exe x"},
        {".exe added to a name without extension", u"C:\\Program Files\\7-Zip\\7z x", false, sevenZip,
         u"\"C:\\Program Files\\7-Zip\\7z\" x"},
        {"two blanks in a row", u"C:\\Program Files\\7-Zip\\7z.exe  x", false, sevenZip,
         u"\"C:\\Program Files\\7-Zip\\7z.exe\"  x"},
        {"the whole line", u"C:\\Program Files\\7-Zip\\7z", false, sevenZip, u"\"C:\\Program Files\\7-Zip\\7z\""},
        {"a path without a blank", u"C:\\Tools\\conv a b", false, u"C:\\Tools\\conv.exe", u"C:\\Tools\\conv a b"},
        {"a folder is no program", u"C:\\Tools.d x", false, u"", u"C:\\Tools.d x"},
        {"quoted: as it stands", u"\"C:\\Program Files\\7-Zip\\7z.exe\" x", true, u"",
         u"\"C:\\Program Files\\7-Zip\\7z.exe\" x"},
        {"nothing there: the system's search", u"C:\\Program Files\\none.exe x", false, u"",
         u"C:\\Program Files\\none.exe x"},
    };
    for (const auto& c : cases) {
        Restart();
        FakeAddFolder(u"C:\\Program Files");
        FakeAddFolder(u"C:\\Program Files\\7-Zip");
        FakeAddFile(sevenZip, "MZ");
        FakeAddFolder(u"C:\\Tools");
        FakeAddFile(u"C:\\Tools\\conv.exe", "MZ");
        FakeAddFolder(u"C:\\Tools.d");
        if (c.planted) FakeAddFile(u"C:\\Program.exe", "MZ");
        EXPECT_EQ(Launch(c.line), Success) << c.name;
        ASSERT_EQ(Fake().processes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().processes[0].application, c.application) << c.name;
        EXPECT_EQ(Fake().processes[0].commandLine, c.commandLine) << c.name;
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
    }
}

// The system takes an empty or relative folder of a search list against the current
// folder: such folders are left out, so that what lies in the current folder is never
// started, whichever way the list comes to name it.
TEST_F(LauncherTest, OnlyFullFoldersAreSearched) {
    const std::u16string systemFolders = u"C:\\Windows\\system32;C:\\Windows\\system;C:\\Windows";
    const struct {
        const char* name;
        std::u16string hostProgram;  // as the null module names it; empty: not known
        std::u16string path;         // PATH
        bool systemRoot;             // SystemRoot is set
        std::u16string searched;     // the folders that the search gets
    } cases[] = {
        {"an empty element of PATH", u"C:\\Host\\viewer.exe", u"C:\\Tools;;C:\\More", true,
         u"C:\\Host;" + systemFolders + u";C:\\Tools;C:\\More"},
        {"PATH ending in \";\"", u"C:\\Host\\viewer.exe", u"C:\\Tools;", true,
         u"C:\\Host;" + systemFolders + u";C:\\Tools"},
        {"a \".\" element of PATH", u"C:\\Host\\viewer.exe", u".;C:\\Tools", true,
         u"C:\\Host;" + systemFolders + u";C:\\Tools"},
        {"relative elements of PATH", u"C:\\Host\\viewer.exe", u"bin;..\\up;\\rooted;C:drive;C:\\Tools", true,
         u"C:\\Host;" + systemFolders + u";C:\\Tools"},
        {"a share named in full is kept", u"C:\\Host\\viewer.exe", u"\\\\server\\share\\bin", true,
         u"C:\\Host;" + systemFolders + u";\\\\server\\share\\bin"},
        {"the host's folder not known", u"", u"C:\\Tools", true, systemFolders + u";C:\\Tools"},
        {"SystemRoot not set", u"C:\\Host\\viewer.exe", u"C:\\Tools", false, u"C:\\Host;C:\\Tools"},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().hostProgramPath = c.hostProgram;
        Fake().environment[u"PATH"] = c.path;
        if (!c.systemRoot) Fake().environment.erase(u"SYSTEMROOT");
        Fake().currentFolder = u"C:\\Browsed";
        FakeAddFolder(u"C:\\Browsed");
        FakeAddFolder(u"C:\\Browsed\\bin");
        FakeAddFile(u"C:\\Browsed\\planted.exe", "MZ");
        FakeAddFile(u"C:\\Browsed\\bin\\planted.exe", "MZ");
        FakeAddFolder(u"C:\\Browsed\\%SystemRoot%");
        FakeAddFolder(u"C:\\Browsed\\%SystemRoot%\\system32");
        FakeAddFile(u"C:\\Browsed\\%SystemRoot%\\system32\\planted.exe", "MZ");
        EXPECT_EQ(Launch(u"planted a"), BrokenData) << c.name;
        EXPECT_TRUE(Fake().processes.empty()) << c.name;
        EXPECT_EQ(Fake().boxes.size(), 1u) << c.name;
        if (!Fake().boxes.empty()) {
            EXPECT_EQ(Fake().boxes[0].text.substr(0, 24), u"File execute error(2,pla") << c.name;
        }
        EXPECT_EQ(Fake().searches, std::vector<std::u16string>{c.searched + u"|planted|.exe"}) << c.name;
    }
}

}  // namespace
