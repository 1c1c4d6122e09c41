// The conversions that the stand-in and the fake share: which arguments are refused as
// Windows refuses them, what a buffer that is too small receives, and that the last
// error is left alone when nothing went wrong.
#include <gtest/gtest.h>

#include <string>

#include "sys.h"
#include "utf8_code_page.h"

namespace {

// A marker put into the last error before a call: if it is still there afterwards, the call wrote
// nothing to it.
const uint32 kUntouched = 0xABCD;

TEST(Utf8CodePage, ArgumentsThatWindowsRefuses) {
    const char text[] = "a\xC3\xA9";  // "aé": 2 units
    char16_t buffer[8];
    // A cap of 0 asks for the size alone, so the first row gets 2 units without a buffer. A length
    // of -1 takes the source with its terminator: "a", "é" and the zero make 3. The row on the
    // order of refusals breaks two rules at once, a length of 0 and a flag refused for UTF-8, and
    // its last error tells which check comes first.
    const struct {
        const char* name;
        uint32 codePage;
        uint32 flags;
        const char* source;
        int32 length;
        char16_t* buffer;
        int32 cap;
        int32 result;
        uint32 lastError;
    } cases[] = {
        {"UTF-8, counted", SysCodePageUtf8, 0, text, 3, nullptr, 0, 2, kUntouched},
        {"ANSI with its terminator", SysCodePageAnsi, SysPrecomposed, text, -1, buffer, 8, 3, kUntouched},
        {"UTF-8 with MB_ERR_INVALID_CHARS", SysCodePageUtf8, 0x8, text, 3, buffer, 8, 2, kUntouched},
        {"UTF-8 with MB_PRECOMPOSED", SysCodePageUtf8, SysPrecomposed, text, 3, buffer, 8, 0, SysErrorInvalidFlags},
        {"ANSI with a flag beyond the four", SysCodePageAnsi, 0x10, text, 3, buffer, 8, 0, SysErrorInvalidFlags},
        {"another code page", 932, 0, text, 3, buffer, 8, 0, SysErrorInvalidParameter},
        {"no source", SysCodePageUtf8, 0, nullptr, 3, buffer, 8, 0, SysErrorInvalidParameter},
        {"a length of 0", SysCodePageUtf8, 0, text, 0, buffer, 8, 0, SysErrorInvalidParameter},
        {"a length below -1", SysCodePageUtf8, 0, text, -2, buffer, 8, 0, SysErrorInvalidParameter},
        {"a negative cap", SysCodePageUtf8, 0, text, 3, buffer, -1, 0, SysErrorInvalidParameter},
        {"no buffer for a cap", SysCodePageUtf8, 0, text, 3, nullptr, 8, 0, SysErrorInvalidParameter},
        {"refused arguments come before refused flags", SysCodePageUtf8, SysPrecomposed, text, 0, buffer, 8, 0,
         SysErrorInvalidParameter},
        {"a buffer too small", SysCodePageUtf8, 0, text, 3, buffer, 1, 0, SysErrorInsufficientBuffer},
    };
    for (const auto& c : cases) {
        // Set again for each row, or an error left by one row could pass for the next one's.
        uint32 lastError = kUntouched;
        EXPECT_EQ(MultiByteToWideOverUtf8(c.codePage, c.flags, c.source, c.length, c.buffer, c.cap, &lastError),
                  c.result)
            << c.name;
        EXPECT_EQ(lastError, c.lastError) << c.name;
    }
}

TEST(Utf8CodePage, WideTextThatDoesNotFitIsCutBetweenCharacters) {
    const char16_t text[] = u"a\u00E9";  // 3 bytes in UTF-8
    std::string buffer(4, '#');
    uint32 lastError = kUntouched;
    // "a" takes one of the two bytes and "é" needs two, so it is left out whole. The result is 0
    // although the first byte has been written; the "#" filler shows how far the call went.
    EXPECT_EQ(WideToMultiByteOverUtf8(SysCodePageAnsi, text, 2, &buffer[0], 2, &lastError), 0);
    EXPECT_EQ(lastError, (uint32)SysErrorInsufficientBuffer);
    EXPECT_EQ(buffer, "a###") << "no half of a character";
    lastError = kUntouched;
    // With room for 4 bytes the text takes 3 and the last "#" stays: a counted length gets no
    // terminator.
    EXPECT_EQ(WideToMultiByteOverUtf8(SysCodePageAnsi, text, 2, &buffer[0], 4, &lastError), 3);
    EXPECT_EQ(lastError, kUntouched);
    EXPECT_EQ(buffer, "a\xC3\xA9#");
    EXPECT_EQ(WideToMultiByteOverUtf8(SysCodePageUtf8, nullptr, 2, &buffer[0], 4, &lastError), 0);
    EXPECT_EQ(lastError, (uint32)SysErrorInvalidParameter);
}

}  // namespace
