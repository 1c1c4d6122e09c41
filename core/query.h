// The per-thread record of the last path that IsSupported or IsSupportedW accepted.
#ifndef MORVANE_CORE_QUERY_H
#define MORVANE_CORE_QUERY_H

#include "sys.h"
#include "types.h"

struct QueryRecord {
    char16_t path[kPathUnits];  // empty: the thread has no current query
    uint32 blockPos;            // command block of the type the path matched
};

enum : uint32 {
    kSlotUnallocated = 0xFFFFFFFEu,  // no index allocated yet
    kSlotFailed = 0xFFFFFFFFu,       // allocation failed: the fallback record serves all
};

struct ThreadQueryRecord;

// The query records of the process. Owner: the core.
// - lock guards slot and records. The slot is allocated once, by the first thread that
//   needs it, and freed at unload.
// - records links every thread's record, so that the unload frees the records of threads
//   that are still alive; a thread's detach frees its own.
// - A record's contents belong to its thread, which changes them without the lock.
// - fallback serves every thread when no index or no record can be had; it is shared
//   without a lock, so threads that meet there may see each other's paths.
struct QueryState {
    SysLock lock;
    uint32 slot;
    ThreadQueryRecord* records;
    QueryRecord fallback;
};

extern QueryState gQueryState;

// The calling thread's record, allocated on first use, or the fallback record.
QueryRecord* CurrentQueryRecord();
// The calling thread's record without allocating one; the fallback record when the thread
// has none and the fallback holds a query (one that a thread whose record could not be
// had put there); else null.
QueryRecord* PeekQueryRecord();
// Frees the calling thread's record, if it has one.
void FreeQueryRecord();
// At unload: frees the records of every thread and the thread-local index.
void ReleaseQueryRecordSlot();

#endif
