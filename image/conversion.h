// The first half of a picture request: the host's input becomes a source file, and the
// type's command block converts it into a temporary BMP file.
#ifndef MORVANE_IMAGE_CONVERSION_H
#define MORVANE_IMAGE_CONVERSION_H

#include "../core/host_interface.h"
#include "../core/temp_name.h"

enum : uint32 { kNameBudget = 100 };

// The numbers of the temporary folder that one picture request holds. Each is marked by
// an empty file "<folder>\mvim<n>", made only if new, from before the command block runs
// until the request is done with its files: no other request, in this process or
// another, takes a name with that number meanwhile, and the bitmap's own name stays free
// for the converter, which may refuse to overwrite. A request's spill file and bitmap may
// share one number.
struct PictureNames {
    uint32 count;
    uint32 numbers[2];
    char16_t marks[2][kPathUnits];
    const char16_t* folder;  // of the search under way
};

// Deletes the marks: the request is done with its spill file and bitmap.
void ReleasePictureNames(PictureNames* names);

// Looks for a name "<folder>\mvim<n><suffix>" that claim grants (by default: one that is
// free). The numbers start at (size argument + 1) AND 0x7FF and step by TempNameStep; every
// name after the first costs one unit of *budget, which both searches of a
// request share. 1 and the name; 0 when the budget runs out first, a name does not fit
// kPathUnits or the claim fails.
int32 TempNameSearch(const char16_t* folder, const char16_t* suffix, intptr sizeArgument, uint32* budget,
                     char16_t* name, ClaimName claim = ClaimFreeName, void* context = nullptr);

struct RequestDefinitions;

// Turns file or memory input into a temporary BMP named in bitmapPath (kPathUnits) and
// reports progress 0, 10 and 50. The type is found in, and its block run from, the
// request's definitions; the names it takes are held in names until the caller releases
// them. Success, or the result that ends the request; no spill file is left behind.
int32 ConvertToTempBitmap(RequestDefinitions* definitions, PictureNames* names, const void* source,
                          intptr sizeArgument, uint32 flags, ProgressCallback progress, intptr hostData,
                          char16_t* bitmapPath);

#endif
