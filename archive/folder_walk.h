// The one walk over a folder tree that the archive plug-in makes, and the removals made
// over it: the listing of the work directory and its removal both go through it, so that
// both follow one rule for links.
//
// The walk goes depth first in the file system's enumeration order and never passes
// through a link or other reparse point, file or folder: a link is reported as a link and
// nothing behind it is enumerated, so the walk ends in time proportional to the real
// entries whatever loops the links make. Paths have no length limit here (the seam gives
// them to the system in a form without one), and the walk keeps its levels on the heap,
// not on the host thread's stack, so any depth is walked.
#ifndef MORVANE_ARCHIVE_FOLDER_WALK_H
#define MORVANE_ARCHIVE_FOLDER_WALK_H

#include "../core/sys.h"
#include "../core/types.h"

enum class WalkEvent {
    File,         // an entry that is neither a folder nor a link
    Link,         // a link or other reparse point; never entered
    EnterFolder,  // a folder, before its entries
    LeaveFolder,  // a folder entered, after its entries, or one whose enumeration failed
                  // (to start, or before its end)
};

// What the visitor asks for next.
enum WalkAnswer : int32 {
    WalkGoOn,       // on EnterFolder: walk into it; otherwise the next entry
    WalkSkipFolder, // on EnterFolder: leave it out with everything below it
    WalkEndLevel,   // no further entry of the folder that holds this one
    WalkStop,       // the whole walk ends
};

struct WalkEntry {
    WalkEvent event;
    const char16_t* path;      // the entry's full path: the root, "\" and its relative path
    uint32 pathLength;         // units of path, without the terminator
    uint32 relativeStart;      // where the path relative to the root begins in path
    uint32 nameStart;          // where the entry's own name begins in path
    const SysFindData* data;   // as the enumeration gave it; null on LeaveFolder
    int32 enumerated;          // LeaveFolder: 0 when the folder could not be enumerated to
                               // its end
};

// The entry is valid only during the call.
typedef int32 (*WalkVisitor)(void* context, const WalkEntry& entry);

// Walks every entry below root (the root itself is not reported) and says whether it
// reached them all: Success; OutOfMemory when a part could not be walked for want of
// memory (an entry whose path could not be made is passed over, never reported under a
// cut path; a folder that could not be entered is reported as not enumerated); else
// FileReadError when a folder, the root included, could not be enumerated to its end.
// The walk goes on past such a part: what the visitor can do with the rest is done.
// Where the visitor stops it, the result says nothing of what was not walked.
int32 WalkFolderTree(const char16_t* root, WalkVisitor visit, void* context);

// The removals of the archive plug-in's folders, over the walk: one rule for links.

// A folder that was replaced by a link, or by a file, is removed alone (links only when
// linksOnly): 1 when the path names such a thing, removed or not, with *removed set; 0
// when it names a real folder or nothing.
int32 RemoveIfNotFolder(const char16_t* path, int32 linksOnly, int32* removed);

// Deletes everything below the folder, but not the folder, nor kept (an owner file that
// its holder lets go of itself; null: none). Paths of fewer than 8 units are never
// touched. A link is removed as a link: nothing it points to is deleted. Success when
// everything in it went; else why not: the walk's reason (OutOfMemory, FileReadError),
// or FileReadError for an entry that could not be deleted.
int32 RemoveDirectoryContents(const char16_t* path, const char16_t* kept);

// Deletes everything below the folder and then the folder; 1 when the folder itself went,
// 0 also when nothing stands at the path. Paths of fewer than 8 units are never touched.
int32 RemoveDirectoryTree(const char16_t* path);

#endif
