// The members of the archive extracted last: one ArchiveFileInfoW per file found in the
// work directory, at any depth, and the cache that keeps them for the next request.
#ifndef MORVANE_ARCHIVE_FILE_LIST_H
#define MORVANE_ARCHIVE_FILE_LIST_H

#include "../core/host_interface.h"

// A block of member records filled from the front. Copies share the block.
struct FileList {
    ArchiveFileInfoW* begin;  // null when the list has no block
    ArchiveFileInfoW* next;   // first unused slot
    ArchiveFileInfoW* end;
    uint32 capacityBytes;
};

enum : uint32 { kFirstListRecords = 4 };

void FileListInit(FileList* list);
// The next slot, all zero, or null when the block cannot grow.
ArchiveFileInfoW* FileListAppend(FileList* list);
// Appends the terminator record and cuts the block to fit. 0 when there is no block, or
// no room for the terminator and the block cannot grow by it.
int32 FileListFinish(FileList* list);
void FileListFree(FileList* list);
// A fixed local-memory copy of the whole block, or null.
void* FileListToLocalMemory(const FileList* list);

// Lists every file below the work directory, depth first in enumeration order, and
// finishes the list (only the terminator when there is none). Success, or, with no list
// left (its block freed), OutOfMemory when a record could not be had, FileReadError when
// a folder could not be enumerated to its end: a list that lacks members is never made.
// The caller holds the archive lock.
int32 BuildFileList(FileList* list);

// Member fields as each processor's records hold them.
uint64 MemberTimestamp64(uint64 lastWriteTime);
uint32 MemberTimestamp32(uint64 lastWriteTime);
// (a * b) / c with a 64-bit intermediate, rounded to the nearest, halves away from zero.
int32 MulDivRounded(int32 a, int32 b, int32 c);

// The cache of the list of the archive extracted last by path. A hit needs the same
// path text, letter case included, and the archive's size and last-write time as they
// were at the extraction.
struct ArchiveStamp {
    uint64 size;
    uint64 lastWriteTime;
};

// The archive's size and time; 0 when it cannot be queried.
int32 ReadArchiveStamp(const char16_t* path, ArchiveStamp* stamp);
// The list of the archive extracted last from a path (ArchiveState::cache). The three
// functions below are called with the archive lock held.
struct ListCache {
    char16_t path[kPathUnits];
    ArchiveStamp stamp;
    FileList list;  // its block belongs to the cache; lists handed out from it are views
};

int32 LookupListCache(const char16_t* path, FileList* list);
void StoreListCache(const char16_t* path, const ArchiveStamp& stamp, const FileList& list);
void DiscardListCache();

#endif
