#include "conventions.h"

#include "host_interface.h"
#include "sys.h"
#include "text.h"

int32 AnsiToWidePath(const char* text, char16_t* path) {
    int32 written = SysMultiByteToWideChar(SysCodePageAnsi, SysPrecomposed, text, -1, path,
                                           kPathUnits);
    path[kPathUnits - 1] = 0;
    // A failed conversion may leave part of the text behind: never go on with it.
    if (written == 0) path[0] = 0;
    return written;
}

int32 NarrowingFailed() { return SysGetLastError() != SysErrorInsufficientBuffer; }

const void* WidenSourcePath(const void* source, uint32 flags, char16_t* path) {
    if (InputKind(flags) != InputFile) return source;
    if (AnsiToWidePath((const char*)source, path) == 0 && source != nullptr && NarrowingFailed()) return nullptr;
    return path;
}

int32 WideToAnsiField(const char16_t* text, char* field, int32 fieldSize) {
    // A cut conversion writes only whole characters and may stop short of the last byte:
    // nothing the field held before may become part of the text.
    FillBytes(field, 0, (usize)fieldSize);
    int32 written = SysWideCharToMultiByte(SysCodePageAnsi, text, -1, field, fieldSize);
    field[fieldSize - 1] = 0;
    if (written != 0 || SysGetLastError() == SysErrorInsufficientBuffer) return 1;
    // What a failed conversion left is no name at all: an empty field, never a part.
    FillBytes(field, 0, (usize)fieldSize);
    return 0;
}
