// Each stub takes its arguments as the DLL passed them, translates what points into
// emulated memory or names a handle, and calls the stand-in (Sys* of core/sys.h) where it
// has the call; the heap and local memory live in emulated memory (Machine), and the
// module's own path comes from the loader. A stub that meets a form of a call that the
// stand-in can't serve (an application name for CreateProcessW, LMEM_MOVEABLE, ...)
// stops the run with what it met, never answers something else.
//
// Paths: "Z:\x\y" is /x/y, as under wine; every other path goes to the stand-in as it
// is ("\x\y" is /x/y there too). The module path, the temporary folder and the
// environment reach the DLL as the stand-in gives them, without a drive, except PATH:
// the DLL searches only the full folders of a list separated by ";", as Windows lists
// them, so Linux's /usr/bin:/bin reaches it as Z:\usr\bin;Z:\bin.
//
// Pipes: the DLL's named pipes are the stand-in's pipes, and an overlapped read is kept
// here until the stand-in's one wait (SysWaitForProcessOrPipes) finds its bytes or its
// end. The emulator runs one thread, the host's: no thread of the DLL's starts
// (CreateThread fails), no event is set but by a read's end, and a wait that nothing
// could end stops the run, as does a second read pending on one pipe, a plain read of a
// handle opened for overlapped reads, or closing a pipe with a read pending.
#include "imports.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "../core/little_endian.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../host/utf.h"

namespace {

enum class HandleKind { File, Search, Process, Thread, Standard, Job, Event };

struct HostHandle {
    HandleKind kind;
    SysHandle host;          // none for an event, which lives here alone
    bool overlapped = false; // a named pipe's server end: read with an OVERLAPPED only
};

// An event of CreateEventW. Only a read's end sets one (the DLL's one thread never sets
// an event that it waits for), and ReadFile and a wait that it ends reset it.
struct Event {
    bool manualReset;
    bool signaled;
};

// A read of a named pipe's server end that has not ended: the bytes go into the DLL's
// buffer, its end into the OVERLAPPED (Internal, InternalHigh) and the event, when the
// stand-in's pipe has them; a wait or GetOverlappedResult asks it.
struct PendingRead {
    uint64_t pipe;        // the server end's handle
    uint64_t buffer;
    uint32_t count;
    uint64_t overlapped;
    uint64_t event;
};

// A named pipe of CreateNamedPipeW: a pipe of the stand-in whose read end the server
// handle holds; its write end waits here for the one client that opens it by name.
struct NamedPipe {
    uint64_t server;
    SysHandle unclaimed;  // the write end until CreateFileW has taken it, then null
};

// What the stubs keep between calls. Owned by this file; the emulated DLL runs on the
// host's one thread, so the stubs run one at a time and nothing here is locked.
struct Kernel {
    Machine* machine = nullptr;
    uint64_t moduleBase = 0;
    std::u16string modulePath;             // as GetModuleFileNameW gives it
    std::map<uint64_t, HostHandle> handles;  // by the value the DLL holds
    uint64_t nextHandle = 0x100;           // multiples of 4, as on Windows
    std::map<uint32_t, uint64_t> standard; // GetStdHandle's answer for each kind
    std::map<uint64_t, Event> events;       // by handle
    std::vector<PendingRead> reads;         // at most one for each pipe
    std::map<std::u16string, NamedPipe> pipes;  // by name, while the server end is open
};

Kernel gKernel;

const uint64_t kProcessHeap = 0x000A0000;  // GetProcessHeap's pseudo handle

enum : uint32_t {
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorOperationAborted = 995,
    kErrorIoIncomplete = 996,
    kErrorIoPending = 997,
    kErrorNoAccess = 998,
    kErrorNotFound = 1168,
    kStatusSuccess = 0,                 // an OVERLAPPED's Internal: the NTSTATUS of its read
    kStatusPending = 0x103,
    kStatusPipeBroken = 0xC000014B,
    kStatusCancelled = 0xC0000120,
    kWaitTimeout = 0x102,
    kWaitFailed = 0xFFFFFFFFu,
    kHeapNoSerialize = 0x1,
    kHeapZeroMemory = 0x8,
    kLocalZeroInit = 0x40,
    kFormatFromSystem = 0x1000,
    kFormatIgnoreInserts = 0x200,
    kFormatMaxWidthMask = 0xFF,
    kExtendedStartupInfo = 0x00080000,  // EXTENDED_STARTUPINFO_PRESENT
    kUseStdHandles = 0x100,             // STARTF_USESTDHANDLES
    kHandleListAttribute = 0x20002,     // PROC_THREAD_ATTRIBUTE_HANDLE_LIST
    kDuplicateSameAccess = 2,           // DUPLICATE_SAME_ACCESS
    kAttributeListMark = 0x4C415450,    // "PTAL": a list that InitializeProcThreadAttributeList made
};

Machine& M() { return *gKernel.machine; }

uint64_t InvalidHandle() { return M().pointerBytes() == 4 ? 0xFFFFFFFFull : ~0ull; }

[[noreturn]] void NotEmulated(const StubCall& call, const std::string& what) {
    EmuFatal(std::string(call.name) + " " + what + ": the emulated system has no such form of the call");
}

uint64_t NewHandle(HandleKind kind, SysHandle host) {
    uint64_t value = gKernel.nextHandle;
    gKernel.nextHandle += 4;
    gKernel.handles[value] = HostHandle{kind, host};
    return value;
}

// The host handle behind a handle of the DLL, or null with ERROR_INVALID_HANDLE.
HostHandle* FindHandle(uint64_t value, HandleKind kind) {
    auto found = gKernel.handles.find(value);
    if (found == gKernel.handles.end() || found->second.kind != kind) {
        SysSetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return &found->second;
}

// A file handle: one the DLL opened, or a standard one.
HostHandle* FindFile(uint64_t value) {
    auto found = gKernel.handles.find(value);
    if (found == gKernel.handles.end() ||
        (found->second.kind != HandleKind::File && found->second.kind != HandleKind::Standard)) {
        SysSetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return &found->second;
}

// A path of the DLL as the stand-in takes it. A long form ("\\?\Z:\x") is the path
// behind it.
std::u16string StandInPath(std::u16string path) {
    if (path.compare(0, 4, u"\\\\?\\") == 0) path.erase(0, 4);
    if (path.size() >= 3 && (path[0] == u'Z' || path[0] == u'z') && path[1] == u':' &&
        (path[2] == u'\\' || path[2] == u'/'))
        path.erase(0, 2);
    return path;
}

std::u16string PathArg(uint64_t guest) { return StandInPath(M().ReadWide(guest)); }

// A buffer of the DLL to be written, checked like Windows checks it: ERROR_NOACCESS
// when it does not lie in emulated memory.
uint8_t* OutBuffer(uint64_t guest, uint64_t bytes) {
    uint8_t* at = M().Host(guest, bytes);
    if (at == nullptr) SysSetLastError(kErrorNoAccess);
    return at;
}

// ---- Files and folders ----

uint64_t OpenPipeClient(StubCall& call, const std::u16string& name);

uint64_t CreateFileW(StubCall& call) {
    if (call.Arg(3) != 0 || call.Arg(6) != 0) NotEmulated(call, "with security attributes or a template");
    std::u16string name = M().ReadWide(call.Arg(0));
    if (name.compare(0, 9, u"\\\\.\\pipe\\") == 0) return OpenPipeClient(call, name);
    SysHandle file = SysCreateFile(PathArg(call.Arg(0)).c_str(), (uint32_t)call.Arg(1), (uint32_t)call.Arg(2),
                                   (uint32_t)call.Arg(4), (uint32_t)call.Arg(5));
    return file == SYS_INVALID_HANDLE ? InvalidHandle() : NewHandle(HandleKind::File, file);
}

uint64_t GetFileSize(StubCall& call) {
    HostHandle* file = FindFile(call.Arg(0));
    if (file == nullptr) return 0xFFFFFFFFu;
    uint32_t high = 0;
    uint32_t low = SysGetFileSize(file->host, &high);
    if (call.Arg(1) != 0) M().Write32(call.Arg(1), high);
    return low;
}

// ReadFile and WriteFile: one call of the stand-in on the bytes in emulated memory.
uint64_t MoveBytes(StubCall& call, int32 (*move)(SysHandle, void*, uint32, uint32*)) {
    if (call.Arg(4) != 0) NotEmulated(call, "with an OVERLAPPED record on anything but a named pipe's server end");
    HostHandle* file = FindFile(call.Arg(0));
    // Windows may report such a read done before it is (its count is not to be trusted).
    if (file != nullptr && file->overlapped)
        NotEmulated(call, "without an OVERLAPPED record on a handle opened for overlapped reading");
    uint32_t count = (uint32_t)call.Arg(2);
    uint8_t* buffer = OutBuffer(call.Arg(1), count);
    if (call.Arg(3) != 0) M().Write32(call.Arg(3), 0);
    if (file == nullptr || buffer == nullptr) return 0;
    uint32_t done = 0;
    int32 ok = move(file->host, buffer, count, &done);
    if (call.Arg(3) != 0) M().Write32(call.Arg(3), done);
    return (uint32_t)ok;
}

int32 WriteBytes(SysHandle file, void* buffer, uint32 count, uint32* done) {
    return SysWriteFile(file, buffer, count, done);
}

uint64_t ReadOverlapped(StubCall& call);
uint64_t ReadFile(StubCall& call) {
    HostHandle* file = FindFile(call.Arg(0));
    if (call.Arg(4) != 0 && file != nullptr && file->overlapped) return ReadOverlapped(call);
    return MoveBytes(call, &SysReadFile);
}
uint64_t WriteFile(StubCall& call) { return MoveBytes(call, &WriteBytes); }

uint64_t CloseHandle(StubCall& call) {
    auto found = gKernel.handles.find(call.Arg(0));
    if (found == gKernel.handles.end() || found->second.kind == HandleKind::Search) {
        SysSetLastError(kErrorInvalidHandle);
        return 0;
    }
    // A standard handle stays open for the process, as closing it would end the host's
    // output; a copy of a handle (DuplicateHandle) shares the stand-in's, which goes with
    // the last of them, and never while a standard handle is one of them.
    if (found->second.kind == HandleKind::Standard) return 1;
    if (found->second.kind == HandleKind::Event) {
        gKernel.events.erase(found->first);
        gKernel.handles.erase(found);
        return 1;
    }
    // Windows would cancel the read and write its end into an OVERLAPPED that the DLL may
    // have let go of.
    for (const PendingRead& read : gKernel.reads)
        if (read.pipe == found->first) EmuFatal("CloseHandle of a pipe with a read pending on it");
    // A server end takes its name along, and the write end that no client opened.
    for (auto pipe = gKernel.pipes.begin(); pipe != gKernel.pipes.end(); ++pipe) {
        if (pipe->second.server != found->first) continue;
        if (pipe->second.unclaimed != nullptr) SysCloseHandle(pipe->second.unclaimed);
        gKernel.pipes.erase(pipe);
        break;
    }
    SysHandle host = found->second.host;
    gKernel.handles.erase(found);
    for (const auto& [value, other] : gKernel.handles)
        if (other.host == host) return 1;
    return (uint32_t)SysCloseHandle(host);
}

uint64_t GetFileAttributesW(StubCall& call) { return SysGetFileAttributes(PathArg(call.Arg(0)).c_str()); }

// WIN32_FILE_ATTRIBUTE_DATA, the same on every processor: attributes, three FILETIMEs
// (creation, last access, last write), the size (high, low).
const uint64_t kFileAttributeDataBytes = 36;

uint64_t GetFileAttributesExW(StubCall& call) {
    if ((uint32_t)call.Arg(1) != 0) NotEmulated(call, "beyond GetFileExInfoStandard");
    SysFileFacts facts;
    if (!SysGetFileAttributesEx(PathArg(call.Arg(0)).c_str(), &facts)) return 0;
    uint8_t* at = OutBuffer(call.Arg(2), kFileAttributeDataBytes);
    if (at == nullptr) return 0;
    memset(at, 0, kFileAttributeDataBytes);
    memcpy(at + 0, &facts.attributes, 4);
    memcpy(at + 20, &facts.lastWriteTime, 8);  // creation and last access stay 0
    memcpy(at + 28, &facts.sizeHigh, 4);
    memcpy(at + 32, &facts.sizeLow, 4);
    return 1;
}
uint64_t SetFileAttributesW(StubCall& call) {
    return (uint32_t)SysSetFileAttributes(PathArg(call.Arg(0)).c_str(), (uint32_t)call.Arg(1));
}
uint64_t DeleteFileW(StubCall& call) { return (uint32_t)SysDeleteFile(PathArg(call.Arg(0)).c_str()); }
uint64_t RemoveDirectoryW(StubCall& call) { return (uint32_t)SysRemoveDirectory(PathArg(call.Arg(0)).c_str()); }

uint64_t CreateDirectoryW(StubCall& call) {
    if (call.Arg(1) != 0) NotEmulated(call, "with security attributes");
    return (uint32_t)SysCreateDirectory(PathArg(call.Arg(0)).c_str());
}

uint64_t CopyFileW(StubCall& call) {
    if ((uint32_t)call.Arg(2) != 0) NotEmulated(call, "that keeps an existing target");
    return (uint32_t)SysCopyFile(PathArg(call.Arg(0)).c_str(), PathArg(call.Arg(1)).c_str());
}

uint64_t MoveFileExW(StubCall& call) {
    if ((uint32_t)call.Arg(2) != 0) NotEmulated(call, "with flags");
    return (uint32_t)SysMoveFile(PathArg(call.Arg(0)).c_str(), PathArg(call.Arg(1)).c_str());
}

// WIN32_FIND_DATAW, the same on every processor: attributes, three FILETIMEs, the size
// (high, low), two reserved words, the name of 260 units and the short name of 14.
const uint64_t kFindDataBytes = 592;

bool PutFindData(uint64_t guest, const SysFindData& data) {
    uint8_t* at = OutBuffer(guest, kFindDataBytes);
    if (at == nullptr) return false;
    memset(at, 0, kFindDataBytes);
    memcpy(at + 0, &data.attributes, 4);
    memcpy(at + 20, &data.lastWriteTime, 8);  // creation and last access stay 0
    memcpy(at + 28, &data.sizeHigh, 4);
    memcpy(at + 32, &data.sizeLow, 4);
    memcpy(at + 44, data.name, sizeof data.name);
    return true;
}

uint64_t FindFirstFileW(StubCall& call) {
    SysFindData data;
    SysHandle search = SysFindFirstFile(PathArg(call.Arg(0)).c_str(), &data);
    if (search == SYS_INVALID_HANDLE) return InvalidHandle();
    if (!PutFindData(call.Arg(1), data)) {
        SysFindClose(search);
        return InvalidHandle();
    }
    return NewHandle(HandleKind::Search, search);
}

uint64_t FindNextFileW(StubCall& call) {
    HostHandle* search = FindHandle(call.Arg(0), HandleKind::Search);
    if (search == nullptr) return 0;
    SysFindData data;
    if (!SysFindNextFile(search->host, &data)) return 0;
    return PutFindData(call.Arg(1), data) ? 1 : 0;
}

uint64_t FindClose(StubCall& call) {
    HostHandle* search = FindHandle(call.Arg(0), HandleKind::Search);
    if (search == nullptr) return 0;
    int32 ok = SysFindClose(search->host);
    gKernel.handles.erase(call.Arg(0));
    return (uint32_t)ok;
}

uint64_t GetTempPathW(StubCall& call) {
    uint32_t cap = (uint32_t)call.Arg(0);
    std::vector<char16_t> buffer(cap + 1);
    uint32_t length = SysGetTempPath(cap, buffer.data());
    if (length != 0 && length < cap) {
        uint8_t* out = OutBuffer(call.Arg(1), (uint64_t)(length + 1) * 2);
        if (out == nullptr) return 0;
        memcpy(out, buffer.data(), (length + 1) * 2);
    }
    return length;
}

uint64_t GetModuleFileNameW(StubCall& call) {
    uint32_t cap = (uint32_t)call.Arg(2);
    if (call.Arg(0) != gKernel.moduleBase || cap == 0) {
        SysSetLastError(126);  // ERROR_MOD_NOT_FOUND: the DLL knows no other module
        return 0;
    }
    uint8_t* out = OutBuffer(call.Arg(1), (uint64_t)cap * 2);
    if (out == nullptr) return 0;
    std::vector<char16_t> buffer(cap);
    uint32_t length = TextCopy(buffer.data(), cap, gKernel.modulePath.c_str());
    uint32_t written = length < cap ? length : cap - 1;
    memcpy(out, buffer.data(), (written + 1) * 2);
    if (length >= cap) {
        SysSetLastError(SysErrorInsufficientBuffer);
        return cap;
    }
    return length;
}

// The stand-in's expansion of a text, whole.
std::u16string Expanded(const std::u16string& text) {
    char16_t probe[1];
    uint32_t needed = SysExpandEnvironmentStrings(text.c_str(), probe, 1);
    std::vector<char16_t> buffer(needed + 1);
    SysExpandEnvironmentStrings(text.c_str(), buffer.data(), needed + 1);
    return std::u16string(buffer.data());
}

// PATH as Windows lists it: the stand-in's "\usr\bin:\bin" as "Z:\usr\bin;Z:\bin"; an
// element that is not a full Linux folder stays as it is, as relative as it was.
std::u16string WindowsPathList(const std::u16string& list) {
    std::u16string out;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(u':', start);
        if (end == std::u16string::npos) end = list.size();
        std::u16string folder = list.substr(start, end - start);
        if (start != 0) out += u';';
        out += (!folder.empty() && folder[0] == u'\\' ? u"Z:" : u"") + folder;
        start = end + 1;
    }
    return out;
}

char16_t FoldedUnit(char16_t unit) { return unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 0x20) : unit; }

uint64_t ExpandEnvironmentStringsW(StubCall& call) {
    uint32_t cap = (uint32_t)call.Arg(2);
    std::u16string source = M().ReadWide(call.Arg(0));
    // Every %PATH% (any letter case) in Windows' form, the rest as the stand-in expands it.
    std::u16string result;
    const std::u16string name = u"%PATH%";
    size_t done = 0;
    for (size_t at = 0; at + name.size() <= source.size(); at++) {
        size_t i = 0;
        while (i < name.size() && FoldedUnit(source[at + i]) == name[i]) i++;
        if (i != name.size()) continue;
        result += Expanded(source.substr(done, at - done));
        std::u16string path = Expanded(name);
        result += path == name ? path : WindowsPathList(path);
        done = at + name.size();
        at = done - 1;
    }
    result += Expanded(source.substr(done));
    uint32_t needed = (uint32_t)result.size() + 1;
    if (needed <= cap) {
        uint8_t* out = OutBuffer(call.Arg(1), (uint64_t)needed * 2);
        if (out == nullptr) return 0;
        memcpy(out, result.c_str(), (uint64_t)needed * 2);
    }
    return needed;
}

// ---- Memory ----

uint64_t GetProcessHeap(StubCall&) { return kProcessHeap; }

void CheckHeap(const StubCall& call, uint64_t heap, uint32_t flags, uint32_t allowed) {
    if (heap != kProcessHeap) NotEmulated(call, "on a heap other than the process heap");
    if (flags & ~allowed) NotEmulated(call, "with flags " + std::to_string(flags));
}

uint64_t HeapAlloc(StubCall& call) {
    uint32_t flags = (uint32_t)call.Arg(1);
    CheckHeap(call, call.Arg(0), flags, kHeapNoSerialize | kHeapZeroMemory);
    return M().Alloc(call.Arg(2), BlockKind::Heap, (flags & kHeapZeroMemory) != 0);
}

uint64_t HeapReAlloc(StubCall& call) {
    uint32_t flags = (uint32_t)call.Arg(1);
    CheckHeap(call, call.Arg(0), flags, kHeapNoSerialize | kHeapZeroMemory);
    uint64_t old = call.Arg(2);
    uint64_t oldSize = M().BlockSize(old);
    uint64_t size = call.Arg(3);
    uint64_t moved = M().Resize(old, size, BlockKind::Heap);
    if (moved != 0 && (flags & kHeapZeroMemory) && size > oldSize) memset(M().Host(moved + oldSize, size - oldSize), 0, size - oldSize);
    return moved;
}

uint64_t HeapFree(StubCall& call) {
    CheckHeap(call, call.Arg(0), (uint32_t)call.Arg(1), kHeapNoSerialize);
    if (call.Arg(2) != 0) M().Free(call.Arg(2), BlockKind::Heap);
    return 1;
}

uint64_t LocalAlloc(StubCall& call) {
    uint32_t flags = (uint32_t)call.Arg(0);
    if (flags & ~(uint32_t)kLocalZeroInit) NotEmulated(call, "with flags " + std::to_string(flags));
    uint64_t block = M().Alloc(call.Arg(1), BlockKind::Local, (flags & kLocalZeroInit) != 0);
    if (block == 0) SysSetLastError(kErrorNotEnoughMemory);
    return block;
}

uint64_t LocalFree(StubCall& call) {
    if (call.Arg(0) != 0) M().Free(call.Arg(0), BlockKind::Local);
    return 0;
}

// ---- Text ----

uint64_t EmulatedMultiByteToWideChar(StubCall& call) {
    int32 length = (int32)call.Arg(3);
    int32 cap = (int32)call.Arg(5);
    std::string source;
    if (length == -1) {
        source = M().ReadNarrow(call.Arg(2));
        source.push_back('\0');
    } else if (length > 0) {
        uint8_t* at = M().Host(call.Arg(2), (uint64_t)length);
        if (at == nullptr) EmuFatal(std::string(call.name) + " read a text outside the emulated memory");
        source.assign((const char*)at, (size_t)length);
    }
    std::vector<char16_t> buffer(cap > 0 ? (size_t)cap : 1);
    uint8_t* out = nullptr;
    if (cap > 0) {
        out = OutBuffer(call.Arg(4), (uint64_t)cap * 2);
        if (out == nullptr) return 0;
        memcpy(buffer.data(), out, (size_t)cap * 2);
    }
    int32 units = SysMultiByteToWideChar((uint32_t)call.Arg(0), (uint32_t)call.Arg(1), source.data(), length,
                                         buffer.data(), cap);
    if (out != nullptr) memcpy(out, buffer.data(), (size_t)cap * 2);
    return (uint32_t)units;
}

uint64_t EmulatedWideCharToMultiByte(StubCall& call) {
    if ((uint32_t)call.Arg(1) != 0 || call.Arg(6) != 0 || call.Arg(7) != 0)
        NotEmulated(call, "with flags or a default character");
    int32 length = (int32)call.Arg(3);
    int32 cap = (int32)call.Arg(5);
    std::u16string source;
    if (length == -1) {
        source = M().ReadWide(call.Arg(2));
        source.push_back(u'\0');
    } else if (length > 0) {
        uint8_t* at = M().Host(call.Arg(2), (uint64_t)length * 2);
        if (at == nullptr) EmuFatal(std::string(call.name) + " read a text outside the emulated memory");
        source.assign((const char16_t*)at, (size_t)length);
    }
    std::vector<char> buffer(cap > 0 ? (size_t)cap : 1);
    uint8_t* out = nullptr;
    if (cap > 0) {
        out = OutBuffer(call.Arg(4), (uint64_t)cap);
        if (out == nullptr) return 0;
        memcpy(buffer.data(), out, (size_t)cap);
    }
    int32 bytes = SysWideCharToMultiByte((uint32_t)call.Arg(0), source.data(), length, buffer.data(), cap);
    if (out != nullptr) memcpy(out, buffer.data(), (size_t)cap);
    return (uint32_t)bytes;
}

// CharUpperW: one unit in the low word, or a text changed in place.
uint64_t CharUpperW(StubCall& call) {
    uint64_t argument = call.Arg(0);
    if ((argument >> 16) == 0) return SysCharUpper((char16_t)argument);
    std::u16string text = M().ReadWide(argument);
    for (size_t i = 0; i < text.size(); i++) WriteLittle16(M().Host(argument + 2 * i, 2), SysCharUpper(text[i]));
    return argument;
}

uint64_t FormatMessageW(StubCall& call) {
    uint32_t flags = (uint32_t)call.Arg(0);
    if ((flags & ~(uint32_t)(kFormatFromSystem | kFormatIgnoreInserts | kFormatMaxWidthMask)) != 0 ||
        !(flags & kFormatFromSystem) || call.Arg(6) != 0)
        NotEmulated(call, "with flags " + std::to_string(flags) + " or inserts");
    uint32_t cap = (uint32_t)call.Arg(5);
    uint8_t* out = OutBuffer(call.Arg(4), (uint64_t)cap * 2);
    if (out == nullptr || cap == 0) return 0;
    std::vector<char16_t> buffer(cap);
    uint32_t length = SysFormatMessage((uint32_t)call.Arg(2), buffer.data(), cap);
    memcpy(out, buffer.data(), (size_t)(length + 1) * 2);
    return length;
}

uint64_t GetUserDefaultLCID(StubCall&) { return SysGetUserDefaultLCID(); }
uint64_t GetLastError(StubCall&) { return SysGetLastError(); }
uint64_t SetLastError(StubCall& call) {
    SysSetLastError((uint32_t)call.Arg(0));
    return 0;
}

// ---- Thread-local storage (one thread: the host's) ----

uint64_t TlsAlloc(StubCall&) { return SysTlsAlloc(); }
uint64_t TlsGetValue(StubCall& call) {
    void* value = SysTlsGetValue((uint32_t)call.Arg(0));
    SysSetLastError(0);  // Windows clears the last error when it answers
    return (uint64_t)(uintptr_t)value;
}
uint64_t TlsSetValue(StubCall& call) {
    return (uint32_t)SysTlsSetValue((uint32_t)call.Arg(0), (void*)(uintptr_t)call.Arg(1));
}
uint64_t TlsFree(StubCall& call) { return (uint32_t)SysTlsFree((uint32_t)call.Arg(0)); }

// ---- Locks (one thread: the host's) ----

// An SRWLOCK in emulated memory: zero is free. With one thread a lock is never waited
// for; one taken again by its holder would wait for ever on Windows, so the run stops.
uint64_t AcquireSRWLockExclusive(StubCall& call) {
    if (M().Read32(call.Arg(0)) != 0) EmuFatal("AcquireSRWLockExclusive: the lock is held by the thread that takes it again");
    M().Write32(call.Arg(0), 1);
    return 0;
}
uint64_t ReleaseSRWLockExclusive(StubCall& call) {
    if (M().Read32(call.Arg(0)) == 0) EmuFatal("ReleaseSRWLockExclusive: the lock is not held");
    M().Write32(call.Arg(0), 0);
    return 0;
}
uint64_t GetCurrentThreadId(StubCall&) { return SysGetCurrentThreadId(); }

// ---- Conditions beside the locks (one thread: the host's) ----

// No other thread can wake a sleeper: a sleep without a deadline would never end on
// Windows either, which is a fault of the plug-in (a request of the only thread waiting
// for its own work), so the run stops and says so. A sleep with a deadline sleeps it out
// and times out, as Windows answers when nobody wakes it; the lock stays held, since
// letting it go and taking it again leaves it as it was.
uint64_t SleepConditionVariableSRW(StubCall& call) {
    if (M().Read32(call.Arg(1)) == 0) EmuFatal("SleepConditionVariableSRW: the lock is not held");
    uint32_t milliseconds = (uint32_t)call.Arg(2);
    if (milliseconds == 0xFFFFFFFFu)
        EmuFatal("SleepConditionVariableSRW without a deadline: no other thread runs that could wake it");
    SysSleep(milliseconds);
    SysSetLastError(1460);  // ERROR_TIMEOUT
    return 0;
}
// Nobody sleeps on a condition while the only thread runs.
uint64_t WakeAllConditionVariable(StubCall&) { return 0; }

// ---- Console, message boxes ----

uint64_t AllocConsole(StubCall&) { return (uint32_t)SysAllocConsole(); }
uint64_t FreeConsole(StubCall&) { return (uint32_t)SysFreeConsole(); }

uint64_t GetStdHandle(StubCall& call) {
    uint32_t which = (uint32_t)call.Arg(0);
    auto known = gKernel.standard.find(which);
    if (known != gKernel.standard.end()) return known->second;
    SysHandle host = SysGetStdHandle(which);
    if (host == SYS_INVALID_HANDLE || host == nullptr) return host == nullptr ? 0 : InvalidHandle();
    uint64_t value = NewHandle(HandleKind::Standard, host);
    gKernel.standard[which] = value;
    return value;
}

uint64_t SetConsoleMode(StubCall& call) {
    HostHandle* console = FindHandle(call.Arg(0), HandleKind::Standard);
    return console == nullptr ? 0 : (uint32_t)SysSetConsoleMode(console->host, (uint32_t)call.Arg(1));
}

uint64_t WriteConsoleW(StubCall& call) {
    HostHandle* console = FindHandle(call.Arg(0), HandleKind::Standard);
    uint32_t count = (uint32_t)call.Arg(2);
    uint8_t* text = M().Host(call.Arg(1), (uint64_t)count * 2);
    if (call.Arg(3) != 0) M().Write32(call.Arg(3), 0);
    if (console == nullptr) return 0;
    if (text == nullptr) {
        SysSetLastError(kErrorNoAccess);
        return 0;
    }
    std::u16string units((const char16_t*)text, count);
    int32 ok = SysWriteConsole(console->host, units.data(), count);
    if (ok && call.Arg(3) != 0) M().Write32(call.Arg(3), count);
    return (uint32_t)ok;
}

uint64_t MessageBoxW(StubCall& call) {
    std::u16string text = M().ReadWide(call.Arg(1));
    std::u16string caption = M().ReadWide(call.Arg(2));
    return (uint32_t)SysMessageBox(nullptr, text.c_str(), caption.c_str(), (uint32_t)call.Arg(3));
}

// ---- Processes ----

// What a process started with its handles given gets as standard output and standard
// error: each either the write end of a pipe (a copy that DuplicateHandle made) or the
// host's own (or none), which is null here, as the stand-in takes it; standard input none
// or the host's own, which the stand-in gives a process anyway. Only the form that the
// launcher uses: handles inherited from a list (EXTENDED_STARTUPINFO_PRESENT) that names
// them.
struct GivenHandles {
    SysHandle output;
    SysHandle error;
};

GivenHandles GivenStandardHandles(StubCall& call, uint64_t startup, uint64_t handlesAt) {
    Machine& m = M();
    const uint64_t p = m.pointerBytes();
    uint32_t flags = (uint32_t)call.Arg(5);
    uint32_t startupFlags = m.Read32(startup + (p == 4 ? 44 : 60));
    if ((flags & kExtendedStartupInfo) == 0 || (startupFlags & kUseStdHandles) == 0)
        NotEmulated(call, "that inherits handles without a list of them and the standard handles");
    uint64_t list = m.ReadPointer(handlesAt + 3 * p);
    if (list == 0 || m.Read32(list) != kAttributeListMark || m.Read32(list + 4) != kHandleListAttribute)
        NotEmulated(call, "with another list of attributes than one of handles");
    const uint32_t which[3] = {SysStdInput, SysStdOutput, SysStdError};
    SysHandle piped[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; k++) {
        uint64_t value = m.ReadPointer(handlesAt + (uint64_t)k * p);
        auto found = gKernel.handles.find(value);
        if (value == 0 || (found != gKernel.handles.end() && found->second.host == SysGetStdHandle(which[k])))
            continue;
        if (k == 0 || found == gKernel.handles.end() || found->second.kind != HandleKind::File)
            NotEmulated(call, k == 0 ? "with a standard input other than the host's"
                                     : "with a standard output or error that is neither the host's nor an open pipe");
        piped[k] = found->second.host;
    }
    return {piped[1], piped[2]};
}

uint64_t CreateProcessW(StubCall& call) {
    if (call.Arg(2) != 0 || call.Arg(3) != 0 || call.Arg(6) != 0 || call.Arg(7) != 0)
        NotEmulated(call, "with attributes, an environment or a folder");
    Machine& m = M();
    const uint64_t p = m.pointerBytes();
    // STARTUPINFOW: cb and three pointers, eight DWORDs (dwFlags the last), wShowWindow,
    // cbReserved2, lpReserved2 and the three standard handles; STARTUPINFOEXW adds the list
    // of attributes behind them.
    uint64_t startup = call.Arg(8);
    uint64_t words = p == 4 ? 16 : 32;
    uint16_t show = 0;
    if (startup != 0) {
        uint8_t* showAt = m.Host(startup + words + 32, 2);
        if (showAt == nullptr) EmuFatal("CreateProcessW read a start-up record outside the emulated memory");
        show = ReadLittle16(showAt);
    }
    GivenHandles given = {nullptr, nullptr};
    if ((uint32_t)call.Arg(4) != 0) {
        if (startup == 0) NotEmulated(call, "that inherits handles without start-up information");
        uint64_t handlesAt = startup + words + 32 + 4 + (p == 8 ? 4 : 0) + p;
        if (m.Host(startup, handlesAt + 4 * p - startup) == nullptr)
            EmuFatal("CreateProcessW read a start-up record outside the emulated memory");
        given = GivenStandardHandles(call, startup, handlesAt);
    }
    std::u16string line = m.ReadWide(call.Arg(1));
    line.push_back(u'\0');
    std::u16string application = call.Arg(0) != 0 ? PathArg(call.Arg(0)) : std::u16string();
    SysProcess process;
    if (!SysCreateProcess(call.Arg(0) != 0 ? application.c_str() : nullptr, &line[0],
                          (uint32_t)call.Arg(5) & ~kExtendedStartupInfo, show, given.output, given.error, &process))
        return 0;
    // PROCESS_INFORMATION: two handles and two ids; the stand-in has no ids to give.
    uint64_t info = call.Arg(9);
    m.WritePointer(info, NewHandle(HandleKind::Process, process.process));
    m.WritePointer(info + p, NewHandle(HandleKind::Thread, process.thread));
    m.Write32(info + 2 * p, 0);
    m.Write32(info + 2 * p + 4, 0);
    return 1;
}

uint64_t WaitForSingleObject(StubCall& call) {
    HostHandle* process = FindHandle(call.Arg(0), HandleKind::Process);
    if (process == nullptr) NotEmulated(call, "on anything but a process");
    return SysWaitForSingleObject(process->host, (uint32_t)call.Arg(1));
}

uint64_t WaitForInputIdle(StubCall& call) {
    HostHandle* process = FindHandle(call.Arg(0), HandleKind::Process);
    if (process == nullptr) return 0xFFFFFFFFu;  // WAIT_FAILED
    return SysWaitForInputIdle(process->host, (uint32_t)call.Arg(1));
}

uint64_t GetExitCodeProcess(StubCall& call) {
    HostHandle* process = FindHandle(call.Arg(0), HandleKind::Process);
    if (process == nullptr) return 0;
    uint32_t code = 0;
    if (!SysGetExitCodeProcess(process->host, &code)) return 0;
    M().Write32(call.Arg(1), code);
    return 1;
}

uint64_t ResumeThread(StubCall& call) {
    HostHandle* thread = FindHandle(call.Arg(0), HandleKind::Thread);
    if (thread == nullptr) return 0xFFFFFFFFu;
    return SysResumeThread(thread->host) ? 1 : 0xFFFFFFFFu;  // the count it was held
}

uint64_t TerminateProcess(StubCall& call) {
    HostHandle* process = FindHandle(call.Arg(0), HandleKind::Process);
    if (process == nullptr) return 0;
    return (uint32_t)SysTerminateProcess(process->host, (uint32_t)call.Arg(1));
}

uint64_t CreateJobObjectW(StubCall& call) {
    if (call.Arg(0) != 0 || call.Arg(1) != 0) NotEmulated(call, "with attributes or a name");
    SysHandle job = SysCreateJobObject();
    return job == nullptr ? 0 : NewHandle(HandleKind::Job, job);
}

// Only the limit that ends a job's processes when it is closed, which the stand-in's jobs
// (process groups) do always.
uint64_t SetInformationJobObject(StubCall& call) {
    const uint64_t kExtendedLimitInformation = 9, kLimitFlagsOffset = 16, kKillOnJobClose = 0x2000;
    HostHandle* job = FindHandle(call.Arg(0), HandleKind::Job);
    if (job == nullptr) return 0;
    if (call.Arg(1) != kExtendedLimitInformation || M().Read32(call.Arg(2) + kLimitFlagsOffset) != kKillOnJobClose)
        NotEmulated(call, "with another limit than the end of its processes at its close");
    return 1;
}

uint64_t AssignProcessToJobObject(StubCall& call) {
    HostHandle* job = FindHandle(call.Arg(0), HandleKind::Job);
    HostHandle* process = FindHandle(call.Arg(1), HandleKind::Process);
    if (job == nullptr || process == nullptr) return 0;
    return (uint32_t)SysAssignProcessToJobObject(job->host, process->host);
}

uint64_t TerminateJobObject(StubCall& call) {
    HostHandle* job = FindHandle(call.Arg(0), HandleKind::Job);
    if (job == nullptr) return 0;
    return (uint32_t)SysTerminateJobObject(job->host, (uint32_t)call.Arg(1));
}

// The emulator runs one thread, the host's: a pipe that the DLL would have a thread of its
// own read on is left to the DLL, which closes it. The module is the DLL's own.
uint64_t GetModuleHandleExW(StubCall& call) {
    if (call.Arg(0) != 4) NotEmulated(call, "but for the module that holds an address");  // ..._FROM_ADDRESS
    M().WritePointer(call.Arg(2), gKernel.moduleBase);
    return 1;
}
uint64_t CreateThread(StubCall&) {
    SysSetLastError(50);  // ERROR_NOT_SUPPORTED
    return 0;
}
uint64_t FreeLibrary(StubCall& call) { return call.Arg(0) == gKernel.moduleBase ? 1 : 0; }
uint64_t FreeLibraryAndExitThread(StubCall& call) { NotEmulated(call, "on a thread that the emulator never starts"); }

uint64_t GetTickCount(StubCall&) { return SysGetTickCount(); }

uint64_t Sleep(StubCall& call) {
    SysSleep((uint32_t)call.Arg(0));
    return 0;
}

// ---- Pipes, handle copies and the lists of handles that a process inherits ----

// CreateNamedPipeW in the one form that the DLL makes its pipes with: inbound, overlapped,
// the first and only instance of its name, bytes, local clients only. The pipe is the
// stand-in's; its size hint is the input buffer's.
uint64_t CreateNamedPipeW(StubCall& call) {
    const uint32_t kInboundOverlappedFirst = 0x1 | 0x40000000 | 0x00080000;
    const uint32_t kBytesLocalOnly = 0x8;  // PIPE_TYPE_BYTE, PIPE_READMODE_BYTE, PIPE_WAIT, PIPE_REJECT_REMOTE_CLIENTS
    if ((uint32_t)call.Arg(1) != kInboundOverlappedFirst || (uint32_t)call.Arg(2) != kBytesLocalOnly ||
        (uint32_t)call.Arg(3) != 1 || call.Arg(7) != 0)
        NotEmulated(call, "but for the first and only instance of an inbound overlapped byte pipe");
    std::u16string name = M().ReadWide(call.Arg(0));
    if (gKernel.pipes.count(name) != 0) {
        SysSetLastError(kErrorAccessDenied);  // FILE_FLAG_FIRST_PIPE_INSTANCE
        return InvalidHandle();
    }
    SysHandle read = nullptr;
    SysHandle write = nullptr;
    if (!SysCreatePipe(&read, &write, (uint32_t)call.Arg(5))) return InvalidHandle();
    uint64_t server = NewHandle(HandleKind::File, read);
    gKernel.handles[server].overlapped = true;
    gKernel.pipes[name] = NamedPipe{server, write};
    return server;
}

// CreateFileW of a pipe's name: the write end, for the one client that the pipe takes.
uint64_t OpenPipeClient(StubCall& call, const std::u16string& name) {
    const uint32_t kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kOpenExisting = 3;
    uint32_t access = (uint32_t)call.Arg(1);
    if ((access & kGenericWrite) == 0 || (access & kGenericRead) != 0 || (uint32_t)call.Arg(4) != kOpenExisting)
        NotEmulated(call, "of a pipe but for writing an existing one");
    auto pipe = gKernel.pipes.find(name);
    if (pipe == gKernel.pipes.end()) {
        SysSetLastError(SysErrorFileNotFound);
        return InvalidHandle();
    }
    if (pipe->second.unclaimed == nullptr) {
        SysSetLastError(231);  // ERROR_PIPE_BUSY: its one instance has its client
        return InvalidHandle();
    }
    uint64_t client = NewHandle(HandleKind::File, pipe->second.unclaimed);
    pipe->second.unclaimed = nullptr;
    return client;
}

uint64_t GetCurrentProcessId(StubCall&) { return (uint32_t)getpid(); }

uint64_t CreateEventW(StubCall& call) {
    if (call.Arg(0) != 0 || call.Arg(3) != 0) NotEmulated(call, "with security attributes or a name");
    uint64_t event = NewHandle(HandleKind::Event, nullptr);
    gKernel.events[event] = Event{call.Arg(1) != 0, call.Arg(2) != 0};
    return event;
}

Event* FindEvent(uint64_t value) {
    return FindHandle(value, HandleKind::Event) != nullptr ? &gKernel.events[value] : nullptr;
}

// OVERLAPPED: Internal and InternalHigh (pointer-sized), the offset (two DWORDs), hEvent.
uint64_t OverlappedEvent(uint64_t overlapped) { return M().ReadPointer(overlapped + 2 * (uint64_t)M().pointerBytes() + 8); }

// The read's end as Windows gives it: status and count into the OVERLAPPED, its event set.
void EndRead(size_t index, uint32_t status, uint32_t got) {
    PendingRead read = gKernel.reads[index];
    gKernel.reads.erase(gKernel.reads.begin() + (long)index);
    M().WritePointer(read.overlapped, status);
    M().WritePointer(read.overlapped + M().pointerBytes(), got);
    if (Event* event = FindEvent(read.event)) event->signaled = true;
}

size_t FindRead(uint64_t pipe, uint64_t overlapped) {
    for (size_t i = 0; i < gKernel.reads.size(); i++)
        if (gKernel.reads[i].pipe == pipe && (overlapped == 0 || gKernel.reads[i].overlapped == overlapped)) return i;
    return gKernel.reads.size();
}

// The stand-in's one wait over the process (or none) and the pipes of the pending reads
// listed (indices in gKernel.reads, ascending), its bytes read straight into the DLL's
// buffers: each read whose pipe had bytes or closed ends. The stand-in's answer.
uint32_t AwaitReads(SysHandle process, const std::vector<size_t>& listed, uint32_t milliseconds) {
    std::vector<SysPipeWatch> watches(listed.size());
    for (size_t i = 0; i < listed.size(); i++) {
        const PendingRead& read = gKernel.reads[listed[i]];
        HostHandle* pipe = FindHandle(read.pipe, HandleKind::File);
        if (pipe == nullptr) EmuFatal("a pending read lost its pipe");
        watches[i] = SysPipeWatch{};
        watches[i].pipe = pipe->host;
        watches[i].buffer = M().Host(read.buffer, read.count);
        watches[i].capacity = read.count;
    }
    uint32_t result = SysWaitForProcessOrPipes(process, watches.data(), (uint32_t)watches.size(), milliseconds);
    if (result == SysWaitFailed) EmuFatal("the stand-in's wait failed under a pending read");
    // What the wait read, taken before the watches end: ending one leaves in got only what
    // a cancelled read took, which the stand-in's never does.
    for (size_t i = listed.size(); i-- > 0;) {
        if (watches[i].got != 0)
            EndRead(listed[i], kStatusSuccess, watches[i].got);
        else if (watches[i].closed)
            EndRead(listed[i], kStatusPipeBroken, 0);
    }
    for (SysPipeWatch& watch : watches) SysEndPipeWatch(&watch);
    return result;
}

// ReadFile of a named pipe's server end with an OVERLAPPED: done at once when the pipe
// has bytes (or fails at once when it has closed), else pending until a wait or
// GetOverlappedResult finds them. One read at a time on a pipe, with an event.
uint64_t ReadOverlapped(StubCall& call) {
    uint64_t pipe = call.Arg(0);
    uint64_t overlapped = call.Arg(4);
    uint32_t count = (uint32_t)call.Arg(2);
    if (OutBuffer(call.Arg(1), count) == nullptr || M().Host(overlapped, 2 * (uint64_t)M().pointerBytes() + 16) == nullptr) {
        SysSetLastError(kErrorNoAccess);
        return 0;
    }
    if (count == 0) NotEmulated(call, "of no bytes");
    if (FindRead(pipe, 0) != gKernel.reads.size()) NotEmulated(call, "while a read is pending on the same pipe");
    uint64_t eventHandle = OverlappedEvent(overlapped);
    Event* event = FindEvent(eventHandle);
    if (event == nullptr) NotEmulated(call, "with an OVERLAPPED without an event");
    event->signaled = false;
    if (call.Arg(3) != 0) M().Write32(call.Arg(3), 0);
    M().WritePointer(overlapped, kStatusPending);
    M().WritePointer(overlapped + M().pointerBytes(), 0);
    gKernel.reads.push_back(PendingRead{pipe, call.Arg(1), count, overlapped, eventHandle});
    AwaitReads(nullptr, {gKernel.reads.size() - 1}, 0);
    if (FindRead(pipe, 0) != gKernel.reads.size()) {
        SysSetLastError(kErrorIoPending);
        return 0;
    }
    if ((uint32_t)M().ReadPointer(overlapped) == kStatusSuccess) {
        if (call.Arg(3) != 0) M().Write32(call.Arg(3), (uint32_t)M().ReadPointer(overlapped + M().pointerBytes()));
        return 1;
    }
    // A read that fails at once leaves the OVERLAPPED and the event as they were.
    M().WritePointer(overlapped, kStatusPending);
    event->signaled = false;
    SysSetLastError(SysErrorBrokenPipe);
    return 0;
}

uint64_t GetOverlappedResult(StubCall& call) {
    uint64_t pipe = call.Arg(0);
    uint64_t overlapped = call.Arg(1);
    bool wait = call.Arg(3) != 0;
    if (FindHandle(pipe, HandleKind::File) == nullptr) return 0;
    for (size_t index; (index = FindRead(pipe, overlapped)) != gKernel.reads.size();) {
        AwaitReads(nullptr, {index}, wait ? (uint32_t)SysInfinite : 0u);
        if (!wait && FindRead(pipe, overlapped) != gKernel.reads.size()) {
            SysSetLastError(kErrorIoIncomplete);
            return 0;
        }
    }
    uint32_t status = (uint32_t)M().ReadPointer(overlapped);
    uint32_t got = (uint32_t)M().ReadPointer(overlapped + M().pointerBytes());
    if (status == kStatusPending) {
        if (wait) EmuFatal("GetOverlappedResult would wait for ever: no read is pending on that OVERLAPPED");
        SysSetLastError(kErrorIoIncomplete);
        return 0;
    }
    M().Write32(call.Arg(2), got);
    switch (status) {
        case kStatusSuccess: return 1;
        case kStatusPipeBroken: SysSetLastError(SysErrorBrokenPipe); return 0;
        case kStatusCancelled: SysSetLastError(kErrorOperationAborted); return 0;
        default: EmuFatal("GetOverlappedResult on an OVERLAPPED that no read of the emulated system wrote");
    }
}

// Cancels the pipe's pending read (the one of that OVERLAPPED, or any): its end says so.
uint64_t CancelIoEx(StubCall& call) {
    if (FindHandle(call.Arg(0), HandleKind::File) == nullptr) return 0;
    size_t index = FindRead(call.Arg(0), call.Arg(1));
    if (index == gKernel.reads.size()) {
        SysSetLastError(kErrorNotFound);
        return 0;
    }
    EndRead(index, kStatusCancelled, 0);
    return 1;
}

// WaitForMultipleObjects for any one of a process and events that reads end: the first
// signalled in the list, as Windows answers. The emulator has one thread, so an event
// that no pending read can set is never set: a wait for ever on such alone stops the run.
uint64_t WaitForMultipleObjects(StubCall& call) {
    uint32_t count = (uint32_t)call.Arg(0);
    if (call.Arg(2) != 0) NotEmulated(call, "for all of its objects");
    if (count == 0 || count > 64) NotEmulated(call, "on no objects or more than 64");
    uint32_t milliseconds = (uint32_t)call.Arg(3);
    const uint64_t p = M().pointerBytes();
    std::vector<uint64_t> objects(count);
    SysHandle process = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        objects[i] = M().ReadPointer(call.Arg(1) + i * p);
        auto found = gKernel.handles.find(objects[i]);
        if (found == gKernel.handles.end()) {
            SysSetLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
        if (found->second.kind == HandleKind::Process) {
            if (process != nullptr) NotEmulated(call, "on more than one process");
            process = found->second.host;
        } else if (found->second.kind != HandleKind::Event) {
            NotEmulated(call, "on anything but a process and events");
        }
    }
    uint32_t start = SysGetTickCount();
    for (;;) {
        for (uint32_t i = 0; i < count; i++) {
            auto event = gKernel.events.find(objects[i]);
            if (event != gKernel.events.end()) {
                if (!event->second.signaled) continue;
                if (!event->second.manualReset) event->second.signaled = false;
                return i;
            }
            if (SysWaitForSingleObject(process, 0) == SysWaitObject0) return i;
        }
        uint32_t waited = SysGetTickCount() - start;
        if (milliseconds != SysInfinite && waited >= milliseconds) return kWaitTimeout;
        std::vector<size_t> listed;  // the reads whose end sets one of the events
        for (size_t r = 0; r < gKernel.reads.size(); r++)
            for (uint64_t object : objects)
                if (object == gKernel.reads[r].event) {
                    listed.push_back(r);
                    break;
                }
        if (process == nullptr && listed.empty()) {
            if (milliseconds == SysInfinite) EmuFatal("WaitForMultipleObjects would wait for ever: nothing could set its events");
            SysSleep(milliseconds - waited);
            return kWaitTimeout;
        }
        AwaitReads(process, listed, milliseconds == SysInfinite ? SysInfinite : milliseconds - waited);
    }
}

uint64_t PeekNamedPipe(StubCall& call) {
    if (call.Arg(1) != 0 || call.Arg(3) != 0 || call.Arg(5) != 0) NotEmulated(call, "that reads or asks for messages");
    HostHandle* pipe = FindHandle(call.Arg(0), HandleKind::File);
    if (pipe == nullptr) return 0;
    uint32_t available = 0;
    if (!SysPeekNamedPipe(pipe->host, &available)) return 0;
    if (call.Arg(4) != 0) M().Write32(call.Arg(4), available);
    return 1;
}

uint64_t GetCurrentProcess(StubCall&) { return M().pointerBytes() == 4 ? 0xFFFFFFFFull : ~0ull; }

// A copy within the process of a file or standard handle: the same stand-in handle.
uint64_t DuplicateHandle(StubCall& call) {
    uint64_t self = GetCurrentProcess(call);
    if (call.Arg(0) != self || call.Arg(2) != self || call.Arg(6) != kDuplicateSameAccess)
        NotEmulated(call, "between processes or with other access");
    HostHandle* from = FindFile(call.Arg(1));
    if (from == nullptr) return 0;
    M().WritePointer(call.Arg(3), NewHandle(HandleKind::File, from->host));
    return 1;
}

// The list of attributes in emulated memory: a mark, the one attribute that it may hold
// (a list of handles), and where that list lies with its size.
uint64_t InitializeProcThreadAttributeList(StubCall& call) {
    if (call.Arg(1) != 1 || call.Arg(2) != 0) NotEmulated(call, "for another count than one attribute, or with flags");
    uint64_t needed = 8 + 2 * (uint64_t)M().pointerBytes();
    uint64_t given = M().ReadPointer(call.Arg(3));
    M().WritePointer(call.Arg(3), needed);
    if (call.Arg(0) == 0 || given < needed) {
        SysSetLastError(SysErrorInsufficientBuffer);
        return 0;
    }
    M().Write32(call.Arg(0), kAttributeListMark);
    M().Write32(call.Arg(0) + 4, 0);
    return 1;
}

uint64_t UpdateProcThreadAttribute(StubCall& call) {
    uint64_t list = call.Arg(0);
    if (call.Arg(1) != 0 || call.Arg(2) != kHandleListAttribute || call.Arg(5) != 0 || call.Arg(6) != 0)
        NotEmulated(call, "for another attribute than a list of handles");
    if (M().Read32(list) != kAttributeListMark) EmuFatal("UpdateProcThreadAttribute on a list that was not initialized");
    const uint64_t p = M().pointerBytes();
    M().Write32(list + 4, kHandleListAttribute);
    M().WritePointer(list + 8, call.Arg(3));
    M().WritePointer(list + 8 + p, call.Arg(4));
    return 1;
}

uint64_t DeleteProcThreadAttributeList(StubCall& call) {
    if (M().Read32(call.Arg(0)) != kAttributeListMark) EmuFatal("DeleteProcThreadAttributeList on a list that was not initialized");
    M().Write32(call.Arg(0), 0);
    return 0;
}

// ---- Debug output: the stand-in's, which writes it on standard error ----

uint64_t OutputDebugStringW(StubCall& call) {
    SysDebugOutput(M().ReadWide(call.Arg(0)).c_str());
    return 0;
}

// No debugger and no listener: the stand-in's variable alone says whether the trace is seen.
uint64_t IsDebuggerPresent(StubCall&) { return 0; }

uint64_t OpenEventW(StubCall& call) {
    if (M().ReadWide(call.Arg(2)) != u"DBWIN_BUFFER_READY") NotEmulated(call, "for another event than DBWIN_BUFFER_READY");
    SysSetLastError(SysErrorFileNotFound);
    return 0;
}

uint64_t SearchPathW(StubCall& call) {
    if (call.Arg(0) == 0 || call.Arg(5) != 0) NotEmulated(call, "without folders or with a file part");
    // Each folder as the stand-in takes it: Z:\usr\bin is \usr\bin there.
    std::u16string list = M().ReadWide(call.Arg(0)), folders;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos) end = list.size();
        folders += (start != 0 ? u";" : u"") + StandInPath(list.substr(start, end - start));
        start = end + 1;
    }
    std::u16string name = M().ReadWide(call.Arg(1));
    std::u16string extension = call.Arg(2) != 0 ? M().ReadWide(call.Arg(2)) : std::u16string();
    uint32_t cap = (uint32_t)call.Arg(3);
    std::vector<char16_t> buffer(cap + 1);
    uint32_t length = SysSearchPath(folders.c_str(), name.c_str(), call.Arg(2) != 0 ? extension.c_str() : nullptr,
                                    cap, buffer.data());
    if (length != 0 && length < cap) {
        uint8_t* out = OutBuffer(call.Arg(4), (uint64_t)(length + 1) * 2);
        if (out == nullptr) return 0;
        memcpy(out, buffer.data(), (uint64_t)(length + 1) * 2);
    }
    return length;
}

// The stand-in opens no console window: the handler is never called, and there is no
// window whose menu could be changed.
uint64_t SetConsoleCtrlHandler(StubCall& call) { return (uint32_t)SysSetConsoleCtrlHandler((int32)call.Arg(1)); }
uint64_t GetConsoleWindow(StubCall&) { return 0; }
uint64_t GetSystemMenu(StubCall&) { return 0; }
uint64_t DeleteMenu(StubCall&) { return 0; }

struct StubEntry {
    const char* dll;
    const char* name;
    int argCount;
    StubFunction function;
};

#define STUB(dll, name, count) {dll, #name, count, &name}
// For a stub whose function bears another name than the call: the two text conversions,
// whose Windows names host/utf.h, included here, calls itself on Windows.
#define STUB_AS(dll, name, count, function) {dll, #name, count, &function}
const StubEntry kStubs[] = {
    STUB("KERNEL32.dll", CancelIoEx, 2),
    STUB("KERNEL32.dll", CreateEventW, 4),
    STUB("KERNEL32.dll", CreateNamedPipeW, 8),
    STUB("KERNEL32.dll", GetCurrentProcessId, 0),
    STUB("KERNEL32.dll", GetOverlappedResult, 4),
    STUB("KERNEL32.dll", WaitForMultipleObjects, 4),
    STUB("KERNEL32.dll", DeleteProcThreadAttributeList, 1),
    STUB("KERNEL32.dll", DuplicateHandle, 7),
    STUB("KERNEL32.dll", GetCurrentProcess, 0),
    STUB("KERNEL32.dll", InitializeProcThreadAttributeList, 4),
    STUB("KERNEL32.dll", IsDebuggerPresent, 0),
    STUB("KERNEL32.dll", OpenEventW, 3),
    STUB("KERNEL32.dll", OutputDebugStringW, 1),
    STUB("KERNEL32.dll", PeekNamedPipe, 6),
    STUB("KERNEL32.dll", UpdateProcThreadAttribute, 7),
    STUB("KERNEL32.dll", AcquireSRWLockExclusive, 1),
    STUB("KERNEL32.dll", AllocConsole, 0),
    STUB("KERNEL32.dll", AssignProcessToJobObject, 2),
    STUB("KERNEL32.dll", CreateJobObjectW, 2),
    STUB("KERNEL32.dll", GetConsoleWindow, 0),
    STUB("KERNEL32.dll", GetTickCount, 0),
    STUB("KERNEL32.dll", Sleep, 1),
    STUB("KERNEL32.dll", ResumeThread, 1),
    STUB("KERNEL32.dll", SearchPathW, 6),
    STUB("KERNEL32.dll", CreateThread, 6),
    STUB("KERNEL32.dll", FreeLibrary, 1),
    STUB("KERNEL32.dll", FreeLibraryAndExitThread, 2),
    STUB("KERNEL32.dll", GetModuleHandleExW, 3),
    STUB("KERNEL32.dll", SetConsoleCtrlHandler, 2),
    STUB("KERNEL32.dll", SetInformationJobObject, 4),
    STUB("KERNEL32.dll", TerminateJobObject, 2),
    STUB("KERNEL32.dll", TerminateProcess, 2),
    STUB("USER32.dll", DeleteMenu, 3),
    STUB("USER32.dll", GetSystemMenu, 2),
    STUB("KERNEL32.dll", CloseHandle, 1),
    STUB("KERNEL32.dll", CopyFileW, 3),
    STUB("KERNEL32.dll", MoveFileExW, 3),
    STUB("KERNEL32.dll", CreateDirectoryW, 2),
    STUB("KERNEL32.dll", CreateFileW, 7),
    STUB("KERNEL32.dll", CreateProcessW, 10),
    STUB("KERNEL32.dll", DeleteFileW, 1),
    STUB("KERNEL32.dll", ExpandEnvironmentStringsW, 3),
    STUB("KERNEL32.dll", FindClose, 1),
    STUB("KERNEL32.dll", FindFirstFileW, 2),
    STUB("KERNEL32.dll", FindNextFileW, 2),
    STUB("KERNEL32.dll", FormatMessageW, 7),
    STUB("KERNEL32.dll", FreeConsole, 0),
    STUB("KERNEL32.dll", GetCurrentThreadId, 0),
    STUB("KERNEL32.dll", GetExitCodeProcess, 2),
    STUB("KERNEL32.dll", GetFileAttributesExW, 3),
    STUB("KERNEL32.dll", GetFileAttributesW, 1),
    STUB("KERNEL32.dll", GetFileSize, 2),
    STUB("KERNEL32.dll", GetLastError, 0),
    STUB("KERNEL32.dll", GetModuleFileNameW, 3),
    STUB("KERNEL32.dll", GetProcessHeap, 0),
    STUB("KERNEL32.dll", GetStdHandle, 1),
    STUB("KERNEL32.dll", GetTempPathW, 2),
    STUB("KERNEL32.dll", GetUserDefaultLCID, 0),
    STUB("KERNEL32.dll", HeapAlloc, 3),
    STUB("KERNEL32.dll", HeapFree, 3),
    STUB("KERNEL32.dll", HeapReAlloc, 4),
    STUB("KERNEL32.dll", LocalAlloc, 2),
    STUB("KERNEL32.dll", LocalFree, 1),
    STUB_AS("KERNEL32.dll", MultiByteToWideChar, 6, EmulatedMultiByteToWideChar),
    STUB("KERNEL32.dll", ReadFile, 5),
    STUB("KERNEL32.dll", ReleaseSRWLockExclusive, 1),
    STUB("KERNEL32.dll", RemoveDirectoryW, 1),
    STUB("KERNEL32.dll", SetConsoleMode, 2),
    STUB("KERNEL32.dll", SetFileAttributesW, 2),
    STUB("KERNEL32.dll", SetLastError, 1),
    STUB("KERNEL32.dll", TlsAlloc, 0),
    STUB("KERNEL32.dll", TlsFree, 1),
    STUB("KERNEL32.dll", TlsGetValue, 1),
    STUB("KERNEL32.dll", TlsSetValue, 2),
    STUB("KERNEL32.dll", WaitForSingleObject, 2),
    STUB_AS("KERNEL32.dll", WideCharToMultiByte, 8, EmulatedWideCharToMultiByte),
    STUB("KERNEL32.dll", WriteConsoleW, 5),
    STUB("KERNEL32.dll", WriteFile, 5),
    STUB("USER32.dll", CharUpperW, 1),
    STUB("USER32.dll", MessageBoxW, 4),
    STUB("USER32.dll", WaitForInputIdle, 2),
    // Conditions beside the locks.
    STUB("KERNEL32.dll", SleepConditionVariableSRW, 4),
    STUB("KERNEL32.dll", WakeAllConditionVariable, 1),
};
#undef STUB

bool SameDll(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

std::string OpenHandles() {
    std::map<std::string, int> counts;
    for (const auto& [value, handle] : gKernel.handles) {
        switch (handle.kind) {
            case HandleKind::Standard: break;
            case HandleKind::File: counts["file"]++; break;
            case HandleKind::Search: counts["search"]++; break;
            case HandleKind::Process: counts["process"]++; break;
            case HandleKind::Thread: counts["thread"]++; break;
            case HandleKind::Event: counts["event"]++; break;
            default: counts["other"]++; break;
        }
    }
    std::string list;
    for (const auto& [kind, count] : counts) list += (list.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    return list;
}

bool BindImports(Machine* machine, PeImage* image, const std::string& modulePath, std::string* error) {
    gKernel.machine = machine;
    gKernel.moduleBase = image->base;
    std::u16string path = ToUtf16(modulePath);
    for (char16_t& unit : path)
        if (unit == u'/') unit = u'\\';
    gKernel.modulePath = path;

    std::map<std::string, uint64_t> bound;  // one slot per function, however often imported
    for (const PeImport& import : image->imports) {
        if (import.name.empty()) {
            *error = import.dll + " ordinal " + std::to_string(import.ordinal) + " is imported by ordinal: no stub";
            return false;
        }
        const StubEntry* stub = nullptr;
        for (const StubEntry& entry : kStubs)
            if (SameDll(import.dll, entry.dll) && import.name == entry.name) stub = &entry;
        if (stub == nullptr) {
            *error = import.dll + "!" + import.name + " is imported but has no stub in the emulated system";
            return false;
        }
        std::string key = std::string(stub->dll) + "!" + stub->name;
        if (bound.count(key) == 0) bound[key] = machine->AddStub(stub->name, stub->argCount, stub->function);
        BindPeImport(image, import, bound[key]);
    }
    return true;
}
