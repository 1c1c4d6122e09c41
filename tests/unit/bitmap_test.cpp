// The bitmap file loader: the size of header, masks, table and profile, the split of a
// BMP into the header block and the bits block, the refusal of every malformed size
// without a read outside the data, and the reading and deleting of the temporary BMP.
#include <string>
#include <vector>

#include "image_test.h"

namespace {

using namespace image_test;

class BitmapTest : public ImageTest {
protected:
    // What LoadTempBitmap made of a file at the usual temporary name.
    struct Loaded {
        int32 result;
        std::string header;
        std::string bits;
    };
    static Loaded Load(const std::string& file) {
        const std::u16string path = TempName(u"mvim1.bmp");
        FakeAddFile(path, file);
        void* header = nullptr;
        void* bits = nullptr;
        Loaded loaded = {LoadTempBitmap(path.c_str(), &header, &bits, RecordProgress, kHostData), "", ""};
        EXPECT_EQ(FakeFind(path), nullptr) << "the temporary BMP is deleted";
        if (loaded.result == Success) {
            loaded.header = TakeBlock(header);
            loaded.bits = TakeBlock(bits);
        }
        return loaded;
    }
    // The same with the header block alone asked for, as the size request does; bits
    // holds as many zero bytes as the bits block would.
    static Loaded LoadHeader(const std::string& file) {
        const std::u16string path = TempName(u"mvim1.bmp");
        FakeAddFile(path, file);
        void* header = nullptr;
        uint32 headerBytes = 0;
        uint32 bitsBytes = 0;
        Loaded loaded = {LoadTempBitmap(path.c_str(), &header, nullptr, nullptr, 0, &headerBytes, &bitsBytes), "", ""};
        EXPECT_EQ(FakeFind(path), nullptr) << "the temporary BMP is deleted";
        if (loaded.result == Success) {
            EXPECT_EQ(Fake().localBlocks.size(), 1u) << "the header block alone is handed over";
            loaded.header = TakeBlock(header);
            EXPECT_EQ(headerBytes, loaded.header.size());
            loaded.bits.assign(bitsBytes, '\0');
        }
        return loaded;
    }
};

// The plan over data in a heap buffer of exactly its length and the 64 zero bytes that
// the loader puts behind it, so that the sanitized build catches any read beyond them.
int32 Plan(const std::string& file, BitmapSplit* split) {
    std::vector<uint8> data(file.size() + 64, 0);
    for (usize i = 0; i < file.size(); i++) data[i] = (uint8)file[i];
    return PlanBitmapSplit(data.data(), (uint32)file.size(), split);
}

TEST_F(BitmapTest, HeaderAndTableSize) {
    const uint32 kAtTheEnd = 0xFFFFFFFFu;  // the profile follows the bits
    const struct {
        const char* name;
        uint32 biSize;
        uint16 bitCount;
        uint32 compression;
        uint32 clrUsed;
        uint32 profileData;
        uint32 profileSize;
        uint64 headerAndTable;  // T
        uint32 bitsOffset;      // B when bfOffBits is 0
    } cases[] = {
        {"info header, 24 bits", 40, 24, 0, 0, 0, 0, 40, 54},
        {"info header, 8 bits", 40, 8, 0, 0, 0, 0, 1064, 1078},
        {"info header, 8 bits, 16 colours used", 40, 8, 0, 16, 0, 0, 104, 118},
        {"info header, 16 bits, BI_BITFIELDS", 40, 16, 3, 0, 0, 0, 52, 66},
        {"info header, 32 bits, 2 colours used", 40, 32, 0, 2, 0, 0, 48, 62},
        {"core header, 8 bits", 12, 8, 0, 0, 0, 0, 780, 794},
        {"core header, 24 bits", 12, 24, 0, 0, 0, 0, 12, 26},
        {"V4 header, 16 bits, BI_BITFIELDS", 108, 16, 3, 0, 0, 0, 108, 122},
        {"V5 header, 32 bits, profile of 3144 bytes at 124", 124, 32, 0, 0, 124, 3144, 3268, 3282},
        {"V5 header, 32 bits, profile at the end", 124, 32, 0, 0, kAtTheEnd, 3144, 124, 138},
        {"V5 header, 8 bits, profile right after the table", 124, 8, 0, 0, 124 + 1024, 100, 1248, 1262},
        {"V5 header, 8 bits, profile at 124 is not after the table", 124, 8, 0, 0, 124, 100, 1148, 1162},
        {"info header, 0 bits: one entry", 40, 0, 0, 0, 0, 0, 44, 58},
        {"info header, 24 bits, 3 colours used", 40, 24, 0, 3, 0, 0, 52, 66},
        {"BI_BITFIELDS adds nothing to a 56-byte header", 56, 16, 3, 0, 0, 0, 56, 70},
        {"other compressions add nothing", 40, 16, 6, 0, 0, 0, 40, 54},
        {"core header of 16 bytes, 1 bit", 16, 1, 0, 0, 0, 0, 22, 36},
    };
    for (const auto& c : cases) {
        const bool atTheEnd = c.profileData == kAtTheEnd;
        const usize length = c.bitsOffset + 32 + (atTheEnd ? c.profileSize : 0);
        std::string file = BitmapFile(length, c.biSize, 0);
        Put16(file, c.biSize < 40 ? kCoreBitCount : kBitCount, c.bitCount);
        if (c.biSize >= 40) {
            Put32(file, kCompression, c.compression);
            Put32(file, kClrUsed, c.clrUsed);
        }
        if (c.biSize == 124) {
            Put32(file, kProfileData, atTheEnd ? (uint32)(length - c.profileSize - 14) : c.profileData);
            Put32(file, kProfileSize, c.profileSize);
        }
        // The header alone, in a buffer that ends with it.
        std::vector<uint8> header(file.begin(), file.begin() + 14 + c.biSize);
        EXPECT_EQ(HeaderAndTableSize(header.data()), c.headerAndTable) << c.name;

        BitmapSplit split;
        ASSERT_EQ(Plan(file, &split), Success) << c.name;
        EXPECT_EQ(split.bitsOffset, c.bitsOffset) << c.name;
        EXPECT_EQ(split.relocate, atTheEnd ? 1 : 0) << c.name;
    }
}

// How the blocks are cut from well-formed files, each loaded through the fake file
// system; the expected blocks are taken from the file bytes.
TEST_F(BitmapTest, Split) {
    struct Case {
        std::string name;
        std::string file;
        std::string header;
        std::string bits;
    };
    std::vector<Case> cases;
    {
        // 4 x 2 pixels of 24 bits: 12-byte rows, and 6 bytes behind the rows.
        std::string file = BitmapFile(84, 40, 54);
        Put16(file, kBitCount, 24);
        cases.push_back({"24 bits, bfOffBits 54: the bits with the trailing bytes", file, file.substr(14, 40), file.substr(54)});
        Put32(file, kOffBits, 0);
        cases.push_back({"24 bits, bfOffBits 0", file, file.substr(14, 40), file.substr(54)});
    }
    {
        std::string file = BitmapFile(14 + 1064 + 16 + 64, 40, 14 + 1064 + 16);
        Put16(file, kBitCount, 8);
        cases.push_back({"8 bits with a gap of 16 bytes after the table: the gap stays in the header block", file,
                         file.substr(14, 1080), file.substr(1094)});
    }
    {
        // T 124, bits from 138 (64 bytes), the profile of 40 bytes at 202 behind them.
        std::string file = BitmapFile(242, 124, 138);
        Put16(file, kBitCount, 32);
        Put32(file, kProfileData, 202 - 14);
        Put32(file, kProfileSize, 40);
        std::string header = file.substr(14, 124) + file.substr(202, 40);
        Put32(header, 112, 124);
        std::string bits = file.substr(138, 64) + std::string(40, '\0');
        cases.push_back({"V5 with its profile at the end: moved behind the table", file, header, bits});
        Put32(file, kOffBits, 0);
        cases.push_back({"the same with bfOffBits 0", file, header, bits});
    }
    {
        // 8 bits, 2 colours used (t 8), the profile of 20 bytes right after the table.
        std::string file = BitmapFile(14 + 124 + 8 + 20 + 16, 124, 0);
        Put16(file, kBitCount, 8);
        Put32(file, kClrUsed, 2);
        Put32(file, kProfileData, 124 + 8);
        Put32(file, kProfileSize, 20);
        cases.push_back({"V5 with its profile at 124 + t: part of the header, copied as it lies", file,
                         file.substr(14, 152), file.substr(166)});
    }
    {
        std::string file = BitmapFile(138 + 80, 124, 138);
        Put16(file, kBitCount, 32);
        Put32(file, kProfileSize, 40);
        cases.push_back({"V5 with bV5ProfileData 0: nothing moved", file, file.substr(14, 124), file.substr(138)});
    }
    {
        // The profile of 20 bytes at 154 lies between the table (ending at 138) and the
        // bits at 180: not moved, so no pixel bits are lost.
        std::string file = BitmapFile(180 + 32, 124, 180);
        Put16(file, kBitCount, 32);
        Put32(file, kProfileData, 154 - 14);
        Put32(file, kProfileSize, 20);
        cases.push_back({"V5 with its profile between the table and the bits: copied as it lies", file,
                         file.substr(14, 166), file.substr(180)});
    }
    {
        // The profile lies among the bits, wholly before the file's last 40 bytes, or
        // across their start: it is moved all the same, and the bits block holds the
        // bytes from B up to the last 40, then zeros.
        for (uint32 profileAt : {200u, 240u}) {
            std::string file = BitmapFile(300, 124, 138);
            Put16(file, kBitCount, 32);
            Put32(file, kProfileData, profileAt - 14);
            Put32(file, kProfileSize, 40);
            std::string header = file.substr(14, 124) + file.substr(profileAt, 40);
            Put32(header, 112, 124);
            cases.push_back({"V5 with its profile among the bits at " + std::to_string(profileAt), file, header,
                             file.substr(138, 300 - 138 - 40) + std::string(40, '\0')});
        }
    }
    {
        // V5 with a gap of 20 bytes between the header and the bits, and its profile at
        // the end: the gap is not handed on, the block is zero behind the profile.
        std::string file = BitmapFile(158 + 64 + 40, 124, 158);
        Put16(file, kBitCount, 32);
        Put32(file, kProfileData, 222 - 14);
        Put32(file, kProfileSize, 40);
        std::string header = file.substr(14, 124) + file.substr(222, 40) + std::string(20, '\0');
        Put32(header, 112, 124);
        cases.push_back({"V5 with a gap before the bits and its profile at the end", file, header,
                         file.substr(158, 64) + std::string(40, '\0')});
    }
    {
        std::string file = BitmapFile(48, 12, 26);
        Put16(file, kCoreBitCount, 24);
        cases.push_back({"48 bytes with a core header", file, file.substr(14, 12), file.substr(26)});
    }
    {
        std::string file = BitmapFile(14 + 12 + 768 + 10, 12, 0);
        Put16(file, kCoreBitCount, 8);
        cases.push_back({"core header, 8 bits, bfOffBits 0", file, file.substr(14, 780), file.substr(794)});
    }
    {
        std::string file = BitmapFile(54, 40, 54);
        Put16(file, kBitCount, 24);
        cases.push_back({"no bits at all", file, file.substr(14, 40), ""});
    }
    for (const auto& c : cases) {
        RestartImage();
        Loaded loaded = Load(c.file);
        ASSERT_EQ(loaded.result, Success) << c.name;
        EXPECT_EQ(loaded.header, c.header) << c.name;
        EXPECT_EQ(loaded.bits, c.bits) << c.name;
        EXPECT_EQ(Progress(), (std::vector<int32>{75, 100})) << c.name;
        EXPECT_EQ(Fake().heapAllocations, 0u) << c.name << ": read straight into the blocks";
        RestartImage();
        Loaded header = LoadHeader(c.file);
        ASSERT_EQ(header.result, Success) << c.name << ", the header block alone";
        EXPECT_EQ(header.header, c.header) << c.name << ", the header block alone";
        EXPECT_EQ(header.bits.size(), c.bits.size()) << c.name << ", the header block alone";
    }
}

TEST_F(BitmapTest, MalformedFilesAreRefused) {
    struct Case {
        std::string name;
        std::string file;
    };
    std::vector<Case> cases;
    auto v5 = [](usize length, uint32 offBits, uint32 profileData, uint32 profileSize) {
        std::string file = BitmapFile(length, 124, offBits);
        Put16(file, kBitCount, 32);
        Put32(file, kProfileData, profileData);
        Put32(file, kProfileSize, profileSize);
        return file;
    };
    for (usize length : {0, 2, 13, 14, 47}) cases.push_back({"a file of " + std::to_string(length) + " bytes", BitmapFile(length, 12, 0)});
    {
        std::string file = BitmapFile(84, 40, 54);
        file[1] = 'A';
        cases.push_back({"BA", file});
        file[0] = 'M';
        file[1] = 'B';
        cases.push_back({"MB", file});
    }
    for (uint32 biSize : {0u, 1u, 11u}) cases.push_back({"biSize " + std::to_string(biSize), BitmapFile(84, biSize, 54)});
    cases.push_back({"a 40-byte header in 50 bytes", BitmapFile(50, 40, 0)});
    cases.push_back({"a V5 header in 137 bytes", BitmapFile(137, 124, 0)});
    cases.push_back({"biSize 0xFFFFFFFF", BitmapFile(84, 0xFFFFFFFFu, 54)});
    cases.push_back({"biSize 0xFFFFFFF2, whose end wraps 32 bits", BitmapFile(84, 0xFFFFFFF2u, 54)});
    for (uint32 offBits : {1u, 13u}) cases.push_back({"bfOffBits " + std::to_string(offBits), BitmapFile(84, 40, offBits)});
    for (uint32 offBits : {14u, 53u}) cases.push_back({"bfOffBits " + std::to_string(offBits) + " inside the header", BitmapFile(84, 40, offBits)});
    cases.push_back({"bfOffBits beyond the data", BitmapFile(84, 40, 85)});
    cases.push_back({"bfOffBits 0xFFFFFFFF", BitmapFile(84, 40, 0xFFFFFFFFu)});
    {
        std::string file = BitmapFile(100, 40, 0);
        Put16(file, kBitCount, 8);  // T + 14 = 1078
        cases.push_back({"bfOffBits 0 and a table beyond the data", file});
        Put16(file, kBitCount, 24);
        Put32(file, kClrUsed, 0x40000000u);  // a table of 4 GiB
        cases.push_back({"a table of 4 GiB, whose size would wrap 32 bits to 0", file});
    }
    cases.push_back({"a profile that reaches beyond the data", v5(200, 138, 150, 40)});
    cases.push_back({"a profile that starts beyond the data", v5(200, 138, 0x10000, 4)});
    cases.push_back({"a profile larger than the data behind the bits", v5(200, 138, 130, 63)});
    cases.push_back({"a profile size whose end wraps 32 bits", v5(200, 138, 150, 0xFFFFFF00u)});
    cases.push_back({"a header block over 32 bits", v5(200, 138, 124 + 4, 0xFFFFFFFFu)});
    {
        // 8 bits with the whole table (T 1148) but bits at 138 and a profile behind
        // them: moving the profile behind the table would not fit the block.
        std::string file = v5(1300, 138, 1200, 10);
        Put16(file, kBitCount, 8);
        cases.push_back({"a profile to be moved behind a table that overlaps the bits", file});
    }
    {
        // A host reads the masks and the colour table that the header promises from the
        // header block: a block that ends before them would be read past its end.
        const struct {
            const char* name;
            uint32 biSize;
            uint16 bitCount;
            uint32 compression;
            uint32 clrUsed;
            uint32 headerPart;  // B - 14, one entry or one mask short of T at most
        } shortHeaders[] = {
            {"8 bits, no colour table: the bits right after the header", 40, 8, 0, 0, 40},
            {"8 bits, a colour table one entry short", 40, 8, 0, 0, 40 + 1020},
            {"8 bits, 16 colours used, 15 in the table", 40, 8, 0, 16, 40 + 60},
            {"1 bit, no colour table", 40, 1, 0, 0, 40},
            {"24 bits, 3 colours used, no colour table", 40, 24, 0, 3, 40},
            {"bit count 0, without the one entry that it implies", 40, 0, 4, 0, 40},
            {"16-bit BI_BITFIELDS without its masks", 40, 16, 3, 0, 40},
            {"32-bit BI_BITFIELDS without its masks", 40, 32, 3, 0, 40},
            {"32-bit BI_BITFIELDS with two masks of three", 40, 32, 3, 0, 48},
            {"core header, 8 bits, no colour table", 12, 8, 0, 0, 12},
            {"core header, 1 bit, one entry of two", 12, 1, 0, 0, 15},
        };
        for (const auto& c : shortHeaders) {
            std::string file = BitmapFile(14 + c.headerPart + 64, c.biSize, 14 + c.headerPart);
            if (c.biSize == 12) {
                Put16(file, kCoreBitCount, c.bitCount);
            } else {
                Put16(file, kBitCount, c.bitCount);
                Put32(file, kCompression, c.compression);
                Put32(file, kClrUsed, c.clrUsed);
            }
            cases.push_back({c.name, file});
        }
    }
    {
        // The profile starts between the table and the bits and runs into the bits: it
        // is not moved, and the header block would end inside it.
        cases.push_back({"a profile between the table and the bits that runs into them", v5(300, 180, 154 - 14, 40)});
    }
    for (const auto& c : cases) {
        BitmapSplit split;
        EXPECT_EQ(Plan(c.file, &split), BrokenData) << c.name;
    }
    // The same through the loader: refused after the read, the file deleted, nothing
    // handed over.
    for (const auto& c : cases) {
        RestartImage();
        EXPECT_EQ(Load(c.file).result, BrokenData) << c.name;
        EXPECT_EQ(Progress(), (std::vector<int32>{75})) << c.name;
        EXPECT_TRUE(Fake().localBlocks.empty()) << c.name;
    }
}

// A host reads as many rows as the header promises: an uncompressed or bit-field bitmap
// whose bits are fewer than its width, height and depth need is refused; compressed
// bitmaps, and headers whose layout the loader does not read, pass as they are.
TEST_F(BitmapTest, BitsShorterThanTheRowsNeedAreRefused) {
    const struct {
        const char* name;
        uint32 biSize;
        int32 width;
        int32 height;
        uint16 bitCount;
        uint32 compression;
        uint32 headerPart;  // B - 14
        uint32 bits;        // bytes from B on, before a profile
        uint32 profile;     // a profile of this size at the end of the file
        int32 result;
    } cases[] = {
        {"24 bits, 4 x 2: two rows of 12 bytes", 40, 4, 2, 24, 0, 40, 24, 0, Success},
        {"24 bits, 4 x 2, one byte short", 40, 4, 2, 24, 0, 40, 23, 0, BrokenData},
        {"24 bits, 4 x 2, with trailing bytes", 40, 4, 2, 24, 0, 40, 30, 0, Success},
        {"top-down, 4 x -2", 40, 4, -2, 24, 0, 40, 24, 0, Success},
        {"top-down, 4 x -2, one byte short", 40, 4, -2, 24, 0, 40, 23, 0, BrokenData},
        {"8 bits, 7 x 5: rows padded to 8 bytes", 40, 7, 5, 8, 0, 40 + 1024, 40, 0, Success},
        {"8 bits, 7 x 5, one byte short", 40, 7, 5, 8, 0, 40 + 1024, 39, 0, BrokenData},
        {"1 bit, 33 x 2: rows of 8 bytes", 40, 33, 2, 1, 0, 40 + 8, 16, 0, Success},
        {"1 bit, 33 x 2, one byte short", 40, 33, 2, 1, 0, 40 + 8, 15, 0, BrokenData},
        {"16-bit bit-fields, 3 x 3", 40, 3, 3, 16, 3, 52, 24, 0, Success},
        {"16-bit bit-fields, 3 x 3, one byte short", 40, 3, 3, 16, 3, 52, 23, 0, BrokenData},
        {"32-bit alpha bit-fields, 2 x 2, one byte short", 56, 2, 2, 32, 6, 56, 15, 0, BrokenData},
        {"RLE8, 100 x 100 in 2 bytes: compressed, as it is", 40, 100, 100, 8, 1, 40 + 1024, 2, 0, Success},
        {"RLE4, 100 x 100 in no bytes", 40, 100, 100, 4, 2, 40 + 64, 0, 0, Success},
        {"JPEG, 640 x 480 in 10 bytes (bit count 0: one table entry)", 40, 640, 480, 0, 4, 40 + 4, 10, 0, Success},
        {"core header, 24 bits, 4 x 2", 12, 4, 2, 24, 0, 12, 24, 0, Success},
        {"core header, 24 bits, 4 x 2, one byte short", 12, 4, 2, 24, 0, 12, 23, 0, BrokenData},
        // Sized as a core header is: the bit count at offset 24, the height's upper half
        // here, says 24 bits and no colour table.
        {"a header of 16 bytes, whose layout is not read", 16, 4, 0x180002, 24, 0, 16, 18, 0, Success},
        {"width 0", 40, 0, 5, 24, 0, 40, 0, 0, Success},
        {"height 0", 40, 5, 0, 24, 0, 40, 0, 0, Success},
        {"a negative width", 40, -4, 2, 24, 0, 40, 1000, 0, BrokenData},
        {"rows beyond any file: their size does not wrap", 40, -1, 0x7FFFFFFF, 0xFFFF, 0, 40, 1000, 0, BrokenData},
        {"V5, 32 bits, 2 x 2, and a profile at the end", 124, 2, 2, 32, 0, 124, 16, 40, Success},
        {"V5, 32 bits, 2 x 2, bits short before the profile", 124, 2, 2, 32, 0, 124, 12, 40, BrokenData},
    };
    for (const auto& c : cases) {
        const usize length = 14 + c.headerPart + c.bits + c.profile;
        std::string file = BitmapFile(length, c.biSize, 14 + c.headerPart);
        if (c.biSize == 12) {
            Put16(file, 18, (uint32)c.width);
            Put16(file, 20, (uint32)c.height);
            Put16(file, kCoreBitCount, c.bitCount);
        } else {
            Put32(file, kWidth, (uint32)c.width);
            Put32(file, kHeight, (uint32)c.height);
            Put16(file, kBitCount, c.bitCount);
            Put32(file, kCompression, c.compression);
        }
        if (c.profile != 0) {
            Put32(file, kProfileData, (uint32)(length - c.profile - 14));
            Put32(file, kProfileSize, c.profile);
        }
        BitmapSplit split;
        EXPECT_EQ(Plan(file, &split), c.result) << c.name;
        RestartImage();
        Loaded loaded = Load(file);
        EXPECT_EQ(loaded.result, c.result) << c.name;
        if (c.result == Success) {
            EXPECT_EQ(loaded.bits.size(), (usize)(c.bits + c.profile)) << c.name;
        } else {
            EXPECT_EQ(Progress(), (std::vector<int32>{75})) << c.name;
            EXPECT_TRUE(Fake().localBlocks.empty()) << c.name;
        }
    }
}

TEST_F(BitmapTest, FileThatCannotBeRead) {
    const std::u16string path = TempName(u"mvim1.bmp");
    const std::string picture = Picture24(4, 2);  // 78 bytes: header 40, bits 24
    const struct {
        const char* name;
        bool present;
        uint32 openError;
        bool readFails;
        bool sizeOverridden;
        uint32 sizeLow;
        uint32 sizeHigh;
        usize failLocalSize;
        int32 result;
        bool box;
        bool deleted;
        std::vector<int32> progress;
        bool sizeQueryFails = false;
    } cases[] = {
        {"missing", false, 0, false, false, 0, 0, 0, FileReadError, true, true, {}},
        // The converted picture is ours: it goes also when it cannot be opened.
        {"cannot be opened", true, 32, false, false, 0, 0, 0, FileReadError, true, true, {}},
        {"its size cannot be had", true, 0, false, false, 0, 0, 0, FileReadError, false, true, {}, true},
        {"the read fails", true, 0, true, false, 0, 0, 0, FileReadError, false, true, {}},
        {"no memory for the header block", true, 0, false, false, 0, 0, 40, OutOfMemory, false, true, {75}},
        {"no memory for the bits block", true, 0, false, false, 0, 0, 24, OutOfMemory, false, true, {75}},
        {"4 GiB - 65 bytes: read, and the data is what the file holds", true, 0, false, true, 0xFFFFFFBFu, 0, 0,
         Success, false, true, {75, 100}},
        {"4 GiB - 64 bytes: refused unread", true, 0, false, true, 0xFFFFFFC0u, 0, 0, OutOfMemory, false, true, {}},
        {"4 GiB - 1 bytes", true, 0, false, true, 0xFFFFFFFFu, 0, 0, OutOfMemory, false, true, {}},
        {"4 GiB and more", true, 0, false, true, 78, 1, 0, OutOfMemory, false, true, {}},
        {"a read that delivers less than the size: the data is what was read", true, 0, false, true, 200, 0, 0, Success,
         false, true, {75, 100}},
    };
    for (const auto& c : cases) {
        RestartImage();
        if (c.present) {
            FakeAddFile(path, picture);
            FakeFile* file = FakeFind(path);
            file->openError = c.openError;
            file->readFails = c.readFails;
            file->sizeOverridden = c.sizeOverridden;
            file->sizeLow = c.sizeLow;
            file->sizeHigh = c.sizeHigh;
            file->sizeQueryFails = c.sizeQueryFails;
        }
        Fake().failLocalSize = c.failLocalSize;
        void* header = (void*)(uintptr)0x11;
        void* bits = (void*)(uintptr)0x22;
        int32 result = LoadTempBitmap(path.c_str(), &header, &bits, RecordProgress, kHostData);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(FakeFind(path) == nullptr, c.deleted) << c.name;
        EXPECT_EQ(Fake().openHandles, 0u) << c.name;
        // No buffer holds the picture on its way: the heap is never asked (a message box
        // takes its text from it).
        if (!c.box) {
            EXPECT_EQ(Fake().heapAllocations, 0u) << c.name;
        }
        if (c.box) {
            ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
            const uint32 code = c.present ? c.openError : 2;
            EXPECT_EQ(Fake().boxes[0].text, u"変換したファイルを開けません。(" + Wide(std::to_string(code)) + u"," + path +
                                                u")\n\n" + Fake().systemTexts[code])
                << c.name << ": in Japanese under the English locale";
            EXPECT_EQ(Fake().boxes[0].caption, u"morvtest") << c.name;
        } else {
            EXPECT_TRUE(Fake().boxes.empty()) << c.name;
        }
        EXPECT_EQ(Progress(), c.progress) << c.name;
        if (result == Success) {
            EXPECT_EQ(TakeBlock(header), picture.substr(14, 40)) << c.name;
            EXPECT_EQ(TakeBlock(bits), picture.substr(54)) << c.name;
        } else {
            EXPECT_EQ(header, (void*)(uintptr)0x11) << c.name << ": the output variables are not touched";
            EXPECT_EQ(bits, (void*)(uintptr)0x22) << c.name;
            EXPECT_TRUE(Fake().localBlocks.empty()) << c.name << ": no block is left";
        }
    }
}

// A file that ends before the size that it had when it was opened (a converter still
// cutting it): the blocks hold what the file held, as if its size had said so, wherever
// the end falls: in the headers, the bits or a profile behind them.
TEST_F(BitmapTest, FileThatEndsEarly) {
    const std::u16string path = TempName(u"mvim1.bmp");
    // 24 bits, 20 x 10: 60-byte rows, the bits from 54 to 654.
    const std::string picture = Picture24(20, 10);
    // V5, 32 bits, 10 x 2 pixels (80 bytes of bits from 138), a profile of 40 bytes behind
    // them and 16 trailing bytes: 274 bytes.
    std::string v5 = BitmapFile(274, 124, 138);
    Put32(v5, kWidth, 10);
    Put32(v5, kHeight, 2);
    Put16(v5, kBitCount, 32);
    Put32(v5, kProfileData, 218 - 14);
    Put32(v5, kProfileSize, 40);
    auto moved = [&v5](usize length) {
        std::string header = v5.substr(14, 124) + v5.substr(218, 40);
        Put32(header, 112, 124);
        return std::make_pair(header, v5.substr(138, length - 138 - 40) + std::string(40, '\0'));
    };
    const struct {
        const char* name;
        std::string file;
        uint32 size;    // what GetFileSize says
        usize held;     // the bytes that the file holds
        int32 result;
        std::string header;
        std::string bits;
    } cases[] = {
        {"in the bits", picture, 1000, 654, Success, picture.substr(14, 40), picture.substr(54)},
        {"in the rows: too few bits", picture, 1000, 600, BrokenData, "", ""},
        {"in the headers", picture, 1000, 100, BrokenData, "", ""},
        {"in the probe", picture, 1000, 40, BrokenData, "", ""},
        {"behind the profile, which was planned in the bits", v5, 400, 274, Success, moved(274).first,
         moved(274).second},
        {"in the trailing bytes, read where the profile was planned", v5, 290, 274, Success, moved(274).first,
         moved(274).second},
        {"in the profile", v5, 290, 250, BrokenData, "", ""},
    };
    for (const auto& c : cases) {
        RestartImage();
        FakeAddFile(path, c.file.substr(0, c.held));
        FakeFile* file = FakeFind(path);
        file->sizeOverridden = true;
        file->sizeLow = c.size;
        void* header = nullptr;
        void* bits = nullptr;
        ASSERT_EQ(LoadTempBitmap(path.c_str(), &header, &bits, RecordProgress, kHostData), c.result) << c.name;
        EXPECT_EQ(Progress(), (c.result == Success ? std::vector<int32>{75, 100} : std::vector<int32>{75})) << c.name;
        if (c.result == Success) {
            EXPECT_EQ(TakeBlock(header), c.header) << c.name;
            EXPECT_EQ(TakeBlock(bits), c.bits) << c.name;
        }
        EXPECT_TRUE(Fake().localBlocks.empty()) << c.name;
    }
}

TEST_F(BitmapTest, OpensForSequentialReadingAndSharesReadingAndWriting) {
    EXPECT_EQ(Load(Picture24(2, 2)).result, Success);
    ASSERT_EQ(Fake().createFileCalls.size(), 1u);
    const CreateFileCall& call = Fake().createFileCalls[0];
    EXPECT_EQ(call.path, TempName(u"mvim1.bmp"));
    EXPECT_EQ(call.access, (uint32)SysGenericRead);
    EXPECT_EQ(call.share, (uint32)(SysShareRead | SysShareWrite)) << "a converter that still writes does not block";
    EXPECT_EQ(call.disposition, (uint32)SysOpenExisting);
    EXPECT_EQ(call.flagsAndAttributes, (uint32)SysFlagSequentialScan);
}

}  // namespace
