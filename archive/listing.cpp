#include "listing.h"

#include "../core/command_output.h"
#include "../core/host_interface.h"
#include "../core/launcher.h"
#include "../core/messages.h"
#include "../core/query.h"
#include "../core/runner.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/trace.h"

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
    if (ClassifyListingLine(buffers->written, &command) == ListingLine::Other) return InternalError;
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

// An open-addressing table of record numbers by folded name, for telling duplicates.
struct NameTable {
    uint32* slots;
    uint32 mask;
};

// The record that holds the name already, or kEmptySlot after taking note of index.
uint32 FindOrAddName(NameTable* table, const FileList& list, const char16_t* folder, const char16_t* fileName,
                     uint32 index) {
    uint32 at = FoldedNameHash(folder, fileName) & table->mask;
    while (table->slots[at] != kEmptySlot) {
        uint32 held = table->slots[at];
        if (SameFoldedName(list.begin[held], folder, fileName)) return held;
        at = (at + 1) & table->mask;
    }
    table->slots[at] = index;
    return kEmptySlot;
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

// Whether the member lies below the folder as a file of the listed size, every folder on
// the way a folder and none a link: only then is it read. Success; FileReadError when it
// is not there so; OutOfMemory when that cannot be asked.
int32 MemberReady(const char16_t* workDirectory, const ArchiveFileInfoW& member, char16_t* path, uint32 cap) {
    uint32 length = TextFormat(path, cap, u"%s\\", workDirectory);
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
    SysFindData* entry = (SysFindData*)SysHeapAlloc(sizeof(SysFindData));
    if (entry == nullptr) return OutOfMemory;
    SysHandle search = SysFindFirstFile(path, entry);
    int32 ready = 0;
    if (search != SYS_INVALID_HANDLE) {
        uint64 size = ((uint64)entry->sizeHigh << 32) | entry->sizeLow;
#if defined(__i386__)
        if (entry->sizeHigh != 0) size = 0xFFFFFFFFu;
#endif
        ready = (entry->attributes & (SysAttrDirectory | SysAttrReparsePoint)) == 0 && size == member.fileSize;
        SysFindClose(search);
    }
    SysHeapFree(entry);
    return ready ? Success : FileReadError;
}

}  // namespace

int32 FindListingLines(const Definitions* definitions, uint32 blockPos, ListingLines* lines) {
    lines->format = ListingFormat::None;
    lines->listingPos = lines->memberPos = 0;
    LineBuffers buffers;
    if (buffers.written == nullptr) return OutOfMemory;
    ListingFormat format = ListingFormat::None;
    int32 member = 0;
    uint32 position = blockPos;
    // The block's lines as the runner reads them: up to a line of blanks or the next type.
    for (;;) {
        uint32 at = position;
        if (!ReadDefinitionLine(definitions->file.text, &position, buffers.written, kLineUnits + 1)) break;
        if (buffers.written[0] == 0 || buffers.written[0] == u'*') break;
        const char16_t* command = nullptr;
        ListingLine kind = ClassifyListingLine(buffers.written, &command);
        if (format == ListingFormat::None && (kind == ListingLine::ListSevenZip || kind == ListingLine::ListTabs)) {
            format = kind == ListingLine::ListSevenZip ? ListingFormat::SevenZip : ListingFormat::Tabs;
            lines->listingPos = at;
        } else if (!member && kind == ListingLine::Member) {
            member = 1;
            lines->memberPos = at;
        }
    }
    if (member) lines->format = format;
    return Success;
}

int32 BuildListedFileList(ListingFormat format, const uint8* bytes, uint32 count, FileList* list, uint32* skipped) {
    *skipped = 0;
    // First the entries, for the size of the table of names.
    uint32 entries = 0;
    ListedEntry entry;
    for (uint32 at = 0; NextListedEntry(format, bytes, count, &at, &entry);) entries++;
    uint32 slots = 16;
    while (slots < 2 * entries && slots < 0x80000000u) slots *= 2;
    NameTable table = {(uint32*)SysHeapAlloc((usize)slots * sizeof(uint32)), slots - 1};
    if (table.slots == nullptr) return OutOfMemory;
    FillBytes(table.slots, 0xFF, (usize)slots * sizeof(uint32));
    FileListInit(list);
    int32 result = list->begin != nullptr ? Success : (int32)OutOfMemory;
    uint32 traced = 0;
    char16_t folder[200];
    char16_t fileName[200];
    uintptr position = 0;
    for (uint32 at = 0; result == Success && NextListedEntry(format, bytes, count, &at, &entry);) {
        if (entry.folder) continue;  // folders get no record, as in an extracted tree
        const uint8* name = bytes + entry.nameStart;
        if (!entry.complete) {
            (*skipped)++;
            TraceSkipped(&traced, name, entry.nameLength, u"no size");
            continue;
        }
        NameVerdict verdict = SplitListedName(name, entry.nameLength, folder, fileName);
        if (verdict != NameVerdict::Accepted) {
            (*skipped)++;
            TraceSkipped(&traced, name, entry.nameLength, NameVerdictText(verdict));
            continue;
        }
        // Two records for one file of the folder (letter case aside, as Windows names
        // files) would read one member's bytes for the other: the first listed stays.
        uint32 index = (uint32)(list->next - list->begin);
        if (FindOrAddName(&table, *list, folder, fileName, index) != kEmptySlot) {
            (*skipped)++;
            TraceSkipped(&traced, name, entry.nameLength, u"listed before");
            continue;
        }
        ArchiveFileInfoW* slot = FileListAppend(list);
        if (slot == nullptr) {
            result = OutOfMemory;
            break;
        }
        slot->method[0] = 'f';
        slot->method[1] = 'i';
        slot->method[2] = 'l';
        slot->method[3] = 'e';
        slot->position = position++;
#if defined(__i386__)
        slot->fileSize = entry.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32)entry.size;
        slot->timestamp = entry.lastWriteTime != 0 ? MemberTimestamp32(entry.lastWriteTime) : 0;
#else
        slot->fileSize = entry.size;
        slot->timestamp = entry.lastWriteTime != 0 ? MemberTimestamp64(entry.lastWriteTime) : 0;
#endif
        slot->packedSize = slot->fileSize;
        TextCopy(slot->path, 200, folder);
        TextCopy(slot->fileName, 200, fileName);
    }
    SysHeapFree(table.slots);
    if (result == Success && !FileListFinish(list)) result = OutOfMemory;
    if (result != Success) FileListFree(list);
    return result;
}

int32 ListArchive(const Definitions* definitions, const ListingLines& lines, const char16_t* path,
                  const char16_t* workDirectory, FileList* list) {
    LineBuffers buffers;
    if (buffers.written == nullptr) return OutOfMemory;
    int32 result = PrepareCommand(definitions, lines.listingPos, &buffers, path, workDirectory, nullptr);
    if (result != Success) return result;
    CommandOutput output;
    result = LaunchCommandReading(buffers.line, definitions->settings.commandTimeout, &output);
    if (result != Success) return result;
    uint32 skipped = 0;
    result = BuildListedFileList(lines.format, output.bytes, output.count, list, &skipped);
    if (result == Success && skipped != 0) TraceLine(u"%s: %u listed entries left out", path, skipped);
    FreeCommandOutput(&output);
    return result;
}

namespace {

// The member put in place by the member command, unless it is there already. Run while the
// request's fetch of it is in the entry's chain, so no other request runs that command
// meanwhile. *fetched: the bytes that the command put on disk.
int32 FetchMemberAlone(const Definitions* definitions, const ListingLines& lines, const char16_t* path,
                       const char16_t* workDirectory, const ArchiveFileInfoW& member, uint64* fetched) {
    *fetched = 0;
    char16_t found[kPathUnits + kMemberArgumentUnits];
    int32 result = MemberReady(workDirectory, member, found, sizeof found / sizeof found[0]);
    if (result != FileReadError) return result;
    char16_t name[kMemberArgumentUnits];
    if (MemberArgument(member, name, kMemberArgumentUnits) == 0) return FileReadError;
    LineBuffers buffers;
    if (buffers.written == nullptr) return OutOfMemory;
    result = PrepareCommand(definitions, lines.memberPos, &buffers, path, workDirectory, name);
    // In a job with or without "&": a command left running would write into the work folder
    // after the request, or make it again after the unload has removed it.
    if (result == Success) result = LaunchCommandInJob(buffers.line, definitions->settings.commandTimeout);
    if (result != Success) return result;
    result = MemberReady(workDirectory, member, found, sizeof found / sizeof found[0]);
    if (result == Success) *fetched = member.fileSize;
    if (result != FileReadError) return result;
    TraceLine(u"member %s%s: the member command left no file of %u bytes", member.path, member.fileName,
              (uint32)member.fileSize);
    return FileReadError;
}

}  // namespace

int32 FetchListedMember(const ArchiveRequest& request, const void* source, uint32 flags,
                        const ArchiveFileInfoW& member) {
    CachedArchive* entry = request.entry;
    if (entry == nullptr) return InternalError;
    const char16_t* workDirectory = entry->folder;
    // The archive as OpenArchive found it: the path given, or the one the thread recorded.
    const char16_t* path = (const char16_t*)source;
    if (InputKind(flags) == InputMemory) {
        QueryRecord* record = PeekQueryRecord();
        if (record == nullptr) return InternalError;
        path = record->path;
    }
    if (TextLength(path) >= kPathUnits) return FileReadError;
    RequestDefinitions definitions;
    uint32 blockPos = 0;
    // The definitions as they are now: a type that has stopped listing reads what is there.
    // Definitions that cannot be loaded (which has been shown) tell nothing of the type.
    if (!FindTypeForPath(&definitions, path, &blockPos)) return definitions.taken == nullptr ? UnknownFormat : Success;
    ListingLines lines;
    int32 result = FindListingLines(definitions.taken, blockPos, &lines);
    if (result != Success || lines.format == ListingFormat::None) return result;

    ArchiveCache* cache = &gArchiveState.cache;
    if (request.nested) {
        // It runs no command under the outer request and never waits: a member that its own
        // thread may be fetching is refused, one in place is read.
        SysAcquireLock(&cache->lock);
        int32 busy = MemberBeingFetched(cache, entry, member.position);
        SysReleaseLock(&cache->lock);
        char16_t found[kPathUnits + kMemberArgumentUnits];
        if (busy) return InternalError;
        result = MemberReady(workDirectory, member, found, sizeof found / sizeof found[0]);
        return result == FileReadError ? (int32)InternalError : result;
    }
    // Two requests for one member (thumbnail threads asking for the same cover) run one
    // member command: the second waits for the first's and finds the member in place.
    MemberFetch fetch = {nullptr, member.position};
    SysAcquireLock(&cache->lock);
    while (!BeginMemberFetch(cache, entry, &fetch)) {
        SysReleaseLock(&cache->lock);
        SysSleep(kArchiveWaitMilliseconds);
        SysAcquireLock(&cache->lock);
    }
    SysReleaseLock(&cache->lock);
    uint64 fetched = 0;
    result = FetchMemberAlone(definitions.taken, lines, path, workDirectory, member, &fetched);
    SysAcquireLock(&cache->lock);
    EndMemberFetch(cache, entry, &fetch, fetched);
    CachedArchive* evicted = TakeEvictedArchives(cache);
    SysReleaseLock(&cache->lock);
    FreeCachedArchives(evicted);
    return result;
}
