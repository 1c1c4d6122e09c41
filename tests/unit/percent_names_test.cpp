// The %NAME% expansion that the stand-in and the fake share: which references become
// values and which stay as written, and what a buffer that is too small receives.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "percent_names.h"

namespace {

// Names as given, letter case included: folding them is the lookup's business.
const char16_t* Lookup(void* context, const char16_t* name, uint32 length, uint32* valueLength) {
    const auto& values = *(const std::map<std::u16string, std::u16string>*)context;
    auto found = values.find(std::u16string(name, length));
    if (found == values.end()) return nullptr;
    *valueLength = (uint32)found->second.size();
    return found->second.data();
}

std::map<std::u16string, std::u16string> gValues = {
    {u"A", u"alpha"},
    {u"EMPTY", u""},
    {u"PERCENT", u"%A%"},
};

TEST(PercentNames, ReferencesBecomeValuesOrStayAsWritten) {
    const struct {
        const char* name;
        std::u16string source;
        std::u16string expanded;
    } cases[] = {
        {"no reference", u"C:\\Tools", u"C:\\Tools"},
        {"an empty text", u"", u""},
        {"a defined name", u"%A%", u"alpha"},
        {"text around a name", u"x%A%y%A%", u"xalphayalpha"},
        {"a name in another letter case is another name", u"%a%", u"%a%"},
        {"an undefined name keeps both signs", u"%NONE%\\x", u"%NONE%\\x"},
        {"the sign that closed an undefined name opens nothing", u"%NONE%A%", u"%NONE%A%"},
        {"a name defined as empty", u"[%EMPTY%]", u"[]"},
        {"a value is not expanded again", u"%PERCENT%", u"%A%"},
        {"two signs in a row are plain", u"%%", u"%%"},
        {"the second of two signs can open a name", u"%%A%", u"%alpha"},
        {"a sign with none after it", u"50% off", u"50% off"},
        {"a sign at the end", u"%A%%", u"alpha%"},
    };
    for (const auto& c : cases) {
        char16_t buffer[64];
        uint32 needed = ExpandPercentNames(c.source.c_str(), buffer, 64, Lookup, &gValues);
        EXPECT_EQ(std::u16string(buffer), c.expanded) << c.name;
        EXPECT_EQ(needed, c.expanded.size() + 1) << c.name;
    }
}

// A buffer that is too small receives what fits, terminated, and nothing past its end;
// only the count tells a cut result apart.
TEST(PercentNames, SmallBufferReceivesACutResultAndTheCountOfTheWhole) {
    const std::u16string source = u"<%A%>";  // "<alpha>": 8 units with the terminator
    const struct {
        uint32 cap;
        std::u16string written;  // what the buffer holds; "#" marks units left alone
    } cases[] = {
        {0, u"##########"},
        {1, std::u16string(1, u'\0') + u"#########"},
        {4, std::u16string(u"<al\0######", 10)},
        {7, std::u16string(u"<alpha\0###", 10)},
        {8, std::u16string(u"<alpha>\0##", 10)},
        {9, std::u16string(u"<alpha>\0##", 10)},
    };
    for (const auto& c : cases) {
        std::u16string buffer(10, u'#');
        EXPECT_EQ(ExpandPercentNames(source.c_str(), &buffer[0], c.cap, Lookup, &gValues), 8u) << c.cap;
        EXPECT_EQ(buffer, c.written) << c.cap;
    }
}

}  // namespace
