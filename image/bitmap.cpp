#include "bitmap.h"

#include "../core/messages.h"
#include "../core/sys.h"
#include "../core/text.h"

namespace {

enum : uint32 {
    kCoreHeaderBytes = 12,
    kInfoHeaderBytes = 40,
    kV5HeaderBytes = 124,
    kBitFields = 3,
    kProfileDataInHeader = 112,  // bV5ProfileData, counted from the header's start
};

uint32 Read16(const uint8* at) { return (uint32)at[0] | ((uint32)at[1] << 8); }
uint32 Read32(const uint8* at) { return Read16(at) | (Read16(at + 2) << 16); }

void Write32(uint8* at, uint32 value) {
    at[0] = (uint8)value;
    at[1] = (uint8)(value >> 8);
    at[2] = (uint8)(value >> 16);
    at[3] = (uint8)(value >> 24);
}

void Report(ProgressCallback progress, int32 numerator, intptr hostData) {
    if (progress != nullptr) progress(numerator, 100, hostData);
}

}  // namespace

uint64 HeaderAndTableSize(const uint8* data) {
    const uint8* header = data + kFileHeaderBytes;
    uint64 h = Read32(header);
    if (h < kInfoHeaderBytes) {
        uint32 bits = Read16(data + 24);
        return bits <= 8 ? h + 3 * ((uint64)1 << bits) : h;
    }
    if (h < 52 && Read32(data + 30) == kBitFields) h += 12;
    uint32 used = Read32(data + 46);
    uint32 bits = Read16(data + 28);
    uint64 table = used != 0 ? 4 * (uint64)used : bits <= 8 ? 4 * ((uint64)1 << bits) : 0;
    if (h == kV5HeaderBytes && Read32(data + 126) == kV5HeaderBytes + table)
        h = kV5HeaderBytes + (uint64)Read32(data + 130);
    return h + table;
}

int32 PlanBitmapSplit(const uint8* data, uint32 length, BitmapSplit* split) {
    if (length < 48 || Read16(data) != 0x4D42) return BrokenData;
    uint64 h = Read32(data + kFileHeaderBytes);
    // The header must lie within the data before any of its fields is read.
    if (h < kCoreHeaderBytes || kFileHeaderBytes + h > length) return BrokenData;

    uint64 t = HeaderAndTableSize(data);
    uint64 p = h == kV5HeaderBytes ? Read32(data + 126) : 0;
    uint32 offBits = Read32(data + 10);
    uint64 b = offBits != 0 ? offBits : t + kFileHeaderBytes;
    // The bits start behind the whole header and within the data.
    if (b < kFileHeaderBytes + h || b > length) return BrokenData;

    // A profile is moved only when it lies behind the colour table and not before the
    // bits; one between the table and the bits is already in the header part.
    if (p > t && kFileHeaderBytes + p >= b) {
        uint64 s = Read32(data + 130);
        if (kFileHeaderBytes + p + s > length || s > length - b || t > b - kFileHeaderBytes ||
            s + b - kFileHeaderBytes > 0xFFFFFFFFu)
            return BrokenData;
        split->relocate = 1;
        split->headerBytes = (uint32)(s + b - kFileHeaderBytes);
        split->headerCopy = (uint32)t;
        split->profileOffset = (uint32)(kFileHeaderBytes + p);
        split->profileBytes = (uint32)s;
    } else {
        split->relocate = 0;
        split->headerBytes = (uint32)(b - kFileHeaderBytes);
        split->headerCopy = split->headerBytes;
        split->profileOffset = 0;
        split->profileBytes = 0;
    }
    split->bitsOffset = (uint32)b;
    split->bitsBytes = (uint32)(length - b);
    return Success;
}

int32 LoadTempBitmap(const char16_t* path, void** header, void** bits, ProgressCallback progress,
                     intptr hostData) {
    SysHandle file = SysCreateFile(path, SysGenericRead, SysShareRead | SysShareWrite, SysOpenExisting,
                                   SysFlagSequentialScan);
    if (file == SYS_INVALID_HANDLE) {
        ShowErrorBox(MsgConvertedFileOpenError, path, UseLastError);
        return FileReadError;
    }
    uint32 high = 0;
    uint32 size = SysGetFileSize(file, &high);
    if (high != 0) size = 0xFFFFFFFFu;
    // The converted picture is ours: it goes on every path from here, also unread.
    uint8* data = size <= kLargestBitmap ? (uint8*)SysHeapAlloc((usize)size + kBitmapTailBytes) : nullptr;
    if (data == nullptr) {
        SysCloseHandle(file);
        SysDeleteFile(path);
        return OutOfMemory;
    }
    uint32 length = 0;
    int32 read = SysReadFile(file, data, size, &length);
    SysCloseHandle(file);
    SysDeleteFile(path);
    if (!read || length > size) {
        SysHeapFree(data);
        return FileReadError;
    }
    FillBytes(data + length, 0, kBitmapTailBytes);
    Report(progress, 75, hostData);

    BitmapSplit split;
    int32 result = PlanBitmapSplit(data, length, &split);
    uint8* headerBlock = nullptr;
    uint8* bitsBlock = nullptr;
    if (result == Success) {
        headerBlock = (uint8*)SysLocalAlloc(split.headerBytes, 1);
        bitsBlock = headerBlock != nullptr ? (uint8*)SysLocalAlloc(split.bitsBytes, 1) : nullptr;
        if (bitsBlock == nullptr) result = BrokenData;
    }
    if (result == Success) {
        if (split.relocate) {
            CopyBytes(headerBlock + split.headerCopy, data + split.profileOffset, split.profileBytes);
            CopyBytes(headerBlock, data + kFileHeaderBytes, split.headerCopy);
            Write32(headerBlock + kProfileDataInHeader, split.headerCopy);
        } else {
            CopyBytes(headerBlock, data + kFileHeaderBytes, split.headerCopy);
        }
        CopyBytes(bitsBlock, data + split.bitsOffset, split.bitsBytes - split.profileBytes);
        *header = headerBlock;
        *bits = bitsBlock;
        Report(progress, 100, hostData);
    } else if (headerBlock != nullptr) {
        SysLocalFree(headerBlock);
    }
    SysHeapFree(data);
    return result;
}
