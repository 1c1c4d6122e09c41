// The choice of language and the composition of error reports.
#include <string>
#include <vector>

#include "core_test.h"
#include "messages.h"

namespace {

// Checks the texts that reach the user, with the user locale, the last error and the system's
// error texts supplied by the fake, which records message boxes instead of showing them.
// SelectMessageText picks a language from the locale; ShowErrorBox builds a head of the form
// message(code,detail) and two line feeds, and appends the system's text for a code other than 0.
// The two parts have separate length limits, and a failing heap must not silence the report.
class MessagesTest : public CoreTest {};

// The low 16 bits are compared as a whole: 0x00010411 reduces to 0x0411 and is Japanese,
// 0x04110409 reduces to 0x0409 and is not. The language part alone does not suffice, as 0x0011
// shows.
TEST_F(MessagesTest, LanguageFollowsTheLowSixteenBitsOfTheUserLocale) {
    const struct {
        uint32 lcid;
        bool japanese;
    } cases[] = {
        {0x0411, true},      // Japanese, Japan
        {0x00010411, true},  // Japanese with another sort order
        {0x0409, false},     // English, United States
        {0x0804, false},     // Chinese, PRC
        {0x0011, false},     // Japanese without a country
        {0x04110409, false}, // 0x0411 in the upper bits only
    };
    for (const auto& c : cases) {
        Fake().lcid = c.lcid;
        EXPECT_EQ(std::u16string(SelectMessageText(MsgReloadConfig)),
                  c.japanese ? u"定義ファイルを読み込み直しますか？" : u"Reload config file ?")
            << std::hex << c.lcid;
    }
}

// A language kept from the first call would fail the second expectation.
TEST_F(MessagesTest, LanguageIsChosenAnewAtEveryCall) {
    Fake().lcid = 0x0411;
    EXPECT_EQ(std::u16string(SelectMessageText(MsgFileExecuteError)), u"ファイルが実行できません");
    Fake().lcid = 0x0409;
    EXPECT_EQ(std::u16string(SelectMessageText(MsgFileExecuteError)), u"File execute error");
}

TEST_F(MessagesTest, ErrorReportComposition) {
    const std::u16string fileNotFound = u"The system cannot find the file specified.\r\n";
    const struct {
        const char* name;
        const char16_t* detail;
        uint32 code;
        // Set before each call, and in some cases different from the code on purpose: with code 0
        // or 5 a last error of 2 must leave no trace, as only UseLastError reads it. The code is
        // printed as a signed number, so 0x80070005 becomes 0x80070005 - 2^32 = -2147024891.
        uint32 lastError;
        std::u16string text;
    } cases[] = {
        {"code 0: the head alone", u"C:\\x.cfg", 0, 2, u"Failed(0,C:\\x.cfg)\n\n"},
        {"the last error when asked for", u"conv.exe a b", UseLastError, 2,
         u"Failed(2,conv.exe a b)\n\n" + fileNotFound},
        {"a last error of 0 is code 0", u"conv.exe", UseLastError, 0, u"Failed(0,conv.exe)\n\n"},
        {"an explicit code", u"d", 5, 2, u"Failed(5,d)\n\nAccess is denied.\r\n"},
        {"no detail: nothing between comma and parenthesis", nullptr, 2, 0, u"Failed(2,)\n\n" + fileNotFound},
        {"an empty detail", u"", 0, 0, u"Failed(0,)\n\n"},
        {"a code without system text: the head alone", u"d", 12345, 0, u"Failed(12345,d)\n\n"},
        {"a code above 0x7FFFFFFF shows as a negative number", u"d", 0x80070005u, 0, u"Failed(-2147024891,d)\n\n"},
    };
    for (const auto& c : cases) {
        Fake().boxes.clear();
        SysSetLastError(c.lastError);
        ShowErrorBox(u"Failed", c.detail, c.code);
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        const MessageBoxCall& box = Fake().boxes[0];
        EXPECT_EQ(box.text, c.text) << c.name;
        EXPECT_EQ(box.caption, u"morvtest") << c.name;
        EXPECT_EQ(box.owner, nullptr) << c.name;
        EXPECT_EQ(box.style, (uint32)SysMbOk) << c.name;
    }
    // The buffers in which the reports were composed are freed once the box has been shown.
    EXPECT_EQ(Fake().heapBlocks.size(), 0u);
}

TEST_F(MessagesTest, SystemTextIsAskedForOnlyWhenThereIsACode) {
    ShowErrorBox(u"Failed", u"d", 0);
    EXPECT_TRUE(Fake().formatMessageCodes.empty());
    ShowErrorBox(u"Failed", u"d", 3);
    EXPECT_EQ(Fake().formatMessageCodes, std::vector<uint32>{3});
}

// The head is cut at 1023 units: 21 for "File execute error(2," and 1002 of the detail. The
// closing parenthesis and the line feeds are lost, and the system text follows directly at index
// 1023.
TEST_F(MessagesTest, LongDetailCutsTheHeadAndTheSystemTextStillFollows) {
    const std::u16string detail(5000, u'c');
    const std::u16string head = u"File execute error(2," + detail + u")\n\n";
    SysSetLastError(2);
    ShowErrorBox(u"File execute error", detail.c_str(), UseLastError);
    ASSERT_EQ(Fake().boxes.size(), 1u);
    const std::u16string& text = Fake().boxes[0].text;
    EXPECT_EQ(text.substr(0, 1023), head.substr(0, 1023));
    EXPECT_EQ(text.substr(1023), u"The system cannot find the file specified.\r\n");
}

// "Failed(77,d)" and two line feeds make 14 units, so the whole text has 14 + 2047 = 2061. With
// the cut head it has 1023 + 2047 = 3070: a long head takes no room from the system text.
TEST_F(MessagesTest, LongSystemTextIsCutTo2047Units) {
    const std::u16string systemText(3000, u's');
    Fake().systemTexts[77] = systemText;
    const struct {
        const char* name;
        std::u16string detail;
        usize headUnits;
    } cases[] = {
        {"a short head", u"d", 14},
        {"a head cut at 1023 units", std::u16string(3000, u'd'), 1023},
    };
    for (const auto& c : cases) {
        Fake().boxes.clear();
        ShowErrorBox(u"Failed", c.detail.c_str(), 77);
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        const std::u16string& text = Fake().boxes[0].text;
        EXPECT_EQ(text.size(), c.headUnits + 2047) << c.name;
        EXPECT_EQ(text.substr(c.headUnits), systemText.substr(0, 2047)) << c.name;
    }
}

// Without memory the report may lose its code, detail and system text; the test fixes only that
// the text begins with the message and that caption and style stay the same.
TEST_F(MessagesTest, HeapFailureStillShowsTheMessage) {
    Fake().failAllAllocations = true;
    SysSetLastError(2);
    ShowErrorBox(u"Config file load error", u"C:\\x.cfg", UseLastError);
    ASSERT_EQ(Fake().boxes.size(), 1u);
    const std::u16string message = u"Config file load error";
    EXPECT_EQ(Fake().boxes[0].text.substr(0, message.size()), message);
    EXPECT_EQ(Fake().boxes[0].caption, u"morvtest");
    EXPECT_EQ(Fake().boxes[0].style, (uint32)SysMbOk);
}

}  // namespace
