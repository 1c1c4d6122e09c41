#include "work_directory.h"

#include "../core/host_interface.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/temp_name.h"
#include "file_list.h"

namespace {

bool IsFree(const char16_t* name) { return SysGetFileAttributes(name) == SysInvalidAttributes; }

// The creation of the folder is the claim of its name.
NameClaim ClaimWorkDirectory(const char16_t* name, uint32, void*) {
    if (!IsFree(name)) return NameClaim::Taken;
    if (SysCreateDirectory(name)) return NameClaim::Had;
    // Taken between the test and the creation, by another process: go on.
    return IsFree(name) ? NameClaim::Failed : NameClaim::Taken;
}

}  // namespace

int32 EnsureWorkDirectory(intptr sizeArgument) {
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
    char16_t* name = gArchiveState.workDirectory;
    RemoveDirectoryContents(name);
    uint32 attributes = SysGetFileAttributes(name);
    if (attributes != SysInvalidAttributes && (attributes & SysAttrDirectory)) return 1;
    // Removed by someone else: made again, if the name is still free.
    if (SysCreateDirectory(name)) return 1;
    name[0] = 0;
    return 0;
}

int32 RemoveDirectoryTree(const char16_t* path) {
    if (TextLength(path) < 8) return 0;
    RemoveDirectoryContents(path);
    return SysRemoveDirectory(path);
}

void RemoveDirectoryContents(const char16_t* path) {
    if (TextLength(path) < 8) return;
    // The entry and two paths are large: they stay off the stack of a deep walk.
    SysFindData* entry = (SysFindData*)SysHeapAlloc(sizeof(SysFindData) + 2 * kPathUnits * sizeof(char16_t));
    if (entry != nullptr) {
        char16_t* pattern = (char16_t*)(entry + 1);
        char16_t* full = pattern + kPathUnits;
        SysHandle search = TextFormat(pattern, kPathUnits, u"%s\\*", path) < kPathUnits
                               ? SysFindFirstFile(pattern, entry)
                               : SYS_INVALID_HANDLE;
        if (search != SYS_INVALID_HANDLE) {
            do {
                if (TextEqual(entry->name, u".") || TextEqual(entry->name, u"..")) continue;
                // A cut path would name another file: such an entry stays.
                if (TextFormat(full, kPathUnits, u"%s\\%s", path, entry->name) >= kPathUnits) continue;
                uint32 attributes = entry->attributes;
                if (attributes & SysAttrReadOnly) SysSetFileAttributes(full, SysAttrNormal);
                if (attributes & SysAttrReparsePoint) {
                    // Never through a link: only the link itself goes.
                    if (attributes & SysAttrDirectory)
                        SysRemoveDirectory(full);
                    else
                        SysDeleteFile(full);
                } else if (attributes & SysAttrDirectory) {
                    RemoveDirectoryTree(full);
                } else {
                    SysDeleteFile(full);
                }
            } while (SysFindNextFile(search, entry));
            SysFindClose(search);
        }
        SysHeapFree(entry);
    }
}

void ReleaseArchiveState() {
    DiscardListCache();
    RemoveDirectoryTree(gArchiveState.workDirectory);
}
