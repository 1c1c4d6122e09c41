// Little-endian fields in memory (BMP and PE files, the records that a host and a plug-in
// exchange), read and written a byte at a time, so that neither the field's alignment nor
// the byte order of the machine that runs the code matters. Inline code over the core's
// own types and nothing else: the plug-ins, which link no C library, the emulator, the
// host and the tests all read their fields here.
#ifndef MORVANE_CORE_LITTLE_ENDIAN_H
#define MORVANE_CORE_LITTLE_ENDIAN_H

#include "types.h"

inline uint16 ReadLittle16(const uint8* at) { return (uint16)(at[0] | at[1] << 8); }
inline uint32 ReadLittle32(const uint8* at) { return ReadLittle16(at) | (uint32)ReadLittle16(at + 2) << 16; }

inline void WriteLittle16(uint8* at, uint16 value) {
    at[0] = (uint8)value;
    at[1] = (uint8)(value >> 8);
}
inline void WriteLittle32(uint8* at, uint32 value) {
    WriteLittle16(at, (uint16)value);
    WriteLittle16(at + 2, (uint16)(value >> 16));
}

// A field of width bytes, 1 to 8, for fields whose width is known only at run time (a
// pointer's, in records laid out per processor).
inline uint64 ReadLittleEndian(const uint8* at, uint32 width) {
    uint64 value = 0;
    for (uint32 i = width; i-- != 0;) value = value << 8 | at[i];
    return value;
}
inline void WriteLittleEndian(uint8* at, uint32 width, uint64 value) {
    for (uint32 i = 0; i < width; i++, value >>= 8) at[i] = (uint8)value;
}

#endif
