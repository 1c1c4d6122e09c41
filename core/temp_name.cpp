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

NameClaim HoldOwnerFile(const char16_t* path, SysHandle* held) {
    for (int32 tries = 0; tries < 2; tries++) {
        SysHandle file = SysCreateFile(path, SysGenericWrite | SysDelete, SysShareRead, SysCreateNew,
                                       SysAttrNormal | SysFlagDeleteOnClose);
        if (file != SYS_INVALID_HANDLE) {
            *held = file;
            return NameClaim::Had;
        }
        uint32 error = SysGetLastError();
        // Made and deleted at once by another that judged it free: that other has it now.
        if (error == SysErrorSharingViolation) return NameClaim::Taken;
        uint32 attributes = SysGetFileAttributes(path);
        if (attributes == SysInvalidAttributes) {
            // Made by another and gone again meanwhile: passed over all the same, as
            // ClaimByCreating does. Windows answers access denied for a file whose
            // holder is closing it just now.
            if (error == SysErrorFileExists ||
                (error == SysErrorAccessDenied && SysGetLastError() == SysErrorAccessDenied))
                return NameClaim::Taken;
            SysSetLastError(error);
            return NameClaim::Failed;
        }
        // A file that can be deleted has no holder; anything else is never touched.
        if (tries != 0 || (attributes & (SysAttrDirectory | SysAttrReparsePoint | SysAttrReadOnly)) ||
            !SysDeleteFile(path))
            return NameClaim::Taken;
    }
    return NameClaim::Taken;
}

int32 TempNameNumber(const char16_t* name, const char16_t* stem, uint32* number) {
    int32 at = 0;
    for (; stem[at] != 0; at++)
        if (name[at] != stem[at]) return -1;
    int32 first = at;
    uint32 value = 0;
    for (; name[at] >= u'0' && name[at] <= u'9'; at++) {
        value = value * 10 + (uint32)(name[at] - u'0');
        if (value >= kTempNameNumbers) return -1;
    }
    if (at == first || (name[first] == u'0' && at > first + 1)) return -1;
    *number = value;
    return at;
}

void VisitTempEntries(const char16_t* folder, const char16_t* stem, TempEntryVisitor visit, void* context) {
    char16_t pattern[kPathUnits];
    if (TextFormat(pattern, kPathUnits, u"%s\\*", folder) >= kPathUnits) return;
    SysFindData data;
    SysHandle search = SysFindFirstFile(pattern, &data);
    if (search == SYS_INVALID_HANDLE) return;
    do {
        uint32 number = 0;
        int32 rest = TempNameNumber(data.name, stem, &number);
        char16_t path[kPathUnits];
        if (rest < 0 || TextFormat(path, kPathUnits, u"%s\\%s", folder, data.name) >= kPathUnits) continue;
        visit(context, path, number, data.name + rest, data.attributes);
    } while (SysFindNextFile(search, &data));
    SysFindClose(search);
}
