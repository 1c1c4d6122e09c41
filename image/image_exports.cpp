// The six exports of the image plug-in.
#include "../core/conventions.h"
#include "../core/definition.h"
#include "../core/host_interface.h"
#include "../core/sys.h"
#include "../core/trace.h"
#include "bitmap.h"
#include "conversion.h"
#include "leftovers.h"
#include "picture_info.h"

namespace {

// A picture request over the request's definitions.
int32 ReadPicture(RequestDefinitions* definitions, const void* source, intptr sizeArgument, uint32 flags,
                  void** header, void** bits, ProgressCallback progress, intptr hostData) {
    // A host that looks at the handles after a failure finds nothing to free.
    *header = nullptr;
    *bits = nullptr;
    char16_t bitmapPath[kPathUnits];
    PictureNames names;
    names.count = 0;
    int32 result = ConvertToTempBitmap(definitions, &names, source, sizeArgument, flags, progress, hostData, bitmapPath);
    if (result == Success) result = LoadTempBitmap(bitmapPath, header, bits, progress, hostData);
    ReleasePictureNames(&names);
    RetryLeftovers();
    return result;
}

// The switch as decided so far.
int32 PictureInfoSwitch() { return SysInterlockedLoad(&gImageState.pictureInfoSwitch); }

int32 PictureRequest(const void* source, intptr sizeArgument, uint32 flags, void** header, void** bits,
                     ProgressCallback progress, intptr hostData) {
    RequestDefinitions definitions;
    return ReadPicture(&definitions, source, sizeArgument, flags, header, bits, progress, hostData);
}

int32 PictureInfoRequest(const void* source, intptr sizeArgument, uint32 flags, PictureInfo* info) {
    RequestDefinitions definitions;
    int32 pictureInfo = PictureInfoSwitch();
    if (pictureInfo < 0) {
        const Definitions* taken = NeedDefinitions(&definitions);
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
    void* header = nullptr;
    void* bits = nullptr;
    int32 result = ReadPicture(&definitions, source, sizeArgument, flags, &header, &bits, nullptr, 0);
    if (result != Success) return result;
    result = FillPictureInfo((const uint8*)header, info);
    SysLocalFree(bits);
    SysLocalFree(header);
    return result;
}

}  // namespace

PLUGIN_EXPORT int32 PLUGIN_CALL GetPictureW(const void* source, intptr sizeArgument, uint32 flags,
                                            void** header, void** bits, ProgressCallback progress,
                                            intptr hostData) {
    return TraceExport(u"GetPictureW", source, sizeArgument, flags, nullptr,
                       PictureRequest(source, sizeArgument, flags, header, bits, progress, hostData));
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
                       PictureRequest(source, sizeArgument, flags, header, bits, progress, hostData));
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

PLUGIN_EXPORT int32 PLUGIN_CALL GetPreviewW(const void* source, intptr sizeArgument, uint32 flags, void**, void**,
                                            ProgressCallback, intptr) {
    return TraceExport(u"GetPreviewW", source, sizeArgument, flags, nullptr, NotImplemented);
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPreview(const void* source, intptr sizeArgument, uint32 flags, void**, void**,
                                           ProgressCallback, intptr) {
    // It reads nothing: only the trace needs the path, which may be null.
    const void* traced = InputKind(flags) == InputFile ? nullptr : source;
    char16_t path[kPathUnits];
    if (InputKind(flags) == InputFile && source != nullptr && TraceListening()) traced = WidenSourcePath(source, flags, path);
    return TraceExport(u"GetPreview", traced, sizeArgument, flags, nullptr, NotImplemented);
}
