// The cache of extracted archives as its records see it: which archive a lookup finds,
// which ones the bounds let go and in which order, what requests that use one keep, and
// the bytes it counts on disk. Every call is made with the archive lock held, as a
// request makes it; the folders are the fake file system's.
#include <string>
#include <vector>

#include "archive_test.h"

namespace {

// 64 bits wide, so that the products below do not wrap: 0xFFFFFFFF megabytes, the largest setting
// tested, make almost 2^52 bytes.
const uint64 kMegabyte = 1ull << 20;

// Calls the cache's own functions on the global state, with no export in between, so each step
// that a request would take is taken here by hand. The helpers are public because the cases'
// lambdas reach them through an ArchiveCacheTest pointer, which protected members would not allow.
class ArchiveCacheTest : public ArchivePartTest {
public:
    ArchiveCache* cache = &gArchiveState.cache;
    // The fixture owns one reference. A test that puts other definitions here must release the old
    // ones first; TearDown releases whichever are here last.
    Definitions* definitions = nullptr;  // those that the archives are made from

    void SetUp() override {
        ArchivePartTest::SetUp();
        FakeAddFolder(kWork);
        TextCopy(gArchiveState.workDirectory, kPathUnits, kWork);
        // Set by hand, as no request runs here to do it. A test that needs other bounds replaces
        // them before it adds an archive.
        cache->limits = ArchiveCacheLimitsFor(kDefaultArchiveCacheMegabytes);
        definitions = Load(":Archives\r\n*.zip\r\n&extract %src% %dst%\r\n");
    }

    void TearDown() override {
        ReleaseDefinitions(definitions);
        ArchivePartTest::TearDown();
    }

    // Definitions of that text, as a request takes them after a reload.
    static Definitions* Load(const std::string& text) {
        // The file loaded before is dropped first, so that the acquire below reads the text just
        // written. The caller owns the reference returned and must release it.
        ReleaseDefinitionFile();
        WriteDefinition(text);
        return AcquireDefinitions();
    }

    // Makes an entry that is pinned and not finished, the state in which a request runs its
    // commands. It takes the block of the first type whatever the path's extension, so the
    // definitions must hold at least one type. Null means that the folder name did not fit or that
    // memory ran out.
    CachedArchive* Add(const std::u16string& path, ArchiveStamp stamp = {1, 1},
                       const char16_t* workDirectory = kWork) {
        return AddCachedArchive(cache, path.c_str(), stamp,
                                {definitions, definitions->table.types[0].blockPos, {ListingFormat::None, 0, 0, 0}},
                                workDirectory, 1, 7);
    }

    // Kept undoes this by cutting 8 units from the front and 4 from the end, so the two must
    // change together.
    static std::u16string Path(const std::string& name) { return u"C:\\data\\" + Wide(name) + u".zip"; }

    // An archive extracted as a request does it: its entry made, one member of the given
    // size written into its folder and listed, the entry finished. Still pinned by the
    // "request" when pinned; the evicted entries are removed, as the request removes them.
    CachedArchive* Extract(const std::string& name, uint64 bytes, bool pinned = false, ArchiveStamp stamp = {1, 1}) {
        CachedArchive* entry = Add(Path(name), stamp);
        EXPECT_NE(entry, nullptr) << name;
        // EXPECT with a return by hand, because the ASSERT macros work only in functions that
        // return void.
        if (entry == nullptr) return nullptr;
        // Making an entry can already push others out, so the evicted are taken here as well as
        // after the finish.
        FreeCachedArchives(TakeEvictedArchives(cache));
        FakeAddFolder(entry->folder);
        // The file holds one byte whatever size is listed below. The cache counts the listed size,
        // which is how a case can have archives of 400 MB without storing them.
        FakeAddFile(std::u16string(entry->folder) + u"\\m.bin", "m");
        FileList list;
        FileListInit(&list);
        FileListAdd(&list, u"", 0, u"m.bin", 5, bytes, 0);
        FileListFinish(&list);
        // The closing 0 makes this an extraction; List passes 1 there and gets a listing, which
        // falls under another bound.
        FinishCachedArchive(cache, entry, Success, list, 0);
        // Unpinned before the evicted are taken, so that this entry is judged like the others. As
        // the most recently used one it survives even bounds of 0, and the pointer returned stays
        // good until a later archive pushes it out.
        if (!pinned) UnpinCachedArchive(cache, entry);
        FreeCachedArchives(TakeEvictedArchives(cache));
        return entry;
    }

    // An archive listed as a request lists it: its entry made and finished with a list of
    // that many members (with names of at least nameUnits units), none fetched.
    CachedArchive* List(const std::string& name, uint32 members = 1, uint32 nameUnits = 0) {
        CachedArchive* entry = Add(Path(name));
        EXPECT_NE(entry, nullptr) << name;
        if (entry == nullptr) return nullptr;
        FreeCachedArchives(TakeEvictedArchives(cache));
        FakeAddFolder(entry->folder);
        FileList list;
        FileListInit(&list);
        for (uint32 n = 0; n < members; n++) {
            // The number keeps the names distinct and the padding only lengthens them: with
            // nameUnits 190, member 7 is "m7" followed by 188 times "x".
            std::u16string name = u"m" + Wide(std::to_string(n));
            if (name.size() < nameUnits) name.resize(nameUnits, u'x');
            FileListAdd(&list, u"", 0, name.c_str(), (uint32)name.size(), 1000, 0);
        }
        FileListFinish(&list);
        FinishCachedArchive(cache, entry, Success, list, 1);
        UnpinCachedArchive(cache, entry);
        FreeCachedArchives(TakeEvictedArchives(cache));
        return entry;
    }

    // The archives kept, most recently used first, by name.
    std::vector<std::string> Kept() const {
        // The cache's list runs from the most to the least recently used, so walking it gives the
        // order that the cases compare.
        std::vector<std::string> names;
        for (const CachedArchive* entry = cache->first; entry != nullptr; entry = entry->next) {
            std::string path = Narrow(entry->path);
            // For C:\data\a1.zip, 14 units long, this takes 14 - 12 = 2 units from the eighth on:
            // "a1". It holds only for paths made by Path.
            names.push_back(path.substr(8, path.size() - 12));
        }
        return names;
    }

    // Not a mere question: a hit moves the archive to the front, and a lookup with definitions
    // whose commands differ takes the type's archives out of the cache. Where a test calls it
    // therefore matters to what Kept gives afterwards.
    bool Found(const std::string& name, ArchiveStamp stamp = {1, 1}, const Definitions* current = nullptr) {
        return FindCachedArchive(cache, Path(name).c_str(), stamp, current != nullptr ? current : definitions) !=
               nullptr;
    }
};

// prefix + last, ..., prefix + first: archives made in that order, most recently used first.
std::vector<std::string> Numbered(const std::string& prefix, int first, int last) {
    std::vector<std::string> names;
    // Counts down, because the archive made last stands first: Numbered("a", 2, 9) is a9, a8 and
    // so on to a2.
    for (int n = last; n >= first; n--) names.push_back(prefix + std::to_string(n));
    return names;
}

// Joins two runs in the order of use, the more recent on the left. The head is taken by value, so
// the caller's vector is not changed.
std::vector<std::string> operator+(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(ArchiveCacheTest, BoundsLetTheLeastRecentlyUsedGoFirst) {
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        uint32 megabytes;                          // the setting
        // Gets the fixture as a parameter, so the lambdas capture nothing. What it leaves in the
        // cache is compared after it returns.
        std::function<void(ArchiveCacheTest*)> run;
        Names kept;                                // most recently used first
    } cases[] = {
        {"eight are kept", 1024, [](ArchiveCacheTest* t) {
             for (int n = 1; n <= 8; n++) t->Extract("a" + std::to_string(n), kMegabyte);
         }, {"a8", "a7", "a6", "a5", "a4", "a3", "a2", "a1"}},
        {"the ninth lets the first go", 1024, [](ArchiveCacheTest* t) {
             for (int n = 1; n <= 9; n++) t->Extract("a" + std::to_string(n), kMegabyte);
         }, {"a9", "a8", "a7", "a6", "a5", "a4", "a3", "a2"}},
        {"a lookup makes an archive the most recently used", 1024, [](ArchiveCacheTest* t) {
             for (int n = 1; n <= 8; n++) t->Extract("a" + std::to_string(n), kMegabyte);
             // Moves a1 from the last place to the first, which makes a2 the one that a9 pushes
             // out.
             EXPECT_TRUE(t->Found("a1"));
             t->Extract("a9", kMegabyte);
         }, {"a9", "a1", "a8", "a7", "a6", "a5", "a4", "a3"}},
        {"by bytes: 3 of 400 MB overflow 1024 MB", 1024, [](ArchiveCacheTest* t) {
             // Three make 1200 MB, over the 1024; with the oldest gone, 800 MB are left and the
             // second may stay.
             t->Extract("a", 400 * kMegabyte);
             t->Extract("b", 400 * kMegabyte);
             t->Extract("c", 400 * kMegabyte);
         }, {"c", "b"}},
        {"one archive larger than the whole budget is kept alone", 10, [](ArchiveCacheTest* t) {
             t->Extract("a", kMegabyte);
             // Together 51 MB against a bound of 10. Letting a go does not bring the total under
             // it, yet the newest archive is spared.
             t->Extract("big", 50 * kMegabyte);
         }, {"big"}},
        {"and goes for the next one", 10, [](ArchiveCacheTest* t) {
             // Once b arrives, big is no longer the newest and loses its exemption: 51 MB are over
             // the 10, and b alone fits.
             t->Extract("big", 50 * kMegabyte);
             t->Extract("b", kMegabyte);
         }, {"b"}},
        {"0 keeps the last archive only", 0, [](ArchiveCacheTest* t) {
             t->Extract("a", 1);
             t->Extract("b", 1);
             t->Extract("c", 0);
         }, {"c"}},
        {"an archive in use is never let go", 0, [](ArchiveCacheTest* t) {
             // The pin outlasts Extract, so b's arrival cannot push a out although the bounds are
             // 0. After the unpin, a is the older of the two and goes.
             CachedArchive* a = t->Extract("a", 1, true);
             t->Extract("b", 1);
             EXPECT_EQ(FakeFind(std::u16string(a->folder) + u"\\m.bin")->bytes, "m") << "its files stay";
             UnpinCachedArchive(t->cache, a);
             FreeCachedArchives(TakeEvictedArchives(t->cache));
         }, {"b"}},
        {"archives in use may hold the cache over its bounds until let go", 1024, [](ArchiveCacheTest* t) {
             std::vector<CachedArchive*> used;
             for (int n = 1; n <= 9; n++) used.push_back(t->Extract("a" + std::to_string(n), kMegabyte, true));
             EXPECT_EQ(t->cache->count, 9u);
             // An entry is freed only by FreeCachedArchives, so the pointers collected stay good
             // through this loop. Of the nine, only a1 then goes, which brings the count back to
             // eight.
             for (CachedArchive* entry : used) UnpinCachedArchive(t->cache, entry);
             FreeCachedArchives(TakeEvictedArchives(t->cache));
         }, {"a9", "a8", "a7", "a6", "a5", "a4", "a3", "a2"}},
        // A listed archive costs the disk only the members fetched: they are kept by the
        // hundred, and neither kind drives the other out.
        {"512 listed archives are kept", 1024, [](ArchiveCacheTest* t) {
             for (int n = 1; n <= 512; n++) t->List("l" + std::to_string(n));
         }, Numbered("l", 1, 512)},
        {"the 513th listed lets the first go", 1024, [](ArchiveCacheTest* t) {
             for (int n = 1; n <= 513; n++) t->List("l" + std::to_string(n));
         }, Numbered("l", 2, 513)},
        {"listings leave the extractions kept", 1024, [](ArchiveCacheTest* t) {
             for (int n = 1; n <= 8; n++) t->Extract("a" + std::to_string(n), kMegabyte);
             // 108 archives stay in all, since the kinds are counted apart: 8 extractions against
             // a bound of 8, and 100 listings against one of 512.
             for (int n = 1; n <= 100; n++) t->List("l" + std::to_string(n));
         }, Numbered("l", 1, 100) + Numbered("a", 1, 8)},
        {"the ninth extraction lets the first extraction go, not a listing", 1024, [](ArchiveCacheTest* t) {
             t->Extract("a1", kMegabyte);
             // Made between the first extraction and the others, so these are older than a2 to a9.
             // When a9 exceeds the bound of eight extractions, only a1 goes and all 20 listings
             // stay.
             for (int n = 1; n <= 20; n++) t->List("l" + std::to_string(n));
             for (int n = 2; n <= 9; n++) t->Extract("a" + std::to_string(n), kMegabyte);
         }, Numbered("a", 2, 9) + Numbered("l", 1, 20)},
        // A member of a name of 190 units takes 32 bytes and its 382 bytes of text.
        {"by memory: 3 listings of 60,000 members of long names overflow 64 MB", 1024, [](ArchiveCacheTest* t) {
             // Each list takes about 60,000 x 414 = 24.8 million bytes. Two make 49.7 million,
             // under the 67.1 million of 64 MB; the third brings 74.5 million, so a goes.
             t->List("a", 60000, 190);
             t->List("b", 60000, 190);
             t->List("c", 60000, 190);
         }, {"c", "b"}},
        {"a listing larger than the memory bound is kept alone", 1024, [](ArchiveCacheTest* t) {
             t->List("a");
             t->Extract("b", kMegabyte);
             // 170,000 x 414 is about 70.4 million bytes, over the bound by itself. All others go,
             // the extraction too: the bound on memory covers both kinds together.
             t->List("huge", 170000, 190);
         }, {"huge"}},
        {"0 keeps the last listing only", 0, [](ArchiveCacheTest* t) {
             t->List("a");
             // With a setting of 0 one archive is kept in all, not one of each kind: b pushes out
             // the listing before it and c the extraction.
             t->Extract("b", 1);
             t->List("c");
         }, {"c"}},
        {"a changed archive is another: the old extraction goes", 1024, [](ArchiveCacheTest* t) {
             t->Extract("a", 1, false, {1, 1});
             t->Extract("b", 1);
             EXPECT_FALSE(t->Found("a", {1, 2})) << "another last-write time";
             EXPECT_FALSE(t->Found("a", {2, 1})) << "another size";
             // Same path, other stamp: the new entry takes the place of the old extraction instead
             // of standing beside it, so "a" is kept once.
             t->Extract("a", 1, false, {1, 2});
             EXPECT_TRUE(t->Found("a", {1, 2}));
             EXPECT_FALSE(t->Found("a", {1, 1}));
         }, {"a", "b"}},
    };
    for (const auto& c : cases) {
        // Also removes the last case's folders, without which the count of folders below would
        // include them.
        ReleaseArchiveCache(cache);
        cache->limits = ArchiveCacheLimitsFor(c.megabytes);
        c.run(this);
        EXPECT_EQ(Kept(), c.kept) << c.name;
        // What is not kept is gone from the disk too; what is kept is counted.
        uint64 bytes = 0;
        uint64 memory = 0;
        usize folders = 0;
        for (const CachedArchive* entry = cache->first; entry != nullptr; entry = entry->next) {
            bytes += entry->bytes;
            // The sums are made afresh from the entries kept and compared with the cache's running
            // totals, which would show an entry whose bytes were added twice or never taken off.
            memory += ArchiveMemory(*entry);
            EXPECT_NE(FakeFind(entry->folder), nullptr) << c.name;
        }
        // Counts the folders anywhere below the work directory. The helpers make one for each
        // archive and none inside it, so the number must equal that of the archives kept.
        for (const auto& file : Fake().files)
            if (file.first.rfind(FakeKey(kWork) + u"\\", 0) == 0 && file.second.folder) folders++;
        EXPECT_EQ(folders, c.kept.size()) << c.name << ": folders left in the work directory";
        EXPECT_EQ(cache->bytes, bytes) << c.name;
        EXPECT_EQ(cache->memory, memory) << c.name;
        EXPECT_EQ(cache->count, (uint32)c.kept.size()) << c.name;
    }
}

// Checks first the stamp read from the file, then the lookups by path and stamp, and last what
// becomes of an entry whose extraction fails.
TEST_F(ArchiveCacheTest, HitNeedsTheSamePathTextAndTheSameArchive) {
    const std::u16string archive = u"C:\\data\\a.zip";
    const struct {
        const char* name;
        std::u16string lookup;
        ArchiveStamp stamp;
        bool hit;
    } cases[] = {
        {"the same path", u"C:\\data\\a.zip", {9, 131000000000000000ull}, true},
        {"other letter case", u"c:\\DATA\\a.zip", {9, 131000000000000000ull}, false},
        {"a double backslash", u"C:\\data\\\\a.zip", {9, 131000000000000000ull}, false},
        {"another size", u"C:\\data\\a.zip", {10, 131000000000000000ull}, false},
        {"another last-write time", u"C:\\data\\a.zip", {9, 131000000000000001ull}, false},
    };
    AddTree(archive, "zip bytes");
    FakeFind(archive)->lastWriteTime = 131000000000000000ull;
    ArchiveStamp stamp = {0, 0};
    uint32 attributes = 0;
    ASSERT_TRUE(ReadArchiveStamp(archive.c_str(), &stamp, &attributes));
    EXPECT_EQ(stamp.size, 9u);
    EXPECT_EQ(stamp.lastWriteTime, 131000000000000000ull);
    EXPECT_EQ(attributes & SysAttrDirectory, 0u) << "a file";
    EXPECT_FALSE(ReadArchiveStamp(u"C:\\data\\gone.zip", &stamp, &attributes)) << "a vanished archive has no stamp";
    EXPECT_EQ(attributes, SysInvalidAttributes);
    AddTree(u"C:\\data\\big.zip", "");
    FakeFile* big = FakeFind(u"C:\\data\\big.zip");
    // The fake reports this size without holding the bytes. Its low half is 9, the size of a.zip,
    // so a stamp that dropped the high half would take the two sizes for the same.
    big->sizeOverridden = true;
    big->sizeHigh = 1;
    big->sizeLow = 9;
    ASSERT_TRUE(ReadArchiveStamp(u"C:\\data\\big.zip", &stamp, &attributes));
    EXPECT_EQ(stamp.size, (1ull << 32) + 9) << "an archive grown by 4 GiB has another stamp";
    CachedArchive* entry = Add(archive, {9, 131000000000000000ull});
    ASSERT_NE(entry, nullptr);
    // The entry is not finished yet and is found all the same, so that a second request for the
    // archive can wait for the extraction that runs.
    for (const auto& c : cases)
        EXPECT_EQ(FindCachedArchive(cache, c.lookup.c_str(), c.stamp, definitions), c.hit ? entry : nullptr) << c.name;
    // The entry is still pinned, so it outlives its failure for those that wait; the unpin below
    // is what lets it go.
    FinishCachedArchive(cache, entry, BrokenData, FileList{}, 0);
    EXPECT_EQ(FindCachedArchive(cache, archive.c_str(), {9, 131000000000000000ull}, definitions), nullptr)
        << "a failed extraction is found by none but those that waited for it";
    UnpinCachedArchive(cache, entry);
    FreeCachedArchives(TakeEvictedArchives(cache));
    EXPECT_EQ(cache->first, nullptr) << "and goes when they let go";
}

// A reload gives other definitions: the archives kept from the older ones are found while
// their type's block, unit for unit, and the commands' deadline are as they were, wherever
// the type stands now; otherwise they are no longer kept, every one of that type, and go.
TEST_F(ArchiveCacheTest, ReloadKeepsOnlyTheArchivesWhoseCommandsStayTheSame) {
    const std::string kType = ":Archives\r\n*.zip\r\n&extract %src% %dst%\r\n!tabs &list %src%\r\n";
    const std::string kOther = ":Other\r\n*.7z\r\n&other %src% %dst%\r\n";
    const struct {
        const char* name;
        std::string after;
        bool kept;
    } cases[] = {
        {"the same text", kType + kOther, true},
        {"another type's block changed", kType + ":Other\r\n*.7z\r\n&changed %src% %dst%\r\n", true},
        {"another type before it", kOther + kType, true},
        {"another description and pattern", ":Zip files\r\n*.zip;*.jar\r\n&extract %src% %dst%\r\n!tabs &list %src%\r\n" +
                                                 kOther, true},
        {"another setting", "ArchiveCache=10\r\n" + kType + kOther, true},
        {"a comment added", ":Archives\r\n*.zip\r\n; extracts\r\n&extract %src% %dst%\r\n!tabs &list %src%\r\n" + kOther,
         true},
        {"a command changed", ":Archives\r\n*.zip\r\n&extract -y %src% %dst%\r\n!tabs &list %src%\r\n" + kOther,
         false},
        {"a listing line removed", ":Archives\r\n*.zip\r\n&extract %src% %dst%\r\n" + kOther, false},
        {"a command added", ":Archives\r\n*.zip\r\n&extract %src% %dst%\r\n!tabs &list %src%\r\n&more\r\n" + kOther,
         false},
        {"another deadline", "CommandTimeout=5\r\n" + kType + kOther, false},
        {"the type removed", kOther, false},
        {"an earlier type takes the path", ":First\r\n*.zip\r\n&first %src% %dst%\r\n" + kType + kOther, false},
    };
    for (const auto& c : cases) {
        ReleaseArchiveCache(cache);
        ReleaseDefinitions(definitions);
        definitions = Load(kType + kOther);
        Extract("a", 1);
        // Only "a" is looked up after the reload. "b" shows that a mismatch drops every archive of
        // the type and not just the one asked for.
        Extract("b", 1);
        Definitions* after = Load(c.after);
        ASSERT_NE(after, nullptr) << c.name;
        EXPECT_EQ(Found("a", {1, 1}, after), c.kept) << c.name;
        FreeCachedArchives(TakeEvictedArchives(cache));
        // "a" was made first and would stand last; the lookup above has moved it to the front.
        const std::vector<std::string> kept = c.kept ? std::vector<std::string>{"a", "b"} : std::vector<std::string>();
        EXPECT_EQ(Kept(), kept) << c.name;
        // An archive that stays matches the older definitions as well as the newer, so requests
        // that still hold the older ones find it too.
        EXPECT_EQ(Found("a", {1, 1}, definitions), c.kept) << c.name << ": what goes is found by none";
        ReleaseDefinitions(after);
    }
}

TEST_F(ArchiveCacheTest, FoldersAreNumberedOncePerProcessBelowTheWorkDirectory) {
    CachedArchive* first = Add(u"C:\\data\\a.zip");
    // The same path and stamp as the first, which stays in memory because it is still pinned. That
    // is why the count at the end is 2.
    CachedArchive* second = Add(u"C:\\data\\a.zip");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::u16string(first->folder), std::u16string(kWork) + u"\\1");
    EXPECT_EQ(std::u16string(second->folder), std::u16string(kWork) + u"\\2");
    EXPECT_EQ(first->kept, 0) << "a new extraction of the same path replaces the older";
    // The directory, a backslash and a digit make kPathUnits units, which leaves no room for the
    // terminating zero.
    const std::u16string tooLong(kPathUnits - 2, u'w');
    EXPECT_EQ(Add(u"C:\\data\\b.zip", {1, 1}, tooLong.c_str()), nullptr)
        << "a folder name that does not fit";
    FakeFailNextAllocation();
    EXPECT_EQ(Add(u"C:\\data\\b.zip"), nullptr) << "no memory";
    // Neither failed call left a half-made entry behind.
    EXPECT_EQ(cache->count, 2u);
}

TEST(ArchiveCacheLimits, FromTheSetting) {
    // The bound on list memory does not grow with the setting; only a setting of 0 changes it, to
    // 0.
    const uint64 kListMemory = (uint64)kCachedListMegabytes * kMegabyte;
    const struct {
        uint32 megabytes;
        ArchiveCacheLimits limits;
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {1, {kCachedArchives, kListedArchives, kMegabyte, kListMemory}},
        {1024, {kCachedArchives, kListedArchives, 1024 * kMegabyte, kListMemory}},
        {0xFFFFFFFFu, {kCachedArchives, kListedArchives, 0xFFFFFFFFull * kMegabyte, kListMemory}},
    };
    for (const auto& c : cases) {
        ArchiveCacheLimits limits = ArchiveCacheLimitsFor(c.megabytes);
        EXPECT_EQ(limits.extracted, c.limits.extracted) << c.megabytes;
        EXPECT_EQ(limits.listed, c.limits.listed) << c.megabytes;
        EXPECT_EQ(limits.bytes, c.limits.bytes) << c.megabytes;
        EXPECT_EQ(limits.memory, c.limits.memory) << c.megabytes;
    }
}

}  // namespace
