// Converted pictures kept for the next request of the same picture, and previews made
// by a type's own preview block: which requests convert and which are answered from the
// kept picture, and what the host receives either way.
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image_test.h"

namespace {

using namespace image_test;

// Every picture of these tests converts to 409 KB or so, its width telling it apart; the
// preview block writes a picture of 4 x 3 pixels, and "none" writes nothing, as a tool that
// finds no thumbnail. PictureCache is the case's.
std::string Definition(const std::string& cache) {
    return cache + "; pictures\r\nEnableGetPictureInfo\r\n*.xyz\r\nconv %src% %dst%\r\n[preview]\r\nthumb %src% %dst%\r\n";
}

const int32 kPreviewWidth = 4;

// The width of the picture of a source: 300 plus the source's first byte, less '0'.
int32 WidthOf(const std::string& source) { return 300 + (source.empty() ? 0 : source[0] - '0'); }

void Converters() {
    Fake().program = [](const std::u16string& line) {
        const std::u16string source = FirstArgument(line);
        FakeFile* file = FakeFind(source);
        const std::string bytes = file != nullptr ? file->bytes : "";
        if (line.compare(0, 4, u"none") == 0) return 0u;
        if (line.compare(0, 5, u"thumb") == 0)
            FakeAddFile(LastArgument(line), Picture24(kPreviewWidth, 3));
        else
            FakeAddFile(LastArgument(line), Picture24(WidthOf(bytes), 455));
        return 0u;
    };
}

const char16_t* Path(char name) {
    static std::u16string paths[26];
    std::u16string& path = paths[name - 'a'];
    // Made once: the texts stay where they are for the tables that hold them.
    if (path.empty()) path = u"C:\\pics\\" + std::u16string(1, (char16_t)name) + u".xyz";
    return path.c_str();
}

// The width in a header block handed over, which is freed with the bits block.
int32 TakeWidth(void* header, void* bits) {
    std::string block = TakeBlock(header);
    TakeBlock(bits);
    int32 width = 0;
    memcpy(&width, block.data() + 4, 4);
    return width;
}

// Two inputs of 16 bytes that the key of memory input cannot tell apart: the same size and
// the same 64-bit hash. The hash takes the bytes a word at a time, each word XORed into
// the state, then multiplied and rotated; the second word of the other input undoes the
// difference that its first word made. The first bytes differ, and so do the pictures.
std::pair<std::string, std::string> CollidingBytes() {
    const uint64 kMultiplier = 0x9E3779B97F4A7C15ull;
    auto afterWord = [&](uint64 word) {
        uint64 hash = (0xCBF29CE484222325ull ^ 16) ^ word;
        hash *= kMultiplier;
        return (hash << 29) | (hash >> 35);
    };
    const uint64 first[2] = {0x0706050403020000ull | '1', 0x0706050403020000ull | '2'};
    const uint64 second = 0x1122334455667788ull;
    const uint64 words[2][2] = {{first[0], second}, {first[1], second ^ afterWord(first[0]) ^ afterWord(first[1])}};
    std::string bytes[2];
    for (int i = 0; i < 2; i++) bytes[i].assign((const char*)words[i], 16);  // little-endian, as the hash reads
    EXPECT_EQ(HashBytes(bytes[0].data(), 16), HashBytes(bytes[1].data(), 16)) << "the inputs collide";
    return {bytes[0], bytes[1]};
}

class PictureCacheTest : public ImageTest {
protected:
    // One step of a case, as a host makes it; the width of what it received, or -1.
    //   "picture a", "info a", "preview a": the request for C:\pics\a.xyz;
    //   "memory X": IsSupportedW of a missing C:\pics\gone.xyz, then GetPictureW of the
    //               bytes X, which a spill file passes to the converter; "memory-info X":
    //               the same with GetPictureInfoW;
    //   "spoil", "unspill": each kept spill file is written over with other bytes of its
    //               size, or deleted, as another program could; "unkeep": each kept BMP
    //               is deleted, as the user could; "redraw": each kept BMP is written over
    //               with another picture of its size, "restamp": with the same bytes, each
    //               at a later time; "shorten": each is cut short, its time unchanged;
    //               "unsized": each one's size can no longer be asked (GetFileSize fails);
    //   "unfolder": the folder of kept pictures is removed with all it holds;
    //   "touch a": a.xyz is written again (a later stamp); "grow a": one byte longer;
    //   "reload": the definition file is read again (ConfigurationDlg, Yes).
    static int32 Step(const std::string& step) {
        const std::string verb = step.substr(0, step.find(' '));
        const std::string argument = step.substr(step.find(' ') + 1);
        void* header = nullptr;
        void* bits = nullptr;
        if (verb == "touch") {
            FakeFind(Path(argument[0]))->lastWriteTime += 10000000;
            return -1;
        }
        if (verb == "grow") {
            FakeFind(Path(argument[0]))->bytes += "+";
            return -1;
        }
        if (verb == "spoil" || verb == "unspill" || verb == "unkeep" || verb == "redraw" || verb == "restamp" ||
            verb == "shorten" || verb == "unsized") {
            const bool spill = verb == "spoil" || verb == "unspill";
            for (const std::u16string& path : KeptFiles()) {
                if ((path.substr(path.size() - 4) == u".src") != spill) continue;
                FakeFile* file = FakeFind(path);
                if (verb == "unspill" || verb == "unkeep") FakeRemove(path);
                else if (verb == "spoil") file->bytes.assign(file->bytes.size(), '9');
                else if (verb == "shorten") file->bytes.resize(file->bytes.size() - 100);
                else if (verb == "unsized") file->sizeQueryFails = true;
                else file->lastWriteTime += 10000000;
                if (verb == "redraw") file->bytes.replace(file->bytes.size() - 100, 100, std::string(100, '\x77'));
            }
            return -1;
        }
        if (verb == "unfolder") {
            std::vector<std::string> names = KeptEntries();
            std::sort(names.rbegin(), names.rend());  // what a folder holds before the folder
            for (const std::string& name : names) FakeRemove(TempName(Wide(name)));
            return -1;
        }
        if (verb == "reload") {
            Fake().boxAnswer = SysIdYes;
            EXPECT_EQ(ConfigurationDlg(nullptr, 1), Success);
            Fake().boxAnswer = -1;
            Fake().boxes.clear();  // the question
            return -1;
        }
        if (verb == "info") {
            PictureInfo info;
            EXPECT_EQ(GetPictureInfoW(Path(argument[0]), 0, 0, &info), Success) << step;
            return info.width;
        }
        if (verb == "memory-info") {
            EXPECT_EQ(IsSupportedW(u"C:\\pics\\gone.xyz", 0), 1);
            PictureInfo info;
            EXPECT_EQ(GetPictureInfoW(argument.data(), (intptr)argument.size(), 1, &info), Success) << step;
            return info.width;
        }
        if (verb == "memory") {
            EXPECT_EQ(IsSupportedW(u"C:\\pics\\gone.xyz", 0), 1);
            EXPECT_EQ(GetPictureW(argument.data(), (intptr)argument.size(), 1, &header, &bits, nullptr, 0), Success)
                << step;
            return TakeWidth(header, bits);
        }
        auto request = verb == "preview" ? GetPreviewW : GetPictureW;
        EXPECT_EQ(request(Path(argument[0]), 0, 0, &header, &bits, RecordProgress, kHostData), Success) << step;
        return TakeWidth(header, bits);
    }
};

TEST_F(PictureCacheTest, ConvertsOnlyWhatIsNotKept) {
    const std::string a = CollidingBytes().first;
    const std::string b = CollidingBytes().second;
    const struct {
        const char* name;
        std::string cache;                // setting lines
        std::vector<std::string> steps;
        std::vector<uint32> conversions;  // commands started by each step
    } cases[] = {
        {"size, then the picture", "", {"info a", "picture a"}, {1, 0}},
        {"a revisit", "", {"picture a", "picture b", "picture a", "picture b"}, {1, 1, 0, 0}},
        {"the default budget holds these four", "",
         {"picture a", "picture b", "picture c", "picture d", "picture a"}, {1, 1, 1, 1, 0}},
        {"written again since", "", {"picture a", "touch a", "picture a", "picture a"}, {1, 0, 1, 0}},
        {"grown since", "", {"picture a", "grow a", "picture a"}, {1, 0, 1}},
        {"off", "PictureCache=0\r\n", {"info a", "picture a", "picture a"}, {1, 1, 1}},
        // 1 MB holds two of these pictures: the least recently used goes.
        {"a budget of two: the oldest goes", "PictureCache=1\r\n",
         {"picture a", "picture b", "picture c", "picture a", "picture c"}, {1, 1, 1, 1, 0}},
        {"a budget of two: a revisit keeps it", "PictureCache=1\r\n",
         {"picture a", "picture b", "picture a", "picture c", "picture a", "picture b"}, {1, 1, 0, 1, 0, 1}},
        {"a value that is not a number: the default", "PictureCache=lots\r\n", {"picture a", "picture a"}, {1, 0}},
        {"the preview is a picture of its own", "", {"preview a", "picture a", "preview a", "picture a"},
         {1, 1, 0, 0}},
        {"bytes in memory: the same bytes", "", {"memory 1", "memory 1", "memory 2", "memory 1"}, {1, 0, 1, 0}},
        // The key of bytes is their size and hash: what they are is told by the spill file
        // that the kept picture keeps. The picture of the newer bytes takes the key's place.
        {"bytes in memory: two inputs of one key", "", {"memory " + a, "memory " + b, "memory " + b, "memory " + a},
         {1, 1, 0, 1}},
        {"bytes in memory: two inputs of one key, the size first", "",
         {"memory-info " + a, "memory-info " + b, "memory " + b, "memory " + a, "memory-info " + a}, {1, 1, 0, 1, 0}},
        {"bytes in memory: the kept spill file changed", "", {"memory 1", "spoil", "memory 1", "memory 1"},
         {1, 0, 1, 0}},
        {"bytes in memory: the kept spill file gone", "", {"memory 1", "unspill", "memory 1", "memory 1"}, {1, 0, 1, 0}},
        // A kept picture is its BMP on disk: one that is gone or changed is not kept.
        {"the kept BMP gone", "", {"picture a", "unkeep", "picture a", "picture a"}, {1, 0, 1, 0}},
        {"the kept BMP gone, the size first", "", {"info a", "unkeep", "picture a", "picture a"}, {1, 0, 1, 0}},
        {"the kept BMP of bytes in memory gone", "", {"memory 1", "unkeep", "memory 1", "memory 1"}, {1, 0, 1, 0}},
        {"the kept BMP written over", "", {"picture a", "redraw", "picture a", "picture a"}, {1, 0, 1, 0}},
        {"the kept BMP written again", "", {"picture a", "restamp", "picture a", "picture a"}, {1, 0, 1, 0}},
        {"the kept BMP cut short", "", {"picture a", "shorten", "picture a", "picture a"}, {1, 0, 1, 0}},
        {"the kept BMP's size cannot be asked", "", {"picture a", "unsized", "picture a", "picture a"}, {1, 0, 1, 0}},
        {"the folder of kept pictures removed: made again", "",
         {"picture a", "unfolder", "picture a", "picture a", "picture b", "picture a"}, {1, 0, 1, 0, 1, 0}},
        {"a reload may change the commands", "", {"picture a", "reload", "picture a", "picture a"}, {1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(Definition(c.cache));
        Converters();
        for (char name : {'a', 'b', 'c', 'd'}) FakeAddFile(Path(name), std::string(1, (char)('0' + name - 'a')));
        ASSERT_EQ(c.steps.size(), c.conversions.size()) << c.name;
        for (usize i = 0; i < c.steps.size(); i++) {
            const std::string& step = c.steps[i];
            const usize before = Fake().processes.size();
            ProgressCalls().clear();
            const int32 width = Step(step);
            std::string shown = step;
            for (char& unit : shown) unit = unit >= ' ' && unit < 0x7F ? unit : '.';
            const std::string where = std::string(c.name) + ", step " + std::to_string(i + 1) + " (" + shown + ")";
            EXPECT_EQ(Fake().processes.size() - before, c.conversions[i]) << where;
            if (width < 0) continue;
            const std::string argument = step.substr(step.find(' ') + 1);
            const int32 expected = step.compare(0, 7, "preview") == 0 ? kPreviewWidth
                                   : step.compare(0, 6, "memory") == 0 ? WidthOf(argument)
                                                                       : WidthOf(FakeFind(Path(argument[0]))->bytes);
            EXPECT_EQ(width, expected) << where;
            if (step.compare(0, 4, "info") != 0 && step.compare(0, 6, "memory") != 0) {
                const std::vector<int32> progress =
                    c.conversions[i] != 0 ? std::vector<int32>{0, 10, 50, 75, 100} : std::vector<int32>{0, 100};
                EXPECT_EQ(Progress(), progress) << where;
            }
        }
        EXPECT_TRUE(TempEntries().empty()) << c.name << ": kept files stay in their folder alone";
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
        PluginEntry(nullptr, SysProcessDetach);
        EXPECT_TRUE(TempEntries().empty()) << c.name << ": nothing stays after the unload";
        EXPECT_EQ(MvimNames(), std::vector<std::string>{}) << c.name << ": not the folder either";
        PluginEntry(kTestModule, SysProcessAttach);
    }
}

// A picture that the budget cannot hold is never kept, and what it would have pushed out
// stays.
TEST_F(PictureCacheTest, PictureLargerThanTheBudgetIsNotKept) {
    WriteDefinition(Definition("PictureCache=1\r\n"));
    FakeAddFile(Path('a'), "0");
    FakeAddFile(Path('b'), "1");
    Fake().program = [](const std::u16string& line) {
        const bool large = FakeFind(FirstArgument(line))->bytes == "1";
        FakeAddFile(LastArgument(line), large ? Picture24(1000, 400) : Picture24(300, 455));
        return 0u;
    };
    for (const char* step : {"picture a", "picture b", "picture b", "picture a"}) Step(step);
    EXPECT_EQ(Fake().processes.size(), 3u) << "b converted twice, a once";
    EXPECT_EQ(gPictureCache.newest, gPictureCache.oldest) << "one picture kept";
}

// What the host receives is its own: new blocks each time, which it may change and free
// without touching what is kept.
TEST_F(PictureCacheTest, HostGetsBlocksOfItsOwn) {
    WriteDefinition(Definition(""));
    Converters();
    FakeAddFile(Path('a'), "0");
    void* header[2];
    void* bits[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(GetPictureW(Path('a'), 0, 0, &header[i], &bits[i], nullptr, 0), Success);
        memset(bits[i], 0x5A, 16);  // the host draws into it
    }
    EXPECT_NE(header[0], header[1]);
    EXPECT_NE(bits[0], bits[1]);
    const std::string first = TakeBlock(bits[0]);
    const std::string second = TakeBlock(bits[1]);
    EXPECT_EQ(first, second);
    TakeBlock(header[0]);
    TakeBlock(header[1]);
    void* again = nullptr;
    void* againBits = nullptr;
    ASSERT_EQ(GetPictureW(Path('a'), 0, 0, &again, &againBits, nullptr, 0), Success);
    EXPECT_EQ(TakeBlock(againBits), Picture24(WidthOf("0"), 455).substr(54)) << "the kept picture as converted";
    TakeBlock(again);
    EXPECT_EQ(Fake().processes.size(), 1u);
}

// The size of a picture, as a viewer asks before the picture: the request never holds the
// picture's bits. Converted, it reads the header block of the BMP alone, and the BMP is
// kept; kept already, its size is read from the kept header block.
TEST_F(PictureCacheTest, SizeRequestHoldsThePictureOnce) {
    const usize bitsBytes = Picture24(WidthOf("0"), 455).size() - 54;
    const struct {
        const char* name;
        std::vector<std::string> before;  // steps out of the measure
        usize most;                       // at most this much more memory at once
    } cases[] = {
        {"converted", {}, bitsBytes / 2},
        {"kept", {"picture a"}, bitsBytes / 2},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(Definition(""));
        Converters();
        FakeAddFile(Path('a'), "0");
        for (const std::string& step : c.before) Step(step);
        const usize processes = Fake().processes.size();
        const usize live = Fake().liveBytes;
        Fake().peakBytes = live;
        EXPECT_EQ(Step("info a"), WidthOf("0")) << c.name;
        EXPECT_LE(Fake().peakBytes - live, c.most) << c.name;
        EXPECT_EQ(Step("picture a"), WidthOf("0")) << c.name;
        EXPECT_EQ(Fake().processes.size() - processes, c.before.empty() ? 1u : 0u) << c.name << ": converted once";
    }
}

// The spill file of bytes in memory stays as long as their picture is kept: it goes when
// the picture is let go of (one held by another program then goes at a later request's
// end), and at the unload.
TEST_F(PictureCacheTest, KeptSpillFileGoesWithItsPicture) {
    WriteDefinition(Definition("PictureCache=1\r\n"));  // two pictures
    Converters();
    FakeAddFile(Path('a'), "0");
    // The spill files in the folder of kept pictures, by the bytes that each holds.
    auto spillFiles = [] {
        std::vector<FakeFile*> files;
        for (const std::u16string& path : KeptFiles())
            if (path.substr(path.size() - 4) == u".src") files.push_back(FakeFind(path));
        return files;
    };
    auto spills = [&] {
        std::vector<std::string> held;
        for (FakeFile* file : spillFiles()) held.push_back(file->bytes);
        std::sort(held.begin(), held.end());
        EXPECT_TRUE(TempEntries().empty()) << "none beside the folder";
        return held;
    };
    auto spillOf = [&](const std::string& bytes) {
        for (FakeFile* file : spillFiles())
            if (file->bytes == bytes) return file;
        return (FakeFile*)nullptr;
    };
    Step("memory 1");
    Step("memory 2");
    EXPECT_EQ(spills(), (std::vector<std::string>{"1", "2"}));
    Step("memory 3");
    EXPECT_EQ(spills(), (std::vector<std::string>{"2", "3"})) << "the oldest picture went with its spill file";

    spillOf("2")->deleteError = SysErrorSharingViolation;
    Step("memory 4");
    EXPECT_EQ(spills(), (std::vector<std::string>{"2", "3", "4"})) << "held by another";
    EXPECT_EQ(gLeftovers.count, 1u);
    spillOf("2")->deleteError = 0;
    Step("picture a");
    EXPECT_EQ(spills(), (std::vector<std::string>{"4"})) << "gone at the end of the next request, as 3 went for a";
    EXPECT_EQ(gLeftovers.count, 0u);

    PluginEntry(nullptr, SysProcessDetach);
    EXPECT_EQ(MvimNames(), std::vector<std::string>{}) << "the unload";
    PluginEntry(kTestModule, SysProcessAttach);
}

// Blocks for the host that cannot be had: OutOfMemory, and nothing handed over.
TEST_F(PictureCacheTest, KeptPictureWithoutMemoryForTheHost) {
    WriteDefinition(Definition(""));
    Converters();
    FakeAddFile(Path('a'), "0");
    Step("picture a");
    Fake().failLocalSize = Picture24(WidthOf("0"), 455).size() - 54;
    void* header = (void*)(uintptr)0x11;
    void* bits = (void*)(uintptr)0x22;
    EXPECT_EQ(GetPictureW(Path('a'), 0, 0, &header, &bits, nullptr, 0), OutOfMemory);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_TRUE(Fake().localBlocks.empty());
    Fake().failLocalSize = 0;
    EXPECT_EQ(Step("picture a"), WidthOf("0")) << "still kept";
    EXPECT_EQ(Fake().processes.size(), 1u);
}

// Threads of a file manager ask for the same few thumbnails at once with a budget that
// holds two: each gets its own picture, and the lock is never misused.
TEST_F(PictureCacheTest, ThreadsShareTheKeptPictures) {
    WriteDefinition(Definition("PictureCache=1\r\n"));
    Converters();
    for (char name : {'a', 'b', 'c'}) FakeAddFile(Path(name), std::string(1, (char)('0' + name - 'a')));
    std::vector<std::thread> threads;
    std::vector<int32> wrong(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 6; i++) {
                const char name = (char)('a' + (t + i) % 3);
                void* header = nullptr;
                void* bits = nullptr;
                if (GetPictureW(Path(name), 0, 0, &header, &bits, nullptr, 0) != Success) {
                    wrong[t]++;
                    continue;
                }
                int32 width = 0;
                memcpy(&width, (const uint8*)header + 4, 4);
                if (width != WidthOf(std::string(1, (char)('0' + name - 'a')))) wrong[t]++;
                SysLocalFree(header);
                SysLocalFree(bits);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int32>(8, 0));
    EXPECT_LE(gPictureCache.bytes, PictureCacheBudget(1));
}

// Bytes in memory from threads at once, two of them of one key: each thread gets the
// picture of its own bytes, whichever of the two is kept meanwhile.
TEST_F(PictureCacheTest, ThreadsShareTheKeptPicturesOfBytes) {
    WriteDefinition(Definition(""));
    Converters();
    const std::string inputs[3] = {CollidingBytes().first, CollidingBytes().second, "3"};
    std::vector<std::thread> threads;
    std::vector<int32> wrong(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &wrong, &inputs] {
            for (int i = 0; i < 6; i++) {
                const std::string& bytes = inputs[(t + i) % 3];
                void* header = nullptr;
                void* bits = nullptr;
                if (IsSupportedW(u"C:\\pics\\gone.xyz", 0) != 1 ||
                    GetPictureW(bytes.data(), (intptr)bytes.size(), 1, &header, &bits, nullptr, 0) != Success) {
                    wrong[t]++;
                    continue;
                }
                int32 width = 0;
                memcpy(&width, (const uint8*)header + 4, 4);
                if (width != WidthOf(bytes)) wrong[t]++;
                SysLocalFree(header);
                SysLocalFree(bits);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int32>(8, 0));
    PluginEntry(nullptr, SysProcessDetach);
    EXPECT_TRUE(TempEntries().empty()) << "the unload";
    PluginEntry(kTestModule, SysProcessAttach);
}

TEST_F(PictureCacheTest, HashTellsBytesApart) {
    const std::string base(1001, 'x');
    const struct {
        const char* name;
        std::string other;
        bool same;
    } cases[] = {
        {"the same bytes", base, true},
        {"one byte changed in a whole word", std::string(8, 'y') + base.substr(8), false},
        {"one byte changed in the tail", base.substr(0, 1000) + "y", false},
        {"one byte more", base + "x", false},
        {"a zero byte more", base + std::string(1, '\0'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashBytes(base.data(), base.size()) == HashBytes(c.other.data(), c.other.size()), c.same) << c.name;
}

// A type's preview block: what it writes is the preview, handed over as a picture is.
TEST_F(PictureCacheTest, PreviewBlock) {
    const struct {
        const char* name;
        std::string definition;
        const char16_t* path;
        int32 result;
        std::vector<std::string> started;  // the programs
    } cases[] = {
        {"the preview block runs alone", Definition(""), Path('a'), Success, {"thumb"}},
        {"no preview block", "*.xyz\r\nconv %src% %dst%\r\n", Path('a'), NotImplemented, {}},
        {"no type", Definition(""), u"C:\\pics\\a.png", NotImplemented, {}},
        {"the block ends at the next type", "*.xyz\r\nconv %src% %dst%\r\n[preview]\r\nthumb %src% %dst%\r\n*.png\r\nother\r\n",
         Path('a'), Success, {"thumb"}},
        {"a preview block of another type", "*.png\r\nconv %src% %dst%\r\n[preview]\r\nthumb %src% %dst%\r\n*.xyz\r\nconv\r\n",
         Path('a'), NotImplemented, {}},
        {"a section in other letter case is not a preview", "*.xyz\r\nconv %src% %dst%\r\n[Preview]\r\nthumb %src% %dst%\r\n",
         Path('a'), NotImplemented, {}},
        {"the first of two counts", "*.xyz\r\nconv\r\n[preview]\r\nthumb %src% %dst%\r\n[preview]\r\nsecond\r\n", Path('a'),
         Success, {"thumb"}},
        {"the source is missing", Definition(""), u"C:\\pics\\gone.xyz", FileReadError, {}},
        // A preview that cannot be made leaves the host to the picture, without a box: a
        // thumbnail view would show one for every photo of a folder.
        {"the block writes no bitmap", "*.xyz\r\nconv %src% %dst%\r\n[preview]\r\nnone %src% %dst%\r\n", Path('a'),
         FileReadError, {"none"}},
        {"an empty preview block", "*.xyz\r\nconv %src% %dst%\r\n[preview]\r\n", Path('a'), FileReadError, {}},
    };
    for (const auto& c : cases) {
        RestartImage();
        Fake().debugListening = true;
        WriteDefinition(c.definition);
        Converters();
        FakeAddFile(Path('a'), "0");
        void* header = (void*)(uintptr)0x11;
        void* bits = (void*)(uintptr)0x22;
        EXPECT_EQ(GetPreviewW(c.path, 0, 0, &header, &bits, RecordProgress, kHostData), c.result) << c.name;
        std::vector<std::string> started;
        for (const auto& process : Fake().processes)
            started.push_back(Narrow(process.commandLine.substr(0, process.commandLine.find(u' '))));
        EXPECT_EQ(started, c.started) << c.name;
        if (c.result == Success) {
            EXPECT_EQ(TakeWidth(header, bits), kPreviewWidth) << c.name;
            EXPECT_EQ(Progress(), (std::vector<int32>{0, 10, 50, 75, 100})) << c.name;
        } else if (c.result == NotImplemented) {
            EXPECT_EQ(header, (void*)(uintptr)0x11) << c.name << ": untouched";
            EXPECT_TRUE(Progress().empty()) << c.name;
        }
        EXPECT_TRUE(TempEntries().empty()) << c.name;
        EXPECT_TRUE(Fake().boxes.empty()) << c.name << ": " << (Fake().boxes.empty() ? "" : Narrow(Fake().boxes[0].text));
        const bool told = std::any_of(Fake().debugOutput.begin(), Fake().debugOutput.end(), [](const std::u16string& line) {
            return line.find(u": not written, no preview") != std::u16string::npos;
        });
        EXPECT_EQ(told, c.result == FileReadError && c.path == Path('a')) << c.name << ": the trace says why";
    }
    // The picture block ends where the preview block begins.
    RestartImage();
    WriteDefinition(Definition(""));
    Converters();
    FakeAddFile(Path('a'), "0");
    EXPECT_EQ(Step("picture a"), WidthOf("0"));
    ASSERT_EQ(Fake().processes.size(), 1u);
    EXPECT_EQ(Fake().processes[0].commandLine.substr(0, 4), u"conv");
}

}  // namespace
