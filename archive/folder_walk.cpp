#include "folder_walk.h"

#include "../core/host_interface.h"
#include "../core/temp_name.h"
#include "../core/text.h"

namespace {

// One folder being enumerated.
struct Level {
    SysHandle search;
    uint32 length;     // units of the folder's path
    uint32 nameStart;  // where its own name begins in the path
};

// The walk's state, all of it on the heap: one path that grows and shrinks with the
// depth, and the stack of open enumerations.
struct Walker {
    char16_t* path;
    uint32 pathCap;  // units
    Level* levels;
    uint32 levelCap;
    uint32 depth;    // open levels
    uint32 rootLength;
    SysFindData* entry;
    int32 result;    // Success until a part cannot be walked: the first reason why
};

void NoteFailure(Walker* walker, int32 reason) {
    if (walker->result == Success) walker->result = reason;
}

// Only a plain name is joined to its folder: ".", "..", an empty name or one that holds a
// separator would name another entry, possibly outside the tree, and is passed over.
bool IsPlainName(const char16_t* name) {
    if (name[0] == 0) return false;
    if (name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0))) return false;
    for (const char16_t* at = name; *at != 0; at++)
        if (*at == u'\\' || *at == u'/') return false;
    return true;
}

// Room for needed units in the path; 0 when it cannot grow.
int32 ReservePath(Walker* walker, uint64 needed) {
    if (needed <= walker->pathCap) return 1;
    if (needed > 0x7FFFFFFFu / sizeof(char16_t)) return 0;
    uint32 cap = walker->pathCap;
    while (cap < needed) cap *= 2;
    char16_t* grown = (char16_t*)SysHeapReAlloc(walker->path, (usize)cap * sizeof(char16_t));
    if (grown == nullptr) return 0;
    walker->path = grown;
    walker->pathCap = cap;
    return 1;
}

// Enumerates the folder whose path is the first length units of the path; the path is
// left terminated at length. The first entry goes to walker->entry. A folder that cannot
// be enumerated is noted (on Windows and on the stand-in the enumeration of a folder
// gives "." and ".." at least, so even an empty one starts).
SysHandle StartSearch(Walker* walker, uint32 length) {
    if (!ReservePath(walker, (uint64)length + 3)) {
        NoteFailure(walker, OutOfMemory);
        return SYS_INVALID_HANDLE;
    }
    walker->path[length] = u'\\';
    walker->path[length + 1] = u'*';
    walker->path[length + 2] = 0;
    SysHandle search = SysFindFirstFile(walker->path, walker->entry);
    walker->path[length] = 0;
    if (search == SYS_INVALID_HANDLE) NoteFailure(walker, FileReadError);
    return search;
}

int32 PushLevel(Walker* walker, SysHandle search, uint32 length, uint32 nameStart) {
    if (walker->depth == walker->levelCap) {
        if (walker->levelCap > 0x7FFFFFFFu / sizeof(Level) / 2) return 0;
        Level* grown = (Level*)SysHeapReAlloc(walker->levels, (usize)walker->levelCap * 2 * sizeof(Level));
        if (grown == nullptr) return 0;
        walker->levels = grown;
        walker->levelCap *= 2;
    }
    walker->levels[walker->depth++] = Level{search, length, nameStart};
    return 1;
}

// Reports the current entry of the top level and walks into it when it is a folder and
// the visitor asks so. Its answer; *entered is 1 when a level was opened for it.
int32 VisitEntry(Walker* walker, WalkVisitor visit, void* context, int32* entered) {
    *entered = 0;
    const Level top = walker->levels[walker->depth - 1];
    const char16_t* name = walker->entry->name;
    if (!IsPlainName(name)) return WalkGoOn;
    uint32 nameLength = TextLength(name);
    uint64 length = (uint64)top.length + 1 + nameLength;
    // No room for the entry's path: it is passed over, never visited under a cut one.
    if (!ReservePath(walker, length + 1)) {
        NoteFailure(walker, OutOfMemory);
        return WalkGoOn;
    }
    walker->path[top.length] = u'\\';
    CopyBytes(walker->path + top.length + 1, name, ((usize)nameLength + 1) * sizeof(char16_t));

    uint32 attributes = walker->entry->attributes;
    WalkEntry entry = {WalkEvent::File, walker->path, (uint32)length, walker->rootLength + 1, top.length + 1,
                       walker->entry, 1};
    if (attributes & SysAttrReparsePoint) {
        entry.event = WalkEvent::Link;
        return visit(context, entry);
    }
    if (!(attributes & SysAttrDirectory)) return visit(context, entry);

    entry.event = WalkEvent::EnterFolder;
    int32 answer = visit(context, entry);
    if (answer != WalkGoOn) return answer == WalkSkipFolder ? WalkGoOn : answer;
    SysHandle search = StartSearch(walker, (uint32)length);
    if (search != SYS_INVALID_HANDLE && PushLevel(walker, search, (uint32)length, top.length + 1)) {
        *entered = 1;
        return WalkGoOn;
    }
    if (search != SYS_INVALID_HANDLE) {
        NoteFailure(walker, OutOfMemory);
        SysFindClose(search);
    }
    WalkEntry failed = {WalkEvent::LeaveFolder, walker->path, (uint32)length, walker->rootLength + 1,
                        top.length + 1, nullptr, 0};
    return visit(context, failed);
}

}  // namespace

int32 WalkFolderTree(const char16_t* root, WalkVisitor visit, void* context) {
    Walker walker = {nullptr, 0, nullptr, 16, 0, TextLength(root), nullptr, Success};
    walker.pathCap = walker.rootLength + 64;
    walker.path = (char16_t*)SysHeapAlloc((usize)walker.pathCap * sizeof(char16_t));
    walker.levels = (Level*)SysHeapAlloc(walker.levelCap * sizeof(Level));
    walker.entry = (SysFindData*)SysHeapAlloc(sizeof(SysFindData));
    if (walker.path != nullptr && walker.levels != nullptr && walker.entry != nullptr) {
        CopyBytes(walker.path, root, ((usize)walker.rootLength + 1) * sizeof(char16_t));
        SysHandle search = StartSearch(&walker, walker.rootLength);
        if (search != SYS_INVALID_HANDLE)
            walker.levels[walker.depth++] = Level{search, walker.rootLength, walker.rootLength};
    } else {
        NoteFailure(&walker, OutOfMemory);
    }
    int32 stop = 0;
    while (walker.depth > 0 && !stop) {
        int32 entered = 0;
        int32 answer = VisitEntry(&walker, visit, context, &entered);
        if (entered) continue;  // the entry now holds the first one of the new level
        stop = answer == WalkStop;
        int32 endLevel = answer == WalkEndLevel;
        // On to the next entry, closing every level that has none left. Only "no more
        // files" ends a folder's enumeration as complete: any other failure of the next
        // entry leaves the rest of the folder unknown.
        while (!stop && walker.depth > 0) {
            Level level = walker.levels[walker.depth - 1];
            int32 whole = 1;
            if (!endLevel) {
                if (SysFindNextFile(level.search, walker.entry)) break;
                whole = SysGetLastError() == SysErrorNoMoreFiles;
                if (!whole) NoteFailure(&walker, FileReadError);
            }
            SysFindClose(level.search);
            walker.depth--;
            if (walker.depth == 0) break;
            walker.path[level.length] = 0;
            WalkEntry left = {WalkEvent::LeaveFolder, walker.path, level.length, walker.rootLength + 1,
                              level.nameStart, nullptr, whole};
            answer = visit(context, left);
            stop = answer == WalkStop;
            endLevel = answer == WalkEndLevel;
        }
    }
    while (walker.depth > 0) SysFindClose(walker.levels[--walker.depth].search);
    if (walker.path != nullptr) SysHeapFree(walker.path);
    if (walker.levels != nullptr) SysHeapFree(walker.levels);
    if (walker.entry != nullptr) SysHeapFree(walker.entry);
    return walker.result;
}

namespace {

// What a removal passes over, and whether everything else went.
struct Removal {
    int32 complete;       // 0 once something could not be deleted
    const char16_t* kept; // the owner file that its holder lets go of itself, or null
};

// Deletes each entry in its turn: a link as a link (nothing behind it is reached), a
// folder once its entries are gone. What cannot be deleted is passed over, so that all
// else goes; complete becomes 0 then.
int32 RemoveEntry(void* context, const WalkEntry& found) {
    Removal* removal = (Removal*)context;
    int32* complete = &removal->complete;
    if (found.event == WalkEvent::LeaveFolder) {
        if (!SysRemoveDirectory(found.path)) *complete = 0;
        return WalkGoOn;
    }
    if (removal->kept != nullptr && TextEqual(found.path, removal->kept)) return WalkGoOn;
    uint32 attributes = found.data->attributes;
    if (found.event == WalkEvent::EnterFolder) {
        // On the way in, while its entries are still there: on the stand-in a read-only
        // folder (one without write permission) lets none of them go.
        if (attributes & SysAttrReadOnly) SysSetFileAttributes(found.path, SysAttrNormal);
        return WalkGoOn;
    }
    if (!RemoveTempEntry(found.path, attributes)) *complete = 0;
    return WalkGoOn;
}

}  // namespace

namespace {

// RemoveIfNotFolder for the attributes that the path was found with.
int32 RemoveIfNotFolderFound(const char16_t* path, uint32 attributes, int32 linksOnly, int32* removed) {
    *removed = 0;
    if (attributes == SysInvalidAttributes) return 0;
    if (!(attributes & SysAttrReparsePoint) && (attributes & SysAttrDirectory)) return 0;
    if (linksOnly && !(attributes & SysAttrReparsePoint)) return 1;
    *removed = RemoveTempEntry(path, attributes);
    return 1;
}

}  // namespace

int32 RemoveIfNotFolder(const char16_t* path, int32 linksOnly, int32* removed) {
    return RemoveIfNotFolderFound(path, SysGetFileAttributes(path), linksOnly, removed);
}

int32 RemoveDirectoryContents(const char16_t* path, const char16_t* kept) {
    if (TextLength(path) < 8) return FileReadError;
    Removal removal = {1, kept};
    int32 walked = WalkFolderTree(path, RemoveEntry, &removal);
    return walked != Success ? walked : removal.complete ? Success : FileReadError;
}

int32 RemoveDirectoryTree(const char16_t* path) {
    if (TextLength(path) < 8) return 0;
    uint32 attributes = SysGetFileAttributes(path);
    // Nothing there (the folder of a listed archive that no fetch made): nothing to walk.
    if (attributes == SysInvalidAttributes) {
        uint32 error = SysGetLastError();
        if (error == SysErrorFileNotFound || error == SysErrorPathNotFound) return 0;
    }
    int32 removed = 0;
    if (RemoveIfNotFolderFound(path, attributes, 0, &removed)) return removed;
    // An empty folder goes at once: a removal asks the system less than an enumeration
    // does, and one that fails, for the folder holds entries or for any other reason,
    // leaves it as it was for the walk.
    if (SysRemoveDirectory(path)) return 1;
    RemoveDirectoryContents(path, nullptr);
    return SysRemoveDirectory(path);
}
