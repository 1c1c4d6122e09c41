// Plain helpers over terminated UTF-16 texts and byte ranges, with no system calls.
#ifndef MORVANE_CORE_TEXT_H
#define MORVANE_CORE_TEXT_H

#include "types.h"

inline void CopyBytes(void* to, const void* from, usize count) { __builtin_memcpy(to, from, count); }
inline void MoveBytes(void* to, const void* from, usize count) { __builtin_memmove(to, from, count); }
inline void FillBytes(void* to, uint8 value, usize count) { __builtin_memset(to, value, count); }

uint32 TextLength(const char16_t* text);
uint32 AnsiLength(const char* text);

// Copies as much of the text as fits in cap - 1 units and terminates (cap above 0).
// Returns the source length, so a result of cap or more means the copy was cut.
uint32 TextCopy(char16_t* to, uint32 cap, const char16_t* from);

// 1 when both texts are equal unit by unit, letter case included.
int32 TextEqual(const char16_t* a, const char16_t* b);

// Index of the last occurrence of the unit, or -1.
int32 TextFindLast(const char16_t* text, char16_t unit);

// Formats like wsprintfW: %s takes a UTF-16 text (null prints as nothing), %d a signed
// 32-bit number, %u an unsigned one, %% a percent sign. Output is cut to
// min(cap, kFormatLimit) - 1 units and always terminated. Returns the length of the
// whole result before cutting, so a result of cap or more means it did not fit.
enum : uint32 { kFormatLimit = 1024 };
uint32 TextFormat(char16_t* to, uint32 cap, const char16_t* format, ...);
// The same over arguments that the caller has started with __builtin_va_start.
uint32 TextFormatList(char16_t* to, uint32 cap, const char16_t* format, __builtin_va_list args);

// Decodes UTF-8 as MultiByteToWideChar with CP_UTF8 does: ill-formed input gives U+FFFD
// for each maximal ill-formed part. With cap 0 only counts. Returns the units produced,
// or, when they do not fit in cap, writes what fits and returns 0 with *cut set to 1.
int32 DecodeUtf8(const char* source, int32 length, char16_t* buffer, int32 cap, int32* cut);

// Encodes UTF-16 as UTF-8, unpaired surrogates as U+FFFD. Only whole characters are
// written. Same counting and cutting rules as DecodeUtf8.
int32 EncodeUtf8(const char16_t* source, int32 length, char* buffer, int32 cap, int32* cut);

// The long form of a full path, "\\?\C:\..." or "\\?\UNC\server\share\...", which the
// system takes at any length but unit for unit: so the parts are made what the system
// would make of them otherwise, separators ("\" or "/") single, "." parts dropped and ".."
// parts resolved (never above the drive or share). out must hold TextLength(path) + 9
// units. Its length, or 0 for a path without a long form: a relative one, or one that is
// already in a device or long form, which is used as it stands.
uint32 LongPathForm(const char16_t* path, char16_t* out);

#endif
