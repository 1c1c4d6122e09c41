// Finding a member by the name that a host gives: its folder below the work directory
// and its file name, compared without regard to letter case.
#ifndef MORVANE_ARCHIVE_MEMBER_NAME_H
#define MORVANE_ARCHIVE_MEMBER_NAME_H

#include "../core/host_interface.h"

// How file names fold: ASCII letters only, or every unit through the system's upper case.
enum class NameFolding { Ascii, System };

// The x86 build folds file names as the system does; the others fold ASCII letters.
#if defined(__i386__)
constexpr NameFolding kMemberNameFolding = NameFolding::System;
#else
constexpr NameFolding kMemberNameFolding = NameFolding::Ascii;
#endif

// 1 when name (folder\file, or file for a member at the top) names the member. The
// folder is compared byte by byte with 0x41..0x5A folded to lower case; one backslash
// may follow it in the name.
int32 MatchMemberName(const char16_t* name, const ArchiveFileInfoW& member, NameFolding folding);
// The same over a member's folder and file name as a list holds them.
int32 MatchMemberName(const char16_t* name, const char16_t* folder, const char16_t* fileName, NameFolding folding);

#endif
