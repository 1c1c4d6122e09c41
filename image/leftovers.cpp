#include "leftovers.h"

#include "../core/temp_name.h"
#include "conversion.h"
#include "picture_cache.h"
#include "../core/text.h"

Leftovers gLeftovers;

namespace {

// 1 when nothing stays by that name: deleted now, or none there (also when none was
// ever written); else 0 with the reason in the last error.
int32 Remove(const char16_t* path) {
    if (SysDeleteFile(path)) return 1;
    uint32 error = SysGetLastError();
    uint32 attributes = SysGetFileAttributes(path);
    if (attributes == SysInvalidAttributes) return 1;
    // A converter that copies a read-only source leaves its copy so.
    if ((attributes & (SysAttrReadOnly | SysAttrDirectory)) == SysAttrReadOnly) {
        if (RemoveTempEntry(path, attributes)) return 1;
        error = SysGetLastError();
    }
    SysSetLastError(error);
    return 0;
}

// Tries every kept file, forgetting those that went. The caller holds the lock, or is the
// unload.
void RetryKept() {
    uint32 kept = 0;
    for (uint32 i = 0; i < gLeftovers.count; i++) {
        if (Remove(gLeftovers.paths[i])) continue;
        if (kept != i) TextCopy(gLeftovers.paths[kept], kPathUnits, gLeftovers.paths[i]);
        kept++;
    }
    gLeftovers.count = kept;
}

// Adds the path while a slot is free. The caller holds the lock, or is the unload.
void AddKept(const char16_t* path) {
    if (gLeftovers.count < kLeftoverSlots && TextLength(path) < kPathUnits)
        TextCopy(gLeftovers.paths[gLeftovers.count++], kPathUnits, path);
}

// A file of a picture request found in the temporary folder: it goes with its number's
// mark, once that is held here, unless it is the mark itself, which goes as it is let go.
void SweepRequestFile(void* context, const char16_t* path, uint32 number, const char16_t* rest, uint32 attributes) {
    if ((rest[0] != 0 && rest[0] != u'.') ||
        ((attributes & SysAttrDirectory) && !(attributes & SysAttrReparsePoint)))
        return;
    const char16_t* folder = (const char16_t*)context;
    char16_t mark[kPathUnits];
    SysHandle held = nullptr;
    if (!FormatMark(folder, number, mark) || HoldOwnerFile(mark, &held) != NameClaim::Had) return;
    if (rest[0] != 0) RemoveTempEntry(path, attributes);
    SysCloseHandle(held);
}

}  // namespace

void SweepEndedRequests(const char16_t* folder) {
    if (SysInterlockedCompareExchange(&gLeftovers.swept, 1, 0) != 0) return;
    VisitTempEntries(folder, u"mvim", SweepRequestFile, (void*)folder);
}

void KeepLeftover(const char16_t* path) {
    SysAcquireLock(&gLeftovers.lock);
    AddKept(path);
    SysReleaseLock(&gLeftovers.lock);
}

void DeleteTempFileAtUnload(const char16_t* path) {
    if (!Remove(path)) AddKept(path);
}

int32 DeleteTempFile(const char16_t* path) {
    if (Remove(path)) return 1;
    uint32 error = SysGetLastError();
    KeepLeftover(path);
    SysSetLastError(error);
    return 0;
}

void RetryLeftovers() {
    SysAcquireLock(&gLeftovers.lock);
    RetryKept();
    SysReleaseLock(&gLeftovers.lock);
}

void ReleaseImageState() {
    ReleasePictureCache();
    RetryKept();
    RemovePictureFolder();
    SysInterlockedStore(&gLeftovers.swept, 0);
}
