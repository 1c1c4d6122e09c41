// The plain text helpers: UTF-8 decoding and encoding as the conversions of the system
// do them, and the wsprintfW-like formatter.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "text.h"

namespace {

// Decodes in two passes. The null output with capacity 0 asks DecodeUtf8 for the unit count only;
// the second call gets exactly that capacity. The buffer holds one extra '#' that must survive, so
// a count that is too small or a write past it both show up. For "\xC3\xA9" the count is 1, the
// buffer has 2 units, and out[1] must still be '#'.
std::u16string Decoded(const std::string& bytes) {
    int32 cut = 0;
    int32 units = DecodeUtf8(bytes.data(), (int32)bytes.size(), nullptr, 0, &cut);
    EXPECT_EQ(cut, 0);
    std::u16string out((usize)units + 1, u'#');
    int32 written = DecodeUtf8(bytes.data(), (int32)bytes.size(), &out[0], units, &cut);
    EXPECT_EQ(written, units) << "counting and decoding disagree";
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(out[(usize)units], u'#') << "wrote past the count";
    out.resize((usize)units);
    return out;
}

std::string Encoded(const std::u16string& text) {
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text.data(), (int32)text.size(), nullptr, 0, &cut);
    EXPECT_EQ(cut, 0);
    std::string out((usize)bytes + 1, '#');
    int32 written = EncodeUtf8(text.data(), (int32)text.size(), &out[0], bytes, &cut);
    EXPECT_EQ(written, bytes) << "counting and encoding disagree";
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(out[(usize)bytes], '#') << "wrote past the count";
    out.resize((usize)bytes);
    return out;
}

const char16_t R = 0xFFFD;  // the replacement character

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

// The ill-formed rows fix how many replacement characters come out. A valid beginning that breaks
// off gives one for all its bytes: E2 82 before 'a' is one R. A byte that cannot continue its lead
// ends the sequence at once: 80 may not follow E0, so E0 80 AF gives one R for the lead and one
// for each stray continuation byte, three in all. ED A0 and F4 90 follow the same rule.
TEST(DecodeUtf8, WellFormedAndIllFormedInput) {
    // A hex escape takes every hex digit that follows it, so "\x82" "a" has to stay two literals;
    // joined, the 'a' would become part of the escape. Text with a NUL inside needs the
    // constructor with a length, because the plain one stops at the NUL.
    const DecodeCase cases[] = {
        {"ascii", "abc", u"abc"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"highest three-byte character", "\xEF\xBF\xBF", u"\uFFFF"},
        {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest character U+10FFFF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"NUL inside an explicit length is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"lone continuation bytes", "\x80\xBF", {R, R}},
        {"bytes that never start a character", "\xC0\xC1\xF5\xFE\xFF", {R, R, R, R, R}},
        {"two-byte overlong", "\xC0\xAF", {R, R}},
        {"three-byte overlong", "\xE0\x80\xAF", {R, R, R}},
        {"four-byte overlong", "\xF0\x80\x80\xAF", {R, R, R, R}},
        {"encoded high surrogate is refused", "\xED\xA0\x80", {R, R, R}},
        {"encoded low surrogate is refused", "\xED\xBF\xBF", {R, R, R}},
        {"last character before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"three-byte sequence cut in the middle of the text", "\xE2\x82" "a", {R, u'a'}},
        {"four-byte sequence cut in the middle of the text", "\xF0\x9F\x98" "a", {R, u'a'}},
        {"cut sequence followed by a whole one", "\xE2\x82\xE2\x82\xAC", {R, 0x20AC}},
        {"lead byte alone at the end", "a\xC3", {u'a', R}},
        {"three-byte sequence truncated at the end", "a\xE2\x82", {u'a', R}},
        {"four-byte sequence truncated at the end", "\xF0\x9F\x98", {R}},
        {"continuation byte after a whole character", "\xC3\xA9\xA9", {0xE9, R}},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(Decoded(c.bytes), c.expected) << c.name;
}

// Length -1 means up to and including the terminator: "ab" gives 3 units, both when counting and
// when writing. The fourth unit must keep its '#'. The comparison uses explicit lengths because
// both strings contain a NUL.
TEST(DecodeUtf8, LengthMinusOneTakesTheTerminatorToo) {
    int32 cut = 0;
    char16_t out[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(DecodeUtf8("ab", -1, nullptr, 0, &cut), 3);
    EXPECT_EQ(DecodeUtf8("ab", -1, out, 4, &cut), 3);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"ab\0#", 4));
}

// When the output is too small, DecodeUtf8 returns 0 and sets cut to 1, yet the buffer is filled
// up to its capacity. "abcdef" with capacity 3 leaves "abc" in the buffer and returns 0, so the
// return value does not tell how much was written.
TEST(DecodeUtf8, OutputThatDoesNotFitIsCut) {
    struct Case {
        const char* name;
        std::string bytes;
        int32 cap;
        std::u16string written;  // what lies in the buffer afterwards
    } cases[] = {
        {"ascii", "abcdef", 3, u"abc"},
        {"multi-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, u"\u00E9\u00E9"},
        {"one unit short", "abc", 2, u"ab"},
    };
    for (const Case& c : cases) {
        // Must stay larger than the largest cap in the table, since out[c.cap] is read below as
        // the guard unit.
        char16_t out[8];
        for (char16_t& unit : out) unit = u'#';
        int32 cut = 0;
        EXPECT_EQ(DecodeUtf8(c.bytes.data(), (int32)c.bytes.size(), out, c.cap, &cut), 0) << c.name;
        EXPECT_EQ(cut, 1) << c.name;
        EXPECT_EQ(std::u16string(out, (usize)c.cap), c.written) << c.name;
        EXPECT_EQ(out[c.cap], u'#') << c.name << ": wrote past the capacity";
    }
}

// The 'a' takes one of the two units and the pair needs two, so it cannot fit. What out[1] holds
// afterwards is deliberately left unchecked; only the 'a' before it and the unit past the capacity
// are fixed.
TEST(DecodeUtf8, SurrogatePairThatDoesNotFitIsCut) {
    char16_t out[3] = {u'#', u'#', u'#'};
    int32 cut = 0;
    EXPECT_EQ(DecodeUtf8("a\xF0\x9F\x98\x80", 5, out, 2, &cut), 0);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[2], u'#');
}

TEST(DecodeUtf8, ExactFitIsNotCut) {
    char16_t out[3];
    // Starts at 1 so that the test passes only if DecodeUtf8 itself sets the flag back to 0. The
    // four bytes become two units and fill the capacity of 2 exactly; no room for a terminator is
    // asked for.
    int32 cut = 1;
    EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80", 4, out, 2, &cut), 2);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(std::u16string(out, 2), u"\U0001F600");
}

// Each unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, and uses up only its own
// unit: 0xD800 before 'A' leaves the 'A' intact. A pair in the wrong order is two unpaired
// surrogates and gives six bytes.
TEST(EncodeUtf8, CharactersAndUnpairedSurrogates) {
    const struct {
        const char* name;
        std::u16string text;
        std::string expected;
    } cases[] = {
        {"ascii", u"abc", "abc"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair becomes four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"highest character", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate", {0xD800}, "\xEF\xBF\xBD"},
        {"lone low surrogate", {0xDC00}, "\xEF\xBF\xBD"},
        {"high surrogate before a letter", {0xD800, u'A'}, "\xEF\xBF\xBD" "A"},
        {"pair in the wrong order", {0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"NUL inside an explicit length is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Encoded(c.text), c.expected) << c.name;
}

TEST(EncodeUtf8, CuttingWritesOnlyWholeCharacters) {
    const struct {
        const char* name;
        std::u16string text;
        int32 cap;
        std::string written;  // the bytes at the start of the buffer, the rest untouched
    } cases[] = {
        {"ascii", u"abcdef", 3, "abc"},
        {"three-byte character one byte short", u"a\u20ACb", 3, "a"},
        {"three-byte character two bytes short", u"a\u20ACb", 2, "a"},
        {"four-byte character", u"a\U0001F600", 4, "a"},
        {"whole characters that fit", u"\u00E9\u00E9\u00E9", 5, "\xC3\xA9\xC3\xA9"},
    };
    for (const auto& c : cases) {
        char out[16];
        for (char& byte : out) byte = '#';
        int32 cut = 0;
        EXPECT_EQ(EncodeUtf8(c.text.data(), (int32)c.text.size(), out, c.cap, &cut), 0) << c.name;
        EXPECT_EQ(cut, 1) << c.name;
        // The length is given because a cut buffer has no terminator. All 16 bytes are compared,
        // so a stray byte beyond the capacity is found as well.
        std::string buffer(out, 16);
        EXPECT_EQ(buffer.substr(0, c.written.size()), c.written) << c.name;
        EXPECT_EQ(buffer.substr(c.written.size()), std::string(16 - c.written.size(), '#'))
            << c.name << ": a partial character or more was written";
    }
}

// The character takes two bytes and the terminator one, hence 3; the fourth byte must stay '#'.
TEST(EncodeUtf8, LengthMinusOneTakesTheTerminatorToo) {
    int32 cut = 0;
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(EncodeUtf8(u"\u00E9", -1, nullptr, 0, &cut), 3);
    EXPECT_EQ(EncodeUtf8(u"\u00E9", -1, out, 4, &cut), 3);
    EXPECT_EQ(std::string(out, 4), std::string("\xC3\xA9\0#", 4));
}

// TextFormat: the output in a roomy buffer and the returned length.
struct FormatCase {
    const char* name;
    // Wraps one whole TextFormat call. The variadic arguments differ from row to row and cannot be
    // stored in a table, so each lambda fixes its own and takes only the buffer and the capacity
    // from the loop.
    std::function<uint32(char16_t*, uint32)> format;
    std::u16string expected;
};

// The smallest %d is the delicate row: its magnitude, 2147483648, does not fit an int32, so the
// formatter cannot simply negate the value as a signed number.
TEST(TextFormat, Forms) {
    const FormatCase cases[] = {
        {"plain text", [](char16_t* b, uint32 c) { return TextFormat(b, c, u"abc"); }, u"abc"},
        {"%s", [](char16_t* b, uint32 c) { return TextFormat(b, c, u"<%s>", u"x\u00E9"); }, u"<x\u00E9>"},
        {"null %s prints nothing",
         [](char16_t* b, uint32 c) { return TextFormat(b, c, u"<%s>", (const char16_t*)nullptr); }, u"<>"},
        {"%d zero", [](char16_t* b, uint32 c) { return TextFormat(b, c, u"%d", 0); }, u"0"},
        {"%d negative", [](char16_t* b, uint32 c) { return TextFormat(b, c, u"%d", -65538); }, u"-65538"},
        {"%d largest", [](char16_t* b, uint32 c) { return TextFormat(b, c, u"%d", 2147483647); }, u"2147483647"},
        {"%d smallest",
         [](char16_t* b, uint32 c) { return TextFormat(b, c, u"%d", (int32)0x80000000u); }, u"-2147483648"},
        {"%u largest", [](char16_t* b, uint32 c) { return TextFormat(b, c, u"%u", 0xFFFFFFFFu); }, u"4294967295"},
        {"%%", [](char16_t* b, uint32 c) { return TextFormat(b, c, u"100%%"); }, u"100%"},
        {"error report head",
         [](char16_t* b, uint32 c) { return TextFormat(b, c, u"%s(%d,%s)\n\n", u"Failed", 2, u"C:\\a b"); },
         u"Failed(2,C:\\a b)\n\n"},
        {"work directory name",
         [](char16_t* b, uint32 c) { return TextFormat(b, c, u"%s\\mvar%d.tmp", u"C:\\Temp", 17); },
         u"C:\\Temp\\mvar17.tmp"},
    };
    for (const FormatCase& c : cases) {
        char16_t out[64];
        uint32 length = c.format(out, 64);
        // Reads up to the terminator, so this also relies on TextFormat having written one; the
        // returned length does not count it.
        EXPECT_EQ(std::u16string(out), c.expected) << c.name;
        EXPECT_EQ(length, c.expected.size()) << c.name;
    }
}

// Two limits apply and the smaller one wins: the capacity less one for the terminator, and 1023
// units, as with wsprintfW. The 5000 units give 1023 in a buffer of 4096 and 3 in a buffer of 4.
// The return value stays 5000 in both, so a length of at least the capacity, or above 1023, tells
// a caller that the text was cut.
TEST(TextFormat, OutputIsCutToTheCapacityAndTheLimit) {
    const std::u16string long5000(5000, u'x');
    const std::u16string long1023(1023, u'y');
    const std::u16string long1024(1024, u'z');
    const struct {
        const char* name;
        const std::u16string* argument;
        uint32 cap;
        uint32 written;  // units before the terminator
    } cases[] = {
        {"long text in a large buffer stops at 1023 units", &long5000, 4096, 1023},
        {"1023 units fit whole", &long1023, 4096, 1023},
        {"1024 units are cut to 1023", &long1024, 4096, 1023},
        {"a small buffer cuts at its capacity", &long5000, 4, 3},
        {"a buffer of one unit holds the terminator only", &long1023, 1, 0},
    };
    for (const auto& c : cases) {
        // Always 4096 units, whatever capacity is passed, so that the units after the cut can be
        // inspected.
        std::u16string out(4096, u'#');
        uint32 length = TextFormat(&out[0], c.cap, u"%s", c.argument->c_str());
        EXPECT_EQ(length, c.argument->size()) << c.name << ": the full length is returned";
        EXPECT_EQ(out.substr(0, c.written), c.argument->substr(0, c.written)) << c.name;
        EXPECT_EQ(out[c.written], 0) << c.name << ": not terminated where it was cut";
        EXPECT_EQ(out[c.written + 1], u'#') << c.name << ": wrote past the cut";
    }
}

TEST(LongPathForm, FullPathsTakeTheFormThatHasNoLengthLimit) {
    const struct {
        std::u16string path;
        std::u16string form;  // empty: no long form, the path is used as it stands
    } cases[] = {
        {u"C:\\Temp\\\\mvar0.tmp", u"\\\\?\\C:\\Temp\\mvar0.tmp"},
        {u"C:\\Temp\\\\mvar0.tmp\\*", u"\\\\?\\C:\\Temp\\mvar0.tmp\\*"},
        {u"c:/a/./b//c/", u"\\\\?\\c:\\a\\b\\c"},
        {u"C:\\a\\b\\..\\c", u"\\\\?\\C:\\a\\c"},
        {u"C:\\..\\..\\a", u"\\\\?\\C:\\a"},
        {u"C:\\", u"\\\\?\\C:\\"},
        {u"C:\\a\\..", u"\\\\?\\C:\\"},
        {u"\\\\server\\share\\dir\\\\x.txt", u"\\\\?\\UNC\\server\\share\\dir\\x.txt"},
        {u"\\\\server\\share\\..\\..\\x", u"\\\\?\\UNC\\server\\share\\x"},
        {u"\\\\server\\share", u"\\\\?\\UNC\\server\\share\\"},
        {u"\\\\server", u""},
        {u"\\\\server\\", u""},
        {u"\\\\?\\C:\\already", u""},
        {u"\\\\.\\pipe\\x", u""},
        {u"relative\\x", u""},
        {u"C:relative", u""},
        {u"\\rooted", u""},
        {u"", u""},
    };
    for (const auto& c : cases) {
        // LongPathForm gets no capacity, so callers must provide the path's length plus 9 units;
        // the one after those is the guard. \\server\share has 14 units and becomes 21 with the
        // longer prefix and the closing separator, 22 with the terminator, within the 23 allowed.
        std::u16string out(c.path.size() + 9 + 1, u'#');
        uint32 length = LongPathForm(c.path.c_str(), &out[0]);
        EXPECT_EQ(out.back(), u'#') << "wrote past the room it may use";
        // Without a long form only the 0 is promised; what the buffer holds then is not checked.
        if (c.form.empty()) {
            EXPECT_EQ(length, 0u);
            continue;
        }
        EXPECT_EQ(length, c.form.size());
        EXPECT_EQ(std::u16string(out.c_str()), c.form);
    }
}

}  // namespace
