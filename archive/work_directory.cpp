#include "work_directory.h"

#include "../core/host_interface.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "file_list.h"

char16_t gWorkDirectory[kPathUnits];

namespace {

// 1 when the name fits; the name is then formatted.
int32 FormatWorkName(char16_t* name, const char16_t* folder, uint32 n) {
    return TextFormat(name, kPathUnits, u"%s\\mvar%u.tmp", folder, n) < kPathUnits;
}

bool IsFree(const char16_t* name) { return SysGetFileAttributes(name) == SysInvalidAttributes; }

}  // namespace

int32 EnsureWorkDirectory(intptr sizeArgument) {
    if (gWorkDirectory[0] != 0) return Success;
    char16_t folder[kPathUnits];
    uint32 length = SysGetTempPath(kPathUnits, folder);
    char16_t* name = gWorkDirectory;
    uint32 n = (uint32)sizeArgument & 0x7FF;
    if (length == 0 || length >= kPathUnits || !FormatWorkName(name, folder, n)) {
        name[0] = 0;
        return FileReadError;
    }
    if (!IsFree(name)) {
        uint32 step = (uint32)(sizeArgument / 2) + 3;
        for (uint32 budget = kWorkNameBudget;;) {
            n = (n + step) & 0x7FF;
            if (--budget == 0) break;  // the name tried last stays, and is taken
            if (!FormatWorkName(name, folder, n)) {
                name[0] = 0;
                return FileReadError;
            }
            if (IsFree(name)) break;
        }
    }
    if (!SysCreateDirectory(name)) {
        name[0] = 0;
        return FileReadError;
    }
    return Success;
}

void ClearWorkDirectory() {
    RemoveDirectoryTree(gWorkDirectory);
    SysCreateDirectory(gWorkDirectory);
}

int32 RemoveDirectoryTree(const char16_t* path) {
    if (TextLength(path) < 8) return 0;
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
    return SysRemoveDirectory(path);
}

void ReleaseArchiveState() {
    DiscardListCache();
    RemoveDirectoryTree(gWorkDirectory);
}
