#include "picture_cache.h"

#include "../core/definition.h"
#include "../core/host_interface.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "leftovers.h"

PictureCache gPictureCache;

// One kept picture, in one heap block: this record, then the path (when the key has
// one) or the spill file's path, the header block and the bits block; or the header and
// bits blocks that a request read, taken over as they are, apart from the record.
struct CachedPicture {
    CachedPicture* newer;
    CachedPicture* older;
    Definitions* definitions;  // a reference of the entry's own
    uint32 block;
    uint32 blockPos;
    uint64 size;
    uint64 stamp;
    const char16_t* path;   // null for bytes in memory
    const char16_t* spill;  // bytes in memory: the spill file that holds them, the entry's own
    const uint8* header;
    const uint8* bits;
    void* localHeader;  // taken over: the entry's own local-memory blocks, else null
    void* localBits;
    uint32 headerBytes;
    uint32 bitsBytes;
    uint64 cost;     // what it counts against the budget: the whole heap block
    int32 pins;      // requests copying from it now
    int32 listed;    // 0 once evicted
};

namespace {

bool SameKey(const CachedPicture* entry, const PictureKey* key) {
    if (entry->definitions != key->definitions || entry->block != key->block || entry->blockPos != key->blockPos ||
        entry->size != key->size || entry->stamp != key->stamp)
        return false;
    if (entry->path == nullptr || key->path == nullptr) return entry->path == key->path;
    return TextEqual(entry->path, key->path) != 0;
}

void Unlist(CachedPicture* entry) {
    SysAssertLockHeld(&gPictureCache.lock);
    if (entry->newer != nullptr) entry->newer->older = entry->older;
    else gPictureCache.newest = entry->older;
    if (entry->older != nullptr) entry->older->newer = entry->newer;
    else gPictureCache.oldest = entry->newer;
    entry->newer = entry->older = nullptr;
    entry->listed = 0;
    gPictureCache.bytes -= entry->cost;
}

void ListAsNewest(CachedPicture* entry) {
    SysAssertLockHeld(&gPictureCache.lock);
    entry->older = gPictureCache.newest;
    entry->newer = nullptr;
    if (gPictureCache.newest != nullptr) gPictureCache.newest->newer = entry;
    gPictureCache.newest = entry;
    if (gPictureCache.oldest == nullptr) gPictureCache.oldest = entry;
    entry->listed = 1;
    gPictureCache.bytes += entry->cost;
}

CachedPicture* FindEntry(const PictureKey* key) {
    SysAssertLockHeld(&gPictureCache.lock);
    for (CachedPicture* entry = gPictureCache.newest; entry != nullptr; entry = entry->older)
        if (SameKey(entry, key)) return entry;
    return nullptr;
}

// atUnload: no request runs, and the leftovers' lock may be held by a thread that is gone.
void FreeEntry(CachedPicture* entry, bool atUnload = false) {
    if (entry->spill != nullptr) {
        if (atUnload) DeleteTempFileAtUnload(entry->spill);
        else DeleteTempFile(entry->spill);
    }
    ReleaseDefinitions(entry->definitions);
    if (entry->localBits != nullptr) SysLocalFree(entry->localBits);
    if (entry->localHeader != nullptr) SysLocalFree(entry->localHeader);
    SysHeapFree(entry);
}

// A new entry of the key, unlisted, for a picture of these sizes: with room behind the
// path for both blocks (inlineBlocks), or the record and path alone. Null when the picture
// exceeds the budget, no memory can be had, or bytes in memory come without their spill
// file, which alone tells them from others of their key. What it counts against the budget
// is the same either way. The entry owns the spill file once it is made.
CachedPicture* NewEntry(const PictureKey* key, uint64 budget, uint32 headerBytes, uint32 bitsBytes,
                        bool inlineBlocks, const char16_t* spill) {
    if (key->path == nullptr && spill == nullptr) return nullptr;
    const char16_t* named = key->path != nullptr ? key->path : spill;
    uint32 pathBytes = (TextLength(named) + 1) * (uint32)sizeof(char16_t);
    // Each part starts on an 8-byte boundary.
    uint64 pathAt = (sizeof(CachedPicture) + 7) / 8 * 8;
    uint64 headerAt = pathAt + (pathBytes + 7) / 8 * 8;
    uint64 bitsAt = headerAt + ((uint64)headerBytes + 7) / 8 * 8;
    uint64 cost = bitsAt + bitsBytes;
    uint64 allocated = inlineBlocks ? cost : headerAt;
    if (cost > budget || allocated > (usize)-1) return nullptr;
    CachedPicture* entry = (CachedPicture*)SysHeapAlloc((usize)allocated);
    if (entry == nullptr) return nullptr;
    uint8* base = (uint8*)entry;
    entry->definitions = (Definitions*)key->definitions;
    SysInterlockedIncrement(&entry->definitions->references);
    entry->block = key->block;
    entry->blockPos = key->blockPos;
    entry->size = key->size;
    entry->stamp = key->stamp;
    CopyBytes(base + pathAt, named, pathBytes);
    entry->path = key->path != nullptr ? (const char16_t*)(base + pathAt) : nullptr;
    entry->spill = key->path != nullptr ? nullptr : (const char16_t*)(base + pathAt);
    entry->header = inlineBlocks ? base + headerAt : nullptr;
    entry->bits = inlineBlocks ? base + bitsAt : nullptr;
    entry->localHeader = nullptr;
    entry->localBits = nullptr;
    entry->headerBytes = headerBytes;
    entry->bitsBytes = bitsBytes;
    entry->cost = cost;
    entry->pins = 0;
    entry->listed = 0;
    return entry;
}

// Unlists entries, oldest first, until the listed ones fit the budget; those that no
// request copies from are chained through older for the caller to free after the lock.
CachedPicture* EvictToBudget(uint64 budget, CachedPicture* kept) {
    SysAssertLockHeld(&gPictureCache.lock);
    CachedPicture* unpinned = nullptr;
    CachedPicture* entry = gPictureCache.oldest;
    while (entry != nullptr && gPictureCache.bytes > budget) {
        CachedPicture* newer = entry->newer;
        if (entry != kept) {
            Unlist(entry);
            if (entry->pins == 0) {
                entry->older = unpinned;
                unpinned = entry;
            }
        }
        entry = newer;
    }
    return unpinned;
}

// Unlists the entries of other definitions than these, as EvictToBudget does.
CachedPicture* EvictOthers(const Definitions* definitions, CachedPicture* chain) {
    SysAssertLockHeld(&gPictureCache.lock);
    CachedPicture* entry = gPictureCache.oldest;
    while (entry != nullptr) {
        CachedPicture* newer = entry->newer;
        if (entry->definitions != definitions) {
            Unlist(entry);
            if (entry->pins == 0) {
                entry->older = chain;
                chain = entry;
            }
        }
        entry = newer;
    }
    return chain;
}

void FreeChain(CachedPicture* chain) {
    while (chain != nullptr) {
        CachedPicture* next = chain->older;
        FreeEntry(chain);
        chain = next;
    }
}

// Lists a new entry (null: none could be made) unless the key's picture is kept already,
// then lets go of what the budget and the definitions no longer hold.
void ListNewEntry(const PictureKey* key, uint64 budget, CachedPicture* entry) {
    SysAcquireLock(&gPictureCache.lock);
    CachedPicture* unpinned = nullptr;
    if (entry != nullptr) {
        // Two requests of one picture at once: the one kept first stays.
        CachedPicture* twin = FindEntry(key);
        if (twin == nullptr) {
            ListAsNewest(entry);
        } else {
            entry->older = unpinned;
            unpinned = entry;
            entry = nullptr;
        }
    }
    CachedPicture* evicted = EvictOthers(key->definitions, EvictToBudget(budget, entry));
    SysReleaseLock(&gPictureCache.lock);
    FreeChain(unpinned);
    FreeChain(evicted);
}

// Whether the spill file holds exactly these bytes, read a piece at a time into a small
// buffer; 0 also when it cannot be read whole.
int32 SpillHolds(const char16_t* spill, const void* bytes, uint64 size) {
    enum : uint32 { kPieceBytes = 64 * 1024 };
    SysHandle file = SysCreateFile(spill, SysGenericRead, SysShareRead, SysOpenExisting, SysFlagSequentialScan);
    if (file == SYS_INVALID_HANDLE) return 0;
    uint32 high = 0;
    uint32 low = SysGetFileSize(file, &high);
    uint8* piece = nullptr;
    int32 same = !(low == 0xFFFFFFFFu && SysGetLastError() != 0) && (((uint64)high << 32) | low) == size;
    if (same) piece = (uint8*)SysHeapAlloc(kPieceBytes);
    same = same && piece != nullptr;
    const uint8* at = (const uint8*)bytes;
    for (uint64 left = size; same && left > 0;) {
        uint32 wanted = left < kPieceBytes ? (uint32)left : kPieceBytes;
        uint32 done = 0;
        same = SysReadFile(file, piece, wanted, &done) && done > 0 && done <= wanted &&
               __builtin_memcmp(piece, at, done) == 0;
        at += done;
        left -= done;
    }
    if (piece != nullptr) SysHeapFree(piece);
    SysCloseHandle(file);
    return same;
}

}  // namespace

uint64 HashBytes(const void* bytes, uint64 size) {
    // Eight bytes a step, each word mixed in by a multiplication and a rotation; the size
    // and the last, partial word end it. Not a defence against made-up collisions: a key
    // of memory input that matches is checked against the kept spill file's bytes.
    const uint8* at = (const uint8*)bytes;
    const uint64 kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64 hash = 0xCBF29CE484222325ull ^ size;
    uint64 words = size / 8;
    for (uint64 i = 0; i < words; i++, at += 8) {
        uint64 word;
        CopyBytes(&word, at, 8);
        hash = (hash ^ word) * kMultiplier;
        hash = (hash << 29) | (hash >> 35);
    }
    uint64 tail = 0;
    for (uint64 i = 0; i < size % 8; i++) tail |= (uint64)at[i] << (8 * i);
    hash = (hash ^ tail) * kMultiplier;
    return hash ^ (hash >> 32);
}

int32 FileKey(const char16_t* path, PictureKey* key) {
    SysFindData data;
    SysHandle search = SysFindFirstFile(path, &data);
    if (search == SYS_INVALID_HANDLE) return 0;
    SysFindClose(search);
    if ((data.attributes & SysAttrDirectory) != 0) return 0;
    key->path = path;
    key->size = ((uint64)data.sizeHigh << 32) | data.sizeLow;
    key->stamp = data.lastWriteTime;
    return 1;
}

int32 CopyCachedPicture(const PictureKey* key, void** header, void** bits, int32* found) {
    *found = 0;
    SysAcquireLock(&gPictureCache.lock);
    CachedPicture* entry = FindEntry(key);
    if (entry != nullptr) {
        entry->pins++;
        Unlist(entry);
        ListAsNewest(entry);
    }
    SysReleaseLock(&gPictureCache.lock);
    if (entry == nullptr) return Success;

    if (entry->spill != nullptr && !SpillHolds(entry->spill, key->bytes, key->size)) {
        // Not this request's picture: it goes, and the request's own is kept in its place.
        TraceLine(u"the kept picture of the same size and hash holds other bytes, or its spill file %s cannot be read",
                  entry->spill);
        SysAcquireLock(&gPictureCache.lock);
        if (entry->listed) Unlist(entry);
        int32 last = --entry->pins == 0;
        SysReleaseLock(&gPictureCache.lock);
        if (last) FreeEntry(entry);
        return Success;
    }

    uint8* headerBlock = (uint8*)SysLocalAlloc(entry->headerBytes, 0);
    uint8* bitsBlock = nullptr;
    if (headerBlock != nullptr && bits != nullptr) bitsBlock = (uint8*)SysLocalAlloc(entry->bitsBytes, 0);
    const bool had = headerBlock != nullptr && (bits == nullptr || bitsBlock != nullptr);
    if (had) {
        CopyBytes(headerBlock, entry->header, entry->headerBytes);
        if (bitsBlock != nullptr) CopyBytes(bitsBlock, entry->bits, entry->bitsBytes);
    }
    SysAcquireLock(&gPictureCache.lock);
    int32 last = --entry->pins == 0 && !entry->listed;
    SysReleaseLock(&gPictureCache.lock);
    if (last) FreeEntry(entry);
    if (!had) {
        if (headerBlock != nullptr) SysLocalFree(headerBlock);
        return OutOfMemory;
    }
    *header = headerBlock;
    if (bits != nullptr) *bits = bitsBlock;
    *found = 1;
    return Success;
}

void KeepPicture(const PictureKey* key, uint64 budget, const void* header, uint32 headerBytes, const void* bits,
                 uint32 bitsBytes, const char16_t* spill) {
    CachedPicture* entry = NewEntry(key, budget, headerBytes, bitsBytes, true, spill);
    if (entry != nullptr) {
        CopyBytes((uint8*)entry->header, header, headerBytes);
        CopyBytes((uint8*)entry->bits, bits, bitsBytes);
    } else if (spill != nullptr) {
        DeleteTempFile(spill);
    }
    ListNewEntry(key, budget, entry);
}

void KeepPictureBlocks(const PictureKey* key, uint64 budget, void* header, uint32 headerBytes, void* bits,
                       uint32 bitsBytes, const char16_t* spill) {
    CachedPicture* entry = NewEntry(key, budget, headerBytes, bitsBytes, false, spill);
    if (entry != nullptr) {
        entry->header = (const uint8*)header;
        entry->bits = (const uint8*)bits;
        entry->localHeader = header;
        entry->localBits = bits;
    } else {
        SysLocalFree(bits);
        SysLocalFree(header);
        if (spill != nullptr) DeleteTempFile(spill);
    }
    ListNewEntry(key, budget, entry);
}

void TrimPictureCache(uint64 budget) {
    SysAcquireLock(&gPictureCache.lock);
    CachedPicture* evicted = EvictToBudget(budget, nullptr);
    SysReleaseLock(&gPictureCache.lock);
    FreeChain(evicted);
}

void ReleasePictureCache() {
    CachedPicture* entry = gPictureCache.newest;
    while (entry != nullptr) {
        CachedPicture* older = entry->older;
        FreeEntry(entry, true);
        entry = older;
    }
    gPictureCache.newest = nullptr;
    gPictureCache.oldest = nullptr;
    gPictureCache.bytes = 0;
}
