// The members of an extracted archive: one ArchiveFileInfoW per file found in its folder,
// at any depth. The cache that keeps lists for later requests is archive_cache.h.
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

// Lists every file below an archive's folder, depth first in enumeration order, and
// finishes the list (only the terminator when there is none; also for an empty folder
// name). Success, or, with no list left (its block freed), OutOfMemory when a record could
// not be had, FileReadError when a folder could not be enumerated to its end: a list that
// lacks members is never made. The caller has the folder to itself (the request that
// extracts into it), so no lock is needed.
int32 BuildFileList(const char16_t* folder, FileList* list);

// Member fields as each processor's records hold them.
uint64 MemberTimestamp64(uint64 lastWriteTime);
uint32 MemberTimestamp32(uint64 lastWriteTime);

// The fields of a member's record other than its folder and file name, for a file found
// below an archive's folder and a listed entry alike: method "file", the position, the size
// as packed size too (on x86, whose record holds 32 bits, a larger one as 0xFFFFFFFF), and
// the time stamp of a FILETIME count (0, which no file has: none, a time stamp of 0).
void FillMemberRecord(ArchiveFileInfoW* slot, uintptr position, uint64 size, uint64 lastWriteTime);
// (a * b) / c with a 64-bit intermediate, rounded to the nearest, halves away from zero.
int32 MulDivRounded(int32 a, int32 b, int32 c);

#endif
