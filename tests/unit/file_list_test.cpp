// The member list: what a walk of an archive's folder lists and in which order, the
// records it fills, how its block grows and is cut, and the time stamps.
#include <malloc.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive_test.h"

namespace {

// Lists a work directory kept in a fake file system and checks the records, the size of their
// block and the error results. A case restarts the fakes, lays files with Put, calls BuildFileList
// on the directory named in gArchiveState, and compares Members of the list with the expected
// rows. Other tests skip the walk and drive FileListInit, FileListAppend and FileListFinish
// directly, in that order. The fakes and gArchiveState are shared by all of this, so a table loop
// has to restart them before it arranges the next case.
class FileListTest : public ArchivePartTest {
protected:
    void SetUp() override {
        ArchivePartTest::SetUp();
        UseWork();
    }

    // SetUp runs once for a TEST_F, not once for a row of its table, so the loops call this
    // themselves. UseWork comes after the restart, so that the directory's name and folder are in
    // place whatever the restart cleared.
    void RestartList() {
        RestartArchive();
        UseWork();
    }

    // The directory exists in two places that must agree: its name in gArchiveState, which the
    // tests hand to BuildFileList, and the folder in the fake file system. Single cases later take
    // away one of the two to see what the listing answers.
    static void UseWork() {
        TextCopy(gArchiveState.workDirectory, kPathUnits, kWork);
        FakeAddFolder(kWork);
    }

    // A file below the work directory, at a path relative to it.
    static void Put(const std::u16string& relative, const std::string& bytes = "x") {
        // The relative path may run through folders that do not exist yet: putting
        // sub\locked\hidden.txt is what creates sub\locked for the cases that look it up with At.
        AddTree(std::u16string(kWork) + u"\\" + relative, bytes);
    }

    // Callers use the result without a null check, so the entry must have been put before.
    static FakeFile* At(const std::u16string& relative) { return FakeFind(std::u16string(kWork) + u"\\" + relative); }
};

// A list that frees its block at the end of the scope.
struct OwnedList {
    // Starts as a list without a block. A build that fails leaves begin null, and the destructor
    // then passes such an empty list to FileListFree.
    FileList list = {nullptr, nullptr, nullptr, 0};
    // Being a destructor, this also runs when an ASSERT leaves the test early, so a failed case
    // does not disturb the heap counts of a later one.
    ~OwnedList() { FileListFree(&list); }
    // Counts up to next, so a finished list includes its terminator: two members give 3. A list
    // that is still being appended to has no terminator, and the count is that of its members.
    uint32 records() const { return (uint32)(list.next - list.begin); }
};

// A folder's contents are listed at the point where its entry comes up, not after the files beside
// it. With a.txt, d1 and z.txt made in that order, everything below d1 gets the positions between
// those of the two files.
TEST_F(FileListTest, DepthFirstInEnumerationOrder) {
    const struct {
        const char* name;
        std::vector<std::u16string> files;  // made in this order, which the enumeration keeps
        // Position, folder relative to the work directory with its closing backslash (empty for
        // the directory itself), and file name.
        std::vector<Listed> members;
    } cases[] = {
        {"a file, then a folder", {u"a.txt", u"sub\\b.txt"}, {{0, u"", u"a.txt"}, {1, u"sub\\", u"b.txt"}}},
        {"a folder, then a file", {u"sub\\b.txt", u"a.txt"}, {{0, u"sub\\", u"b.txt"}, {1, u"", u"a.txt"}}},
        {"three levels", {u"a\\b\\c.txt"}, {{0, u"a\\b\\", u"c.txt"}}},
        {"a folder's files at every depth stand where it came up",
         {u"a.txt", u"d1\\x.txt", u"d1\\d2\\y.txt", u"d1\\w.txt", u"z.txt"},
         {{0, u"", u"a.txt"}, {1, u"d1\\", u"x.txt"}, {2, u"d1\\d2\\", u"y.txt"}, {3, u"d1\\", u"w.txt"},
          {4, u"", u"z.txt"}}},
        {"letter case as the entries give it", {u"Sub\\ReadMe.TXT"}, {{0, u"Sub\\", u"ReadMe.TXT"}}},
    };
    for (const auto& c : cases) {
        RestartList();
        for (const auto& file : c.files) Put(file);
        // An empty folder must leave no trace; a record made for it would show in both checks
        // below.
        FakeAddFolder(std::u16string(kWork) + u"\\empty");
        OwnedList built;
        BuildFileList(gArchiveState.workDirectory, &built.list);
        EXPECT_EQ(Members(built.list), c.members) << c.name;
        // One more than the members, for the terminator: two files give 3 records.
        EXPECT_EQ(built.records(), c.members.size() + 1) << c.name;
    }
}

// An empty result is still a success with a real block, which a caller can read up to the
// terminator. An empty directory name counts as nothing to list, whereas a directory that is named
// but missing is an error in the next test.
TEST_F(FileListTest, NothingListedLeavesOnlyTheTerminator) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"an empty work directory", [] {}},
        {"folders without files", [] { FakeAddFolder(std::u16string(kWork) + u"\\a"); FakeAddFolder(std::u16string(kWork) + u"\\a\\b"); }},
        {"an empty work directory name", [] { gArchiveState.workDirectory[0] = 0; }},
    };
    for (const auto& c : cases) {
        RestartList();
        // Runs after RestartList, since the cases change the directory name or the folder that the
        // restart has just set up.
        c.arrange();
        OwnedList built;
        EXPECT_EQ(BuildFileList(gArchiveState.workDirectory, &built.list), Success) << c.name;
        // Stops here on null, because the checks below read through begin.
        ASSERT_NE(built.list.begin, nullptr) << c.name;
        EXPECT_EQ(built.records(), 1u) << c.name;
        // FileListInit starts with room for 4 records, so a capacity of one shows that the finish
        // cut the block.
        EXPECT_EQ(built.list.capacityBytes, (uint32)kRecord) << c.name;
        // The fake heap's own figure for the block, which must agree with what the list says about
        // itself.
        EXPECT_EQ(Fake().heapBlocks[built.list.begin], (usize)kRecord) << c.name;
        EXPECT_TRUE(AllZero(built.list.begin, kRecord)) << c.name;
        EXPECT_EQ(Fake().openHandles, 0u) << c.name << ": every search was closed";
    }
}

// A folder that cannot be enumerated, to start or to its end, would leave members out of
// the list: the listing fails instead, and no list is left. A missing work directory is
// one that cannot be enumerated.
TEST_F(FileListTest, FolderThatCannotBeEnumeratedFailsTheListing) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"the work directory cannot be enumerated", [] { FakeFind(kWork)->enumerationFails = true; }},
        {"the work directory's enumeration breaks off", [] { FakeFind(kWork)->enumerationBreaks = true; }},
        {"a folder inside cannot be enumerated", [] { At(u"sub\\locked")->enumerationFails = true; }},
        {"a folder inside breaks off", [] { At(u"sub\\locked")->enumerationBreaks = true; }},
        {"the work directory is missing", [] { FakeRemove(kWork); }},
    };
    for (const auto& c : cases) {
        // The files lie on both sides of the locked folder, so by the time it comes up a.txt and
        // sub\x.txt have been met and the list has something to lose. Stopping quietly there would
        // give a list that looks complete.
        RestartList();
        Put(u"a.txt");
        Put(u"sub\\x.txt");
        Put(u"sub\\locked\\hidden.txt");
        Put(u"sub\\y.txt");
        Put(u"z.txt");
        c.arrange();
        // Taken after the case is arranged and before the listing, so a difference can only come
        // from BuildFileList.
        const std::set<void*> before = LiveHeapBlocks();
        OwnedList built;
        EXPECT_EQ(BuildFileList(gArchiveState.workDirectory, &built.list), FileReadError) << c.name;
        EXPECT_EQ(built.list.begin, nullptr) << c.name;
        // built is still in scope, so its destructor has not run: the block must have been freed
        // by BuildFileList itself.
        EXPECT_EQ(LiveHeapBlocks(), before) << c.name << ": the list's block was freed";
        EXPECT_EQ(Fake().openHandles, 0u) << c.name << ": every search was closed";
    }
}

// The block doubles when a record is asked for and none is free: the fifth append takes it from 4
// to 8, the ninth from 8 to 16.
TEST_F(FileListTest, BlockGrowsFromFourToEightToSixteenRecords) {
    // Capacity in records after the append of the same index; expected[3] is still 4 because the
    // fourth record just fills the block.
    const uint32 expected[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    OwnedList list;
    FileListInit(&list.list);
    EXPECT_EQ(list.list.capacityBytes, 4 * kRecord);
    for (uint32 i = 0; i < 9; i++) {
        ASSERT_NE(FileListAppend(&list.list), nullptr) << i;
        EXPECT_EQ(list.list.capacityBytes, expected[i] * kRecord) << "after " << i + 1 << " records";
        // begin is read anew in each round, since a growth may move the block; a pointer kept from
        // an earlier round could be stale.
        EXPECT_EQ(Fake().heapBlocks[list.list.begin], (usize)(expected[i] * kRecord)) << i;
        EXPECT_EQ(list.list.end - list.list.begin, (intptr)expected[i]) << i;
        EXPECT_EQ(list.records(), i + 1) << i;
    }
}

// Nine appends leave a block of 16 records, of which ten are used with the terminator. The finish
// must give back the other six, in the list's fields and in the heap alike.
TEST_F(FileListTest, FinishedListOfNineMembersHoldsTenRecordsAndIsCopiedWhole) {
    for (int i = 0; i < 9; i++) Put(u"f" + Wide(std::to_string(i)) + u".txt", std::string((usize)i, 'b'));
    OwnedList built;
    BuildFileList(gArchiveState.workDirectory, &built.list);
    ASSERT_EQ(Members(built.list).size(), 9u);
    EXPECT_EQ(built.records(), 10u);
    EXPECT_EQ(built.list.capacityBytes, 10 * kRecord);
    // No free slot remains behind the terminator.
    EXPECT_EQ(built.list.end, built.list.next);
    EXPECT_EQ(Fake().heapBlocks[built.list.begin], (usize)(10 * kRecord)) << "the block itself is cut";
    EXPECT_TRUE(AllZero(built.list.begin + 9, kRecord));

    // The copy is a separate local block: it is freed here by SysLocalFree, while the list keeps
    // its own block for the destructor.
    void* copy = FileListToLocalMemory(&built.list);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(LocalSize(copy), (usize)(10 * kRecord));
    EXPECT_EQ(memcmp(copy, built.list.begin, 10 * kRecord), 0);
    SysLocalFree(copy);

    FileList none = {nullptr, nullptr, nullptr, 0};
    // A list without a block has nothing to copy and gives null rather than an empty block.
    EXPECT_EQ(FileListToLocalMemory(&none), nullptr);
}

// A block that cannot be cut keeps its size: the list is finished in it while there is
// room for the terminator. A full one cannot be finished: no member gives way.
TEST_F(FileListTest, FinishThatCannotCutTheBlockFailsOnlyWhenFull) {
    const struct {
        uint32 members;
        // Serves as the expected return value and as the number of terminators added, so members +
        // finished is the record count either way.
        int32 finished;
    } cases[] = {
        {0, 1},
        {3, 1},
        {4, 0},
        {7, 1},
        {8, 0},
    };
    for (const auto& c : cases) {
        OwnedList list;
        FileListInit(&list.list);
        for (uint32 i = 0; i < c.members; i++) {
            ArchiveFileInfoW* slot = FileListAppend(&list.list);
            ASSERT_NE(slot, nullptr);
            // A non-zero byte tells the record from the all-zero terminator.
            slot->method[0] = 'f';
            // Numbers the records so that the loop below notices one that was moved or overwritten
            // by the failed finish.
            slot->position = i;
        }
        uint32 capacity = list.list.capacityBytes;
        // Set only after the appends, so that the refusal meets the finish and not a growth of the
        // block.
        FakeFailNextAllocation();
        EXPECT_EQ(FileListFinish(&list.list), c.finished) << c.members;
        // With 4 members and a failed finish the count stays 4; with 3 it becomes 4, the
        // terminator included.
        EXPECT_EQ(list.records(), c.members + c.finished) << c.members;
        EXPECT_EQ(list.list.capacityBytes, capacity) << c.members << ": the larger block stays";
        for (uint32 i = 0; i < c.members; i++) EXPECT_EQ(list.list.begin[i].position, i) << c.members;
        if (c.finished) {
            EXPECT_TRUE(AllZero(list.list.begin + c.members, kRecord)) << c.members;
            EXPECT_EQ(Members(list.list).size(), c.members) << c.members;
        }
    }
}

TEST_F(FileListTest, HostCopyHoldsNoHeapBytesPastTheTerminatorAfterAFailedCut) {
    // The host's copy is the whole block: after a cut that failed, the unused slots behind
    // the terminator are part of it, and must hold nothing that the heap held.
    OwnedList list;
    FileListInit(&list.list);
    // Fills all four slots of the first block. The two appends and the finish deal with three of
    // them, which leaves the fourth as the one that could carry old bytes to the host.
    memset(list.list.begin, 0xA5, list.list.capacityBytes);  // what the heap held
    for (uint32 i = 0; i < 2; i++) FileListAppend(&list.list)->method[0] = 'f';
    FakeFailNextAllocation();
    FileListFinish(&list.list);
    ASSERT_EQ(list.records(), 3u);
    void* copy = FileListToLocalMemory(&list.list);
    ASSERT_NE(copy, nullptr);
    // Either of two outcomes passes: a copy of 3 records, where the zero check below covers no
    // bytes, or one of 4 records, where it covers the last.
    usize size = LocalSize(copy);
    EXPECT_GE(size, (usize)(3 * kRecord));
    EXPECT_TRUE(AllZero((const char*)copy + 3 * kRecord, size - 3 * kRecord))
        << "the block ends at the terminator or holds zero bytes behind it";
    SysLocalFree(copy);
}

// Whichever block of the listing cannot be had (the first, a growth inside a folder, the
// cut at the end), the list is never one that lacks members: the listing fails with no
// list, or, when only the cut failed, it holds every member.
TEST_F(FileListTest, BlockThatCannotBeHadNeverLeavesMembersOut) {
    // The first four files fill the first block, so sub\s2.txt, the fifth, causes the growth while
    // the searches of both sub and its parent are under way.
    const std::vector<std::u16string> files = {u"a.txt", u"b.txt", u"c.txt", u"sub\\s1.txt", u"sub\\s2.txt",
                                               u"sub\\s3.txt", u"d.txt"};
    for (const auto& file : files) Put(file);
    OwnedList whole;
    ASSERT_EQ(BuildFileList(gArchiveState.workDirectory, &whole.list), Success);
    const std::vector<Listed> members = Members(whole.list);
    ASSERT_EQ(members.size(), files.size());
    uint64 refused = 0;
    // Refuses the first allocation of a listing, then the second, and so on, one per round, until
    // a listing needs fewer than n.
    for (uint64 n = 1;; n++) {
        // The fake counts allocations from its start, so the target is its present total plus n.
        Fake().failAllocationNumber = Fake().heapAllocations + n;
        Fake().failedAllocationSizes.clear();
        const std::set<void*> before = LiveHeapBlocks();
        int32 result;
        {
            // Lives in an inner scope so that its block is freed before the heap is compared with
            // the snapshot below.
            OwnedList built;
            result = BuildFileList(gArchiveState.workDirectory, &built.list);
            // Nothing was refused in this round: the listing made fewer than n allocations, and
            // each of them has had its turn.
            if (Fake().failedAllocationSizes.empty()) break;
            refused++;
            // Success is accepted here only with the full list, which is the case of a refused
            // cut.
            if (result == Success) {
                EXPECT_EQ(Members(built.list), members) << "block " << n;
            } else {
                EXPECT_EQ(result, OutOfMemory) << "block " << n;
                EXPECT_EQ(built.list.begin, nullptr) << "block " << n;
            }
        }
        EXPECT_EQ(Fake().openHandles, 0u) << "block " << n;
        EXPECT_EQ(LiveHeapBlocks(), before) << "block " << n;
    }
    EXPECT_GE(refused, 2u) << "a listing of seven members asks for its first block and a larger one";
    Fake().failAllocationNumber = 0;
}

TEST_F(FileListTest, NoFirstBlockFailsTheListingWithoutABlock) {
    Put(u"a.txt");
    // Picks the refused block by size: 4 records is what FileListInit asks for.
    Fake().failAllocationSize = 4 * kRecord;
    OwnedList built;
    EXPECT_EQ(BuildFileList(gArchiveState.workDirectory, &built.list), OutOfMemory);
    EXPECT_EQ(built.list.begin, nullptr);
    // The empty list left behind can still be passed on: an append to it gives null instead of
    // writing through a null pointer.
    EXPECT_EQ(FileListAppend(&built.list), nullptr);
    EXPECT_EQ(FileListToLocalMemory(&built.list), nullptr);
}

// The path and name fields hold 200 units with their ending zero. A name may thus have 199, and a
// folder 198, since its backslash takes one more.
TEST_F(FileListTest, EntriesTooLongForTheRecordStayOutAndTheRestIsListed) {
    // A record holds a folder of 198 units with its backslash, and a name of 199 units:
    // a cut one would name no file, or another one.
    const std::u16string name199(199, u'n'), name200(200, u'n');
    const std::u16string folder198(198, u'p'), folder199(199, u'p');
    // 100 + 1 + 98 = 199 units: the limit is on the whole relative folder, not on one of its
    // parts.
    const std::u16string twoFolders199 = std::u16string(100, u'p') + u"\\" + std::u16string(98, u'q');
    const struct {
        const char* name;
        std::u16string entry;  // relative to the work directory
        std::vector<Listed> members;
    } cases[] = {
        {"a name of 199 units", name199, {{0, u"", name199}}},
        {"a name of 200 units", name200, {}},
        {"a name of 250 units", std::u16string(250, u'n'), {}},
        {"a folder of 198 units", folder198 + u"\\f.txt", {{0, folder198 + u"\\", u"f.txt"}}},
        {"a folder of 199 units", folder199 + u"\\f.txt", {}},
        {"two folders of 199 units together", twoFolders199 + u"\\f.txt", {}},
        {"a name of 199 units in a folder of 198", folder198 + u"\\" + name199, {{0, folder198 + u"\\", name199}}},
    };
    for (const auto& c : cases) {
        RestartList();
        Put(c.entry);
        Put(u"z.txt");  // made after the entry, so enumerated after it
        OwnedList built;
        BuildFileList(gArchiveState.workDirectory, &built.list);
        std::vector<Listed> expected = c.members;
        // The position is the number of members before it, so an entry left out uses up no number:
        // z.txt gets 0 after a rejected entry and 1 after a listed one.
        expected.push_back({expected.size(), u"", u"z.txt"});
        EXPECT_EQ(Members(built.list), expected) << c.name;
        for (const Listed& member : Members(built.list)) {
            EXPECT_LT(member.path.size(), 200u) << c.name;
            EXPECT_LT(member.fileName.size(), 200u) << c.name;
        }
    }
}

TEST_F(FileListTest, DeepTreesAreListedWhateverTheLengthOfTheirFullPaths) {
    // Sixty levels of "level\": full paths reach far beyond 260 units; the files whose
    // folder fits in a record are listed at every depth, those below are not.
    std::u16string folder;
    std::vector<Listed> expected;
    for (int depth = 1; depth <= 60; depth++) {
        folder += u"level\\";
        Put(folder + u"f.txt");
        // A level adds 6 units: 33 levels make 198 and fit, 34 make 204 and do not. Deeper folders
        // are still walked, though their files cannot be recorded.
        if (folder.size() < 200) expected.push_back({expected.size(), folder, u"f.txt"});
    }
    // Lies beside the first level folder and is made last, so it is listed only if the walk comes
    // back up from all sixty levels.
    Put(u"z.txt");
    expected.push_back({expected.size(), u"", u"z.txt"});
    OwnedList built;
    BuildFileList(gArchiveState.workDirectory, &built.list);
    EXPECT_EQ(Members(built.list), expected);
    EXPECT_EQ(expected.size(), 34u) << "33 levels fit in a record";
    EXPECT_EQ(Fake().openHandles, 0u);
}

TEST_F(FileListTest, LinksAreNeverMembersAndAreNeverEntered) {
    // Gives the outward links a real target, so that following one would add a visible member.
    AddTree(u"C:\\Outside\\secret.txt", "not in the archive");
    const struct {
        const char* name;
        std::u16string link;  // relative to the work directory
        std::u16string target;
        bool folder;
    } links[] = {
        {"a folder link out of the work directory", u"out", u"C:\\Outside", true},
        {"a file link out of it", u"secret.lnk", u"C:\\Outside\\secret.txt", false},
        {"a link to the drive's root", u"sub\\root", u"C:\\", true},
        {"two links to the folder that holds them", u"sub\\up1", std::u16string(kWork) + u"\\sub", true},
        {"", u"sub\\up2", std::u16string(kWork) + u"\\sub", true},
        {"a link to the work directory", u"sub\\deeper\\top", kWork, true},
        {"a link to nothing", u"gone", u"C:\\Nowhere", true},
    };
    Put(u"a.txt");
    Put(u"sub\\b.txt");
    Put(u"sub\\deeper\\c.txt");
    // Added after the real files, so that sub and sub\deeper exist. The links up to sub or the
    // work directory would lead a walk that entered them round in a circle.
    for (const auto& l : links) FakeAddLink(std::u16string(kWork) + u"\\" + l.link, l.target, l.folder);
    Put(u"z.txt");
    OwnedList built;
    BuildFileList(gArchiveState.workDirectory, &built.list);
    // Positions run on without gaps: a skipped link takes no number.
    EXPECT_EQ(Members(built.list), (std::vector<Listed>{{0, u"", u"a.txt"},
                                                         {1, u"sub\\", u"b.txt"},
                                                         {2, u"sub\\deeper\\", u"c.txt"},
                                                         {3, u"", u"z.txt"}}));
    EXPECT_EQ(Fake().openHandles, 0u);
}

TEST_F(FileListTest, EveryByteTheBuilderDoesNotSetIsZero) {
    // Freshly allocated heap memory is filled with a pattern, as a debug heap would.
    mallopt(M_PERTURB, 0x5A);
    Put(u"a.txt");
    Put(u"sub\\b.txt");
    for (int i = 0; i < 5; i++) Put(u"sub\\more" + Wide(std::to_string(i)));
    OwnedList built;
    BuildFileList(gArchiveState.workDirectory, &built.list);
    // The setting holds for the whole process, so it is taken back before the first ASSERT could
    // leave the test.
    mallopt(M_PERTURB, 0);
    // Two files and five named more0 to more4 make seven members, and the terminator is the eighth
    // record.
    ASSERT_EQ(built.records(), 8u);
    for (uint32 i = 0; i < 7; i++) {
        const ArchiveFileInfoW& member = built.list.begin[i];
        EXPECT_EQ(memcmp(member.method, "file\0\0\0\0", 8), 0) << i;
        EXPECT_EQ(member.crc, 0u) << i;
#if !defined(__i386__)
        EXPECT_EQ(member.reserved, 0u) << i;
#endif
        uint32 pathLength = TextLength(member.path);
        // Covers the ending zero and all units behind it, at 2 bytes each.
        EXPECT_TRUE(AllZero(member.path + pathLength, (200 - pathLength) * 2)) << i;
        uint32 nameLength = TextLength(member.fileName);
        EXPECT_TRUE(AllZero(member.fileName + nameLength, (200 - nameLength) * 2)) << i;
    }
    EXPECT_TRUE(AllZero(built.list.begin + 7, kRecord));

    // The same when the block itself held other bytes: every new slot starts out zero.
    OwnedList list;
    FileListInit(&list.list);
    for (uint32 i = 0; i < 6; i++) {
        // Dirties the free slots before each append. In the fifth round the block is full and this
        // covers no bytes; the slot then comes from the grown block and must be zero as well.
        memset(list.list.next, 0xA5, (usize)((char*)list.list.end - (char*)list.list.next));
        ArchiveFileInfoW* slot = FileListAppend(&list.list);
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(AllZero(slot, kRecord)) << i;
        // Leaves the used record full of non-zero bytes, so zeros found in a later slot are not
        // left over from this one.
        memset(slot, 0xA5, kRecord);
    }
    memset(list.list.next, 0xA5, (usize)((char*)list.list.end - (char*)list.list.next));
    FileListFinish(&list.list);
    // next stands behind the terminator after a finish, so the terminator is the record before it.
    EXPECT_TRUE(AllZero(list.list.next - 1, kRecord)) << "the terminator";
}

TEST_F(FileListTest, SizesAndTimesOfTheRecords) {
    // 1970-01-01 in file time, which counts steps of 100 nanoseconds from 1601; one second is
    // 10000000 steps.
    const uint64 epoch = 116444736000000000ull;
    // Sizes join two halves: high 1 and low 0x40000000 are 4 GiB + 1 GiB, which a 32-bit field
    // shows as 0xFFFFFFFF. The 32-bit stamp can be a second below the 64-bit one, as 946684799
    // against 946684800 for the year 2000.
    const struct {
        const char* name;
        uint32 sizeHigh;
        uint32 sizeLow;
        uint64 lastWriteTime;
        uint64 size64;
        uint32 size32;
        uint64 time64;
        uint32 time32;
    } cases[] = {
        {"empty, 1970-01-01", 0, 0, epoch, 0, 0, 0, 0},
        {"5 GiB, 2000-01-01", 1, 0x40000000u, epoch + 946684800ull * 10000000u, 5368709120ull, 0xFFFFFFFFu, 946684800,
         946684799},
        {"4 GiB less one byte", 0, 0xFFFFFFFFu, epoch + 1700000000ull * 10000000u + 12345, 0xFFFFFFFFull, 0xFFFFFFFFu,
         1700000000, 1699999999},
        {"one second before 1970", 0, 7, epoch - 10000000u, 7, 7, 1844674407369ull, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        RestartList();
        Put(u"m.bin");
        FakeFile* file = At(u"m.bin");
        // Lets the fake report sizes of several GiB without holding that many bytes.
        file->sizeOverridden = true;
        file->sizeHigh = c.sizeHigh;
        file->sizeLow = c.sizeLow;
        file->lastWriteTime = c.lastWriteTime;
        OwnedList built;
        BuildFileList(gArchiveState.workDirectory, &built.list);
        ASSERT_EQ(Members(built.list).size(), 1u) << c.name;
        const ArchiveFileInfoW& member = built.list.begin[0];
#if defined(__i386__)
        EXPECT_EQ(member.fileSize, c.size32) << c.name;
        EXPECT_EQ(member.packedSize, c.size32) << c.name;
        EXPECT_EQ(member.timestamp, c.time32) << c.name;
#else
        EXPECT_EQ(member.fileSize, c.size64) << c.name;
        EXPECT_EQ(member.packedSize, c.size64) << c.name;
        EXPECT_EQ(member.timestamp, c.time64) << c.name;
#endif
        // Both functions are checked on every platform, although a record's own stamp follows just
        // one of them.
        EXPECT_EQ(MemberTimestamp64(c.lastWriteTime), c.time64) << c.name;
        EXPECT_EQ(MemberTimestamp32(c.lastWriteTime), c.time32) << c.name;
    }
    // From 1601 on: the 64-bit stamp wraps, the x86 one rounds its halves apart.
    EXPECT_EQ(MemberTimestamp64(0), 1833029933770ull);
    EXPECT_EQ(MemberTimestamp32(0), 1240428287u);
}

// The quotient is rounded to the nearest number: 7 / 4 gives 2 and 5 / 4 gives 1, while the half 3
// / 2 goes to 2 and -3 / 2 to -2. The product may exceed 32 bits, as 0x7FFFFFFF * 2 / 2 does. A
// zero divisor gives -1, which is also a genuine result, for example of -1 * 1 / 2.
TEST_F(FileListTest, MulDivRoundsHalvesAwayFromZero) {
    const struct {
        int32 a, b, c, result;
    } cases[] = {
        {1, 1, 2, 1},          {-1, 1, 2, -1},         {1, -1, 2, -1},         {1, 1, -2, -1},
        {-1, -1, 2, 1},        {-1, 1, -2, 1},         {3, 1, 2, 2},           {-3, 1, 2, -2},
        {5, 1, 4, 1},          {7, 1, 4, 2},           {-7, 1, 4, -2},         {1, 1, 3, 0},
        {2, 1, 3, 1},          {-2, 1, 3, -1},         {0, 5, 7, 0},           {1, 1, 0, -1},
        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},                {-1, 67108864, 156250, -429},
        {(int32)0x80000000, 1, 1, (int32)0x80000000},  {2204, 67108864, 156250, 946611},
    };
    for (const auto& c : cases) EXPECT_EQ(MulDivRounded(c.a, c.b, c.c), c.result) << c.a << " * " << c.b << " / " << c.c;
}

}  // namespace
