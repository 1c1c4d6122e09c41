#include "leftovers.h"

#include "../core/temp_name.h"
#include "../core/sys.h"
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

// A folder of kept pictures whose owner file is not held: its process ended. Held here,
// it is this process's until it is gone; its files go (nothing below them: they are
// files), and the owner file with its handle.
void SweepKeptPictureFolder(const char16_t* path) {
    char16_t owner[kPathUnits];
    char16_t pattern[kPathUnits];
    SysHandle held = nullptr;
    if (!FormatPictureOwner(path, owner) || TextFormat(pattern, kPathUnits, u"%s\\*", path) >= kPathUnits ||
        HoldOwnerFile(owner, &held) != NameClaim::Had)
        return;
    SysFindData data;
    SysHandle search = SysFindFirstFile(pattern, &data);
    if (search != SYS_INVALID_HANDLE) {
        do {
            char16_t file[kPathUnits];
            if ((data.attributes & SysAttrDirectory) && !(data.attributes & SysAttrReparsePoint)) continue;
            if (TextFormat(file, kPathUnits, u"%s\\%s", path, data.name) >= kPathUnits || TextEqual(file, owner)) continue;
            RemoveTempEntry(file, data.attributes);
        } while (SysFindNextFile(search, &data));
        SysFindClose(search);
    }
    SysCloseHandle(held);
    SysRemoveDirectory(path);
}

// A file of a picture request found in the temporary folder: it goes with its number's
// mark, once that is held here, unless it is the mark itself, which goes as it is let go.
// A folder "mvim<n>.tmp" of kept pictures goes likewise when its process has ended.
void SweepRequestFile(void* context, const char16_t* path, uint32 number, const char16_t* rest, uint32 attributes) {
    const bool folder = (attributes & SysAttrDirectory) && !(attributes & SysAttrReparsePoint);
    if ((rest[0] != 0 && rest[0] != u'.') || (folder && !TextEqual(rest, u".tmp"))) return;
    const char16_t* temp = (const char16_t*)context;
    char16_t mark[kPathUnits];
    SysHandle held = nullptr;
    if (!FormatMark(temp, number, mark) || HoldOwnerFile(mark, &held) != NameClaim::Had) return;
    if (folder) SweepKeptPictureFolder(path);
    else if (rest[0] != 0) RemoveTempEntry(path, attributes);
    SysCloseHandle(held);
}

}  // namespace

int32 FormatPictureOwner(const char16_t* folder, char16_t* owner) {
    return TextFormat(owner, kPathUnits, u"%s\\owner", folder) < kPathUnits;
}

int32 FormatMark(const char16_t* folder, uint32 number, char16_t* mark) {
    return TextFormat(mark, kPathUnits, u"%s\\mvim%u", folder, number) < kPathUnits;
}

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

void RetryLeftoversAtUnload() { RetryKept(); }
