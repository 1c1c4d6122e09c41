// morvemu's loaded plug-in: a .spi (x86) or .spha (ARM64) DLL in the CPU emulator. Every
// export call copies its texts and bytes into emulated memory, passes guest addresses,
// and reads the records back in the layout of the DLL's processor; blocks that the DLL
// hands over stay in emulated memory until the commands free them.
//
// With MORVEMU_CALL_LOG set to a file, each run appends "FILE exports NAME..." when it
// loads a DLL and "FILE called NAME" for each export it calls, so that a test can tell
// whether every export was reached.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../core/little_endian.h"
#include "../core/sys.h"
#include "../host/loaded_plugin.h"
#include "imports.h"
#include "machine.h"
#include "pe_image.h"

namespace {

// Where the fields of the member records lie for the DLL's processor.
struct MemberLayout {
    uint64_t position, packedSize, fileSize, timestamp, path, fileName, crc, bytes;
    uint32_t width;  // of the four pointer-width fields
};

const MemberLayout kMemberW32 = {8, 12, 16, 20, 24, 424, 824, 828, 4};
const MemberLayout kMemberA32 = {8, 12, 16, 20, 24, 224, 424, 428, 4};
const MemberLayout kMemberW64 = {8, 16, 24, 32, 40, 440, 840, 848, 8};
const MemberLayout kMemberA64 = {8, 16, 24, 32, 40, 240, 440, 448, 8};

template <typename Record>
Record ReadMember(const uint8_t* at, const MemberLayout& layout) {
    Record record;
    memcpy(record.method, at, sizeof record.method);
    record.position = (uintptr)ReadLittleEndian(at + layout.position, layout.width);
    record.packedSize = (uintptr)ReadLittleEndian(at + layout.packedSize, layout.width);
    record.fileSize = (uintptr)ReadLittleEndian(at + layout.fileSize, layout.width);
    record.timestamp = (uintptr)ReadLittleEndian(at + layout.timestamp, layout.width);
    memcpy(record.path, at + layout.path, sizeof record.path);
    memcpy(record.fileName, at + layout.fileName, sizeof record.fileName);
    record.crc = (uint32)ReadLittleEndian(at + layout.crc, 4);
    return record;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void AppendToCallLog(const std::string& line) {
    const char* log = getenv("MORVEMU_CALL_LOG");
    if (log == nullptr || *log == 0) return;
    int file = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) return;
    std::string whole = line + "\n";
    // One write per line, so that runs at once do not mix their lines. A lost line shows
    // as an export never called.
    ssize_t written = write(file, whole.data(), whole.size());
    (void)written;
    close(file);
}

class EmuPlugin : public LoadedPlugin {
  public:
    EmuPlugin(Cpu cpu, PeImage image, const std::string& path)
        : machine_(cpu), image_(std::move(image)), file_(BaseName(path)) {}

    ~EmuPlugin() override {
        if (!attached_) return;
        Call("DllMain", image_.base + image_.entryRva, {image_.base, SysProcessDetach, 0});
        // Whatever the DLL allocated is its own to free by its process detach; what the
        // host received it has freed.
        uint64_t count, bytes;
        machine_.CountBlocks(BlockKind::Heap, &count, &bytes);
        if (count != 0)
            EmuFatal("the DLL left " + std::to_string(count) + " blocks (" + std::to_string(bytes) +
                     " bytes) of the process heap after its process detach");
        std::string handles = OpenHandles();
        if (!handles.empty()) EmuFatal("the DLL left handles open after its process detach: " + handles);
        machine_.CountBlocks(BlockKind::Local, &count, &bytes);
        if (count != 0)
            EmuFatal(std::to_string(count) + " local memory blocks (" + std::to_string(bytes) +
                     " bytes) were never freed");
    }

    // Lays the DLL out at its new base, binds its imports and attaches it.
    bool Load(const std::string& path, std::string* error) {
        uint64_t base = machine_.PlaceImage(image_.memory.size(), image_.preferredBase);
        if (!RelocatePeImage(&image_, base, error)) return false;
        char* full = realpath(path.c_str(), nullptr);
        std::string modulePath = full != nullptr ? full : path;
        free(full);
        if (!BindImports(&machine_, &image_, modulePath, error)) return false;
        memcpy(machine_.Host(base, image_.memory.size()), image_.memory.data(), image_.memory.size());
        std::string names;
        for (const PeExport& entry : image_.exports) names += " " + entry.name;
        AppendToCallLog(file_ + " exports" + names);
        if (image_.entryRva != 0 &&
            (uint32_t)Call("DllMain", base + image_.entryRva, {base, SysProcessAttach, 0}) == 0) {
            *error = "its entry point refused the process attach";
            return false;
        }
        attached_ = true;
        return true;
    }

    bool HasExport(const char* name) override { return FindPeExport(image_, name) != nullptr; }

    int32 GetPluginInfo(int32 index, char* buffer, int32 bytes) override {
        uint64_t text = Copy(buffer, (size_t)bytes);
        int32 result = Export("GetPluginInfo", {(uint32)index, text, (uint32)bytes});
        CopyOut(text, buffer, (size_t)bytes);
        return result;
    }

    int32 GetPluginInfoW(int32 index, char16_t* buffer, int32 units) override {
        uint64_t text = Copy(buffer, (size_t)units * 2);
        int32 result = Export("GetPluginInfoW", {(uint32)index, text, (uint32)units});
        CopyOut(text, buffer, (size_t)units * 2);
        return result;
    }

    int32 IsSupported(const char* path) override {
        return Export("IsSupported", {Copy(path, strlen(path) + 1), 0});
    }
    int32 IsSupportedW(const char16_t* path) override {
        return Export("IsSupportedW", {Copy(path, (std::char_traits<char16_t>::length(path) + 1) * 2), 0});
    }
    int32 ConfigurationDlg(int32 mode) override { return Export("ConfigurationDlg", {0, (uint32)mode}); }

    int32 GetPicture(const char* export_, const RequestSource& source, PluginBlock* header, PluginBlock* bits,
                     ProgressCallback progress, intptr hostValue) override {
        uint64_t handles = Copy(nullptr, 2 * machine_.pointerBytes());
        uint64_t headerOut = handles, bitsOut = handles + machine_.pointerBytes();
        machine_.progress = progress;
        int32 result = Export(export_, {Source(source), Size(source.size), source.flags, headerOut, bitsOut,
                                        progress != nullptr ? machine_.ProgressTrampoline() : 0, Size(hostValue)});
        machine_.progress = nullptr;
        if (result == Success) {
            *header = HandedOver(export_, machine_.ReadPointer(headerOut));
            *bits = HandedOver(export_, machine_.ReadPointer(bitsOut));
        }
        return result;
    }

    int32 GetPictureInfo(const char* export_, const RequestSource& source, PictureInfo* info) override {
        // x86: packed, the handle at 22; elsewhere the handle 8-aligned at 24.
        bool x86 = machine_.cpu() == Cpu::X86;
        size_t bytes = x86 ? 26 : 32;
        std::string filled(bytes, '\xEE');
        uint64_t record = Copy(filled.data(), bytes);
        int32 result = Export(export_, {Source(source), Size(source.size), source.flags, record});
        const uint8_t* at = machine_.Host(record, bytes);
        info->left = (int32)ReadLittleEndian(at, 4);
        info->top = (int32)ReadLittleEndian(at + 4, 4);
        info->width = (int32)ReadLittleEndian(at + 8, 4);
        info->height = (int32)ReadLittleEndian(at + 12, 4);
        info->xDensity = (uint16)ReadLittleEndian(at + 16, 2);
        info->yDensity = (uint16)ReadLittleEndian(at + 18, 2);
        info->colorDepth = (int16)ReadLittleEndian(at + 20, 2);
        // The host never reads through the DLL's handle: null stays null, anything else
        // is only "set".
        uint64_t handle = x86 ? ReadLittleEndian(at + 22, 4) : ReadLittleEndian(at + 24, 8);
        info->infoHandle = handle == 0 ? nullptr : (void*)info;
        return result;
    }

    int32 GetArchiveInfo(const char* export_, const RequestSource& source, PluginBlock* listing) override {
        uint64_t out = Copy(nullptr, machine_.pointerBytes());
        int32 result = Export(export_, {Source(source), Size(source.size), source.flags, out});
        if (result == Success) *listing = HandedOver(export_, machine_.ReadPointer(out));
        return result;
    }

    int32 GetFileInfo(const RequestSource& source, const char* member, ArchiveFileInfo* info) override {
        const MemberLayout& layout = machine_.cpu() == Cpu::X86 ? kMemberA32 : kMemberA64;
        uint64_t record = Copy(nullptr, layout.bytes);
        int32 result = Export("GetFileInfo", {Source(source), Size(source.size), Copy(member, strlen(member) + 1),
                                              source.flags, record});
        *info = ReadMember<ArchiveFileInfo>(machine_.Host(record, layout.bytes), layout);
        return result;
    }

    int32 GetFileInfoW(const RequestSource& source, const char16_t* member, ArchiveFileInfoW* info) override {
        const MemberLayout& layout = machine_.cpu() == Cpu::X86 ? kMemberW32 : kMemberW64;
        uint64_t record = Copy(nullptr, layout.bytes);
        uint64_t name = Copy(member, (std::char_traits<char16_t>::length(member) + 1) * 2);
        int32 result = Export("GetFileInfoW", {Source(source), Size(source.size), name, source.flags, record});
        *info = ReadMember<ArchiveFileInfoW>(machine_.Host(record, layout.bytes), layout);
        return result;
    }

    int32 GetFile(const char* export_, const RequestSource& source, uint64 position, const void* folder,
                  size_t folderBytes, PluginBlock* block, uint32 flags, ProgressCallback progress,
                  intptr hostValue) override {
        uint64_t destination = block != nullptr ? Copy(nullptr, machine_.pointerBytes()) : Copy(folder, folderBytes);
        machine_.progress = progress;
        int32 result = Export(export_, {Source(source), Size((int64)position), destination, flags,
                                        progress != nullptr ? machine_.ProgressTrampoline() : 0, Size(hostValue)});
        machine_.progress = nullptr;
        if (result == Success && block != nullptr) *block = HandedOver(export_, machine_.ReadPointer(destination));
        return result;
    }

    std::vector<ArchiveFileInfo> Listing(const PluginBlock& block) override {
        return Records<ArchiveFileInfo>(block, machine_.cpu() == Cpu::X86 ? kMemberA32 : kMemberA64);
    }
    std::vector<ArchiveFileInfoW> ListingW(const PluginBlock& block) override {
        return Records<ArchiveFileInfoW>(block, machine_.cpu() == Cpu::X86 ? kMemberW32 : kMemberW64);
    }

    void Free(const PluginBlock& block) override {
        if (block.handle != 0) machine_.Free(block.handle, BlockKind::Local);
    }

  private:
    uint64_t Call(const std::string& what, uint64_t address, const std::vector<uint64_t>& args) {
        return machine_.Call(address, args, what);
    }

    // Calls an export by name. The copies made for it stay readable until the next
    // export call returns; those of the call before go now.
    int32 Export(const char* name, const std::vector<uint64_t>& args) {
        // One emulated CPU: a host that calls from several threads at once would tear it.
        if (std::this_thread::get_id() != loader_)
            EmuFatal(std::string(name) + " was called from another thread than the one that loaded the DLL: "
                     "the emulator runs the DLL on one thread");
        const PeExport* entry = FindPeExport(image_, name);
        if (entry == nullptr) EmuFatal(std::string("the plug-in has no export ") + name);
        AppendToCallLog(file_ + " called " + name);
        int32 result = (int32)Call(name, image_.base + entry->rva, args);
        for (uint64_t scratch : lastCall_) machine_.Free(scratch, BlockKind::Host);
        lastCall_.swap(scratch_);
        scratch_.clear();
        return result;
    }

    // A copy of the bytes in emulated memory (zeros when bytes is null), for the next
    // export call.
    uint64_t Copy(const void* bytes, size_t count) {
        std::string zeros;
        if (bytes == nullptr) zeros.assign(count, '\0');
        uint64_t guest = machine_.CopyIn(bytes != nullptr ? bytes : zeros.data(), count);
        scratch_.push_back(guest);
        return guest;
    }

    void CopyOut(uint64_t guest, void* bytes, size_t count) { memcpy(bytes, machine_.Host(guest, count), count); }

    uint64_t Source(const RequestSource& source) { return Copy(source.address, source.addressBytes); }

    // A pointer-width signed integer of the DLL's processor.
    uint64_t Size(int64 value) const {
        return machine_.cpu() == Cpu::X86 ? (uint64_t)(uint32_t)value : (uint64_t)value;
    }

    PluginBlock HandedOver(const char* export_, uint64_t handle) {
        PluginBlock block;
        if (handle == 0) return block;
        if (!machine_.IsBlock(handle, BlockKind::Local))
            EmuFatal(std::string(export_) + " handed over a block that LocalAlloc did not make");
        block.handle = handle;
        block.size = machine_.BlockSize(handle);
        block.bytes = machine_.Host(handle, block.size);
        return block;
    }

    template <typename Record>
    std::vector<Record> Records(const PluginBlock& block, const MemberLayout& layout) {
        std::vector<Record> records;
        const uint8_t* at = static_cast<const uint8_t*>(block.bytes);
        for (size_t i = 0; at != nullptr && (i + 1) * layout.bytes <= block.size && at[i * layout.bytes] != 0; i++)
            records.push_back(ReadMember<Record>(at + i * layout.bytes, layout));
        return records;
    }

    Machine machine_;
    PeImage image_;
    std::string file_;
    bool attached_ = false;
    std::thread::id loader_ = std::this_thread::get_id();
    std::vector<uint64_t> scratch_;   // copies for the call being prepared
    std::vector<uint64_t> lastCall_;  // copies of the call that returned last
};

}  // namespace

std::unique_ptr<LoadedPlugin> OpenPlugin(const std::string& path, const HeadlessOptions& headless,
                                         std::string* error) {
    // The stand-in under the stubs takes the headless settings as morvhost's does.
    HostPrepareHeadless(headless);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot load " + path + ": " + strerror(errno);
        return nullptr;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    PeImage image;
    std::string why;
    if (!ReadPeImage(bytes.str(), &image, &why)) {
        *error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    if (image.machine != kMachineX86 && image.machine != kMachineArm64) {
        *error = "cannot load " + path + ": only x86 and ARM64 DLLs are emulated (x86-64 ones run in morvhost)";
        return nullptr;
    }
    std::unique_ptr<EmuPlugin> plugin(new EmuPlugin(image.machine == kMachineX86 ? Cpu::X86 : Cpu::Arm64,
                                                    std::move(image), path));
    if (!plugin->Load(path, &why)) {
        *error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    return plugin;
}
