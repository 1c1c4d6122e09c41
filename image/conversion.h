// The first half of a picture request: the host's input becomes a source file, and the
// type's command block converts it into a temporary BMP file.
#ifndef MORVANE_IMAGE_CONVERSION_H
#define MORVANE_IMAGE_CONVERSION_H

#include "../core/host_interface.h"

enum : uint32 { kNameBudget = 100 };

// Looks for a free name "<folder>\mvim<n><suffix>" (the folder ends in a backslash, so
// the name holds two in a row). The numbers start at (size argument + 1) AND 0x7FF and
// step by size argument / 2 + 3; every name after the first costs one unit of *budget,
// which both searches of a request share. 1 and the free name; 0 when the budget runs
// out first or a name does not fit kPathUnits.
int32 TempNameSearch(const char16_t* folder, const char16_t* suffix, intptr sizeArgument,
                     uint32* budget, char16_t* name);

// Turns file or memory input into a temporary BMP named in bitmapPath (kPathUnits) and
// reports progress 0, 10 and 50. The type is found in, and its block run from, the
// request's definitions. Success, or the result that ends the request; no spill
// file is left behind.
struct RequestDefinitions;

int32 ConvertToTempBitmap(RequestDefinitions* definitions, const void* source, intptr sizeArgument, uint32 flags,
                          ProgressCallback progress, intptr hostData, char16_t* bitmapPath);

#endif
