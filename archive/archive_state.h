// The archive plug-in's process-wide state, in one record, and the record that every
// archive request makes of itself there.
#ifndef MORVANE_ARCHIVE_ARCHIVE_STATE_H
#define MORVANE_ARCHIVE_ARCHIVE_STATE_H

#include "../core/definition.h"
#include "../core/sys.h"
#include "archive_cache.h"

struct ArchiveRequest;

// The position of no member: that of a request that reads none.
enum : intptr { kNoMember = -1 };

// Owner: the archive plug-in. Every field is guarded by cache.lock, which a request holds
// only for the bookkeeping: to name the work directory, to find, add, pin and evict
// archives, and to enter or leave the chain of requests. Commands, boxes, host callbacks
// and the reading of members run without it, on archives that the request pinned.
// - cache: the archives kept extracted (archive_cache.h), each in a folder of its own
//   below workDirectory.
// - workDirectory: named by the first request and this process's own until unload
//   (making the folder is what reserves the name); empty text until then, and again after
//   a failed creation. Never renamed while it has a name, so a folder named below it
//   stays valid without the lock.
// - requests: the requests that run now, on every thread, chained through their records.
//   A request made again on a thread that runs one already (from the host's progress
//   callback, or from the message loop of a box that the outer request shows) is nested:
//   it is served from a kept archive or answered at once with InternalError, and never
//   extracts nor waits, so it can neither wait for its own thread nor start commands
//   inside the outer request's.
// - workOwner: the owner file "<workDirectory>\owner", held while workDirectory has a
//   name (null without one): a sweep of another process leaves the folder alone for as
//   long as it is held, and takes it for one whose process ended once it is not.
// - swept: 1 once the first request of the process has swept the temporary folder; set
//   with an interlocked exchange and read so, without the lock.
// The unload releases the cache and removes the folder without the lock: no request runs then.
struct ArchiveState {
    ArchiveCache cache;
    char16_t workDirectory[kPathUnits];
    SysHandle workOwner;
    ArchiveRequest* requests;
    volatile int32 swept;
};

extern ArchiveState gArchiveState;

// What one archive request holds, made when its export starts and released by its
// destructor on every path out (what it pinned is let go, and what is no longer kept
// removed): the host's input as it came, its own copy of the archive's path, its
// definitions (a reference that a reload cannot pull away), the member it asks for and
// the archive it pinned. Nothing of a started request is read again from the thread's
// query record: a host that asks IsSupportedW on the same thread meanwhile (from its
// progress callback, or from the message loop of a box that a command shows) changes
// nothing under it. Once pinned, the entry holds what the rest of the request runs: the
// definitions it was made from, its listing lines and its own copy of the path.
struct ArchiveRequest {
    ArchiveRequest* next;   // the chain of running requests (ArchiveState::requests)
    uint32 thread;
    int32 nested;           // 1: this thread ran a request already when this one began
    const void* source;     // as the host gave it; memory input's bytes are never read
    uint32 flags;
    // The export's second argument as it came, which seeds the work directory's name
    // search (EnsureWorkDirectory) and serves nothing else.
    intptr nameSeed;
    // GetFile and GetFileW: the position of the member asked for, compared at full width;
    // kNoMember for the other exports, which read no member.
    intptr position;
    RequestDefinitions definitions;
    // The archive: the host's path (file input) or the path recorded on the thread (memory
    // input), copied by OpenArchive; empty until then.
    char16_t path[kPathUnits];
    CachedArchive* entry;   // the archive this request pinned, or null
    ArchiveRequest(const void* source, intptr nameSeed, uint32 flags, intptr position);
    ~ArchiveRequest();
    ArchiveRequest(const ArchiveRequest&) = delete;
    ArchiveRequest& operator=(const ArchiveRequest&) = delete;
};

// The archive plug-in's part of unload: the kept archives and the work directory go.
// Without the archive lock: no request runs then, and at the end of the process a thread
// that held it may have been ended with it held.
void ReleaseArchiveState();

#endif
