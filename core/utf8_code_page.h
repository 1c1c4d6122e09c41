// MultiByteToWideChar and WideCharToMultiByte where the "ANSI code page" is UTF-8 as
// CP_UTF8 is, as the Linux stand-in of the seam and the unit tests' fake both give them:
// the arguments that Windows refuses, and what a buffer that is too small receives.
// Plain code: *lastError is the calling thread's last error of the seam that calls, set
// where Windows would set it and left as it was otherwise.
#ifndef MORVANE_CORE_UTF8_CODE_PAGE_H
#define MORVANE_CORE_UTF8_CODE_PAGE_H

#include "types.h"

// Refused with SysErrorInvalidParameter: no source, a length of 0 or below -1, a negative
// cap, no buffer for a cap above 0, a code page other than SysCodePageAnsi and
// SysCodePageUtf8; with SysErrorInvalidFlags (MultiByteToWideChar), flags that the code
// page does not take. Otherwise as DecodeUtf8 and EncodeUtf8 (core/text.h), with
// SysErrorInsufficientBuffer when the output was cut.
int32 MultiByteToWideOverUtf8(uint32 codePage, uint32 flags, const char* source, int32 length, char16_t* buffer,
                              int32 cap, uint32* lastError);
int32 WideToMultiByteOverUtf8(uint32 codePage, const char16_t* source, int32 length, char* buffer, int32 cap,
                              uint32* lastError);

#endif
