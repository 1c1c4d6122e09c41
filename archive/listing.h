// Archives listed without extracting them: a type whose block holds a listing line
// ("!slt" or "!tabs") and a member line ("!member", archive/listing_format.h) has its
// member list read from the listing command's output, and each member is put into the
// archive's folder by the member command when a request first needs it, where it stays
// for the next. A type without both lines is extracted whole by its block.
//
// Names in a listing come from outside: each is checked (listing_format.h) before it
// becomes a record, and only a record's folder and file name, joined below the archive's
// folder, are ever read; what a member command leaves is taken only when its command
// succeeded and it is a file of the listed size below folders that are no links, in an
// archive's folder that is no link either.
#ifndef MORVANE_ARCHIVE_LISTING_H
#define MORVANE_ARCHIVE_LISTING_H

#include "../core/definition.h"
#include "archive_state.h"
#include "file_list.h"
#include "listing_format.h"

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
// for its folder, and lists its output. The folder is made first only for a command that
// is handed it ("%dst%" in its line; *folderMade 1 then): a listing otherwise writes
// nothing on disk, and the first member's fetch makes the folder. Success and the list,
// or FileReadError when the folder cannot be made, or the failure of the command
// (LaunchCommandReading) or of the list. Without the archive lock: the folder is the
// extracting request's own until its entry is Ready.
int32 ListArchive(const Definitions* definitions, const ListingLines& lines, const char16_t* path,
                  const char16_t* workDirectory, FileList* list, int32* folderMade);

// Before a member of the archive that the request pinned is read: when the archive was
// listed, runs the entry's member line (of the definitions that listed it, with the
// entry's own path) for the member, unless the member's own command succeeded before, and
// checks what it left. A request that finds another fetching the same member waits for
// it, runs no command of its own and gets its result; the bytes fetched count against the
// cache's limits. A request that asks for a second member of the archive
// (WholeExtractionWanted) first runs the type's own block, once, while every other fetch
// of the archive waits for it. The block extracts into a folder of its own below the
// archive's (kWholeFolder), where its members stay: every later member not fetched before
// is read there (MemberFilePath), checked as a fetched one, and the bytes of the members
// it left count besides those fetched; a member fetched before, which another request may
// be reading, is never written again. A member whose file the block did not leave so (or
// whose file there went since) is fetched alone, to its place, and counts once. When the
// block fails, members are fetched one by one. What a failed fetch left at the member's
// place is removed, and the next request runs the command again. Success when the member
// can be read (also for an archive extracted whole); FileReadError when the member command
// left no file of the listed size there, or the member cannot be named to it, or the
// archive's folder cannot be made; BrokenData when a command replaced the archive's folder
// by a link (the archive is then no longer kept); the command's own failure when it
// failed; InternalError for a nested request when the member is not in place, which runs
// no command and never waits; OutOfMemory. Without the archive lock; a request that waits
// for another's fetch or whole extraction sleeps on the cache's condition until that ends.
int32 FetchListedMember(const ArchiveRequest& request, const ArchiveFileInfoW& member);

#endif
