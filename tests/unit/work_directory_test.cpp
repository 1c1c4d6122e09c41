// The work directory: how its name is searched for in the temporary folder, and how a
// folder tree is removed without ever reaching outside it.
#include <algorithm>
#include <string>
#include <vector>

#include "archive_test.h"

namespace {

class WorkDirectoryTest : public ArchivePartTest {};

// The temporary folder already ends in a backslash and the name is added with one of its own,
// hence the two in a row. WorkName(0) is the name that kWork holds.
std::u16string WorkName(uint32 n) { return u"C:\\Temp\\\\mvar" + Wide(std::to_string(n)) + u".tmp"; }

TEST_F(WorkDirectoryTest, FirstNameHoldsTheTemporaryFolderAsGivenAndTwoBackslashes) {
    EXPECT_EQ(EnsureWorkDirectory(0), Success);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), kWork);
    ASSERT_NE(FakeFind(kWork), nullptr);
    EXPECT_TRUE(FakeFind(kWork)->folder);
    // A single query: the first name was free, so the search stopped there.
    EXPECT_EQ(Fake().attributeQueries, std::vector<std::u16string>{kWork});
}

// The rows agree with this rule: the seed is the size modulo 2048, the step is half the size,
// rounded toward 0, plus 3, and made odd; each next name adds the step modulo 2048. For 1000 the
// step is 500 + 3 = 503, giving 1000, 1503, 2006, then 2509 - 2048 = 461, then 964. An odd step
// shares no factor with 2048, so a hundred tests meet a hundred different names.
TEST_F(WorkDirectoryTest, NameSearchFollowsTheSizeArgument) {
    const struct {
        intptr size;
        std::vector<uint32> taken;  // entries already there, files and folders alternately
        std::vector<uint32> tried;  // every name tested, in order; the last one is made
    } cases[] = {
        {0, {}, {0}},
        {0, {0}, {0, 3}},
        {0, {0, 3}, {0, 3, 6}},
        {1000, {1000, 1503, 2006, 461}, {1000, 1503, 2006, 461, 964}},
        {-1, {2047, 2, 5}, {2047, 2, 5, 8}},  // half of -1 is 0
        {-3, {2045, 0, 3}, {2045, 0, 3, 6}},  // half of -3 is -1: the even step 2 becomes 3
        {7, {7}, {7, 14}},  // a member's position 7 as the first request's argument: step 6 made odd
        {2048 + 5, {5}, {5, 1034}},  // the seed is taken from the low bits, the step from the whole
#if !defined(__i386__)
        {(intptr)0x100000005ll, {5}, {5, 10}},  // half is 0x80000002: only its low 32 bits count
#endif
    };
    for (const auto& c : cases) {
        // The name is kept once it is found, so each row needs a fresh state; otherwise the later
        // rows would get the first row's name without a search.
        RestartArchive();
        for (usize i = 0; i < c.taken.size(); i++) {
            // A file blocks a name just as a folder does, so both kinds are mixed among the taken
            // names.
            if (i % 2 == 0)
                FakeAddFile(WorkName(c.taken[i]), "");
            else
                FakeAddFolder(WorkName(c.taken[i]));
        }
        // Emptied after the setup, so that the list compared below holds the search's own queries.
        Fake().attributeQueries.clear();
        EXPECT_EQ(EnsureWorkDirectory(c.size), Success) << c.size;
        std::vector<std::u16string> tried;
        for (uint32 n : c.tried) tried.push_back(WorkName(n));
        // The whole list is compared, not just the name found: it proves the order, and that no
        // name was skipped or tested twice.
        EXPECT_EQ(Fake().attributeQueries, tried) << c.size;
        EXPECT_EQ(std::u16string(gArchiveState.workDirectory), tried.back()) << c.size;
        ASSERT_NE(FakeFind(tried.back()), nullptr) << c.size;
        EXPECT_TRUE(FakeFind(tried.back())->folder) << c.size;
    }
}

// At 4090 and 4091 the step would be 2048 and test the seed a hundred times: one stale
// folder there failed every request. The step is made odd, 2049: the next name.
TEST_F(WorkDirectoryTest, StaleSeedOfASizeWhoseStepWouldBe2048) {
    const struct {
        intptr size;
        uint32 seed;
        uint32 next;
    } cases[] = {{4090, 2042, 2043}, {4091, 2043, 2044}};
    for (const auto& c : cases) {
        RestartArchive();
        FakeAddFolder(WorkName(c.seed));
        Fake().attributeQueries.clear();
        EXPECT_EQ(EnsureWorkDirectory(c.size), Success) << c.size;
        EXPECT_EQ(Fake().attributeQueries, (std::vector<std::u16string>{WorkName(c.seed), WorkName(c.next)})) << c.size;
        EXPECT_EQ(std::u16string(gArchiveState.workDirectory), WorkName(c.next)) << c.size;
    }
}

TEST_F(WorkDirectoryTest, AllHundredNamesTakenFailsAndTheNextRequestSearchesAgain) {
    // With size 0 the search starts at 0 and goes on by 3, so these are exactly the names it will
    // try, up to 3 * 99 = 297.
    for (uint32 i = 0; i < 100; i++) FakeAddFolder(WorkName(3 * i));
    usize entries = Fake().files.size();
    EXPECT_EQ(EnsureWorkDirectory(0), FileReadError);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), u"");
    EXPECT_EQ(Fake().attributeQueries.size(), 100u);
    EXPECT_EQ(Fake().attributeQueries.back(), WorkName(297));
    EXPECT_EQ(Fake().files.size(), entries) << "nothing was made";

    // Name 150 is the 51st in the order (3 * 50). The 51 queries expected below show that the new
    // request starts again at the seed and does not go on from where the failed one stopped.
    FakeRemove(WorkName(150));
    Fake().attributeQueries.clear();
    EXPECT_EQ(EnsureWorkDirectory(0), Success);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), WorkName(150));
    EXPECT_EQ(Fake().attributeQueries.size(), 51u);
}

TEST_F(WorkDirectoryTest, NamedOnceForTheProcess) {
    EXPECT_EQ(EnsureWorkDirectory(0), Success);
    Fake().attributeQueries.clear();
    FakeRemove(kWork);  // even when it vanished meanwhile
    // On its own, a size of 1000 would start at name 1000. The name already held wins, and the
    // folder is not even looked for: a request after the first costs no query, but it does not
    // promise that the folder still exists.
    EXPECT_EQ(EnsureWorkDirectory(1000), Success);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), kWork);
    EXPECT_TRUE(Fake().attributeQueries.empty());
}

TEST_F(WorkDirectoryTest, NoNameWithoutAUsableTemporaryFolder) {
    const std::u16string folder249 = u"C:\\" + std::u16string(245, u'f') + u"\\";  // 249 units
    const std::u16string folder250 = u"C:\\" + std::u16string(246, u'f') + u"\\";  // 250 units
    const struct {
        const char* name;
        std::u16string tempPath;
        bool fails;
        intptr size;
        std::vector<std::u16string> taken;
        int32 result;
        std::u16string work;
    } cases[] = {
        {"a name of 259 units", folder249, false, 0, {}, Success, folder249 + u"\\mvar0.tmp"},
        {"a name of 260 units", folder250, false, 0, {}, FileReadError, u""},
        {"the next name of two digits does not fit", folder249, false, 9, {folder249 + u"\\mvar9.tmp"},
         FileReadError, u""},
        {"GetTempPath fails", kTemp, true, 0, {}, FileReadError, u""},
        {"the temporary folder is missing", u"C:\\Gone\\", false, 0, {}, FileReadError, u""},
    };
    for (const auto& c : cases) {
        RestartArchive();
        Fake().tempPath = c.tempPath;
        Fake().tempPathFails = c.fails;
        if (c.tempPath != u"C:\\Gone\\") FakeAddFolder(c.tempPath.substr(0, c.tempPath.size() - 1));
        for (const auto& taken : c.taken) FakeAddFile(taken, "");
        usize entries = Fake().files.size();
        EXPECT_EQ(EnsureWorkDirectory(c.size), c.result) << c.name;
        EXPECT_EQ(std::u16string(gArchiveState.workDirectory), c.work) << c.name;
        EXPECT_EQ(Fake().files.size(), entries + 2 * (c.result == Success)) << c.name << ": the folder and its owner file";
    }

    // A failed request leaves no name: the next one tries again.
    FakeAddFolder(u"C:\\Gone");
    EXPECT_EQ(EnsureWorkDirectory(0), Success);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), u"C:\\Gone\\\\mvar0.tmp");
}

// The folder of an archive only listed was never made: its removal asks nothing more.
TEST_F(WorkDirectoryTest, NothingAtThePathIsNothingToRemove) {
    RestartArchive();
    FakeAddFolder(u"C:\\Temp\\mvar1.tmp");
    for (const char16_t* path : {u"C:\\Temp\\mvar1.tmp\\7", u"C:\\Temp\\missing\\7"}) {
        Fake().removeDirectoryCalls.clear();
        EXPECT_EQ(RemoveDirectoryTree(path), 0) << Narrow(path);
        EXPECT_TRUE(Fake().removeDirectoryCalls.empty()) << Narrow(path);
    }
    EXPECT_NE(FakeFind(u"C:\\Temp\\mvar1.tmp"), nullptr);
}

// The limit keeps an empty or very short path, such as a drive's root, from being taken for a
// folder to delete. The rows sit on both sides of it: 7 units are refused, 8 are removed.
TEST_F(WorkDirectoryTest, PathsShorterThanEightUnitsAreNeverTouched) {
    const struct {
        std::u16string path;
        int32 result;
    } cases[] = {
        {u"C:\\abcd", 0},   // 7 units
        {u"C:\\abcde", 1},  // 8 units
        {u"", 0},
    };
    for (const auto& c : cases) {
        RestartArchive();
        // The refused folder has contents too, so there is something to lose if the length were
        // not checked first.
        if (!c.path.empty()) AddTree(c.path + u"\\inner\\file.txt", "x");
        usize entries = Fake().files.size();
        EXPECT_EQ(RemoveDirectoryTree(c.path.c_str()), c.result) << Narrow(c.path);
        // Unchanged entries alone could also mean deletions that were tried and failed; the empty
        // call lists show that none was tried.
        if (c.result == 0) {
            EXPECT_EQ(Fake().files.size(), entries) << Narrow(c.path);
            EXPECT_TRUE(Fake().deleteFileCalls.empty()) << Narrow(c.path);
            EXPECT_TRUE(Fake().removeDirectoryCalls.empty()) << Narrow(c.path);
        } else {
            EXPECT_EQ(FakeFind(c.path), nullptr) << Narrow(c.path);
            EXPECT_TRUE(Empty(c.path)) << Narrow(c.path);
        }
    }
}

// Windows refuses to delete a file or a folder that has the read-only bit, so the bit has to be
// cleared first. It is set here on a file, on a folder with contents and on a file two levels
// down, to cover the walk at different depths.
TEST_F(WorkDirectoryTest, ReadOnlyFilesAndFoldersLoseTheBitAndGo) {
    FakeAddFolder(kWork);
    AddTree(std::u16string(kWork) + u"\\plain.txt", "p");
    AddTree(std::u16string(kWork) + u"\\locked.txt", "l");
    FakeFind(std::u16string(kWork) + u"\\locked.txt")->attributes = SysAttrReadOnly;
    AddTree(std::u16string(kWork) + u"\\sealed\\inner\\deep.txt", "d");
    FakeFind(std::u16string(kWork) + u"\\sealed")->attributes = SysAttrReadOnly;
    FakeFind(std::u16string(kWork) + u"\\sealed\\inner\\deep.txt")->attributes = SysAttrReadOnly | 0x20;
    EXPECT_EQ(RemoveDirectoryTree(kWork), 1);
    EXPECT_EQ(FakeFind(kWork), nullptr);
    EXPECT_TRUE(Empty(kWork));
    // The removal ends at the folder it was given; the parent stays.
    EXPECT_NE(FakeFind(u"C:\\Temp"), nullptr);
}

TEST_F(WorkDirectoryTest, LongAndDeepEntriesGoWithTheTree) {
    // kWork is 18 units: with a backslash, a name of 241 units makes a full path of 260.
    std::u16string sixtyLevels;
    // Each level adds 6 units, so the deepest folder has a path of 18 + 360 = 378 units, well
    // beyond 260.
    for (int depth = 0; depth < 60; depth++) sixtyLevels += u"\\level";
    const struct {
        const char* name;
        std::u16string folder;  // below kWork, with its leading backslash
    } cases[] = {
        {"a folder of 240 units", u"\\" + std::u16string(240, u'd')},
        {"a folder of 241 units", u"\\" + std::u16string(241, u'd')},
        {"a folder of 250 units", u"\\" + std::u16string(250, u'd')},
        {"sixty levels", sixtyLevels},
    };
    for (const auto& c : cases) {
        RestartArchive();
        FakeAddFolder(kWork);
        const std::u16string deep = std::u16string(kWork) + c.folder;
        // The long name lies in the long folder: even in the first case, where the folder's own
        // path is 259 units, the file's is 259 + 1 + 250 = 510.
        AddTree(deep + u"\\" + std::u16string(250, u'n'), "long name");
        AddTree(deep + u"\\short.txt", "s");
        // A sibling of the deep folder, to show that the walk comes back up and goes on with the
        // rest.
        AddTree(std::u16string(kWork) + u"\\after.txt", "a");
        EXPECT_EQ(RemoveDirectoryTree(kWork), 1) << c.name;
        EXPECT_EQ(FakeFind(kWork), nullptr) << c.name;
        EXPECT_TRUE(Empty(kWork)) << c.name;
        // Whatever was opened during the walk must be closed again, however deep it went; an open
        // enumeration can keep its folder from being removed on Windows.
        EXPECT_EQ(Fake().openHandles, 0u) << c.name;
    }
}

TEST_F(WorkDirectoryTest, EveryEntryIsDeletedByItsOwnName) {
    FakeAddFolder(kWork);
    // Full paths of 260 and 274 units (names of 241 and 255); their first 259 units name
    // a file of 259 units.
    const std::u16string cut = std::u16string(kWork) + u"\\" + std::u16string(240, u'n');
    const std::u16string longer = cut + u"n";
    const std::u16string longest = cut + std::u16string(15, u'n');
    FakeAddFile(longer, "1");
    FakeAddFile(longest, "2");
    FakeAddFile(cut, "the file of 259 units");  // enumerated after both
    Fake().deleteFileCalls.clear();
    EXPECT_EQ(RemoveDirectoryTree(kWork), 1);
    EXPECT_TRUE(Empty(kWork));
    // Each name once, in whatever order: a name cut to 259 units would delete the shorter
    // file in place of the longer one, and leave the longer one.
    std::vector<std::u16string> deleted = Fake().deleteFileCalls;
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::u16string>{cut, longer, longest}));
}

TEST_F(WorkDirectoryTest, LinkGoesAsALinkAndNothingBehindItIsDeleted) {
    AddTree(u"C:\\Outside\\keep.txt", "precious");
    AddTree(u"C:\\Outside\\nested\\keep2.txt", "precious too");
    AddTree(u"C:\\Elsewhere\\single.txt", "alone");
    FakeAddFolder(kWork);
    FakeAddLink(std::u16string(kWork) + u"\\folderlink", u"C:\\Outside", true);
    FakeAddLink(std::u16string(kWork) + u"\\filelink.txt", u"C:\\Elsewhere\\single.txt", false);
    FakeAddLink(std::u16string(kWork) + u"\\lockedlink", u"C:\\Outside\\nested", true);
    // The link and its target are both read-only. The link must lose the bit to be deleted while
    // the target keeps it, which the last check below tells apart.
    FakeFind(std::u16string(kWork) + u"\\lockedlink")->attributes = SysAttrReparsePoint | SysAttrReadOnly;
    FakeFind(u"C:\\Outside\\nested")->attributes = SysAttrReadOnly;
    AddTree(std::u16string(kWork) + u"\\own.txt", "o");
    EXPECT_EQ(RemoveDirectoryTree(kWork), 1);
    EXPECT_EQ(FakeFind(kWork), nullptr);
    EXPECT_TRUE(Empty(kWork));
    ASSERT_NE(FakeFind(u"C:\\Outside\\keep.txt"), nullptr);
    EXPECT_EQ(FakeFind(u"C:\\Outside\\keep.txt")->bytes, "precious");
    EXPECT_NE(FakeFind(u"C:\\Outside\\nested\\keep2.txt"), nullptr);
    EXPECT_NE(FakeFind(u"C:\\Elsewhere\\single.txt"), nullptr);
    EXPECT_EQ(FakeFind(u"C:\\Outside\\nested")->attributes, (uint32)SysAttrReadOnly) << "the target keeps its bits";
}

// Without a request there is no name, and the release must not turn an empty name into a removal:
// not even an attempt is recorded.
TEST_F(WorkDirectoryTest, UnloadBeforeAnyRequestRemovesNothing) {
    usize entries = Fake().files.size();
    ReleaseArchiveState();
    EXPECT_EQ(Fake().files.size(), entries);
    EXPECT_TRUE(Fake().removeDirectoryCalls.empty());
}

// The folder is emptied where it stands: removing and making it again would leave a gap
// in which another process could take the name.
TEST_F(WorkDirectoryTest, ClearingEmptiesTheFolderInPlace) {
    ASSERT_EQ(EnsureWorkDirectory(0), Success);
    AddTree(std::u16string(kWork) + u"\\a\\b.txt", "b");
    AddTree(std::u16string(kWork) + u"\\c.txt", "c");
    Fake().removeDirectoryCalls.clear();
    EXPECT_EQ(ClearWorkDirectory(), Success);
    ASSERT_NE(FakeFind(kWork), nullptr);
    EXPECT_TRUE(FakeFind(kWork)->folder);
    EXPECT_TRUE(Empty(kWork));
    EXPECT_EQ(std::count(Fake().removeDirectoryCalls.begin(), Fake().removeDirectoryCalls.end(), kWork), 0)
        << "the work directory itself is never removed";
}

TEST_F(WorkDirectoryTest, FolderRemovedByOthersIsMadeAgainUnlessItsNameIsTaken) {
    const struct {
        const char* name;
        bool fileInItsPlace;
        int32 result;
        std::u16string nameAfter;
    } cases[] = {
        {"gone: made again", false, Success, kWork},
        {"a file in its place: the name is given up", true, FileReadError, u""},
    };
    for (const auto& c : cases) {
        RestartArchive();
        ASSERT_EQ(EnsureWorkDirectory(0), Success) << c.name;
        // Gone behind the module's back: the name is still held, but no folder answers to it.
        FakeRemove(kWork);
        if (c.fileInItsPlace) FakeAddFile(kWork, "someone else's");
        EXPECT_EQ(ClearWorkDirectory(), c.result) << c.name;
        // With a file in its place the name is emptied, so a later release does not delete
        // something that belongs to others.
        EXPECT_EQ(std::u16string(gArchiveState.workDirectory), c.nameAfter) << c.name;
        if (!c.fileInItsPlace) {
            EXPECT_TRUE(FakeFind(kWork) != nullptr && FakeFind(kWork)->folder) << c.name;
        }
        FakeRemove(kWork);
    }
}

// Another process makes the folder between the free test and the creation: the name is
// passed over like a taken one, and the search goes on.
TEST_F(WorkDirectoryTest, NameTakenBetweenTestAndCreationIsPassedOver) {
    std::u16string raced = WorkName(0);
    // The fake answers the free test, then another process makes the folder.
    Fake().beforeCreateDirectory = [&](const std::u16string& path) {
        // The hook acts on the first name alone, so the next one, 0 + 3, can be made without
        // trouble.
        if (path == raced && FakeFind(raced) == nullptr) FakeAddFolder(raced);
    };
    EXPECT_EQ(EnsureWorkDirectory(0), Success);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), WorkName(3));
    Fake().beforeCreateDirectory = nullptr;
}

// The other process has removed its folder again by the time this one looks: the name is
// passed over all the same, never taken for a failure.
TEST_F(WorkDirectoryTest, NameTakenAndGivenBackBetweenTestAndCreationIsPassedOver) {
    std::u16string raced = WorkName(0);
    Fake().beforeCreateDirectory = [&](const std::u16string& path) {
        if (path == raced && FakeFind(raced) == nullptr) FakeAddFolder(raced);
    };
    // Runs when the creation has failed and before the caller can look at the name. A check for
    // what is there would now find nothing, so the failure of the creation itself has to mark the
    // name as taken.
    Fake().afterCreateDirectory = [&](const std::u16string& path, bool made) {
        if (path == raced && !made) FakeRemove(raced);
    };
    EXPECT_EQ(EnsureWorkDirectory(0), Success);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), WorkName(3));
}

// What cannot be deleted would be listed with the next archive: the emptying fails, all
// else goes, and the next emptying, or the unload, tries again.
TEST_F(WorkDirectoryTest, WhatCannotBeDeletedFailsTheEmptyingAndGoesLater) {
    const std::u16string locked = std::u16string(kWork) + u"\\locked";
    const std::u16string stuck = locked + u"\\stuck.txt";
    // The functions look up their entries when they are called, so hold may run only after AddTree
    // has made the entries for that round.
    const struct {
        const char* name;
        std::function<void()> hold;     // what keeps the entry
        std::function<void()> letGo;
    } cases[] = {
        {"a folder that cannot be enumerated", [&] { FakeFind(locked)->enumerationFails = true; },
         [&] { FakeFind(locked)->enumerationFails = false; }},
        {"a folder whose enumeration breaks off", [&] { FakeFind(locked)->enumerationBreaks = true; },
         [&] { FakeFind(locked)->enumerationBreaks = false; }},
        {"a file held open by another", [&] { FakeFind(stuck)->deleteError = SysErrorSharingViolation; },
         [&] { FakeFind(stuck)->deleteError = 0; }},
    };
    for (const auto& c : cases) {
        // Each cause is tried with both ways of catching up: a second emptying and the unload.
        for (bool unload : {false, true}) {
            RestartArchive();
            ASSERT_EQ(EnsureWorkDirectory(0), Success) << c.name;
            AddTree(stuck, "s");
            AddTree(std::u16string(kWork) + u"\\gone.txt", "g");
            c.hold();
            // The failure is reported at the end, not at the first obstacle: gone.txt must be
            // deleted although its neighbour could not be.
            EXPECT_EQ(ClearWorkDirectory(), FileReadError) << c.name;
            EXPECT_NE(FakeFind(stuck), nullptr) << c.name;
            EXPECT_EQ(FakeFind(std::u16string(kWork) + u"\\gone.txt"), nullptr) << c.name << ": all else went";
            EXPECT_EQ(std::u16string(gArchiveState.workDirectory), kWork) << c.name << ": the name stays";
            c.letGo();
            if (unload) {
                ReleaseArchiveState();
                EXPECT_EQ(FakeFind(kWork), nullptr) << c.name << ": the unload removed it all";
            } else {
                EXPECT_EQ(ClearWorkDirectory(), Success) << c.name;
                EXPECT_TRUE(Empty(kWork)) << c.name << ": the next emptying removed it";
            }
        }
    }
}

// A folder there that cannot be queried is not given up: made again, it would fail
// because it exists, and the folder would stay after the unload with no name to remove it.
TEST_F(WorkDirectoryTest, FolderThatCannotBeQueriedKeepsItsName) {
    ASSERT_EQ(EnsureWorkDirectory(0), Success);
    AddTree(std::u16string(kWork) + u"\\a.txt", "a");
    FakeFind(kWork)->queryFails = true;
    EXPECT_EQ(ClearWorkDirectory(), FileReadError);
    EXPECT_EQ(std::u16string(gArchiveState.workDirectory), kWork);
    // The contents go even though the folder itself cannot be queried; the failure concerns the
    // query, not the emptying.
    EXPECT_TRUE(Empty(kWork));
    // The release can remove the folder because the name was kept.
    ReleaseArchiveState();
    EXPECT_EQ(FakeFind(kWork), nullptr);
}

TEST_F(WorkDirectoryTest, LinksThatLoopGoAsLinksAndTheWalkEnds) {
    FakeAddFolder(kWork);
    AddTree(std::u16string(kWork) + u"\\sub\\own.txt", "o");
    // Both links lead back to the folder they lie in. Followed, each level would offer the same
    // two links again, and the paths would double without end. The link named root would lead to
    // the whole drive.
    FakeAddLink(std::u16string(kWork) + u"\\sub\\up1", std::u16string(kWork) + u"\\sub", true);
    FakeAddLink(std::u16string(kWork) + u"\\sub\\up2", std::u16string(kWork) + u"\\sub", true);
    FakeAddLink(std::u16string(kWork) + u"\\root", u"C:\\", true);
    EXPECT_EQ(RemoveDirectoryTree(kWork), 1);
    EXPECT_TRUE(Empty(kWork));
    EXPECT_NE(FakeFind(u"C:\\Temp"), nullptr);
    // rfind from position 0 can match only at the start, so a result of 0 means that the path
    // begins with the work directory.
    for (const auto& path : Fake().removeDirectoryCalls)
        EXPECT_EQ(path.rfind(kWork, 0), 0u) << Narrow(path) << " lies outside the work directory";
}

TEST_F(WorkDirectoryTest, WorkDirectoryReplacedByALinkOrAFileGoesAlone) {
    // Here the path handed over is itself a link or a file, so the check for links must cover the
    // starting point too, not just the entries found below it.
    const struct {
        const char* name;
        std::function<void()> replace;
    } cases[] = {
        {"a folder link", [] { FakeAddLink(kWork, u"C:\\Outside", true); }},
        {"a read-only folder link",
         [] {
             FakeAddLink(kWork, u"C:\\Outside", true);
             FakeFind(kWork)->attributes = SysAttrReparsePoint | SysAttrReadOnly;
         }},
        {"a file link", [] { FakeAddLink(kWork, u"C:\\Outside\\keep.txt", false); }},
        {"a file", [] { FakeAddFile(kWork, "made by a command"); }},
    };
    for (const auto& c : cases) {
        RestartArchive();
        // The outside tree is made in the row with the plain file as well, so the same checks hold
        // for each row.
        AddTree(u"C:\\Outside\\keep.txt", "precious");
        AddTree(u"C:\\Outside\\nested\\deep.txt", "precious too");
        c.replace();
        EXPECT_EQ(RemoveDirectoryTree(kWork), 1) << c.name;
        EXPECT_EQ(FakeFind(kWork), nullptr) << c.name;
        ASSERT_NE(FakeFind(u"C:\\Outside\\keep.txt"), nullptr) << c.name;
        EXPECT_EQ(FakeFind(u"C:\\Outside\\keep.txt")->bytes, "precious") << c.name;
        EXPECT_NE(FakeFind(u"C:\\Outside\\nested\\deep.txt"), nullptr) << c.name;
        // The target starts without the read-only bit and must not receive the link's attributes.
        EXPECT_EQ(FakeFind(u"C:\\Outside")->attributes & SysAttrReadOnly, 0u) << c.name;
    }
}

}  // namespace
