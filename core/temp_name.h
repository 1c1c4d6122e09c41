// The numbered names that requests take in the temporary folder for their files and
// folders: "<folder>\<stem><n><suffix>", n from 0 to 2047. The folder ends in a
// backslash, so the names hold two in a row, which the file system accepts.
//
// One search serves both plug-ins. It starts at a number that the request's size argument
// gives, steps by an odd number that the size argument gives too (so that it visits all
// 2048 names before one comes again), and offers each name to a claim, which decides
// whether the request can have it: a claim that makes the name's file or folder, or a
// mark beside it, only if it is new is what keeps two requests, in two threads or two
// processes, from ever taking one name.
//
// What a request or its commands made there goes again through RemoveTempEntry, which
// both plug-ins use so that a read-only entry is removed alike.
#ifndef MORVANE_CORE_TEMP_NAME_H
#define MORVANE_CORE_TEMP_NAME_H

#include "sys.h"
#include "types.h"

enum class NameClaim {
    Taken,   // another has it: the search goes on
    Had,     // the request has it now: the search ends with it
    Failed,  // it cannot be had for another reason: the search ends without a name
};

typedef NameClaim (*ClaimName)(const char16_t* name, uint32 number, void* context);

struct TempNamePattern {
    const char16_t* folder;  // ends in a backslash
    const char16_t* stem;    // "mvim", "mvar"
    const char16_t* suffix;  // from its "." on
};

enum : uint32 { kTempNameNumbers = 0x800 };

// The step between two numbers of a search: size argument / 2 + 3, plus one when that is
// even.
uint32 TempNameStep(intptr sizeArgument);

// Offers the names from number seed on to claim. Every name after the first costs one
// unit of *budget, and the search stops when the budget runs out (with a budget of 0 or 1
// the seed alone is tried). 1 and the name had; 0 when the budget runs out, a name does
// not fit kPathUnits (it is not tried) or a claim fails.
int32 SearchTempName(const TempNamePattern& pattern, uint32 seed, uint32 step, uint32* budget, char16_t* name,
                     ClaimName claim, void* context);

// Whether no entry by that name exists: a claim's first test, which passes over the names
// that another has without trying to make anything there.
bool IsFreeName(const char16_t* name);

// The claim of a name that nothing may have yet: Had when the name is free.
NameClaim ClaimFreeName(const char16_t* name, uint32 number, void* context);

enum class NewEntry { Folder, EmptyFile };

// Makes the entry at path only if it is new, which is what takes its name: Had when it
// was made; Taken when another made it first, between a claim's test and now (even if
// it is gone again by then); Failed when it cannot be made for another reason.
NameClaim ClaimByCreating(const char16_t* path, NewEntry kind);

// The owner file of a name: a file whose holding stands for its owner's life. It is made
// only if new and held open to be deleted on close, without sharing its deletion, so that
// nobody deletes it while its holder lives and it goes with its holder's handle, also
// when the holder's process ends. One that is there but can be deleted has no holder (its
// process ended without the file going, as on the stand-in): it is deleted and made anew.
// Had with the file held in *held (closing that lets go of it); Taken when another holds
// it, took it first, or something that is not an owner file (a folder, a link, a
// read-only file) stands there; Failed when it cannot be made for another reason, with the
// reason in the last error.
NameClaim HoldOwnerFile(const char16_t* path, SysHandle* held);

// The position in name just past stem and a name number as SearchTempName writes it
// (decimal, no leading zero, below kTempNameNumbers), with the number in *number; -1 when
// name does not begin so.
int32 TempNameNumber(const char16_t* name, const char16_t* stem, uint32* number);

// Every entry of the temporary folder (which ends in a backslash) whose name begins with
// stem and a name number: its full path, as SearchTempName forms it, the number, the rest
// of its name and its attributes, as the enumeration gave them.
typedef void (*TempEntryVisitor)(void* context, const char16_t* path, uint32 number, const char16_t* rest,
                                 uint32 attributes);
void VisitTempEntries(const char16_t* folder, const char16_t* stem, TempEntryVisitor visit, void* context);

// Removes one entry whose attributes the caller has just read: a file, a link as a link
// (nothing it points to), or an empty folder. A read-only one is made normal first (a
// converter that copies a read-only source leaves its copy so), as the system removes
// none that is read-only. 1 when it went; 0 with the reason in the last error.
int32 RemoveTempEntry(const char16_t* path, uint32 attributes);

#endif
