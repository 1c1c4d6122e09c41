// Text crossing between the 8-bit exports (ANSI code page) and the UTF-16 inside.
#ifndef MORVANE_CORE_CONVENTIONS_H
#define MORVANE_CORE_CONVENTIONS_H

#include "types.h"

// Converts an 8-bit text into a path buffer of kPathUnits units. Returns the units
// written with the terminator, 0 when the text does not fit (it then needs 260 units or
// more); the buffer is then empty, never a cut path that could name another file.
int32 AnsiToWidePath(const char* text, char16_t* path);

// The source argument of an 8-bit data export as its wide form takes it: under input
// kind 0 a path, converted into path (kPathUnits) by AnsiToWidePath; any other kind as it
// is. A path that does not fit is left empty, which names no file (the request fails as
// for a file of no known type). Null when the system could not convert the text at all:
// the export then answers InternalError (NarrowingFailed tells the two apart).
const void* WidenSourcePath(const void* source, uint32 flags, char16_t* path);

// After AnsiToWidePath gave 0 for a text that is there: 1 when the system failed to
// convert it, 0 when it only did not fit.
int32 NarrowingFailed();

// Converts UTF-16 text into a fixed 8-bit field of fieldSize bytes, cut when it does not
// fit; the last byte of the field is always 0. 1 when the field holds the text, whole or
// cut; 0 when the conversion failed for another reason, and the field is then empty.
int32 WideToAnsiField(const char16_t* text, char* field, int32 fieldSize);

#endif
