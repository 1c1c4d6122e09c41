#include "file_list.h"

#include "../core/sys.h"
#include "../core/text.h"
#include "archive_state.h"

namespace {

enum : uint32 { kRecordBytes = sizeof(ArchiveFileInfoW) };

// The member counter of one listing, shared by every level of the walk.
struct Walk {
    FileList* list;
    uintptr nextPosition;
    SysFindData entry;
};

uint32 RecordsUsed(const FileList* list) { return (uint32)(list->next - list->begin); }

bool IsDots(const char16_t* name) { return TextEqual(name, u".") || TextEqual(name, u".."); }

void FillMember(Walk* walk, ArchiveFileInfoW* slot, const char16_t* recordPath) {
    const SysFindData& entry = walk->entry;
    slot->method[0] = 'f';
    slot->method[1] = 'i';
    slot->method[2] = 'l';
    slot->method[3] = 'e';
    slot->position = walk->nextPosition++;
#if defined(__i386__)
    slot->fileSize = entry.sizeHigh != 0 ? 0xFFFFFFFFu : entry.sizeLow;
    slot->timestamp = MemberTimestamp32(entry.lastWriteTime);
#else
    slot->fileSize = ((uint64)entry.sizeHigh << 32) | entry.sizeLow;
    slot->timestamp = MemberTimestamp64(entry.lastWriteTime);
#endif
    slot->packedSize = slot->fileSize;
    TextCopy(slot->path, 200, recordPath);
    TextCopy(slot->fileName, 200, entry.name);
}

// Lists the files of one subdirectory and below. 0 when it cannot be enumerated.
int32 WalkSubdirectory(Walk* walk, const char16_t* parent, const char16_t* name) {
    // Paths and pattern for this level, off the stack of a deep walk.
    char16_t* buffers = (char16_t*)SysHeapAlloc(3 * kPathUnits * sizeof(char16_t));
    if (buffers == nullptr) return 0;
    char16_t* pattern = buffers;
    char16_t* relative = buffers + kPathUnits;
    char16_t* recordPath = buffers + 2 * kPathUnits;
    if (TextFormat(pattern, kPathUnits, u"%s\\%s\\%s\\*", gArchiveState.workDirectory, parent, name) >= kPathUnits) {
        SysHeapFree(buffers);
        return 1;  // too deep: skipped with everything below it
    }
    // The pattern fits, so the relative path, which is shorter, fits as well. It is made
    // before the enumeration starts, which reuses the entry that name may point into.
    if (parent[0] != 0)
        TextFormat(relative, kPathUnits, u"%s\\%s", parent, name);
    else
        TextCopy(relative, kPathUnits, name);
    TextCopy(recordPath, 199, relative);
    uint32 length = TextLength(recordPath);
    recordPath[length] = u'\\';
    recordPath[length + 1] = 0;
    SysHandle search = SysFindFirstFile(pattern, &walk->entry);
    if (search == SYS_INVALID_HANDLE) {
        SysHeapFree(buffers);
        return 0;
    }
    do {
        if (IsDots(walk->entry.name)) continue;
        if (walk->entry.attributes & SysAttrDirectory) {
            if (!WalkSubdirectory(walk, relative, walk->entry.name)) break;
        } else {
            ArchiveFileInfoW* slot = FileListAppend(walk->list);
            if (slot == nullptr) break;
            FillMember(walk, slot, recordPath);
        }
    } while (SysFindNextFile(search, &walk->entry));
    SysFindClose(search);
    SysHeapFree(buffers);
    return 1;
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

void FileListFinish(FileList* list) {
    if (list->begin == nullptr) return;
    uint32 size = (RecordsUsed(list) + 1) * kRecordBytes;
    ArchiveFileInfoW* block = (ArchiveFileInfoW*)SysHeapReAlloc(list->begin, size);
    if (block != nullptr) {
        list->begin = block;
        list->capacityBytes = size;
        list->end = block + size / kRecordBytes;
        list->next = list->end - 1;
    } else if (list->next >= list->end && list->next != list->begin) {
        // No room for the terminator: the last member gives way to it.
        list->next--;
    }
    // The terminator, and on an uncut block the slots behind it, which the host's copy
    // of the whole block also receives: no heap contents reach the host.
    FillBytes(list->next, 0, (usize)((uint8*)list->end - (uint8*)list->next));
    list->next++;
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

void BuildFileList(FileList* list) {
    FileListInit(list);
    Walk* walk = (Walk*)SysHeapAlloc(sizeof(Walk));
    if (walk != nullptr) {
        walk->list = list;
        walk->nextPosition = 0;
        char16_t pattern[kPathUnits];
        SysHandle search = TextFormat(pattern, kPathUnits, u"%s\\*", gArchiveState.workDirectory) < kPathUnits
                               ? SysFindFirstFile(pattern, &walk->entry)
                               : SYS_INVALID_HANDLE;
        if (search != SYS_INVALID_HANDLE) {
            do {
                if (IsDots(walk->entry.name)) continue;
                if (walk->entry.attributes & SysAttrDirectory) {
                    if (!WalkSubdirectory(walk, u"", walk->entry.name)) break;
                } else {
                    ArchiveFileInfoW* slot = FileListAppend(list);
                    if (slot == nullptr) break;
                    FillMember(walk, slot, u"");
                }
            } while (SysFindNextFile(search, &walk->entry));
            SysFindClose(search);
        }
        SysHeapFree(walk);
    }
    FileListFinish(list);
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

int32 ReadArchiveStamp(const char16_t* path, ArchiveStamp* stamp) {
    SysFindData* entry = (SysFindData*)SysHeapAlloc(sizeof(SysFindData));
    if (entry == nullptr) return 0;
    SysHandle search = SysFindFirstFile(path, entry);
    int32 found = search != SYS_INVALID_HANDLE;
    if (found) {
        stamp->size = ((uint64)entry->sizeHigh << 32) | entry->sizeLow;
        stamp->lastWriteTime = entry->lastWriteTime;
        SysFindClose(search);
    }
    SysHeapFree(entry);
    return found;
}

int32 LookupListCache(const char16_t* path, FileList* list) {
    if (gArchiveState.cache.list.begin == nullptr || !TextEqual(gArchiveState.cache.path, path)) return 0;
    // An archive replaced or gone since its extraction must not be served stale.
    ArchiveStamp now;
    if (!ReadArchiveStamp(path, &now) || now.size != gArchiveState.cache.stamp.size ||
        now.lastWriteTime != gArchiveState.cache.stamp.lastWriteTime)
        return 0;
    *list = gArchiveState.cache.list;
    return 1;
}

void StoreListCache(const char16_t* path, const ArchiveStamp& stamp, const FileList& list) {
    TextCopy(gArchiveState.cache.path, kPathUnits, path);
    gArchiveState.cache.stamp = stamp;
    gArchiveState.cache.list = list;
}

void DiscardListCache() { FileListFree(&gArchiveState.cache.list); }
