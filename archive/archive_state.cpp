#include "archive_state.h"

#include "folder_walk.h"

ArchiveState gArchiveState;

ArchiveRequest::ArchiveRequest(const void* source, intptr nameSeed, uint32 flags, intptr position)
    : next(nullptr), thread(SysGetCurrentThreadId()), nested(0), source(source), flags(flags), nameSeed(nameSeed),
      position(position), entry(nullptr) {
    path[0] = 0;
    SysAcquireLock(&gArchiveState.cache.lock);
    for (const ArchiveRequest* running = gArchiveState.requests; running != nullptr; running = running->next)
        if (running->thread == thread) nested = 1;
    next = gArchiveState.requests;
    gArchiveState.requests = this;
    SysReleaseLock(&gArchiveState.cache.lock);
}

ArchiveRequest::~ArchiveRequest() {
    SysAcquireLock(&gArchiveState.cache.lock);
    for (ArchiveRequest** at = &gArchiveState.requests; *at != nullptr; at = &(*at)->next) {
        if (*at != this) continue;
        *at = next;
        break;
    }
    CachedArchive* evicted = nullptr;
    if (entry != nullptr) {
        UnpinCachedArchive(&gArchiveState.cache, entry);
        // Only after the unpin can this request's own entry be among those taken.
        evicted = TakeEvictedArchives(&gArchiveState.cache);
    }
    SysReleaseLock(&gArchiveState.cache.lock);
    FreeCachedArchives(evicted);
}

void ReleaseArchiveState() {
    ReleaseArchiveCache(&gArchiveState.cache);
    // Let go of first, so that the owner file goes before the folder is emptied.
    if (gArchiveState.workOwner != nullptr) SysCloseHandle(gArchiveState.workOwner);
    gArchiveState.workOwner = nullptr;
    RemoveDirectoryTree(gArchiveState.workDirectory);
    SysInterlockedStore(&gArchiveState.swept, 0);
}
