// The archive plug-in's process-wide state, in one record, and the record that every
// archive request makes of itself there.
#ifndef MORVANE_ARCHIVE_ARCHIVE_STATE_H
#define MORVANE_ARCHIVE_ARCHIVE_STATE_H

#include "../core/sys.h"
#include "archive_cache.h"

struct ArchiveRequest;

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

// One archive request, from its start to its return: what it pinned is let go, and what
// is no longer kept removed, on every path out.
struct ArchiveRequest {
    ArchiveRequest* next;   // the chain of running requests (ArchiveState::requests)
    uint32 thread;
    int32 nested;           // 1: this thread ran a request already when this one began
    CachedArchive* entry;   // the archive this request pinned, or null
    ArchiveRequest();
    ~ArchiveRequest();
    ArchiveRequest(const ArchiveRequest&) = delete;
    ArchiveRequest& operator=(const ArchiveRequest&) = delete;
};

#endif
