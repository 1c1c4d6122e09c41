// What the tests of the image plug-in share: BMP files built field by field, the
// temporary names, a progress callback that records its calls, and the fixture.
#ifndef MORVANE_TESTS_UNIT_IMAGE_TEST_H
#define MORVANE_TESTS_UNIT_IMAGE_TEST_H

#include <string>
#include <vector>

#include "../../image/bitmap.h"
#include "../../image/conversion.h"
#include "../../image/image_state.h"
#include "../../image/leftovers.h"
#include "../../image/picture_cache.h"
#include "../../image/picture_info.h"
#include "core_test.h"
#include "text.h"

// The image exports, as a host binds them.
extern "C" int32 GetPictureW(const void* source, intptr size, uint32 flags, void** header, void** bits,
                             ProgressCallback progress, intptr hostData);
extern "C" int32 GetPicture(const void* source, intptr size, uint32 flags, void** header, void** bits,
                            ProgressCallback progress, intptr hostData);
extern "C" int32 GetPictureInfoW(const void* source, intptr size, uint32 flags, PictureInfo* info);
extern "C" int32 GetPictureInfo(const void* source, intptr size, uint32 flags, PictureInfo* info);
extern "C" int32 GetPreviewW(const void* source, intptr size, uint32 flags, void** header, void** bits,
                             ProgressCallback progress, intptr hostData);
extern "C" int32 GetPreview(const void* source, intptr size, uint32 flags, void** header, void** bits,
                            ProgressCallback progress, intptr hostData);

namespace image_test {

// The first half of one picture request, as the export makes it: the source found and
// converted, the bitmap's path copied out before the request lets go of its names.
inline int32 Convert(const void* source, intptr size, uint32 flags, ProgressCallback progress, intptr hostData,
                     char16_t* bitmapPath) {
    PictureRequest request(kPictureBlock, source, size, flags);
    if (progress != nullptr) progress(0, 100, hostData);
    int32 result = FindPictureSource(&request);
    if (result == Success) result = ConvertToTempBitmap(&request, progress, hostData);
    if (result == Success) TextCopy(bitmapPath, kPathUnits, request.bitmapPath);
    return result;
}

inline void Put16(std::string& file, usize at, uint32 value) {
    for (usize i = 0; i < 2 && at + i < file.size(); i++) file[at + i] = (char)(value >> (8 * i));
}
inline void Put32(std::string& file, usize at, uint32 value) {
    for (usize i = 0; i < 4 && at + i < file.size(); i++) file[at + i] = (char)(value >> (8 * i));
}

// Positions of the fields in the file.
enum : usize {
    kOffBits = 10,
    kHeaderSize = 14,
    kWidth = 18,
    kHeight = 22,
    kCoreBitCount = 24,
    kBitCount = 28,
    kCompression = 30,
    kXPelsPerMeter = 38,
    kYPelsPerMeter = 42,
    kClrUsed = 46,
    kProfileData = 126,
    kProfileSize = 130,
};

// A BMP file of length bytes: "BM", the size, bfOffBits, and a header of biSize bytes,
// all zero but its size; every byte behind the header holds a pattern of its own
// position, so that copies from the wrong place show.
inline std::string BitmapFile(usize length, uint32 biSize, uint32 offBits) {
    std::string file(length, '\0');
    for (usize i = 14 + (usize)biSize; i < length; i++) file[i] = (char)(i * 7 + i / 251 + 1);
    if (length > 0) file[0] = 'B';
    if (length > 1) file[1] = 'M';
    Put32(file, 2, (uint32)length);
    Put32(file, kOffBits, offBits);
    Put32(file, kHeaderSize, biSize);
    return file;
}

// A 24-bit picture with a BITMAPINFOHEADER, its rows padded to 4 bytes.
inline std::string Picture24(int32 width, int32 height, int32 xPelsPerMeter = 3780, int32 yPelsPerMeter = 3780) {
    usize row = ((usize)width * 3 + 3) / 4 * 4;
    std::string file = BitmapFile(54 + row * (usize)(height < 0 ? -height : height), 40, 54);
    Put32(file, kWidth, (uint32)width);
    Put32(file, kHeight, (uint32)height);
    Put16(file, 26, 1);
    Put16(file, kBitCount, 24);
    Put32(file, kXPelsPerMeter, (uint32)xPelsPerMeter);
    Put32(file, kYPelsPerMeter, (uint32)yPelsPerMeter);
    return file;
}

// The temporary folder of the fake, with its trailing backslash.
inline std::u16string TempFolder() { return Fake().tempPath; }
// A temporary name as the plug-in formats it: the folder, a backslash, the name.
inline std::u16string TempName(const std::u16string& name) { return TempFolder() + u"\\" + name; }

// Every progress call of the request under test.
struct ProgressCall {
    int32 numerator;
    int32 denominator;
    intptr hostData;
};
inline std::vector<ProgressCall>& ProgressCalls() {
    static std::vector<ProgressCall> calls;
    return calls;
}
// Records the call and asks to cancel, which the plug-in never does.
inline int32 PLUGIN_CALL RecordProgress(int32 numerator, int32 denominator, intptr hostData) {
    ProgressCalls().push_back({numerator, denominator, hostData});
    return 1;
}
const intptr kHostData = (intptr)0x5EED;
// The numerators reported, each checked for denominator 100 and the host's value.
inline std::vector<int32> Progress() {
    std::vector<int32> numerators;
    for (const auto& call : ProgressCalls()) {
        EXPECT_EQ(call.denominator, 100);
        EXPECT_EQ(call.hostData, kHostData);
        numerators.push_back(call.numerator);
    }
    return numerators;
}

// The contents of a local block handed over, freed.
inline std::string TakeBlock(void* block) {
    auto found = Fake().localBlocks.find(block);
    if (found == Fake().localBlocks.end()) {
        ADD_FAILURE() << "not a live local block";
        return "<none>";
    }
    std::string bytes((const char*)block, found->second);
    SysLocalFree(block);
    return bytes;
}

// The last blank-separated part of a command line: where the block's "%dst%" stands in
// the definitions of these tests.
inline std::u16string LastArgument(const std::u16string& line) { return line.substr(line.rfind(u' ') + 1); }
inline std::u16string FirstArgument(const std::u16string& line) {
    usize start = line.find(u' ') + 1;
    return line.substr(start, line.find(u' ', start) - start);
}

// Converters of the fake: each "process" puts this file at its destination.
inline void ConverterWrites(const std::string& bitmap, uint32 exitCode = 0) {
    Fake().program = [bitmap, exitCode](const std::u16string& line) {
        FakeAddFile(LastArgument(line), bitmap);
        return exitCode;
    };
}

class ImageTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gImageState.pictureInfoSwitch = -1;
        gLeftovers.count = 0;
        SweptAlready();
        ProgressCalls().clear();
    }
    void TearDown() override {
        EXPECT_TRUE(Fake().localBlocks.empty()) << "a local block was left behind";
        gImageState.pictureInfoSwitch = -1;
        gLeftovers.count = 0;
        CoreTest::TearDown();
    }
    static void RestartImage() {
        Restart();
        gImageState.pictureInfoSwitch = -1;
        gLeftovers.count = 0;
        SweptAlready();
        ProgressCalls().clear();
    }
    // The tests lay down the files of other requests as plain files, as if their marks
    // were held: the sweep of the temporary folder counts as done in the process, except
    // where a test sets swept to 0 to see what it removes.
    static void SweptAlready() { gLeftovers.swept = 1; }
    // The names in the temporary folder that begin with "mvim", but for the folder of kept
    // pictures and what it holds (KeptEntries).
    static std::vector<std::string> TempEntries() {
        std::vector<std::string> names;
        for (const std::string& name : MvimNames())
            if (!IsKeptEntry(name)) names.push_back(name);
        return names;
    }
    // The folder of kept pictures and the files in it, as the temporary folder's names.
    static std::vector<std::string> KeptEntries() {
        std::vector<std::string> names;
        for (const std::string& name : MvimNames())
            if (IsKeptEntry(name)) names.push_back(name);
        return names;
    }
    // The files of kept pictures in their folder (not its owner file), full paths.
    static std::vector<std::u16string> KeptFiles() {
        std::vector<std::u16string> paths;
        for (const std::string& name : KeptEntries())
            if (name.find('\\') != std::string::npos && name.substr(name.size() - 6) != "\\owner")
                paths.push_back(TempName(Wide(name)));
        return paths;
    }

private:
    static bool IsKeptEntry(const std::string& name) {
        if (gPictureCache.folder[0] == 0) return false;
        const std::string folder = Narrow(FakeKey(gPictureCache.folder));
        const std::string temp = Narrow(FakeKey(TempFolder()));
        std::string rest = folder.substr(temp.size());
        while (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
        return name == rest || name.compare(0, rest.size() + 1, rest + "\\") == 0;
    }

public:
    // Every name in the temporary folder that begins with "mvim", and what such a folder holds.
    static std::vector<std::string> MvimNames() {
        std::vector<std::string> names;
        const std::u16string folder = FakeKey(TempFolder());
        for (const auto& entry : Fake().files) {
            const std::u16string& key = entry.first;
            if (key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0) {
                std::u16string rest = key.substr(folder.size());
                while (!rest.empty() && rest[0] == u'\\') rest.erase(0, 1);
                if (rest.compare(0, 4, u"mvim") == 0) names.push_back(Narrow(rest));
            }
        }
        return names;
    }

};


}  // namespace image_test

#endif
