// The first half of a picture request: the host's input becomes a source file, and the
// type's command block converts it into a temporary BMP file.
#ifndef MORVANE_IMAGE_CONVERSION_H
#define MORVANE_IMAGE_CONVERSION_H

#include "../core/definition.h"
#include "../core/host_interface.h"
#include "../core/temp_name.h"

enum : uint32 { kNameBudget = 100 };

// The numbers of the temporary folder that one picture request holds. Each is marked by
// an empty file "<folder>\mvim<n>" (FormatMark), the owner file of that number
// (HoldOwnerFile), held from before the command block runs until the request is done with
// its files: no other request, in this process or another, takes a name with that number
// meanwhile, nor sweeps its files away, and the bitmap's own name stays free for the
// converter, which may refuse to overwrite. A request's spill file and bitmap may share
// one number.
struct PictureNames {
    uint32 count;
    uint32 numbers[2];
    SysHandle marks[2];           // the held mark of each number
    char16_t folder[kPathUnits];  // the temporary folder of the marks, empty until taken
};

// Lets go of the marks: the request is done with its spill file and bitmap.
void ReleasePictureNames(PictureNames* names);

// Looks for a name "<folder>\mvim<n><suffix>" that claim grants (by default: one that is
// free). The numbers start at (size argument + 1) AND 0x7FF and step by TempNameStep; every
// name after the first costs one unit of *budget, which both searches of a
// request share. 1 and the name; 0 when the budget runs out first, a name does not fit
// kPathUnits or the claim fails.
int32 TempNameSearch(const char16_t* folder, const char16_t* suffix, intptr sizeArgument, uint32* budget,
                     char16_t* name, ClaimName claim = ClaimFreeName, void* context = nullptr);

// What one picture request holds, made when the request starts and released by its
// destructor on every way out: its definitions, the source it converts, the names it
// took in the temporary folder and the bitmap's path. Nothing of the request lives in the
// thread's query record once it has started: a host that asks IsSupportedW on the same
// thread meanwhile (from a progress callback, or from the message loop of a box that the
// block shows) changes nothing under it.
struct PictureRequest {
    RequestDefinitions definitions;
    uint32 block;           // PictureBlock: the type's picture or preview block
    const void* source;     // as the host gave it
    intptr sizeArgument;
    uint32 flags;
    const TypeEntry* type;  // once found; lives as long as the request's definitions
    uint32 blockPos;        // of the block to run, once the type is found
    // The path the block converts: the host's own (file input, which the host keeps for
    // the call), recorded, or spill. Set by FindPictureSource.
    const char16_t* sourcePath;
    char16_t recorded[kPathUnits];  // memory input: the thread's recorded path, copied
    int32 spillNeeded;              // memory input whose recorded file is not there
    char16_t spill[kPathUnits];     // the spill file, empty when none was made
    // The picture is to be kept: the spill file stays after the block, for the kept
    // picture to take over (or the destructor to delete).
    int32 keepSpill;
    PictureNames names;
    char16_t bitmapPath[kPathUnits];

    PictureRequest(uint32 block, const void* source, intptr sizeArgument, uint32 flags);
    PictureRequest(const PictureRequest&) = delete;
    PictureRequest& operator=(const PictureRequest&) = delete;
    // Deletes a spill file that is still there and the marks of the names.
    ~PictureRequest();
};

// Finds the request's type and block and fixes its source: the host's path, or for
// memory input a copy of the path that IsSupported recorded on this thread (spillNeeded
// when no file is there). Success; UnknownFormat for no type; NotImplemented for an input
// kind other than file and memory, memory input without a recorded path, and a type
// without the block asked for.
int32 FindPictureSource(PictureRequest* request);

// Turns the request's source into a temporary BMP at request->bitmapPath, after
// FindPictureSource, and reports progress 10 and 50. Success, or the result that ends
// the request; no spill file is left behind, but for keepSpill on Success.
int32 ConvertToTempBitmap(PictureRequest* request, ProgressCallback progress, intptr hostData);

#endif
