// The front of every archive export: the host's input becomes the archive's member list,
// from the cache or by extracting the archive into the work directory.
#ifndef MORVANE_ARCHIVE_OPEN_ARCHIVE_H
#define MORVANE_ARCHIVE_OPEN_ARCHIVE_H

#include "archive_state.h"
#include "file_list.h"

// Success and the list, or the request's failure. *owned is 1 when the list belongs to
// the caller (memory input), which frees it; otherwise it belongs to the cache, which
// the request's hold keeps as it is until the request returns. A nested request is served
// from the cache only: anything else is InternalError. Called on the thread that holds
// the archive lock: the request's own, or the outer one of a nested request.
int32 OpenArchive(const ArchiveRequest& request, const void* source, intptr sizeArgument, uint32 flags,
                  FileList* list, int32* owned);

#endif
