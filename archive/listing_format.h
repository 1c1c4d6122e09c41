// What a listing command prints, read as an archive's member list without extracting
// it, and the checks that keep each listed name inside the archive's folder. Plain: no
// system calls but the system's upper case (SysCharUpper) for the fold of names; the
// listing (archive/listing.h) runs the commands and builds the list.
//
// Formats, both in UTF-8:
//   SevenZip  7-Zip's technical listing ("l -slt -ba"): one block of "Key = value" lines
//             per entry, blocks apart by an empty line; Path, Size and Modified are read,
//             Folder or the letters of Attributes tell a folder, and Attributes (its
//             letters or its Unix mode), Mode or Symbolic Link tell a link.
//   Tabs      one entry a line: its path, its size in bytes and its last-write time
//             "YYYY-MM-DD hh:mm:ss" (a fraction of a second may follow), apart by tabs;
//             a path that ends in a separator is a folder.
// Paths may separate folders with "/" or "\". Times are taken as UTC.
#ifndef MORVANE_ARCHIVE_LISTING_FORMAT_H
#define MORVANE_ARCHIVE_LISTING_FORMAT_H

#include "../core/host_interface.h"

// The lines of a type's block that make it list instead of extract ("!slt", "!tabs" and
// "!member" with a command behind them) are classified with every other line of a block,
// by ClassifyBlockLine (core/definition.h); the runner passes over them.
enum class ListingFormat : uint32 { None, SevenZip, Tabs };

// Where a type's listing lines are in the definitions' text (FindListingLines,
// archive/listing.h).
struct ListingLines {
    ListingFormat format;  // None: the type extracts
    uint32 listingPos;     // the listing line
    uint32 memberPos;      // the member line
    int32 commands;        // the block holds a command of its own, which extracts the
                           // archive whole
};

// One entry as a listing gives it: byte ranges into the listing.
struct ListedEntry {
    uint32 nameStart;
    uint32 nameLength;
    uint64 size;
    uint64 lastWriteTime;  // 100-nanosecond intervals since 1601-01-01 UTC; 0: not given
    int32 folder;          // a folder: it gets no record
    int32 link;            // a symbolic link or a reparse point (SevenZip only): no file to read
    int32 complete;        // the entry gave a path and a size that could be read
};

// The entry at *at of the listing's bytes, moving *at past it. 0 at the end.
int32 NextListedEntry(ListingFormat format, const uint8* bytes, uint32 count, uint32* at, ListedEntry* entry);

// "YYYY-MM-DD hh:mm:ss" with an optional fraction as a FILETIME count; 0 when it is not one.
uint64 ParseListedTime(const uint8* text, uint32 length);

// Why a listed name gets no record (NameAccepted: it gets one).
enum class NameVerdict : uint32 {
    Accepted,
    Empty,        // nothing, or nothing but separators
    Absolute,     // begins with a separator: rooted, or a UNC prefix
    Colon,        // a drive letter or a stream ("a.txt:hidden")
    Parent,       // a ".." part
    Control,      // a control character, or one that a Windows name cannot hold ("<>|?*)
    Device,       // a part that Windows takes for a device (CON, NUL, COM1, ...)
    Trailing,     // a part that ends in a dot or a blank, which Windows drops
    Switch,       // begins with "-" or "@", which a program takes for a switch or a list
    TooLong,      // its folder or file name does not fit in the record
    Undecodable,  // not UTF-8
};

// Text of a verdict for the trace.
const char16_t* NameVerdictText(NameVerdict verdict);

// Checks the name (UTF-8 bytes) and splits it into the record's folder (with "\" between
// parts and after the last, empty at the top; "." parts and empty ones left out) and file name, each of at most 199 units
// with the terminator. Everything the record will be asked for later (the file below the
// archive's folder, the name given to the member command) comes from these two.
NameVerdict SplitListedName(const uint8* name, uint32 length, char16_t* folder, char16_t* fileName);

// The name handed to the member command: the record's folder and file name with "/"
// between the parts, which 7-Zip takes on every system. Its length; 0 when it does not
// fit in cap units with the terminator.
uint32 MemberArgument(const ArchiveFileInfoW& member, char16_t* out, uint32 cap);

// The full name's fold for telling duplicates: every unit in the system's upper case
// (SysCharUpper), as Windows tells file names apart and 7-Zip there matches a member's
// name, "\" between parts. A hash of it for a table of names: equal folds hash alike.
uint32 FoldedNameHash(const char16_t* folder, const char16_t* fileName);
int32 SameFoldedName(const ArchiveFileInfoW& a, const char16_t* folder, const char16_t* fileName);

#endif
