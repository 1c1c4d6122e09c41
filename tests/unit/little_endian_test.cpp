// Little-endian fields: the low byte first whatever the width, at any alignment, and a
// write that touches its own bytes only.
#include <gtest/gtest.h>

#include "little_endian.h"

namespace {

TEST(LittleEndianTest, FieldsOfEachWidthAtAnOddOffset) {
    // One byte of slack on each side: a field at offset 1 is never aligned, and a write
    // that strays shows in the guard bytes.
    const struct {
        const char* name;
        uint32 width;
        uint64 value;
        uint8 bytes[8];
    } cases[] = {
        {"one byte", 1, 0x80, {0x80}},
        {"two bytes", 2, 0x4D42, {0x42, 0x4D}},
        {"four bytes", 4, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {"four bytes with the top bit set", 4, 0xFFFFF13C, {0x3C, 0xF1, 0xFF, 0xFF}},
        {"eight bytes", 8, 0x0102030405060708, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    };
    for (const auto& c : cases) {
        uint8 memory[10];
        for (uint8& byte : memory) byte = 0xEE;
        for (uint32 i = 0; i < c.width; i++) memory[1 + i] = c.bytes[i];
        EXPECT_EQ(ReadLittleEndian(memory + 1, c.width), c.value) << c.name;
        if (c.width == 2) {
            EXPECT_EQ(ReadLittle16(memory + 1), c.value) << c.name;
        } else if (c.width == 4) {
            EXPECT_EQ(ReadLittle32(memory + 1), c.value) << c.name;
        }

        uint8 written[10];
        for (uint8& byte : written) byte = 0xEE;
        if (c.width == 2)
            WriteLittle16(written + 1, (uint16)c.value);
        else if (c.width == 4)
            WriteLittle32(written + 1, (uint32)c.value);
        else
            WriteLittleEndian(written + 1, c.width, c.value);
        for (uint32 i = 0; i < sizeof written; i++) EXPECT_EQ(written[i], memory[i]) << c.name << ": byte " << i;
    }
}

}  // namespace
