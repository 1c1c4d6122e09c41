// The image plug-in above the bitmap loader: the temporary name searches, the conversion
// of file and memory input by the type's command block, the picture-information switch
// and record, and the six image exports as a host calls them.
#include <string.h>

#include <functional>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "image_test.h"

namespace {

using namespace image_test;

// Runs the image plug-in's name search, conversion and exports against a fake system and checks
// what they return and leave behind. A test writes a definition that ties *.xyz to a command, lays
// or records the source picture, and calls Convert or an export; a hook on the fake's process
// start plays the converter and writes the bitmap. The outcome is read from the fake's lists of
// processes, message boxes, queries and files. The recorded path, the picture switch, the kept
// pictures and the leftovers outlive a call, so table loops restart them for each case.
const char kDefinition[] = "; picture types\r\n*.xyz\r\nconv %src% %dst%\r\n";
// Matches the *.xyz pattern above. It serves as the source of file input and as the path that
// IsSupportedW records for memory input.
const char16_t kPhoto[] = u"C:\\pics\\photo.xyz";

using Texts = std::vector<std::string>;

// A host's IsSupportedW of the path on this thread, which records it for memory input.
std::function<void()> Recorded(const char16_t* path) {
    // The lambda keeps the pointer, not the text, so the path must outlive it; the callers pass
    // string constants.
    return [path] { EXPECT_EQ(IsSupportedW(path, 0), 1); };
}

// A claim of a name that takes none: records the numbers that a search visits.
NameClaim RecordVisit(const char16_t*, uint32 number, void* context) {
    ((std::vector<uint32>*)context)->push_back(number);
    // Refusing every number keeps the search going until its budget is spent, without a look at
    // the file system. The context must point to a vector of uint32.
    return NameClaim::Taken;
}

// Reads the fake's logs back into plain lists: which name numbers a search asked about, and which
// command lines were started.
class ConversionTest : public ImageTest {
protected:
    // The numbers of the names with this suffix whose attributes were asked for, in order.
    static std::vector<uint32> NumbersTried(const std::u16string& suffix) {
        std::vector<uint32> numbers;
        for (const auto& query : Fake().attributeQueries) {
            // The last occurrence, so that a folder with the same letters in its name does not
            // count as the file's prefix.
            usize at = query.rfind(u"mvim");
            if (at == std::u16string::npos || query.size() < suffix.size() ||
                query.compare(query.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // The digits stand between "mvim" and the suffix: of mvim1001.bmp, 12 units long, 12 -
            // 4 - 4 = 4 remain, "1001".
            numbers.push_back((uint32)std::stoul(Narrow(query.substr(at + 4, query.size() - suffix.size() - at - 4))));
        }
        return numbers;
    }
    static void TakeAllNames(const std::u16string& suffix) {
        // Covers the whole number range, 0 to 2047, so no search can find a free name. The files
        // are empty, so a later write to one would show.
        for (uint32 n = 0; n < 2048; n++) FakeAddFile(TempName(u"mvim" + Wide(std::to_string(n)) + suffix), "");
    }
    static std::vector<std::u16string> Started16() {
        // Keeps the lines in UTF-16, as FirstArgument takes them; Started below narrows them for
        // comparison with plain literals.
        std::vector<std::u16string> lines;
        for (const auto& call : Fake().processes) lines.push_back(call.commandLine);
        return lines;
    }
    static std::vector<std::string> Started() {
        std::vector<std::string> lines;
        for (const auto& call : Fake().processes) lines.push_back(Narrow(call.commandLine));
        return lines;
    }
};

// The numbers that the search visits, until the budget ends it, with every name taken:
// the seed and the first steps, and a hundred distinct names in all.
TEST_F(ConversionTest, NameSequences) {
    // The rows follow one rule, modulo 2048: start at size + 1 and step by size / 2 + 3, plus one
    // if that is even. For 1000 the start is 1001 and the step 503, which gives 1504, 2007 and
    // then 2510 - 2048 = 462. For 4090 the step 2048 becomes 2049, which moves on by one name.
    const struct {
        const char* name;
        intptr size;
        std::vector<uint32> first;
    } cases[] = {
        {"size 0, the usual file input", 0, {1, 4, 7, 10, 13}},
        {"an image of 1000 bytes", 1000, {1001, 1504, 2007, 462, 965}},
        {"size -1: seed 0, step 3", -1, {0, 3, 6, 9}},
        {"size -3: half rounds toward zero, and the even step 2 becomes 3", -3, {2046, 1, 4, 7}},
        {"size 4090: the step 2048 becomes 2049, one name further on", 4090, {2043, 2044, 2045}},
        {"size 4091 as well", 4091, {2044, 2045, 2046}},
        {"size 4090 + 4096: the step 4096 becomes 4097", 4090 + 4096, {2043, 2044, 2045}},
        {"the low 32 bits seed, the whole size halves", (intptr)(((int64)1 << 32) + 5), {6, 11, 16}},
    };
    for (const auto& c : cases) {
        RestartImage();
        // With every bitmap name taken, the search cannot end before its budget does.
        TakeAllNames(u".bmp");
        uint32 budget = kNameBudget;
        std::vector<char16_t> name(kPathUnits);
        EXPECT_EQ(TempNameSearch(TempFolder().c_str(), u".bmp", c.size, &budget, name.data()), 0) << c.name;
        std::vector<uint32> tried = NumbersTried(u".bmp");
        // Must hold before the iterators below reach into the vector. The seed counts against the
        // budget like any later name.
        ASSERT_EQ(tried.size(), 100u) << c.name << ": the seed and 99 more";
        EXPECT_EQ(std::vector<uint32>(tried.begin(), tried.begin() + c.first.size()), c.first) << c.name;
        EXPECT_EQ(std::set<uint32>(tried.begin(), tried.end()).size(), 100u) << c.name << ": no name tried twice";
        EXPECT_EQ(budget, 0u) << c.name;
    }
}

// Every search visits distinct names until it has visited all 2048, whatever the size
// argument: the step is odd, so no size makes it a multiple of a power of two that
// divides 2048 (at 4090 and 4091, and every 4096 bytes on, the step was 2048 itself).
TEST_F(ConversionTest, SearchVisitsDistinctNames) {
    // True when the search visited exactly as many numbers as its budget allows, each below 2048
    // and none twice.
    auto distinct = [](intptr size, uint32 names) {
        std::vector<uint32> visits;
        uint32 budget = names;
        std::vector<char16_t> name(kPathUnits);
        // RecordVisit replaces the test of the file system, so the folder name plays no part in
        // the result and thousands of searches stay quick.
        EXPECT_EQ(TempNameSearch(u"C:\\", u".bmp", size, &budget, name.data(), RecordVisit, &visits), 0);
        std::vector<bool> seen(kTempNameNumbers, false);
        for (uint32 n : visits) {
            // The range is tested first, since seen has one slot for each of the 2048 numbers.
            if (n >= kTempNameNumbers || seen[n]) return false;
            seen[n] = true;
        }
        return visits.size() == names;
    };
    // A search of the request's whole budget, for every size around the ones whose half
    // step is a multiple of 2048, positive and negative.
    for (intptr size = -8200; size <= 8200; size++) EXPECT_TRUE(distinct(size, kNameBudget)) << size;
    // All 2048 names, for sizes whose old step shared a large power of two with 2048.
    const intptr sizes[] = {0, -1, -3, -6, -7, 58, 122, 1000, 2042, 4090, 4091, 4090 + 4096, 4091 - 4096,
                            (intptr)0x7FFFFFFF, (intptr)(((int64)1 << 32) + 4090)};
    // The budget is the full number range here, so the search must reach every name once.
    for (intptr size : sizes) EXPECT_TRUE(distinct(size, kTempNameNumbers)) << size;
}

// A refused name costs one from the budget, a free one nothing: with 1 and 4 taken, 7 is found and
// 98 of 100 are left. The seed is tried even on a budget of 0, which then stays 0 instead of
// wrapping round.
TEST_F(ConversionTest, NameSearchAndItsBudget) {
    const struct {
        const char* name;
        std::vector<uint32> taken;
        uint32 budget;
        int32 found;  // the number found, -1 for none
        std::vector<uint32> tried;
        uint32 budgetAfter;
    } cases[] = {
        {"the seed is free", {}, 100, 1, {1}, 100},
        {"the third name is free", {1, 4}, 100, 7, {1, 4, 7}, 98},
        {"budget 0 tries the seed only: taken", {1}, 0, -1, {1}, 0},
        {"budget 0 tries the seed only: free", {}, 0, 1, {1}, 0},
        {"budget 1 tries the seed only", {1}, 1, -1, {1}, 0},
        {"budget 2 tries one more", {1}, 2, 4, {1, 4}, 1},
        {"budget 2, both taken", {1, 4}, 2, -1, {1, 4}, 0},
    };
    for (const auto& c : cases) {
        RestartImage();
        for (uint32 n : c.taken) FakeAddFile(TempName(u"mvim" + Wide(std::to_string(n)) + u".bmp"), "");
        uint32 budget = c.budget;
        std::vector<char16_t> name(kPathUnits);
        int32 result = TempNameSearch(TempFolder().c_str(), u".bmp", 0, &budget, name.data());
        EXPECT_EQ(result, c.found >= 0 ? 1 : 0) << c.name;
        // The name buffer is looked at only after a success; the cases promise nothing about it
        // otherwise.
        if (c.found >= 0) {
            EXPECT_EQ(std::u16string(name.data()), TempName(u"mvim" + Wide(std::to_string(c.found)) + u".bmp")) << c.name;
        }
        EXPECT_EQ(NumbersTried(u".bmp"), c.tried) << c.name;
        EXPECT_EQ(budget, c.budgetAfter) << c.name;
    }
}

// A path may have 259 units, so that its ending zero is the 260th. With size 8 the search starts
// at 9 and steps by 7: mvim16 has a digit more than mvim9 and would need 260, so the search ends
// without asking for it.
TEST_F(ConversionTest, NamesThatDoNotFit) {
    // "<folder>\mvim1.bmp" adds 10 units to the folder.
    const struct {
        const char* name;
        usize folderUnits;
        intptr size;
        std::vector<uint32> taken;
        bool found;
        std::vector<uint32> tried;
    } cases[] = {
        {"259 units fit", 249, 0, {}, true, {1}},
        {"260 units do not, and are not tried", 250, 0, {}, false, {}},
        {"a later name with one more digit does not fit", 249, 8, {9}, false, {9}},
    };
    for (const auto& c : cases) {
        RestartImage();
        // "C:\" has 3 units and the closing backslash one, so the folder text has folderUnits
        // units in all: 3 + 245 + 1 = 249.
        const std::u16string folder = u"C:\\" + std::u16string(c.folderUnits - 4, u'f') + u"\\";
        // The folder itself is registered without the closing backslash.
        FakeAddFolder(folder.substr(0, folder.size() - 1));
        for (uint32 n : c.taken) FakeAddFile(folder + u"\\mvim" + Wide(std::to_string(n)) + u".bmp", "");
        uint32 budget = kNameBudget;
        std::vector<char16_t> name(kPathUnits);  // ends where the name must end
        EXPECT_EQ(TempNameSearch(folder.c_str(), u".bmp", c.size, &budget, name.data()), c.found ? 1 : 0) << c.name;
        EXPECT_EQ(NumbersTried(u".bmp"), c.tried) << c.name;
        if (c.found) {
            EXPECT_EQ(std::u16string(name.data()).size(), 259u) << c.name;
        }
    }
}

TEST_F(ConversionTest, ConvertToTempBitmap) {
    // Longer than the sizes of the ordinary memory cases, so the size argument, not the string,
    // decides how much is used.
    const std::string image(4096, 'i');  // the first 1000 bytes, or as many as the case names
    const std::string bmp = "\\mvim";
    const std::string temp = Narrow(TempFolder());
    const struct {
        const char* name;
        std::string definition;
        std::function<void()> setup;
        // A path for file input and the picture's bytes for memory input; the flags tell which.
        const void* source;
        intptr size;
        // 0 is a file and 1 is memory; 2 and 7 are refused as NotImplemented. 0x710, whose low hex
        // digit is 0, behaves as a file.
        uint32 flags;
        int32 result;
        Texts started;
        // 0 comes at the start, 10 once the source is settled and before the bitmap's name is
        // sought, 50 after the commands. The list thus shows how far a failed request came.
        std::vector<int32> progress;
        std::string bitmapPath;  // on success
        Texts tempAfter;         // "mvim" entries left in the temporary folder
    } cases[] = {
        {"file input", kDefinition, [] { FakeAddFile(kPhoto, "p"); }, kPhoto, 0, 0, Success,
         {"conv C:\\pics\\photo.xyz " + temp + bmp + "1.bmp"}, {0, 10, 50}, temp + bmp + "1.bmp", {}},
        {"file input with mvim1.bmp and mvim4.bmp taken", kDefinition,
         [] {
             FakeAddFile(kPhoto, "p");
             FakeAddFile(TempName(u"mvim1.bmp"), "");
             FakeAddFile(TempName(u"mvim4.bmp"), "");
         },
         kPhoto, 0, 0, Success, {"conv C:\\pics\\photo.xyz " + temp + bmp + "7.bmp"}, {0, 10, 50}, temp + bmp + "7.bmp",
         {"mvim1.bmp", "mvim4.bmp"}},
        {"file input while another request holds number 1", kDefinition,
         [] {
             FakeAddFile(kPhoto, "p");
             // The mark is the name without an extension. Held by another, it bars number 1
             // although mvim1.bmp itself is free, and the search goes on to 1 + 3 = 4.
             FakeAddHeldFile(TempName(u"mvim1"));
         },
         kPhoto, 0, 0, Success, {"conv C:\\pics\\photo.xyz " + temp + bmp + "4.bmp"}, {0, 10, 50}, temp + bmp + "4.bmp",
         {"mvim1"}},
        {"file input: the offset only seeds the names", kDefinition, [] { FakeAddFile(kPhoto, "p"); }, kPhoto, 1000, 0,
         Success, {"conv C:\\pics\\photo.xyz " + temp + bmp + "1001.bmp"}, {0, 10, 50}, temp + bmp + "1001.bmp", {}},
        {"file input: other flag bits are not looked at", kDefinition, [] { FakeAddFile(kPhoto, "p"); }, kPhoto, 0, 0x710,
         Success, {"conv C:\\pics\\photo.xyz " + temp + bmp + "1.bmp"}, {0, 10, 50}, temp + bmp + "1.bmp", {}},
        {"file input of no type", kDefinition, [] { FakeAddFile(u"C:\\pics\\photo.png", "p"); }, u"C:\\pics\\photo.png",
         0, 0, UnknownFormat, {}, {0}, "", {}},
        {"file input, missing", kDefinition, [] {}, kPhoto, 0, 0, FileReadError, {}, {0}, "", {}},
        {"file input, a folder", kDefinition, [] { FakeAddFolder(kPhoto); }, kPhoto, 0, 0, FileReadError, {}, {0}, "", {}},
        {"memory input, the recorded file present: converted, the bytes unused", kDefinition,
         [&] {
             FakeAddFile(kPhoto, "p");
             // The second pair of brackets runs the recording at once. The size still seeds the
             // bitmap's name, 1001, although the command gets the recorded file and not the bytes.
             Recorded(kPhoto)();
         },
         image.data(), 1000, 1, Success, {"conv C:\\pics\\photo.xyz " + temp + bmp + "1001.bmp"}, {0, 10, 50},
         temp + bmp + "1001.bmp", {}},
        {"memory input, the recorded file missing: spilled", kDefinition, Recorded(kPhoto), image.data(), 1000, 1, Success,
         {"conv " + temp + bmp + "1001.xyz " + temp + bmp + "1001.bmp"}, {0, 10, 50}, temp + bmp + "1001.bmp", {}},
        {"memory input, the recorded path a folder: spilled", kDefinition,
         [&] {
             // The path exists here but is no file, so it cannot be the source and the bytes are
             // spilled as if it were missing.
             FakeAddFolder(kPhoto);
             Recorded(kPhoto)();
         },
         image.data(), 1000, 1, Success, {"conv " + temp + bmp + "1001.xyz " + temp + bmp + "1001.bmp"}, {0, 10, 50},
         temp + bmp + "1001.bmp", {}},
        {"memory input, recorded path without a dot", kDefinition,
         [] {
             Recorded(kPhoto)();
             // Changes the recorded path in place, since asking IsSupportedW about a name without
             // an extension would not record it under this definition. The copied size includes
             // the ending zero.
             QueryRecord* query = PeekQueryRecord();
             memcpy(query->path, u"C:\\pics\\photo", sizeof u"C:\\pics\\photo");
         },
         image.data(), 1000, 1, UnknownFormat, {}, {0}, "", {}},
        {"memory input, recorded C:\\a.b\\photo: no folder for the spill file", "*.*\r\nconv %src% %dst%\r\n",
         Recorded(u"C:\\a.b\\photo"), image.data(), 1000, 1, FileReadError, {}, {0}, "", {}},
        // The step of a 4090-byte or 4091-byte image would be 2048 and visit its seed alone:
        // one stale name there, or a request converting the same picture, failed them all.
        {"memory input of 4090 bytes, mvim2043.bmp stale: the next number", kDefinition,
         [] {
             Recorded(kPhoto)();
             // Just the bitmap's name is taken, so the spill file keeps number 2043 and the bitmap
             // moves to 2044: the two files of one request need not share a number.
             FakeAddFile(TempName(u"mvim2043.bmp"), "stale");
         },
         image.data(), 4090, 1, Success, {"conv " + temp + bmp + "2043.xyz " + temp + bmp + "2044.bmp"}, {0, 10, 50},
         temp + bmp + "2044.bmp", {"mvim2043.bmp"}},
        {"memory input of 4091 bytes, mvim2044.bmp stale: the next number", kDefinition,
         [] {
             Recorded(kPhoto)();
             FakeAddFile(TempName(u"mvim2044.bmp"), "stale");
         },
         image.data(), 4091, 1, Success, {"conv " + temp + bmp + "2044.xyz " + temp + bmp + "2045.bmp"}, {0, 10, 50},
         temp + bmp + "2045.bmp", {"mvim2044.bmp"}},
        {"memory input of 4090 bytes while another request converts it (mark and spill file)", kDefinition,
         [] {
             Recorded(kPhoto)();
             // A held mark bars the number for both files, so the spill file and the bitmap move
             // to 2044 together, unlike in the stale cases above.
             FakeAddHeldFile(TempName(u"mvim2043"));
             FakeAddFile(TempName(u"mvim2043.xyz"), "other");
         },
         image.data(), 4090, 1, Success, {"conv " + temp + bmp + "2044.xyz " + temp + bmp + "2044.bmp"}, {0, 10, 50},
         temp + bmp + "2044.bmp", {"mvim2043", "mvim2043.xyz"}},
        {"memory input without a record", kDefinition, [] {}, image.data(), 1000, 1, NotImplemented, {}, {0}, "", {}},
        {"memory input, the record emptied", kDefinition,
         [&] {
             Recorded(kPhoto)();
             // Asking about a null path clears the record. Without one the bytes have no type, and
             // the request ends as NotImplemented.
             IsSupportedW(nullptr, 0);
         },
         image.data(), 1000, 1, NotImplemented, {}, {0}, "", {}},
        {"memory input of 4 GiB cannot be spilled", kDefinition, Recorded(kPhoto), image.data(),
         (intptr)((int64)1 << 32), 1, FileReadError, {}, {0}, "", {}},
        {"memory input of a negative size", kDefinition, Recorded(kPhoto), image.data(), -1, 1, FileReadError, {}, {0}, "",
         {}},
        {"input kind 2", kDefinition, [] { FakeAddFile(kPhoto, "p"); }, kPhoto, 0, 2, NotImplemented, {}, {0}, "", {}},
        {"input kind 7", kDefinition, [] { FakeAddFile(kPhoto, "p"); }, kPhoto, 0, 7, NotImplemented, {}, {0}, "", {}},
        {"a failed command: the spill file and the partial BMP go", "*.xyz\r\n&conv %src% %dst%\r\n",
         [&] {
             Recorded(kPhoto)();
             ConverterWrites("partial", 1);
         },
         image.data(), 1000, 1, BrokenData, {"conv " + temp + bmp + "1001.xyz " + temp + bmp + "1001.bmp"}, {0, 10}, "",
         {}},
        {"a temporary folder whose names do not fit", kDefinition,
         [] {
             FakeAddFile(kPhoto, "p");
             // 3 + 246 + 1 = 250 units, the folder length at which even the shortest bitmap name
             // no longer fits.
             Fake().tempPath = u"C:\\" + std::u16string(246, u't') + u"\\";
         },
         kPhoto, 0, 0, FileReadError, {}, {0, 10}, "", {}},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(c.definition);
        // Runs after the definition is written, because the setups that record a path need
        // IsSupportedW to find its type.
        c.setup();
        // Filled with a character that no expected path contains, so a result that was not written
        // cannot pass for one.
        std::vector<char16_t> bitmapPath(kPathUnits, u'#');
        EXPECT_EQ(Convert(c.source, c.size, c.flags, RecordProgress, kHostData, bitmapPath.data()), c.result)
            << c.name;
        EXPECT_EQ(Started(), c.started) << c.name;
        EXPECT_EQ(Progress(), c.progress) << c.name;
        if (c.result == Success) {
            EXPECT_EQ(Narrow(bitmapPath.data()), c.bitmapPath) << c.name;
        }
        EXPECT_EQ(TempEntries(), c.tempAfter) << c.name;
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
        // Covers the marks as well: a mark still held would be an open handle.
        EXPECT_EQ(Fake().openHandles, 0u) << c.name;
    }
}

// The number of the bitmap is marked while the block runs, and the bitmap's own name is
// left free for the converter; the mark goes when the request is done.
TEST_F(ConversionTest, BitmapNumberIsMarkedWhileTheBlockRuns) {
    WriteDefinition(kDefinition);
    FakeAddFile(kPhoto, "p");
    bool marked = false;
    bool nameFree = false;
    // Called while the command is supposed to run, the one moment when the mark can be seen from
    // outside.
    Fake().program = [&](const std::u16string&) {
        marked = FakeFind(TempName(u"mvim1")) != nullptr;
        nameFree = FakeFind(TempName(u"mvim1.bmp")) == nullptr;
        return 0u;
    };
    std::vector<char16_t> bitmapPath(kPathUnits);
    ASSERT_EQ(Convert(kPhoto, 0, 0, nullptr, 0, bitmapPath.data()), Success);
    EXPECT_TRUE(marked);
    EXPECT_TRUE(nameFree);
    EXPECT_EQ(FakeFind(TempName(u"mvim1")), nullptr) << "the mark outlives the request";
}

// Another request holds number 1 when this one tries to mark it, and is done with it (the
// mark deleted) by the time this one looks again: the number is passed over all the same.
TEST_F(ConversionTest, NumberMarkedAndFreedByAnotherRequestMeanwhileIsPassedOver) {
    WriteDefinition(kDefinition);
    FakeAddFile(kPhoto, "p");
    const std::u16string raced = TempName(u"mvim1");
    // An existing file by the mark's name makes the request's own attempt to create it fail.
    FakeAddFile(raced, "");
    Fake().afterCreateFile = [&](const std::u16string& path, bool made) {
        // Removes the file directly after the failed attempt. A request that then looked whether
        // the mark exists would find nothing and might take the number after all.
        if (path == raced && !made) FakeRemove(raced);
    };
    std::vector<char16_t> bitmapPath(kPathUnits);
    EXPECT_EQ(Convert(kPhoto, 0, 0, nullptr, 0, bitmapPath.data()), Success);
    EXPECT_EQ(std::u16string(bitmapPath.data()), TempName(u"mvim4.bmp"));
    EXPECT_TRUE(Fake().boxes.empty());
}

// The host's message loop runs while a box of the block waits, and its progress callback
// runs on the request's thread: an IsSupportedW there records another path on that thread.
// The commands of a memory request still to run keep the request's own source.
TEST_F(ConversionTest, QueryOnTheRequestsThreadMeanwhileLeavesItsSourceAlone) {
    // Runs twice, once with the query made while the first command runs and once from the progress
    // callback.
    const char16_t other[] = u"C:\\pics\\other.xyz";
    const std::string picture = Picture24(2, 2);
    const std::string image(1000, 'i');
    for (bool fromProgress : {false, true}) {
        RestartImage();
        // Two commands, so that one is still to be started after the query has replaced the
        // record.
        WriteDefinition("*.xyz\r\nfirst %src% %dst%\r\nsecond %src% %dst%\r\n");
        FakeAddFile(kPhoto, "p");
        FakeAddFile(other, "o");
        ASSERT_EQ(IsSupportedW(kPhoto, 0), 1);
        // The callback is a plain function pointer, which a lambda with captures cannot become.
        // Statics are what it can reach, and they are set anew in each round.
        static bool sAsk;
        static const char16_t* sOther;
        sAsk = fromProgress;
        sOther = other;
        Fake().program = [&](const std::u16string& line) {
            if (line.compare(0, 5, u"first") == 0 && !fromProgress) {
                EXPECT_EQ(IsSupportedW(other, 0), 1);
            }
            // The second command writes the picture to its last argument, the bitmap's path, so
            // the request can succeed.
            if (line.compare(0, 6, u"second") == 0) FakeAddFile(LastArgument(line), picture);
            return 0u;
        };
        // The progress point before the block.
        ProgressCallback asks = [](int32 numerator, int32, intptr) -> int32 {
            // At 10 no command has been started, so in this round even the first one would get the
            // wrong source if the record were read again.
            if (sAsk && numerator == 10) IsSupportedW(sOther, 0);
            return 0;
        };
        void* header = nullptr;
        void* bits = nullptr;
        // Memory input with the recorded file present: the commands get the recorded path itself,
        // which makes a replaced record visible in their lines.
        ASSERT_EQ(GetPictureW(image.data(), 1000, 1, &header, &bits, asks, 0), Success) << fromProgress;
        TakeBlock(header);
        TakeBlock(bits);
        ASSERT_EQ(Started().size(), 2u);
        // kPhoto must appear in both lines; the other picture's path would mean that the source
        // was taken from the record later than at the start of the request.
        EXPECT_EQ(FirstArgument(Started16()[0]), kPhoto) << fromProgress;
        EXPECT_EQ(FirstArgument(Started16()[1]), kPhoto) << fromProgress << ": the second command";
    }
}

TEST_F(ConversionTest, SpillFileHoldsTheImageWhileTheBlockRuns) {
    WriteDefinition(kDefinition);
    // The path is recorded but no such file is laid, which is what sends the bytes through a spill
    // file.
    ASSERT_EQ(IsSupportedW(kPhoto, 0), 1);
    std::string image(1000, '\0');
    // Varied bytes, zeros among them, so a copy that stopped at a zero or was cut short would
    // differ.
    for (usize i = 0; i < image.size(); i++) image[i] = (char)(i * 13);
    // Stays in place if the command's source does not exist, and then makes the comparison fail
    // with a readable text.
    std::string seen = "<no spill file>";
    Fake().program = [&](const std::u16string& line) {
        FakeFile* spill = FakeFind(FirstArgument(line));
        // Copied while the command runs, since the file is gone once Convert returns.
        if (spill != nullptr) seen = spill->bytes;
        return 0u;
    };
    std::vector<char16_t> bitmapPath(kPathUnits);
    ASSERT_EQ(Convert(image.data(), 1000, 1, nullptr, 0, bitmapPath.data()), Success);
    EXPECT_EQ(seen, image);
    ASSERT_FALSE(Fake().createFileCalls.empty());
    // The spill file is the last file created: the marks come before it.
    const CreateFileCall& create = Fake().createFileCalls.back();
    EXPECT_EQ(create.path, TempName(u"mvim1001.xyz"));
    EXPECT_EQ(create.access, (uint32)SysGenericWrite);
    EXPECT_EQ(create.share, 0u);
    // Creating a new file fails if the name exists, so a file that appeared in the meantime is not
    // overwritten. The sharing mode of 0 keeps others out while it is written.
    EXPECT_EQ(create.disposition, (uint32)SysCreateNew);
    EXPECT_EQ(FakeFind(TempName(u"mvim1001.xyz")), nullptr) << "deleted after the block";
}

// Both searches of a request share one budget of 100: the TempBitmap search gets what
// the spill search left. Every TempBitmap name is taken here, so the count of those
// tried shows the budget; the request then ends before any command runs.
TEST_F(ConversionTest, SearchesShareOneBudget) {
    // The spill names in the order that an image of 1000 bytes visits them, every one taken.
    std::vector<uint32> spillOrder;
    {
        uint32 budget = kNameBudget;
        std::vector<char16_t> name(kPathUnits);
        // Lets the search itself report its order, so the test need not repeat the arithmetic of
        // seed and step.
        TempNameSearch(u"C:\\", u".xyz", 1000, &budget, name.data(), RecordVisit, &spillOrder);
        ASSERT_EQ(spillOrder.size(), 100u);
    }
    const std::string image(1000, 'i');
    const struct {
        const char* name;
        bool memory;
        usize spillNamesTaken;  // from the seed on
        // 100 less one for each spill name refused: with 99 taken, the spill file gets the
        // hundredth name and the bitmap search can try its seed alone.
        usize bitmapNamesTried;
    } cases[] = {
        {"file input", false, 0, 100},
        {"memory input, the first spill name free", true, 0, 100},
        {"memory input, the spill name found after two more", true, 2, 98},
        {"memory input, the spill name found at the last try", true, 99, 1},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(kDefinition);
        if (c.memory) {
            ASSERT_EQ(IsSupportedW(kPhoto, 0), 1);
        } else {
            FakeAddFile(kPhoto, "p");
        }
        // Takes the names in the order of the search, so exactly this many are refused before a
        // free one comes.
        for (usize i = 0; i < c.spillNamesTaken; i++)
            FakeAddFile(TempName(u"mvim" + Wide(std::to_string(spillOrder[i])) + u".xyz"), "");
        // Makes the bitmap search run until the shared budget is spent.
        TakeAllNames(u".bmp");
        std::vector<char16_t> bitmapPath(kPathUnits);
        EXPECT_EQ(Convert(c.memory ? (const void*)image.data() : (const void*)kPhoto, 1000, c.memory ? 1 : 0,
                                      RecordProgress, kHostData, bitmapPath.data()),
                  FileReadError)
            << c.name;
        EXPECT_EQ(NumbersTried(u".bmp").size(), c.bitmapNamesTried) << c.name;
        if (c.memory) {
            const std::vector<uint32> tried = NumbersTried(u".xyz");
            // Compared as sets, so neither the order nor a repeated query for the same name
            // matters.
            EXPECT_EQ(std::set<uint32>(tried.begin(), tried.end()),
                      std::set<uint32>(spillOrder.begin(), spillOrder.begin() + c.spillNamesTaken + 1))
                << c.name << ": the names taken and the free one behind them";
        }
        // Without a free bitmap name the block must not start, or a command would overwrite a file
        // that is not the request's own.
        EXPECT_TRUE(Fake().processes.empty()) << c.name << ": no taken name reaches a command";
        EXPECT_EQ(Fake().files.count(FakeKey(TempName(u"mvim" + Wide(std::to_string(spillOrder[c.spillNamesTaken])) + u".xyz"))),
                  0u)
            << c.name << ": the spill file is gone";
        // The 2048 bitmap names and the spill names laid above are all there, and nothing of the
        // request's own beside them.
        EXPECT_EQ(TempEntries().size(), 2048 + c.spillNamesTaken) << c.name << ": nothing taken was deleted";
        EXPECT_EQ(Progress(), (std::vector<int32>{0, 10})) << c.name;
    }
}

TEST_F(ConversionTest, ExhaustedSpillSearch) {
    WriteDefinition(kDefinition);
    ASSERT_EQ(IsSupportedW(kPhoto, 0), 1);
    // The definition's type makes .xyz the spill file's extension, so this leaves the bytes
    // nowhere to go.
    TakeAllNames(u".xyz");
    const std::string image(1000, 'i');
    std::vector<char16_t> bitmapPath(kPathUnits);
    EXPECT_EQ(Convert(image.data(), 1000, 1, RecordProgress, kHostData, bitmapPath.data()), FileReadError);
    EXPECT_EQ(NumbersTried(u".xyz").size(), 100u);
    // The spill file comes first; when it cannot be made, the request ends before it looks for a
    // bitmap name.
    EXPECT_TRUE(NumbersTried(u".bmp").empty());
    EXPECT_TRUE(Fake().processes.empty());
    EXPECT_EQ(TempEntries().size(), 2048u) << "no taken name was deleted or written";
    for (const auto& entry : Fake().files) {
        if (entry.second.path.find(u"mvim") != std::u16string::npos) {
            // The names were laid as empty files, so any byte found here was written by the
            // request.
            EXPECT_TRUE(entry.second.bytes.empty()) << Narrow(entry.second.path);
        }
    }
}

// Drives the exported functions as a host would, from the arguments to the blocks handed over.
class PictureExportsTest : public ImageTest {
protected:
    static std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : Fake().boxes) texts.push_back(Narrow(box.text));
        return texts;
    }
};

TEST_F(PictureExportsTest, GetPictureFromFileAndMemory) {
    // A row of 5 pixels takes 15 bytes and is padded to 16, so the bits are 48 bytes behind the 54
    // bytes of headers.
    const std::string picture = Picture24(5, 3);
    const std::string image(1000, 'i');
    const struct {
        const char* name;
        bool wide;
        bool memory;
        // With memory input, decides between converting the recorded file and spilling the bytes.
        bool recordedFilePresent;
    } cases[] = {
        {"file input", true, false, true},
        {"memory input, the recorded file present", true, true, true},
        {"memory input with a spill file", true, true, false},
        {"8-bit file input", false, false, true},
        {"8-bit memory input", false, true, false},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(kDefinition);
        ConverterWrites(picture);
        if (c.recordedFilePresent) FakeAddFile(kPhoto, "p");
        if (c.memory) {
            ASSERT_EQ(IsSupportedW(kPhoto, 0), 1) << c.name;
        }
        // Values that are neither null nor blocks, so an output left unwritten would be noticed.
        void* header = (void*)(uintptr)0x11;
        void* bits = (void*)(uintptr)0x22;
        const void* source = c.memory ? (const void*)image.data() : c.wide ? (const void*)kPhoto : (const void*)"C:\\pics\\photo.xyz";
        const intptr size = c.memory ? 1000 : 0;
        // The bool becomes the flags argument: 0 for a file, 1 for memory.
        int32 result = c.wide ? GetPictureW(source, size, c.memory, &header, &bits, RecordProgress, kHostData)
                              : GetPicture(source, size, c.memory, &header, &bits, RecordProgress, kHostData);
        ASSERT_EQ(result, Success) << c.name;
        // The host gets the information header without the file header of 14 bytes before it, and
        // the bits as a block of their own, from byte 14 + 40 = 54.
        EXPECT_EQ(TakeBlock(header), picture.substr(14, 40)) << c.name;
        EXPECT_EQ(TakeBlock(bits), picture.substr(54)) << c.name;
        EXPECT_EQ(Progress(), (std::vector<int32>{0, 10, 50, 75, 100})) << c.name;
        // The picture is kept: its BMP moved into the folder of kept pictures, and with bytes
        // in memory the spill file that tells them apart.
        EXPECT_EQ(TempEntries(), Texts{}) << c.name << ": no spill file, BMP or mark left beside it";
        // Two files are kept for spilled bytes, the BMP and the spill file; one when the source
        // was a file on disk.
        EXPECT_EQ(KeptFiles().size(), c.memory && !c.recordedFilePresent ? 2u : 1u) << c.name;
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
    }
}

// The rows go from the earliest failure to the latest. 75 is reported only once the converter's
// file could be opened: a missing BMP stops at 50, one with bad contents at 75. A BMP that is
// there but broken gives no box.
TEST_F(PictureExportsTest, FailedGetPictureHandsOverNothing) {
    const std::string converted = "\xE5\xA4\x89\xE6\x8F\x9B\xE3\x81\x97\xE3\x81\x9F\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
                                  "\xE3\x83\xAB\xE3\x82\x92\xE9\x96\x8B\xE3\x81\x91\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93"
                                  "\xE3\x80\x82";  // the converted-file message, Japanese only
    // File input of size 0 starts at number 1, so the messages can be written out with this path.
    const std::string bitmap = Narrow(TempFolder()) + "\\mvim1.bmp";
    const struct {
        const char* name;
        const char16_t* path;
        std::function<void()> converter;
        int32 result;
        Texts boxes;
        std::vector<int32> progress;
    } cases[] = {
        {"no type", u"C:\\pics\\photo.png", [] {}, UnknownFormat, {}, {0}},
        {"the converter writes nothing", kPhoto, [] {}, FileReadError,
         {converted + "(2," + bitmap + ")\n\nThe system cannot find the file specified.\r\n"}, {0, 10, 50}},
        {"the converter cannot be started", kPhoto, [] { Fake().processScript = {{2}}; }, BrokenData,
         {"File execute error(2,conv C:\\pics\\photo.xyz " + bitmap + ")\n\nThe system cannot find the file specified.\r\n"},
         {0, 10}},
        {"the converter writes no BMP", kPhoto, [] { ConverterWrites(std::string(100, 'x')); }, BrokenData, {},
         {0, 10, 50, 75}},
        {"a BMP whose bits lie beyond it", kPhoto, [] { ConverterWrites(BitmapFile(100, 40, 101)); }, BrokenData, {},
         {0, 10, 50, 75}},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(kDefinition);
        FakeAddFile(c.path, "p");
        // Comes after the restart, which would otherwise be free to drop the hook or the script
        // that the case sets.
        c.converter();
        void* header = (void*)(uintptr)0x11;
        void* bits = (void*)(uintptr)0x22;
        EXPECT_EQ(GetPictureW(c.path, 0, 0, &header, &bits, RecordProgress, kHostData), c.result) << c.name;
        EXPECT_EQ(header, nullptr) << c.name << ": set to null at the start";
        EXPECT_EQ(bits, nullptr) << c.name;
        // A header block made before the failure was found must have been freed, not just left out
        // of the outputs.
        EXPECT_TRUE(Fake().localBlocks.empty()) << c.name;
        EXPECT_EQ(Boxes(), c.boxes) << c.name << " (the English locale)";
        EXPECT_EQ(Progress(), c.progress) << c.name;
        EXPECT_TRUE(TempEntries().empty()) << c.name;
    }
}

// A converter that copies a read-only source writes a read-only bitmap: it is deleted all
// the same, or every view would spend a name until none is left. One that cannot be
// deleted at all (another holds it open) is named in a box, and the request fails.
TEST_F(PictureExportsTest, TemporaryBitmapIsDeletedOrNamed) {
    const std::string picture = Picture24(5, 3);
    const std::string bitmap = Narrow(TempFolder()) + "\\mvim1.bmp";
    const std::string held = "Temp file delete error(32," + bitmap +
                             ")\n\nThe process cannot access the file because it is being used by another process.\r\n";
    // The command fails with exit code 1 in the rows that use this definition, so they show the
    // clean-up after a block that did not succeed.
    const char kFailing[] = "*.xyz\r\n&conv %src% %dst%\r\n";
    const struct {
        const char* name;
        const char* definition;
        uint32 exitCode;
        uint32 attributes;
        // The error that deleting the bitmap gives; 0 lets it go and 32 is the sharing violation
        // quoted in the box.
        uint32 deleteError;
        int32 result;
        Texts boxes;
        std::vector<int32> progress;
        Texts tempAfter;
    } cases[] = {
        {"read-only", kDefinition, 0, SysAttrReadOnly, 0, Success, {}, {0, 10, 50, 75, 100}, {}},
        {"read-only, left by a failed command", kFailing, 1, SysAttrReadOnly, 0, BrokenData, {}, {0, 10}, {}},
        // Read whole before it is found that it cannot be moved to be kept, nor deleted.
        {"held open by another", kDefinition, 0, SysAttrNormal, 32, FileReadError, {held}, {0, 10, 50, 75, 100},
         {"mvim1.bmp"}},
        {"read-only and held open", kDefinition, 0, SysAttrReadOnly, 32, FileReadError, {held}, {0, 10, 50, 75, 100},
         {"mvim1.bmp"}},
        {"held open, left by a failed command", kFailing, 1, SysAttrNormal, 32, BrokenData, {held}, {0, 10},
         {"mvim1.bmp"}},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(c.definition);
        FakeAddFile(kPhoto, "p");
        Fake().program = [&](const std::u16string& line) {
            FakeAddFile(LastArgument(line), picture);
            FakeFind(LastArgument(line))->attributes = c.attributes;
            FakeFind(LastArgument(line))->deleteError = c.deleteError;
            return c.exitCode;
        };
        void* header = nullptr;
        void* bits = nullptr;
        const int32 result = GetPictureW(kPhoto, 0, 0, &header, &bits, RecordProgress, kHostData);
        EXPECT_EQ(result, c.result) << c.name;
        // Only a success hands over blocks. In the held rows the picture was read to the end,
        // progress 100 included, and is still withheld.
        if (result == Success) {
            EXPECT_EQ(TakeBlock(header), picture.substr(14, 40)) << c.name;
            EXPECT_EQ(TakeBlock(bits), picture.substr(54)) << c.name;
        }
        EXPECT_TRUE(Fake().localBlocks.empty()) << c.name << ": nothing else is handed over";
        EXPECT_EQ(Boxes(), c.boxes) << c.name << " (the English locale)";
        EXPECT_EQ(Progress(), c.progress) << c.name;
        // The mark of number 1 must go even when the bitmap that it stood for stays behind.
        EXPECT_EQ(TempEntries(), c.tempAfter) << c.name << ": and no mark beside what stays";
    }
}

// A temporary file that a request could not delete (another program held it for a
// moment) is kept, not forgotten: it goes at the end of the next request, or at unload.
// What requests of a process that ended in their middle left in the temporary folder: a
// converted bitmap, a spill file, the mark of their number (gone with its process on
// Windows, left deletable on the stand-in). The first request of the next process that
// needs the temporary folder removes the files of every number whose mark nobody holds,
// and nothing else: a living request's files, folders and names not ours stay.
TEST_F(PictureExportsTest, FilesOfEndedRequestsGoAtTheFirstRequest) {
    // The picture for the request that sets off the sweep; the cases themselves lay only
    // leftovers.
    const std::string picture = Picture24(5, 3);
    const struct {
        const char* name;
        std::function<void()> lay;
        Texts tempAfter;  // the names beginning with "mvim" afterwards
        std::vector<std::u16string> survivors;  // outside the temporary folder
    } cases[] = {
        {"bitmap and spill file, the mark gone with its process",
         [] {
             // No mark at all, which counts as one that nobody holds: both files of number 5 go.
             FakeAddFile(TempName(u"mvim5.bmp"), "half a bitmap");
             FakeAddFile(TempName(u"mvim5.xyz"), "spilled");
         },
         {}, {}},
        {"the mark left deletable, with its bitmap",
         [] {
             FakeAddFile(TempName(u"mvim8"), "");
             FakeAddFile(TempName(u"mvim8.bmp"), "half a bitmap");
         },
         {}, {}},
        {"a read-only bitmap", [] {
             FakeAddFile(TempName(u"mvim8.bmp"), "half a bitmap");
             // Being read-only must not save the file from the sweep.
             FakeFind(TempName(u"mvim8.bmp"))->attributes = SysAttrReadOnly;
         },
         {}, {}},
        {"a link goes as a link",
         [] {
             FakeAddFile(u"C:\\pics\\kept.bmp", "k");
             // Deleting must take the link alone; the target lies outside the temporary folder and
             // has to survive.
             FakeAddLink(TempName(u"mvim8.bmp"), u"C:\\pics\\kept.bmp", false);
         },
         {}, {u"C:\\pics\\kept.bmp"}},
        {"a living request's: its mark held",
         [] {
             // The held mark protects both files of number 11, whatever their age or contents.
             FakeAddHeldFile(TempName(u"mvim11"));
             FakeAddFile(TempName(u"mvim11.bmp"), "being written");
             FakeAddFile(TempName(u"mvim11.xyz"), "spilled");
         },
         {"mvim11", "mvim11.bmp", "mvim11.xyz"}, {}},
        {"a folder of such a name, and a mark that is a folder",
         [] {
             FakeAddFolder(TempName(u"mvim14.bmp"));
             // A mark that is a folder cannot be cleared away like a file, so number 17 counts as
             // in use and its bitmap stays.
             FakeAddFolder(TempName(u"mvim17"));
             FakeAddFile(TempName(u"mvim17.bmp"), "b");
         },
         {"mvim14.bmp", "mvim17", "mvim17.bmp"}, {}},
        // The folder of kept pictures of a process that ended without the unload, and one
        // of a living process, which holds its owner file.
        {"the folder of kept pictures of an ended process",
         [] {
             FakeAddFolder(TempName(u"mvim20.tmp"));
             FakeAddFile(TempName(u"mvim20.tmp\\0.bmp"), "kept");
             FakeAddFile(TempName(u"mvim20.tmp\\3.src"), "spilled");
             // An owner file that nobody holds marks the folder as abandoned, and it goes with
             // everything in it.
             FakeAddFile(TempName(u"mvim20.tmp\\owner"), "");
         },
         {}, {}},
        {"the folder of kept pictures of a living process",
         [] {
             FakeAddFolder(TempName(u"mvim23.tmp"));
             // The held owner file keeps the whole folder, the kept bitmap included.
             FakeAddHeldFile(TempName(u"mvim23.tmp\\owner"));
             FakeAddFile(TempName(u"mvim23.tmp\\0.bmp"), "kept");
         },
         {"mvim23.tmp", "mvim23.tmp\\0.bmp", "mvim23.tmp\\owner"}, {}},
        {"names that are not ours",
         [] {
             // Each misses the form of a name by one thing: a leading zero, a letter behind the
             // digits, a number past 2047, no digits, and a letter in their place.
             for (const char16_t* name : {u"mvim014.bmp", u"mvim14x.bmp", u"mvim2048.bmp", u"mvim.bmp", u"mvimx"})
                 FakeAddFile(TempName(name), "x");
             FakeAddFile(TempName(u"other.bmp"), "x");
         },
         {"mvim.bmp", "mvim014.bmp", "mvim14x.bmp", "mvim2048.bmp", "mvimx"}, {TempName(u"other.bmp")}},
    };
    for (const auto& c : cases) {
        RestartImage();
        // The sweep happens once for a process and this records that it is done; clearing it lets
        // the next request sweep again.
        gLeftovers.swept = 0;  // a new process
        WriteDefinition(kDefinition);
        FakeAddFile(kPhoto, "p");
        ConverterWrites(picture);
        // Laid before the request and after the restart, so the files are what the request finds
        // on its first look.
        c.lay();
        void* header = nullptr;
        void* bits = nullptr;
        ASSERT_EQ(GetPictureW(kPhoto, 0, 0, &header, &bits, nullptr, 0), Success) << c.name;
        TakeBlock(header);
        TakeBlock(bits);
        Texts after = TempEntries();
        // The expected lists are written in sorted order.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.tempAfter) << c.name;
        for (const auto& path : c.survivors) EXPECT_NE(FakeFind(path), nullptr) << c.name << ": " << Narrow(path);
        // The request keeps its picture, and the open owner file is what protects that folder from
        // the sweep of another process.
        EXPECT_EQ(Fake().openHandles, 1u) << c.name << ": the owner file of the folder of kept pictures alone";
    }

    // Once for the process: what is left after its first request stays until the next
    // process, whose first request removes it.
    RestartImage();
    gLeftovers.swept = 0;
    WriteDefinition(kDefinition);
    FakeAddFile(kPhoto, "p");
    ConverterWrites(picture);
    for (int32 request = 0; request < 2; request++) {
        void* header = nullptr;
        void* bits = nullptr;
        ASSERT_EQ(GetPictureW(kPhoto, 0, 0, &header, &bits, nullptr, 0), Success);
        TakeBlock(header);
        TakeBlock(bits);
        // Laid between the two requests, when the sweep is over: the second request must leave it
        // alone.
        if (request == 0) FakeAddFile(TempName(u"mvim5.bmp"), "half a bitmap");
    }
    EXPECT_EQ(TempEntries(), Texts{"mvim5.bmp"});
    // Ends the process's state, so the following request counts as the first of a new one.
    ReleaseImageState();
    void* header = nullptr;
    void* bits = nullptr;
    ASSERT_EQ(GetPictureW(kPhoto, 0, 0, &header, &bits, nullptr, 0), Success);
    TakeBlock(header);
    TakeBlock(bits);
    EXPECT_EQ(TempEntries(), Texts{});
}

// The two rows differ in what the failure costs: a bitmap that stays makes the request fail, a
// spill file that stays does not. Either way the file is remembered in gLeftovers and removed
// later.
TEST_F(PictureExportsTest, TemporaryFileThatCannotBeDeletedGoesLater) {
    const std::string picture = Picture24(5, 3);
    const std::string image = "spilled";  // 7 bytes: the spill file and the bitmap are number 8
    const struct {
        const char* name;
        const char16_t* held;  // in the temporary folder: held by another while the request ends
        bool memory;           // memory input whose recorded path is gone: through a spill file
        int32 result;
    } cases[] = {
        {"the converted bitmap", u"mvim1.bmp", false, FileReadError},
        {"the spill file", u"mvim8.xyz", true, Success},
    };
    for (const auto& c : cases) {
        // Tries both occasions for the later removal, the next request and the unload.
        for (bool unload : {false, true}) {
            RestartImage();
            // Nothing kept: a kept picture would keep its spill file.
            WriteDefinition(std::string("PictureCache=0\r\n") + kDefinition);
            const std::u16string held = TempName(c.held);
            const std::string name = std::string(c.name) + (unload ? ", then the unload" : ", then a request");
            // Makes the one chosen file undeletable and leaves the others alone. The name is
            // captured by value, so the hooks below can go on using it.
            auto hold = [held](const std::u16string& path) {
                if (FakeKey(path) == FakeKey(held)) FakeFind(path)->deleteError = SysErrorSharingViolation;
            };
            Fake().program = [&](const std::u16string& line) {
                FakeAddFile(LastArgument(line), picture);
                hold(LastArgument(line));
                return 0u;
            };
            Fake().afterCreateFile = [&](const std::u16string& path, bool made) {
                // Only after a creation that worked is there sure to be a file to look up.
                if (made) hold(path);
            };
            void* header = nullptr;
            void* bits = nullptr;
            if (c.memory) {
                ASSERT_EQ(IsSupportedW(kPhoto, 0), 1) << name;
                EXPECT_EQ(GetPictureW(image.data(), (intptr)image.size(), 1, &header, &bits, nullptr, 0), c.result) << name;
            } else {
                FakeAddFile(kPhoto, "p");
                EXPECT_EQ(GetPictureW(kPhoto, 0, 0, &header, &bits, nullptr, 0), c.result) << name;
            }
            if (c.result == Success) {
                TakeBlock(header);
                TakeBlock(bits);
            }
            EXPECT_EQ(TempEntries(), Texts{Narrow(c.held)}) << name;
            // The file is remembered for a later attempt, not just left on the disk.
            EXPECT_EQ(gLeftovers.count, 1u) << name;

            Fake().afterCreateFile = nullptr;
            // From here on the file can be deleted, so what still stays would be the plug-in's
            // doing.
            FakeFind(held)->deleteError = 0;  // the other lets go
            if (unload) {
                ReleaseImageState();
            } else {
                // The memory case ran without this file; the second request is file input and
                // needs it.
                FakeAddFile(kPhoto, "p");
                ASSERT_EQ(GetPictureW(kPhoto, 0, 0, &header, &bits, nullptr, 0), Success) << name;
                TakeBlock(header);
                TakeBlock(bits);
            }
            // Holds for the second request's own files too, since with nothing kept they have to
            // go when it ends.
            EXPECT_TRUE(TempEntries().empty()) << name;
            EXPECT_EQ(gLeftovers.count, 0u) << name;
        }
    }
}

// Another request held the number of a free name and let go of it just before this one
// marked it, leaving a file by that name (the spill file of its kept picture): the name is
// passed over, and the file stays the other's.
TEST_F(PictureExportsTest, NameLeftByTheRequestThatHeldItsNumber) {
    WriteDefinition(kDefinition);
    ConverterWrites(Picture24(5, 3));
    const std::string image(1000, 'i');
    // 1000 bytes start the search at 1001, so this is the first spill name that the request
    // considers.
    const std::u16string left = TempName(u"mvim1001.xyz");
    // Runs right after the request has made its mark. The name was free when it was tested, and
    // the file appears only now, so it can be noticed only by a look after the marking.
    Fake().afterCreateFile = [&](const std::u16string& path, bool made) {
        if (made && FakeKey(path) == FakeKey(TempName(u"mvim1001"))) FakeAddFile(left, "the other's");
    };
    ASSERT_EQ(IsSupportedW(kPhoto, 0), 1);
    void* header = nullptr;
    void* bits = nullptr;
    ASSERT_EQ(GetPictureW(image.data(), (intptr)image.size(), 1, &header, &bits, nullptr, 0), Success);
    TakeBlock(header);
    TakeBlock(bits);
    // Cleared before the checks, as the hook refers to locals of this test.
    Fake().afterCreateFile = nullptr;
    ASSERT_NE(FakeFind(left), nullptr);
    EXPECT_EQ(FakeFind(left)->bytes, "the other's");
    ASSERT_FALSE(Fake().processes.empty());
    // Looks for the number with its dot, so any file of number 1001 in the source argument would
    // be found.
    EXPECT_EQ(FirstArgument(Fake().processes[0].commandLine).find(u"mvim1001."), std::u16string::npos)
        << "another spill name";
    const Texts entries = TempEntries();
    // Having passed over the number, the request must also give up the mark it had made for it.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "mvim1001"), 0) << "its mark is gone";
}

// The word counts at the very start of a line that follows a line feed, which rules out the first
// line, an indented one and a file with carriage returns alone. The search ends at the first
// pattern or description line. The rest of the line is not read, so "=0" behind the word still
// switches it on.
TEST_F(PictureExportsTest, SwitchSearch) {
    const struct {
        const char* name;
        std::string definition;
        int32 on;
    } cases[] = {
        {"the second line, before the first type", "; pictures\r\nEnableGetPictureInfo\r\n*.xyz\r\nconv\r\n", 1},
        {"whatever follows the word", "; pictures\r\nEnableGetPictureInfo=0\r\n*.xyz\r\nconv\r\n", 1},
        {"line feeds alone", "; pictures\nEnableGetPictureInfo\n*.xyz\nconv\n", 1},
        {"before a description line", "; pictures\r\nEnableGetPictureInfo\r\n:Pictures\r\n*.xyz\r\n", 1},
        {"a file without types: the whole text", "; pictures\r\nEnableGetPictureInfo\r\n", 1},
        {"behind a line of blanks, which ends the types", "; pictures\r\n  \r\n*.xyz\r\nEnableGetPictureInfo\r\n", 1},
        {"after the first pattern line", "; pictures\r\n*.xyz\r\nEnableGetPictureInfo\r\nconv\r\n", 0},
        {"after the first description line", "; pictures\r\n:Pictures\r\nEnableGetPictureInfo\r\n*.xyz\r\n", 0},
        {"indented by a blank", "; pictures\r\n EnableGetPictureInfo\r\n*.xyz\r\n", 0},
        {"indented by a tab", "; pictures\r\n\tEnableGetPictureInfo\r\n*.xyz\r\n", 0},
        {"a tab inside the word, which other lines leave out", "; pictures\r\nEnable\tGetPictureInfo\r\n*.xyz\r\n", 0},
        {"the first line of the file", "EnableGetPictureInfo\r\n*.xyz\r\n", 0},
        {"the first line behind the signature", "\xEF\xBB\xBF" "EnableGetPictureInfo\r\n*.xyz\r\n", 0},
        {"carriage returns alone", "; pictures\rEnableGetPictureInfo\r*.xyz\rconv\r", 0},
        {"other letter case", "; pictures\r\nenablegetpictureinfo\r\n*.xyz\r\n", 0},
        {"a shorter word", "; pictures\r\nEnableGetPictureInf\r\n*.xyz\r\n", 0},
    };
    for (const auto& c : cases) {
        Restart();
        WriteDefinition(c.definition);
        // The search works on the loaded text, so the file has to be read in before it.
        LoadCurrentDefinitions();
        ASSERT_NE(LoadedText(), nullptr) << c.name;
        EXPECT_EQ(FindPictureInfoSwitch(LoadedText()), c.on) << c.name;
    }
}

// Every field as expected, and no information handle.
void ExpectPictureInfo(const PictureInfo& info, const PictureInfo& expected, const char* name) {
    EXPECT_EQ(info.left, expected.left) << name;
    EXPECT_EQ(info.top, expected.top) << name;
    EXPECT_EQ(info.width, expected.width) << name;
    EXPECT_EQ(info.height, expected.height) << name;
    EXPECT_EQ(info.xDensity, expected.xDensity) << name;
    EXPECT_EQ(info.yDensity, expected.yDensity) << name;
    EXPECT_EQ(info.colorDepth, expected.colorDepth) << name;
    // Checked against null, not against the expected record: no case hands over an information
    // block.
    EXPECT_EQ(info.infoHandle, nullptr) << name;
}

PictureInfo Blank() {
    PictureInfo info;
    // Fills the padding too, so bytes that the callee does not write can be told from zeros that
    // it does.
    memset(&info, 0xAB, sizeof info);
    return info;
}

void ExpectFixedAnswer(const PictureInfo& info, const char* name) {
    EXPECT_EQ(info.left, 0) << name;
    EXPECT_EQ(info.top, 0) << name;
    EXPECT_EQ(info.width, 100) << name;
    EXPECT_EQ(info.height, 100) << name;
    EXPECT_EQ(info.xDensity, 96) << name;
    EXPECT_EQ(info.yDensity, 96) << name;
    EXPECT_EQ(info.colorDepth, 24) << name;
    EXPECT_EQ(info.infoHandle, nullptr) << name;
    // Four fields of 4 bytes and three of 2 end at byte 22; what lies between there and the handle
    // is padding and must keep Blank's filling.
    for (usize at = 22; at < __builtin_offsetof(PictureInfo, infoHandle); at++)
        EXPECT_EQ(((const uint8*)&info)[at], 0xAB) << name << ": alignment byte " << at << " is not written";
}

// With the switch off, a path gets NotImplemented, while memory input or flag 0x10 gets a fixed
// answer of 100 x 100 at 96 dpi and 24 bits. That answer comes without a record, a type or a look
// at the file.
TEST_F(PictureExportsTest, InformationWithTheSwitchOff) {
    const std::string image(1000, 'i');
    const struct {
        const char* name;
        const void* source;
        intptr size;
        uint32 flags;
        int32 result;
    } cases[] = {
        {"file input", kPhoto, 0, 0, NotImplemented},
        {"memory input, no record, no type", image.data(), 1000, 1, Success},
        {"flag 0x10 with a path", kPhoto, 0, 0x10, Success},
        {"flag 0x10 with a path of no type", u"C:\\pics\\nothing.png", 0, 0x10, Success},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(kDefinition);
        FakeAddFile(kPhoto, "p");
        PictureInfo info = Blank();
        EXPECT_EQ(GetPictureInfoW(c.source, c.size, c.flags, &info), c.result) << c.name;
        if (c.result == Success) ExpectFixedAnswer(info, c.name);
        // 0 is decided and off, 1 is on, and -1 would mean not decided yet.
        EXPECT_EQ(gImageState.pictureInfoSwitch, 0) << c.name;
        EXPECT_TRUE(Fake().processes.empty()) << c.name << ": nothing converts";
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
        for (const auto& query : Fake().attributeQueries)
            EXPECT_EQ(query.find(u"pics"), std::u16string::npos) << c.name << ": no file is tested";
    }
}

TEST_F(PictureExportsTest, InformationWithTheSwitchOn) {
    const char definition[] = "; pictures\r\nEnableGetPictureInfo\r\n*.xyz\r\nconv %src% %dst%\r\n";
    // 14 + 12 = 26 bytes of headers, then two rows of 300 pixels at 3 bytes; 900 is a multiple of
    // 4, so no padding is needed.
    std::string core = BitmapFile(26 + 300 * 2 * 3, 12, 0);
    Put16(core, 18, 300);
    Put16(core, 20, 2);
    Put16(core, 22, 1);
    Put16(core, kCoreBitCount, 24);
    std::string short16 = BitmapFile(80, 16, 30);
    // 14 + 124 = 138 bytes of headers and one row of two 32-bit pixels, 8 bytes.
    std::string v5 = BitmapFile(138 + 8, 124, 0);
    Put32(v5, kWidth, 2);
    Put32(v5, kHeight, 1);
    Put16(v5, kBitCount, 32);
    // Divided by 39 with the rest dropped: 2835 gives 72 and 11811 gives 302.
    Put32(v5, kXPelsPerMeter, 2835);
    Put32(v5, kYPelsPerMeter, 11811);
    const struct {
        const char* name;
        std::string bitmap;
        const char16_t* path;
        int32 result;
        PictureInfo expected;
    } cases[] = {
        {"a top-down picture of 640 x -480", Picture24(640, -480), kPhoto, Success, {0, 0, 640, -480, 96, 96, 24, nullptr}},
        {"a V5 header", v5, kPhoto, Success, {0, 0, 2, 1, 72, 302, 32, nullptr}},
        {"a core header, from its own fields", core, kPhoto, Success, {0, 0, 300, 2, 0, 0, 24, nullptr}},
        {"a header of 16 bytes", short16, kPhoto, BrokenData, {}},
        {"no type", Picture24(1, 1), u"C:\\pics\\photo.png", UnknownFormat, {}},
    };
    for (const auto& c : cases) {
        RestartImage();
        WriteDefinition(definition);
        FakeAddFile(c.path, "p");
        ConverterWrites(c.bitmap);
        PictureInfo info = Blank();
        // The information comes from a full conversion, so it can fail in the ways a picture
        // request can, with an unknown type or a broken header.
        EXPECT_EQ(GetPictureInfoW(c.path, 0, 0, &info), c.result) << c.name;
        EXPECT_EQ(gImageState.pictureInfoSwitch, 1) << c.name;
        // The BMP that was read is kept for the picture request that follows, and no block lives.
        EXPECT_EQ(KeptFiles().size(), c.result == Success ? 1u : 0u) << c.name << ": the picture kept";
        EXPECT_TRUE(Fake().localBlocks.empty()) << c.name;
        // A limit of 0 drops the kept picture, which has to take its BMP along.
        TrimPictureCache(0);
        EXPECT_TRUE(KeptFiles().empty()) << c.name << ": the BMP deleted with the kept picture";
        EXPECT_TRUE(TempEntries().empty()) << c.name;
        if (c.result != Success) continue;
        ExpectPictureInfo(info, c.expected, c.name);
    }
}

// The first request decides the switch from the text loaded then. The new text with the word in it
// is loaded through the dialog, and the answer must not change.
TEST_F(PictureExportsTest, SwitchIsDecidedOnceAndKeptThroughAReload) {
    WriteDefinition(kDefinition);
    PictureInfo info = Blank();
    EXPECT_EQ(GetPictureInfoW(kPhoto, 0, 0, &info), NotImplemented);
    EXPECT_EQ(gImageState.pictureInfoSwitch, 0);
    WriteDefinition("; pictures\r\nEnableGetPictureInfo\r\n*.xyz\r\nconv %src% %dst%\r\n");
    // Answers the question that the dialog puts in a box; -1 further down takes the prepared
    // answer back.
    Fake().boxAnswer = SysIdYes;
    EXPECT_EQ(ConfigurationDlg(nullptr, 1), Success);
    Fake().boxAnswer = -1;
    EXPECT_EQ(GetPictureInfoW(kPhoto, 0, 0, &info), NotImplemented) << "still off";
    EXPECT_EQ(gImageState.pictureInfoSwitch, 0);
}

TEST_F(PictureExportsTest, WithoutDefinitionFileTheSwitchStaysUndecided) {
    const std::string loadError = "Config file load error(0," + Narrow(kTestDefinitionPath) + ")\n\n";
    PictureInfo info = Blank();
    EXPECT_EQ(GetPictureInfoW(kPhoto, 0, 0, &info), UnknownFormat);
    // The failed load is not remembered, so the same call tries the file twice and shows two
    // boxes.
    EXPECT_EQ(Boxes(), (Texts{loadError, loadError})) << "once for the switch, once for the type";
    // Deciding on "off" here would keep the switch off even after the file had turned up.
    EXPECT_EQ(gImageState.pictureInfoSwitch, -1);
    // The next call decides it from the file that is there now.
    Fake().boxes.clear();
    WriteDefinition(kDefinition);
    EXPECT_EQ(GetPictureInfoW(kPhoto, 0, 0, &info), NotImplemented);
    EXPECT_EQ(gImageState.pictureInfoSwitch, 0);
    EXPECT_TRUE(Fake().boxes.empty());
}

TEST_F(PictureExportsTest, FillPictureInfo) {
    // Offsets count from the start of the information header, without a file header. Only the
    // size, width, height, bit count and the two densities are set, the fields that the record is
    // filled from.
    auto info40 = [](uint32 biSize, int32 xPelsPerMeter, int32 yPelsPerMeter) {
        std::string header(biSize, '\0');
        Put32(header, 0, biSize);
        Put32(header, 4, 7);
        // A negative height means a top-down picture and must reach the host with its sign.
        Put32(header, 8, (uint32)-5);
        Put16(header, 14, 16);
        Put32(header, 24, (uint32)xPelsPerMeter);
        Put32(header, 28, (uint32)yPelsPerMeter);
        return header;
    };
    std::string core(12, '\0');
    Put32(core, 0, 12);
    // The width of a core header is an unsigned 16-bit field: 0xFFFF must come out as 65535, not
    // as -1.
    Put16(core, 4, 0xFFFF);
    Put16(core, 6, 2);
    Put16(core, 8, 1);
    Put16(core, 10, 8);
    std::string header16(16, '\0');
    Put32(header16, 0, 16);
    // One byte short of the 40-byte header. Like 16, it is neither the core size of 12 nor long
    // enough for the density fields.
    std::string header39(39, '\0');
    Put32(header39, 0, 39);
    // Densities are divided by 39 towards zero and cut to 16 bits: 38 gives 0, -3780 gives -96,
    // stored as 65440, and 2730000 gives 70000, stored as 70000 - 65536 = 4464.
    const struct {
        const char* name;
        std::string header;  // the whole header block
        int32 result;
        PictureInfo expected;
    } cases[] = {
        {"3780 and 2835 pixels per metre", info40(40, 3780, 2835), Success, {0, 0, 7, -5, 96, 72, 16, nullptr}},
        {"11811 and 0", info40(40, 11811, 0), Success, {0, 0, 7, -5, 302, 0, 16, nullptr}},
        {"38 and -38 drop to 0", info40(40, 38, -38), Success, {0, 0, 7, -5, 0, 0, 16, nullptr}},
        {"negative densities keep the low 16 bits", info40(40, -3780, -2835), Success,
         {0, 0, 7, -5, 65440, 65464, 16, nullptr}},
        {"a quotient over 16 bits keeps its low 16 bits", info40(40, 2730000, 3780), Success,
         {0, 0, 7, -5, 4464, 96, 16, nullptr}},
        {"a V5 header", info40(124, 3780, 3780), Success, {0, 0, 7, -5, 96, 96, 16, nullptr}},
        {"a core header: its own fields, no densities", core, Success, {0, 0, 65535, 2, 0, 0, 8, nullptr}},
        {"a header of 16 bytes", header16, BrokenData, {}},
        {"a header of 39 bytes", header39, BrokenData, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8> block(c.header.begin(), c.header.end());  // ends with the header
        PictureInfo info = Blank();
        EXPECT_EQ(FillPictureInfo(block.data(), &info), c.result) << c.name;
        // After a failure the record's contents are not checked; the host is told by the result
        // alone.
        if (c.result != Success) continue;
        ExpectPictureInfo(info, c.expected, c.name);
    }
}

// A type without a preview block: the host is left to the full picture, untouched.
TEST_F(PictureExportsTest, PreviewIsNotProvidedWithoutAPreviewBlock) {
    WriteDefinition(kDefinition);
    FakeAddFile(kPhoto, "p");
    // Must still be there at the end. GetPictureW sets its outputs to null at the start, but a
    // preview that is not provided leaves them as they were.
    void* header = (void*)(uintptr)0x11;
    void* bits = (void*)(uintptr)0x22;
    // The kind of input makes no difference, not even 2, which a conversion refuses.
    for (uint32 flags : {0u, 1u, 2u}) {
        EXPECT_EQ(GetPreviewW(kPhoto, 0, flags, &header, &bits, RecordProgress, kHostData), NotImplemented) << flags;
        EXPECT_EQ(GetPreview("C:\\pics\\photo.xyz", 0, flags, &header, &bits, RecordProgress, kHostData), NotImplemented)
            << flags;
    }
    // Null for every pointer is accepted, since nothing is read or written before the answer is
    // given.
    EXPECT_EQ(GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), NotImplemented);
    for (const auto& create : Fake().createFileCalls)
        EXPECT_EQ(create.path, kTestDefinitionPath) << "only the definition file is read";
    for (const auto& query : Fake().attributeQueries)
        EXPECT_EQ(query.find(u"pics"), std::u16string::npos) << "the picture is not tested";
    EXPECT_TRUE(Fake().processes.empty());
    // Not even the starting 0 is reported, so a host shows no progress for a preview that does not
    // come.
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ(header, (void*)(uintptr)0x11);
    EXPECT_EQ(bits, (void*)(uintptr)0x22);
}

}  // namespace
