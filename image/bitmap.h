// The second half of a picture request: the temporary BMP is read, deleted, checked and
// split into the header block (header, masks, colour table) and the bits block. The file
// is read straight into the two blocks: after a small probe of its headers, no buffer
// holds the picture but the blocks that the host receives.
#ifndef MORVANE_IMAGE_BITMAP_H
#define MORVANE_IMAGE_BITMAP_H

#include "../core/host_interface.h"

enum : uint32 {
    kFileHeaderBytes = 14,
    kBitmapTailBytes = 64,                 // zero bytes behind the data that the plan may read
    kLargestBitmap = 0xFFFFFFFFu - kBitmapTailBytes,  // a larger file is refused unread
    kBitmapProbeBytes = kFileHeaderBytes + 124,       // file header and the largest header read
};

// Size of header, masks, colour table and a profile that follows the table directly.
// data points at the file's first byte and must hold at least 14 + biSize bytes; computed
// without wrapping, so an absurd header gives a size that no file holds.
uint64 HeaderAndTableSize(const uint8* data);

// Where the two blocks come from.
struct BitmapSplit {
    uint32 headerBytes;     // size of the header block
    uint32 headerCopy;      // bytes copied from offset 14 (plain) or T (relocated)
    uint32 profileOffset;   // relocated: the profile's offset in the data
    uint32 profileBytes;    // relocated: S, the profile's size; else 0
    uint32 bitsOffset;      // B
    uint32 bitsBytes;       // size of the bits block
    int32 relocate;         // the profile moves behind the colour table
};

// Checks a file of length bytes and plans the split. data holds the file's first bytes,
// at least min(length, kBitmapProbeBytes) of them followed by 64 zero bytes: no byte at
// or beyond kBitmapProbeBytes is read. Success, or BrokenData for anything that is not a
// bitmap, whose sizes point outside the data, whose bits start before the end of the
// masks, colour table or profile that its header promises (the header block would end
// before what a host reads from it), or whose uncompressed bits are fewer than its width,
// height and depth need. Only the sizes depend on length: a shorter length plans the same
// header block or refuses.
int32 PlanBitmapSplit(const uint8* data, uint32 length, BitmapSplit* split);

// Deletes the BMP that a command block wrote at path, also when it is read-only (a
// converter that copies a read-only source makes it so). 1 when nothing stays by that
// name; 0 after a box that names the file and the system's reason, so that a name that
// stays taken is never spent unseen; the file is then kept for a later attempt
// (leftovers.h).
int32 DeleteTempBitmap(const char16_t* path);

// What a BMP that was never written means to its request.
enum class MissingBitmap {
    Shown,  // a picture: the box says that it cannot be opened
    Quiet,  // a preview: the host makes do with the picture, and only the trace says why
};

// What becomes of the BMP once it is read whole.
enum class ReadBitmapThen {
    Deleted,      // it goes on every path
    StaysIfRead,  // it stays on Success, for a kept picture to take over; else it goes
};

// Reads, deletes and splits the BMP at path into two zero-filled local-memory blocks,
// stored for the host, header first, only on success. Reports progress 75 and 100. The
// BMP goes on every path, also when it cannot be opened. FileReadError when it cannot be
// opened (after a box, unless it was never written and missing is Quiet), sized or read,
// OutOfMemory when the blocks cannot be had. A BMP that cannot be deleted fails the
// request with FileReadError after DeleteTempBitmap's box.
// The blocks' sizes go to headerSize and bitsSize when they are given. With bits null, the
// header block alone is handed over, and the bits are not read but where a moved profile
// lies behind them; bitsSize is then what the bits block would hold. With StaysIfRead, a
// BMP read is not deleted: its caller sees to it.
int32 LoadTempBitmap(const char16_t* path, void** header, void** bits, ProgressCallback progress,
                     intptr hostData, uint32* headerSize = nullptr, uint32* bitsSize = nullptr,
                     MissingBitmap missing = MissingBitmap::Shown, ReadBitmapThen after = ReadBitmapThen::Deleted);

// Reads the BMP of a kept picture at path into two blocks as LoadTempBitmap does, but
// leaves it where it is, shows no box and reports no progress. Success only when the file
// is still the one kept (size bytes, last written at written; checked while it is open
// without sharing writes or deletion) and a bitmap; FileReadError for one that is gone,
// changed or cannot be read; OutOfMemory when the blocks cannot be had.
int32 ReadKeptBitmap(const char16_t* path, uint64 size, uint64 written, void** header, void** bits,
                     uint32* headerSize, uint32* bitsSize);

#endif
