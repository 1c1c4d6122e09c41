// The front of every archive export: the host's input becomes the archive's member list,
// from a kept archive or by extracting the archive into a folder of its own.
#ifndef MORVANE_ARCHIVE_OPEN_ARCHIVE_H
#define MORVANE_ARCHIVE_OPEN_ARCHIVE_H

#include "archive_state.h"
#include "file_list.h"

// Success and the list, or the request's failure. The request's name seed names the work
// directory; its own copy of the archive's path is taken here, from its source or, for
// memory input, from the thread's query record, once. On Success the request has pinned
// the archive (request->entry): its list and its folder stay as they are, whatever other
// requests do, until the request returns. A kept archive is served only while its type's
// commands in the request's definitions are those that made it. A nested request is
// served from a kept archive only: anything else is InternalError. Called without the
// archive lock: it takes the lock for its bookkeeping only, and runs the commands (with
// their boxes) without it.
int32 OpenArchive(ArchiveRequest* request, FileList* list);

// Where a member's extracted file lies in its archive's folder: below the whole
// extraction's folder (kWholeFolder) for a member of a listed archive extracted whole that
// was not fetched alone (MemberInWholeFolder), else at its place below the archive's
// folder. 0 when the path does not fit in cap units. Takes the archive lock to read the
// entry's record.
int32 MemberFilePath(const CachedArchive& archive, const ArchiveFileInfoW& member, char16_t* path, uint32 cap);

#endif
