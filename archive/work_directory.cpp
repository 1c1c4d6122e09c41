#include "work_directory.h"

#include "../core/host_interface.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/temp_name.h"
#include "archive_cache.h"
#include "folder_walk.h"

namespace {

// The owner file of a work directory: "<folder>\owner". No archive's folder below it
// has that name: theirs are numbers. It may be longer than a name of kPathUnits, which
// the seam takes. 1 when the path fits kOwnerUnits.
enum : uint32 { kOwnerUnits = kPathUnits + 8 };
int32 FormatOwnerFile(const char16_t* folder, char16_t* owner) {
    return TextFormat(owner, kOwnerUnits, u"%s\\owner", folder) < kOwnerUnits;
}

// The creation of the folder is the claim of its name, and the owner file held in it
// keeps it this process's: until that is held, another process's sweep may take the
// empty folder for one whose process ended, and remove it.
NameClaim ClaimWorkDirectory(const char16_t* name, uint32, void*) {
    if (!IsFreeName(name)) return NameClaim::Taken;
    NameClaim claim = ClaimByCreating(name, NewEntry::Folder);
    if (claim != NameClaim::Had) return claim;
    char16_t owner[kOwnerUnits];
    claim = FormatOwnerFile(name, owner) ? HoldOwnerFile(owner, &gArchiveState.workOwner) : NameClaim::Failed;
    if (claim == NameClaim::Had) return claim;
    uint32 error = SysGetLastError();
    // Removed by a sweep meanwhile: passed over like a name taken. A folder that holds
    // another's owner file is that other's now.
    if (claim == NameClaim::Failed && IsFreeName(name)) return NameClaim::Taken;
    if (claim == NameClaim::Failed) SysRemoveDirectory(name);
    SysSetLastError(error);
    return claim;
}

// What a removal passes over, and whether everything else went.
struct Removal {
    int32 complete;       // 0 once something could not be deleted
    const char16_t* kept; // the owner file that its holder lets go of itself, or null
};

// Deletes each entry in its turn: a link as a link (nothing behind it is reached), a
// folder once its entries are gone. What cannot be deleted is passed over, so that all
// else goes; complete becomes 0 then.
int32 RemoveEntry(void* context, const WalkEntry& found) {
    Removal* removal = (Removal*)context;
    int32* complete = &removal->complete;
    if (found.event == WalkEvent::LeaveFolder) {
        if (!SysRemoveDirectory(found.path)) *complete = 0;
        return WalkGoOn;
    }
    if (removal->kept != nullptr && TextEqual(found.path, removal->kept)) return WalkGoOn;
    uint32 attributes = found.data->attributes;
    if (found.event == WalkEvent::EnterFolder) {
        // On the way in, while its entries are still there: on the stand-in a read-only
        // folder (one without write permission) lets none of them go.
        if (attributes & SysAttrReadOnly) SysSetFileAttributes(found.path, SysAttrNormal);
        return WalkGoOn;
    }
    if (!RemoveTempEntry(found.path, attributes)) *complete = 0;
    return WalkGoOn;
}

// A folder that was replaced by a link, or by a file, is removed alone (links only when
// linksOnly): 1 when the path names such a thing, removed or not, with *removed set; 0
// when it names a real folder or nothing.
int32 RemoveIfNotFolder(const char16_t* path, int32 linksOnly, int32* removed) {
    uint32 attributes = SysGetFileAttributes(path);
    *removed = 0;
    if (attributes == SysInvalidAttributes) return 0;
    if (!(attributes & SysAttrReparsePoint) && (attributes & SysAttrDirectory)) return 0;
    if (linksOnly && !(attributes & SysAttrReparsePoint)) return 1;
    *removed = RemoveTempEntry(path, attributes);
    return 1;
}

// Deletes everything below the folder, but not the folder, nor kept (an owner file that
// its holder lets go of itself; null: none). Paths of fewer than 8 units are never
// touched. A link is removed as a link: nothing it points to is deleted. Success when
// everything in it went; else why not: the walk's reason (OutOfMemory, FileReadError),
// or FileReadError for an entry that could not be deleted.
int32 RemoveDirectoryContents(const char16_t* path, const char16_t* kept) {
    if (TextLength(path) < 8) return FileReadError;
    Removal removal = {1, kept};
    int32 walked = WalkFolderTree(path, RemoveEntry, &removal);
    return walked != Success ? walked : removal.complete ? Success : FileReadError;
}

// Holds the owner file of the work directory anew, for a folder made again.
int32 HoldWorkOwner() {
    if (gArchiveState.workOwner != nullptr) SysCloseHandle(gArchiveState.workOwner);
    gArchiveState.workOwner = nullptr;
    char16_t owner[kOwnerUnits];
    return FormatOwnerFile(gArchiveState.workDirectory, owner) &&
           HoldOwnerFile(owner, &gArchiveState.workOwner) == NameClaim::Had;
}

// A work directory of another process, found in the temporary folder: removed when its
// owner file is not held, which tells that its process has ended. Nothing else of that
// name is touched: a file or a link there is not a work directory.
void SweepWorkDirectory(void*, const char16_t* path, uint32, const char16_t* rest, uint32 attributes) {
    if (!TextEqual(rest, u".tmp") || (attributes & SysAttrReparsePoint) || !(attributes & SysAttrDirectory)) return;
    char16_t owner[kOwnerUnits];
    SysHandle held = nullptr;
    if (!FormatOwnerFile(path, owner) || HoldOwnerFile(owner, &held) != NameClaim::Had) return;
    // Held here, the folder is this process's until it is empty: no other sweep removes
    // it meanwhile, and no process names it (the name is taken while it stands).
    RemoveDirectoryContents(path, owner);
    SysCloseHandle(held);
    SysRemoveDirectory(path);
}

}  // namespace

void SweepEndedWorkDirectories() {
    if (SysInterlockedCompareExchange(&gArchiveState.swept, 1, 0) != 0) return;
    char16_t folder[kPathUnits];
    uint32 length = SysGetTempPath(kPathUnits, folder);
    if (length == 0 || length >= kPathUnits) return;
    VisitTempEntries(folder, u"mvar", SweepWorkDirectory, nullptr);
}

int32 EnsureWorkDirectory(intptr sizeArgument) {
    SysAssertLockHeld(&gArchiveState.cache.lock);
    char16_t* name = gArchiveState.workDirectory;
    if (name[0] != 0) return Success;
    char16_t folder[kPathUnits];
    uint32 length = SysGetTempPath(kPathUnits, folder);
    uint32 budget = kWorkNameBudget;
    TempNamePattern pattern = {folder, u"mvar", u".tmp"};
    if (length == 0 || length >= kPathUnits ||
        !SearchTempName(pattern, (uint32)sizeArgument, TempNameStep(sizeArgument), &budget, name, ClaimWorkDirectory,
                        nullptr)) {
        name[0] = 0;
        return FileReadError;
    }
    return Success;
}

int32 ClearWorkDirectory() {
    SysAssertLockHeld(&gArchiveState.cache.lock);
    char16_t* name = gArchiveState.workDirectory;
    int32 removed = 0;
    int32 emptied = FileReadError;
    // A link that a command left in the folder's place goes alone (nothing behind it is
    // touched) and the folder is made again; a file there may be another's, and stays.
    char16_t owner[kOwnerUnits];
    if (!RemoveIfNotFolder(name, 1, &removed))
        emptied = RemoveDirectoryContents(name, FormatOwnerFile(name, owner) ? owner : nullptr);
    uint32 attributes = SysGetFileAttributes(name);
    // What could not go would be listed with the next archive: the request fails, and the
    // next emptying or the unload tries again. So with a link that could not be removed.
    if (attributes != SysInvalidAttributes && (attributes & SysAttrDirectory) && !(attributes & SysAttrReparsePoint))
        return emptied;
    if (attributes != SysInvalidAttributes && (attributes & SysAttrReparsePoint)) return FileReadError;
    if (attributes == SysInvalidAttributes) {
        // Removed by someone else: made again, if the name is still free, and held again.
        if (SysCreateDirectory(name)) {
            if (HoldWorkOwner()) return Success;
            SysRemoveDirectory(name);
            name[0] = 0;
            return FileReadError;
        }
        // Something is there although it could not be queried: the name is kept, so that
        // the next request or the unload sees to it.
        if (SysGetLastError() == SysErrorAlreadyExists) return FileReadError;
    }
    name[0] = 0;
    if (gArchiveState.workOwner != nullptr) SysCloseHandle(gArchiveState.workOwner);
    gArchiveState.workOwner = nullptr;
    return FileReadError;
}

int32 RemoveDirectoryTree(const char16_t* path) {
    if (TextLength(path) < 8) return 0;
    int32 removed = 0;
    if (RemoveIfNotFolder(path, 0, &removed)) return removed;
    RemoveDirectoryContents(path, nullptr);
    return SysRemoveDirectory(path);
}

void ReleaseArchiveState() {
    ReleaseArchiveCache(&gArchiveState.cache);
    // Let go of first, so that the owner file goes before the folder is emptied.
    if (gArchiveState.workOwner != nullptr) SysCloseHandle(gArchiveState.workOwner);
    gArchiveState.workOwner = nullptr;
    RemoveDirectoryTree(gArchiveState.workDirectory);
    SysInterlockedStore(&gArchiveState.swept, 0);
}
