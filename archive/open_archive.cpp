#include "open_archive.h"

#include "../core/definition.h"
#include "../core/query.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "listing.h"
#include "work_directory.h"

namespace {

// "PATH: N members, listed" or "..., from the cache".
void TraceMembers(const char16_t* path, const FileList& list, const char16_t* how) {
    if (!TraceListening()) return;
    TraceLine(u"%s: %u members, %s", path, FileListCount(list), how);
}

// The archive's members, extracted by the type's block into the entry's folder, which
// the caller has to itself. Success and the list; otherwise what failed. *listed: 1 when
// the list came from a listing command, and no member is on disk yet; *folderMade: 1 when
// the entry's folder was made (always for a block). Runs from the entry's own path,
// definitions and listing lines; type is the archive's in those.
int32 ExtractArchive(const CachedArchive& entry, const TypeEntry* type, FileList* list, const char16_t** how,
                     int32* listed, int32* folderMade) {
    *how = u"listed";
    *listed = 0;
    *folderMade = 0;
    // A type that lists its archives runs its listing command instead of its block; its
    // members are fetched into the folder one by one when asked for, and the folder is made
    // for the first of them (FetchListedMember), unless the listing command is handed it:
    // an archive only listed leaves nothing on disk, and its eviction has nothing to remove.
    if (entry.lines.format != ListingFormat::None) {
        *how = u"listed by its listing command";
        *listed = 1;
        return ListArchive(entry.definitions, entry.lines, entry.path, entry.folder, list, folderMade);
    }
    // A folder left by an earlier process's removal cannot be: the numbers are this
    // process's own. Whatever stands there is not this archive.
    if (!SysCreateDirectory(entry.folder)) return FileReadError;
    *folderMade = 1;
    int32 result = RunTypeBlock(entry.definitions, type, entry.path, entry.folder);
    if (result != Success) return result;
    if (ArchiveFolderReplaced(entry)) return BrokenData;
    return BuildFileList(entry.folder, list);
}

// The entry of the archive, pinned for the request once it is Ready: Success, or the
// failure of the extraction that the request waited for. Sleeps on the cache's condition,
// which the extraction's end wakes whatever its result.
int32 WaitForExtraction(ArchiveRequest* request, CachedArchive* entry) {
    ArchiveCache* cache = &gArchiveState.cache;
    SysAssertLockHeld(&cache->lock);
    PinCachedArchive(cache, entry);
    request->entry = entry;
    while (entry->state == ArchiveEntryState::Extracting) WaitForArchiveWork(cache);
    return entry->state == ArchiveEntryState::Ready ? Success : entry->result;
}

// The request's own copy of the archive's path: the host's (file input) or the one that
// IsSupported recorded on this thread (memory input), taken once. Success; FileReadError
// for a path that does not fit; NotImplemented for memory input without a recorded path
// and for another input kind.
int32 TakeArchivePath(ArchiveRequest* request) {
    const char16_t* given = nullptr;
    uint32 kind = InputKind(request->flags);
    if (kind == InputFile) {
        given = (const char16_t*)request->source;
    } else if (kind == InputMemory) {
        QueryRecord* record = PeekQueryRecord();
        if (record == nullptr || record->path[0] == 0) return NotImplemented;
        given = record->path;
    } else {
        return NotImplemented;
    }
    if (TextLength(given) >= kPathUnits) return FileReadError;
    TextCopy(request->path, kPathUnits, given);
    return Success;
}

}  // namespace

int32 MemberFilePath(const CachedArchive& archive, const ArchiveFileInfoW& member, char16_t* path, uint32 cap) {
    ArchiveCache* cache = &gArchiveState.cache;
    SysAcquireLock(&cache->lock);
    int32 inWhole = MemberInWholeFolder(cache, &archive, member.position);
    SysReleaseLock(&cache->lock);
    uint32 length = inWhole ? TextFormat(path, cap, u"%s\\%s", archive.folder, kWholeFolder)
                            : TextFormat(path, cap, u"%s", archive.folder);
    if (length >= cap) return 0;
    if (member.path[0] == 0) return TextFormat(path + length, cap - length, u"\\%s", member.fileName) < cap - length;
    return TextFormat(path + length, cap - length, u"\\%s\\%s", member.path, member.fileName) < cap - length;
}

int32 OpenArchive(ArchiveRequest* request, FileList* list) {
    ArchiveCache* cache = &gArchiveState.cache;
    FillBytes(list, 0, sizeof *list);
    if (!request->nested) {
        SweepEndedWorkDirectories();
        SysAcquireLock(&cache->lock);
        int32 result = EnsureWorkDirectory(request->nameSeed);
        SysReleaseLock(&cache->lock);
        if (result != Success) return result;
    }
    int32 result = TakeArchivePath(request);
    if (result != Success) return result;
    const char16_t* path = request->path;
    ArchiveStamp stamp = {0, 0};
    uint32 attributes = SysInvalidAttributes;
    // An archive replaced or gone since its extraction must not be served stale.
    int32 stamped = ReadArchiveStamp(path, &stamp, &attributes);
    // A memory request's recorded position may belong to a text released since: the path
    // is matched again. The type's commands as they are now also tell whether what a kept
    // archive holds is what they make: a reload may have changed them.
    const TypeEntry* type = nullptr;
    if (!FindTypeForPath(&request->definitions, path, &type)) return UnknownFormat;
    const Definitions* definitions = request->definitions.taken;

    SysAcquireLock(&cache->lock);
    CachedArchive* kept = stamped ? FindCachedArchive(cache, path, stamp, definitions) : nullptr;
    if (kept != nullptr && kept->state == ArchiveEntryState::Ready) {
        PinCachedArchive(cache, kept);
        request->entry = kept;
        *list = kept->list;
        SysReleaseLock(&cache->lock);
        TraceMembers(path, *list, u"from the cache");
        return Success;
    }
    SysReleaseLock(&cache->lock);
    // Its own thread may be the one that extracts it: nothing to wait for.
    if (request->nested) return InternalError;
    // A folder is no archive; nor is a path that cannot be asked (its attributes are all set).
    if (attributes & SysAttrDirectory) return FileReadError;
    // The lines that make the type list instead of extract go with the entry, which every
    // fetch of its members runs from.
    ArchiveCommands commands = {definitions, type->blockPos, {ListingFormat::None, 0, 0, 0}};
    result = FindListingLines(definitions, type->blockPos, &commands.lines);
    if (result != Success) return result;

    SysAcquireLock(&cache->lock);
    // Another request may have begun this archive since the first look.
    kept = stamped ? FindCachedArchive(cache, path, stamp, definitions) : nullptr;
    if (kept != nullptr) {
        result = WaitForExtraction(request, kept);
        if (result == Success) *list = kept->list;
        SysReleaseLock(&cache->lock);
        if (result == Success) TraceMembers(path, *list, u"from the cache");
        return result;
    }
    // With no archive kept or being extracted, what an earlier removal could not delete
    // gets another try, and a work directory removed or replaced by a link is made again.
    // What stays is no failure: the new archive has a folder of its own, and a removal that
    // another request makes at this moment is no leftover.
    if (cache->first == nullptr) ClearWorkDirectory();
    // Given up by a clearing: no folder can be named.
    result = gArchiveState.workDirectory[0] != 0 ? Success : FileReadError;
    CachedArchive* entry = nullptr;
    if (result == Success) {
        // Memory input is extracted for its request alone: the bytes that the host holds
        // need not be those of the file at the recorded path.
        entry = AddCachedArchive(cache, path, stamp, commands, gArchiveState.workDirectory,
                                 stamped && InputKind(request->flags) == InputFile, request->thread);
        if (entry == nullptr) result = OutOfMemory;
    }
    CachedArchive* evicted = nullptr;
    if (entry != nullptr) {
        request->entry = entry;
        cache->limits = ArchiveCacheLimitsFor(definitions->settings.archiveCacheMegabytes);
        evicted = TakeEvictedArchives(cache);
    }
    SysReleaseLock(&cache->lock);
    FreeCachedArchives(evicted);
    if (result != Success) return result;

    FileList extracted = {};
    const char16_t* how = nullptr;
    int32 listed = 0;
    int32 folderMade = 0;
    result = ExtractArchive(*entry, type, &extracted, &how, &listed, &folderMade);
    SysAcquireLock(&cache->lock);
    entry->folderMade = folderMade;
    result = FinishCachedArchive(cache, entry, result, extracted, listed);
    evicted = TakeEvictedArchives(cache);
    SysReleaseLock(&cache->lock);
    FreeCachedArchives(evicted);
    if (result != Success) return result;
    *list = entry->list;
    TraceMembers(path, *list, how);
    return Success;
}
