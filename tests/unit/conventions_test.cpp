// Text crossing between the 8-bit exports and the UTF-16 inside: paths into fixed
// 260-unit buffers, texts into fixed 8-bit fields. The fake's ANSI code page is UTF-8.
#include <string.h>

#include <string>

#include "conventions.h"
#include "core_test.h"

namespace {

class ConventionsTest : public CoreTest {};

TEST_F(ConventionsTest, AnsiToWidePath) {
    const std::string e9 = "\xC3\xA9";  // one character, two bytes
    std::string e9x259;
    for (int i = 0; i < 259; i++) e9x259 += e9;
    const struct {
        const char* name;
        std::string text;
        int32 result;          // units written with the terminator, 0 when it does not fit
        std::u16string path;   // what the buffer holds
    } cases[] = {
        {"an empty text", "", 1, u""},
        {"a short path", "C:\\a.png", 9, u"C:\\a.png"},
        {"259 characters fit", std::string(259, 'p'), 260, std::u16string(259, u'p')},
        {"260 characters leave an empty path", std::string(260, 'p'), 0, u""},
        {"300 characters leave an empty path", std::string(300, 'p'), 0, u""},
        {"259 characters of two bytes each fit", e9x259, 260, std::u16string(259, u'\u00E9')},
        {"260 characters of two bytes each do not", e9x259 + e9, 0, u""},
    };
    for (const auto& c : cases) {
        char16_t path[kPathUnits + 4];
        for (char16_t& unit : path) unit = u'#';
        EXPECT_EQ(AnsiToWidePath(c.text.c_str(), path), c.result) << c.name;
        EXPECT_EQ(std::u16string(path), c.path) << c.name;
        EXPECT_EQ(path[kPathUnits - 1], 0) << c.name << ": unit 259 is always 0";
        EXPECT_EQ(path[kPathUnits], u'#') << c.name << ": wrote past 260 units";
    }
    EXPECT_EQ(Fake().lastMultiByteCodePage, (uint32)SysCodePageAnsi);
}

TEST_F(ConventionsTest, WideToAnsiField) {
    const struct {
        const char* name;
        std::u16string text;
        int32 size;
        std::string field;  // the text that the field holds
    } cases[] = {
        {"fits", u"abc", 10, "abc"},
        {"fits exactly with its terminator", u"abc", 4, "abc"},
        {"one byte short: cut", u"abcd", 4, "abc"},
        {"much too long: cut", u"C:\\" + std::u16string(300, u'p'), 200, "C:\\" + std::string(196, 'p')},
        {"a field of one byte", u"abc", 1, ""},
        {"an empty text", u"", 4, ""},
        {"characters of the code page", u"\u00E9\u20AC", 8, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        char field[320];
        memset(field, 'X', sizeof field);
        WideToAnsiField(c.text.c_str(), field, c.size);
        EXPECT_EQ(field[c.size - 1], 0) << c.name << ": the last byte is always 0";
        EXPECT_EQ(std::string(field), c.field) << c.name;
        EXPECT_EQ(field[c.size], 'X') << c.name << ": wrote past the field";
    }
}

TEST_F(ConventionsTest, WideToAnsiFieldHoldsOnlyBytesOfTheText) {
    // The conversion writes only whole characters; when it stops two or more bytes before
    // the end of the field, nothing of what the field held before may become text. Here
    // "abcd" and U+20AC (three bytes) into six bytes: "abcd" and nothing more.
    const struct {
        std::u16string text;
        int32 size;
        std::string field;
    } cases[] = {
        {u"abcd\u20AC", 6, "abcd"},
        {u"ab\u20AC", 4, "ab"},
    };
    for (const auto& c : cases) {
        char field[8];
        memset(field, 'X', sizeof field);
        WideToAnsiField(c.text.c_str(), field, c.size);
        EXPECT_EQ(std::string(field), c.field) << c.size;
    }
}

}  // namespace
