/*
 * Keeps a singly linked chain of extracted archives whose order is their recency: a lookup hit or
 * a new entry moves to the front, so eviction takes from the tail. An entry is added as Extracting
 * with one pin, finished as Ready or Failed, and leaves the chain once its pins are gone and it is
 * unwanted or over the bounds. The cache's count and byte sum follow each link, unlink and byte
 * change, so they must be altered together. Taken entries are chained again through next and freed
 * afterwards.
 */
#include "archive_cache.h"

#include "../core/text.h"
#include "work_directory.h"

namespace {

// Entries that count against the limits: those that are kept and not failed.
bool Counted(const CachedArchive* entry) { return entry->kept && entry->state != ArchiveEntryState::Failed; }

// Walks the links rather than the entries, so the first entry needs no case of its own. An entry
// that is not in the chain changes nothing, not even the sums.
void Unlink(ArchiveCache* cache, CachedArchive* entry) {
    for (CachedArchive** at = &cache->first; *at != nullptr; at = &(*at)->next) {
        if (*at != entry) continue;
        *at = entry->next;
        entry->next = nullptr;
        cache->count--;
        cache->bytes -= entry->bytes;
        return;
    }
}

}  // namespace

ArchiveCacheLimits ArchiveCacheLimitsFor(uint32 megabytes) {
    if (megabytes == 0) return {1, 0};
    // The cast comes before the shift: 4096 megabytes become 4294967296 bytes, which 32 bits could
    // not hold.
    return {kCachedArchives, (uint64)megabytes << 20};
}

int32 ReadArchiveStamp(const char16_t* path, ArchiveStamp* stamp) {
    SysFindData* entry = (SysFindData*)SysHeapAlloc(sizeof(SysFindData));
    if (entry == nullptr) return 0;
    SysHandle search = SysFindFirstFile(path, entry);
    int32 found = search != SYS_INVALID_HANDLE;
    // On failure stamp is left unwritten, so the caller must test the answer before using it.
    if (found) {
        stamp->size = ((uint64)entry->sizeHigh << 32) | entry->sizeLow;
        stamp->lastWriteTime = entry->lastWriteTime;
        SysFindClose(search);
    }
    SysHeapFree(entry);
    return found;
}

CachedArchive* FindCachedArchive(ArchiveCache* cache, const char16_t* path, const ArchiveStamp& stamp) {
    SysAssertLockHeld(&cache->lock);
    for (CachedArchive** at = &cache->first; *at != nullptr; at = &(*at)->next) {
        CachedArchive* entry = *at;
        // An Extracting entry matches too, so the caller has to look at the state before reading
        // list or folder.
        if (entry->state == ArchiveEntryState::Failed || !TextEqual(entry->path, path) ||
            entry->stamp.size != stamp.size || entry->stamp.lastWriteTime != stamp.lastWriteTime)
            continue;
        *at = entry->next;
        // This also holds when the entry is already first: the line above moved cache->first on to
        // its successor, and these two put it back.
        entry->next = cache->first;
        cache->first = entry;
        return entry;
    }
    return nullptr;
}

CachedArchive* AddCachedArchive(ArchiveCache* cache, const char16_t* path, const ArchiveStamp& stamp,
                                const char16_t* workDirectory, int32 kept, uint32 extractor) {
    SysAssertLockHeld(&cache->lock);
    CachedArchive* entry = (CachedArchive*)SysHeapAlloc(sizeof(CachedArchive));
    if (entry == nullptr) return nullptr;
    FillBytes(entry, 0, sizeof *entry);
    // The number is spent even if the entry is given up below, so a later entry never gets the
    // same folder name.
    uint32 number = ++cache->folders;
    if (TextLength(path) >= kPathUnits ||
        TextFormat(entry->folder, kPathUnits, u"%s\\%u", workDirectory, number) >= kPathUnits) {
        SysHeapFree(entry);
        return nullptr;
    }
    TextCopy(entry->path, kPathUnits, path);
    entry->stamp = stamp;
    // Pinned before the lock is let go, so no other request's eviction can take the entry while it
    // is being extracted.
    entry->pins = 1;
    entry->extractor = extractor;
    entry->state = ArchiveEntryState::Extracting;
    entry->kept = kept;
    // What an older extraction of this path left is another archive now.
    for (CachedArchive* older = cache->first; older != nullptr; older = older->next)
        if (TextEqual(older->path, path)) older->kept = 0;
    entry->next = cache->first;
    cache->first = entry;
    cache->count++;
    return entry;
}

void FinishCachedArchive(ArchiveCache* cache, CachedArchive* entry, int32 result, const FileList& list,
                         int32 listed) {
    SysAssertLockHeld(&cache->lock);
    entry->extractor = 0;
    // A failed entry adds no bytes to the sum; it stays in the chain until its last pin goes, so
    // that waiting requests can still read result.
    if (result != Success) {
        entry->state = ArchiveEntryState::Failed;
        entry->result = result;
        entry->kept = 0;
        return;
    }
    entry->list = list;
    entry->listed = listed;
    entry->bytes = listed ? 0 : ListedBytes(list);
    cache->bytes += entry->bytes;
    entry->state = ArchiveEntryState::Ready;
}

int32 MemberBeingFetched(ArchiveCache* cache, const CachedArchive* entry, uintptr position) {
    SysAssertLockHeld(&cache->lock);
    for (const MemberFetch* running = entry->fetches; running != nullptr; running = running->next)
        if (running->position == position) return 1;
    return 0;
}

int32 BeginMemberFetch(ArchiveCache* cache, CachedArchive* entry, MemberFetch* fetch) {
    SysAssertLockHeld(&cache->lock);
    // The look and the entering happen under one hold of the lock, so two requests cannot both
    // enter the same position.
    if (MemberBeingFetched(cache, entry, fetch->position)) return 0;
    fetch->next = entry->fetches;
    entry->fetches = fetch;
    return 1;
}

void EndMemberFetch(ArchiveCache* cache, CachedArchive* entry, MemberFetch* fetch, uint64 bytes) {
    SysAssertLockHeld(&cache->lock);
    for (MemberFetch** at = &entry->fetches; *at != nullptr; at = &(*at)->next) {
        if (*at != fetch) continue;
        *at = fetch->next;
        break;
    }
    fetch->next = nullptr;
    // The entry is pinned by the fetching request, so it is still in the chain, whose sum
    // cache->bytes is.
    entry->bytes += bytes;
    cache->bytes += bytes;
}

void PinCachedArchive(ArchiveCache* cache, CachedArchive* entry) {
    SysAssertLockHeld(&cache->lock);
    entry->pins++;
}

void UnpinCachedArchive(ArchiveCache* cache, CachedArchive* entry) {
    SysAssertLockHeld(&cache->lock);
    entry->pins--;
}

CachedArchive* TakeEvictedArchives(ArchiveCache* cache) {
    SysAssertLockHeld(&cache->lock);
    CachedArchive* taken = nullptr;
    uint32 count = 0;
    uint64 bytes = 0;
    for (CachedArchive* entry = cache->first; entry != nullptr;) {
        // Read ahead, because taking the entry out overwrites its next.
        CachedArchive* next = entry->next;
        if (entry->pins == 0 && !Counted(entry)) {
            Unlink(cache, entry);
            entry->next = taken;
            taken = entry;
        } else if (Counted(entry)) {
            count++;
            bytes += entry->bytes;
        }
        entry = next;
    }
    // Least recently used first: the last one in the chain that may go, until within bounds.
    while (count > cache->limits.count || bytes > cache->limits.bytes) {
        CachedArchive* victim = nullptr;
        // The scan runs to the end and keeps the last match, which is the least recently used.
        for (CachedArchive* entry = cache->first; entry != nullptr; entry = entry->next)
            if (entry != cache->first && entry->pins == 0 && entry->state == ArchiveEntryState::Ready) victim = entry;
        if (victim == nullptr) break;  // the rest is in use: it goes when let go and over the bounds
        count--;
        bytes -= victim->bytes;
        Unlink(cache, victim);
        victim->next = taken;
        taken = victim;
    }
    return taken;
}

void FreeCachedArchives(CachedArchive* chain) {
    while (chain != nullptr) {
        CachedArchive* next = chain->next;
        // An entry that failed still has the zeroed list it was made with, which this accepts.
        FileListFree(&chain->list);
        RemoveDirectoryTree(chain->folder);
        SysHeapFree(chain);
        chain = next;
    }
}

void ReleaseArchiveCache(ArchiveCache* cache) {
    CachedArchive* chain = cache->first;
    cache->first = nullptr;
    cache->count = 0;
    cache->bytes = 0;
    cache->folders = 0;  // the work directory goes with them
    FreeCachedArchives(chain);
}

uint64 ListedBytes(const FileList& list) {
    uint64 bytes = 0;
    if (list.begin == nullptr) return 0;
    // A finished list has its terminator before list.next, so the empty method ends the sum there.
    for (const ArchiveFileInfoW* member = list.begin; member < list.next && member->method[0] != 0; member++)
        bytes += member->fileSize;
    return bytes;
}
