#include "work_directory.h"

#include "../core/host_interface.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/temp_name.h"
#include "archive_cache.h"
#include "folder_walk.h"

namespace {

// The creation of the folder is the claim of its name.
NameClaim ClaimWorkDirectory(const char16_t* name, uint32, void*) {
    return IsFreeName(name) ? ClaimByCreating(name, NewEntry::Folder) : NameClaim::Taken;
}

// Deletes each entry in its turn: a link as a link (nothing behind it is reached), a
// folder once its entries are gone. What cannot be deleted is passed over, so that all
// else goes; *complete becomes 0 then.
int32 RemoveEntry(void* context, const WalkEntry& found) {
    int32* complete = (int32*)context;
    if (found.event == WalkEvent::LeaveFolder) {
        if (!SysRemoveDirectory(found.path)) *complete = 0;
        return WalkGoOn;
    }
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

// Deletes everything below the folder, but not the folder. Paths of fewer than 8 units
// are never touched. A link is removed as a link: nothing it points to is deleted.
// Success when everything in it went; else why not: the walk's reason (OutOfMemory,
// FileReadError), or FileReadError for an entry that could not be deleted.
int32 RemoveDirectoryContents(const char16_t* path) {
    if (TextLength(path) < 8) return FileReadError;
    int32 complete = 1;
    int32 walked = WalkFolderTree(path, RemoveEntry, &complete);
    return walked != Success ? walked : complete ? Success : FileReadError;
}

}  // namespace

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
    if (!RemoveIfNotFolder(name, 1, &removed)) emptied = RemoveDirectoryContents(name);
    uint32 attributes = SysGetFileAttributes(name);
    // What could not go would be listed with the next archive: the request fails, and the
    // next emptying or the unload tries again. So with a link that could not be removed.
    if (attributes != SysInvalidAttributes && (attributes & SysAttrDirectory) && !(attributes & SysAttrReparsePoint))
        return emptied;
    if (attributes != SysInvalidAttributes && (attributes & SysAttrReparsePoint)) return FileReadError;
    if (attributes == SysInvalidAttributes) {
        // Removed by someone else: made again, if the name is still free.
        if (SysCreateDirectory(name)) return Success;
        // Something is there although it could not be queried: the name is kept, so that
        // the next request or the unload sees to it.
        if (SysGetLastError() == SysErrorAlreadyExists) return FileReadError;
    }
    name[0] = 0;
    return FileReadError;
}

int32 RemoveDirectoryTree(const char16_t* path) {
    if (TextLength(path) < 8) return 0;
    int32 removed = 0;
    if (RemoveIfNotFolder(path, 0, &removed)) return removed;
    RemoveDirectoryContents(path);
    return SysRemoveDirectory(path);
}

void ReleaseArchiveState() {
    ReleaseArchiveCache(&gArchiveState.cache);
    RemoveDirectoryTree(gArchiveState.workDirectory);
}
