#include "archive_cache.h"

#include "../core/definition.h"
#include "../core/text.h"
#include "folder_walk.h"

namespace {

// The next line of the block at *position that its readers (the runner, the listing lines)
// act on, comment lines left out, as it stands in the text from *start to *position; 0 at
// the block's end: the end of the text or a terminator that the parse wrote, an empty line
// or the next pattern line.
int32 NextBlockLine(const char16_t* text, uint32* position, uint32* start) {
    for (;;) {
        *start = *position;
        char16_t head[2];  // the line's first unit is all that counts
        if (!ReadDefinitionLine(text, position, head, 2) || head[0] == 0 || head[0] == u'*') return 0;
        if (head[0] != u';' && head[0] != u':') return 1;
    }
}

// Whether the entry's commands are those that its path's type runs in these definitions:
// the same lines of the block, unit for unit (comments aside), and the same deadline.
bool SameCommands(const CachedArchive* entry, const Definitions* definitions) {
    if (entry->definitions == definitions) return true;
    uint32 blockPos = 0;
    if (entry->definitions == nullptr || definitions == nullptr ||
        entry->definitions->settings.commandTimeout != definitions->settings.commandTimeout ||
        !MatchTypeForPath(definitions->file.text, &definitions->table, entry->path, &blockPos))
        return false;
    const char16_t* kept = entry->definitions->file.text;
    const char16_t* now = definitions->file.text;
    uint32 keptPos = entry->blockPos;
    for (;;) {
        uint32 keptStart = 0;
        uint32 nowStart = 0;
        int32 keptLine = NextBlockLine(kept, &keptPos, &keptStart);
        if (keptLine != NextBlockLine(now, &blockPos, &nowStart)) return false;
        if (!keptLine) return true;
        if (keptPos - keptStart != blockPos - nowStart) return false;
        for (uint32 i = 0; i < keptPos - keptStart; i++)
            if (kept[keptStart + i] != now[nowStart + i]) return false;
    }
}

// Entries that count against the limits: those that are kept and not failed.
bool Counted(const CachedArchive* entry) { return entry->kept && entry->state != ArchiveEntryState::Failed; }

void Unlink(ArchiveCache* cache, CachedArchive* entry) {
    for (CachedArchive** at = &cache->first; *at != nullptr; at = &(*at)->next) {
        if (*at != entry) continue;
        *at = entry->next;
        entry->next = nullptr;
        cache->count--;
        cache->bytes -= entry->bytes;
        cache->memory -= entry->memory;
        return;
    }
}

}  // namespace

ArchiveCacheLimits ArchiveCacheLimitsFor(uint32 megabytes) {
    if (megabytes == 0) return {0, 0, 0, 0};  // nothing besides the one used last
    return {kCachedArchives, kListedArchives, (uint64)megabytes << 20, (uint64)kCachedListMegabytes << 20};
}

uint64 ArchiveMemory(const CachedArchive& entry) {
    uint64 bits = entry.fetched != nullptr ? 2 * ((uint64)entry.members / 32 + 1) * sizeof(uint32) : 0;
    return sizeof(CachedArchive) + entry.list.bytes + bits;
}

int32 ReadArchiveStamp(const char16_t* path, ArchiveStamp* stamp, uint32* attributes) {
    SysFileFacts facts;
    *attributes = SysInvalidAttributes;
    if (!SysGetFileAttributesEx(path, &facts)) return 0;
    *attributes = facts.attributes;
    stamp->size = ((uint64)facts.sizeHigh << 32) | facts.sizeLow;
    stamp->lastWriteTime = facts.lastWriteTime;
    return 1;
}

CachedArchive* FindCachedArchive(ArchiveCache* cache, const char16_t* path, const ArchiveStamp& stamp,
                                 const Definitions* definitions) {
    SysAssertLockHeld(&cache->lock);
    CachedArchive* found = nullptr;
    for (CachedArchive** at = &cache->first; *at != nullptr;) {
        CachedArchive* entry = *at;
        // What older commands made is not what the type makes now. An entry that is no
        // longer kept serves only the requests that use it already.
        if (entry->kept && !SameCommands(entry, definitions)) entry->kept = 0;
        if (found != nullptr || !entry->kept || entry->state == ArchiveEntryState::Failed ||
            !TextEqual(entry->path, path) || entry->stamp.size != stamp.size ||
            entry->stamp.lastWriteTime != stamp.lastWriteTime) {
            at = &entry->next;
            continue;
        }
        found = entry;
        *at = entry->next;
    }
    if (found != nullptr) {
        found->next = cache->first;
        cache->first = found;
    }
    return found;
}

CachedArchive* AddCachedArchive(ArchiveCache* cache, const char16_t* path, const ArchiveStamp& stamp,
                                const ArchiveCommands& commands, const char16_t* workDirectory, int32 kept,
                                uint32 extractor) {
    SysAssertLockHeld(&cache->lock);
    CachedArchive* entry = (CachedArchive*)SysHeapAlloc(sizeof(CachedArchive));
    if (entry == nullptr) return nullptr;
    FillBytes(entry, 0, sizeof *entry);
    uint32 number = ++cache->folders;
    if (TextLength(path) >= kPathUnits ||
        TextFormat(entry->folder, kPathUnits, u"%s\\%u", workDirectory, number) >= kPathUnits) {
        SysHeapFree(entry);
        return nullptr;
    }
    TextCopy(entry->path, kPathUnits, path);
    entry->stamp = stamp;
    entry->pins = 1;
    entry->extractor = extractor;
    entry->state = ArchiveEntryState::Extracting;
    entry->kept = kept;
    entry->definitions = (Definitions*)commands.definitions;
    SysInterlockedIncrement(&entry->definitions->references);
    entry->blockPos = commands.blockPos;
    entry->lines = commands.lines;
    // What an older extraction of this path left is another archive now.
    for (CachedArchive* older = cache->first; older != nullptr; older = older->next)
        if (TextEqual(older->path, path)) older->kept = 0;
    entry->next = cache->first;
    cache->first = entry;
    cache->count++;
    return entry;
}

int32 FinishCachedArchive(ArchiveCache* cache, CachedArchive* entry, int32 result, const FileList& list,
                          int32 listed) {
    SysAssertLockHeld(&cache->lock);
    entry->extractor = 0;
    // Those that wait for it look at its state once they have the lock back.
    SysWakeAllConditionVariable(&cache->changed);
    if (result == Success && listed) {
        uint32 members = FileListCount(list);
        usize words = (usize)members / 32 + 1;
        // Both records in one block: fetched, then leftWhole.
        entry->fetched = (uint32*)SysHeapAlloc(2 * words * sizeof(uint32));
        if (entry->fetched != nullptr) {
            FillBytes(entry->fetched, 0, 2 * words * sizeof(uint32));
            entry->leftWhole = entry->fetched + words;
            entry->members = members;
        } else {
            FileList taken = list;
            FileListFree(&taken);
            result = OutOfMemory;
        }
    }
    if (result != Success) {
        entry->state = ArchiveEntryState::Failed;
        entry->result = result;
        entry->kept = 0;
        return result;
    }
    entry->list = list;
    entry->listed = listed;
    entry->bytes = listed ? 0 : ListedBytes(list);
    cache->bytes += entry->bytes;
    entry->memory = ArchiveMemory(*entry);
    cache->memory += entry->memory;
    entry->state = ArchiveEntryState::Ready;
    return Success;
}

int32 MemberFetched(ArchiveCache* cache, const CachedArchive* entry, uintptr position) {
    SysAssertLockHeld(&cache->lock);
    if (entry->fetched == nullptr || position >= entry->members) return 0;
    return (entry->fetched[position / 32] >> (position % 32)) & 1;
}

int32 MemberInWholeFolder(ArchiveCache* cache, const CachedArchive* entry, uintptr position) {
    SysAssertLockHeld(&cache->lock);
    return entry->listed && entry->whole == WholeExtraction::Done && !MemberFetched(cache, entry, position);
}

MemberLook BeginMemberFetch(ArchiveCache* cache, CachedArchive* entry, MemberFetch* fetch, MemberWait* wait) {
    SysAssertLockHeld(&cache->lock);
    if (MemberFetched(cache, entry, fetch->position)) return MemberLook::Fetched;
    for (MemberFetch* running = entry->fetches; running != nullptr; running = running->next) {
        if (running->position != fetch->position) continue;
        wait->ended = 0;
        wait->next = running->waits;
        running->waits = wait;
        return MemberLook::Wait;
    }
    fetch->waits = nullptr;
    fetch->next = entry->fetches;
    entry->fetches = fetch;
    return MemberLook::Fetch;
}

void EndMemberFetch(ArchiveCache* cache, CachedArchive* entry, MemberFetch* fetch, int32 result, int32 alone) {
    SysAssertLockHeld(&cache->lock);
    for (MemberFetch** at = &entry->fetches; *at != nullptr; at = &(*at)->next) {
        if (*at != fetch) continue;
        *at = fetch->next;
        break;
    }
    fetch->next = nullptr;
    // Those that wait for its result, and a whole extraction that waits for the fetches to end.
    SysWakeAllConditionVariable(&cache->changed);
    for (MemberWait* wait = fetch->waits; wait != nullptr;) {
        MemberWait* next = wait->next;  // the waiting thread may leave once ended is set
        wait->result = result;
        wait->ended = 1;
        wait = next;
    }
    fetch->waits = nullptr;
    uintptr position = fetch->position;
    if (result != Success || !alone || entry->fetched == nullptr || position >= entry->members) return;
    uint32 bit = 1u << (position % 32);
    entry->fetched[position / 32] |= bit;
    if (entry->leftWhole[position / 32] & bit) return;
    // The entry is pinned by the fetching request, so it is still in the chain, whose sum
    // cache->bytes is.
    uint64 bytes = entry->list.members[position].fileSize;
    entry->bytes += bytes;
    cache->bytes += bytes;
}

int32 WholeExtractionWanted(ArchiveCache* cache, const CachedArchive* entry, uintptr position) {
    SysAssertLockHeld(&cache->lock);
    if (entry->whole != WholeExtraction::None || entry->fetched == nullptr || MemberFetched(cache, entry, position))
        return 0;
    for (const MemberFetch* running = entry->fetches; running != nullptr; running = running->next)
        if (running->position == position) return 0;
    if (entry->fetches != nullptr) return 1;
    for (uint32 i = 0; i <= entry->members / 32; i++)
        if (entry->fetched[i] != 0) return 1;
    return 0;
}

void MarkLeftWhole(ArchiveCache* cache, CachedArchive* entry, uintptr position) {
    SysAssertLockHeld(&cache->lock);
    if (entry->leftWhole != nullptr && position < entry->members)
        entry->leftWhole[position / 32] |= 1u << (position % 32);
}

void EndWholeExtraction(ArchiveCache* cache, CachedArchive* entry, int32 succeeded) {
    SysAssertLockHeld(&cache->lock);
    entry->whole = succeeded ? WholeExtraction::Done : WholeExtraction::Failed;
    SysWakeAllConditionVariable(&cache->changed);
    if (entry->leftWhole == nullptr) return;
    uint64 bytes = 0;
    for (uint32 i = 0; i < entry->members; i++) {
        uint32 bit = 1u << (i % 32);
        if (!(entry->leftWhole[i / 32] & bit)) continue;
        if (succeeded)
            bytes += entry->list.members[i].fileSize;
        else
            entry->leftWhole[i / 32] &= ~bit;
    }
    // Pinned by the extracting request, so still in the chain, whose sum cache->bytes is.
    entry->bytes += bytes;
    cache->bytes += bytes;
}

void DropCachedArchive(ArchiveCache* cache, CachedArchive* entry) {
    SysAssertLockHeld(&cache->lock);
    entry->kept = 0;
}

void WaitForArchiveWork(ArchiveCache* cache) {
    SysAssertLockHeld(&cache->lock);
    SysSleepConditionVariable(&cache->changed, &cache->lock, SysInfinite);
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
    uint32 counts[2] = {0, 0};  // extracted, listed
    uint64 bytes = 0;
    uint64 memory = 0;
    for (CachedArchive* entry = cache->first; entry != nullptr;) {
        CachedArchive* next = entry->next;
        if (entry->pins == 0 && !Counted(entry)) {
            Unlink(cache, entry);
            entry->next = taken;
            taken = entry;
        } else if (Counted(entry) && entry->state == ArchiveEntryState::Ready) {
            // One being extracted counts once it is Ready, when it is known to be listed or not.
            counts[entry->listed != 0]++;
            bytes += entry->bytes;
            memory += entry->memory;
        }
        entry = next;
    }
    const uint32 bounds[2] = {cache->limits.extracted, cache->limits.listed};
    // Least recently used first: the last one in the chain that may go and whose going
    // helps, until within bounds.
    for (;;) {
        bool over[2] = {counts[0] > bounds[0], counts[1] > bounds[1]};
        bool size = bytes > cache->limits.bytes || memory > cache->limits.memory;
        if (!over[0] && !over[1] && !size) break;
        CachedArchive* victim = nullptr;
        for (CachedArchive* entry = cache->first; entry != nullptr; entry = entry->next)
            if (entry != cache->first && entry->pins == 0 && entry->state == ArchiveEntryState::Ready &&
                (size || over[entry->listed != 0]))
                victim = entry;
        if (victim == nullptr) break;  // the rest is in use: it goes when let go and over the bounds
        counts[victim->listed != 0]--;
        bytes -= victim->bytes;
        memory -= victim->memory;
        Unlink(cache, victim);
        victim->next = taken;
        taken = victim;
    }
    return taken;
}

void FreeCachedArchives(CachedArchive* chain) {
    while (chain != nullptr) {
        CachedArchive* next = chain->next;
        FileListFree(&chain->list);
        RemoveDirectoryTree(chain->folder);
        if (chain->fetched != nullptr) SysHeapFree(chain->fetched);
        ReleaseDefinitions(chain->definitions);
        SysHeapFree(chain);
        chain = next;
    }
}

void ReleaseArchiveCache(ArchiveCache* cache) {
    CachedArchive* chain = cache->first;
    cache->first = nullptr;
    cache->count = 0;
    cache->bytes = 0;
    cache->memory = 0;
    cache->folders = 0;  // the work directory goes with them
    FreeCachedArchives(chain);
}

uint64 ListedBytes(const FileList& list) {
    uint64 bytes = 0;
    for (uint32 i = 0; i < FileListCount(list); i++) bytes += list.members[i].fileSize;
    return bytes;
}
