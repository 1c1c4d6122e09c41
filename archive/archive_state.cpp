#include "archive_state.h"

ArchiveState gArchiveState;

namespace {

// The holder as it stands: a compare-exchange that never changes it reads it.
int32 Holder() { return SysInterlockedCompareExchange(&gArchiveState.holder, 0, 0); }

}  // namespace

ArchiveRequest::ArchiveRequest() {
    int32 self = (int32)SysGetCurrentThreadId();
    // Only this thread can have set the holder to its own identifier.
    nested = Holder() == self;
    if (nested) return;
    SysAcquireLock(&gArchiveState.lock);
    SysInterlockedCompareExchange(&gArchiveState.holder, self, 0);
}

ArchiveRequest::~ArchiveRequest() {
    if (nested) return;
    SysInterlockedCompareExchange(&gArchiveState.holder, 0, Holder());
    SysReleaseLock(&gArchiveState.lock);
}
