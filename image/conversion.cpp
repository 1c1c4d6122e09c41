#include "conversion.h"

#include "../core/definition.h"
#include "../core/query.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "bitmap.h"
#include "leftovers.h"
#include "picture_cache.h"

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
    char16_t mark[kPathUnits];
    FormatMark(names->folder, number, mark);
    SysHandle held = nullptr;
    NameClaim claim = HoldOwnerFile(mark, &held);
    if (claim != NameClaim::Had) return claim;
    // The request that held the number until just now may have left a file by this name
    // when it let go (the spill file of a kept picture, a leftover): free once marked, the
    // name stays free until this request is done. Let go, the mark goes with its handle.
    if (!IsFreeName(name)) {
        SysCloseHandle(held);
        return NameClaim::Taken;
    }
    names->marks[names->count] = held;
    names->numbers[names->count++] = number;
    return claim;
}

// Takes the temporary folder for the request's names: 1, or 0 when it cannot be had or
// does not fit. The first time in the process, what requests of ended processes left
// there goes.
int32 TakeTempFolder(PictureNames* names) {
    if (names->folder[0] != 0) return 1;
    uint32 length = SysGetTempPath(kPathUnits, names->folder);
    if (length != 0 && length < kPathUnits) {
        SweepEndedRequests(names->folder);
        return 1;
    }
    names->folder[0] = 0;
    return 0;
}

}  // namespace

void ReleasePictureNames(PictureNames* names) {
    for (uint32 i = 0; i < names->count; i++) {
        // Closing deletes it. A delete of its name after that could meet another
        // request's mark of the number.
        SysCloseHandle(names->marks[i]);
    }
    names->count = 0;
}

int32 TempNameSearch(const char16_t* folder, const char16_t* suffix, intptr sizeArgument, uint32* budget,
                     char16_t* name, ClaimName claim, void* context) {
    TempNamePattern pattern = {folder, u"mvim", suffix};
    return SearchTempName(pattern, (uint32)sizeArgument + 1, TempNameStep(sizeArgument), budget, name, claim, context);
}

PictureRequest::PictureRequest(uint32 block, const void* source, intptr sizeArgument, uint32 flags)
    : block(block), source(source), sizeArgument(sizeArgument), flags(flags), type(nullptr), blockPos(0),
      sourcePath(nullptr),
      spillNeeded(0), keepSpill(0) {
    recorded[0] = 0;
    spill[0] = 0;
    names.count = 0;
    names.folder[0] = 0;
    bitmapPath[0] = 0;
}

PictureRequest::~PictureRequest() {
    if (spill[0] != 0) DeleteTempFile(spill);
    ReleasePictureNames(&names);
}

int32 FindPictureSource(PictureRequest* request) {
    const char16_t* path;
    if (InputKind(request->flags) == InputFile) {
        path = (const char16_t*)request->source;
    } else if (InputKind(request->flags) == InputMemory) {
        QueryRecord* record = PeekQueryRecord();
        if (record == nullptr || record->path[0] == 0) return NotImplemented;
        // The request's own copy: the record is the thread's, and changes with its next query.
        TextCopy(request->recorded, kPathUnits, record->path);
        path = request->recorded;
    } else {
        return NotImplemented;
    }
    // For memory input the recorded position may belong to a text released since: the
    // path is matched again. Whatever has no preview block to run leaves the host to the
    // full picture.
    const TypeEntry* type = nullptr;
    if (!FindTypeForPath(&request->definitions, path, &type))
        return request->block == kPreviewBlock ? NotImplemented : UnknownFormat;
    request->type = type;
    request->blockPos = request->block == kPreviewBlock ? type->previewPos : type->blockPos;
    if (request->blockPos == 0) return NotImplemented;
    request->sourcePath = path;
    if (InputKind(request->flags) == InputMemory) request->spillNeeded = IsMissingOrFolder(path);
    return Success;
}

int32 ConvertToTempBitmap(PictureRequest* request, ProgressCallback progress, intptr hostData) {
    uint32 budget = kNameBudget;
    PictureNames* names = &request->names;
    if (request->spillNeeded) {
        if (!TakeTempFolder(names)) return FileReadError;
        int32 dot = TextFindLast(request->recorded, u'.');
        if (dot < 0) return UnknownFormat;
        if (!TempNameSearch(names->folder, request->recorded + dot, request->sizeArgument, &budget, request->spill,
                            ClaimPictureName, names) ||
            !SpillImage(request->source, request->sizeArgument, request->spill)) {
            request->spill[0] = 0;
            return FileReadError;
        }
        request->sourcePath = request->spill;
    }

    int32 result = Success;
    int32 ran = 0;
    if (IsMissingOrFolder(request->sourcePath)) {
        result = FileReadError;
    } else {
        Report(progress, 10, hostData);
        // An exhausted search ends on a taken name: never hand that to a command.
        if (!TakeTempFolder(names) || !TempNameSearch(names->folder, u".bmp", request->sizeArgument, &budget,
                                                      request->bitmapPath, ClaimPictureName, names)) {
            result = FileReadError;
        } else {
            ran = 1;
            // A type without a command is a fault of the definition file, told in a box; a
            // preview block without one makes no preview, which the bitmap's absence tells
            // quietly.
            uint32 position = request->blockPos;
            if (request->block == kPreviewBlock)
                result = RunCommandBlock(request->definitions.taken, &position, request->sourcePath, request->bitmapPath);
            else
                result = RunTypeBlock(request->definitions.taken, request->type, request->sourcePath, request->bitmapPath);
        }
    }
    // What a failed block may have half written is never read, and does not stay.
    if (ran && result != Success) DeleteTempBitmap(request->bitmapPath);
    // One attempt: a spill file that stays is kept for later by DeleteTempFile.
    if (request->spill[0] != 0 && (result != Success || !request->keepSpill)) {
        DeleteTempFile(request->spill);
        request->spill[0] = 0;
    }
    if (result == Success) Report(progress, 50, hostData);
    return result;
}
