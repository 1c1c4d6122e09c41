#include "temp_name.h"

#include "sys.h"
#include "text.h"

// An odd step shares no factor with the 2048 numbers, so a search visits all of them
// before one comes again. An even step came back early, and one of 2048 (size arguments
// of 4090 and 4091 bytes) never left its seed: it goes one further.
uint32 TempNameStep(intptr sizeArgument) { return ((uint32)(sizeArgument / 2) + 3) | 1; }

int32 SearchTempName(const TempNamePattern& pattern, uint32 seed, uint32 step, uint32* budget, char16_t* name,
                     ClaimName claim, void* context) {
    uint32 n = seed & (kTempNameNumbers - 1);
    for (bool first = true;; first = false) {
        if (!first) {
            n = (n + step) & (kTempNameNumbers - 1);
            if (*budget == 0 || --*budget == 0) return 0;
        }
        if (TextFormat(name, kPathUnits, u"%s\\%s%u%s", pattern.folder, pattern.stem, n, pattern.suffix) >= kPathUnits)
            return 0;
        NameClaim result = claim(name, n, context);
        if (result == NameClaim::Had) return 1;
        if (result == NameClaim::Failed) return 0;
    }
}

bool IsFreeName(const char16_t* name) { return SysGetFileAttributes(name) == SysInvalidAttributes; }

NameClaim ClaimFreeName(const char16_t* name, uint32, void*) {
    return IsFreeName(name) ? NameClaim::Had : NameClaim::Taken;
}

NameClaim ClaimByCreating(const char16_t* path, NewEntry kind) {
    uint32 exists = SysErrorAlreadyExists;
    if (kind == NewEntry::Folder) {
        if (SysCreateDirectory(path)) return NameClaim::Had;
    } else {
        SysHandle file = SysCreateFile(path, SysGenericWrite, 0, SysCreateNew, SysAttrNormal);
        if (file != SYS_INVALID_HANDLE) {
            SysCloseHandle(file);
            return NameClaim::Had;
        }
        exists = SysErrorFileExists;
    }
    // Made by another between the test and the creation: passed over, even when the other
    // is done with it and has removed it again by now.
    if (SysGetLastError() == exists) return NameClaim::Taken;
    return IsFreeName(path) ? NameClaim::Failed : NameClaim::Taken;
}

int32 RemoveTempEntry(const char16_t* path, uint32 attributes) {
    if ((attributes & SysAttrReadOnly) && !SysSetFileAttributes(path, SysAttrNormal)) return 0;
    return (attributes & SysAttrDirectory) ? SysRemoveDirectory(path) : SysDeleteFile(path);
}
