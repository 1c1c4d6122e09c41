// The archive exports as a host calls them: opening an archive once for a whole sequence
// of requests, the refusals, memory input, finding members by name, and delivering them
// to memory or to a folder.
#include <string.h>

#include <string>
#include <vector>

#include "archive_test.h"

namespace {

const char16_t kZip[] = u"C:\\data\\a.zip";
// The archive's bytes are never read: an address that cannot be read says so.
const void* const kUnreadable = (const void*)(uintptr)16;

// The input kind stands in the low byte and the output kind in the byte above it: Flags(0, 1) is
// 0x100, a path as input and memory as output.
uint32 Flags(uint32 input, uint32 output) { return input | (output << 8); }

// The size comes from the fake's table of live blocks. The block must still be in it: looking up
// an unknown one would add an entry, and the checks that no block is left would then see it.
std::string LocalBytes(void* block) { return std::string((const char*)block, Fake().localBlocks[block]); }

// Starts each test with a two-member archive at kZip and an empty folder D:\out. List is public
// because a progress callback, a plain function, calls it through a pointer to the fixture.
class OpenTest : public ArchiveExportsTest {
protected:
    void SetUp() override {
        ArchiveExportsTest::SetUp();
        AddArchive(kZip, {{u"a.txt", "alpha"}, {u"sub\\b.txt", "bravo"}});
        FakeAddFolder(u"D:\\out");
    }

public:
    // GetArchiveInfoW's answer: its result and the members of the block it handed over.
    std::pair<int32, std::vector<Listed>> List(const void* source, uint32 flags = 0) {
        // Neither null nor a block, so a null afterwards proves that the export wrote it.
        void* handle = (void*)(uintptr)1;
        int32 result = GetArchiveInfoW(source, 0, flags, &handle);
        std::vector<Listed> members;
        if (result != Success) { EXPECT_EQ(handle, nullptr) << "a failed request hands over nothing"; }
        if (handle != nullptr && handle != (void*)(uintptr)1) {
            members = Members(handle);
            // The block is the host's to free. It is freed here so that the tests can check that
            // no blocks are left.
            SysLocalFree(handle);
        }
        return {result, members};
    }

    // A member's position is its place in the list, and its folder ends in a backslash, or is
    // empty at the archive's root.
    const std::vector<Listed> kZipMembers = {{0, u"", u"a.txt"}, {1, u"sub\\", u"b.txt"}};
};

TEST_F(OpenTest, ListThenFetchRunsTheCommandsOnce) {
    void* handle = nullptr;
    ASSERT_EQ(GetArchiveInfoW(kZip, 0, 0, &handle), Success);
    EXPECT_EQ(Members(handle), kZipMembers);
    // Two members and the zero record that ends the list.
    EXPECT_EQ(LocalSize(handle), (usize)(3 * kRecord));
    SysLocalFree(handle);
    ASSERT_EQ(Runs(), 1u);
    EXPECT_EQ(Fake().processes[0].commandLine, u"extract C:\\data\\a.zip " + ArchiveFolder(1));

    ArchiveFileInfoW info = {};
    EXPECT_EQ(GetFileInfoW(kZip, 0, u"sub\\b.txt", 0, &info), Success);
    EXPECT_EQ(info.position, 1u);
    void* block = nullptr;
    Progress progress;
    EXPECT_EQ(GetFileW(kZip, 1, &block, Flags(0, 1), RecordProgress, (intptr)&progress), Success);
    EXPECT_EQ(LocalBytes(block), "bravo");
    EXPECT_EQ(progress.numerators, (std::vector<int32>{0, 100}));
    EXPECT_EQ(progress.denominators, (std::vector<int32>{100, 100}));
    SysLocalFree(block);
    // For output to a folder the destination is the folder's text itself; for output to memory, as
    // above, it is the address of a pointer that receives the block.
    EXPECT_EQ(GetFileW(kZip, 0, (void*)u"D:\\out", 0, nullptr, 0), Success);
    ASSERT_NE(FakeFind(u"D:\\out\\a.txt"), nullptr);
    EXPECT_EQ(FakeFind(u"D:\\out\\a.txt")->bytes, "alpha");
    EXPECT_EQ(Runs(), 1u) << "every later request is answered from the one extraction";
}

// A request made again on the thread of a request that runs (here from its progress
// callback) must neither wait for itself nor change what the outer one uses: it is served
// from the cache when the cache holds its archive, and refused at once otherwise.
TEST_F(OpenTest, NestedRequestIsServedFromTheCacheOrRefusedAtOnce) {
    const char16_t kOther[] = u"C:\\data\\other.zip";
    AddArchive(kOther, {{u"o.txt", "other"}});
    struct Nested {
        OpenTest* test;
        std::vector<std::pair<int32, std::vector<Listed>>> answers;
    } nested = {this, {}};
    // A callback is a plain function pointer, so the lambda can capture nothing. Its state comes
    // through the data argument, and the other archive's path is written out again instead of
    // using kOther.
    ProgressCallback callback = [](int32 numerator, int32, intptr data) -> int32 {
        Nested* n = (Nested*)data;
        // The callback is called with 0 and again with 100; the nested requests are made at the
        // first call only, while the outer one has yet to read its member. Hence two answers and
        // not four.
        if (numerator != 0) return 0;
        n->answers.push_back(n->test->List(kZip));
        n->answers.push_back(n->test->List(u"C:\\data\\other.zip"));
        return 0;
    };
    void* block = nullptr;
    EXPECT_EQ(GetFileW(kZip, 1, &block, Flags(0, 1), callback, (intptr)&nested), Success);
    EXPECT_EQ(LocalBytes(block), "bravo") << "the outer request's member is still there";
    SysLocalFree(block);
    ASSERT_EQ(nested.answers.size(), 2u);
    EXPECT_EQ(nested.answers[0].first, Success);
    EXPECT_EQ(nested.answers[0].second, kZipMembers);
    EXPECT_EQ(nested.answers[1].first, InternalError) << "another archive would empty the work directory";
    EXPECT_EQ(Runs(), 1u) << "the nested requests extracted nothing";
    // The fake counts wrong uses of the lock, so a nested request that tried to take it again
    // would show here.
    EXPECT_EQ(Fake().badLockUses, 0u) << "a nested request took the lock again";
    // Once the outer request has returned, the other archive is served as usual.
    EXPECT_EQ(List(kOther).first, Success);
    EXPECT_EQ(Runs(), 2u);
}

TEST_F(OpenTest, AnotherPathTextOrAChangedArchiveIsExtractedAgain) {
    const struct {
        const char* name;
        std::u16string path;
        // Applied between the two requests, when the archive is already extracted and cached.
        std::function<void()> change;
        int32 result;
        usize runs;
    } cases[] = {
        {"the same path", kZip, [] {}, Success, 1},
        {"other letter case", u"c:\\DATA\\a.zip", [] {}, Success, 2},
        {"a double backslash", u"C:\\data\\\\a.zip", [] {}, Success, 2},
        {"another size", kZip, [] { FakeFind(kZip)->bytes += "more"; }, Success, 2},
        {"another last-write time", kZip, [] { FakeFind(kZip)->lastWriteTime += 10000000; }, Success, 2},
        {"a vanished archive", kZip, [] { FakeRemove(kZip); }, FileReadError, 1},
    };
    for (const auto& c : cases) {
        // Starts each row with an empty cache and a count of runs at zero, so the runs expected
        // are those of the row alone: 1 when the second request is a hit or refused, 2 when it
        // extracts again.
        RestartArchive();
        AddArchive(kZip, {{u"a.txt", "alpha"}, {u"sub\\b.txt", "bravo"}});
        ASSERT_EQ(List(kZip).first, Success) << c.name;
        c.change();
        // The fake file system finds the file under another letter case or with a doubled
        // backslash, as Windows does. The cache compares the path's text, so such a request
        // succeeds but extracts again.
        auto answer = List(c.path.c_str());
        EXPECT_EQ(answer.first, c.result) << c.name;
        if (c.result == Success) { EXPECT_EQ(answer.second, kZipMembers) << c.name; }
        EXPECT_EQ(Runs(), c.runs) << c.name;
    }
}

TEST_F(OpenTest, PathOf259UnitsIsExtractedAndOf260IsRefused) {
    // 3 + 252 + 4 = 259 units, which with the terminating zero fill a buffer of 260. One more "a"
    // leaves the zero no room.
    const std::u16string path259 = u"C:\\" + std::u16string(252, u'a') + u".zip";
    const std::u16string path260 = u"C:\\" + std::u16string(253, u'a') + u".zip";
    AddArchive(path259, {{u"m.txt", "m"}});
    AddArchive(path260, {{u"m.txt", "m"}});
    EXPECT_EQ(List(path259.c_str()), std::make_pair((int32)Success, std::vector<Listed>{{0, u"", u"m.txt"}}));
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(List(path260.c_str()).first, FileReadError);
    EXPECT_EQ(Runs(), 1u);
    EXPECT_EQ(List(path259.c_str()).first, Success) << "the refusal left the cache alone";
    // Still one run: the long path was refused before a command ran, and the repeated request was
    // a hit.
    EXPECT_EQ(Runs(), 1u);
}

// The type is looked up before the file, so a missing archive of unknown type gives UnknownFormat
// while one of a known type gives FileReadError. The three wide requests must agree on the answer.
TEST_F(OpenTest, RefusalsBeforeTheExtractionLeaveTheCacheAndTheFilesAlone) {
    const struct {
        const char* name;
        std::u16string path;
        std::function<void()> arrange;
        int32 result;
    } cases[] = {
        {"an unknown type that does not exist", u"C:\\data\\gone.rar", [] {}, UnknownFormat},
        {"an unknown type that exists", u"C:\\data\\here.rar", [] { FakeAddFile(u"C:\\data\\here.rar", "r"); },
         UnknownFormat},
        {"no extension", u"C:\\data\\plain", [] { FakeAddFile(u"C:\\data\\plain", "p"); }, UnknownFormat},
        {"a known type that does not exist", u"C:\\data\\gone.zip", [] {}, FileReadError},
        {"a folder", u"C:\\data\\folder.zip", [] { FakeAddFolder(u"C:\\data\\folder.zip"); }, FileReadError},
    };
    for (const auto& c : cases) {
        RestartArchive();
        AddArchive(kZip, {{u"a.txt", "alpha"}, {u"sub\\b.txt", "bravo"}});
        ASSERT_EQ(List(kZip).first, Success) << c.name;
        c.arrange();
        EXPECT_EQ(List(c.path.c_str()).first, c.result) << c.name;
        ArchiveFileInfoW info;
        // Filled with a pattern, so that a record written in spite of the refusal would show.
        memset(&info, 0xCC, sizeof info);
        EXPECT_EQ(GetFileInfoW(c.path.c_str(), 0, u"a.txt", 0, &info), c.result) << c.name;
        EXPECT_EQ(info.method[0], 0xCC) << c.name << ": the record is not touched";
        Progress progress;
        EXPECT_EQ(GetFileW(c.path.c_str(), 0, (void*)u"D:\\out", 0, RecordProgress, (intptr)&progress), c.result)
            << c.name;
        // A refused request must not call the callback at all, not even with the opening 0.
        EXPECT_TRUE(progress.numerators.empty()) << c.name;
        EXPECT_NE(FakeFind(ArchiveFolder(1) + u"\\sub\\b.txt"), nullptr) << c.name << ": nothing was cleared";
        EXPECT_EQ(List(kZip).second, kZipMembers) << c.name;
        // The first archive was served again without a new run, so its entry had survived three
        // refusals.
        EXPECT_EQ(Runs(), 1u) << c.name;
    }
}

// These kinds are refused only after the set-up that requests share, which is why the work
// directory exists although no command has run.
TEST_F(OpenTest, OtherInputKindsAreRefusedAfterTheWorkDirectoryWasMade) {
    for (uint32 kind = 2; kind <= 7; kind++) {
        RestartArchive();
        AddArchive(kZip, {{u"a.txt", "alpha"}});
        void* handle = (void*)(uintptr)1;
        EXPECT_EQ(GetArchiveInfoW(kZip, 0, kind, &handle), NotImplemented) << kind;
        EXPECT_EQ(handle, nullptr) << kind;
        EXPECT_EQ(std::u16string(gArchiveState.workDirectory), kWork) << kind;
        ASSERT_NE(FakeFind(kWork), nullptr) << kind;
        // Set again, because the wide call has just cleared it; the narrow one must clear it too.
        handle = (void*)(uintptr)1;
        EXPECT_EQ(GetArchiveInfo("C:\\data\\a.zip", 0, kind, &handle), NotImplemented) << kind;
        EXPECT_EQ(handle, nullptr) << kind;
        ArchiveFileInfoW info;
        EXPECT_EQ(GetFileInfoW(kZip, 0, u"a.txt", kind, &info), NotImplemented) << kind;
        ArchiveFileInfo narrow;
        EXPECT_EQ(GetFileInfo("C:\\data\\a.zip", 0, "a.txt", kind, &narrow), NotImplemented) << kind;
        Progress progress;
        EXPECT_EQ(GetFileW(kZip, 0, (void*)u"D:\\out", kind, RecordProgress, (intptr)&progress), NotImplemented);
        EXPECT_EQ(GetFile("C:\\data\\a.zip", 0, (void*)"D:\\out", kind, RecordProgress, (intptr)&progress),
                  NotImplemented);
        EXPECT_TRUE(progress.numerators.empty()) << kind;
        EXPECT_EQ(Runs(), 0u) << kind;
    }
}

// A failed extraction is never kept. The archives kept before stay, unless the cache
// keeps only the last archive: then the failed one was the last.
TEST_F(OpenTest, FailingCommandGives3AndIsNotKept) {
    const struct {
        const char* name;
        std::string settings;
        // Both rows run once for kZip and twice for the broken archive. The last request for kZip
        // is then a hit by default. With a setting of 0 the failed extraction has pushed kZip out,
        // so a fourth run is needed.
        usize runsAtTheEnd;
    } cases[] = {
        {"with the default cache", "", 3},
        {"with ArchiveCache=0", "ArchiveCache=0\r\n", 4},
    };
    for (const auto& c : cases) {
        RestartArchive();
        // The definitions loaded before must be dropped, or the row's setting would not be read.
        ReleaseDefinitionFile();
        Define(c.settings);
        AddArchive(kZip, {{u"a.txt", "alpha"}, {u"sub\\b.txt", "bravo"}});
        // AddArchive returns the fake's record of the archive, and broken makes its command fail
        // after it has written half.txt.
        AddArchive(u"C:\\data\\broken.zip", {{u"half.txt", "h"}}).broken = true;
        ASSERT_EQ(List(kZip).first, Success) << c.name;
        EXPECT_EQ(List(u"C:\\data\\broken.zip").first, BrokenData) << c.name;
        EXPECT_EQ(Runs(), 2u) << c.name;
        Progress progress;
        void* block = nullptr;
        EXPECT_EQ(GetFileW(u"C:\\data\\broken.zip", 0, &block, Flags(0, 1), RecordProgress, (intptr)&progress),
                  BrokenData) << c.name;
        EXPECT_TRUE(progress.numerators.empty()) << c.name;
        EXPECT_EQ(block, nullptr) << c.name;
        EXPECT_EQ(Runs(), 3u) << c.name << ": a failed extraction is not kept";
        // Folder 1 is kZip's, so 2 belongs to the first try at the broken archive.
        EXPECT_EQ(FakeFind(ArchiveFolder(2)), nullptr) << c.name << ": nor what its commands left";
        EXPECT_EQ(List(kZip).second, kZipMembers) << c.name;
        EXPECT_EQ(Runs(), c.runsAtTheEnd) << c.name;
    }
}

// With no archive kept, the work directory is emptied before the next extraction; what
// cannot be deleted there (another program holds it) is left for later and does not fail
// the next archive, which has a folder of its own.
TEST_F(OpenTest, LeftoverThatCannotBeDeletedFailsNoLaterArchive) {
    // A failed extraction first, so that the work directory exists while no archive is kept in it.
    AddArchive(u"C:\\data\\broken.zip", {{u"half.txt", "h"}}).broken = true;
    EXPECT_EQ(List(u"C:\\data\\broken.zip").first, BrokenData);
    const std::u16string leftover = std::u16string(kWork) + u"\\left\\held.txt";
    AddTree(leftover, "held open");
    // Makes the fake refuse to delete the file, as when another program holds it open.
    FakeFind(leftover)->deleteError = SysErrorSharingViolation;
    EXPECT_EQ(List(kZip), std::make_pair((int32)Success, kZipMembers));
    EXPECT_NE(FakeFind(leftover), nullptr);
    FakeFind(leftover)->deleteError = 0;
    // With the file deletable again, the unload takes the leftover away together with the work
    // directory.
    ReleaseArchiveState();
    EXPECT_EQ(FakeFind(kWork), nullptr) << "the unload removed it";
}

TEST_F(OpenTest, ArchiveWithoutFilesIsAnEmptyListAndCached) {
    AddArchive(u"C:\\data\\empty.zip", {});
    void* handle = nullptr;
    EXPECT_EQ(GetArchiveInfoW(u"C:\\data\\empty.zip", 0, 0, &handle), Success);
    ASSERT_NE(handle, nullptr);
    // Just the closing zero record, so a host that walks the list stops at once. The handle is not
    // null: having no members is no failure.
    EXPECT_EQ(LocalSize(handle), (usize)kRecord);
    EXPECT_TRUE(AllZero(handle, kRecord));
    SysLocalFree(handle);
    EXPECT_EQ(List(u"C:\\data\\empty.zip").first, Success);
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(OpenTest, CachedListIsHandedOverAsTheHostsOwnCopy) {
    void* first = nullptr;
    ASSERT_EQ(GetArchiveInfoW(kZip, 0, 0, &first), Success);
    std::string bytes((const char*)first, 3 * kRecord);
    memset(first, 0xEE, 3 * kRecord);  // the host may do with its block what it likes
    SysLocalFree(first);
    void* second = nullptr;
    ASSERT_EQ(GetArchiveInfoW(kZip, 0, 0, &second), Success);
    // The same bytes as before the overwrite, without another run: the cached list did not share
    // memory with the block handed over.
    EXPECT_EQ(std::string((const char*)second, 3 * kRecord), bytes);
    SysLocalFree(second);
    EXPECT_EQ(Runs(), 1u);
}

// A memory request has no path of its own. It takes the one that IsSupportedW last accepted on
// this thread, and its source pointer is not read, which kUnreadable would show.
TEST_F(OpenTest, MemoryInputExtractsTheFileThatTheThreadLastHadAccepted) {
    // Without an accepted path there is nothing to extract.
    EXPECT_EQ(List(kUnreadable, InputMemory).first, NotImplemented);
    EXPECT_EQ(IsSupportedW(kZip, 0), 1);
    // A rejected path also forgets the one accepted before, so the next memory request has nothing
    // to extract.
    EXPECT_EQ(IsSupportedW(u"C:\\data\\x.rar", 0), 0);
    EXPECT_EQ(List(kUnreadable, InputMemory).first, NotImplemented) << "the last query rejected its path";
    EXPECT_EQ(Runs(), 0u);

    EXPECT_EQ(IsSupportedW(kZip, 0), 1);
    // Counts the heap blocks and not those handed to the host, so a list left over after the
    // export would make the two counts differ.
    usize blocks = FakeLiveHeapBlocks();
    EXPECT_EQ(List(kUnreadable, InputMemory), std::make_pair((int32)Success, kZipMembers));
    EXPECT_EQ(FakeLiveHeapBlocks(), blocks) << "the list was freed before the export returned";
    ASSERT_EQ(Runs(), 1u);
    EXPECT_EQ(Fake().processes[0].commandLine, u"extract C:\\data\\a.zip " + ArchiveFolder(1));
    EXPECT_EQ(List(kUnreadable, InputMemory).first, Success);
    EXPECT_EQ(Runs(), 2u) << "every memory request extracts again";
    EXPECT_EQ(List(kZip).first, Success);
    EXPECT_EQ(Runs(), 3u) << "a memory request's list is not cached";
    // The request by path has put the same archive into the cache, and a memory request looks
    // there before it extracts.
    EXPECT_EQ(List(kUnreadable, InputMemory).first, Success);
    EXPECT_EQ(Runs(), 3u) << "but a cached list serves it";
}

TEST_F(OpenTest, EveryExportFreesTheListOfAMemoryRequest) {
    // Once is enough for all the cases: a memory request leaves the accepted path in place for the
    // next one.
    EXPECT_EQ(IsSupportedW(kZip, 0), 1);
    const struct {
        const char* name;
        // Makes one request, frees what the host would free and answers Success when the export
        // did what was expected of it, so one check serves for all.
        std::function<int32()> call;
    } cases[] = {
        {"GetArchiveInfoW",
         [] {
             void* handle = nullptr;
             int32 result = GetArchiveInfoW(kUnreadable, 0, InputMemory, &handle);
             SysLocalFree(handle);
             return result;
         }},
        {"GetArchiveInfo",
         [] {
             void* handle = nullptr;
             int32 result = GetArchiveInfo((const char*)kUnreadable, 0, InputMemory, &handle);
             SysLocalFree(handle);
             return result;
         }},
        {"GetFileInfoW",
         [] {
             ArchiveFileInfoW info;
             return GetFileInfoW(kUnreadable, 0, u"sub\\b.txt", InputMemory, &info);
         }},
        {"GetFileInfoW without a match", [] {
             ArchiveFileInfoW info;
             // The expected failure is turned into 0 and anything else into 1. The list must be
             // freed on this way out as well.
             return GetFileInfoW(kUnreadable, 0, u"none", InputMemory, &info) == NotImplemented ? 0 : 1;
         }},
        {"GetFileInfo",
         [] {
             ArchiveFileInfo info;
             return GetFileInfo((const char*)kUnreadable, 0, "sub\\b.txt", InputMemory, &info);
         }},
        {"GetFileW to memory",
         [] {
             void* block = nullptr;
             int32 result = GetFileW(kUnreadable, 1, &block, Flags(InputMemory, 1), nullptr, 0);
             SysLocalFree(block);
             return result;
         }},
        {"GetFileW of a missing position", [] {
             void* block = nullptr;
             // The archive has two members, so there is none at position 9; the export fails after
             // it has the list, which must still be freed.
             return GetFileW(kUnreadable, 9, &block, Flags(InputMemory, 1), nullptr, 0) == FileReadError ? 0 : 1;
         }},
        {"GetFile to a folder",
         [] { return GetFile((const char*)kUnreadable, 1, (void*)"D:\\out", Flags(InputMemory, 0), nullptr, 0); }},
    };
    for (const auto& c : cases) {
        usize blocks = FakeLiveHeapBlocks();
        usize runs = Runs();
        EXPECT_EQ(c.call(), Success) << c.name;
        EXPECT_EQ(FakeLiveHeapBlocks(), blocks) << c.name;
        // Exactly one more each time: a list made for a memory request is not left in the cache
        // for the next case.
        EXPECT_EQ(Runs(), runs + 1) << c.name;
    }
    EXPECT_EQ(FakeFind(u"D:\\out\\b.txt")->bytes, "bravo");
}

// The position asked for in the process's first request chooses the number in the work directory's
// name. Number 7 is held by a living process, so the search goes on by 7 to 14. The request itself
// fails for want of a member, but the directory stays made.
TEST_F(OpenTest, FirstRequestForPosition7SeedsTheName) {
    FakeAddFolder(u"C:\\Temp\\\\mvar7.tmp");  // a living process's
    FakeAddHeldFile(u"C:\\Temp\\\\mvar7.tmp\\owner");
    void* block = nullptr;
    EXPECT_EQ(GetFileW(kZip, 7, &block, Flags(0, 1), nullptr, 0), FileReadError) << "no member 7";
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), u"C:\\Temp\\\\mvar14.tmp");  // step 6 made odd
    EXPECT_EQ(GetFileW(kZip, 1, &block, Flags(0, 1), nullptr, 0), Success);
    EXPECT_EQ(LocalBytes(block), "bravo");
    SysLocalFree(block);
}

// What a process that ended in the middle of its requests left in the temporary folder: its
// work directory, with an extraction and a kept archive's folder in it. The first request
// of the next process removes every such folder whose owner file nobody holds (gone with
// its process on Windows, left deletable on the stand-in), and nothing else: a living
// process's folder, and whatever is not named and made as a work directory, stay.
TEST_F(OpenTest, WorkDirectoriesOfEndedProcessesGoAtTheFirstRequest) {
    // The temporary folder's text ends in a backslash and another is added, so the doubled one is
    // part of the names compared.
    auto work = [](const char* rest) { return u"C:\\Temp\\\\mvar" + Wide(rest); };
    const struct {
        const char* name;
        // Lays out the temporary folder as it stands before the process's first request.
        std::function<void()> lay;
        std::vector<std::u16string> survivors;  // what must still be there afterwards
        std::vector<std::u16string> gone;       // what must not
    } cases[] = {
        {"its owner file gone with its process",
         [&] {
             // There is no owner file, so nothing says that a living process uses the folder.
             AddTree(work("3.tmp\\1\\a.txt"), "a");
             FakeAddFolder(work("3.tmp\\2"));
         },
         {},
         {work("3.tmp")}},
        {"its owner file left deletable",
         [&] {
             FakeAddFolder(work("3.tmp"));
             // The file exists but nobody holds it; that it can be deleted is what tells an ended
             // process's folder from a living one's.
             FakeAddFile(work("3.tmp\\owner"), "");
             FakeAddFolder(work("3.tmp\\1"));
         },
         {},
         {work("3.tmp")}},
        {"a link in it goes as a link",
         [&] {
             AddTree(u"D:\\keep\\k.txt", "k");
             FakeAddFolder(work("3.tmp"));
             // The sweep must delete the link and not go through it: k.txt stays although the
             // folder that held the link is gone.
             FakeAddLink(work("3.tmp\\out"), u"D:\\keep", true);
         },
         {u"D:\\keep\\k.txt"},
         {work("3.tmp")}},
        {"a living process's: its owner file held",
         [&] {
             AddTree(work("3.tmp\\1\\b.txt"), "b");
             FakeAddHeldFile(work("3.tmp\\owner"));
         },
         {work("3.tmp\\1\\b.txt"), work("3.tmp\\owner")},
         {}},
        {"a file of that name", [&] { FakeAddFile(work("3.tmp"), "f"); }, {work("3.tmp")}, {}},
        {"a link of that name",
         [&] {
             AddTree(u"D:\\keep\\k.txt", "k");
             FakeAddLink(work("3.tmp"), u"D:\\keep", true);
         },
         {work("3.tmp"), u"D:\\keep\\k.txt"},
         {}},
        {"an owner that is a folder",
         [&] { AddTree(work("3.tmp\\owner\\o.txt"), "o"); },
         {work("3.tmp\\owner\\o.txt")},
         {}},
        {"a read-only owner file",
         [&] {
             AddTree(work("3.tmp\\owner"), "");
             // A read-only file cannot be deleted, which looks the same as one that is held, so
             // the folder stays.
             FakeFind(work("3.tmp\\owner"))->attributes = SysAttrReadOnly;
         },
         {work("3.tmp\\owner")},
         {}},
        {"names that are not ours",
         [&] {
             // Each comes close to a work directory's name but misses it, by a leading zero, an
             // added letter, another letter case, a number not in use, no number or no ending. The
             // tree below each has no owner file, so only the name can save it.
             for (const char* rest : {"03.tmp", "3.tmpx", "3.TMP", "2048.tmp", ".tmp", "3"})
                 AddTree(work(rest) + u"\\x.txt", "x");
             AddTree(u"C:\\Temp\\\\other\\x.txt", "x");
         },
         {work("03.tmp\\x.txt"), work("3.tmpx\\x.txt"), work("3.TMP\\x.txt"), work("2048.tmp\\x.txt"),
          work(".tmp\\x.txt"), work("3\\x.txt"), u"C:\\Temp\\\\other\\x.txt"},
         {}},
    };
    for (const auto& c : cases) {
        RestartArchive();
        AddArchive(kZip, {{u"a.txt", "alpha"}});
        // Laid after the restart and before the request, since only the first request of a process
        // sweeps.
        c.lay();
        ASSERT_EQ(List(kZip).first, Success) << c.name;
        for (const auto& path : c.survivors) EXPECT_NE(FakeFind(path), nullptr) << c.name << ": " << Narrow(path);
        for (const auto& path : c.gone) EXPECT_EQ(FakeFind(path), nullptr) << c.name << ": " << Narrow(path);
        EXPECT_EQ(std::u16string(gArchiveState.workDirectory), kWork) << c.name;
        EXPECT_EQ(Fake().openHandles, 1u) << c.name << ": the process's own owner file alone";
    }

    // Once for the process: a folder left after the first request stays until the next
    // process, whose first request removes it; its own folder meanwhile is held.
    RestartArchive();
    AddArchive(kZip, {{u"a.txt", "alpha"}});
    ASSERT_EQ(List(kZip).first, Success);
    AddTree(work("3.tmp\\1\\left.txt"), "a");
    AddArchive(u"C:\\data\\b.zip", {{u"b.txt", "bravo"}});
    // An ordinary later request: it extracts another archive and leaves the folder 3 alone.
    ASSERT_EQ(List(u"C:\\data\\b.zip").first, Success);
    EXPECT_NE(FakeFind(work("3.tmp\\1\\left.txt")), nullptr);
    // The owner file of this process cannot be deleted by others while it is held, which is what
    // keeps another's sweep away from the folder.
    ASSERT_EQ(FakeFind(std::u16string(kWork) + u"\\owner")->deleteError, (uint32)SysErrorSharingViolation);
    ReleaseArchiveState();
    EXPECT_EQ(FakeFind(kWork), nullptr) << "the unload removes its own folder, owner file and all";
    // An empty name makes the next request choose a directory again, so it stands for the first
    // request of another process on the same file system.
    gArchiveState.workDirectory[0] = 0;
    FakeAddFolder(kWork);
    FakeAddHeldFile(std::u16string(kWork) + u"\\owner");  // another process's now
    ASSERT_EQ(List(kZip).first, Success);
    EXPECT_EQ(FakeFind(work("3.tmp\\1\\left.txt")), nullptr);
    EXPECT_NE(FakeFind(std::u16string(kWork) + u"\\owner"), nullptr);
    // kWork is now another's, so the next name, 3, is tried. That it can be had shows that the
    // sweep ran before the directory was made.
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), u"C:\\Temp\\\\mvar3.tmp") << "the name swept is free again";
}

// The folder is this process's from its making on; until its owner file is held, another
// process's sweep may take it for an ended one's. Removed then, the name is passed over;
// when another process made it again meanwhile and holds it, it is that one's.
TEST_F(OpenTest, WorkDirectorySweptBeforeItsOwnerFileIsHeldIsPassedOver) {
    for (bool remadeByAnother : {false, true}) {
        RestartArchive();
        AddArchive(kZip, {{u"a.txt", "alpha"}});
        const std::u16string swept = std::u16string(kWork);
        // The fake calls this after each attempt to make a directory, which places the other
        // process's sweep exactly between the making of the folder and the opening of its owner
        // file.
        Fake().afterCreateDirectory = [&](const std::u16string& path, bool made) {
            // Acts only when the folder was really made, and only for the first name, so the next
            // name tried is left in peace.
            if (!made || path != swept) return;
            FakeRemove(swept);
            if (!remadeByAnother) return;
            FakeAddFolder(swept);
            FakeAddHeldFile(swept + u"\\owner");
        };
        ASSERT_EQ(List(kZip).first, Success) << remadeByAnother;
        // The hook holds references to this round's variables and must not outlive them.
        Fake().afterCreateDirectory = nullptr;
        EXPECT_EQ(std::u16string(gArchiveState.workDirectory), u"C:\\Temp\\\\mvar3.tmp") << remadeByAnother;
        // The folder is there only when the other process made it again. This process must not
        // have taken or removed that one.
        EXPECT_EQ(FakeFind(swept) != nullptr, remadeByAnother) << remadeByAnother;
    }
}

TEST_F(OpenTest, LinkInAnArchivesFolderGoesAndWhatItPointsToSurvives) {
    ReleaseDefinitionFile();
    // With a setting of 0 the second archive pushes out the first, so its folder and the links in
    // it are deleted while the test can watch.
    Define("ArchiveCache=0\r\n");
    AddTree(u"C:\\Outside\\keep.txt", "precious");
    AddTree(u"C:\\Outside\\nested\\deep.txt", "precious too");
    // Runs as part of the fake's extraction, with the archive's folder as destination. It adds one
    // link to a folder and one to a file, as the two are deleted in different ways.
    auto link = [](const std::u16string& destination) {
        FakeAddLink(destination + u"\\link", u"C:\\Outside", true);
        FakeAddLink(destination + u"\\file.lnk", u"C:\\Outside\\keep.txt", false);
    };
    AddArchive(kZip, {{u"a.txt", "alpha"}}).more = link;
    AddArchive(u"C:\\data\\second.zip", {{u"s.txt", "s"}}).more = link;
    ASSERT_EQ(List(kZip).first, Success);
    // The links must be there to begin with, or their removal would prove nothing.
    ASSERT_NE(FakeFind(ArchiveFolder(1) + u"\\link"), nullptr);

    // The next extraction lets the first archive go, its folder with it.
    auto second = List(u"C:\\data\\second.zip");
    EXPECT_EQ(second.first, Success);
    EXPECT_EQ(FakeFind(ArchiveFolder(1)), nullptr);
    ASSERT_NE(FakeFind(u"C:\\Outside\\keep.txt"), nullptr);
    EXPECT_EQ(FakeFind(u"C:\\Outside\\keep.txt")->bytes, "precious");
    EXPECT_NE(FakeFind(u"C:\\Outside\\nested\\deep.txt"), nullptr);

    // So does the unload, which removes the work directory itself.
    ReleaseArchiveState();
    EXPECT_EQ(FakeFind(kWork), nullptr);
    EXPECT_TRUE(Empty(kWork));
    EXPECT_NE(FakeFind(u"C:\\Outside\\keep.txt"), nullptr);
    EXPECT_NE(FakeFind(u"C:\\Outside\\nested\\deep.txt"), nullptr);
    EXPECT_NE(FakeFind(u"C:\\Outside"), nullptr);
}

// The folder is compared byte by byte with 0x41 to 0x5A folded to lower case: U+0141 and U+0161
// share the high byte, and their low bytes 0x41 and 0x61 fold together, so they match. U+0142
// against U+0141 gives 0x62 against 0x61 and does not. The file name follows the folding passed
// in. One backslash more than the folder's own is accepted between the two, but not two.
TEST(MemberName, MatchesFolderByBytesAndFileNameByItsFolding) {
    const struct {
        std::u16string name;
        std::u16string path;
        std::u16string fileName;
        int32 ascii;   // with NameFolding::Ascii (x86-64, ARM64)
        int32 system;  // with NameFolding::System (x86)
    } cases[] = {
        {u"sub\\b.txt", u"sub\\", u"b.txt", 1, 1},
        {u"SUB\\B.TXT", u"sub\\", u"b.txt", 1, 1},
        {u"sub\\\\b.txt", u"sub\\", u"b.txt", 1, 1},
        {u"sub\\\\\\b.txt", u"sub\\", u"b.txt", 0, 0},
        {u"sub/b.txt", u"sub\\", u"b.txt", 0, 0},
        {u"b.txt", u"sub\\", u"b.txt", 0, 0},
        {u"sub", u"sub\\", u"b.txt", 0, 0},
        {u"sub\\", u"sub\\", u"b.txt", 0, 0},
        {u"sub\\b.txt2", u"sub\\", u"b.txt", 0, 0},
        {u"sub\\b.tx", u"sub\\", u"b.txt", 0, 0},
        {u"b.txt", u"", u"b.txt", 1, 1},
        {u"B.TXT", u"", u"b.txt", 1, 1},
        {u"\\b.txt", u"", u"b.txt", 0, 0},
        {u"a\\b\\c.txt", u"a\\b\\", u"c.txt", 1, 1},
        {u"A\\B\\C.TXT", u"a\\b\\", u"c.txt", 1, 1},
        {u"\u00C9.txt", u"", u"\u00E9.txt", 0, 1},
        {u"\u00E9.TXT", u"", u"\u00C9.txt", 0, 1},
        {u"x\\\u00C9.txt", u"x\\", u"\u00E9.txt", 0, 1},
        // The folder folds bytes, not letters: these pairs differ by 0x20 in one byte.
        {u"\u0141\\b.txt", u"\u0161\\", u"b.txt", 1, 1},
        {u"\u4E00\\b.txt", u"\u6E00\\", u"b.txt", 1, 1},
        {u"\u0142\\b.txt", u"\u0141\\", u"b.txt", 0, 0},  // the real lower case of U+0141
        {u"\u00C9\\b.txt", u"\u00E9\\", u"b.txt", 0, 0},
        {u"[\\b.txt", u"{\\", u"b.txt", 0, 0},  // 0x5B and 0x7B lie outside the folded range
    };
    for (const auto& c : cases) {
        // Zeroed, so that the matching sees only the two texts copied in.
        ArchiveFileInfoW member = {};
        TextCopy(member.path, 200, c.path.c_str());
        TextCopy(member.fileName, 200, c.fileName.c_str());
        // Both foldings are tried on every platform, whichever one the exports use there.
        EXPECT_EQ(MatchMemberName(c.name.c_str(), member, NameFolding::Ascii), c.ascii)
            << Narrow(c.name) << " / " << Narrow(c.path + c.fileName);
        EXPECT_EQ(MatchMemberName(c.name.c_str(), member, NameFolding::System), c.system)
            << Narrow(c.name) << " / " << Narrow(c.path + c.fileName);
    }
}

class MemberTest : public OpenTest {
protected:
    void SetUp() override {
        OpenTest::SetUp();
        // Replaces the two-member archive at the same path. The positions follow this order: a.txt
        // is 0, sub\b.txt 1, the two x.txt 2 and 3, empty.txt 4 and the accented name 5, so 6 is
        // the first without a member.
        AddArchive(kZip, {{u"a.txt", "alpha"},
                          {u"sub\\b.txt", "bravo"},
                          {u"a\\x.txt", "first x"},
                          {u"b\\x.txt", "second x"},
                          {u"empty.txt", ""},
                          {u"\u00E9.txt", "e"}});
    }
};

// A name must give the member's folder too: "b.txt" and "x.txt" alone find nothing, although
// members with those file names exist.
TEST_F(MemberTest, FindsAMemberByNameWhateverTheFlag) {
    const struct {
        std::u16string name;
        int32 result;
        // Compared only on Success; for the accented name it therefore counts only where the
        // exports fold as the system does.
        uint64 position;
    } cases[] = {
        {u"sub\\b.txt", Success, 1},  {u"SUB\\B.TXT", Success, 1},    {u"sub\\\\b.txt", Success, 1},
        {u"sub/b.txt", NotImplemented, 0}, {u"b.txt", NotImplemented, 0}, {u"A.TXT", Success, 0},
        {u"b\\x.txt", Success, 3},    {u"x.txt", NotImplemented, 0},
        {u"\u00C9.txt", kMemberNameFolding == NameFolding::System ? Success : NotImplemented, 5},
    };
    for (const auto& c : cases) {
        // The bit 0x80 must not be taken for an input kind, nor the output kind in 0x180 matter to
        // a request that delivers no member.
        for (uint32 flags : {0u, 0x80u, 0x180u}) {
            ArchiveFileInfoW info;
            memset(&info, 0xCC, sizeof info);
            EXPECT_EQ(GetFileInfoW(kZip, 0, c.name.c_str(), flags, &info), c.result) << Narrow(c.name) << " " << flags;
            if (c.result == Success) {
                EXPECT_EQ(info.position, c.position) << Narrow(c.name);
            } else {
                EXPECT_EQ(info.method[0], 0xCC) << Narrow(c.name) << ": the record is not touched";
            }
            ArchiveFileInfo narrow;
            memset(&narrow, 0xCC, sizeof narrow);
            // The name is converted to 8 bits here and back inside the export, and must find the
            // same member as the wide one.
            EXPECT_EQ(GetFileInfo("C:\\data\\a.zip", 0, Narrow(c.name).c_str(), flags, &narrow), c.result)
                << Narrow(c.name) << " " << flags;
            if (c.result == Success) { EXPECT_EQ(narrow.position, c.position) << Narrow(c.name); }
        }
    }
    // Nine names, three flags and two exports make 54 requests, all answered from one extraction,
    // those that find nothing included.
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(MemberTest, NarrowRecordsAreConvertedFromTheWideOnes) {
    ArchiveFileInfoW wide;
    ASSERT_EQ(GetFileInfoW(kZip, 0, u"sub\\b.txt", 0, &wide), Success);
    ArchiveFileInfo narrow;
    memset(&narrow, 0xCC, sizeof narrow);
    ASSERT_EQ(GetFileInfo("C:\\data\\a.zip", 0, "sub\\b.txt", 0x80, &narrow), Success);
    // Up to the path the two records have the same layout, so they can be compared as bytes; only
    // the texts differ in width.
    EXPECT_EQ(memcmp(&narrow, &wide, __builtin_offsetof(ArchiveFileInfo, path)), 0) << "method to timestamp";
    EXPECT_EQ(std::string(narrow.path), "sub\\");
    EXPECT_EQ(std::string(narrow.fileName), "b.txt");
    EXPECT_EQ(narrow.crc, 0u);
    // The record was filled with 0xCC, so a zero in the last of the 200 bytes was written by the
    // export.
    EXPECT_EQ(narrow.path[199], 0);
    EXPECT_EQ(narrow.fileName[199], 0);
}

TEST_F(MemberTest, DeliversAMemberToMemoryOrToAFolder) {
    const struct {
        const char* name;
        intptr position;
        uint32 output;
        const char16_t* folder;
        int32 result;
        // The numerators in order. 0 and 50 mean that the member could not be had; 0 and 100 that
        // it was read, even when the folder then refuses it, as the missing one does.
        std::vector<int32> progress;
        std::string bytes;  // memory output: the block; disk output: the copy in the folder
        const char16_t* copy;
    } cases[] = {
        {"memory", 1, 1, nullptr, Success, {0, 100}, "bravo", nullptr},
        {"memory, an empty member", 4, 1, nullptr, Success, {0, 100}, "", nullptr},
        {"memory, no member at the position", 6, 1, nullptr, FileReadError, {0, 50}, "", nullptr},
        {"memory, a negative position", -1, 1, nullptr, FileReadError, {0, 50}, "", nullptr},
        {"folder", 1, 0, u"D:\\out", Success, {0, 100}, "bravo", u"D:\\out\\b.txt"},
        {"folder, no member at the position", 6, 0, u"D:\\out", FileReadError, {0, 50}, "", nullptr},
        {"a folder that does not exist", 1, 0, u"D:\\missing", InternalError, {0, 100}, "", nullptr},
        {"a folder with a trailing backslash", 0, 0, u"D:\\out\\", Success, {0, 100}, "alpha", u"D:\\out\\a.txt"},
    };
    for (int32 answer : {0, 1}) {  // what the callback answers changes nothing
        for (const auto& c : cases) {
            // Removes the copies of the row before, so that a file found below was written by this
            // one.
            FakeRemove(u"D:\\out\\b.txt");
            FakeRemove(u"D:\\out\\a.txt");
            void* block = (void*)(uintptr)1;
            // Memory output gets the address of block, to be filled in; folder output gets the
            // text of the folder.
            void* destination = c.output == 1 ? (void*)&block : (void*)c.folder;
            Progress progress;
            progress.answer = answer;
            EXPECT_EQ(GetFileW(kZip, c.position, destination, Flags(0, c.output), RecordProgress, (intptr)&progress),
                      c.result)
                << c.name;
            EXPECT_EQ(progress.numerators, c.progress) << c.name;
            EXPECT_EQ(progress.denominators, std::vector<int32>(c.progress.size(), 100)) << c.name;
            if (c.output == 1 && c.result == Success) {
                // Asked before LocalBytes, which needs a live block. It also shows that the empty
                // member gets a real block of zero bytes and not a null.
                ASSERT_EQ(Fake().localBlocks.count(block), 1u) << c.name;
                EXPECT_EQ(LocalBytes(block), c.bytes) << c.name;
                SysLocalFree(block);
            } else if (c.output == 1) {
                EXPECT_EQ(block, (void*)(uintptr)1) << c.name << ": the destination is not written";
            }
            if (c.copy != nullptr) {
                ASSERT_NE(FakeFind(c.copy), nullptr) << c.name;
                EXPECT_EQ(FakeFind(c.copy)->bytes, c.bytes) << c.name;
            }
            // Holds for failures and for folder output too: whatever block was used on the way is
            // freed before the export returns.
            EXPECT_TRUE(Fake().localBlocks.empty()) << c.name << ": no block is left behind";
        }
    }
    EXPECT_EQ(Runs(), 1u);
}

// A copy is named by the file name alone, so a\x.txt and b\x.txt go to the same place. The later
// one overwrites the earlier without an error.
TEST_F(MemberTest, MembersOfTheSameNameReplaceEachOtherInOneFolder) {
    EXPECT_EQ(GetFileW(kZip, 2, (void*)u"D:\\out", 0, nullptr, 0), Success);
    EXPECT_EQ(FakeFind(u"D:\\out\\x.txt")->bytes, "first x");
    EXPECT_EQ(GetFileW(kZip, 3, (void*)u"D:\\out", 0, nullptr, 0), Success);
    EXPECT_EQ(FakeFind(u"D:\\out\\x.txt")->bytes, "second x");
    EXPECT_EQ(FakeFind(u"D:\\out\\a"), nullptr) << "the member's folder is not made";
}

TEST_F(MemberTest, EveryOutputKindButMemoryIsAFolder) {
    for (uint32 output = 0; output <= 7; output++) {
        if (output == 1) continue;
        FakeRemove(u"D:\\out\\b.txt");
        EXPECT_EQ(GetFileW(kZip, 1, (void*)u"D:\\out", Flags(0, output), nullptr, 0), Success) << output;
        ASSERT_NE(FakeFind(u"D:\\out\\b.txt"), nullptr) << output;
        // Taken away between the two calls, so that the second check proves the narrow export's
        // copy and not the wide one's.
        FakeRemove(u"D:\\out\\b.txt");
        EXPECT_EQ(GetFile("C:\\data\\a.zip", 1, (void*)"D:\\out", Flags(0, output), nullptr, 0), Success) << output;
        ASSERT_NE(FakeFind(u"D:\\out\\b.txt"), nullptr) << output;
    }
    void* block = nullptr;
    EXPECT_EQ(GetFile("C:\\data\\a.zip", 1, &block, Flags(0, 1), nullptr, 0), Success);
    EXPECT_EQ(LocalBytes(block), "bravo");
    SysLocalFree(block);
}

TEST_F(MemberTest, FolderTooLongToConvertIsNoFolderAtAll) {
    // An 8-bit folder that does not fit converts to nothing; the copy must not then land
    // at the root of the current drive as "\b.txt".
    std::string longFolder = "D:\\" + std::string(300, 'f');
    Progress progress;
    EXPECT_EQ(GetFile("C:\\data\\a.zip", 1, (void*)longFolder.c_str(), 0, RecordProgress, (intptr)&progress),
              InternalError);
    // The member was read whole before the folder was found to be no good, so the progress reaches
    // 100 although the request fails.
    EXPECT_EQ(progress.numerators, (std::vector<int32>{0, 100}));
    EXPECT_EQ(FakeFind(u"\\b.txt"), nullptr);
    // The same through the wide export, where the empty folder comes from the host itself.
    EXPECT_EQ(GetFileW(kZip, 1, (void*)u"", 0, nullptr, 0), InternalError);
    EXPECT_EQ(FakeFind(u"\\b.txt"), nullptr);
}

// A member that cannot be read whole is FileReadError; one for which no memory can be
// had says so: OutOfMemory.
TEST_F(MemberTest, MemberThatCannotBeReadInFullGives6) {
    const struct {
        const char* name;
        // Called after the list was made, so the list still says 5 bytes while the file has
        // changed. A size that differs either way must fail, or the host would get a block that
        // does not agree with its record.
        std::function<void(FakeFile*)> spoil;
        int32 result = FileReadError;
    } cases[] = {
        {"cannot be opened", [](FakeFile* file) { file->openError = 32; }},
        {"its size cannot be had", [](FakeFile* file) { file->sizeQueryFails = true; }},
        {"cannot be read", [](FakeFile* file) { file->readFails = true; }},
        {"shorter than listed", [](FakeFile* file) { file->bytes = "bra"; }},
        {"longer than listed", [](FakeFile* file) { file->bytes = "bravo, and then some"; }},
        {"gone", [](FakeFile*) { FakeRemove(ArchiveFolder(1) + u"\\sub\\b.txt"); }},
        {"no memory for its block", [](FakeFile*) { Fake().failLocalSize = 5; }, OutOfMemory},
    };
    for (const auto& c : cases) {
        RestartArchive();
        AddArchive(kZip, {{u"sub\\b.txt", "bravo"}});
        ASSERT_EQ(List(kZip).first, Success) << c.name;
        c.spoil(FakeFind(ArchiveFolder(1) + u"\\sub\\b.txt"));
        void* block = (void*)(uintptr)1;
        Progress progress;
        EXPECT_EQ(GetFileW(kZip, 0, &block, Flags(0, 1), RecordProgress, (intptr)&progress), c.result) << c.name;
        EXPECT_EQ(progress.numerators, (std::vector<int32>{0, 50})) << c.name;
        // A failed request leaves the host's pointer as it was, so the host has nothing to free.
        EXPECT_EQ(block, (void*)(uintptr)1) << c.name;
        EXPECT_TRUE(Fake().localBlocks.empty()) << c.name;
        EXPECT_EQ(Fake().openHandles, 1u) << c.name << ": the work directory's owner file alone";
    }
}

TEST_F(OpenTest, MemberWhosePathWouldBeCutIsNotListed) {
    // With its backslash the folder has 206 units, and a record's path holds 199 and the zero.
    // Left out of the list, the member leaves position 0 empty, so both requests fail instead of
    // looking under a shortened path.
    const std::u16string folder(205, u'p');
    AddArchive(kZip, {{folder + u"\\f.txt", "f"}});
    void* block = (void*)(uintptr)1;
    EXPECT_EQ(GetFileW(kZip, 0, &block, Flags(0, 1), nullptr, 0), FileReadError);
    EXPECT_EQ(GetFileW(kZip, 0, (void*)u"D:\\out", 0, nullptr, 0), FileReadError);
    EXPECT_EQ(FakeFind(u"D:\\out\\f.txt"), nullptr);
}

TEST_F(OpenTest, MemberBeyond260UnitsIsDeliveredWhole) {
    // 18 units of work directory, 199 of folder with its backslash, 150 of name.
    const std::u16string folder(198, u'p');
    // 150 units. Below the work directory and the archive's own folder, the file's path is 18 + 3
    // + 199 + 150 = 370 units long, far over 260, while each text still fits its record.
    const std::u16string name = std::u16string(146, u'n') + u".txt";
    AddArchive(kZip, {{folder + u"\\" + name, "far down"}});
    ASSERT_EQ(List(kZip), std::make_pair((int32)Success, std::vector<Listed>{{0, folder + u"\\", name}}));
    void* block = nullptr;
    EXPECT_EQ(GetFileW(kZip, 0, &block, Flags(0, 1), nullptr, 0), Success);
    EXPECT_EQ(LocalBytes(block), "far down");
    SysLocalFree(block);
    EXPECT_EQ(GetFileW(kZip, 0, (void*)u"D:\\out", 0, nullptr, 0), Success);
    ASSERT_NE(FakeFind(u"D:\\out\\" + name), nullptr);
    EXPECT_EQ(FakeFind(u"D:\\out\\" + name)->bytes, "far down");
}

TEST_F(OpenTest, WorkDirectoryReplacedByALinkFailsTheRequestAndIsNeverReadThrough) {
    AddTree(u"C:\\Outside\\keep.txt", "precious");
    // Runs inside the fake command, after a.txt was written and before the folder is listed.
    AddArchive(kZip, {{u"a.txt", "alpha"}}).more = [](const std::u16string& destination) {
        // The command removes the folder and puts a link in its place.
        FakeRemove(destination + u"\\a.txt");
        FakeRemove(destination);
        FakeAddLink(destination, u"C:\\Outside", true);
    };
    EXPECT_EQ(List(kZip).first, BrokenData);
    void* block = (void*)(uintptr)1;
    // The second request fails the same way, by extracting again, and not with a list of what the
    // link points to.
    EXPECT_EQ(GetFileW(kZip, 0, &block, Flags(0, 1), nullptr, 0), BrokenData) << "nothing was cached";
    ReleaseArchiveState();
    EXPECT_EQ(FakeFind(kWork), nullptr) << "the link went";
    ASSERT_NE(FakeFind(u"C:\\Outside\\keep.txt"), nullptr);
    // Neither the failed listing nor the removal of the link touched the folder behind it.
    EXPECT_EQ(FakeFind(u"C:\\Outside\\keep.txt")->bytes, "precious");
}

// A list that cannot be had is a failure of every export, never a Success with a null
// handle (which a host that trusts Success reads through) or with no members.
TEST_F(OpenTest, ListWithoutABlockAnswersOutOfMemoryAndReadsNoRecord) {
    // The fake refuses each allocation of just this size while this is set, so all the requests
    // below fail at the same point, after the command has run.
    Fake().failAllocationSize = kFirstListMembers * sizeof(ListedMember);  // the list's first block
    void* handle = (void*)(uintptr)1;
    EXPECT_EQ(GetArchiveInfoW(kZip, 0, 0, &handle), OutOfMemory);
    EXPECT_EQ(handle, nullptr);
    handle = (void*)(uintptr)1;
    EXPECT_EQ(GetArchiveInfo("C:\\data\\a.zip", 0, 0, &handle), OutOfMemory);
    EXPECT_EQ(handle, nullptr);
    ArchiveFileInfoW info;
    memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(GetFileInfoW(kZip, 0, u"a.txt", 0, &info), OutOfMemory);
    EXPECT_EQ(info.method[0], 0xCC);
    ArchiveFileInfo narrow;
    EXPECT_EQ(GetFileInfo("C:\\data\\a.zip", 0, "a.txt", 0, &narrow), OutOfMemory);
    Progress progress;
    void* block = nullptr;
    EXPECT_EQ(GetFileW(kZip, 0, &block, Flags(0, 1), RecordProgress, (intptr)&progress), OutOfMemory);
    EXPECT_EQ(GetFile("C:\\data\\a.zip", 0, (void*)"D:\\out", 0, RecordProgress, (intptr)&progress), OutOfMemory);
    // Shared by both deliveries, neither of which may report progress before there is a list.
    EXPECT_TRUE(progress.numerators.empty());
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(Fake().localBlocks.empty());
}

TEST_F(OpenTest, NarrowListHolds448ByteRecordsEndingInAZeroRecord) {
    AddArchive(kZip, {{u"one.txt", "1"}});
    void* handle = nullptr;
    ASSERT_EQ(GetArchiveInfo("C:\\data\\a.zip", 0, 0, &handle), Success);
    ASSERT_NE(handle, nullptr);
    // One member and the closing zero record: 2 x 448 = 896 bytes.
    EXPECT_EQ(LocalSize(handle), (usize)(2 * kNarrowRecord));
    const ArchiveFileInfo* records = (const ArchiveFileInfo*)handle;
    EXPECT_EQ(memcmp(records[0].method, "file\0\0\0\0", 8), 0);
    EXPECT_EQ(records[0].position, 0u);
    EXPECT_EQ(records[0].fileSize, 1u);
    // The packed size is given as the file's own size.
    EXPECT_EQ(records[0].packedSize, 1u);
    EXPECT_EQ(std::string(records[0].path), "");
    EXPECT_EQ(std::string(records[0].fileName), "one.txt");
    EXPECT_TRUE(AllZero(&records[1], kNarrowRecord));
    SysLocalFree(handle);
}

TEST_F(OpenTest, ANameThatCannotBeNarrowedFailsTheRequestInsteadOfGoingEmpty) {
    // Each record converts its folder, then its name: a.txt's are calls 1 and 2, b.txt's
    // 3 and 4. The list is extracted once and served from the cache after.
    for (uint64 failing : {1u, 2u, 4u}) {
        // The count starts again for each request, so that the failing call can be chosen by its
        // place within it.
        Fake().wideCalls = 0;
        Fake().failWideNumber = failing;
        void* handle = (void*)1;
        EXPECT_EQ(GetArchiveInfo("C:\\data\\a.zip", 0, 0, &handle), InternalError) << failing;
        EXPECT_EQ(handle, nullptr) << failing;
        // With 4, the first record is already complete when the second fails; the block must be
        // freed all the same and not handed over half filled.
        EXPECT_TRUE(Fake().localBlocks.empty()) << failing;
    }
    Fake().wideCalls = 0;
    // A single record takes two conversions, so this fails the one of the name, after the folder
    // has gone well.
    Fake().failWideNumber = 2;
    ArchiveFileInfo narrow;
    EXPECT_EQ(GetFileInfo("C:\\data\\a.zip", 0, "a.txt", 0, &narrow), InternalError);
    Fake().failWideNumber = 0;
    EXPECT_EQ(GetFileInfo("C:\\data\\a.zip", 0, "a.txt", 0, &narrow), Success);
    EXPECT_EQ(std::string(narrow.fileName), "a.txt");
}

TEST_F(OpenTest, NarrowTextsEndAtByte199AtTheLatest) {
    // With its backslash this makes 199 bytes, just what fits before the zero; the long name below
    // is of the same length.
    const std::u16string folder(198, u'p');
    const std::u16string longName(199, u'n');
    // 300 bytes once converted, so it must be cut, and an odd limit of 199 falls inside a
    // character: 99 whole ones make 198 bytes.
    const std::u16string accented(150, u'\u00E9');  // two bytes each in the ANSI code page
    AddArchive(kZip, {{folder + u"\\" + longName, "1"}, {accented, "2"}});
    void* handle = nullptr;
    ASSERT_EQ(GetArchiveInfo("C:\\data\\a.zip", 0, 0, &handle), Success);
    ASSERT_EQ(LocalSize(handle), (usize)(3 * kNarrowRecord));
    const ArchiveFileInfo* records = (const ArchiveFileInfo*)handle;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(records[i].path[199], 0) << i;
        EXPECT_EQ(records[i].fileName[199], 0) << i;
    }
    EXPECT_EQ(std::string(records[0].path), std::string(198, 'p') + "\\");
    EXPECT_EQ(std::string(records[0].fileName), std::string(199, 'n'));
    std::string cut = records[1].fileName;
    EXPECT_LE(cut.size(), 199u);
    EXPECT_EQ(Narrow(accented).compare(0, cut.size(), cut), 0) << "a cut of whole characters";
    // Not shorter than need be either: the cut may lose at most the one byte that holds no whole
    // character.
    EXPECT_GE(cut.size(), 198u);
    SysLocalFree(handle);

    ArchiveFileInfo narrow;
    memset(&narrow, 0xCC, sizeof narrow);
    // The search goes by the full name of 300 bytes and still finds the member, because the match
    // is made on the wide record; only the answer is cut.
    ASSERT_EQ(GetFileInfo("C:\\data\\a.zip", 0, Narrow(accented).c_str(), 0, &narrow), Success);
    EXPECT_EQ(narrow.fileName[199], 0);
    EXPECT_EQ(narrow.path[199], 0);
    EXPECT_EQ(std::string(narrow.fileName), cut);
}

}  // namespace
