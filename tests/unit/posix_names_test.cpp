// The Linux stand-in's names: every Linux name reaches the plug-ins as a plain Windows
// name (no separator, no character that a Windows name cannot hold) and gives back its
// own bytes, so that a name read from the file system never becomes a path elsewhere.
#include <gtest/gtest.h>

#include <string>

#include "posix_names.h"

namespace {

struct NameCase {
    const char* what;
    std::string bytes;
    std::u16string wide;
};

TEST(PosixNames, NamesBecomePlainWindowsNamesAndComeBackByteForByte) {
    const NameCase cases[] = {
        {"plain ASCII", "photo 01.png", u"photo 01.png"},
        {"UTF-8", "\xE5\x86\x99\xE7\x9C\x9F.jpg", u"\u5199\u771F.jpg"},
        {"outside the basic plane", "\xF0\x9F\x93\xB7", u"\U0001F4F7"},
        {"backslashes that would climb out", "..\\..\\home", u"..\uF05C..\uF05Chome"},
        {"characters a Windows name cannot hold", "a:b*c?d\"e<f>g|h", u"a\uF03Ab\uF02Ac\uF03Fd\uF022e\uF03Cf\uF03Eg\uF07Ch"},
        {"control characters", "tab\there\x01", u"tab\uF009here\uF001"},
        {"a lone continuation byte", "a\x80z", u"a\uF780z"},
        {"a cut sequence", "\xE5\x86.", u"\uF7E5\uF786."},
        {"an overlong slash", "\xC0\xAF", u"\uF7C0\uF7AF"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uF7ED\uF7A0\uF780"},
        {"Latin-1", "caf\xE9", u"caf\uF7E9"},
        {"a carrier written as UTF-8", "\xEF\x81\x9C", u"\uF7EF\uF781\uF79C"},
        {"a private-use character that carries nothing", "\xEF\x80\x80", u"\uF000"},
        {"dots and blanks at the end", "dot. ", u"dot. "},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string wide = PosixToWide(c.bytes, false);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(WideToPosix(wide.c_str()), c.bytes);
    }
}

TEST(PosixNames, PathsKeepTheirSeparatorsAndCarryTheRest) {
    EXPECT_EQ(PosixToWide("/tmp/a\\b/c", true), u"\\tmp\\a\uF05Cb\\c");
    EXPECT_EQ(WideToPosix(u"\\tmp\\a\uF05Cb\\c"), "/tmp/a\\b/c");
    // A path the plug-ins make from their own parts: "\" is always a separator.
    EXPECT_EQ(WideToPosix(u"\\tmp\\mvar1.tmp\\dir\\file"), "/tmp/mvar1.tmp/dir/file");
    // Half a surrogate pair names nothing on Linux either.
    EXPECT_EQ(WideToPosix(u"a\xD800z"), "a\xEF\xBF\xBDz");
}

}  // namespace
