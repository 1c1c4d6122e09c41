#include "open_archive.h"

#include "../core/definition.h"
#include "../core/query.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "work_directory.h"

namespace {

// "PATH: N members, listed" or "..., from the cache".
void TraceMembers(const char16_t* path, const FileList& list, const char16_t* how) {
    if (!TraceListening()) return;
    uint32 count = 0;
    if (list.begin != nullptr)
        for (const ArchiveFileInfoW* member = list.begin; member < list.next && member->method[0] != 0; member++) count++;
    TraceLine(u"%s: %u members, %s", path, count, how);
}

}  // namespace

int32 OpenArchive(const ArchiveRequest& request, const void* source, intptr sizeArgument, uint32 flags,
                  FileList* list, int32* owned) {
    SysAssertLockHeld(&gArchiveState.lock);
    *owned = 0;
    list->begin = list->next = list->end = nullptr;
    list->capacityBytes = 0;
    RequestDefinitions definitions;
    if (!request.nested) {
        int32 result = EnsureWorkDirectory(sizeArgument);
        if (result != Success) return result;
    }

    char16_t path[kPathUnits];
    uint32 blockPos = 0;
    uint32 kind = InputKind(flags);
    if (kind == InputFile) {
        const char16_t* given = (const char16_t*)source;
        if (LookupListCache(given, list)) {
            TraceMembers(given, *list, u"from the cache");
            return Success;
        }
        if (request.nested) return InternalError;
        if (TextLength(given) >= kPathUnits) return FileReadError;
        TextCopy(path, kPathUnits, given);
        if (!FindTypeForPath(&definitions, path, &blockPos)) return UnknownFormat;
    } else if (kind == InputMemory) {
        QueryRecord* record = PeekQueryRecord();
        if (record == nullptr || record->path[0] == 0) return NotImplemented;
        if (LookupListCache(record->path, list)) {
            TraceMembers(record->path, *list, u"from the cache");
            return Success;
        }
        if (request.nested) return InternalError;
        TextCopy(path, kPathUnits, record->path);
        // The recorded position may belong to a text released since: match the path again.
        if (!FindTypeForPath(&definitions, path, &blockPos)) return UnknownFormat;
    } else {
        return NotImplemented;
    }

    if (SysGetFileAttributes(path) & SysAttrDirectory) return FileReadError;
    ArchiveStamp stamp = {0, 0};
    ReadArchiveStamp(path, &stamp);
    DiscardListCache();
    int32 result = ClearWorkDirectory();
    if (result != Success) return result;
    result = RunCommandBlock(definitions.taken, &blockPos, path, gArchiveState.workDirectory);
    if (result != Success) return result;
    // A work directory that the commands replaced by a link is never read through: what
    // it points to is no member. The next clearing or the unload removes the link alone.
    uint32 attributes = SysGetFileAttributes(gArchiveState.workDirectory);
    if (attributes != SysInvalidAttributes && (attributes & SysAttrReparsePoint)) return BrokenData;
    result = BuildFileList(list);
    if (result != Success) return result;
    TraceMembers(path, *list, u"listed");
    if (kind == InputMemory) {
        *owned = 1;
        return Success;
    }
    StoreListCache(path, stamp, *list);
    return Success;
}
