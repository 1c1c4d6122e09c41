// The members of an archive, one per file found in its folder at any depth or listed by
// its listing command, kept compact: a small record each and their texts in one pool of
// names. The host's records (ArchiveFileInfoW, 848 or 828 bytes) are made from it only
// when they are handed out: a whole block straight into the host's memory, or one record
// for a request. The cache that keeps lists for later requests is archive_cache.h.
#ifndef MORVANE_ARCHIVE_FILE_LIST_H
#define MORVANE_ARCHIVE_FILE_LIST_H

#include "../core/host_interface.h"

// One member: its numbers as this processor's records hold them, and where its folder and
// file name stand in the list's pool. Its position is its index in the list.
struct ListedMember {
    uint64 fileSize;   // also the packed size; on x86 a size of 4 GiB or more is 0xFFFFFFFF
    uint64 timestamp;
    uint32 folder;     // the folder's first unit in the pool: "" at the top, else it ends in "\"
    uint32 name;       // the file name's first unit
    uint8 folderUnits; // at most 199, without the terminator that the pool holds
    uint8 nameUnits;   // at most 199, likewise
    uint8 dropped;     // 1: taken out of the list when it is finished (FileListFinish)
};

// A list of members. While it is built, the members and the pool are two blocks that grow;
// a finished list is one block from the process heap, the members and then the pool, of
// bytes bytes. Copies share the block.
struct FileList {
    ListedMember* members;  // null when the list has no block
    char16_t* names;        // the pool: every text with its terminator
    uint32 count;           // members
    uint32 capacity;        // members that the block has room for, while it is built
    uint32 nameUnits;       // units of the pool in use
    uint32 nameCapacity;    // units that the pool has room for, while it is built
    uint32 bytes;           // a finished list: the size of its block
    int32 finished;
};

enum : uint32 {
    kFirstListMembers = 64,
    kFirstListNameUnits = 1024,
    kRecordTextUnits = 200,  // a record's folder and file name hold 199 units and a terminator
};

// Gives the list its first blocks; a list without a block when they cannot be had.
void FileListInit(FileList* list);
// Adds a member at the end: its folder ("" or ending in "\") and file name, each of
// folderUnits and nameUnits units (fewer than kRecordTextUnits; the name not empty), its
// size in bytes and its last-write time as a FILETIME count (0: none, a time stamp of 0).
// A folder that is the last member's is shared. The new member, or null when the list
// cannot grow (or would make a host's block beyond 32 bits of bytes).
ListedMember* FileListAdd(FileList* list, const char16_t* folder, uint32 folderUnits, const char16_t* name,
                          uint32 nameUnits, uint64 size, uint64 lastWriteTime);
// Takes the dropped members out, the others keeping their order (and so their positions
// their new indexes), and puts members and pool in one block cut to fit. 0 when there is
// no block or the list is finished already (it is left as it was), or when the block
// would pass 32 bits of bytes or cannot be had: the members kept have been moved up over
// the dropped ones by then, and the list is fit only for FileListFree.
int32 FileListFinish(FileList* list);
void FileListFree(FileList* list);

inline uint32 FileListCount(const FileList& list) { return list.members != nullptr ? list.count : 0; }
inline const char16_t* MemberFolder(const FileList& list, uint32 index) {
    return list.names + list.members[index].folder;
}
inline const char16_t* MemberName(const FileList& list, uint32 index) { return list.names + list.members[index].name; }

// The host's record of the member at index, every byte of it set: "file" in method, the
// position, sizes and time stamp, the texts with their terminators, and zero in all else.
void FileListRecord(const FileList& list, uint32 index, ArchiveFileInfoW* record);
// A new fixed local-memory block of the host's records, every member's and the terminator
// record (all zero), made straight from the list; null without a block or local memory.
// *bytes: its size.
void* FileListToLocalMemory(const FileList* list, usize* bytes = nullptr);

// Lists every file below an archive's folder, depth first in enumeration order, and
// finishes the list (none when there is none; also for an empty folder name). Success,
// or, with no list left (its block freed), OutOfMemory when a member could not be added,
// FileReadError when a folder could not be enumerated to its end: a list that lacks
// members is never made. The caller has the folder to itself (the request that extracts
// into it), so no lock is needed.
int32 BuildFileList(const char16_t* folder, FileList* list);

// Member fields as each processor's records hold them.
uint64 MemberTimestamp64(uint64 lastWriteTime);
uint32 MemberTimestamp32(uint64 lastWriteTime);
// (a * b) / c with a 64-bit intermediate, rounded to the nearest, halves away from zero.
int32 MulDivRounded(int32 a, int32 b, int32 c);

#endif
