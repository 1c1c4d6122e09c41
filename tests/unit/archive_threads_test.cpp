// Archive requests of several archives and several threads: archives a host comes back to
// are served without commands, one archive asked for by two threads at once is extracted
// once, two archives are extracted side by side, and no lock is held while a command runs,
// a box is up or the host's callback runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_test.h"

namespace {

class ArchiveThreadsTest : public ArchiveExportsTest {
public:
    static int32 List(const char16_t* path) {
        void* handle = nullptr;
        int32 result = GetArchiveInfoW(path, 0, 0, &handle);
        SysLocalFree(handle);
        return result;
    }

    // The pins of the kept archive of that path, read as a request reads them.
    static uint32 Pins(const std::u16string& path) {
        SysAcquireLock(&gArchiveState.cache.lock);
        uint32 pins = 0;
        for (const CachedArchive* entry = gArchiveState.cache.first; entry != nullptr; entry = entry->next)
            if (path == entry->path) pins += entry->pins;
        SysReleaseLock(&gArchiveState.cache.lock);
        return pins;
    }

    // A type that lists its archives with "list <archive>", one member a line, and
    // fetches one with "fetch <archive> <folder> <member>": archives and their members as
    // AddArchive gives them.
    void DefineListing(const std::string& settings = "") { DefineCommands(settings + kListingType); }

    static constexpr const char* kListingType =
        ":Archives\r\n*.zip\r\n!tabs &list %src%\r\n!member &fetch %src% %dst% %member%\r\n";

    // Definitions of that text, whose commands are those of DefineListing and "extract
    // <archive> <folder>", which writes every member, and "fail", which writes nothing and
    // exits with 1. A broken archive's fetch and
    // extraction exit with 1 after they wrote what they write; its more runs after that.
    void DefineCommands(const std::string& text) {
        WriteDefinition(text);
        Fake().program = [this](const std::u16string& line) -> uint32 {
            std::vector<std::u16string> words;
            for (usize at = 0; at <= line.size();) {
                usize blank = line.find(u' ', at);
                if (blank == std::u16string::npos) blank = line.size();
                words.push_back(line.substr(at, blank - at));
                at = blank + 1;
            }
            auto found = archives.find(FakeKey(words[1]));
            if (found == archives.end()) return 2;
            if (words[0] == u"fail") return 1;
            if (words[0] != u"fetch" && words[0] != u"extract") return 0;
            for (const auto& member : found->second.members) {
                if (words[0] != u"extract" && member.first != words[3]) continue;
                std::u16string place = words[2] + u"\\" + member.first;
                std::replace(place.begin(), place.end(), u'/', u'\\');
                AddTree(place, member.second);
            }
            if (found->second.more) found->second.more(words[2]);
            return found->second.broken ? 1 : 0;
        };
        Fake().programOutput = [this](const std::u16string& line) -> std::string {
            std::string listing;
            auto found = archives.find(FakeKey(line.substr(line.find(u' ') + 1)));
            if (line.rfind(u"list ", 0) != 0 || found == archives.end()) return listing;
            for (const auto& member : found->second.members)
                listing += Narrow(member.first) + "\t" + std::to_string(member.second.size()) + "\t2026-01-02 03:04:05\n";
            return listing;
        };
    }

    static int32 Fetch(const char16_t* path, intptr position, std::string* bytes) {
        void* block = nullptr;
        int32 result = GetFileW(path, position, &block, 1 << 8, nullptr, 0);
        if (result == Success) *bytes = std::string((const char*)block, Fake().localBlocks[block]);
        SysLocalFree(block);
        return result;
    }

    static usize Starts() {
        std::lock_guard<std::recursive_mutex> guard(Fake().lock);
        return Fake().processes.size();
    }

    // Until the condition holds; false when it still does not after a long while, which
    // only a request that never comes to it can take (the test then fails, not hangs).
    static bool Until(const std::function<bool()>& condition) {
        for (int i = 0; i < 20000; i++) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(ArchiveThreadsTest, ArchivesAHostComesBackToRunNoCommand) {
    const struct {
        const char* name;
        std::string settings;
        usize archives;  // a, b, ... asked for in turn, twice over
        usize runs;
    } cases[] = {
        {"two archives", "", 2, 2},
        {"eight archives", "", 8, 8},
        {"nine archives: each lets the oldest go", "", 9, 18},
        {"two archives, ArchiveCache=0", "ArchiveCache=0\r\n", 2, 4},
    };
    for (const auto& c : cases) {
        RestartArchive();
        ReleaseDefinitionFile();
        Define(c.settings);
        std::vector<std::u16string> paths;
        for (usize n = 0; n < c.archives; n++) {
            paths.push_back(u"C:\\data\\" + Wide(std::string(1, (char)('a' + n))) + u".zip");
            AddArchive(paths.back(), {{u"m.txt", "member of " + std::to_string(n)}});
        }
        for (int round = 0; round < 2; round++)
            for (const auto& path : paths) EXPECT_EQ(List(path.c_str()), Success) << c.name;
        EXPECT_EQ(Runs(), c.runs) << c.name;
        // Each member is read from its own archive's folder.
        for (usize n = 0; n < c.archives; n++) {
            void* block = nullptr;
            ASSERT_EQ(GetFileW(paths[n].c_str(), 0, &block, 1 << 8, nullptr, 0), Success) << c.name;
            EXPECT_EQ(std::string((const char*)block, Fake().localBlocks[block]), "member of " + std::to_string(n))
                << c.name;
            SysLocalFree(block);
        }
    }
}

// A listed archive takes nothing on disk until a member is asked for: its folder is made
// for the first fetch, and goes with the archive. Something that stands in its place then
// is not the archive's: the fetch fails and reads nothing of it.
TEST_F(ArchiveThreadsTest, AListedArchivesFolderIsMadeForItsFirstMember) {
    for (bool taken : {false, true}) {
        RestartArchive();
        ReleaseDefinitionFile();
        DefineListing("ArchiveCache=0\r\n");
        AddArchive(u"C:\\data\\a.zip", {{u"m.txt", "member of a"}});
        AddArchive(u"C:\\data\\b.zip", {{u"m.txt", "member of b"}});
        ASSERT_EQ(List(u"C:\\data\\a.zip"), Success) << taken;
        const std::u16string work = gArchiveState.workDirectory;
        EXPECT_TRUE(Empty(work)) << taken << ": a listing alone";
        const std::u16string folder = gArchiveState.cache.first->folder;
        if (taken) FakeAddFile(folder, "another's");
        std::string bytes;
        EXPECT_EQ(Fetch(u"C:\\data\\a.zip", 0, &bytes), taken ? FileReadError : Success) << taken;
        EXPECT_EQ(bytes, taken ? "" : "member of a") << taken;
        ASSERT_NE(FakeFind(folder), nullptr) << taken;
        EXPECT_EQ(FakeFind(folder)->folder, !taken) << taken;
        ASSERT_EQ(List(u"C:\\data\\b.zip"), Success) << taken;
        // The evicted archive's place in the work directory is emptied, whatever stood there.
        EXPECT_EQ(FakeFind(folder), nullptr) << taken;
        EXPECT_TRUE(Empty(work)) << taken << ": b only listed";
    }
}

// A listing command handed the archive's folder ("%dst%") finds it made, as a block
// does; the first fetch then uses that folder.
TEST_F(ArchiveThreadsTest, AListingHandedItsFolderFindsItMade) {
    DefineCommands("ArchiveCache=0\r\n:Archives\r\n*.zip\r\n!tabs &list %src% %dst%\r\n"
                   "!member &fetch %src% %dst% %member%\r\n");
    AddArchive(u"C:\\data\\a.zip", {{u"m.txt", "member of a"}});
    auto program = Fake().program;
    auto output = Fake().programOutput;
    std::u16string handed;
    bool stood = false;
    auto listing = [](const std::u16string& line) { return line.rfind(u"list ", 0) == 0; };
    Fake().program = [&](const std::u16string& line) -> uint32 {
        if (!listing(line)) return program(line);
        handed = line.substr(line.rfind(u' ') + 1);
        const auto* entry = FakeFind(handed);
        stood = entry != nullptr && entry->folder;
        return 0;
    };
    Fake().programOutput = [&](const std::u16string& line) {
        return output(listing(line) ? line.substr(0, line.rfind(u' ')) : line);
    };
    ASSERT_EQ(List(u"C:\\data\\a.zip"), Success);
    EXPECT_EQ(handed, std::u16string(gArchiveState.cache.first->folder));
    EXPECT_TRUE(stood) << "the listing command ran before its folder was made";
    std::string bytes;
    EXPECT_EQ(Fetch(u"C:\\data\\a.zip", 0, &bytes), Success);
    EXPECT_EQ(bytes, "member of a");
}

// The second request finds the archive being extracted and waits for it: one command,
// and both see its members.
TEST_F(ArchiveThreadsTest, ArchiveBeingExtractedIsWaitedForNotExtractedTwice) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    AddArchive(kZip, {{u"a.txt", "alpha"}});
    std::atomic<int32> second{-100};
    std::thread other;
    bool waited = false;
    Fake().whileStarting = [&](const std::u16string&) {
        if (other.joinable()) return;
        other = std::thread([&] { second = List(kZip); });
        // The first request's pin, and the second's once it waits.
        waited = Until([&] { return Pins(kZip) == 2; });
    };
    EXPECT_EQ(List(kZip), Success);
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_TRUE(waited) << "the second request never came to wait";
    EXPECT_EQ(second.load(), Success);
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(Pins(kZip), 0u) << "both requests let go";
}

// Those that waited for an extraction that failed get its failure; the next request
// tries again.
TEST_F(ArchiveThreadsTest, WaitersOfAFailedExtractionShareItsResult) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    AddArchive(kZip, {{u"a.txt", "alpha"}}).broken = true;
    std::atomic<int32> second{-100};
    std::thread other;
    bool started = false;
    Fake().whileStarting = [&](const std::u16string&) {
        if (started) return;
        started = true;
        other = std::thread([&] { second = List(kZip); });
        EXPECT_TRUE(Until([&] { return Pins(kZip) == 2; }));
    };
    EXPECT_EQ(List(kZip), BrokenData);
    other.join();
    EXPECT_EQ(second.load(), BrokenData);
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(List(kZip), BrokenData);
    EXPECT_EQ(Runs(), 2u);
}

// Each command waits until the other has started: they can only both end when the two
// archives are extracted at the same time.
TEST_F(ArchiveThreadsTest, TwoArchivesAreExtractedSideBySide) {
    AddArchive(u"C:\\data\\a.zip", {{u"a.txt", "alpha"}});
    AddArchive(u"C:\\data\\b.zip", {{u"b.txt", "bravo"}});
    std::atomic<int32> started{0};
    std::atomic<bool> together{true};
    Fake().whileStarting = [&](const std::u16string&) {
        started++;
        if (!Until([&] { return started.load() == 2; })) together = false;
    };
    std::atomic<int32> a{-100}, b{-100};
    std::thread first([&] { a = List(u"C:\\data\\a.zip"); });
    std::thread second([&] { b = List(u"C:\\data\\b.zip"); });
    first.join();
    second.join();
    EXPECT_TRUE(together.load());
    EXPECT_EQ(a.load(), Success);
    EXPECT_EQ(b.load(), Success);
    EXPECT_EQ(Runs(), 2u);
}

// A request made again on the thread that extracts (as from a box's message loop while a
// command runs) never waits for its own extraction and never extracts: the archive being
// extracted is refused at once, one kept is served.
TEST_F(ArchiveThreadsTest, NestedRequestDuringAnExtractionNeverWaitsForItself) {
    AddArchive(u"C:\\data\\kept.zip", {{u"k.txt", "kept"}});
    AddArchive(u"C:\\data\\a.zip", {{u"a.txt", "alpha"}});
    AddArchive(u"C:\\data\\new.zip", {{u"n.txt", "new"}});
    ASSERT_EQ(List(u"C:\\data\\kept.zip"), Success);
    std::vector<int32> nested;
    Fake().whileStarting = [&](const std::u16string& line) {
        if (line.find(u"a.zip") == std::u16string::npos) return;
        nested.push_back(List(u"C:\\data\\a.zip"));
        nested.push_back(List(u"C:\\data\\kept.zip"));
        nested.push_back(List(u"C:\\data\\new.zip"));
    };
    EXPECT_EQ(List(u"C:\\data\\a.zip"), Success);
    EXPECT_EQ(nested, (std::vector<int32>{InternalError, Success, InternalError}));
    EXPECT_EQ(Runs(), 2u) << "the nested requests extracted nothing";
    EXPECT_EQ(Fake().badLockUses, 0u);
}

// A command, a box of the block and the host's progress callback all run with no lock
// held by any thread: a host whose interface thread waits for the request may answer them.
TEST_F(ArchiveThreadsTest, NoLockIsHeldWhileACommandRunsABoxIsUpOrTheHostIsCalled) {
    WriteDefinition(":Archives\r\n*.zip\r\n?Extracting %src%\r\n&extract %src% %dst%\r\n");
    AddArchive(u"C:\\data\\a.zip", {{u"a.txt", "alpha"}});
    AddArchive(u"C:\\data\\broken.zip", {{u"b.txt", "b"}});
    ProcessOutcome cannotStart;
    cannotStart.createError = SysErrorFileNotFound;  // its box names the command
    Fake().processScript = {ProcessOutcome(), cannotStart};
    std::vector<usize> whileRunning;
    Fake().whileStarting = [&](const std::u16string&) { whileRunning.push_back(FakeHeldLocks()); };
    std::vector<usize> inCallback;
    ProgressCallback callback = [](int32, int32, intptr data) -> int32 {
        ((std::vector<usize>*)data)->push_back(FakeHeldLocks());
        return 0;
    };
    void* block = nullptr;
    EXPECT_EQ(GetFileW(u"C:\\data\\a.zip", 0, &block, 1 << 8, callback, (intptr)&inCallback), Success);
    SysLocalFree(block);
    EXPECT_EQ(GetFileW(u"C:\\data\\broken.zip", 0, &block, 1 << 8, callback, (intptr)&inCallback), BrokenData);
    EXPECT_EQ(whileRunning, (std::vector<usize>{0, 0}));
    EXPECT_EQ(inCallback, (std::vector<usize>{0, 0}));
    ASSERT_GE(Fake().boxes.size(), 3u) << "two messages and the failed command's box";
    for (const auto& box : Fake().boxes) EXPECT_EQ(box.locksHeld, 0u) << Narrow(box.text);
}

// Two threads asking for the cover of one listed archive at once: one member command, the
// second waits for it and gets its result: the member it left, or the failure of a command
// that wrote the whole member and exited with an error (as 7-Zip does on a bad CRC), with
// nothing of it left to read.
TEST_F(ArchiveThreadsTest, OneMemberAskedForByTwoThreadsIsFetchedOnce) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    const struct {
        const char* name;
        bool broken;
        int32 result;
        std::string bytes;
    } cases[] = {
        {"the command succeeds", false, Success, "cover bytes"},
        {"the command fails", true, BrokenData, ""},
    };
    for (const auto& c : cases) {
        RestartArchive();
        DefineListing();
        AddArchive(kZip, {{u"cover.jpg", "cover bytes"}}).broken = c.broken;
        ASSERT_EQ(List(kZip), Success) << c.name;
        std::thread other;
        std::atomic<int32> second{-100};
        std::string secondBytes;
        bool waited = false;
        Fake().whileStarting = [&](const std::u16string& line) {
            if (line.rfind(u"fetch ", 0) != 0 || other.joinable()) return;
            other = std::thread([&] { second = Fetch(kZip, 0, &secondBytes); });
            // The second either waits for this command or starts its own.
            waited = Until([&] {
                std::lock_guard<std::recursive_mutex> guard(Fake().lock);
                return Fake().conditionSleeps != 0 || Fake().processes.size() == 3;
            });
        };
        std::string firstBytes;
        EXPECT_EQ(Fetch(kZip, 0, &firstBytes), c.result) << c.name;
        ASSERT_TRUE(other.joinable()) << c.name;
        other.join();
        Fake().whileStarting = nullptr;
        EXPECT_TRUE(waited) << c.name;
        EXPECT_EQ(second.load(), c.result) << c.name;
        EXPECT_EQ(firstBytes, c.bytes) << c.name;
        EXPECT_EQ(secondBytes, c.bytes) << c.name;
        EXPECT_EQ(Starts(), 2u) << c.name << ": the listing and one member command";
        EXPECT_EQ(FakeFind(ArchiveFolder(1) + u"\\cover.jpg") != nullptr, c.result == Success) << c.name;
    }
}

// A member command that fails, or leaves no file of the listed size, hands nothing over:
// what it left at the member's place goes (a link as a link), and the member asked for
// again runs the command again, until one succeeds.
TEST_F(ArchiveThreadsTest, FailedFetchIsNeverReadAsTheMember) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    const char16_t kOutside[] = u"C:\\Outside\\cover.jpg";
    const std::u16string kPlace = ArchiveFolder(1) + u"\\sub\\cover.jpg";
    enum class Leaves { Bytes, Link, FourGiBMore };
    const struct {
        const char* name;
        bool broken;
        std::string written;  // what it writes at the member's place after the member
        int32 result;
        Leaves leaves = Leaves::Bytes;
    } cases[] = {
        {"writes the whole member and exits with an error", true, "", BrokenData},
        {"writes another size", false, "longer than listed", FileReadError},
        {"writes another size and exits with an error", true, "longer than listed", BrokenData},
        // The link answers for itself: what it points to is never read as the member.
        {"puts a link to a file of the listed size in its place", false, "cover bytes", FileReadError, Leaves::Link},
        {"writes 4 GiB more than listed", false, "cover bytes", FileReadError, Leaves::FourGiBMore},
    };
    for (const auto& c : cases) {
        RestartArchive();
        DefineListing();
        Archive& archive = AddArchive(kZip, {{u"sub/cover.jpg", "cover bytes"}});
        archive.broken = c.broken;
        const std::string written = c.written;
        const Leaves leaves = c.leaves;
        if (!written.empty())
            archive.more = [&, written, leaves](const std::u16string&) {
                if (leaves == Leaves::Link) {
                    AddTree(kOutside, written);
                    FakeRemove(kPlace);
                    FakeAddLink(kPlace, kOutside, false);
                    return;
                }
                AddTree(kPlace, written);
                if (leaves != Leaves::FourGiBMore) return;
                FakeFile* file = FakeFind(kPlace);
                file->sizeOverridden = true;
                file->sizeHigh = 1;
                file->sizeLow = (uint32)written.size();
            };
        ASSERT_EQ(List(kZip), Success) << c.name;
        for (int ask = 1; ask <= 2; ask++) {
            std::string bytes;
            EXPECT_EQ(Fetch(kZip, 0, &bytes), c.result) << c.name << ", request " << ask;
            EXPECT_EQ(FakeFind(kPlace), nullptr) << c.name << ", request " << ask << ": what it left stays";
            EXPECT_EQ(Starts(), 1u + ask) << c.name << ", request " << ask << ": the command runs each time";
        }
        if (c.leaves == Leaves::Link) {
            ASSERT_NE(FakeFind(kOutside), nullptr) << c.name << ": what the link points to stays";
            EXPECT_EQ(FakeFind(kOutside)->bytes, "cover bytes") << c.name;
        }
        archive.broken = false;
        archive.more = nullptr;
        std::string bytes;
        EXPECT_EQ(Fetch(kZip, 0, &bytes), Success) << c.name;
        EXPECT_EQ(bytes, "cover bytes") << c.name;
        EXPECT_EQ(Fetch(kZip, 0, &bytes), Success) << c.name;
        EXPECT_EQ(Starts(), 4u) << c.name << ": a member in place is read again without its command";
        EXPECT_EQ(gArchiveState.cache.bytes, 11u) << c.name << ": only what succeeded counts";
    }
}

// A member command that puts a link in the place of the archive's folder hands over
// nothing behind it: the fetch fails as a block that did so fails, what the link points to
// stays as it was, and the archive is no longer kept (its link goes alone).
TEST_F(ArchiveThreadsTest, ArchiveFolderReplacedByALinkIsNeverReadThrough) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    const char16_t kDecoy[] = u"C:\\decoy";
    DefineListing();
    AddTree(std::u16string(kDecoy) + u"\\m.txt", "decoy!");
    AddArchive(kZip, {{u"m.txt", "member"}}).more = [&](const std::u16string& folder) {
        FakeRemove(folder + u"\\m.txt");
        FakeRemove(folder);
        FakeAddLink(folder, kDecoy, true);
    };
    ASSERT_EQ(List(kZip), Success);
    std::string bytes;
    EXPECT_EQ(Fetch(kZip, 0, &bytes), BrokenData);
    EXPECT_EQ(bytes, "");
    ASSERT_NE(FakeFind(std::u16string(kDecoy) + u"\\m.txt"), nullptr);
    EXPECT_EQ(FakeFind(std::u16string(kDecoy) + u"\\m.txt")->bytes, "decoy!");
    EXPECT_EQ(FakeFind(ArchiveFolder(1)), nullptr) << "the link goes with the archive";
    EXPECT_EQ(List(kZip), Success);
    EXPECT_EQ(Starts(), 3u) << "listed anew";
}

// Kept archives belong to the definitions that made them: a reload that changes their
// type's commands drops what the old ones made, so that a corrected command runs and a type
// whose listing lines were removed extracts its archives whole; a reload that leaves them as
// they were keeps it.
TEST_F(ArchiveThreadsTest, ReloadDropsWhatTheOldCommandsMade) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    const std::string kExtract = ":Archives\r\n*.zip\r\n&extract %src% %dst%\r\n";
    const struct {
        const char* name;
        std::string before;
        std::string after;
        std::string bytes;  // what the member holds afterwards: what the old or the new ones made
        usize starts;       // the commands of both visits
        bool fetched;       // the first visit fetches the member, not only lists the archive
    } cases[] = {
        {"an extracting type reloaded as it was", kExtract, kExtract, "old", 1, true},
        {"its command corrected", kExtract, ":Archives\r\n*.zip\r\n&>extract %src% %dst%\r\n", "new", 2, true},
        {"a listing type reloaded as it was", kListingType, kListingType, "old", 2, true},
        {"its listing lines removed", kListingType, kExtract, "new", 3, true},
        {"its listing lines removed before a member was fetched", kListingType, kExtract, "new", 2, false},
        {"its deadline raised", kListingType, "CommandTimeout=600\r\n" + std::string(kListingType), "new", 4, true},
    };
    for (const auto& c : cases) {
        RestartArchive();
        DefineCommands(c.before);
        AddArchive(kZip, {{u"m.txt", "old"}});
        std::string bytes;
        if (c.fetched) {
            ASSERT_EQ(Fetch(kZip, 0, &bytes), Success) << c.name;
            ASSERT_EQ(bytes, "old") << c.name;
        } else {
            ASSERT_EQ(List(kZip), Success) << c.name;
        }
        archives[FakeKey(kZip)].members = {{u"m.txt", "new"}};
        ReleaseDefinitionFile();
        DefineCommands(c.after);
        for (int visit = 1; visit <= 2; visit++) {
            EXPECT_EQ(Fetch(kZip, 0, &bytes), Success) << c.name << ", visit " << visit;
            EXPECT_EQ(bytes, c.bytes) << c.name << ", visit " << visit;
        }
        EXPECT_EQ(Starts(), c.starts) << c.name;
    }
}

// A listed archive takes room in the cache only for the members fetched: two archives that
// list 3 MB each stay kept under ArchiveCache=1 until one of them is fetched.
TEST_F(ArchiveThreadsTest, ListedArchivesCountOnlyTheMembersFetched) {
    RestartArchive();
    ReleaseDefinitionFile();
    DefineListing("ArchiveCache=1\r\n");
    const char16_t kA[] = u"C:\\data\\a.zip";
    const char16_t kB[] = u"C:\\data\\b.zip";
    AddArchive(kA, {{u"big.bin", std::string(3 << 20, 'a')}, {u"small.txt", "a"}});
    AddArchive(kB, {{u"big.bin", std::string(3 << 20, 'b')}, {u"small.txt", "b"}});
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(List(kA), Success);
        EXPECT_EQ(List(kB), Success);
    }
    EXPECT_EQ(Starts(), 2u) << "both listings kept";
    EXPECT_EQ(gArchiveState.cache.bytes, 0u);
    std::string bytes;
    EXPECT_EQ(Fetch(kA, 1, &bytes), Success);
    EXPECT_EQ(Fetch(kA, 1, &bytes), Success);
    EXPECT_EQ(bytes, "a");
    EXPECT_EQ(Starts(), 3u) << "one member command";
    EXPECT_EQ(gArchiveState.cache.bytes, 1u);
    // 3 MB fetched is over the bound: the archive used before goes.
    EXPECT_EQ(Fetch(kB, 0, &bytes), Success);
    EXPECT_EQ(bytes.size(), 3u << 20);
    EXPECT_EQ(gArchiveState.cache.bytes, 3u << 20);
    EXPECT_EQ(List(kA), Success);
    EXPECT_EQ(Starts(), 5u) << "a listed again";
}

// A request made again on the thread that fetches a member never waits for that fetch:
// the member being fetched is refused at once, one in place is read.
TEST_F(ArchiveThreadsTest, NestedRequestDuringAFetchNeverWaitsForIt) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    DefineListing();
    AddArchive(kZip, {{u"first.txt", "first"}, {u"second.txt", "second"}});
    std::string bytes;
    ASSERT_EQ(Fetch(kZip, 0, &bytes), Success);
    std::vector<int32> nested;
    Fake().whileStarting = [&](const std::u16string& line) {
        if (line.find(u"second.txt") == std::u16string::npos) return;
        std::string unused;
        nested.push_back(Fetch(kZip, 1, &unused));
        nested.push_back(Fetch(kZip, 0, &unused));
    };
    EXPECT_EQ(Fetch(kZip, 1, &bytes), Success);
    EXPECT_EQ(bytes, "second");
    EXPECT_EQ(nested, (std::vector<int32>{InternalError, Success}));
    EXPECT_EQ(Fake().conditionSleeps, 0u);
}

// The command lines started, in order.
std::vector<std::u16string> Started() {
    std::lock_guard<std::recursive_mutex> guard(Fake().lock);
    std::vector<std::u16string> lines;
    for (const auto& process : Fake().processes) lines.push_back(process.commandLine.substr(0, process.commandLine.find(u' ')));
    return lines;
}

// A host that reads on in a listed archive: the second member asked for has the type's
// block extract it whole, and the rest is read where the block left it, in its own folder,
// nothing moved; without a block command, or when the block fails, members are fetched one
// by one. The cover fetched first stays at its place. The cache counts the bytes of each
// file once: the cover's own, and every member that the block left (the cover's copy too).
TEST_F(ArchiveThreadsTest, SecondMemberExtractsTheListedArchiveWhole) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    const struct {
        const char* name;
        std::string block;  // in front of the listing type's lines
        std::vector<std::u16string> started;
        uint64 bytes;
        bool whole;         // the pages are read below the block's folder, not at their places
    } cases[] = {
        {"the block extracts", "&extract %src% %dst%\r\n", {u"list", u"fetch", u"extract"}, 5 + 5 + 8 + 6, true},
        {"no block command", "", {u"list", u"fetch", u"fetch", u"fetch"}, 5 + 8 + 6, false},
        {"the block fails", "&fail %src% %dst%\r\n", {u"list", u"fetch", u"fail", u"fetch", u"fetch"}, 5 + 8 + 6,
         false},
    };
    for (const auto& c : cases) {
        RestartArchive();
        ReleaseDefinitionFile();
        std::string type = kListingType;
        type.insert(type.find("!tabs"), c.block);
        DefineCommands(type);
        AddArchive(kZip, {{u"cover.jpg", "cover"}, {u"sub/page1.jpg", "page one"}, {u"sub/page2.jpg", "page 2"}});
        ASSERT_EQ(List(kZip), Success) << c.name;
        const std::string expected[] = {"cover", "page one", "page 2"};
        for (intptr position = 0; position < 3; position++) {
            std::string bytes;
            EXPECT_EQ(Fetch(kZip, position, &bytes), Success) << c.name << ": " << position;
            EXPECT_EQ(bytes, expected[position]) << c.name << ": " << position;
        }
        // Asked for again, all are in place.
        for (intptr position = 0; position < 3; position++) {
            std::string bytes;
            EXPECT_EQ(Fetch(kZip, position, &bytes), Success) << c.name << ": " << position;
        }
        EXPECT_EQ(Started(), c.started) << c.name;
        EXPECT_EQ(gArchiveState.cache.bytes, c.bytes) << c.name;
        EXPECT_NE(FakeFind(ArchiveFolder(1) + u"\\cover.jpg"), nullptr) << c.name;
        const std::u16string whole = ArchiveFolder(1) + u"\\@whole";
        for (const char16_t* page : {u"\\sub\\page1.jpg", u"\\sub\\page2.jpg"}) {
            EXPECT_EQ(FakeFind(ArchiveFolder(1) + page) != nullptr, !c.whole) << c.name << ": " << Narrow(page);
            EXPECT_EQ(FakeFind(whole + page) != nullptr, c.whole) << c.name << ": " << Narrow(page);
        }
        // The block's folder stays with the archive's, and goes with it at the unload.
        EXPECT_EQ(FakeFind(whole) != nullptr, c.whole) << c.name;
        ReleaseArchiveState();
        EXPECT_EQ(FakeFind(ArchiveFolder(1)), nullptr) << c.name;
        EXPECT_EQ(FakeFind(kWork), nullptr) << c.name;
    }
}

// A member that the whole extraction left, whose file there went (a cleaner, the user), is
// fetched alone by its member command and read at its place from then on; its bytes, which
// the whole extraction counted, count once. One that it did not leave at its listed size is
// fetched alone as well, and counts then. An archive that goes from the cache takes the
// block's folder with it.
TEST_F(ArchiveThreadsTest, MemberGoneFromTheWholeExtractionIsFetchedAloneAndCountedOnce) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    const char16_t kOther[] = u"C:\\data\\b.zip";
    RestartArchive();
    ReleaseDefinitionFile();
    std::string type = kListingType;
    type.insert(type.find("!tabs"), "&extract %src% %dst%\r\n");
    DefineCommands("ArchiveCache=1\r\n" + type);
    AddArchive(kZip, {{u"cover.jpg", "cover"}, {u"page1.jpg", "page one"}, {u"page2.jpg", "page 2"},
                      {u"page3.jpg", "page three"}});
    // The block leaves page3.jpg short of its listed size.
    archives[FakeKey(kZip)].more = [](const std::u16string& folder) {
        if (folder.size() > 7 && folder.compare(folder.size() - 7, 7, u"\\@whole") == 0)
            FakeAddFile(folder + u"\\page3.jpg", "short");
    };
    ASSERT_EQ(List(kZip), Success);
    std::string bytes;
    ASSERT_EQ(Fetch(kZip, 0, &bytes), Success);
    ASSERT_EQ(Fetch(kZip, 1, &bytes), Success);
    EXPECT_EQ(bytes, "page one");
    const std::u16string whole = ArchiveFolder(1) + u"\\@whole";
    // The cover, its copy in the block's folder, and the pages that the block left whole.
    EXPECT_EQ(gArchiveState.cache.bytes, 5u + 5u + 8u + 6u);
    EXPECT_EQ(FakeFind(ArchiveFolder(1) + u"\\page1.jpg"), nullptr) << "read where the block left it";
    FakeRemove(whole + u"\\page2.jpg");
    for (int visit = 0; visit < 2; visit++) {
        EXPECT_EQ(Fetch(kZip, 2, &bytes), Success) << visit;
        EXPECT_EQ(bytes, "page 2") << visit;
        EXPECT_EQ(Fetch(kZip, 3, &bytes), Success) << visit;
        EXPECT_EQ(bytes, "page three") << visit;
    }
    EXPECT_EQ(Started(), (std::vector<std::u16string>{u"list", u"fetch", u"extract", u"fetch", u"fetch"}));
    EXPECT_NE(FakeFind(ArchiveFolder(1) + u"\\page2.jpg"), nullptr) << "fetched alone, to its place";
    EXPECT_EQ(gArchiveState.cache.bytes, 5u + 5u + 8u + 6u + 10u);
    // Another archive's member over the bound of 1 MB: the first archive goes, whole.
    AddArchive(kOther, {{u"big.bin", std::string(2 << 20, 'b')}});
    ASSERT_EQ(Fetch(kOther, 0, &bytes), Success);
    EXPECT_EQ(FakeFind(ArchiveFolder(1)), nullptr);
    EXPECT_EQ(gArchiveState.cache.bytes, 2u << 20);
}

// The request that would extract the archive whole waits for a member fetch in flight
// and does not run it again; a request that comes during the whole extraction waits for
// it and runs no command of its own. When the block fails, its end wakes the waiter as
// well, and both fetch their members one by one.
TEST_F(ArchiveThreadsTest, WholeExtractionWaitsForTheFetchInFlight) {
    const char16_t kZip[] = u"C:\\data\\a.zip";
    const struct {
        const char* name;
        std::string block;  // "extract" or "fail", in front of the listing lines
        std::vector<std::u16string> started;  // in order, the last two of "fail" in either

        uint64 bytes;  // the cover, and each member that the block left (the cover's copy too)
    } cases[] = {
        {"the block extracts", "extract", {u"list", u"fetch", u"extract"}, 5 + 5 + 8 + 6},
        {"the block fails", "fail", {u"list", u"fetch", u"fail", u"fetch", u"fetch"}, 5 + 8 + 6},
    };
    for (const auto& c : cases) {
        RestartArchive();
        ReleaseDefinitionFile();
        std::string type = kListingType;
        type.insert(type.find("!tabs"), "&" + c.block + " %src% %dst%\r\n");
        DefineCommands(type);
        AddArchive(kZip, {{u"cover.jpg", "cover"}, {u"page1.jpg", "page one"}, {u"page2.jpg", "page 2"}});
        ASSERT_EQ(List(kZip), Success) << c.name;
        const std::u16string blockStart = Wide(c.block) + u" ";
        std::thread second;
        std::thread third;
        std::atomic<int32> secondResult{-100};
        std::atomic<int32> thirdResult{-100};
        std::string secondBytes;
        std::string thirdBytes;
        bool secondWaited = false;
        bool thirdWaited = false;
        // Set by the thread that starts the other, before it does: the fetches that the
        // others run later find them set, whether or not this thread joined them by then.
        std::atomic<bool> secondMade{false};
        std::atomic<bool> thirdMade{false};
        Fake().whileStarting = [&](const std::u16string& line) {
            if (line.rfind(u"fetch ", 0) == 0 && !secondMade.exchange(true)) {
                second = std::thread([&] { secondResult = Fetch(kZip, 1, &secondBytes); });
                // It waits for this fetch to end: no command of its own meanwhile.
                secondWaited = Until([&] {
                    std::lock_guard<std::recursive_mutex> guard(Fake().lock);
                    return Fake().conditionSleeps >= 1;
                });
                // The listing alone: this fetch is logged once it starts.
                EXPECT_EQ(Starts(), 1u) << c.name << ": the whole extraction waits for the fetch in flight";
            } else if (line.rfind(blockStart, 0) == 0 && !thirdMade.exchange(true)) {
                uint32 before = 0;
                {
                    std::lock_guard<std::recursive_mutex> guard(Fake().lock);
                    before = Fake().conditionSleeps;
                }
                third = std::thread([&] { thirdResult = Fetch(kZip, 2, &thirdBytes); });
                thirdWaited = Until([&] {
                    std::lock_guard<std::recursive_mutex> guard(Fake().lock);
                    return Fake().conditionSleeps >= before + 1;
                });
            }
        };
        std::string firstBytes;
        EXPECT_EQ(Fetch(kZip, 0, &firstBytes), Success) << c.name;
        ASSERT_TRUE(second.joinable()) << c.name;
        second.join();
        ASSERT_TRUE(third.joinable()) << c.name;
        third.join();
        Fake().whileStarting = nullptr;
        EXPECT_TRUE(secondWaited) << c.name;
        EXPECT_TRUE(thirdWaited) << c.name;
        EXPECT_EQ(firstBytes, "cover") << c.name;
        EXPECT_EQ(secondResult.load(), Success) << c.name;
        EXPECT_EQ(secondBytes, "page one") << c.name;
        EXPECT_EQ(thirdResult.load(), Success) << c.name;
        EXPECT_EQ(thirdBytes, "page 2") << c.name;
        EXPECT_EQ(Started(), c.started) << c.name;
        EXPECT_EQ(gArchiveState.cache.bytes, c.bytes) << c.name;
    }
}

// A request keeps what it started with: the archive's path (memory input: the one that
// the thread's query record named when it began), the definitions that listed it and the
// member's position, whatever the host does in its progress callback before the member is
// fetched: ask IsSupportedW for another archive on the same thread, make a nested request
// of that archive's member, or reload the definitions with another member command. The
// member handed over is the first archive's, fetched by the command that listed it.
TEST_F(ArchiveThreadsTest, RequestKeepsWhatItStartedWith) {
    const char16_t kA[] = u"C:\\data\\a.zip";
    const char16_t kB[] = u"C:\\data\\b.zip";
    const void* const kUnread = (const void*)(uintptr)16;  // memory input: never read
    enum Change { AskAnother, NestedRequest, Reload };
    const struct {
        const char* name;
        Change change;
        uint32 inputKind;
    } cases[] = {
        {"file input, IsSupportedW of another archive", AskAnother, InputFile},
        {"memory input, IsSupportedW of another archive", AskAnother, InputMemory},
        {"memory input, a nested request of another archive", NestedRequest, InputMemory},
        {"memory input, a reload with another member command", Reload, InputMemory},
    };
    struct Host {
        ArchiveThreadsTest* test;
        Change change;
        std::string nestedBytes;
        int32 nestedResult;
        int32 supported;
    };
    for (const auto& c : cases) {
        RestartArchive();
        ReleaseDefinitionFile();
        DefineListing();
        AddArchive(kA, {{u"first.txt", "a first"}, {u"second.txt", "a second"}});
        AddArchive(kB, {{u"first.txt", "b first"}, {u"second.txt", "b second"}});
        std::string bytes;
        ASSERT_EQ(Fetch(kB, 1, &bytes), Success) << c.name << ": b kept, its second member in place";
        ASSERT_EQ(IsSupportedW(kA, 0), 1) << c.name;
        Host host = {this, c.change, "", -100, -100};
        ProgressCallback callback = [](int32 numerator, int32, intptr data) -> int32 {
            Host* h = (Host*)data;
            if (numerator != 0) return 0;
            h->supported = IsSupportedW(u"C:\\data\\b.zip", 0);
            if (h->change == NestedRequest) {
                void* block = nullptr;
                h->nestedResult = GetFileW((const void*)(uintptr)16, 1, &block, InputMemory | (1 << 8), nullptr, 0);
                if (h->nestedResult == Success)
                    h->nestedBytes = std::string((const char*)block, Fake().localBlocks[block]);
                SysLocalFree(block);
            } else if (h->change == Reload) {
                ReleaseDefinitionFile();
                h->test->DefineCommands(
                    ":Archives\r\n*.zip\r\n!tabs &list %src%\r\n!member &other %src% %dst% %member%\r\n");
            }
            return 0;
        };
        const void* source = c.inputKind == InputMemory ? kUnread : (const void*)kA;
        void* block = nullptr;
        const usize before = Starts();
        ASSERT_EQ(GetFileW(source, 0, &block, c.inputKind | (1 << 8), callback, (intptr)&host), Success) << c.name;
        EXPECT_EQ(std::string((const char*)block, Fake().localBlocks[block]), "a first") << c.name;
        SysLocalFree(block);
        EXPECT_EQ(host.supported, 1) << c.name << ": the thread's record names b.zip";
        if (c.change == NestedRequest) {
            EXPECT_EQ(host.nestedResult, Success) << c.name;
            EXPECT_EQ(host.nestedBytes, "b second") << c.name << ": the nested request is b's own";
        }
        // a's listing and its first member's command, which names a.zip.
        std::vector<std::u16string> lines;
        {
            std::lock_guard<std::recursive_mutex> guard(Fake().lock);
            for (usize i = before; i < Fake().processes.size(); i++) lines.push_back(Fake().processes[i].commandLine);
        }
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[1], u"fetch C:\\data\\a.zip " + std::u16string(gArchiveState.workDirectory) + u"\\2 first.txt")
            << c.name;
    }
}

}  // namespace
