// The archives that the plug-in keeps extracted: one folder each below the work directory,
// with its member list, found again by the archive's path, size and last-write time, and
// let go least recently used first once more are kept than the bounds allow.
//
// This file holds the records, their lookup, the eviction and the count of bytes on disk;
// it runs no command and walks no folder (OpenArchive extracts, the work directory's code
// removes). Every function that reads or changes the cache's records needs its lock, checks
// it, and is quick: what takes time (an extraction, the removal of a folder) is done by
// the caller after it let go of the lock, on records that the cache no longer hands out.
#ifndef MORVANE_ARCHIVE_ARCHIVE_CACHE_H
#define MORVANE_ARCHIVE_ARCHIVE_CACHE_H

#include "../core/sys.h"
#include "file_list.h"
#include "listing_format.h"

struct Definitions;

// The archive as it was when it was extracted: it is the same archive while these are.
struct ArchiveStamp {
    uint64 size;
    uint64 lastWriteTime;
};

// The archive's size and time, and its attributes, from one question to the system; 0
// when it cannot be queried (attributes are SysInvalidAttributes then).
int32 ReadArchiveStamp(const char16_t* path, ArchiveStamp* stamp, uint32* attributes);

// A request that waits for another's fetch of the member it asks for: it lives on the
// waiting thread's stack, chained in that fetch until the fetch ends and hands it its
// result (ended 1). Read and written under the cache's lock.
struct MemberWait {
    MemberWait* next;
    int32 ended;
    int32 result;
};

// A member of a listed archive that a request puts into the archive's folder: from its look
// at the member to the end of its member command, so that no other request runs that
// command into the same files meanwhile. It lives on the fetching thread's stack, chained
// in the entry while the fetch lasts.
struct MemberFetch {
    MemberFetch* next;
    uintptr position;  // the member's position in the entry's list
    MemberWait* waits;  // the requests that wait for its result
};

// Whether a listed archive is extracted whole by its type's block (WholeExtractionWanted).
enum class WholeExtraction : int32 {
    None,     // members are fetched one by one, so far
    Running,  // the block extracts it into its own folder below the archive's
              // (kWholeFolder); every fetch waits for the end
    Done,     // the block succeeded: every member not fetched alone is read from the block's
              // folder, where it stays, checked as a fetched one
    Failed,   // the block failed: members are fetched one by one for good
};

// The folder below a listed archive's that its type's block extracts it whole into: no
// listed name begins with "@" (listing_format.h), so it is no member's folder.
inline constexpr char16_t kWholeFolder[] = u"@whole";

enum class ArchiveEntryState : int32 {
    Extracting,  // its commands run; its other callers wait for the end
    Ready,       // list and folder are there to be read
    Failed,      // the extraction failed with result; only the callers that waited see it
};

// One archive in the cache. path, stamp, folder, definitions and blockPos never change
// once the entry is made, so a caller that pinned it reads them without the lock; list and
// bytes are set once, when it becomes Ready, and read by pinned callers after they saw that
// under the lock.
struct CachedArchive {
    CachedArchive* next;         // the cache's chain, most recently used first
    char16_t path[kPathUnits];   // the path as the host gave it, compared exactly
    ArchiveStamp stamp;
    char16_t folder[kPathUnits]; // where its commands extract, below the work directory
    FileList list;               // Ready: the members; the block is the entry's
    uint64 bytes;                // Ready: the members' bytes on disk (of a listed archive,
                                 // those fetched alone so far and those that its whole
                                 // extraction left, each once)
    uint64 memory;               // Ready: ArchiveMemory, as counted in the cache's sum
    int32 listed;                // Ready: its members are fetched one by one when asked for
    MemberFetch* fetches;        // listed: the fetches that run now
    uint32* fetched;             // listed: a bit per position, set once the member's own
                                 // command succeeded and left it as listed at its place below
                                 // folder; guarded by the lock
    uint32* leftWhole;           // listed: a bit per position, in fetched's block, set once the
                                 // whole extraction left the member below its own folder at its
                                 // listed size, and its bytes count; guarded by the lock
    uint32 members;              // listed: the positions that fetched and leftWhole have bits for
    int32 folderMade;            // listed: its folder stands, made by the listing when its
                                 // command is handed it ("%dst%"), else for the first fetch
                                 // of a member (MakeListedFolder); guarded by the lock
    WholeExtraction whole;       // listed: guarded by the lock; Running only while its
                                 // request pins the entry and no fetch runs
    Definitions* definitions;    // those that it was made from, a reference of its own
    uint32 blockPos;             // its type's block in them
    ListingLines lines;          // that block's listing lines: format None for a type that
                                 // extracts; a listed archive's fetches run its member line
    uint32 pins;                 // requests that use it (or wait for it); never evicted then
    uint32 extractor;            // the thread that runs its commands, while Extracting
    ArchiveEntryState state;
    int32 result;                // Failed: what the extraction answered
    int32 kept;                  // 0: it goes once no request pins it (memory input,
                                 // a failure, an archive changed since, its type's commands
                                 // changed by a reload, its folder replaced by a link)
};

// What the cache may keep of archives that no request uses, always besides the one used
// last, whatever it takes: at most extracted archives extracted whole and listed archives
// listed by their listing command, bytes bytes on disk (the members extracted, and those
// of listed archives fetched so far or left by their whole extraction) and memory bytes of
// records in memory (ArchiveMemory).
struct ArchiveCacheLimits {
    uint32 extracted;
    uint32 listed;
    uint64 bytes;
    uint64 memory;
};

// The bounds of a cache that may keep several. A whole extraction costs the disk what its
// members take: a few of them, for the thumbnails of a folder that a file manager's threads
// ask for and the archives a viewer pages back to. A listed archive costs only its list and
// the few members fetched: a folder of hundreds of them is browsed twice without a command,
// and their lists (file_list.h: 32 bytes a member and its texts, about 70 bytes for a name
// of 15 characters in a folder of its own) are bounded by kCachedListMegabytes of memory, a
// small part of a 32-bit host's address space (about a million such members).
enum : uint32 {
    kCachedArchives = 8,
    kListedArchives = 512,
    kCachedListMegabytes = 64,
};

// The bounds that the setting ArchiveCache=<megabytes> asks for (ReadArchiveCache): 0
// keeps the last archive only.
ArchiveCacheLimits ArchiveCacheLimitsFor(uint32 megabytes);

// What an entry holds in memory: its record, its list's block and its records of the
// members fetched and of those that its whole extraction left.
uint64 ArchiveMemory(const CachedArchive& entry);

// Owner: the archive plug-in (ArchiveState::cache), shared by the threads of all archive
// requests.
// - lock guards every field below and the records in the chain; it is held only for the
//   bookkeeping of this file and for making a folder (the work directory, a listed
//   archive's at its first fetch), never across a command, a box, a host callback or a
//   walk.
// - first: the chain, most recently used first. A record leaves the chain only through
//   TakeEvictedArchives (or ReleaseArchiveCache at unload), and then belongs to the
//   caller, who removes its folder and frees it (FreeCachedArchives).
// - count, bytes and memory: the entries in the chain, their bytes on disk and their
//   memory.
// - limits: those of the definitions that the last extraction ran from.
// - folders: numbers the entries' folders; never the same twice in a process.
// - changed: the condition beside lock that a request sleeps on while another thread's
//   work on an entry it pinned goes on (an extraction, a member fetch, a whole
//   extraction): every end of such work, success or failure, wakes all sleepers, which
//   look again. Only the functions of this file wake it, with the lock held.
struct ArchiveCache {
    SysLock lock;
    SysCondition changed;
    CachedArchive* first;
    uint32 count;
    uint64 bytes;
    uint64 memory;
    ArchiveCacheLimits limits;
    uint32 folders;
};

// The commands that a kept archive was made by: the definitions that a request works from,
// the block of the archive's type in them and that block's listing lines.
struct ArchiveCommands {
    const Definitions* definitions;
    uint32 blockPos;
    ListingLines lines;
};

// The kept entry of an archive, Extracting or Ready, with the same path text and stamp,
// made the most recently used; null when there is none. The caller pins what it uses. An
// entry made from other definitions than the request's (a reload since) counts only while
// its type in the request's has the same block and the commands the same deadline; every
// other entry of other definitions is no longer kept: a reload that changed a type's
// commands drops what the old ones made.
CachedArchive* FindCachedArchive(ArchiveCache* cache, const char16_t* path, const ArchiveStamp& stamp,
                                 const Definitions* definitions);

// A new Extracting entry of the archive, pinned once for the caller and first in the
// chain, with its folder named below workDirectory and a reference of its own to the
// definitions of its commands; older entries of the same path are no longer kept. Null
// when no memory can be had or the folder's name does not fit.
CachedArchive* AddCachedArchive(ArchiveCache* cache, const char16_t* path, const ArchiveStamp& stamp,
                                const ArchiveCommands& commands, const char16_t* workDirectory, int32 kept,
                                uint32 extractor);

// The end of an entry's extraction: Ready with the list (which the entry takes) and its
// bytes counted, when result is Success; Failed otherwise, and no longer kept. A listed
// archive (listed 1) has no member on disk yet: its bytes grow as they are fetched, and it
// gets its records of the members fetched and of those that its whole extraction leaves.
// Gives result, or OutOfMemory (the entry Failed and the list freed) when those records
// cannot be had.
int32 FinishCachedArchive(ArchiveCache* cache, CachedArchive* entry, int32 result, const FileList& list,
                          int32 listed);

// What a request that asks for a member of a listed archive does next.
enum class MemberLook : int32 {
    Fetched,   // its own command succeeded before: the member is in place
    Fetch,     // the caller's fetch is entered: it runs the member command, then EndMemberFetch
    Wait,      // another request fetches it now: the caller's wait is entered in that fetch,
               // and the caller sleeps (WaitForArchiveWork) until wait->ended
};

// The look of a request at the member at fetch->position of the pinned entry, listed.
MemberLook BeginMemberFetch(ArchiveCache* cache, CachedArchive* entry, MemberFetch* fetch, MemberWait* wait);

// Whether the member's own command succeeded: it is in place below the archive's folder.
int32 MemberFetched(ArchiveCache* cache, const CachedArchive* entry, uintptr position);

// Whether the member is read from below the whole extraction's folder (kWholeFolder): the
// archive was extracted whole and the member was not fetched alone. Otherwise its place is
// below the archive's folder.
int32 MemberInWholeFolder(ArchiveCache* cache, const CachedArchive* entry, uintptr position);

// The end of a fetch that BeginMemberFetch entered: out of the chain, its result handed to
// every request that waits for it. On Success of a member that its own command put in place
// (alone 1), the member is marked fetched and its bytes are counted against the cache's
// limits, unless the whole extraction counted them (it left the member, whose file there
// went since): a member's bytes count once. A member found where the whole extraction
// left it (alone 0) stays as it is. A failed fetch leaves the member not fetched: the next
// request that is not waiting for it runs its command again.
void EndMemberFetch(ArchiveCache* cache, CachedArchive* entry, MemberFetch* fetch, int32 result, int32 alone);

// Whether a request that asks for the member at position of the pinned listed entry
// extracts the archive whole first: once a member other than this one was fetched or is
// being fetched, and this one is neither. A cover or a single item stays one listing and
// one member command; a host that reads on has shown that it pages through the archive or
// copies it out, where a member command for each member reads a solid archive's block from
// its start again and again. The type's block has to hold a command (the caller tells).
int32 WholeExtractionWanted(ArchiveCache* cache, const CachedArchive* entry, uintptr position);

// A member that the running whole extraction left below its folder at its listed size:
// its bytes count once the extraction ends (EndWholeExtraction).
void MarkLeftWhole(ArchiveCache* cache, CachedArchive* entry, uintptr position);

// The end of a whole extraction that the entry's whole Running stood for: Done, with the
// bytes of the members that it left (MarkLeftWhole) counted besides those fetched before,
// when succeeded; Failed otherwise, with none left.
void EndWholeExtraction(ArchiveCache* cache, CachedArchive* entry, int32 succeeded);

// The entry is no longer kept: it goes once no request pins it.
void DropCachedArchive(ArchiveCache* cache, CachedArchive* entry);

// The caller sleeps on cache->changed, without the lock, until an extraction, a member
// fetch or a whole extraction ends (or a wake that changed nothing), and holds the lock
// again: it looks again at what it waits for. No deadline: every such work ends, and its
// end wakes the sleepers, on every path.
void WaitForArchiveWork(ArchiveCache* cache);

void PinCachedArchive(ArchiveCache* cache, CachedArchive* entry);
void UnpinCachedArchive(ArchiveCache* cache, CachedArchive* entry);

// Takes out of the chain every entry that no request pins and that is no longer kept, and,
// least recently used first, the Ready ones that no request pins while the Ready entries
// exceed the cache's limits: while there are more extracted (or listed) archives than it
// keeps, the least recently used of them; while their bytes or their memory are over, the
// least recently used of all. The first entry of the chain always stays. The records taken
// belong to the caller, chained by next: null when none.
CachedArchive* TakeEvictedArchives(ArchiveCache* cache);

// Removes the folders of entries taken out of the chain and frees them, giving their
// definitions back. Needs no lock: no one else reaches them.
void FreeCachedArchives(CachedArchive* chain);

// At unload: every entry, taken out and freed with its folder. Without the lock: no request
// runs then.
void ReleaseArchiveCache(ArchiveCache* cache);

// The members' bytes on disk, as listed.
uint64 ListedBytes(const FileList& list);

#endif
