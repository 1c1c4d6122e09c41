// The wide exports of a plug-in as a host program binds them by name, for the programs
// that call them directly (morvbench, the stress test), each through its own loader.
#ifndef MORVANE_HOST_WIDE_EXPORTS_H
#define MORVANE_HOST_WIDE_EXPORTS_H

#include "../core/host_interface.h"

// Null where the plug-in has no such export.
struct WideExports {
    GetPluginInfoWFn getPluginInfoW = nullptr;
    IsSupportedWFn isSupportedW = nullptr;
    ConfigurationDlgFn configurationDlg = nullptr;
    GetPictureFn getPictureW = nullptr;
    GetPictureInfoFn getPictureInfoW = nullptr;
    GetPictureFn getPreviewW = nullptr;  // the same arguments as GetPictureW
    GetArchiveInfoFn getArchiveInfoW = nullptr;
    GetFileFn getFileW = nullptr;
};

// Every export that find(name), a void* (const char*), gives.
template <typename Find>
WideExports BindWideExports(Find find) {
    WideExports exports;
    exports.getPluginInfoW = reinterpret_cast<GetPluginInfoWFn>(find("GetPluginInfoW"));
    exports.isSupportedW = reinterpret_cast<IsSupportedWFn>(find("IsSupportedW"));
    exports.configurationDlg = reinterpret_cast<ConfigurationDlgFn>(find("ConfigurationDlg"));
    exports.getPictureW = reinterpret_cast<GetPictureFn>(find("GetPictureW"));
    exports.getPictureInfoW = reinterpret_cast<GetPictureInfoFn>(find("GetPictureInfoW"));
    exports.getPreviewW = reinterpret_cast<GetPictureFn>(find("GetPreviewW"));
    exports.getArchiveInfoW = reinterpret_cast<GetArchiveInfoFn>(find("GetArchiveInfoW"));
    exports.getFileW = reinterpret_cast<GetFileFn>(find("GetFileW"));
    return exports;
}

#endif
