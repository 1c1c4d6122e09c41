#include "listing.h"

#include "../core/command_output.h"
#include "../core/host_interface.h"
#include "../core/launcher.h"
#include "../core/messages.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/temp_name.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "folder_walk.h"
#include "work_directory.h"

namespace {

enum : uint32 {
    kMemberArgumentUnits = 400,  // a record's folder and file name, with the terminator
    kTracedSkips = 20,           // skipped names that the trace names, the rest counted
    kEmptySlot = 0xFFFFFFFFu,
};

// A line of the block, read as the runner reads it, and its substituted form.
struct LineBuffers {
    char16_t* written;  // kLineUnits + 1 units: one more tells a line that is too long
    char16_t* line;     // kLineUnits units
    LineBuffers() : written((char16_t*)SysHeapAlloc((2 * kLineUnits + 1) * sizeof(char16_t))), line(nullptr) {
        if (written != nullptr) line = written + kLineUnits + 1;
    }
    ~LineBuffers() {
        if (written != nullptr) SysHeapFree(written);
    }
    LineBuffers(const LineBuffers&) = delete;
    LineBuffers& operator=(const LineBuffers&) = delete;
};

// Reads the listing or member line at position and puts its placeholders in; the
// command, with its prefixes, is then in buffers->line. Success, or BrokenData (after the
// box for a command that cannot be started) when it is too long as written or once
// substituted: a command cut short could name another program or file.
int32 PrepareCommand(const Definitions* definitions, uint32 position, LineBuffers* buffers, const char16_t* source,
                     const char16_t* destination, const char16_t* member) {
    if (!ReadDefinitionLine(definitions->file.text, &position, buffers->written, kLineUnits + 1)) return InternalError;
    const char16_t* command = nullptr;
    BlockLineKind kind = ClassifyBlockLine(buffers->written, &command);
    if (kind != BlockLineKind::ListSevenZip && kind != BlockLineKind::ListTabs && kind != BlockLineKind::Member)
        return InternalError;
    int32 fits = TextLength(buffers->written) < kLineUnits;
    if (fits)
        fits = member != nullptr ? SubstituteMember(command, buffers->line, kLineUnits, source, destination, member)
                                 : SubstitutePaths(command, buffers->line, kLineUnits, source, destination);
    if (!fits) {
        ShowErrorBox(SelectMessageText(MsgFileExecuteError), command, SysErrorFilenameTooLong);
        return BrokenData;
    }
    return Success;
}

// A slot of the table of folded names: the hash of the name and its member's index.
struct ListedName {
    uint32 hash;
    uint32 index;  // kEmptySlot: a free slot
};

// A listing's members as they are read, and the table of their folded names, which grows
// with them: the listing is read once.
struct ListedFileListBuilder {
    ListingFormat format;
    FileList list;
    ListedName* names;
    uint32 mask;     // the table's slots less one
    uint32 held;     // its slots in use
    uint32 skipped;
    uint32 traced;
    int32 result;    // Success until a member or the table cannot grow
};

enum : uint32 { kFirstNameSlots = 64 };

// Doubles the table, each name to its new slot. 0 when it cannot grow.
int32 GrowNameTable(ListedFileListBuilder* builder) {
    uint32 slots = builder->mask + 1;
    if (slots >= 0x80000000u / sizeof(ListedName)) return 0;
    ListedName* grown = (ListedName*)SysHeapAlloc((usize)slots * 2 * sizeof(ListedName));
    if (grown == nullptr) return 0;
    FillBytes(grown, 0xFF, (usize)slots * 2 * sizeof(ListedName));
    uint32 mask = slots * 2 - 1;
    for (uint32 i = 0; i < slots; i++) {
        const ListedName& name = builder->names[i];
        if (name.index == kEmptySlot) continue;
        uint32 at = name.hash & mask;
        while (grown[at].index != kEmptySlot) at = (at + 1) & mask;
        grown[at] = name;
    }
    SysHeapFree(builder->names);
    builder->names = grown;
    builder->mask = mask;
    return 1;
}

// *held: the member that holds the name already, or kEmptySlot after taking note of index.
// 0 when the table cannot grow.
int32 FindOrAddName(ListedFileListBuilder* builder, const char16_t* folder, const char16_t* fileName, uint32 index,
                    uint32* held) {
    *held = kEmptySlot;
    if ((builder->held + 1) * 2 > builder->mask + 1 && !GrowNameTable(builder)) return 0;
    const FileList& list = builder->list;
    uint32 hash = FoldedNameHash(folder, fileName);
    uint32 at = hash & builder->mask;
    for (; builder->names[at].index != kEmptySlot; at = (at + 1) & builder->mask) {
        const ListedName& name = builder->names[at];
        if (name.hash == hash &&
            SameFoldedNames(MemberFolder(list, name.index), MemberName(list, name.index), folder, fileName)) {
            *held = name.index;
            return 1;
        }
    }
    builder->names[at] = {hash, index};
    builder->held++;
    return 1;
}

void TraceSkipped(uint32* traced, const uint8* name, uint32 length, const char16_t* why) {
    if (!TraceListening() || (*traced)++ >= kTracedSkips) return;
    char16_t shown[kPathUnits];
    int32 cut = 0;
    int32 units = DecodeUtf8((const char*)name, (int32)length, shown, kPathUnits - 1, &cut);
    // Control characters of a hostile name stay out of the trace's lines.
    for (int32 i = 0; i < units; i++)
        if (shown[i] < 0x20 || shown[i] == 0x7F) shown[i] = u'?';
    shown[units > 0 ? units : 0] = 0;
    TraceLine(u"listed name left out (%s): %s%s", why, shown, cut ? u"[...]" : u"");
}

// Where the member lies below the folder base, in path: Success when every folder on the
// way below it is a folder and none a link, so that the path names nothing outside;
// FileReadError when one is not so, or the path does not fit.
int32 PlaceBelow(const char16_t* base, const ArchiveFileInfoW& member, char16_t* path, uint32 cap) {
    uint32 length = TextFormat(path, cap, u"%s\\", base);
    for (const char16_t* at = member.path; *at != 0; at++) {
        if (length + 1 >= cap) return FileReadError;
        if (*at == u'\\') {
            path[length] = 0;
            uint32 attributes = SysGetFileAttributes(path);
            if (attributes == SysInvalidAttributes || !(attributes & SysAttrDirectory) ||
                (attributes & SysAttrReparsePoint))
                return FileReadError;
        }
        path[length++] = *at;
    }
    path[length] = 0;
    if (TextLength(member.fileName) + length + 1 > cap) return FileReadError;
    TextCopy(path + length, cap - length, member.fileName);
    return Success;
}

// Where the member lies (PlaceBelow), once the archive's folder is still its own (no link
// in its place, nor in the work directory's): below the archive's folder, or, inWhole,
// below the whole extraction's folder, which has to be a folder and no link as well.
// Success; BrokenData when the archive's folder or the work directory was replaced by a
// link; FileReadError when the whole extraction's folder is not so; else PlaceBelow's
// failure.
int32 MemberPlace(const CachedArchive& entry, const ArchiveFileInfoW& member, int32 inWhole, char16_t* path,
                  uint32 cap) {
    if (ArchiveFolderReplaced(entry)) return BrokenData;
    if (!inWhole) return PlaceBelow(entry.folder, member, path, cap);
    char16_t folder[kPathUnits];
    if (TextFormat(folder, kPathUnits, u"%s\\%s", entry.folder, kWholeFolder) >= kPathUnits) return FileReadError;
    uint32 attributes = SysGetFileAttributes(folder);
    if (attributes == SysInvalidAttributes || !(attributes & SysAttrDirectory) || (attributes & SysAttrReparsePoint))
        return FileReadError;
    return PlaceBelow(folder, member, path, cap);
}

// Whether path is a file of the member's listed size, neither a folder nor a link:
// Success, or FileReadError.
int32 FileOfMemberSize(const char16_t* path, const ArchiveFileInfoW& member) {
    SysFileFacts found;
    if (!SysGetFileAttributesEx(path, &found)) return FileReadError;
    uint64 size = ((uint64)found.sizeHigh << 32) | found.sizeLow;
#if defined(__i386__)
    if (found.sizeHigh != 0) size = 0xFFFFFFFFu;
#endif
    const bool ready = (found.attributes & (SysAttrDirectory | SysAttrReparsePoint)) == 0 && size == member.fileSize;
    return ready ? Success : FileReadError;
}

// Whether the member lies at its place (MemberPlace) as a file of the listed size: only then
// is it read. Success; FileReadError when it is not there so; BrokenData when the archive's
// folder is a link.
int32 MemberReady(const CachedArchive& entry, const ArchiveFileInfoW& member, int32 inWhole, char16_t* path,
                  uint32 cap) {
    int32 result = MemberPlace(entry, member, inWhole, path, cap);
    return result == Success ? FileOfMemberSize(path, member) : result;
}

// Success, or OutOfMemory (the builder holds nothing then).
int32 BeginListedFileList(ListingFormat format, ListedFileListBuilder* builder) {
    FillBytes(builder, 0, sizeof *builder);
    builder->format = format;
    builder->mask = kFirstNameSlots - 1;
    builder->names = (ListedName*)SysHeapAlloc(kFirstNameSlots * sizeof(ListedName));
    if (builder->names != nullptr) FileListInit(&builder->list);
    if (builder->names == nullptr || builder->list.members == nullptr) {
        if (builder->names != nullptr) SysHeapFree(builder->names);
        builder->names = nullptr;
        builder->result = OutOfMemory;
        return OutOfMemory;
    }
    FillBytes(builder->names, 0xFF, kFirstNameSlots * sizeof(ListedName));
    builder->result = Success;
    return Success;
}

void AddListedEntries(ListedFileListBuilder* builder, const uint8* bytes, uint32 count) {
    FileList* list = &builder->list;
    char16_t folder[kRecordTextUnits];
    char16_t fileName[kRecordTextUnits];
    ListedEntry entry;
    for (uint32 at = 0; builder->result == Success && NextListedEntry(builder->format, bytes, count, &at, &entry);) {
        if (entry.folder) continue;  // folders get no record, as in an extracted tree
        const uint8* name = bytes + entry.nameStart;
        NameVerdict verdict = SplitListedName(name, entry.nameLength, folder, fileName);
        if (verdict != NameVerdict::Accepted) {
            builder->skipped++;
            TraceSkipped(&builder->traced, name, entry.nameLength,
                         entry.complete ? NameVerdictText(verdict) : (const char16_t*)u"no size");
            continue;
        }
        // Two entries for one file of the folder (letter case aside, as Windows names files
        // and 7-Zip there matches a member's name) are one file once extracted: the command
        // for either puts both there, and which one stays depends on the command's switches.
        // Neither is listed. A link or an entry without a size holds its name all the same.
        uint32 index = list->count;
        uint32 held = kEmptySlot;
        if (!FindOrAddName(builder, folder, fileName, index, &held)) {
            builder->result = OutOfMemory;
            break;
        }
        if (held != kEmptySlot) {
            builder->skipped += list->members[held].dropped ? 1 : 2;
            list->members[held].dropped = 1;
            TraceSkipped(&builder->traced, name, entry.nameLength, u"listed twice, every time left out");
            continue;
        }
        ListedMember* member = FileListAdd(list, folder, TextLength(folder), fileName, TextLength(fileName),
                                           entry.size, entry.lastWriteTime);
        if (member == nullptr) {
            builder->result = OutOfMemory;
            break;
        }
        // Links are no file to read once extracted, and neither is what has no size.
        member->dropped = !entry.complete || entry.link;
        if (member->dropped) {
            builder->skipped++;
            TraceSkipped(&builder->traced, name, entry.nameLength, !entry.complete ? u"no size" : u"a link");
        }
    }
}

// The finished list and the count of entries left out: Success, or the failure, with no
// list left.
int32 EndListedFileList(ListedFileListBuilder* builder, FileList* list, uint32* skipped) {
    int32 result = builder->result;
    if (builder->names != nullptr) SysHeapFree(builder->names);
    builder->names = nullptr;
    // The members left out go; the others keep their order, their positions their indexes.
    if (result == Success && !FileListFinish(&builder->list)) result = OutOfMemory;
    if (result != Success) FileListFree(&builder->list);
    *list = builder->list;
    *skipped = builder->skipped;
    return result;
}

}  // namespace

int32 FindListingLines(const Definitions* definitions, uint32 blockPos, ListingLines* lines) {
    lines->format = ListingFormat::None;
    lines->listingPos = lines->memberPos = 0;
    lines->commands = 0;
    LineBuffers buffers;
    if (buffers.written == nullptr) return OutOfMemory;
    ListingFormat format = ListingFormat::None;
    int32 member = 0;
    // The block's lines as the runner reads them.
    BlockReader reader = {definitions->file.text, blockPos, buffers.written, kLineUnits + 1, 0};
    BlockLine line;
    while (NextBlockLine(&reader, &line)) {
        if (format == ListingFormat::None &&
            (line.kind == BlockLineKind::ListSevenZip || line.kind == BlockLineKind::ListTabs)) {
            format = line.kind == BlockLineKind::ListSevenZip ? ListingFormat::SevenZip : ListingFormat::Tabs;
            lines->listingPos = line.start;
        } else if (!member && line.kind == BlockLineKind::Member) {
            member = 1;
            lines->memberPos = line.start;
        } else if (line.kind == BlockLineKind::Command) {
            lines->commands = 1;
        }
    }
    if (member) lines->format = format;
    return Success;
}

int32 BuildListedFileList(ListingFormat format, const uint8* bytes, uint32 count, FileList* list, uint32* skipped) {
    ListedFileListBuilder builder;
    *skipped = 0;
    list->members = nullptr;
    if (BeginListedFileList(format, &builder) != Success) return OutOfMemory;
    AddListedEntries(&builder, bytes, count);
    return EndListedFileList(&builder, list, skipped);
}

int32 ListArchive(const Definitions* definitions, const ListingLines& lines, const char16_t* path,
                  const char16_t* workDirectory, FileList* list, int32* folderMade) {
    *folderMade = 0;
    LineBuffers buffers;
    if (buffers.written == nullptr) return OutOfMemory;
    int32 result = PrepareCommand(definitions, lines.listingPos, &buffers, path, workDirectory, nullptr);
    if (result != Success) return result;
    // A command handed the folder may write there: it stands, as for a block. Whatever
    // stands at its name is not this archive's (the numbers are this process's own).
    if (NamesDestination(buffers.written)) {
        if (!SysCreateDirectory(workDirectory)) return FileReadError;
        *folderMade = 1;
    }
    CommandOutput output;
    result = LaunchCommandReading(buffers.line, definitions->settings.commandTimeout, &output);
    if (result != Success) return result;
    // The output goes before the host's block is made from the list: the two are never held
    // together.
    uint32 skipped = 0;
    result = BuildListedFileList(lines.format, output.bytes, output.count, list, &skipped);
    FreeCommandOutput(&output);
    if (result == Success && skipped != 0) TraceLine(u"%s: %u listed entries left out", path, skipped);
    return result;
}

namespace {

enum : uint32 { kFoundUnits = kPathUnits + kMemberArgumentUnits };

// The member put in place by its member command, which runs while the request's fetch of
// it is in the entry's chain, so that no other request runs that command meanwhile. What a
// failed command or one that left no file of the listed size put at the member's place is
// removed (a link as a link), so that nothing of it is ever read as the member.
int32 FetchMemberAlone(const CachedArchive& entry, const ArchiveFileInfoW& member) {
    char16_t name[kMemberArgumentUnits];
    if (MemberArgument(member, name, kMemberArgumentUnits) == 0) return FileReadError;
    LineBuffers buffers;
    if (buffers.written == nullptr) return OutOfMemory;
    int32 result = PrepareCommand(entry.definitions, entry.lines.memberPos, &buffers, entry.path, entry.folder, name);
    if (result != Success) return result;
    // In a job with or without "&": a command left running would write into the work folder
    // after the request, or make it again after the unload has removed it.
    result = LaunchCommandInJob(buffers.line, entry.definitions->settings.commandTimeout);
    char16_t found[kFoundUnits];
    if (result == Success) result = MemberReady(entry, member, 0, found, kFoundUnits);
    if (result == Success) return Success;
    if (result == FileReadError)
        TraceLine(u"member %s%s: the member command left no file of %u bytes", member.path, member.fileName,
                  (uint32)member.fileSize);
    // Only through folders of the archive's own, never behind a link; a folder in the
    // member's place may hold members fetched before, and stays.
    if (MemberPlace(entry, member, 0, found, kFoundUnits) == Success) {
        uint32 attributes = SysGetFileAttributes(found);
        if (attributes != SysInvalidAttributes &&
            (!(attributes & SysAttrDirectory) || (attributes & SysAttrReparsePoint)))
            RemoveTempEntry(found, attributes);
    }
    return result;
}

// A member fetched before, or left by the whole extraction (inWhole), as it lies now: what
// another member's command did since may have changed it.
int32 PlacedMemberReady(const CachedArchive& entry, const ArchiveFileInfoW& member, int32 inWhole) {
    char16_t found[kFoundUnits];
    return MemberReady(entry, member, inWhole, found, kFoundUnits);
}

// The archive extracted whole by its type's block into kWholeFolder below its own folder,
// where its members stay to be read: the members fetched before, which a request may be
// reading now, are never written again, and nothing is moved. Each listed member that the
// block left there as a file of the listed size, below folders that are no links, is marked
// (MarkLeftWhole), so that its bytes count. What the block left besides stays with the
// folder, which goes with the archive's. A block that fails takes its folder with it.
// Success, or what failed. Runs while the entry's whole is Running: no fetch changes its
// records of the members meanwhile.
int32 ExtractWhole(ArchiveCache* cache, CachedArchive* entry) {
    char16_t folder[kPathUnits];
    if (TextFormat(folder, kPathUnits, u"%s\\%s", entry->folder, kWholeFolder) >= kPathUnits) return FileReadError;
    if (!SysCreateDirectory(folder)) return FileReadError;
    uint32 position = entry->blockPos;
    int32 result = RunCommandBlock(entry->definitions, &position, entry->path, folder);
    uint32 attributes = SysGetFileAttributes(folder);
    if (result == Success && (ArchiveFolderReplaced(*entry) || attributes == SysInvalidAttributes ||
                              !(attributes & SysAttrDirectory) || (attributes & SysAttrReparsePoint)))
        result = BrokenData;
    // Each member's record on the heap: with the paths of the check, it would take more of
    // the host thread's stack than a function here may.
    ArchiveFileInfoW* member = result == Success ? (ArchiveFileInfoW*)SysHeapAlloc(sizeof(ArchiveFileInfoW)) : nullptr;
    if (result == Success && member == nullptr) result = OutOfMemory;
    for (uint32 i = 0; member != nullptr && i < FileListCount(entry->list); i++) {
        FileListRecord(entry->list, i, member);
        char16_t found[kFoundUnits];
        if (PlaceBelow(folder, *member, found, kFoundUnits) != Success || FileOfMemberSize(found, *member) != Success)
            continue;
        SysAcquireLock(&cache->lock);
        MarkLeftWhole(cache, entry, i);
        SysReleaseLock(&cache->lock);
    }
    if (member != nullptr) SysHeapFree(member);
    // Only through a folder of the archive's own, never behind a link.
    if (result != Success && !ArchiveFolderReplaced(*entry)) {
        if (attributes != SysInvalidAttributes && (attributes & SysAttrReparsePoint))
            RemoveTempEntry(folder, attributes);
        else
            RemoveDirectoryTree(folder);
    }
    return result;
}

// The folder of a listed archive, made for its first fetch under the cache's lock, so that
// two fetches make it once: Success, or FileReadError when it cannot be made. A folder left
// by an earlier process's removal cannot be: the numbers are this process's own. Whatever
// stands there is not this archive.
int32 MakeListedFolder(ArchiveCache* cache, CachedArchive* entry) {
    SysAcquireLock(&cache->lock);
    int32 made = entry->folderMade || SysCreateDirectory(entry->folder);
    entry->folderMade = made;
    SysReleaseLock(&cache->lock);
    return made ? Success : FileReadError;
}

}  // namespace

int32 FetchListedMember(const ArchiveRequest& request, const ArchiveFileInfoW& member) {
    CachedArchive* entry = request.entry;
    if (entry == nullptr) return InternalError;
    // An archive extracted whole has every member in place.
    if (!entry->listed) return Success;
    // A nested request runs no command, and reads only what was fetched into a folder made.
    if (!request.nested && MakeListedFolder(&gArchiveState.cache, entry) != Success) return FileReadError;
    // The entry's own lines, of the definitions that listed it: a reload since changes
    // nothing for the requests that pinned it.
    int32 result = Success;
    ArchiveCache* cache = &gArchiveState.cache;
    MemberFetch fetch = {nullptr, member.position, nullptr};
    MemberWait wait = {nullptr, 0, 0};
    SysAcquireLock(&cache->lock);
    MemberLook look = MemberLook::Fetched;
    if (request.nested) {
        // It runs no command under the outer request and never waits: a member that its own
        // thread may be fetching is refused, one fetched before or left by the whole
        // extraction is read.
        if (!MemberFetched(cache, entry, member.position) && entry->whole != WholeExtraction::Done)
            result = InternalError;
    } else {
        while (entry->whole == WholeExtraction::Running) WaitForArchiveWork(cache);
        if (entry->lines.commands && WholeExtractionWanted(cache, entry, member.position)) {
            // The host reads on: the archive is extracted whole, once the fetches in flight
            // have ended, and every other request of it waits for the end.
            entry->whole = WholeExtraction::Running;
            while (entry->fetches != nullptr) WaitForArchiveWork(cache);
            SysReleaseLock(&cache->lock);
            int32 whole = ExtractWhole(cache, entry);
            if (whole == Success)
                TraceLine(u"%s: extracted whole by its block, for a second member", entry->path);
            else
                TraceLine(u"%s: the whole extraction failed (%u); its members are fetched one by one", entry->path,
                          (uint32)whole);
            SysAcquireLock(&cache->lock);
            EndWholeExtraction(cache, entry, whole == Success);
        }
        // Two requests for one member (thumbnail threads asking for the same cover) run one
        // member command: the second waits for the first's and gets its result.
        look = BeginMemberFetch(cache, entry, &fetch, &wait);
        while (look == MemberLook::Wait && !wait.ended) WaitForArchiveWork(cache);
        if (look == MemberLook::Wait) result = wait.result;
    }
    // Where the member is read from, by the entry's record (MemberFilePath reads it so too).
    int32 inWhole = MemberInWholeFolder(cache, entry, member.position);
    SysReleaseLock(&cache->lock);
    if (result != Success) return result;
    int32 alone = 0;  // put in place by its own command
    if (look == MemberLook::Fetch) {
        // What the whole extraction left is read where it lies, checked as a fetched member
        // is; a member that it did not leave so (or whose file there went) is fetched alone.
        if (inWhole) result = PlacedMemberReady(*entry, member, 1);
        alone = !inWhole || result == FileReadError;
        if (alone) result = FetchMemberAlone(*entry, member);
    } else {
        result = PlacedMemberReady(*entry, member, inWhole);
        if (request.nested && result == FileReadError) result = InternalError;
    }
    // An archive whose folder a command replaced by a link is given up: nothing more is run
    // into it, and the eviction removes the link alone.
    int32 replaced = result != Success && ArchiveFolderReplaced(*entry);
    SysAcquireLock(&cache->lock);
    if (look == MemberLook::Fetch)
        EndMemberFetch(cache, entry, &fetch, result, alone);
    if (replaced) DropCachedArchive(cache, entry);
    CachedArchive* evicted = TakeEvictedArchives(cache);
    SysReleaseLock(&cache->lock);
    FreeCachedArchives(evicted);
    return result;
}
