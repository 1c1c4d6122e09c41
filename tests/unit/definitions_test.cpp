// The definitions that requests work from while other requests reload them, and the
// first need of several threads at once: one load, one thread-local index.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_test.h"
#include "host_interface.h"
#include "runner.h"

extern "C" int32 ConfigurationDlg(void* parent, int32 mode);

namespace {

class DefinitionsTest : public CoreTest {
protected:
    static std::vector<std::string> Started() {
        std::vector<std::string> lines;
        for (const auto& call : Fake().processes) lines.push_back(Narrow(call.commandLine));
        return lines;
    }
};

// A Yes to the reload question from within a running block (as a host's window thread
// would answer it meanwhile): the block runs on from the text it started with, which
// stays alive until the request gives it back; the next request reads the new file.
TEST_F(DefinitionsTest, ReloadDuringARunTakesEffectForLaterRequestsOnly) {
    WriteDefinition("*.xyz\r\nconv one\r\nconv two\r\n");
    Fake().boxAnswer = SysIdYes;
    Fake().program = [](const std::u16string& line) -> uint32 {
        if (line == u"conv one") {
            WriteDefinition("*.xyz\r\nconv new\r\n");
            EXPECT_EQ(ConfigurationDlg(nullptr, 1), Success);
        }
        return 0;
    };
    {
        RequestDefinitions request;
        uint32 position = 0;
        ASSERT_EQ(FindTypeForPath(&request, u"a.xyz", &position), 1);
        const usize heldBlocks = Fake().heapBlocks.size();
        EXPECT_EQ(RunCommandBlock(request.taken, &position, u"s", u"d"), Success);
        EXPECT_EQ(LoadedText(), nullptr) << "released for the requests that start now";
        EXPECT_EQ(Fake().heapBlocks.size(), heldBlocks) << "the running request's definitions stay";
    }
    EXPECT_EQ(Fake().heapBlocks.size(), 0u) << "the last request freed them";

    RequestDefinitions later;
    uint32 position = 0;
    ASSERT_EQ(FindTypeForPath(&later, u"b.xyz", &position), 1);
    EXPECT_EQ(RunCommandBlock(later.taken, &position, u"s", u"d"), Success);
    EXPECT_EQ(Started(), (std::vector<std::string>{"conv one", "conv two", "conv new"}));
}

// Requests that take the definitions hold them; giving them back after a reload frees
// them, and a request that has them never loads again for a second need.
TEST_F(DefinitionsTest, RequestLoadsOnceAndKeepsItsDefinitions) {
    WriteDefinition("*.png\r\nconv\r\n");
    RequestDefinitions request;
    uint32 block = 0;
    ASSERT_EQ(FindTypeForPath(&request, u"a.png", &block), 1);
    const Definitions* taken = request.taken;
    ReleaseDefinitionFile();
    FakeRemove(kTestDefinitionPath);
    EXPECT_EQ(FindTypeForPath(&request, u"b.png", &block), 1) << "the request's own definitions still match";
    EXPECT_EQ(request.taken, taken);
    EXPECT_EQ(Fake().createFileCalls.size(), 1u);
    EXPECT_TRUE(Fake().boxes.empty());
}

// Threads that need the definitions and a record at the same moment: the file is read
// once and one thread-local index serves them all.
TEST_F(DefinitionsTest, FirstNeedOfManyThreadsLoadsOnceAndAllocatesOneIndex) {
    WriteDefinition("*.png\r\nconv\r\n");
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    enum { kThreads = 8 };
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&ready, i] {
            ready++;
            while (ready < kThreads) std::this_thread::yield();
            std::u16string path = u"C:\\p\\" + std::u16string(1, (char16_t)(u'a' + i)) + u".png";
            EXPECT_EQ(IsSupportedW(path.c_str(), 0), 1);
            EXPECT_EQ(std::u16string(PeekQueryRecord()->path), path) << "each thread keeps its own path";
            PluginEntry(kTestModule, SysThreadDetach);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Fake().createFileCalls.size(), 1u) << "the definition file was read more than once";
    EXPECT_EQ(Fake().tlsAllocs, 1u) << "more than one thread-local index";
    EXPECT_EQ(LoadedTypeCount(), 1u);
}

// Records of threads that are still alive at unload are freed with the rest.
TEST_F(DefinitionsTest, UnloadFreesTheRecordsOfLiveThreads) {
    WriteDefinition("*.png\r\nconv\r\n");
    std::atomic<bool> recorded{false};
    std::atomic<bool> unloaded{false};
    std::thread live([&] {
        EXPECT_EQ(IsSupportedW(u"a.png", 0), 1);
        recorded = true;
        while (!unloaded) std::this_thread::yield();
    });
    while (!recorded) std::this_thread::yield();
    EXPECT_EQ(IsSupportedW(u"b.png", 0), 1);
    PluginEntry(kTestModule, SysProcessDetach);
    EXPECT_EQ(Fake().heapBlocks.size(), 0u) << "a live thread's record outlives the unload";
    unloaded = true;
    live.join();
    PluginEntry(kTestModule, SysProcessAttach);
}

}  // namespace
