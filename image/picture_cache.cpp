#include "picture_cache.h"

#include "../core/definition.h"
#include "../core/host_interface.h"
#include "../core/temp_name.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "bitmap.h"
#include "leftovers.h"

PictureCache gPictureCache;

enum : uint32 { kFolderNameBudget = 100 };

// One kept picture, in one heap block: this record, then the key's path (when it has
// one), the kept BMP's path, the kept spill file's path (bytes in memory) and a copy of
// the header block.
struct CachedPicture {
    CachedPicture* newer;
    CachedPicture* older;
    Definitions* definitions;  // a reference of the entry's own
    uint32 block;
    uint32 blockPos;
    uint64 size;
    uint64 stamp;
    const char16_t* path;    // null for bytes in memory
    const char16_t* bitmap;  // the kept BMP, the entry's own
    const char16_t* spill;   // bytes in memory: the kept spill file, the entry's own; else null
    const uint8* header;     // the header block as it was read
    uint32 headerBytes;
    uint32 bitsBytes;
    uint64 bitmapBytes;    // the BMP's size and last-write time when it was kept: a file
    uint64 bitmapWritten;  // that differs in either is not the kept one
    uint64 cost;     // what it counts against the budget: its files' bytes
    int32 pins;      // requests reading from it now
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

// Deletes a kept file. atUnload: no request runs, and the leftovers' lock may be held by a
// thread that is gone.
void DeleteKeptFile(const char16_t* path, bool atUnload) {
    if (atUnload) DeleteTempFileAtUnload(path);
    else DeleteTempFile(path);
}

void FreeEntry(CachedPicture* entry, bool atUnload = false) {
    DeleteKeptFile(entry->bitmap, atUnload);
    if (entry->spill != nullptr) DeleteKeptFile(entry->spill, atUnload);
    ReleaseDefinitions(entry->definitions);
    SysHeapFree(entry);
}

uint64 Aligned(uint64 bytes) { return (bytes + 7) / 8 * 8; }
uint32 PathBytes(const char16_t* path) { return (TextLength(path) + 1) * (uint32)sizeof(char16_t); }

// A new entry of the key, unlisted, for the picture whose files are now at bitmap and
// spill (null for a file), cost bytes on disk: null when no memory can be had. The files
// stay the caller's until it is listed.
CachedPicture* NewKept(const PictureKey* key, const void* header, uint32 headerBytes, uint32 bitsBytes,
                        const char16_t* bitmap, const char16_t* spill, const SysFileFacts& kept, uint64 cost) {
    const uint32 keyBytes = key->path != nullptr ? PathBytes(key->path) : 0;
    const uint32 bitmapBytes = PathBytes(bitmap);
    const uint32 spillBytes = spill != nullptr ? PathBytes(spill) : 0;
    // Each part starts on an 8-byte boundary.
    const uint64 keyAt = Aligned(sizeof(CachedPicture));
    const uint64 bitmapAt = keyAt + Aligned(keyBytes);
    const uint64 spillAt = bitmapAt + Aligned(bitmapBytes);
    const uint64 headerAt = spillAt + Aligned(spillBytes);
    CachedPicture* entry = (CachedPicture*)SysHeapAlloc((usize)(headerAt + headerBytes));
    if (entry == nullptr) return nullptr;
    uint8* base = (uint8*)entry;
    entry->definitions = (Definitions*)key->definitions;
    SysInterlockedIncrement(&entry->definitions->references);
    entry->block = key->block;
    entry->blockPos = key->blockPos;
    entry->size = key->size;
    entry->stamp = key->stamp;
    entry->path = nullptr;
    if (key->path != nullptr) {
        CopyBytes(base + keyAt, key->path, keyBytes);
        entry->path = (const char16_t*)(base + keyAt);
    }
    CopyBytes(base + bitmapAt, bitmap, bitmapBytes);
    entry->bitmap = (const char16_t*)(base + bitmapAt);
    entry->spill = nullptr;
    if (spill != nullptr) {
        CopyBytes(base + spillAt, spill, spillBytes);
        entry->spill = (const char16_t*)(base + spillAt);
    }
    CopyBytes(base + headerAt, header, headerBytes);
    entry->header = base + headerAt;
    entry->headerBytes = headerBytes;
    entry->bitsBytes = bitsBytes;
    entry->bitmapBytes = ((uint64)kept.sizeHigh << 32) | kept.sizeLow;
    entry->bitmapWritten = kept.lastWriteTime;
    entry->cost = cost;
    entry->pins = 0;
    entry->listed = 0;
    return entry;
}

// Unlists, oldest first, every entry that the predicate picks; those that no request
// reads from are chained through older onto chain, for the caller to free after the lock.
template <typename Picks>
CachedPicture* EvictPicked(CachedPicture* chain, Picks picks) {
    SysAssertLockHeld(&gPictureCache.lock);
    CachedPicture* entry = gPictureCache.oldest;
    while (entry != nullptr) {
        CachedPicture* newer = entry->newer;
        if (picks(entry)) {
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

// Unlists entries other than kept, oldest first, until the listed ones fit the budget,
// chained for the caller as EvictPicked does.
CachedPicture* EvictToBudget(uint64 budget, CachedPicture* kept) {
    return EvictPicked(nullptr, [budget, kept](const CachedPicture* entry) {
        return gPictureCache.bytes > budget && entry != kept;
    });
}

// Unlists the entries of other definitions than these, chained onto chain as EvictPicked
// does.
CachedPicture* EvictOthers(const Definitions* definitions, CachedPicture* chain) {
    return EvictPicked(chain, [definitions](const CachedPicture* entry) { return entry->definitions != definitions; });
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

// Holds the owner file of the folder anew; 1 when it is held.
int32 HoldFolderOwner(const char16_t* folder) {
    SysAssertLockHeld(&gPictureCache.lock);
    if (gPictureCache.owner != nullptr) SysCloseHandle(gPictureCache.owner);
    gPictureCache.owner = nullptr;
    char16_t owner[kPathUnits];
    return FormatPictureOwner(folder, owner) && HoldOwnerFile(owner, &gPictureCache.owner) == NameClaim::Had;
}

// The claim of the folder's name: the name is free, its number is marked as a picture
// request marks it (so that no request of this process or another spills to that name,
// nor sweeps the folder, meanwhile), the folder is made and its owner file held. The mark
// goes again as it is let go: the folder keeps the name.
NameClaim ClaimPictureFolder(const char16_t* name, uint32 number, void* context) {
    if (!IsFreeName(name)) return NameClaim::Taken;
    char16_t mark[kPathUnits];
    SysHandle held = nullptr;
    if (!FormatMark((const char16_t*)context, number, mark)) return NameClaim::Failed;
    NameClaim claim = HoldOwnerFile(mark, &held);
    if (claim != NameClaim::Had) return claim;
    claim = ClaimByCreating(name, NewEntry::Folder);
    if (claim == NameClaim::Had && !HoldFolderOwner(name)) {
        SysRemoveDirectory(name);
        claim = NameClaim::Failed;
    }
    SysCloseHandle(held);
    return claim;
}

// The folder of kept pictures, made on the first need: 1, or 0 when it cannot be had. The
// caller holds the lock.
int32 EnsurePictureFolder() {
    SysAssertLockHeld(&gPictureCache.lock);
    char16_t* folder = gPictureCache.folder;
    if (folder[0] != 0) return 1;
    char16_t temp[kPathUnits];
    uint32 length = SysGetTempPath(kPathUnits, temp);
    uint32 budget = kFolderNameBudget;
    TempNamePattern pattern = {temp, u"mvim", u".tmp"};
    if (length == 0 || length >= kPathUnits ||
        !SearchTempName(pattern, 0, TempNameStep(0), &budget, folder, ClaimPictureFolder, temp)) {
        folder[0] = 0;
        return 0;
    }
    return 1;
}

// Paths in the folder for the next kept picture: "<folder>\<k>.bmp" and "<folder>\<k>.src";
// 0 when there is no folder or they do not fit.
int32 NextKeptNames(char16_t* bitmap, char16_t* spill) {
    SysAcquireLock(&gPictureCache.lock);
    int32 had = EnsurePictureFolder();
    const uint32 k = gPictureCache.nextFile++;
    if (had)
        had = TextFormat(bitmap, kPathUnits, u"%s\\%u.bmp", gPictureCache.folder, k) < kPathUnits &&
              TextFormat(spill, kPathUnits, u"%s\\%u.src", gPictureCache.folder, k) < kPathUnits;
    SysReleaseLock(&gPictureCache.lock);
    return had;
}

// Moves a file into the folder of kept pictures; a folder that someone removed is made
// again once. 1 when it moved.
int32 MoveIntoFolder(const char16_t* from, const char16_t* to) {
    if (SysMoveFile(from, to)) return 1;
    if (SysGetLastError() != SysErrorPathNotFound) return 0;
    SysAcquireLock(&gPictureCache.lock);
    if (gPictureCache.folder[0] != 0 && SysCreateDirectory(gPictureCache.folder)) HoldFolderOwner(gPictureCache.folder);
    SysReleaseLock(&gPictureCache.lock);
    return SysMoveFile(from, to);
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
    SysFileFacts data;
    if (!SysGetFileAttributesEx(path, &data) || (data.attributes & SysAttrDirectory) != 0) return 0;
    key->path = path;
    key->size = ((uint64)data.sizeHigh << 32) | data.sizeLow;
    key->stamp = data.lastWriteTime;
    return 1;
}

int32 ReadKeptPicture(const PictureKey* key, void** header, void** bits, int32* found) {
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

    int32 result = Success;
    const char16_t* why = nullptr;
    if (entry->spill != nullptr && !SpillHolds(entry->spill, key->bytes, key->size))
        why = u"the kept picture of the same size and hash holds other bytes, or its spill file cannot be read";
    uint8* headerBlock = nullptr;
    uint8* bitsBlock = nullptr;
    if (why == nullptr && bits == nullptr) {
        headerBlock = (uint8*)SysLocalAlloc(entry->headerBytes, 0);
        if (headerBlock != nullptr) CopyBytes(headerBlock, entry->header, entry->headerBytes);
        else result = OutOfMemory;
    } else if (why == nullptr) {
        uint32 headerBytes = 0;
        uint32 bitsBytes = 0;
        result = ReadKeptBitmap(entry->bitmap, entry->bitmapBytes, entry->bitmapWritten, (void**)&headerBlock,
                                (void**)&bitsBlock, &headerBytes, &bitsBytes);
        // What the file holds now must be what was read when it was kept.
        if (result == Success && (headerBytes != entry->headerBytes || bitsBytes != entry->bitsBytes ||
                                  __builtin_memcmp(headerBlock, entry->header, headerBytes) != 0)) {
            SysLocalFree(bitsBlock);
            SysLocalFree(headerBlock);
            result = FileReadError;
        }
        if (result == FileReadError) why = u"the kept bitmap is gone, changed or cannot be read";
    }
    SysAcquireLock(&gPictureCache.lock);
    // Not this request's picture, or no longer there: it goes, and the request's own is
    // kept in its place.
    if (why != nullptr && entry->listed) Unlist(entry);
    int32 last = --entry->pins == 0 && !entry->listed;
    SysReleaseLock(&gPictureCache.lock);
    if (why != nullptr) TraceLine(u"%s: %s", entry->bitmap, why);
    if (last) FreeEntry(entry);
    if (why != nullptr) return Success;
    if (result != Success) return result;
    *header = headerBlock;
    if (bits != nullptr) *bits = bitsBlock;
    *found = 1;
    return Success;
}

int32 KeepPicture(const PictureKey* key, uint64 budget, const void* header, uint32 headerBytes, uint32 bitsBytes,
                  const char16_t* bitmap, const char16_t* spill) {
    // Bytes in memory come with their spill file, which alone tells them from others of
    // their key.
    const uint64 spillBytes = spill != nullptr ? key->size : 0;
    char16_t keptBitmap[kPathUnits];
    char16_t keptSpill[kPathUnits];
    if ((key->path == nullptr && spill == nullptr) || (uint64)headerBytes + bitsBytes + spillBytes > budget ||
        !NextKeptNames(keptBitmap, keptSpill) || !MoveIntoFolder(bitmap, keptBitmap)) {
        if (spill != nullptr) DeleteTempFile(spill);
        ListNewEntry(key, budget, nullptr);
        return 0;
    }
    SysFileFacts kept;
    FillBytes(&kept, 0, sizeof kept);
    const bool known = SysGetFileAttributesEx(keptBitmap, &kept) != 0;
    const bool spilled = spill == nullptr || MoveIntoFolder(spill, keptSpill);
    const uint64 cost = (((uint64)kept.sizeHigh << 32) | kept.sizeLow) + spillBytes;
    CachedPicture* entry = nullptr;
    if (known && spilled && cost <= budget)
        entry = NewKept(key, header, headerBytes, bitsBytes, keptBitmap, spill != nullptr ? keptSpill : nullptr, kept,
                         cost);
    if (entry == nullptr) {
        DeleteTempFile(keptBitmap);
        if (spill != nullptr) DeleteTempFile(spilled ? keptSpill : spill);
    }
    ListNewEntry(key, budget, entry);
    return 1;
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

void RemovePictureFolder() {
    // Let go of first: closing the owner file deletes it.
    if (gPictureCache.owner != nullptr) SysCloseHandle(gPictureCache.owner);
    gPictureCache.owner = nullptr;
    if (gPictureCache.folder[0] != 0) SysRemoveDirectory(gPictureCache.folder);
    gPictureCache.folder[0] = 0;
}
