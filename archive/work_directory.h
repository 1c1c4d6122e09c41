// The folder in the temporary folder that holds the archives' folders: one per process
// (ArchiveState::workDirectory), named on the first archive request and removed at unload.
#ifndef MORVANE_ARCHIVE_WORK_DIRECTORY_H
#define MORVANE_ARCHIVE_WORK_DIRECTORY_H

#include "../core/types.h"
#include "archive_state.h"

enum : uint32 { kWorkNameBudget = 100 };

// Names and creates the folder "<temporary folder>\mvar<n>.tmp" unless it has a name,
// and holds its owner file "<folder>\owner" (HoldOwnerFile) until the unload. The
// creation takes the name: one that another process makes first is passed over like a
// taken one, and so is one whose folder goes again before its owner file is held. Success, or FileReadError when no free name fits or the folder cannot be
// created; the name is then empty. The caller holds the archive lock.
int32 EnsureWorkDirectory(intptr sizeArgument);

// Removes from the temporary folder the work directories of processes that have ended,
// each with everything in it: a folder "mvar<n>.tmp" whose owner file is not held. A
// living process's folder, and anything of that name that is not a folder, are never
// touched. Once for the process, at its first archive request, before the name search
// and without the archive lock: a request of another thread meanwhile goes on, and its
// own folder is held from its making on. (Not at load: the loader lock is held then, and
// a host that only asks the plug-in about itself would wait for the removal.)
void SweepEndedWorkDirectories();

// Empties the folder in place, so that its name stays this process's: done when no archive
// is kept or being extracted, so that what an earlier removal left gets another try. Success when it
// is empty; FileReadError when something could not be deleted (it stays for the next
// emptying or the unload to try again) or the folder cannot be queried; OutOfMemory when
// the walk over it could not be made for want of memory. A folder that is
// gone is made again; a file in its place is another's: the name is then given up
// (emptied), as when the folder cannot be made again. The caller holds the archive lock.
int32 ClearWorkDirectory();

// Deletes everything below the folder and then the folder; 1 when the folder itself went.
// Paths of fewer than 8 units are never touched.
int32 RemoveDirectoryTree(const char16_t* path);

// The archive plug-in's part of unload: the kept archives and the folder go. Without the
// archive lock: no request runs then, and at the end of the process a thread that held
// it may have been ended with it held.
void ReleaseArchiveState();

#endif
