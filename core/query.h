// The per-thread record of the last path that IsSupported or IsSupportedW accepted.
#ifndef MORVANE_CORE_QUERY_H
#define MORVANE_CORE_QUERY_H

#include "types.h"

struct QueryRecord {
    char16_t path[kPathUnits];  // empty: the thread has no current query
    uint32 blockPos;            // command block of the type the path matched
};

enum : uint32 {
    kSlotUnallocated = 0xFFFFFFFEu,  // no index allocated yet
    kSlotFailed = 0xFFFFFFFFu,       // allocation failed: the fallback record serves all
};

extern uint32 gQueryRecordSlot;
extern QueryRecord gFallbackQueryRecord;

// The calling thread's record, allocated on first use, or the fallback record.
QueryRecord* CurrentQueryRecord();
// The calling thread's record without allocating one, or null.
QueryRecord* PeekQueryRecord();
// Frees the calling thread's record, if it has one.
void FreeQueryRecord();
// Frees the thread-local index at unload.
void ReleaseQueryRecordSlot();

#endif
