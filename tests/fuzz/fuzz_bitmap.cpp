// The BMP that a converter writes, as a broken or hostile converter may write it: the
// plan of the split must stay inside the data, and the loader, over the fake system, must
// either refuse it or hand over two blocks that hold what the plan says, never reading or
// writing outside a buffer and leaving nothing behind.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../core/little_endian.h"
#include "../../image/bitmap.h"
#include "fake_sys.h"

namespace {

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

const char16_t kBitmap[] = u"C:\\Temp\\mvim1.bmp";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<uint8_t> buffer(data, data + size);
    buffer.resize(size + kBitmapTailBytes, 0);
    BitmapSplit split;
    if (PlanBitmapSplit(buffer.data(), (uint32)size, &split) == Success) {
        Check(split.bitsOffset <= size);
        Check((uint64)split.bitsOffset + split.bitsBytes - split.profileBytes <= size);
        Check(split.headerCopy <= split.headerBytes);
        if (split.relocate) Check((uint64)split.profileOffset + split.profileBytes <= size);
        else Check((uint64)kFileHeaderBytes + split.headerCopy <= size);
    }

    ResetFake();
    FakeAddFolder(u"C:\\Temp");
    FakeAddFile(kBitmap, std::string((const char*)data, size));
    void* header = nullptr;
    void* bits = nullptr;
    int32 result = LoadTempBitmap(kBitmap, &header, &bits, nullptr, 0);
    if (result == Success) {
        Check(header != nullptr && bits != nullptr);
        // A host reads the header, its masks, its colour table and its profile from the
        // header block: the block holds them all.
        const usize headerBytes = Fake().localBlocks[header];
        std::vector<uint8_t> asFile(kFileHeaderBytes, 0);
        asFile.insert(asFile.end(), (const uint8_t*)header, (const uint8_t*)header + headerBytes);
        asFile.resize(asFile.size() + kBitmapTailBytes, 0);
        const uint8_t* info = asFile.data() + kFileHeaderBytes;
        const uint32 biSize = ReadLittle32(info);
        Check(biSize <= headerBytes);
        Check(HeaderAndTableSize(asFile.data()) <= headerBytes);
        if (biSize == 124) {
            const uint64 profileData = ReadLittle32(info + 112);
            const uint64 profileSize = ReadLittle32(info + 116);
            Check(profileData == 0 || profileData + profileSize <= headerBytes);
        }
        SysLocalFree(header);
        SysLocalFree(bits);
    }
    Check(Fake().localBlocks.empty() && Fake().heapBlocks.empty() && Fake().openHandles == 0);
    Check(FakeFind(kBitmap) == nullptr);  // deleted on every path past the open
    return 0;
}
