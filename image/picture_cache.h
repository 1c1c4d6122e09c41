// Converted pictures kept for the next request of the same picture: a viewer asks for a
// picture's size and then for the picture, pages back to it, and a file manager asks for
// the same thumbnail again. A kept picture is the BMP that its converter wrote, moved into
// the process's folder of kept pictures, and a copy of its small header block; least
// recently used first out, within the budget of the PictureCache setting in bytes on
// disk. A request that finds its picture reads the BMP again and runs no command; keeping
// one costs its first request nothing but the move. A picture of bytes in memory keeps the
// spill file that held them there too, and a request that finds its key is answered only
// when its bytes are those of that file. A kept file that is gone or changed is a picture
// not kept. The picture request converts and reads; it hands what it read over here.
#ifndef MORVANE_IMAGE_PICTURE_CACHE_H
#define MORVANE_IMAGE_PICTURE_CACHE_H

#include "../core/sys.h"
#include "../core/types.h"

struct Definitions;

// Which block of a type made the picture.
enum PictureBlock : uint32 { kPictureBlock = 0, kPreviewBlock = 1 };

// What makes two requests ask for the same picture. The same definitions (a reload may
// change the commands) and the same block of the same type, and either
// - a file: the same path, size and last-write time; or
// - bytes handed over in memory that no recorded file stands for: the same size and
//   the same hash of the bytes (path null), and then the same bytes: two inputs may share
//   a key, so a kept picture of bytes is handed over only when the spill file that it
//   keeps holds the bytes of the request.
struct PictureKey {
    const Definitions* definitions;
    uint32 block;     // PictureBlock
    uint32 blockPos;  // the block's position in the definitions' text
    const char16_t* path;
    uint64 size;
    uint64 stamp;     // last-write time of the file, or hash of the bytes
    const void* bytes;  // memory input: the host's bytes, size of them; else null
};

// A 64-bit hash of bytes, for the key of memory input: quick to tell most inputs apart,
// never proof that two are the same.
uint64 HashBytes(const void* bytes, uint64 size);

// The key of the file at path, with its size and last-write time: 1, or 0 when they
// cannot be had (nothing is kept for such a file).
int32 FileKey(const char16_t* path, PictureKey* key);

struct CachedPicture;

// The kept pictures. Owner: the image plug-in.
// - lock guards newest, oldest, bytes, folder, nextFile, owner and every entry's links,
//   pins and evicted flag. It is held for that bookkeeping and for making the folder, on
//   the first need and again when someone removed it: the mark of its name, the folder
//   and its owner file are made then, and owner files are deleted (the mark, let go once
//   the folder has its name; the owner file held before, closed as it is held anew; one
//   left by a process that ended), and so is the folder just made when its owner file
//   cannot be held. Never while a kept picture's file is read, moved or deleted, a command
//   runs, a box is shown or the host is called back.
// - The entries form one list, most recently used first; bytes counts what the listed
//   entries hold on disk. Any request's thread looks up, adds and evicts.
// - folder: "<temporary folder>\mvim<n>.tmp", made by the first picture kept and claimed
//   by its making, as the archive plug-in's work folder is (empty until then); it holds
//   this process's kept files "<k>.bmp" and "<k>.src" (a spill file), k from nextFile,
//   and its owner file "owner", held in owner while the folder has a name: no other
//   process takes or touches the folder while it is held, and the sweep of a later
//   process removes it once it is not (its process ended without the unload). It goes
//   at the unload.
// - An entry that a request reads from is pinned: eviction unlists it but leaves it to
//   the last request that lets go of it, which frees it and deletes its files. An entry
//   never changes once listed, so its files are read without the lock.
// - Each entry holds a reference to the definitions of its key, so that no other
//   definitions can take their address while it lives.
// - The unload frees every entry without the lock: no request runs then.
struct PictureCache {
    SysLock lock;
    CachedPicture* newest;
    CachedPicture* oldest;
    uint64 bytes;
    uint32 nextFile;
    SysHandle owner;
    char16_t folder[kPathUnits];
};

extern PictureCache gPictureCache;

// The budget of a setting in megabytes, in bytes.
inline uint64 PictureCacheBudget(uint32 megabytes) { return (uint64)megabytes << 20; }

// Looks the key up; found, reads the picture again into two new local-memory blocks for
// the host (header first; with bits null, the header block alone, from memory) and marks
// it most recently used. Success with *found 1; Success with *found 0 when the picture is
// not kept; OutOfMemory when the blocks cannot be had. A kept picture whose files are gone
// or changed, or of other bytes than the key's, is not the key's picture: it goes, so that
// the request's own picture can take its place.
int32 ReadKeptPicture(const PictureKey* key, void** header, void** bits, int32* found);

// Keeps a picture just converted and read whole: the BMP at bitmap moves into the folder
// of kept pictures (with a copy of its header block), then the least recently used
// pictures go until what is kept fits the budget (bytes on disk), and so do those of other
// definitions, which no request finds once a reload has replaced them. A picture larger
// than the budget, or one that cannot be moved or recorded, is not kept; a budget of 0 lets
// go of all. Nothing is reported: a picture not kept is converted again next time.
// 1 when the BMP was taken over (kept, or gone); 0 when it is still at bitmap, for the
// caller to delete.
// spill: for bytes in memory, the spill file that holds them, which is taken over: it
// goes with the picture, at once when the picture is not kept. Null for a file.
int32 KeepPicture(const PictureKey* key, uint64 budget, const void* header, uint32 headerBytes, uint32 bitsBytes,
                  const char16_t* bitmap, const char16_t* spill);

// Lets go of the least recently used pictures until what is kept fits the budget.
void TrimPictureCache(uint64 budget);

// At unload: frees every kept picture and deletes its files (a file that stays is kept as
// a leftover for the last attempt).
void ReleasePictureCache();

// At unload, after the last attempt at the leftovers: the folder of kept pictures goes.
void RemovePictureFolder();

#endif
