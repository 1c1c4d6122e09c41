// The second half of a picture request: the temporary BMP is read, deleted, checked and
// split into the header block (header, masks, colour table) and the bits block.
#ifndef MORVANE_IMAGE_BITMAP_H
#define MORVANE_IMAGE_BITMAP_H

#include "../core/host_interface.h"

enum : uint32 {
    kFileHeaderBytes = 14,
    kBitmapTailBytes = 64,                 // zero bytes behind the data in the read buffer
    kLargestBitmap = 0xFFFFFFFFu - kBitmapTailBytes,  // a larger file does not fit the buffer size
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

// Checks the data (length bytes, followed by 64 zero bytes) and plans the split.
// Success, or BrokenData for anything that is not a bitmap or whose sizes point outside
// the data.
int32 PlanBitmapSplit(const uint8* data, uint32 length, BitmapSplit* split);

// Reads, deletes and splits the BMP at path into two zero-filled local-memory blocks,
// stored for the host, header first, only on success. Reports progress 75 and 100.
int32 LoadTempBitmap(const char16_t* path, void** header, void** bits, ProgressCallback progress,
                     intptr hostData);

#endif
