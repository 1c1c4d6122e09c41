// A plug-in loaded into this process (a .so natively, a DLL on Windows and under wine):
// the exports are called as they are, with the host's own pointers, and the records are
// already in the host's layout.
#include <string>
#include <vector>

#include "loaded_plugin.h"

namespace {

// Copies records out of a listing block that carries no count. The size test comes before the read
// of method, so a record is looked at only if it lies wholly in the block: with room for two and a
// half records, i = 2 needs three and the loop ends with two. Null bytes give an empty list.
template <typename Record>
std::vector<Record> RecordsOfListing(const PluginBlock& block) {
    std::vector<Record> records;
    const Record* record = static_cast<const Record*>(block.bytes);
    for (size_t i = 0; record != nullptr && (i + 1) * sizeof *record <= block.size && record[i].method[0] != 0; i++)
        records.push_back(record[i]);
    return records;
}

// Owns the module from construction on and unloads it when destroyed. Blocks go back through the
// same module, so they must be freed while this object still lives.
class DirectPlugin : public LoadedPlugin {
  public:
    explicit DirectPlugin(void* module) : module_(module) {}
    ~DirectPlugin() override { HostUnloadPlugin(module_); }

    bool HasExport(const char* name) override { return HostFindExport(module_, name) != nullptr; }

    // Like the other calls here, this goes straight through the pointer that Export finds, so the
    // name must be known to exist (HasExport) beforehand.
    int32 GetPluginInfo(int32 index, char* buffer, int32 bytes) override {
        return Export<GetPluginInfoFn>("GetPluginInfo")(index, buffer, bytes);
    }
    int32 GetPluginInfoW(int32 index, char16_t* buffer, int32 units) override {
        return Export<GetPluginInfoWFn>("GetPluginInfoW")(index, buffer, units);
    }
    int32 IsSupported(const char* path) override { return Export<IsSupportedFn>("IsSupported")(path, 0); }
    int32 IsSupportedW(const char16_t* path) override {
        return Export<IsSupportedWFn>("IsSupportedW")(path, 0);
    }
    int32 ConfigurationDlg(int32 mode) override {
        return Export<ConfigurationDlgFn>("ConfigurationDlg")(nullptr, mode);
    }

    int32 GetPicture(const char* export_, const RequestSource& source, PluginBlock* header, PluginBlock* bits,
                     ProgressCallback progress, intptr hostValue) override {
        void* headerHandle = nullptr;
        void* bitsHandle = nullptr;
        int32 result = Export<GetPictureFn>(export_)(source.address, (intptr)source.size, source.flags,
                                                     &headerHandle, &bitsHandle, progress, hostValue);
        // The plug-in writes its handles into the two locals. The caller's blocks are set only on
        // Success; with any other result they keep what they held.
        if (result == Success) {
            *header = Block(headerHandle);
            *bits = Block(bitsHandle);
        }
        return result;
    }

    int32 GetPictureInfo(const char* export_, const RequestSource& source, PictureInfo* info) override {
        return Export<GetPictureInfoFn>(export_)(source.address, (intptr)source.size, source.flags, info);
    }

    int32 GetArchiveInfo(const char* export_, const RequestSource& source, PluginBlock* listing) override {
        void* handle = nullptr;
        int32 result = Export<GetArchiveInfoFn>(export_)(source.address, (intptr)source.size, source.flags, &handle);
        if (result == Success) *listing = Block(handle);
        return result;
    }

    int32 GetFileInfo(const RequestSource& source, const char* member, ArchiveFileInfo* info) override {
        return Export<GetFileInfoAFn>("GetFileInfo")(source.address, (intptr)source.size, member, source.flags,
                                                     info);
    }
    int32 GetFileInfoW(const RequestSource& source, const char16_t* member, ArchiveFileInfoW* info) override {
        return Export<GetFileInfoWFn>("GetFileInfoW")(source.address, (intptr)source.size, member, source.flags,
                                                      info);
    }

    // The second argument of the export is the member's position here, not source.size, and the
    // flags are the separate parameter, not source.flags. The folder's length goes unused because
    // the plug-in reads the host's text in place.
    int32 GetFile(const char* export_, const RequestSource& source, uint64 position, const void* folder,
                  size_t, PluginBlock* block, uint32 flags, ProgressCallback progress, intptr hostValue) override {
        void* handle = nullptr;
        // One argument serves both kinds of output: the address of handle, for the plug-in to
        // store its block in, or the folder's text. The export takes a plain void*, hence the
        // casts.
        void* destination = block != nullptr ? (void*)&handle : const_cast<void*>(folder);
        int32 result = Export<GetFileFn>(export_)(source.address, (intptr)position, destination, flags, progress,
                                                  hostValue);
        if (result == Success && block != nullptr) *block = Block(handle);
        return result;
    }

    std::vector<ArchiveFileInfo> Listing(const PluginBlock& block) override {
        return RecordsOfListing<ArchiveFileInfo>(block);
    }
    std::vector<ArchiveFileInfoW> ListingW(const PluginBlock& block) override {
        return RecordsOfListing<ArchiveFileInfoW>(block);
    }

    // A block that was never set has handle 0 and is passed over.
    void Free(const PluginBlock& block) override {
        if (block.handle != 0) HostLocalFree(module_, (void*)(uintptr)block.handle);
    }

  private:
    // Looks the name up anew at each call. Fn must match the export's real signature, as the
    // compiler cannot check the cast.
    template <typename Fn>
    Fn Export(const char* name) {
        return reinterpret_cast<Fn>(HostFindExport(module_, name));
    }

    // Takes the handle itself as the address of the contents, as is the case with fixed local
    // memory. A null handle gives an empty block without asking for a size.
    PluginBlock Block(void* handle) {
        PluginBlock block;
        if (handle == nullptr) return block;
        block.handle = (uint64)(uintptr)handle;
        block.bytes = handle;
        block.size = HostLocalSize(module_, handle);
        return block;
    }

    void* module_;
};

}  // namespace

std::unique_ptr<LoadedPlugin> OpenPlugin(const std::string& path, const HeadlessOptions& headless,
                                         std::string* error) {
    // Has to come before the load, because the settings may be read while the module loads;
    // HostApplyHeadless below needs the module already loaded.
    HostPrepareHeadless(headless);
    std::string why;
    void* module = HostLoadPlugin(path, &why);
    if (module == nullptr) {
        *error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    // From here the object owns the module, so the early return below also unloads it.
    std::unique_ptr<LoadedPlugin> plugin(new DirectPlugin(module));
    if (!HostApplyHeadless(module, headless, error)) return nullptr;
    return plugin;
}
