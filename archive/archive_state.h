// The archive plug-in's process-wide state, in one record, and the hold that every
// archive request takes on it.
#ifndef MORVANE_ARCHIVE_ARCHIVE_STATE_H
#define MORVANE_ARCHIVE_ARCHIVE_STATE_H

#include "../core/sys.h"
#include "file_list.h"

// Owner: the archive plug-in.
// - lock: every archive request holds it from before it looks at the cache until it
//   returns (ArchiveRequest), so the extraction, the work directory and the cached list
//   are one request's at a time; a request of another thread waits for it. Each function
//   that reads or changes them says that it needs the lock and checks it at its start.
// - holder: the thread that holds lock, 0 when none. A request made again on that thread
//   while it holds it (from the host's progress callback, or from the message loop of a
//   box that the request shows) must not wait for itself: it is served from the cache
//   when the cache holds its archive, which changes nothing, and is otherwise answered at
//   once with InternalError. It never extracts, so nothing that the outer request uses
//   is freed or emptied under it. Read and written with interlocked operations.
// - workDirectory: named by the first extraction and this process's own until unload
//   (making the folder is what reserves the name); emptied in place before each
//   extraction; empty text until then, and again after a failed creation.
// - cache: the list of the archive extracted last from a path; freed by the next
//   extraction and at unload.
// The unload releases the cache and removes the folder without the lock: no request runs then.
struct ArchiveState {
    SysLock lock;
    volatile int32 holder;
    char16_t workDirectory[kPathUnits];
    ListCache cache;
};

extern ArchiveState gArchiveState;

// One archive request's hold on the state, from its start to its return.
struct ArchiveRequest {
    int32 nested;  // 1: this thread held the state already; nothing was taken
    ArchiveRequest();
    ~ArchiveRequest();
    ArchiveRequest(const ArchiveRequest&) = delete;
    ArchiveRequest& operator=(const ArchiveRequest&) = delete;
};

#endif
