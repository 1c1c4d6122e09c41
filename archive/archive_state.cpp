#include "archive_state.h"

ArchiveState gArchiveState;

ArchiveRequest::ArchiveRequest() {
    int32 self = (int32)SysGetCurrentThreadId();
    // Only this thread can have set the holder to its own identifier.
    nested = SysInterlockedLoad(&gArchiveState.holder) == self;
    if (nested) return;
    SysAcquireLock(&gArchiveState.lock);
    SysInterlockedStore(&gArchiveState.holder, self);
}

ArchiveRequest::~ArchiveRequest() {
    if (nested) return;
    SysInterlockedStore(&gArchiveState.holder, 0);
    SysReleaseLock(&gArchiveState.lock);
}
