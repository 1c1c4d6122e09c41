// A loaded plug-in as morvhost's commands see it: its exports, called with the host's own
// texts, records and callback. Two kinds stand behind it:
//   direct_plugin.cpp  the module in this process (a .so natively, a DLL on Windows and
//                      under wine): the exports are called as they are;
//   emu/               a DLL for another processor in the CPU emulator: every argument is
//                      copied into emulated memory and every record read back in the
//                      layout of that processor.
// The interface passes what crosses the boundary by value (texts with their length,
// records in the host's layout), so that the commands never touch the plug-in's memory
// except through a PluginBlock.
#ifndef MORVANE_HOST_LOADED_PLUGIN_H
#define MORVANE_HOST_LOADED_PLUGIN_H

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "../core/host_interface.h"
#include "host_platform.h"

// A block that the plug-in handed over (local memory). bytes stays readable until the
// block goes back through LoadedPlugin::Free; a null handle is no block.
struct PluginBlock {
    uint64 handle = 0;            // the plug-in's own value for the block
    const void* bytes = nullptr;  // its contents, as the host reads them
    size_t size = 0;              // as LocalSize tells it
};

// The first two arguments and the flags of a data request: a path in the export's text
// width (with its terminator), or the file's bytes for memory input.
struct RequestSource {
    const void* address = nullptr;
    size_t addressBytes = 0;  // how many bytes at address the request may read
    int64 size = 0;           // the second argument: an offset or the bytes' count
    uint32 flags = 0;
};

class LoadedPlugin {
  public:
    virtual ~LoadedPlugin() = default;

    // Whether the plug-in exports the name. The calls below expect it to.
    virtual bool HasExport(const char* name) = 0;

    virtual int32 GetPluginInfo(int32 index, char* buffer, int32 bytes) = 0;
    virtual int32 GetPluginInfoW(int32 index, char16_t* buffer, int32 units) = 0;
    virtual int32 IsSupported(const char* path) = 0;
    virtual int32 IsSupportedW(const char16_t* path) = 0;
    virtual int32 ConfigurationDlg(int32 mode) = 0;

    // The data exports. export_ names the 8-bit or the wide form where the two share
    // their arguments; on Success the out blocks are set (a null handle when the plug-in
    // stored none).
    virtual int32 GetPicture(const char* export_, const RequestSource& source, PluginBlock* header,
                             PluginBlock* bits, ProgressCallback progress, intptr hostValue) = 0;
    virtual int32 GetPictureInfo(const char* export_, const RequestSource& source, PictureInfo* info) = 0;
    virtual int32 GetArchiveInfo(const char* export_, const RequestSource& source, PluginBlock* listing) = 0;
    virtual int32 GetFileInfo(const RequestSource& source, const char* member, ArchiveFileInfo* info) = 0;
    virtual int32 GetFileInfoW(const RequestSource& source, const char16_t* member, ArchiveFileInfoW* info) = 0;
    // Into the folder (a text of folderBytes with its terminator), or with memory output
    // into *block when block is not null.
    virtual int32 GetFile(const char* export_, const RequestSource& source, uint64 position,
                          const void* folder, size_t folderBytes, PluginBlock* block, uint32 flags,
                          ProgressCallback progress, intptr hostValue) = 0;

    // The records of a listing from GetArchiveInfo(W), in the host's layout: those that lie
    // wholly in the block, up to the first whose method begins with a zero byte.
    virtual std::vector<ArchiveFileInfo> Listing(const PluginBlock& block) = 0;
    virtual std::vector<ArchiveFileInfoW> ListingW(const PluginBlock& block) = 0;

    // LocalFree, as a host frees what it received.
    virtual void Free(const PluginBlock& block) = 0;
};

// Loads the plug-in (UTF-8 path) with the headless options applied; null and the message
// to print ("cannot load PATH: why", or what else went wrong) on failure. Each program
// that runs morvhost's commands links its own, and the linker takes the one it is given:
// host/direct_plugin.cpp for morvhost (the system's loader, natively or on Windows) and
// emu/emu_plugin.cpp for morvemu (the DLL in the CPU emulator).
std::unique_ptr<LoadedPlugin> OpenPlugin(const std::string& path, const HeadlessOptions& headless,
                                         std::string* error);

#endif
