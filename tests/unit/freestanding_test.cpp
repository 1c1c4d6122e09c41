// The DLLs' own memory functions (core/freestanding.cpp), compiled here under other names
// so that the test process keeps its C library's: every size around the word width, at
// every alignment of both blocks, overlapping both ways for memmove, against a copy made a
// byte at a time. The blocks sit in a larger buffer whose other bytes must not change;
// under the sanitizers a read past either block fails too.
#define memcpy FreestandingMemcpy
#define memmove FreestandingMemmove
#define memset FreestandingMemset
#define memcmp FreestandingMemcmp
#include "freestanding.cpp"
#undef memcpy
#undef memmove
#undef memset
#undef memcmp

#include <gtest/gtest.h>

#include <vector>

namespace {

// Below, at and above the word width (4 and 8 bytes) and twice that, where the word loop
// starts, and a size with both a head and a tail at most alignments.
const usize kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 63, 64, 65, 100, 257};
const usize kOffsets = 8;  // every alignment of each block
const usize kSlack = 16;   // bytes around the blocks that must stay as they were

// A buffer of distinct-ish bytes, so that a byte taken from the wrong place shows.
std::vector<uint8> Pattern(usize size, uint8 seed) {
    std::vector<uint8> bytes(size);
    for (usize i = 0; i < size; i++) bytes[i] = (uint8)(i * 7 + seed);
    return bytes;
}

TEST(FreestandingTest, MemcpyEverySizeAndAlignment) {
    for (usize size : kSizes) {
        for (usize toOffset = 0; toOffset < kOffsets; toOffset++) {
            for (usize fromOffset = 0; fromOffset < kOffsets; fromOffset++) {
                std::vector<uint8> to = Pattern(kSlack + kOffsets + size + kSlack, 0x11);
                std::vector<uint8> expected = to;
                // The source block ends where its allocation does: a read past it is seen.
                std::vector<uint8> from = Pattern(fromOffset + size, 0x80);
                for (usize i = 0; i < size; i++) expected[kSlack + toOffset + i] = from[fromOffset + i];
                void* result = FreestandingMemcpy(to.data() + kSlack + toOffset, from.data() + fromOffset, size);
                EXPECT_EQ(result, to.data() + kSlack + toOffset);
                EXPECT_EQ(to, expected) << "size " << size << ", to +" << toOffset << ", from +" << fromOffset;
            }
        }
    }
}

TEST(FreestandingTest, MemmoveOverlappingBothWays) {
    // to - from: below, within a word of, and across several words of the source.
    const long kDistances[] = {-33, -17, -9, -8, -7, -3, -1, 0, 1, 3, 7, 8, 9, 17, 33};
    for (usize size : kSizes) {
        for (long distance : kDistances) {
            for (usize fromOffset = 0; fromOffset < kOffsets; fromOffset++) {
                const usize from = kSlack + 33 + fromOffset;
                const usize to = from + distance;
                std::vector<uint8> buffer = Pattern(from + size + 33 + kSlack, 0x23);
                std::vector<uint8> expected = buffer;
                for (usize i = 0; i < size; i++) expected[to + i] = buffer[from + i];
                void* result = FreestandingMemmove(buffer.data() + to, buffer.data() + from, size);
                EXPECT_EQ(result, buffer.data() + to);
                EXPECT_EQ(buffer, expected) << "size " << size << ", to - from " << distance << ", from +" << fromOffset;
            }
        }
    }
}

TEST(FreestandingTest, MemsetEverySizeAndAlignment) {
    // Only the low byte of the value counts.
    const int kValues[] = {0, 0x5A, 0xFF, 0x1A5, -1};
    for (int value : kValues) {
        for (usize size : kSizes) {
            for (usize offset = 0; offset < kOffsets; offset++) {
                std::vector<uint8> buffer = Pattern(kSlack + kOffsets + size + kSlack, 0x47);
                std::vector<uint8> expected = buffer;
                for (usize i = 0; i < size; i++) expected[kSlack + offset + i] = (uint8)value;
                void* result = FreestandingMemset(buffer.data() + kSlack + offset, value, size);
                EXPECT_EQ(result, buffer.data() + kSlack + offset);
                EXPECT_EQ(buffer, expected) << "value " << value << ", size " << size << ", at +" << offset;
            }
        }
    }
}

TEST(FreestandingTest, MemcmpOrdersByTheFirstDifferentByteUnsigned) {
    const struct {
        const char* a;
        const char* b;
        usize count;
        int sign;
    } cases[] = {
        {"", "", 0, 0},
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"abd", "abc", 3, 1},
        {"\x80", "\x7F", 1, 1},  // bytes compare as unsigned
    };
    for (const auto& c : cases) {
        int result = FreestandingMemcmp(c.a, c.b, c.count);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b << ", " << c.count;
    }
}

}  // namespace
