// The six exports of the archive plug-in.
#include "../core/conventions.h"
#include "../core/host_interface.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "listing.h"
#include "member_name.h"
#include "open_archive.h"
#include "work_directory.h"

namespace {

// Bytes of the numbers at the front of both records: method to timestamp.
enum : uint32 { kRecordHeadBytes = __builtin_offsetof(ArchiveFileInfo, path) };
static_assert(__builtin_offsetof(ArchiveFileInfo, path) == __builtin_offsetof(ArchiveFileInfoW, path),
              "both records begin alike");

// 1, or 0 when a name could not be converted: a record without its name is no member.
int32 ToAnsiRecord(const ArchiveFileInfoW& wide, ArchiveFileInfo* narrow) {
    CopyBytes(narrow, &wide, kRecordHeadBytes);
    narrow->crc = 0;
    int32 path = WideToAnsiField(wide.path, narrow->path, sizeof narrow->path);
    return WideToAnsiField(wide.fileName, narrow->fileName, sizeof narrow->fileName) && path;
}

void Report(ProgressCallback progress, int32 numerator, intptr hostData) {
    if (progress != nullptr) progress(numerator, 100, hostData);
}

// The archive's folder, a backslash, the record's folder (which ends in one) and name.
enum : uint32 { kMemberPathUnits = kPathUnits + 2 * 200 };

// Reads the whole member into a new fixed block. Success and the block; OutOfMemory when
// the block cannot be had; FileReadError when the member cannot be read in full.
int32 ReadMember(const char16_t* path, uint64 size, void** bytes) {
    if (size > 0xFFFFFFFFu) return FileReadError;  // one read moves at most 32 bits' worth
    void* block = SysLocalAlloc((usize)size, 0);
    if (block == nullptr) return OutOfMemory;
    SysHandle file = SysCreateFile(path, SysGenericRead, SysShareRead | SysShareWrite, SysOpenExisting, SysAttrNormal);
    uint32 done = 0;
    uint32 high = 0;
    // Only the member as listed, whole: a file that has grown or shrunk since is not it.
    // An empty member is valid data: a block of no bytes.
    int32 whole = file != SYS_INVALID_HANDLE && SysGetFileSize(file, &high) == (uint32)size && high == 0 &&
                  SysGetLastError() == 0 && SysReadFile(file, block, (uint32)size, &done) && done == size;
    if (file != SYS_INVALID_HANDLE) SysCloseHandle(file);
    if (whole) {
        *bytes = block;
        return Success;
    }
    SysLocalFree(block);
    return FileReadError;
}

int32 ArchiveInfoRequest(const void* source, intptr sizeArgument, uint32 flags, void** handle) {
    ArchiveRequest request(source, sizeArgument, flags, kNoMember);
    FileList list;
    int32 result = OpenArchive(&request, &list);
    // The host's records are made straight into its block.
    *handle = result == Success ? FileListToLocalMemory(&list) : nullptr;
    // A host that trusts Success reads the list through the handle.
    if (result == Success && *handle == nullptr) result = OutOfMemory;
    return result;
}

// Over a source that is already UTF-16: records of 8-bit texts.
int32 AnsiArchiveInfoRequest(const void* source, intptr sizeArgument, uint32 flags, void** handle) {
    ArchiveRequest request(source, sizeArgument, flags, kNoMember);
    FileList list;
    *handle = nullptr;
    int32 result = OpenArchive(&request, &list);
    if (result != Success) return result;
    if (list.members == nullptr) return OutOfMemory;
    // Each member's record, made one at a time, converted straight into the host's block;
    // the terminator record stays as the zeroed block has it.
    uint32 count = FileListCount(list);
    ArchiveFileInfo* records = (ArchiveFileInfo*)SysLocalAlloc(((usize)count + 1) * sizeof(ArchiveFileInfo), 1);
    if (records == nullptr) return OutOfMemory;
    ArchiveFileInfoW wide;
    for (uint32 i = 0; i < count; i++) {
        FileListRecord(list, i, &wide);
        if (!ToAnsiRecord(wide, &records[i])) {
            SysLocalFree(records);
            return InternalError;
        }
    }
    *handle = records;
    return Success;
}

int32 FileInfoRequest(const void* source, intptr sizeArgument, const char16_t* name, uint32 flags,
                      ArchiveFileInfoW* info) {
    ArchiveRequest request(source, sizeArgument, flags, kNoMember);
    FileList list;
    int32 result = OpenArchive(&request, &list);
    if (result != Success) return result;
    if (list.members == nullptr) return OutOfMemory;
    // Names are matched as the list holds them; only the member found gets its record.
    for (uint32 i = 0; i < FileListCount(list); i++) {
        if (MatchMemberName(name, MemberFolder(list, i), MemberName(list, i), kMemberNameFolding)) {
            FileListRecord(list, i, info);
            return Success;
        }
    }
    return NotImplemented;
}

// The member at the request's position, from the list of the archive that the request
// pinned to the bytes handed over: every step works from the request and its entry, and
// the host's callback between them changes nothing of either.
int32 FileRequest(const void* source, intptr position, void* destination, uint32 flags, ProgressCallback progress,
                  intptr hostData) {
    // The second argument is the member's position; it seeds the work directory's name too,
    // as every archive export's second argument does.
    ArchiveRequest request(source, position, flags, position);
    FileList list;
    int32 result = OpenArchive(&request, &list);
    if (result != Success) return result;
    if (list.members == nullptr) return OutOfMemory;
    Report(progress, 0, hostData);
    // A member's position is its index in the list.
    if ((uintptr)request.position >= FileListCount(list)) {
        Report(progress, 50, hostData);
        return FileReadError;
    }
    ArchiveFileInfoW record;
    FileListRecord(list, (uint32)request.position, &record);
    const ArchiveFileInfoW* member = &record;
    // A member of an archive that was only listed is put in place first.
    result = FetchListedMember(request, *member);
    if (result != Success) {
        Report(progress, 50, hostData);
        return result;
    }
    char16_t memberPath[kMemberPathUnits];
    int32 located = MemberFilePath(*request.entry, *member, memberPath, kMemberPathUnits);
    if (OutputKind(request.flags) == OutputMemory) {
        void* block = nullptr;
        result = located ? ReadMember(memberPath, member->fileSize, &block) : FileReadError;
        if (result != Success) {
            Report(progress, 50, hostData);
            return result;
        }
        *(void**)destination = block;
        Report(progress, 100, hostData);
        return Success;
    }
    char16_t target[kPathUnits];
    // A cut path could name another file: such a copy is not made. Nor is one into an
    // empty folder name (an 8-bit folder too long to convert ends up empty), which would
    // put the member at the root of the current drive.
    const char16_t* folder = (const char16_t*)destination;
    int32 copied = located && folder[0] != 0 &&
                   TextFormat(target, kPathUnits, u"%s\\%s", folder, member->fileName) < kPathUnits &&
                   SysCopyFile(memberPath, target);
    Report(progress, 100, hostData);
    return copied ? Success : InternalError;
}

// "#POSITION" for the trace of GetFile and GetFileW.
struct PositionText {
    char16_t text[24];
    explicit PositionText(intptr position) { TextFormat(text, 24, u"#%u", (uint32)position); }
};

}  // namespace

PLUGIN_EXPORT int32 PLUGIN_CALL GetArchiveInfoW(const void* source, intptr sizeArgument, uint32 flags,
                                                void** handle) {
    return TraceExport(u"GetArchiveInfoW", source, sizeArgument, flags, nullptr,
                       ArchiveInfoRequest(source, sizeArgument, flags, handle));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetArchiveInfo(const void* source, intptr sizeArgument, uint32 flags,
                                               void** handle) {
    char16_t path[kPathUnits];
    const void* wide = WidenSourcePath(source, flags, path);
    if (wide == nullptr) {
        *handle = nullptr;
        return TraceExport(u"GetArchiveInfo", nullptr, sizeArgument, flags, nullptr, InternalError);
    }
    return TraceExport(u"GetArchiveInfo", wide, sizeArgument, flags, nullptr,
                       AnsiArchiveInfoRequest(wide, sizeArgument, flags, handle));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetFileInfoW(const void* source, intptr sizeArgument, const char16_t* name,
                                             uint32 flags, ArchiveFileInfoW* info) {
    return TraceExport(u"GetFileInfoW", source, sizeArgument, flags, name,
                       FileInfoRequest(source, sizeArgument, name, flags, info));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetFileInfo(const void* source, intptr sizeArgument, const char* name,
                                            uint32 flags, ArchiveFileInfo* info) {
    char16_t wideName[kPathUnits];
    int32 named = AnsiToWidePath(name, wideName) != 0 || name == nullptr || !NarrowingFailed();
    char16_t path[kPathUnits];
    const void* wideSource = WidenSourcePath(source, flags, path);
    if (!named || wideSource == nullptr)
        return TraceExport(u"GetFileInfo", wideSource, sizeArgument, flags, wideName, InternalError);
    source = wideSource;
    ArchiveFileInfoW wide;
    int32 result = FileInfoRequest(source, sizeArgument, wideName, flags, &wide);
    if (result == Success && !ToAnsiRecord(wide, info)) result = InternalError;
    return TraceExport(u"GetFileInfo", source, sizeArgument, flags, wideName, result);
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetFileW(const void* source, intptr position, void* destination, uint32 flags,
                                         ProgressCallback progress, intptr hostData) {
    int32 result = FileRequest(source, position, destination, flags, progress, hostData);
    // The second argument is the member's position, not the size of a memory image.
    return TraceExport(u"GetFileW", source, -1, flags, PositionText(position).text, result);
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetFile(const void* source, intptr position, void* destination, uint32 flags,
                                        ProgressCallback progress, intptr hostData) {
    char16_t path[kPathUnits];
    const void* wide = WidenSourcePath(source, flags, path);
    char16_t folder[kPathUnits];
    int32 converted = wide != nullptr;
    if (converted && OutputKind(flags) != OutputMemory) {
        converted = AnsiToWidePath((const char*)destination, folder) != 0 || destination == nullptr || !NarrowingFailed();
        destination = folder;
    }
    if (!converted)
        return TraceExport(u"GetFile", wide, -1, flags, PositionText(position).text, InternalError);
    source = wide;
    int32 result = FileRequest(source, position, destination, flags, progress, hostData);
    return TraceExport(u"GetFile", source, -1, flags, PositionText(position).text, result);
}
