#include "query.h"

#include "sys.h"

struct ThreadQueryRecord {
    QueryRecord record;  // first: the slot's value points at both
    ThreadQueryRecord* next;
    ThreadQueryRecord* previous;
};

QueryState gQueryState = {{}, kSlotUnallocated, nullptr, {}};

namespace {

// The slot, allocated first when allocate is set and there is none yet.
uint32 QuerySlot(bool allocate) {
    SysAcquireLock(&gQueryState.lock);
    if (allocate && gQueryState.slot == kSlotUnallocated) gQueryState.slot = SysTlsAlloc();
    uint32 slot = gQueryState.slot;
    SysReleaseLock(&gQueryState.lock);
    return slot;
}

// Takes the record out of the list; the caller holds the lock.
void Unlink(ThreadQueryRecord* owned) {
    SysAssertLockHeld(&gQueryState.lock);
    if (owned->previous != nullptr)
        owned->previous->next = owned->next;
    else
        gQueryState.records = owned->next;
    if (owned->next != nullptr) owned->next->previous = owned->previous;
}

}  // namespace

QueryRecord* CurrentQueryRecord() {
    uint32 slot = QuerySlot(true);
    if (slot == kSlotFailed) return &gQueryState.fallback;
    ThreadQueryRecord* owned = (ThreadQueryRecord*)SysTlsGetValue(slot);
    if (owned != nullptr) return &owned->record;
    owned = (ThreadQueryRecord*)SysHeapAlloc(sizeof(ThreadQueryRecord));
    if (owned == nullptr) return &gQueryState.fallback;
    if (!SysTlsSetValue(slot, owned)) {
        SysHeapFree(owned);
        return &gQueryState.fallback;
    }
    owned->record.path[0] = 0;
    owned->record.blockPos = 0;
    SysAcquireLock(&gQueryState.lock);
    owned->previous = nullptr;
    owned->next = gQueryState.records;
    if (owned->next != nullptr) owned->next->previous = owned;
    gQueryState.records = owned;
    SysReleaseLock(&gQueryState.lock);
    return &owned->record;
}

QueryRecord* PeekQueryRecord() {
    uint32 slot = QuerySlot(false);
    if (slot == kSlotUnallocated) return nullptr;
    if (slot == kSlotFailed) return &gQueryState.fallback;
    ThreadQueryRecord* owned = (ThreadQueryRecord*)SysTlsGetValue(slot);
    if (owned != nullptr) return &owned->record;
    // A thread whose own record could not be had put its query in the fallback.
    return gQueryState.fallback.path[0] != 0 ? &gQueryState.fallback : nullptr;
}

void FreeQueryRecord() {
    SysAcquireLock(&gQueryState.lock);
    uint32 slot = gQueryState.slot;
    ThreadQueryRecord* owned = slot < kSlotUnallocated ? (ThreadQueryRecord*)SysTlsGetValue(slot) : nullptr;
    if (owned != nullptr) {
        Unlink(owned);
        SysHeapFree(owned);
        SysTlsSetValue(slot, nullptr);
    }
    SysReleaseLock(&gQueryState.lock);
}

void ReleaseQueryRecordSlot() {
    SysAcquireLock(&gQueryState.lock);
    // Threads that are still alive get no detach of their own after this.
    while (gQueryState.records != nullptr) {
        ThreadQueryRecord* owned = gQueryState.records;
        gQueryState.records = owned->next;
        SysHeapFree(owned);
    }
    if (gQueryState.slot < kSlotUnallocated) SysTlsFree(gQueryState.slot);
    gQueryState.slot = kSlotUnallocated;
    SysReleaseLock(&gQueryState.lock);
}
