// The process launcher over the fake seam: the prefixes of a command line and what they
// make of the start, how the process is waited for, which exit codes count, and the box
// for a command line that cannot be started.
#include <string>
#include <vector>

#include "core_test.h"
#include "launcher.h"

namespace {

class LauncherTest : public CoreTest {
protected:
    static int32 Launch(const std::u16string& line) {
        std::u16string buffer = line;  // writable and terminated, as the runner's line buffer
        return LaunchCommand(&buffer[0]);
    }
};

using Texts = std::vector<std::string>;

// Every start that succeeds: the thread handle at once, idle without limit, then at
// most two minutes for the end, the exit code, and the process handle last.
const Texts kWaitedFor = {"create", "close thread", "idle 4294967295", "wait 120000", "exit code", "close process"};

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
        bool successWhenCounted;
    } outcomes[] = {
        {"exit code 0", {}, true},
        {"exit code 3", {0, 3}, false},
        {"exit code -1", {0, 0xFFFFFFFFu}, false},
        {"still running after the wait (259)", {0, 0, true}, false},
        {"exit code that cannot be read stays 0", {0, 3, false, true}, true},
    };
    for (const auto& p : prefixes) {
        for (const auto& o : outcomes) {
            Restart();
            Fake().processScript = {o.outcome};
            const std::string name = std::string(p.line) + ", " + o.name;
            EXPECT_EQ(Launch(Wide(p.line)), !p.exitCodeCounts || o.successWhenCounted ? 1 : 0) << name;
            ASSERT_EQ(Fake().processes.size(), 1u) << name;
            EXPECT_EQ(Narrow(Fake().processes[0].commandLine), p.commandLine) << name;
            EXPECT_EQ(Fake().processes[0].creationFlags, p.creationFlags) << name;
            EXPECT_EQ(Fake().processes[0].showWindow, p.showWindow) << name;
            EXPECT_EQ(Fake().processCalls, kWaitedFor) << name;
            EXPECT_EQ(Fake().openHandles, 0u) << name << ": both handles closed";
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
        EXPECT_EQ(Launch(c.line), 0) << c.name;
        EXPECT_EQ(Fake().processCalls, (Texts{"create"})) << c.name << ": no handle to wait for or close";
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().boxes[0].text, c.box) << c.name;
        EXPECT_EQ(Fake().boxes[0].caption, u"morvtest") << c.name;
        EXPECT_EQ(Fake().boxes[0].style, (uint32)SysMbOk) << c.name;
        EXPECT_EQ(Fake().boxes[0].owner, nullptr) << c.name;
    }
}

}  // namespace
