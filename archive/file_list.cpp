#include "file_list.h"

#include "../core/sys.h"
#include "../core/text.h"
#include "folder_walk.h"

namespace {

enum : uint32 { kRecordBytes = sizeof(ArchiveFileInfoW) };

// What one listing carries from entry to entry: the member counter is shared by every
// level of the walk.
struct Listing {
    FileList* list;
    uintptr nextPosition;
    int32 failure;  // Success, or OutOfMemory when a member could not be added
};

// The record fields hold 199 units and a terminator.
enum : uint32 { kRecordTextUnits = 200 };

uint32 RecordsUsed(const FileList* list) { return (uint32)(list->next - list->begin); }

void FillMember(Listing* listing, ArchiveFileInfoW* slot, const WalkEntry& found) {
    const SysFindData& entry = *found.data;
    FillMemberRecord(slot, listing->nextPosition++, ((uint64)entry.sizeHigh << 32) | entry.sizeLow,
                     entry.lastWriteTime);
    // The folder relative to the work directory with its trailing backslash, empty at
    // the top; the walk has made sure that it fits.
    uint32 folderUnits = found.nameStart > found.relativeStart ? found.nameStart - found.relativeStart : 0;
    CopyBytes(slot->path, found.path + found.relativeStart, folderUnits * sizeof(char16_t));
    slot->path[folderUnits] = 0;
    CopyBytes(slot->fileName, found.path + found.nameStart,
              ((usize)found.pathLength - found.nameStart + 1) * sizeof(char16_t));
}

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
            ArchiveFileInfoW* slot = FileListAppend(listing->list);
            if (slot == nullptr) {
                listing->failure = OutOfMemory;
                return WalkStop;
            }
            FillMember(listing, slot, found);
            return WalkGoOn;
        }
    }
    return WalkGoOn;
}

}  // namespace

void FileListInit(FileList* list) {
    list->capacityBytes = kFirstListRecords * kRecordBytes;
    list->begin = (ArchiveFileInfoW*)SysHeapAlloc(list->capacityBytes);
    if (list->begin == nullptr) {
        list->next = list->end = nullptr;
        list->capacityBytes = 0;
        return;
    }
    list->next = list->begin;
    list->end = list->begin + kFirstListRecords;
}

ArchiveFileInfoW* FileListAppend(FileList* list) {
    if (list->begin == nullptr) return nullptr;
    if (list->next >= list->end) {
        uint32 used = RecordsUsed(list);
        if (list->capacityBytes > 0x7FFFFFFFu) return nullptr;
        uint32 grown = list->capacityBytes * 2;
        ArchiveFileInfoW* block = (ArchiveFileInfoW*)SysHeapReAlloc(list->begin, grown);
        if (block == nullptr) return nullptr;
        list->begin = block;
        list->capacityBytes = grown;
        list->end = block + grown / kRecordBytes;
        list->next = block + used;
    }
    ArchiveFileInfoW* slot = list->next++;
    // No heap contents reach the host: what the builder does not set stays zero.
    FillBytes(slot, 0, kRecordBytes);
    return slot;
}

int32 FileListFinish(FileList* list) {
    if (list->begin == nullptr) return 0;
    uint32 size = (RecordsUsed(list) + 1) * kRecordBytes;
    ArchiveFileInfoW* block = (ArchiveFileInfoW*)SysHeapReAlloc(list->begin, size);
    if (block != nullptr) {
        list->begin = block;
        list->capacityBytes = size;
        list->end = block + size / kRecordBytes;
        list->next = list->end - 1;
    } else if (list->next >= list->end) {
        return 0;  // no room for the terminator, and no member may give way to it
    }
    // The terminator, and on an uncut block the slots behind it, which the host's copy
    // of the whole block also receives: no heap contents reach the host.
    FillBytes(list->next, 0, (usize)((uint8*)list->end - (uint8*)list->next));
    list->next++;
    return 1;
}

void FileListFree(FileList* list) {
    if (list->begin != nullptr) SysHeapFree(list->begin);
    list->begin = nullptr;
}

void* FileListToLocalMemory(const FileList* list) {
    if (list->begin == nullptr) return nullptr;
    void* block = SysLocalAlloc(list->capacityBytes, 0);
    if (block != nullptr) CopyBytes(block, list->begin, list->capacityBytes);
    return block;
}

int32 BuildFileList(const char16_t* folder, FileList* list) {
    FileListInit(list);
    if (list->begin == nullptr) return OutOfMemory;
    Listing listing = {list, 0, Success};
    int32 walked = Success;
    if (folder[0] != 0) walked = WalkFolderTree(folder, ListEntry, &listing);
    int32 result = listing.failure != Success ? listing.failure : walked;
    if (result == Success && !FileListFinish(list)) result = OutOfMemory;
    if (result != Success) FileListFree(list);
    return result;
}

void FillMemberRecord(ArchiveFileInfoW* slot, uintptr position, uint64 size, uint64 lastWriteTime) {
    slot->method[0] = 'f';
    slot->method[1] = 'i';
    slot->method[2] = 'l';
    slot->method[3] = 'e';
    slot->position = position;
#if defined(__i386__)
    slot->fileSize = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32)size;
    slot->timestamp = lastWriteTime != 0 ? MemberTimestamp32(lastWriteTime) : 0;
#else
    slot->fileSize = size;
    slot->timestamp = lastWriteTime != 0 ? MemberTimestamp64(lastWriteTime) : 0;
#endif
    slot->packedSize = slot->fileSize;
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
