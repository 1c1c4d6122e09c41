// The temporary files of picture requests that could not be deleted when their request
// was done with them (a marker, a spill file, a converted bitmap that another program
// held open for a moment): they are tried again at the end of every later request and at
// unload, so that none stays for good that a later attempt could remove.
#ifndef MORVANE_IMAGE_LEFTOVERS_H
#define MORVANE_IMAGE_LEFTOVERS_H

#include "../core/sys.h"
#include "../core/types.h"

enum : uint32 { kLeftoverSlots = 16 };

// Owner: the image plug-in.
// - lock guards count and paths; any request's thread adds to them and retries them.
// - paths: full paths of files that a request made in the temporary folder and could
//   not delete. Nobody else takes such a name while the file is there (every claim tests
//   that the name is free), so it stays this process's to delete. Only while a slot is
//   free is one kept: beyond kLeftoverSlots, a file is left as before.
// - swept: 1 once a request of the process has swept the temporary folder
//   (SweepEndedRequests); set with an interlocked exchange and read so, without the lock.
// The unload retries them without the lock: no request runs then, and at the end of the
// process a thread that held it may have been ended with it held. Nothing to free.
struct Leftovers {
    SysLock lock;
    uint32 count;
    char16_t paths[kLeftoverSlots][kPathUnits];
    volatile int32 swept;
};

extern Leftovers gLeftovers;

// Deletes a file that a request made, also a read-only one; one that cannot be deleted is
// kept for a later attempt. 1 when nothing stays by that name; 0, with the reason in the
// last error, when it stays for now.
int32 DeleteTempFile(const char16_t* path);

// Keeps a file that could not be deleted for a later attempt.
void KeepLeftover(const char16_t* path);

// As DeleteTempFile, during the unload and without the lock: a file that stays is kept for
// the last attempt of ReleaseImageState.
void DeleteTempFileAtUnload(const char16_t* path);

// Tries every kept file again, at the end of a request; what goes is forgotten.
void RetryLeftovers();

// The mark of a number in the temporary folder (which ends in a backslash); 1 when it
// fits kPathUnits, as it does whenever a name of that number fits. A request holds it for
// as long as it uses the number (PictureNames), and so does the folder of kept pictures;
// the sweep leaves a number alone while its mark is held.
int32 FormatMark(const char16_t* folder, uint32 number, char16_t* mark);

// The owner file of a folder of kept pictures: "<folder>\owner"; 1 when it fits.
int32 FormatPictureOwner(const char16_t* folder, char16_t* owner);

// Removes from the temporary folder (which ends in a backslash) what requests of
// processes that have ended left there: every file "mvim<n>" and "mvim<n>.<suffix>" whose
// number's mark is not held (HoldOwnerFile), which tells that no request has the number
// now. It is held while they go, so that no request takes the number meanwhile. What a
// request of a living process holds, folders and anything not named so are never
// touched. Once for the process, at its first picture request that needs the temporary
// folder, without a lock (not at load, where the loader lock is held).
void SweepEndedRequests(const char16_t* folder);

// Tries every kept file again at unload, without the lock: no request runs then, and at
// the end of the process a thread that held it may have been ended with it held.
void RetryLeftoversAtUnload();

#endif
