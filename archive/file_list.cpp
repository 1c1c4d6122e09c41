#include "file_list.h"

#include "../core/sys.h"
#include "../core/text.h"
#include "folder_walk.h"

namespace {

enum : uint32 { kRecordBytes = sizeof(ArchiveFileInfoW) };

// What one listing carries from entry to entry.
struct Listing {
    FileList* list;
    int32 failure;  // Success, or OutOfMemory when a member could not be added
};

// Files become members; links are never members and are never entered. An entry too
// long for the record's path or name stays out of the list: cut, it would name no file
// or another one. A member that cannot be added, or a folder that cannot be enumerated to
// its end, ends the listing: a list that lacks members is never handed out.
int32 ListEntry(void* context, const WalkEntry& found) {
    Listing* listing = (Listing*)context;
    switch (found.event) {
        case WalkEvent::Link:
            return WalkGoOn;
        case WalkEvent::EnterFolder:
            // Its files' path would be the folder's relative path and a backslash.
            return found.pathLength - found.relativeStart + 1 < kRecordTextUnits ? WalkGoOn : WalkSkipFolder;
        case WalkEvent::LeaveFolder:
            return found.enumerated ? WalkGoOn : WalkStop;  // the walk says why
        case WalkEvent::File: {
            if (found.pathLength - found.nameStart >= kRecordTextUnits) return WalkGoOn;
            const SysFindData& entry = *found.data;
            // The folder relative to the work directory with its trailing backslash, empty
            // at the top; the walk has made sure that it fits.
            uint32 folderUnits = found.nameStart > found.relativeStart ? found.nameStart - found.relativeStart : 0;
            if (FileListAdd(listing->list, found.path + found.relativeStart, folderUnits, found.path + found.nameStart,
                            found.pathLength - found.nameStart, ((uint64)entry.sizeHigh << 32) | entry.sizeLow,
                            entry.lastWriteTime) == nullptr) {
                listing->failure = OutOfMemory;
                return WalkStop;
            }
            return WalkGoOn;
        }
    }
    return WalkGoOn;
}

// Room for one more member and units more units in the pool; 0 when a block cannot grow.
int32 ReserveMember(FileList* list, uint32 units) {
    if (list->count == list->capacity) {
        // A host's block of the members and the terminator stays within 32 bits of bytes.
        uint64 grown = (uint64)list->capacity * 2;
        if ((grown + 1) * kRecordBytes > 0xFFFFFFFFu) grown = 0xFFFFFFFFu / kRecordBytes - 1;
        if (grown <= list->count) return 0;
        ListedMember* block = (ListedMember*)SysHeapReAlloc(list->members, (usize)grown * sizeof(ListedMember));
        if (block == nullptr) return 0;
        list->members = block;
        list->capacity = (uint32)grown;
    }
    if ((uint64)list->nameUnits + units > list->nameCapacity) {
        uint64 grown = list->nameCapacity;
        while (grown < (uint64)list->nameUnits + units) grown *= 2;
        if (grown > 0x7FFFFFFFu / sizeof(char16_t)) return 0;
        char16_t* pool = (char16_t*)SysHeapReAlloc(list->names, (usize)grown * sizeof(char16_t));
        if (pool == nullptr) return 0;
        list->names = pool;
        list->nameCapacity = (uint32)grown;
    }
    return 1;
}

// Puts units units of text and a terminator at the end of the pool, which has room: where they begin.
uint32 PoolText(FileList* list, const char16_t* text, uint32 units) {
    uint32 at = list->nameUnits;
    CopyBytes(list->names + at, text, (usize)units * sizeof(char16_t));
    list->names[at + units] = 0;
    list->nameUnits = at + units + 1;
    return at;
}

bool SameUnits(const char16_t* a, const char16_t* b, uint32 units) {
    for (uint32 i = 0; i < units; i++)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

void FileListInit(FileList* list) {
    FillBytes(list, 0, sizeof *list);
    list->members = (ListedMember*)SysHeapAlloc(kFirstListMembers * sizeof(ListedMember));
    list->names = list->members != nullptr ? (char16_t*)SysHeapAlloc(kFirstListNameUnits * sizeof(char16_t)) : nullptr;
    if (list->names == nullptr) {
        if (list->members != nullptr) SysHeapFree(list->members);
        list->members = nullptr;
        return;
    }
    list->capacity = kFirstListMembers;
    list->nameCapacity = kFirstListNameUnits;
}

ListedMember* FileListAdd(FileList* list, const char16_t* folder, uint32 folderUnits, const char16_t* name,
                          uint32 nameUnits, uint64 size, uint64 lastWriteTime) {
    if (list->members == nullptr || list->finished || folderUnits >= kRecordTextUnits ||
        nameUnits >= kRecordTextUnits)
        return nullptr;
    const ListedMember* last = list->count != 0 ? &list->members[list->count - 1] : nullptr;
    // Members of one folder come one after another, in a walk and in a listing alike.
    bool shared = last != nullptr && last->folderUnits == folderUnits &&
                  SameUnits(list->names + last->folder, folder, folderUnits);
    if (!ReserveMember(list, (shared ? 0 : folderUnits + 1) + nameUnits + 1)) return nullptr;
    ListedMember* member = &list->members[list->count];
    FillBytes(member, 0, sizeof *member);
    member->folder = shared ? list->members[list->count - 1].folder : PoolText(list, folder, folderUnits);
    member->folderUnits = (uint8)folderUnits;
    member->name = PoolText(list, name, nameUnits);
    member->nameUnits = (uint8)nameUnits;
#if defined(__i386__)
    member->fileSize = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size;
    member->timestamp = lastWriteTime != 0 ? MemberTimestamp32(lastWriteTime) : 0;
#else
    member->fileSize = size;
    member->timestamp = lastWriteTime != 0 ? MemberTimestamp64(lastWriteTime) : 0;
#endif
    list->count++;
    return member;
}

int32 FileListFinish(FileList* list) {
    if (list->members == nullptr || list->finished) return 0;
    uint32 kept = 0;
    for (uint32 i = 0; i < list->count; i++) {
        if (list->members[i].dropped) continue;
        if (kept != i) list->members[kept] = list->members[i];
        kept++;
    }
    // The pool keeps the texts of the members dropped: few, and taking them out would move
    // every text behind them.
    usize memberBytes = (usize)kept * sizeof(ListedMember);
    usize size = memberBytes + (usize)list->nameUnits * sizeof(char16_t);
    if (size > 0xFFFFFFFFu) return 0;
    uint8* block = (uint8*)SysHeapReAlloc(list->members, size != 0 ? size : 1);
    if (block == nullptr) {
        list->count = kept;  // the members dropped are gone all the same
        return 0;
    }
    CopyBytes(block + memberBytes, list->names, (usize)list->nameUnits * sizeof(char16_t));
    SysHeapFree(list->names);
    list->members = (ListedMember*)block;
    list->names = (char16_t*)(block + memberBytes);
    list->count = list->capacity = kept;
    list->nameCapacity = list->nameUnits;
    list->bytes = (uint32)size;
    list->finished = 1;
    return 1;
}

void FileListFree(FileList* list) {
    if (list->members != nullptr) {
        if (!list->finished && list->names != nullptr) SysHeapFree(list->names);
        SysHeapFree(list->members);
    }
    list->members = nullptr;
    list->names = nullptr;
}

void FileListRecord(const FileList& list, uint32 index, ArchiveFileInfoW* record) {
    const ListedMember& member = list.members[index];
    // The numbers at the front, then each text with the rest of its field zero: no heap
    // contents reach the host.
    FillBytes(record, 0, __builtin_offsetof(ArchiveFileInfoW, path));
    record->method[0] = 'f';
    record->method[1] = 'i';
    record->method[2] = 'l';
    record->method[3] = 'e';
    record->position = index;
    record->fileSize = (decltype(record->fileSize))member.fileSize;
    record->packedSize = record->fileSize;
    record->timestamp = (decltype(record->timestamp))member.timestamp;
    CopyBytes(record->path, list.names + member.folder, (usize)member.folderUnits * sizeof(char16_t));
    FillBytes(record->path + member.folderUnits, 0, (usize)(kRecordTextUnits - member.folderUnits) * sizeof(char16_t));
    CopyBytes(record->fileName, list.names + member.name, (usize)member.nameUnits * sizeof(char16_t));
    FillBytes(record->fileName + member.nameUnits, 0,
              sizeof(ArchiveFileInfoW) - __builtin_offsetof(ArchiveFileInfoW, fileName) -
                  (usize)member.nameUnits * sizeof(char16_t));
}

void* FileListToLocalMemory(const FileList* list, usize* bytes) {
    if (bytes != nullptr) *bytes = 0;
    if (list->members == nullptr) return nullptr;
    usize size = ((usize)list->count + 1) * kRecordBytes;
    ArchiveFileInfoW* block = (ArchiveFileInfoW*)SysLocalAlloc(size, 0);
    if (block == nullptr) return nullptr;
    for (uint32 i = 0; i < list->count; i++) FileListRecord(*list, i, &block[i]);
    FillBytes(&block[list->count], 0, kRecordBytes);
    if (bytes != nullptr) *bytes = size;
    return block;
}

int32 BuildFileList(const char16_t* folder, FileList* list) {
    FileListInit(list);
    if (list->members == nullptr) return OutOfMemory;
    Listing listing = {list, Success};
    int32 walked = Success;
    if (folder[0] != 0) walked = WalkFolderTree(folder, ListEntry, &listing);
    int32 result = listing.failure != Success ? listing.failure : walked;
    if (result == Success && !FileListFinish(list)) result = OutOfMemory;
    if (result != Success) FileListFree(list);
    return result;
}

uint64 MemberTimestamp64(uint64 lastWriteTime) { return (lastWriteTime - 116444736000000000ull) / 10000000u; }

int32 MulDivRounded(int32 a, int32 b, int32 c) {
    if (c == 0) return -1;
    int64 product = (int64)a * b;
    uint64 magnitude = product < 0 ? 0 - (uint64)product : (uint64)product;
    uint64 divisor = c < 0 ? 0 - (uint64)(int64)c : (uint64)c;
    uint64 quotient = (magnitude + divisor / 2) / divisor;
    bool negative = (product < 0) != (c < 0);
    return (int32)(negative ? 0 - quotient : quotient);
}

uint32 MemberTimestamp32(uint64 lastWriteTime) {
    uint64 d = lastWriteTime - 116444736000000000ull;
    int32 high = (int32)(uint32)(d >> 32);
    uint32 low = (uint32)d;
    // 67108864 / 156250 is 2^32 / 10^7; the halves are rounded apart.
    return (uint32)MulDivRounded(high, 67108864, 156250) + low / 10000000u;
}
