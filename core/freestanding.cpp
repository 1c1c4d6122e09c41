// The few C library functions that the compiler may call by itself, for the DLLs, which
// link no C library. Built with -fno-builtin and without loop-to-call patterns, so that
// these loops are not turned back into calls to themselves.
#include "types.h"

extern "C" {

void* memcpy(void* to, const void* from, usize count) {
    uint8* t = (uint8*)to;
    const uint8* f = (const uint8*)from;
    while (count-- != 0) *t++ = *f++;
    return to;
}

void* memmove(void* to, const void* from, usize count) {
    uint8* t = (uint8*)to;
    const uint8* f = (const uint8*)from;
    if (t < f) {
        while (count-- != 0) *t++ = *f++;
    } else {
        while (count != 0) {
            count--;
            t[count] = f[count];
        }
    }
    return to;
}

void* memset(void* to, int value, usize count) {
    uint8* t = (uint8*)to;
    while (count-- != 0) *t++ = (uint8)value;
    return to;
}

int memcmp(const void* a, const void* b, usize count) {
    const uint8* x = (const uint8*)a;
    const uint8* y = (const uint8*)b;
    for (; count != 0; count--, x++, y++)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

}
