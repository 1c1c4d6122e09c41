// The six exports of the image plug-in.
#include "../core/conventions.h"
#include "../core/definition.h"
#include "../core/host_interface.h"
#include "../core/sys.h"
#include "../core/trace.h"
#include "bitmap.h"
#include "conversion.h"
#include "image_state.h"
#include "leftovers.h"
#include "picture_cache.h"
#include "picture_info.h"

namespace {

void Report(ProgressCallback progress, int32 numerator, intptr hostData) {
    if (progress != nullptr) progress(numerator, 100, hostData);
}

// The start of a request that goes on: no handles, progress 0.
void ClearHandles(void** header, void** bits, ProgressCallback progress, intptr hostData) {
    *header = nullptr;
    *bits = nullptr;
    Report(progress, 0, hostData);
}

// The key under which the request's picture is kept, or 0 when it is not to be kept:
// no budget, a file whose stamp cannot be had (the request goes on, and fails or not as
// it would), or bytes that cannot be spilled. Memory input whose recorded file is there is
// that file's picture.
int32 RequestKey(const PictureRequest* request, uint64 budget, PictureKey* key) {
    if (budget == 0) return 0;
    key->definitions = request->definitions.taken;
    key->block = request->block;
    key->blockPos = request->blockPos;
    key->bytes = nullptr;
    if (!request->spillNeeded) return FileKey(request->sourcePath, key);
    if (request->sizeArgument < 0) return 0;
    key->path = nullptr;
    key->size = (uint64)request->sizeArgument;
    key->stamp = HashBytes(request->source, key->size);
    key->bytes = request->source;
    return 1;
}

// A picture request: the kept picture when there is one, else the type's block converts it.
// With info, the request of the picture's size: info is filled and nothing is handed over;
// it reads the header block alone, of the BMP that it converted (which is kept for the
// picture request that follows) or of the kept picture.
int32 ReadPicture(PictureRequest* request, void** header, void** bits, ProgressCallback progress, intptr hostData,
                  PictureInfo* info = nullptr) {
    // A host that looks at the handles after a failure finds nothing to free. A preview
    // that the type does not have is answered before anything is touched: the host's
    // handles stay as it gave them.
    const bool preview = request->block == kPreviewBlock;
    if (!preview) ClearHandles(header, bits, progress, hostData);
    int32 result = FindPictureSource(request);
    if (result != Success) return result;
    if (preview) ClearHandles(header, bits, progress, hostData);
    const uint64 budget = PictureCacheBudget(request->definitions.taken->settings.pictureCache);
    PictureKey key;
    const int32 keyed = RequestKey(request, budget, &key);
    if (keyed) {
        int32 found = 0;
        result = ReadKeptPicture(&key, header, info != nullptr ? nullptr : bits, &found);
        if (result != Success || found) {
            TraceLine(found ? u"%s: converted before, read from the kept picture" : u"%s: the kept picture cannot be read",
                      request->sourcePath);
            if (found) Report(progress, 100, hostData);
            if (found && info != nullptr) {
                result = FillPictureInfo((const uint8*)*header, info);
                SysLocalFree(*header);
                *header = nullptr;
            }
            return result;
        }
    } else if (budget == 0) {
        TrimPictureCache(0);  // a setting of 0, after a reload: what was kept goes
    }
    // Bytes in memory are told apart from others of their key by their spill file, which
    // the kept picture takes over: writing them costs nothing more than the spill did.
    request->keepSpill = keyed && request->spillNeeded;
    result = ConvertToTempBitmap(request, progress, hostData);
    uint32 headerBytes = 0;
    uint32 bitsBytes = 0;
    // The BMP that is read stays for the kept picture to take over: keeping it costs the
    // request a move, not a copy. The size needs the header block alone.
    if (result == Success)
        result = LoadTempBitmap(request->bitmapPath, header, info != nullptr ? nullptr : bits, progress, hostData,
                                &headerBytes, &bitsBytes,
                                preview ? MissingBitmap::Quiet : MissingBitmap::Shown,
                                keyed ? ReadBitmapThen::StaysIfRead : ReadBitmapThen::Deleted);
    if (result != Success) return result;
    const char16_t* spill = request->spill[0] != 0 ? request->spill : nullptr;
    if (keyed) {
        const int32 taken = KeepPicture(&key, budget, *header, headerBytes, bitsBytes, request->bitmapPath, spill);
        request->spill[0] = 0;  // the kept picture's now, or gone
        // Not kept: it goes as a BMP read without keeping goes.
        if (!taken && !DeleteTempBitmap(request->bitmapPath)) {
            if (info == nullptr) SysLocalFree(*bits);
            SysLocalFree(*header);
            *header = nullptr;
            *bits = nullptr;
            return FileReadError;
        }
    }
    if (info == nullptr) return Success;
    result = FillPictureInfo((const uint8*)*header, info);
    SysLocalFree(*header);
    *header = nullptr;
    *bits = nullptr;
    return result;
}

// A request of the picture or the preview, its files gone before the leftovers are tried.
int32 BlockRequest(uint32 block, const void* source, intptr sizeArgument, uint32 flags, void** header, void** bits,
                   ProgressCallback progress, intptr hostData) {
    int32 result;
    {
        PictureRequest request(block, source, sizeArgument, flags);
        result = ReadPicture(&request, header, bits, progress, hostData);
    }
    RetryLeftovers();
    return result;
}

// The switch as decided so far.
int32 PictureInfoSwitch() { return SysInterlockedLoad(&gImageState.pictureInfoSwitch); }

int32 PictureInfoRequest(const void* source, intptr sizeArgument, uint32 flags, PictureInfo* info) {
    void* header = nullptr;
    void* bits = nullptr;
    int32 result;
    {
        PictureRequest request(kPictureBlock, source, sizeArgument, flags);
        int32 pictureInfo = PictureInfoSwitch();
        if (pictureInfo < 0) {
            const Definitions* taken = NeedDefinitions(&request.definitions);
            // The first thread to decide wins; the others take its value.
            if (taken != nullptr)
                SysInterlockedCompareExchange(&gImageState.pictureInfoSwitch, taken->settings.pictureInfo, -1);
            pictureInfo = PictureInfoSwitch();
        }
        if (pictureInfo == 0) {
            if (flags == 0) return NotImplemented;
            info->left = 0;
            info->top = 0;
            info->width = 100;
            info->height = 100;
            info->xDensity = 96;
            info->yDensity = 96;
            info->colorDepth = 24;
            info->infoHandle = nullptr;
            return Success;
        }
        result = ReadPicture(&request, &header, &bits, nullptr, 0, info);
    }
    RetryLeftovers();
    return result;
}

}  // namespace

PLUGIN_EXPORT int32 PLUGIN_CALL GetPictureW(const void* source, intptr sizeArgument, uint32 flags,
                                            void** header, void** bits, ProgressCallback progress,
                                            intptr hostData) {
    return TraceExport(u"GetPictureW", source, sizeArgument, flags, nullptr,
                       BlockRequest(kPictureBlock, source, sizeArgument, flags, header, bits, progress, hostData));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPicture(const void* source, intptr sizeArgument, uint32 flags,
                                           void** header, void** bits, ProgressCallback progress,
                                           intptr hostData) {
    char16_t path[kPathUnits];
    source = WidenSourcePath(source, flags, path);
    if (source == nullptr) {
        if (header != nullptr) *header = nullptr;
        if (bits != nullptr) *bits = nullptr;
        return TraceExport(u"GetPicture", nullptr, sizeArgument, flags, nullptr, InternalError);
    }
    return TraceExport(u"GetPicture", source, sizeArgument, flags, nullptr,
                       BlockRequest(kPictureBlock, source, sizeArgument, flags, header, bits, progress, hostData));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPictureInfoW(const void* source, intptr sizeArgument, uint32 flags,
                                                PictureInfo* info) {
    return TraceExport(u"GetPictureInfoW", source, sizeArgument, flags, nullptr,
                       PictureInfoRequest(source, sizeArgument, flags, info));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPictureInfo(const void* source, intptr sizeArgument, uint32 flags,
                                               PictureInfo* info) {
    char16_t path[kPathUnits];
    source = WidenSourcePath(source, flags, path);
    if (source == nullptr) return TraceExport(u"GetPictureInfo", nullptr, sizeArgument, flags, nullptr, InternalError);
    return TraceExport(u"GetPictureInfo", source, sizeArgument, flags, nullptr,
                       PictureInfoRequest(source, sizeArgument, flags, info));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPreviewW(const void* source, intptr sizeArgument, uint32 flags, void** header,
                                            void** bits, ProgressCallback progress, intptr hostData) {
    return TraceExport(u"GetPreviewW", source, sizeArgument, flags, nullptr,
                       BlockRequest(kPreviewBlock, source, sizeArgument, flags, header, bits, progress, hostData));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPreview(const void* source, intptr sizeArgument, uint32 flags, void** header,
                                           void** bits, ProgressCallback progress, intptr hostData) {
    char16_t path[kPathUnits];
    if (source != nullptr) source = WidenSourcePath(source, flags, path);
    return TraceExport(u"GetPreview", source, sizeArgument, flags, nullptr,
                       BlockRequest(kPreviewBlock, source, sizeArgument, flags, header, bits, progress, hostData));
}
