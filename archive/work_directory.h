// The folder in the temporary folder that an archive's commands extract into: one per
// process, named on the first archive request and removed at unload.
#ifndef MORVANE_ARCHIVE_WORK_DIRECTORY_H
#define MORVANE_ARCHIVE_WORK_DIRECTORY_H

#include "../core/types.h"

enum : uint32 { kWorkNameBudget = 100 };

// "<temporary folder>\mvar<n>.tmp"; empty until created, empty again after a failure.
extern char16_t gWorkDirectory[kPathUnits];

// Names and creates the folder unless it has a name. Success, or FileReadError when no
// free name fits or the folder cannot be created; the name is then empty.
int32 EnsureWorkDirectory(intptr sizeArgument);

// Empties the folder by removing and creating it again; what cannot be deleted stays.
void ClearWorkDirectory();

// Deletes everything below the folder and then the folder; 1 when the folder itself went.
// Paths of fewer than 8 units are never touched. A link is removed as a link: nothing it
// points to is deleted.
int32 RemoveDirectoryTree(const char16_t* path);

// The archive plug-in's part of unload: the cached list and the folder go.
void ReleaseArchiveState();

#endif
