#include "conversion.h"

#include "../core/definition.h"
#include "../core/query.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "bitmap.h"
#include "leftovers.h"

namespace {

// Missing or a folder: a failed query has every bit set, the folder bit too.
bool IsMissingOrFolder(const char16_t* path) { return (SysGetFileAttributes(path) & SysAttrDirectory) != 0; }

void Report(ProgressCallback progress, int32 numerator, intptr hostData) {
    if (progress != nullptr) progress(numerator, 100, hostData);
}

// Writes the image into a new spill file; 1 when all of it was written.
int32 SpillImage(const void* image, intptr size, const char16_t* name) {
    SysHandle file = SysCreateFile(name, SysGenericWrite, 0, SysCreateNew, SysAttrNormal);
    if (file == SYS_INVALID_HANDLE) return 0;
    uint32 written = 0;
    // One write call moves at most 32 bits' worth; a larger image cannot be spilled.
    int32 whole = size >= 0 && (uint64)size <= 0xFFFFFFFFu &&
                  SysWriteFile(file, image, (uint32)size, &written) && written == (uint64)size;
    SysCloseHandle(file);
    if (!whole) DeleteTempFile(name);
    return whole;
}

// The claim of a picture request's name: the name is free and its number is the
// request's own or can be marked.
NameClaim ClaimPictureName(const char16_t* name, uint32 number, void* context) {
    PictureNames* names = (PictureNames*)context;
    if (!IsFreeName(name)) return NameClaim::Taken;
    for (uint32 i = 0; i < names->count; i++)
        if (names->numbers[i] == number) return NameClaim::Had;
    if (names->count == 2) return NameClaim::Failed;  // a request makes two searches at most
    char16_t* mark = names->marks[names->count];
    // Shorter than the name, which fits.
    TextFormat(mark, kPathUnits, u"%s\\mvim%u", names->folder, number);
    NameClaim claim = ClaimByCreating(mark, NewEntry::EmptyFile);
    if (claim == NameClaim::Had) names->numbers[names->count++] = number;
    return claim;
}

}  // namespace

void ReleasePictureNames(PictureNames* names) {
    for (uint32 i = 0; i < names->count; i++) DeleteTempFile(names->marks[i]);
    names->count = 0;
}

int32 TempNameSearch(const char16_t* folder, const char16_t* suffix, intptr sizeArgument, uint32* budget,
                     char16_t* name, ClaimName claim, void* context) {
    TempNamePattern pattern = {folder, u"mvim", suffix};
    return SearchTempName(pattern, (uint32)sizeArgument + 1, TempNameStep(sizeArgument), budget, name, claim, context);
}

int32 ConvertToTempBitmap(RequestDefinitions* definitions, PictureNames* names, const void* source,
                          intptr sizeArgument, uint32 flags, ProgressCallback progress, intptr hostData,
                          char16_t* bitmapPath) {
    uint32 budget = kNameBudget;
    Report(progress, 0, hostData);
    char16_t spill[kPathUnits];
    spill[0] = 0;
    char16_t folder[kPathUnits];
    const char16_t* sourcePath;
    uint32 blockPos = 0;

    if (InputKind(flags) == InputFile) {
        sourcePath = (const char16_t*)source;
        if (!FindTypeForPath(definitions, sourcePath, &blockPos)) return UnknownFormat;
    } else if (InputKind(flags) == InputMemory) {
        QueryRecord* record = PeekQueryRecord();
        if (record == nullptr || record->path[0] == 0) return NotImplemented;
        // The recorded position may belong to a text released since: match the path again.
        if (!FindTypeForPath(definitions, record->path, &blockPos)) return UnknownFormat;
        sourcePath = record->path;
        if (IsMissingOrFolder(record->path)) {
            uint32 folderLength = SysGetTempPath(kPathUnits, folder);
            if (folderLength == 0 || folderLength >= kPathUnits) return FileReadError;
            int32 dot = TextFindLast(record->path, u'.');
            if (dot < 0) return UnknownFormat;
            names->folder = folder;
            if (!TempNameSearch(folder, record->path + dot, sizeArgument, &budget, spill, ClaimPictureName, names) ||
                !SpillImage(source, sizeArgument, spill)) {
                spill[0] = 0;
                return FileReadError;
            }
            sourcePath = spill;
        }
    } else {
        return NotImplemented;
    }

    int32 result = Success;
    int32 ran = 0;
    uint32 folderLength = 0;
    if (IsMissingOrFolder(sourcePath)) {
        result = FileReadError;
    } else {
        Report(progress, 10, hostData);
        folderLength = SysGetTempPath(kPathUnits, folder);
        // An exhausted search ends on a taken name: never hand that to a command.
        names->folder = folder;
        if (folderLength == 0 || folderLength >= kPathUnits ||
            !TempNameSearch(folder, u".bmp", sizeArgument, &budget, bitmapPath, ClaimPictureName, names)) {
            result = FileReadError;
        } else {
            ran = 1;
            result = RunCommandBlock(definitions->taken, &blockPos, sourcePath, bitmapPath);
        }
    }
    // What a failed block may have half written is never read, and does not stay.
    if (ran && result != Success) DeleteTempBitmap(bitmapPath);
    if (spill[0] != 0) DeleteTempFile(spill);
    if (result == Success) Report(progress, 50, hostData);
    return result;
}
