// Archives listed without extracting them: a type whose block holds a listing line
// ("!slt" or "!tabs") and a member line ("!member", archive/listing_format.h) has its
// member list read from the listing command's output, and each member is put into the
// archive's folder by the member command when a request first needs it, where it stays
// for the next. A type without both lines is extracted whole by its block, as ever.
//
// Names in a listing come from outside: each is checked (listing_format.h) before it
// becomes a record, and only a record's folder and file name, joined below the archive's
// folder, are ever read; what a member command leaves is taken only when it is a file of
// the listed size below folders that are no links.
#ifndef MORVANE_ARCHIVE_LISTING_H
#define MORVANE_ARCHIVE_LISTING_H

#include "../core/definition.h"
#include "archive_state.h"
#include "file_list.h"
#include "listing_format.h"

// Where a type's listing lines are in the definitions' text.
struct ListingLines {
    ListingFormat format;  // None: the type extracts
    uint32 listingPos;     // the listing line
    uint32 memberPos;      // the member line
};

// The listing lines of the block at blockPos; format None unless it has a listing line
// and a member line (the first of each kind counts). Success, or OutOfMemory.
int32 FindListingLines(const Definitions* definitions, uint32 blockPos, ListingLines* lines);

// The members that a listing's output names, finished as a list in listing order. Names
// that cannot be a record (listing_format.h), folders, links, entries without a size and
// every entry of a name held twice (letter case aside, folded as SameFoldedName folds)
// are left out; *skipped counts the entries left out. Success, or OutOfMemory with no
// list left.
int32 BuildListedFileList(ListingFormat format, const uint8* bytes, uint32 count, FileList* list, uint32* skipped);

// Runs the listing command of a listing type with "%src%" for the archive and "%dst%"
// for its folder, and lists its output. Success and the list, or the failure of the
// command (LaunchCommandReading) or of the list. Without the archive lock: the folder is
// the extracting request's own until its entry is Ready.
int32 ListArchive(const Definitions* definitions, const ListingLines& lines, const char16_t* path,
                  const char16_t* workDirectory, FileList* list);

// Before a member of the archive that the request names is read: when its type lists
// its archives and the member is not in the folder of the archive the request pinned yet,
// runs the member command for it and checks what it left. A request that finds another
// fetching the same member waits for it and runs no command of its own; the bytes fetched
// count against the cache's limits. Success when the member can be read (also for a type
// that extracts); FileReadError when the member command left no file of the listed size
// there, or the member cannot be named to it; the command's own failure when it failed;
// InternalError for a nested request when the member is not in place, which runs no
// command and never waits; OutOfMemory; UnknownFormat when the definitions cannot be
// loaded (that has been shown). Without the archive lock.
int32 FetchListedMember(const ArchiveRequest& request, const void* source, uint32 flags,
                        const ArchiveFileInfoW& member);

#endif
