#include "query.h"

#include "sys.h"

uint32 gQueryRecordSlot = kSlotUnallocated;
QueryRecord gFallbackQueryRecord;

QueryRecord* CurrentQueryRecord() {
    if (gQueryRecordSlot == kSlotUnallocated) gQueryRecordSlot = SysTlsAlloc();
    if (gQueryRecordSlot == kSlotFailed) return &gFallbackQueryRecord;
    QueryRecord* record = (QueryRecord*)SysTlsGetValue(gQueryRecordSlot);
    if (record != nullptr) return record;
    record = (QueryRecord*)SysHeapAlloc(sizeof(QueryRecord));
    if (record == nullptr) return &gFallbackQueryRecord;
    if (!SysTlsSetValue(gQueryRecordSlot, record)) {
        SysHeapFree(record);
        return &gFallbackQueryRecord;
    }
    record->path[0] = 0;
    record->blockPos = 0;
    return record;
}

QueryRecord* PeekQueryRecord() {
    if (gQueryRecordSlot == kSlotUnallocated) return nullptr;
    if (gQueryRecordSlot == kSlotFailed) return &gFallbackQueryRecord;
    return (QueryRecord*)SysTlsGetValue(gQueryRecordSlot);
}

void FreeQueryRecord() {
    if (gQueryRecordSlot >= kSlotUnallocated) return;
    QueryRecord* record = (QueryRecord*)SysTlsGetValue(gQueryRecordSlot);
    if (record == nullptr) return;
    SysHeapFree(record);
    SysTlsSetValue(gQueryRecordSlot, nullptr);
}

void ReleaseQueryRecordSlot() {
    if (gQueryRecordSlot < kSlotUnallocated) SysTlsFree(gQueryRecordSlot);
    gQueryRecordSlot = kSlotUnallocated;
}
