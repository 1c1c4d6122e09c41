#include "bitmap.h"

#include "../core/little_endian.h"
#include "../core/messages.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "leftovers.h"
#include "picture_info.h"

namespace {

enum : uint32 {
    kCoreHeaderBytes = 12,
    kInfoHeaderBytes = 40,
    kV5HeaderBytes = 124,
    kRgb = 0,
    kBitFields = 3,
    kAlphaBitFields = 6,
    kProfileDataInHeader = 112,  // bV5ProfileData, counted from the header's start
};

static_assert(kBitmapProbeBytes == kFileHeaderBytes + kV5HeaderBytes, "the probe holds every field read");

void Report(ProgressCallback progress, int32 numerator, intptr hostData) {
    if (progress != nullptr) progress(numerator, 100, hostData);
}

}  // namespace

uint64 HeaderAndTableSize(const uint8* data) {
    const uint8* header = data + kFileHeaderBytes;
    uint64 h = ReadLittle32(header);
    if (h < kInfoHeaderBytes) {
        uint32 bits = ReadLittle16(data + 24);
        return bits <= 8 ? h + 3 * ((uint64)1 << bits) : h;
    }
    if (h < 52 && ReadLittle32(data + 30) == kBitFields) h += 12;
    uint32 used = ReadLittle32(data + 46);
    uint32 bits = ReadLittle16(data + 28);
    uint64 table = used != 0 ? 4 * (uint64)used : bits <= 8 ? 4 * ((uint64)1 << bits) : 0;
    if (h == kV5HeaderBytes && ReadLittle32(data + 126) == kV5HeaderBytes + table)
        h = kV5HeaderBytes + (uint64)ReadLittle32(data + 130);
    return h + table;
}

namespace {

// The bytes that the rows of an uncompressed bitmap need; 0 for a compressed one or a
// header whose layout is not known, whatever its bits hold.
uint64 UncompressedBitsNeeded(const uint8* data) {
    uint32 h = ReadLittle32(data + kFileHeaderBytes);
    uint64 width, rows, bits;
    if (h == kCoreHeaderBytes) {
        width = ReadLittle16(data + 18);
        rows = ReadLittle16(data + 20);
        bits = ReadLittle16(data + 24);
    } else if (h >= kInfoHeaderBytes) {
        uint32 compression = ReadLittle32(data + 30);
        if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) return 0;
        // A negative width is no width at all: read unsigned, its rows need more than any
        // file holds. A negative height is a top-down picture.
        width = ReadLittle32(data + 18);
        int32 height = (int32)ReadLittle32(data + 22);
        rows = height < 0 ? 0 - (uint64)(int64)height : (uint64)height;
        bits = ReadLittle16(data + 28);
    } else {
        return 0;  // 13 to 39 bytes: a layout that this loader does not read
    }
    uint64 stride = (width * bits + 31) / 32 * 4;
    if (rows != 0 && stride > ~(uint64)0 / rows) return ~(uint64)0;
    return stride * rows;
}

}  // namespace

int32 PlanBitmapSplit(const uint8* data, uint32 length, BitmapSplit* split) {
    if (length < 48 || ReadLittle16(data) != 0x4D42) return BrokenData;
    uint64 h = ReadLittle32(data + kFileHeaderBytes);
    // The header must lie within the data before any of its fields is read.
    if (h < kCoreHeaderBytes || kFileHeaderBytes + h > length) return BrokenData;

    uint64 t = HeaderAndTableSize(data);
    uint64 p = h == kV5HeaderBytes ? ReadLittle32(data + 126) : 0;
    uint64 s = h == kV5HeaderBytes ? ReadLittle32(data + 130) : 0;
    uint32 offBits = ReadLittle32(data + 10);
    uint64 b = offBits != 0 ? offBits : t + kFileHeaderBytes;
    // The bits start behind the whole header and within the data.
    if (b < kFileHeaderBytes + h || b > length) return BrokenData;

    // A profile is moved only when it lies behind the colour table and not before the
    // bits; one between the table and the bits is already in the header part.
    if (p > t && kFileHeaderBytes + p >= b) {
        if (kFileHeaderBytes + p + s > length || s > length - b || t > b - kFileHeaderBytes ||
            s + b - kFileHeaderBytes > 0xFFFFFFFFu)
            return BrokenData;
        split->relocate = 1;
        split->headerBytes = (uint32)(s + b - kFileHeaderBytes);
        split->headerCopy = (uint32)t;
        split->profileOffset = (uint32)(kFileHeaderBytes + p);
        split->profileBytes = (uint32)s;
    } else {
        // A host reads the masks, the colour table and a profile from the header block,
        // as far as the header says they reach: the bits must not start before their end.
        uint64 part = b - kFileHeaderBytes;
        if (t > part || (p != 0 && p + s > part)) return BrokenData;
        split->relocate = 0;
        split->headerBytes = (uint32)part;
        split->headerCopy = split->headerBytes;
        split->profileOffset = 0;
        split->profileBytes = 0;
    }
    split->bitsOffset = (uint32)b;
    split->bitsBytes = (uint32)(length - b);
    // A host reads as many rows as the header promises: bits cut short are never handed on.
    if (split->bitsBytes - split->profileBytes < UncompressedBitsNeeded(data)) return BrokenData;
    return Success;
}

namespace {

// Reads until count bytes arrived or the file ends; 0 when a read fails.
int32 ReadUpTo(SysHandle file, uint8* to, uint32 count, uint32* got) {
    *got = 0;
    while (*got < count) {
        uint32 done = 0;
        if (!SysReadFile(file, to + *got, count - *got, &done) || done > count - *got) return 0;
        if (done == 0) break;
        *got += done;
    }
    return 1;
}

// One stretch of the file and where it lands.
struct Stretch {
    uint32 begin;  // file offsets
    uint32 end;
    uint8* to;     // the stretch's first byte
};

// Reads the rest of the file, behind the probe, straight into the blocks, as split
// plans it for *length bytes: the header part into the header block, the bits into the
// bits block, and with a moved profile the file's last S bytes to offset T of the header
// block. What the probe already holds is copied from it. 0 when a read fails; when the
// file ends early, *length becomes the count of bytes that it held.
int32 ReadIntoBlocks(SysHandle file, const uint8* probe, uint32 probed, const BitmapSplit& split,
                     uint8* headerBlock, uint8* bitsBlock, uint32* length) {
    const uint32 t = split.headerCopy;
    const uint32 planned = *length;
    const uint32 bitsEnd = planned - split.profileBytes;
    const Stretch stretches[3] = {
        {kFileHeaderBytes, split.bitsOffset, headerBlock},
        {split.bitsOffset, bitsEnd, bitsBlock},
        {bitsEnd, planned, headerBlock + t},
    };
    uint32 at = probed;  // the file position
    for (int32 i = 0; i < 3; i++) {
        const Stretch& stretch = stretches[i];
        // A moved profile takes T on, and the header block keeps nothing of the gap
        // between the table and the bits that the first stretch read there.
        if (i == 2 && split.relocate) FillBytes(headerBlock + t, 0, split.headerBytes - t);
        if (stretch.end <= stretch.begin) continue;
        if (stretch.begin < probed) {
            uint32 end = stretch.end < probed ? stretch.end : probed;
            CopyBytes(stretch.to, probe + stretch.begin, end - stretch.begin);
        }
        if (at < stretch.begin || at >= stretch.end) continue;  // ended early, or all probed
        uint32 got = 0;
        if (!ReadUpTo(file, stretch.to + (at - stretch.begin), stretch.end - at, &got)) return 0;
        at += got;
    }
    if (at < planned) *length = at;
    return 1;
}

// Puts the profile, which the file holds at data offset q, behind the colour table.
// The bits block holds the bits up to the planned bitsEnd; the bytes read from there on
// lie at offset T of the header block.
void PlaceProfile(const BitmapSplit& split, uint32 bitsEnd, uint8* headerBlock, const uint8* bitsBlock) {
    const uint32 t = split.headerCopy;
    const uint32 s = split.profileBytes;
    const uint32 q = split.profileOffset;
    uint32 inBits = bitsEnd - q < s ? bitsEnd - q : s;  // q <= bitsEnd: the profile ends in the data
    MoveBytes(headerBlock + t + inBits, headerBlock + t, s - inBits);
    CopyBytes(headerBlock + t, bitsBlock + (q - split.bitsOffset), inBits);
    WriteLittle32(headerBlock + kProfileDataInHeader, t);
}

}  // namespace

int32 DeleteTempBitmap(const char16_t* path) {
    if (DeleteTempFile(path)) return 1;
    ShowErrorBox(SelectMessageText(MsgTempFileDeleteError), path, UseLastError);
    return 0;
}

namespace {

// "bitmap PATH: WIDTHxHEIGHT, DEPTH bits, N bytes (header H, bits B)".
void TraceBitmap(const char16_t* path, uint32 size, const uint8* header, uint32 headerBytes, uint32 bitsBytes) {
    if (!TraceListening()) return;
    PictureInfo info;
    FillBytes(&info, 0, sizeof info);
    FillPictureInfo(header, &info);
    TraceLine(u"bitmap %s: %dx%d, %d bits, %u bytes (header block %u, bits block %u)", path, info.width, info.height,
              (int32)info.colorDepth, size, headerBytes, bitsBytes);
}

}  // namespace

namespace {

// Reads the open BMP of size bytes at path into two zero-filled local-memory blocks and
// closes it; deleted between the read and the split unless it stays (a kept picture's,
// or one to be kept once read whole), else as LoadTempBitmap.
int32 ReadBitmap(const char16_t* path, SysHandle file, uint32 size, bool stays, void** header, void** bits,
                 ProgressCallback progress, intptr hostData, uint32* headerSize, uint32* bitsSize);

}  // namespace

int32 LoadTempBitmap(const char16_t* path, void** header, void** bits, ProgressCallback progress,
                     intptr hostData, uint32* headerSize, uint32* bitsSize, MissingBitmap missing, ReadBitmapThen after) {
    SysHandle file = SysCreateFile(path, SysGenericRead, SysShareRead | SysShareWrite, SysOpenExisting,
                                   SysFlagSequentialScan);
    // The converted picture is ours: it goes on every path, also unread.
    if (file == SYS_INVALID_HANDLE) {
        uint32 error = SysGetLastError();
        // A preview tool that finds no thumbnail in a photo writes nothing: a box for each
        // one would stop a thumbnail view at every photo of a folder.
        if (missing == MissingBitmap::Quiet && error == SysErrorFileNotFound)
            TraceLine(u"bitmap %s: not written, no preview", path);
        else
            ShowErrorBox(MsgConvertedFileOpenError, path, error);
        DeleteTempBitmap(path);
        return FileReadError;
    }
    uint32 high = 0;
    uint32 size = SysGetFileSize(file, &high);
    if (size == 0xFFFFFFFFu && SysGetLastError() != 0) {  // its size cannot be had
        SysCloseHandle(file);
        DeleteTempBitmap(path);
        return FileReadError;
    }
    if (high != 0) size = 0xFFFFFFFFu;
    if (size > kLargestBitmap) {
        SysCloseHandle(file);
        return DeleteTempBitmap(path) ? OutOfMemory : FileReadError;
    }
    const bool stays = after == ReadBitmapThen::StaysIfRead;
    int32 result = ReadBitmap(path, file, size, stays, header, bits, progress, hostData, headerSize, bitsSize);
    if (stays && result != Success) DeleteTempBitmap(path);
    return result;
}

int32 ReadKeptBitmap(const char16_t* path, uint64 size, uint64 written, void** header, void** bits,
                     uint32* headerSize, uint32* bitsSize) {
    // Shared for reading alone: nobody writes it, renames it or deletes it while it is read.
    SysHandle file = SysCreateFile(path, SysGenericRead, SysShareRead, SysOpenExisting, SysFlagSequentialScan);
    if (file == SYS_INVALID_HANDLE) return FileReadError;
    uint32 high = 0;
    uint32 low = SysGetFileSize(file, &high);
    // The last error tells a failure from a low part of 0xFFFFFFFF only until the next call.
    const bool sized = !(low == 0xFFFFFFFFu && SysGetLastError() != 0);
    SysFileFacts data;
    const bool same = sized && (((uint64)high << 32) | low) == size && SysGetFileAttributesEx(path, &data) &&
                      data.lastWriteTime == written && (((uint64)data.sizeHigh << 32) | data.sizeLow) == size &&
                      size <= kLargestBitmap;
    if (!same) {
        SysCloseHandle(file);
        return FileReadError;
    }
    return ReadBitmap(path, file, (uint32)size, true, header, bits, nullptr, 0, headerSize, bitsSize);
}

namespace {

int32 ReadBitmap(const char16_t* path, SysHandle file, uint32 size, bool stays, void** header, void** bits,
                 ProgressCallback progress, intptr hostData, uint32* headerSize, uint32* bitsSize) {
    // The headers first, to size the blocks; a file shorter than its size says is the
    // bytes that it holds.
    uint8 probe[kBitmapProbeBytes + kBitmapTailBytes];
    FillBytes(probe, 0, sizeof probe);
    uint32 wanted = size < kBitmapProbeBytes ? size : kBitmapProbeBytes;
    uint32 probed = 0;
    int32 read = ReadUpTo(file, probe, wanted, &probed);
    uint32 length = probed < wanted ? probed : size;

    BitmapSplit split;
    int32 result = read ? PlanBitmapSplit(probe, length, &split) : FileReadError;
    uint8* headerBlock = nullptr;
    uint8* bitsBlock = nullptr;
    uint32 planned = length;
    uint32 bitsBytes = 0;
    if (result == Success && bits == nullptr && !split.relocate) {
        // The header block alone: it is the file from behind the file header up to the
        // bits, which are not read.
        const uint32 end = split.bitsOffset;
        headerBlock = (uint8*)SysLocalAlloc(split.headerBytes, 1);
        uint32 got = 0;
        if (headerBlock == nullptr) {
            result = OutOfMemory;
        } else {
            const uint32 inProbe = probed < end ? probed : end;
            CopyBytes(headerBlock, probe + kFileHeaderBytes, inProbe - kFileHeaderBytes);
            if (end > probed && (!ReadUpTo(file, headerBlock + (probed - kFileHeaderBytes), end - probed, &got) ||
                                 got != end - probed))
                result = FileReadError;
        }
        SysCloseHandle(file);
        if (!stays && !DeleteTempBitmap(path)) result = FileReadError;
        if (result == Success) {
            *header = headerBlock;
            if (headerSize != nullptr) *headerSize = split.headerBytes;
            if (bitsSize != nullptr) *bitsSize = split.bitsBytes;
            TraceBitmap(path, size, headerBlock, split.headerBytes, split.bitsBytes);
            Report(progress, 75, hostData);
            Report(progress, 100, hostData);
            return Success;
        }
        TraceLine(u"bitmap %s (%u bytes) not taken: %d %s", path, size, result, PluginResultName(result));
        if (headerBlock != nullptr) SysLocalFree(headerBlock);
        return result;
    }
    void* unwanted = nullptr;  // the bits of a header block asked for alone
    if (bits == nullptr) bits = &unwanted;
    if (result == Success) {
        bitsBytes = split.bitsBytes;
        headerBlock = (uint8*)SysLocalAlloc(split.headerBytes, 1);
        bitsBlock = headerBlock != nullptr ? (uint8*)SysLocalAlloc(split.bitsBytes, 1) : nullptr;
        if (bitsBlock == nullptr)
            result = OutOfMemory;
        else if (!ReadIntoBlocks(file, probe, probed, split, headerBlock, bitsBlock, &length))
            result = FileReadError;
    }
    SysCloseHandle(file);
    if (!stays && !DeleteTempBitmap(path)) result = FileReadError;
    if (result != FileReadError) Report(progress, 75, hostData);

    if (result == Success && split.relocate)
        PlaceProfile(split, planned - split.profileBytes, headerBlock, bitsBlock);
    if (result == Success && length < planned) {
        // The file ended before its size: the same header block, the bits that arrived.
        BitmapSplit shorter;
        uint8* cut = nullptr;
        result = PlanBitmapSplit(probe, length, &shorter);
        if (result == Success) cut = (uint8*)SysLocalAlloc(shorter.bitsBytes, 1);
        if (cut != nullptr) CopyBytes(cut, bitsBlock, shorter.bitsBytes - shorter.profileBytes);
        bitsBytes = shorter.bitsBytes;
        if (result == Success && cut == nullptr) result = OutOfMemory;
        SysLocalFree(bitsBlock);
        bitsBlock = cut;
    }
    if (result == Success) {
        *header = headerBlock;
        *bits = bitsBlock;
        if (unwanted != nullptr) SysLocalFree(unwanted);
        if (headerSize != nullptr) *headerSize = split.headerBytes;
        if (bitsSize != nullptr) *bitsSize = bitsBytes;
        TraceBitmap(path, size, headerBlock, split.headerBytes, bitsBytes);
        Report(progress, 100, hostData);
    } else {
        TraceLine(u"bitmap %s (%u bytes) not taken: %d %s", path, size, result, PluginResultName(result));
        if (bitsBlock != nullptr) SysLocalFree(bitsBlock);
        if (headerBlock != nullptr) SysLocalFree(headerBlock);
    }
    return result;
}

}  // namespace
