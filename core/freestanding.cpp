// The few C library functions that the compiler may call by itself, for the DLLs, which
// link no C library. Built with -fno-builtin and without loop-to-call patterns, so that
// these loops are not turned back into calls to themselves.
//
// Kept pictures and bitmaps are copied here, tens of megabytes at a time, so the copies and
// fills move a machine word a step: bytes up to the first aligned word of the destination,
// whole words, then the last bytes. Source words may be unaligned; x86, x86-64 and ARM64
// all load them. Every access stays inside [to, to + count) and [from, from + count).
#include "types.h"

namespace {

// Words that may alias any object, aligned (stores) or not (loads).
typedef usize __attribute__((may_alias)) Word;
typedef usize __attribute__((may_alias, aligned(1))) UnalignedWord;

const usize kWordBytes = sizeof(usize);

// Below this, the head and tail bytes are most of the work.
const usize kWordedFrom = 2 * kWordBytes;

// From the first byte to the last. Safe for overlapping blocks with to below from: a word
// is loaded before it is stored, and a store never reaches a byte still to be loaded.
void CopyForward(uint8* to, const uint8* from, usize count) {
    if (count >= kWordedFrom) {
        while (((uintptr)to & (kWordBytes - 1)) != 0) {
            *to++ = *from++;
            count--;
        }
        for (; count >= kWordBytes; count -= kWordBytes, to += kWordBytes, from += kWordBytes)
            *(Word*)to = *(const UnalignedWord*)from;
    }
    while (count-- != 0) *to++ = *from++;
}

// From the last byte to the first, for overlapping blocks with to above from.
void CopyBackward(uint8* to, const uint8* from, usize count) {
    if (count >= kWordedFrom) {
        while (((uintptr)(to + count) & (kWordBytes - 1)) != 0) {
            count--;
            to[count] = from[count];
        }
        for (; count >= kWordBytes; count -= kWordBytes)
            *(Word*)(to + count - kWordBytes) = *(const UnalignedWord*)(from + count - kWordBytes);
    }
    while (count != 0) {
        count--;
        to[count] = from[count];
    }
}

}  // namespace

extern "C" {

void* memcpy(void* to, const void* from, usize count) {
    CopyForward((uint8*)to, (const uint8*)from, count);
    return to;
}

void* memmove(void* to, const void* from, usize count) {
    uint8* t = (uint8*)to;
    const uint8* f = (const uint8*)from;
    if ((uintptr)t - (uintptr)f >= (uintptr)count) CopyForward(t, f, count);  // to below from, or no overlap
    else CopyBackward(t, f, count);
    return to;
}

void* memset(void* to, int value, usize count) {
    uint8* t = (uint8*)to;
    const uint8 byte = (uint8)value;
    if (count >= kWordedFrom) {
        while (((uintptr)t & (kWordBytes - 1)) != 0) {
            *t++ = byte;
            count--;
        }
        const usize word = byte * ((usize)-1 / 0xFF);  // the byte in every byte of the word
        for (; count >= kWordBytes; count -= kWordBytes, t += kWordBytes) *(Word*)t = word;
    }
    while (count-- != 0) *t++ = byte;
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
