// Integer types for code that builds with no C library at all.
// Everything here comes from the compiler itself, so no system header is pulled in.
#ifndef MORVANE_CORE_TYPES_H
#define MORVANE_CORE_TYPES_H

typedef __INT8_TYPE__ int8;
typedef __UINT8_TYPE__ uint8;
typedef __INT16_TYPE__ int16;
typedef __UINT16_TYPE__ uint16;
typedef __INT32_TYPE__ int32;
typedef __UINT32_TYPE__ uint32;
typedef __INT64_TYPE__ int64;
typedef __UINT64_TYPE__ uint64;
typedef __INTPTR_TYPE__ intptr;    // pointer width: 32 bits on x86, 64 bits elsewhere
typedef __UINTPTR_TYPE__ uintptr;
typedef __SIZE_TYPE__ usize;

// Paths held by the plug-ins, terminator included.
enum : uint32 { kPathUnits = 260 };

static_assert(sizeof(char16_t) == 2, "text is UTF-16");
static_assert(sizeof(uintptr) == sizeof(void*), "pointer width");

#endif
