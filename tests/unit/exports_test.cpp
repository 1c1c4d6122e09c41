// The exports that both plug-ins share, called as a host calls them: the information
// texts, the type query with its per-thread record, the reload question, and the entry
// point's part in thread and process ends.
#include <string.h>

#include <climits>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core_test.h"
#include "host_interface.h"

namespace {

// Adds nothing to CoreTest; it gives these tests a suite name of their own.
class ExportsTest : public CoreTest {};

// 28 characters, so sizeof is 29 with the terminator: a length of 29 takes the whole title, and 28
// leaves room for 27 characters, which is sizeof minus 2.
const char kTitle[] = "Morvane test converter  1.00";

TEST_F(ExportsTest, FixedInformationTexts) {
    const struct {
        int32 index;
        int32 length;
        std::string text;
    } cases[] = {
        {0, 3, "00"},
        {0, 2, "0"},
        {0, 1, ""},
        {0, 5, "00IN"},
        {0, 64, "00IN"},
        {1, 64, kTitle},
        {1, 8, "Morvane"},
        {1, (int32)sizeof kTitle, kTitle},
        {1, (int32)sizeof kTitle - 1, std::string(kTitle, sizeof kTitle - 2)},
    };
    for (const auto& c : cases) {
        char buffer[80];
        // The filler makes each write visible. The longest text has 28 characters, so the 30 bytes
        // compared below stay within the 80.
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(GetPluginInfo(c.index, buffer, c.length), (int32)c.text.size()) << c.index << "/" << c.length;
        // The length has to be given for "\0X", because a string built from the bare literal would
        // end at its first zero byte and the check of the untouched byte would be lost.
        EXPECT_EQ(std::string(buffer, c.text.size() + 2), c.text + std::string("\0X", 2))
            << c.index << "/" << c.length << ": the text, its terminator, and nothing more";
    }
}

// With one type defined, indexes 2 and 3 have a text while 6 and -1 have none. The answer must be
// the same for both kinds: with no room even for a terminator, the buffer stays as it was.
TEST_F(ExportsTest, LengthOfZeroOrLessWritesNothing) {
    WriteDefinition(":Pictures\r\n*.png\r\n");
    for (int32 index : {0, 1, 2, 3, 6, -1}) {
        for (int32 length : {0, -1, INT_MIN}) {
            char buffer[4] = {'X', 'X', 'X', 'X'};
            EXPECT_EQ(GetPluginInfo(index, buffer, length), 0) << index << "/" << length;
            EXPECT_EQ(std::string(buffer, 4), "XXXX") << index << "/" << length;
            char16_t wide[4] = {u'X', u'X', u'X', u'X'};
            EXPECT_EQ(GetPluginInfoW(index, wide, length), 0) << index << "/" << length;
            EXPECT_EQ(std::u16string(wide, 4), u"XXXX") << index << "/" << length;
        }
    }
}

// No definition file is written here, so an attempt to load one would show a message box, as the
// test of the missing file proves. Empty lists of boxes, opened files and attribute queries
// therefore mean that no attempt was made.
TEST_F(ExportsTest, VersionAndTitleNeverTouchTheDefinitionFile) {
    char buffer[64];
    char16_t wide[64];
    EXPECT_EQ(GetPluginInfo(0, buffer, 64), 4);
    EXPECT_EQ(GetPluginInfo(1, buffer, 64), (int32)strlen(kTitle));
    EXPECT_EQ(GetPluginInfoW(1, wide, 64), (int32)strlen(kTitle));
    EXPECT_EQ(std::u16string(wide), Wide(kTitle));
    EXPECT_TRUE(Fake().boxes.empty());
    EXPECT_TRUE(Fake().createFileCalls.empty());
    EXPECT_TRUE(Fake().attributeQueries.empty());
    EXPECT_EQ(LoadedText(), nullptr);
}

// Type n, counted from 0, has its pattern at index 2n+2 and its description at 2n+3: index 4 is
// the pattern of the second type and 5 its description. Indexes below 0 or past the last type give
// an empty text, and INT_MIN and INT_MAX check that the arithmetic on the index holds at both
// ends.
TEST_F(ExportsTest, TypeTextsByIndex) {
    const struct {
        const char* name;
        std::string definition;
        std::vector<std::pair<int32, std::string>> answers;
    } cases[] = {
        {"two types",
         ":PNG images\r\n*.png\r\nconv %src% %dst%\r\n:JPEG pictures\r\n*.jpg;*.jpeg\r\nconv2\r\n",
         {{2, "*.png"},
          {3, "PNG images"},
          {4, "*.jpg;*.jpeg"},
          {5, "JPEG pictures"},
          {6, ""},
          {7, ""},
          {-1, ""},
          {-2, ""},
          {INT_MIN, ""},
          {INT_MAX, ""}}},
        {"no description line: the default text", "*.gif\r\nconv\r\n", {{2, "*.gif"}, {3, "Morvane convert"}}},
        {"a lone colon: an empty description", ":\r\n*.gif\r\n", {{2, "*.gif"}, {3, ""}}},
        {"a pattern as written, leading blanks included", "  *.gif  \r\n", {{2, "  *.gif"}}},
        {"UTF-8 text passes the ANSI code page", ":Bilder \xC3\xBC\xE2\x82\xAC\r\n*.b\r\n", {{3, "Bilder \xC3\xBC\xE2\x82\xAC"}}},
        {"a description of 2000 bytes is cut to 1023", ":" + std::string(2000, 'd') + "\r\n*.b\r\n",
         {{3, std::string(1023, 'd')}}},
        {"no types", "; nothing\r\n", {{2, ""}, {3, ""}}},
    };
    for (const auto& c : cases) {
        // Definitions stay loaded once they are read, so without a fresh start each case would be
        // answered from the text of the case before it.
        Restart();
        WriteDefinition(c.definition);
        for (const auto& answer : c.answers) EXPECT_EQ(Info(answer.first), answer.second) << c.name << ", index " << answer.first;
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
    }
}

// The length counts the terminator: "Pictures" has 8 characters and is whole at 9, while 8 leaves
// "Picture". The return value is the number of characters written, not the number the full text
// would need.
TEST_F(ExportsTest, InformationTextIsCutToLengthMinusOne) {
    WriteDefinition(":Pictures\r\n*.png;*.gif\r\n");
    const struct {
        int32 index;
        int32 length;
        std::string text;
    } cases[] = {
        {2, 4, "*.p"},
        {2, 1, ""},
        {2, 12, "*.png;*.gif"},
        {3, 9, "Pictures"},
        {3, 8, "Picture"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(GetPluginInfo(c.index, buffer, c.length), (int32)c.text.size()) << c.index << "/" << c.length;
        EXPECT_EQ(std::string(buffer), c.text) << c.index << "/" << c.length;
        // The byte at index length is the first one that does not belong to the callee. The
        // largest length here is 12, well inside the 32 bytes.
        EXPECT_EQ(buffer[c.length], 'X') << c.index << "/" << c.length << ": wrote past the length";
    }
}

TEST_F(ExportsTest, CutInformationTextHoldsOnlyBytesOfTheText) {
    // A cut before a character that does not fit whole must not hand the host what its
    // buffer held before (in GetPluginInfoW: an uninitialised stack buffer) as text. Here
    // "abcd" then U+20AC (three bytes) into 6 bytes: the host gets "abcd".
    WriteDefinition(":abcd\xE2\x82\xAC\r\n*.x\r\n");
    char buffer[8];
    // Six bytes leave five for text. After "abcd" one is left, too few for the three of U+20AC. If
    // that byte were counted or left unterminated, the filler would show up as "abcdX".
    memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(GetPluginInfo(3, buffer, 6), 4);
    EXPECT_EQ(std::string(buffer), "abcd");
}

TEST_F(ExportsTest, WideInformationTexts) {
    WriteDefinition(":Twelve chars\r\n*.txt\r\n:Bilder \xC3\xBC\xE2\x82\xAC\r\n*.b\r\n");
    const struct {
        int32 index;
        int32 length;
        std::u16string text;
    } cases[] = {
        {3, 5, u"Twel"},
        {3, 64, u"Twelve chars"},
        {3, 13, u"Twelve chars"},
        {3, 12, u"Twelve char"},
        {3, 1, u""},
        {0, 3, u"00"},
        {2, 64, u"*.txt"},
        {5, 64, u"Bilder \u00FC\u20AC"},
        {5, 9, u"Bilder \u00FC"},
    };
    for (const auto& c : cases) {
        char16_t buffer[80];
        for (char16_t& unit : buffer) unit = u'X';
        EXPECT_EQ(GetPluginInfoW(c.index, buffer, c.length), (int32)c.text.size()) << c.index << "/" << c.length;
        EXPECT_EQ(std::u16string(buffer), c.text) << c.index << "/" << c.length;
        EXPECT_EQ(buffer[c.length], u'X') << c.index << "/" << c.length << ": wrote past the length";
    }
}

// Index 3 is an existing but empty description, 4 lies past the one type and -1 before the list. A
// return of 0 alone would look the same as a refused length, which writes nothing, so the
// terminator itself is checked.
TEST_F(ExportsTest, WideInformationPastTheListWritesAnEmptyText) {
    WriteDefinition(":\r\n*.txt\r\n");
    for (int32 index : {3, 4, -1}) {
        char16_t buffer[4] = {u'X', u'X', u'X', u'X'};
        EXPECT_EQ(GetPluginInfoW(index, buffer, 4), 0) << index;
        EXPECT_EQ(buffer[0], 0) << index;
    }
}

// A failed load leaves nothing behind that counts as loaded. Each later need tries again and
// reports again, so the count of boxes rises by one per call, and the type query answers 0 without
// making a record.
TEST_F(ExportsTest, MissingDefinitionFileGivesNoTypesAndABoxEachTime) {
    EXPECT_EQ(Info(2), "");
    EXPECT_EQ(Fake().boxes.size(), 1u);
    EXPECT_EQ(Info(3), "");
    EXPECT_EQ(Fake().boxes.size(), 2u);
    EXPECT_EQ(IsSupportedW(u"a.png", 0), 0);
    EXPECT_EQ(Fake().boxes.size(), 3u);
    EXPECT_EQ(PeekQueryRecord(), nullptr);
}

// The type query, step by step on one thread: the answer and what the thread's record
// holds afterwards.
const char kTwoTypes[] = "*.png\r\nconv\r\n*.jpg\r\nconv2\r\n";  // blocks at 7 and 20

// The drive prefix takes 3 characters and the extension 4, so length - 7 filler characters give
// exactly the length asked for: 260 means 253 of them. The length must be at least 7.
std::string AnsiPath(usize length) { return "C:\\" + std::string(length - 7, 'p') + ".png"; }
std::u16string WidePath(usize length) { return u"C:\\" + std::u16string(length - 7, u'p') + u".png"; }

// The steps share one thread and one load, and there is no restart between them, so each row
// starts from the record the row before it left. Moving or removing a row changes what the "record
// untouched" rows prove. The two forms differ for long paths: from 260 characters on, the 8-bit
// query refuses and leaves the record alone, while the wide query still answers by pattern but
// empties it.
TEST_F(ExportsTest, QueryAnswersAndTheRecord) {
    WriteDefinition(kTwoTypes);
    enum Form { Ansi, Wide16 };
    const struct {
        const char* name;
        Form form;
        // Passes a null pointer in place of the text; the ansi and wide fields of such a row are
        // not read.
        bool null;
        std::string ansi;
        std::u16string wide;
        int32 answer;
        std::u16string recorded;  // "<no record>" while the thread has none
        // Compared only when the record holds a path; in rows that expect an empty record or none,
        // this value has no effect.
        uint32 blockPos;
    } steps[] = {
        {"a rejected path before any accepted one", Wide16, false, "", u"a.txt", 0, u"<no record>", 0},
        {"accepted", Wide16, false, "", u"C:\\pics\\a.png", 1, u"C:\\pics\\a.png", 7},
        {"a second type, letters in another case", Wide16, false, "", u"b.JPG", 1, u"b.JPG", 20},
        {"rejected: the record is emptied", Wide16, false, "", u"c.txt", 0, u"", 0},
        {"8-bit, accepted", Ansi, false, "C:\\pics\\d.png", u"", 1, u"C:\\pics\\d.png", 7},
        {"8-bit, converted from the ANSI code page", Ansi, false, "C:\\B\xC3\xBC\\e.jpg", u"", 1,
         u"C:\\B\u00FC\\e.jpg", 20},
        {"8-bit, rejected", Ansi, false, "README", u"", 0, u"", 0},
        {"8-bit, accepted again", Ansi, false, "x.png", u"", 1, u"x.png", 7},
        {"8-bit null path: record untouched", Ansi, true, "", u"", 0, u"x.png", 7},
        {"wide null path: record emptied", Wide16, true, "", u"", 0, u"", 0},
        {"accepted again", Wide16, false, "", u"y.png", 1, u"y.png", 7},
        {"8-bit path of 260 characters: refused, record untouched", Ansi, false, AnsiPath(260), u"", 0, u"y.png", 7},
        {"8-bit path of 300 characters: refused, record untouched", Ansi, false, AnsiPath(300), u"", 0, u"y.png", 7},
        {"8-bit path of 259 characters: accepted whole", Ansi, false, AnsiPath(259), u"", 1, WidePath(259), 7},
        {"wide path of 259 units: accepted whole", Wide16, false, "", WidePath(259).substr(0, 255) + u".jpg", 1,
         WidePath(259).substr(0, 255) + u".jpg", 20},
        // Accepted but too long to record: the record is emptied so that a later memory
        // request cannot serve the file accepted before.
        {"wide path of 260 units: accepted, record emptied", Wide16, false, "", WidePath(260), 1, u"", 20},
        {"accepted again", Wide16, false, "", u"z.png", 1, u"z.png", 7},
        {"wide path of 300 units: accepted, record emptied", Wide16, false, "", WidePath(300), 1, u"", 7},
        {"wide path of 300 units, rejected", Wide16, false, "", WidePath(300) + u"x", 0, u"", 7},
    };
    for (const auto& s : steps) {
        int32 answer = s.form == Ansi ? IsSupported(s.null ? nullptr : s.ansi.c_str(), 0)
                                      : IsSupportedW(s.null ? nullptr : s.wide.c_str(), 0);
        EXPECT_EQ(answer, s.answer) << s.name;
        EXPECT_EQ(RecordedPath(), s.recorded) << s.name;
        QueryRecord* record = PeekQueryRecord();
        // An emptied record names no file, so its block position carries no meaning and is not
        // checked.
        if (record != nullptr && record->path[0] != 0) {
            EXPECT_EQ(record->blockPos, s.blockPos) << s.name;
        }
    }
    EXPECT_TRUE(Fake().boxes.empty());
    EXPECT_EQ(Fake().createFileCalls.size(), 1u) << "the definitions are loaded once";
}

// The content is no picture, yet both forms accept the path: the answer comes from the name alone.
// The definition file is the only one that may be opened, and not even the attributes of the
// queried path are asked for.
TEST_F(ExportsTest, TheFileItselfIsNeverOpened) {
    WriteDefinition(kTwoTypes);
    FakeAddFile(u"C:\\pics\\a.png", "not a picture");
    EXPECT_EQ(IsSupportedW(u"C:\\pics\\a.png", 0), 1);
    EXPECT_EQ(IsSupported("C:\\pics\\a.png", 0), 1);
    for (const CreateFileCall& call : Fake().createFileCalls) EXPECT_EQ(call.path, kTestDefinitionPath);
    for (const std::u16string& query : Fake().attributeQueries) EXPECT_NE(query, u"C:\\pics\\a.png");
}

// Runs the function on a new thread that ends as a host's threads end: with the thread
// detach notice to the module.
template <typename Body>
void OnThread(Body body) {
    std::thread thread([&] {
        body();
        // The notice has to come from the ending thread itself, since the record to free is found
        // through the calling thread's slot. It passes gModule because each entry call sets the
        // module whose definition file is read.
        PluginEntry(gModule, SysThreadDetach);
    });
    // Joining before the return lets the body capture the caller's locals by reference, and lets
    // the caller read results and heap counts without a race.
    thread.join();
}

TEST_F(ExportsTest, RejectedPathOnAThreadWithoutRecordAllocatesNothing) {
    WriteDefinition(kTwoTypes);
    EXPECT_EQ(Info(2), "*.png");  // loaded beforehand
    // Taken after the load, so that the allocations of the definitions do not count.
    const uint64 before = Fake().heapAllocations;

    // No thread has had an accepted path yet: not even the slot is allocated.
    EXPECT_EQ(IsSupportedW(u"a.txt", 0), 0);
    EXPECT_EQ(IsSupported("a.txt", 0), 0);
    EXPECT_EQ(PeekQueryRecord(), nullptr);
    EXPECT_EQ(gQueryState.slot, (uint32)kSlotUnallocated);
    EXPECT_EQ(Fake().tlsAllocs, 0u);
    EXPECT_EQ(Fake().heapAllocations, before);

    // Another thread has one; a new thread rejects a path.
    OnThread([] { EXPECT_EQ(IsSupportedW(u"a.png", 0), 1); });
    const uint64 afterOther = Fake().heapAllocations;
    // Starts as a value that is not null, so that the null expected below proves the thread ran
    // and found no record.
    QueryRecord* seen = reinterpret_cast<QueryRecord*>(1);
    OnThread([&] {
        EXPECT_EQ(IsSupportedW(u"b.txt", 0), 0);
        seen = PeekQueryRecord();
    });
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(Fake().heapAllocations, afterOther);
}

// The slot is asked for at the first accepted path, and a refusal is kept as kSlotFailed, a state
// apart from kSlotUnallocated. From then on every thread reads and writes the one fallback record,
// so a query on one thread replaces what another recorded.
TEST_F(ExportsTest, WithoutThreadLocalStorageAllThreadsShareTheFallbackRecord) {
    WriteDefinition(kTwoTypes);
    Fake().tlsAllocFails = true;
    EXPECT_EQ(Info(2), "*.png");
    const std::set<void*> definitions = LiveHeapBlocks();
    EXPECT_EQ(IsSupportedW(u"a.png", 0), 1);
    EXPECT_EQ(gQueryState.slot, (uint32)kSlotFailed);
    EXPECT_EQ(PeekQueryRecord(), &gQueryState.fallback);
    EXPECT_EQ(std::u16string(gQueryState.fallback.path), u"a.png");

    QueryRecord* seen = nullptr;
    OnThread([&] {
        EXPECT_EQ(IsSupportedW(u"b.jpg", 0), 1);
        seen = PeekQueryRecord();
    });
    EXPECT_EQ(seen, &gQueryState.fallback);
    // Read after the other thread has sent its detach notice: the end of a thread must neither
    // free nor empty the shared record.
    EXPECT_EQ(RecordedPath(), u"b.jpg");
    EXPECT_EQ(gQueryState.fallback.blockPos, 20u);

    // A rejected path empties the record of its thread, which here is the shared one, so the main
    // thread loses its path too.
    OnThread([] { EXPECT_EQ(IsSupportedW(u"c.txt", 0), 0); });
    EXPECT_EQ(RecordedPath(), u"");
    EXPECT_EQ(Fake().tlsAllocs, 0u);
    EXPECT_EQ(LiveHeapBlocks(), definitions) << "no record was allocated";
}

// The thread's query is kept in the fallback record, where a memory request of the
// thread finds it: a record that could not be had is no reason to refuse the request.
TEST_F(ExportsTest, RecordThatCannotBeHadFallsBackAndPeekFindsIt) {
    const struct {
        const char* name;
        bool allocationFails;
        bool setValueFails;
    } cases[] = {
        {"the record cannot be allocated", true, false},
        {"the record cannot be stored in the slot", false, true},
    };
    for (const auto& c : cases) {
        Restart();
        WriteDefinition(kTwoTypes);
        EXPECT_EQ(Info(2), "*.png");
        const std::set<void*> definitions = LiveHeapBlocks();
        // Armed only after Info has loaded the definitions; any earlier, the load would use up the
        // failure meant for the record.
        if (c.allocationFails) FakeFailNextAllocation();
        Fake().tlsSetValueFails = c.setValueFails;
        EXPECT_EQ(IsSupportedW(u"C:\\a.jpg", 0), 1) << c.name;
        EXPECT_EQ(std::u16string(gQueryState.fallback.path), u"C:\\a.jpg") << c.name;
        EXPECT_EQ(gQueryState.fallback.blockPos, 20u) << c.name;
        EXPECT_EQ(PeekQueryRecord(), &gQueryState.fallback) << c.name;
        // In the second case the record was allocated before storing it failed, so equal sets show
        // that it was freed again.
        EXPECT_EQ(LiveHeapBlocks(), definitions) << c.name << ": no record is held, nor one that could not be stored";

        // Once the heap and the slot work again the thread gets its own record.
        Fake().tlsSetValueFails = false;
        // Neither failure is final, unlike a refused slot: the next accepted path tries for a
        // record again, and from then on the thread's own record is found before the fallback.
        EXPECT_EQ(IsSupportedW(u"C:\\b.png", 0), 1) << c.name;
        EXPECT_EQ(RecordedPath(), u"C:\\b.png") << c.name;
        EXPECT_NE(PeekQueryRecord(), &gQueryState.fallback) << c.name;
    }
}

// Mode 1 is the one that asks about a reload. The others return -1 at once and do not load the
// definitions.
TEST_F(ExportsTest, ConfigurationInOtherModesShowsNothing) {
    WriteDefinition(kTwoTypes);
    for (int32 mode : {0, 2, -1, INT_MIN}) EXPECT_EQ(ConfigurationDlg(nullptr, mode), -1) << mode;
    EXPECT_TRUE(Fake().boxes.empty());
    EXPECT_TRUE(Fake().createFileCalls.empty());
}

TEST_F(ExportsTest, ReloadQuestion) {
    void* const parent = reinterpret_cast<void*>(0x4242);
    const struct {
        const char* name;
        int32 answer;  // what the box returns
        uint32 boxError;  // the last error of a box that cannot be shown
        uint32 lcid;
        std::u16string question;
        bool released;
        int32 result;
    } cases[] = {
        {"No keeps the definitions", SysIdNo, 0, 0x0409, u"Reload config file ?", false, Success},
        {"Yes releases them", SysIdYes, 0, 0x0409, u"Reload config file ?", true, Success},
        // The user was never asked: neither a Yes nor a No, and the host is told so.
        {"a box that cannot be shown for want of memory", 0, SysErrorNotEnoughMemory, 0x0409, u"Reload config file ?",
         false, OutOfMemory},
        {"a box that cannot be shown for another reason", 0, 1400 /* ERROR_INVALID_WINDOW_HANDLE */, 0x0409,
         u"Reload config file ?", false, InternalError},
        {"the question in Japanese", SysIdYes, 0, 0x0411, u"定義ファイルを読み込み直しますか？", true, Success},
    };
    for (const auto& c : cases) {
        Restart();
        WriteDefinition(kTwoTypes);
        const std::set<void*> before = LiveHeapBlocks();
        EXPECT_EQ(IsSupportedW(u"a.png", 0), 1) << c.name;
        const char16_t* loaded = LoadedText();
        Fake().lcid = c.lcid;
        Fake().boxAnswer = c.answer;
        Fake().boxError = c.boxError;
        EXPECT_EQ(ConfigurationDlg(parent, 1), c.result) << c.name;
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        const MessageBoxCall& box = Fake().boxes[0];
        EXPECT_EQ(box.owner, parent) << c.name;
        EXPECT_EQ(box.text, c.question) << c.name;
        EXPECT_EQ(box.caption, u"morvtest") << c.name;
        EXPECT_EQ(box.style, (uint32)(SysMbYesNo | SysMbDefButton2)) << c.name;
        if (c.released) {
            EXPECT_EQ(LoadedText(), nullptr) << c.name;
            EXPECT_EQ(LoadedTypeCount(), 0u) << c.name;
            std::set<void*> kept = before;
            kept.insert(PeekQueryRecord());
            EXPECT_EQ(LiveHeapBlocks(), kept) << c.name << ": what the definitions held is freed, the thread's record stays";
        } else {
            EXPECT_EQ(LoadedText(), loaded) << c.name;
            EXPECT_EQ(LoadedTypeCount(), 2u) << c.name;
        }
        EXPECT_EQ(Fake().createFileCalls.size(), 1u) << c.name << ": nothing is read now";
    }
}

TEST_F(ExportsTest, AfterYesTheNextNeedReadsTheFileAgain) {
    WriteDefinition(kTwoTypes);
    EXPECT_EQ(IsSupported("a.png", 0), 1);
    Fake().boxAnswer = SysIdYes;

    // A changed file takes effect.
    WriteDefinition("*.gif\r\nconv\r\n");
    // The file on disk already has only *.gif, but the query is still answered from the loaded
    // text.
    EXPECT_EQ(IsSupported("a.png", 0), 1) << "not before the reload";
    EXPECT_EQ(ConfigurationDlg(nullptr, 1), 0);
    EXPECT_EQ(IsSupported("a.png", 0), 0);
    EXPECT_EQ(IsSupported("a.gif", 0), 1);

    // A deleted file is reported by the next need.
    EXPECT_EQ(ConfigurationDlg(nullptr, 1), 0);
    FakeRemove(kTestDefinitionPath);
    // The two reload questions are boxes as well, so the error is counted from here and not from
    // zero.
    const usize boxes = Fake().boxes.size();
    EXPECT_EQ(IsSupported("a.gif", 0), 0);
    ASSERT_EQ(Fake().boxes.size(), boxes + 1);
    EXPECT_EQ(Fake().boxes.back().text, u"Config file load error(0,C:\\Tools\\morvarc.cfg)\n\n");
    // The accepted a.gif must not stay recorded once a query fails for lack of definitions, or a
    // later request could still be served from it.
    EXPECT_EQ(RecordedPath(), u"");
}

// The question is asked even when there is nothing to release, and the release must then cope with
// empty state without freeing anything it does not hold.
TEST_F(ExportsTest, YesWithNothingLoaded) {
    Fake().boxAnswer = SysIdYes;
    EXPECT_EQ(ConfigurationDlg(nullptr, 1), 0);
    EXPECT_EQ(Fake().boxes.size(), 1u);
    EXPECT_EQ(Fake().badFrees, 0u);
}

// Three threads hold records at once. The promises fix the order: "other" records its path and
// waits, "first" records and ends, and only then does "other" look at its own record again, so
// damage done by the end of "first" would show.
TEST_F(ExportsTest, ThreadThatEndsFreesItsOwnRecordOnly) {
    WriteDefinition(kTwoTypes);
    EXPECT_EQ(IsSupportedW(u"main.png", 0), 1);
    QueryRecord* mainRecord = PeekQueryRecord();

    std::promise<void> otherAccepted, firstEnded;
    std::future<void> otherAcceptedDone = otherAccepted.get_future();
    std::future<void> firstEndedDone = firstEnded.get_future();
    QueryRecord* otherRecord = nullptr;
    std::u16string otherPathAfter;
    // Not null at the start, so that a null afterwards can only come from the peek after the
    // detach.
    QueryRecord* otherPeekAfterEnd = reinterpret_cast<QueryRecord*>(1);
    std::thread other([&] {
        IsSupportedW(u"other.jpg", 0);
        otherRecord = PeekQueryRecord();
        otherAccepted.set_value();
        firstEndedDone.wait();
        otherPathAfter = RecordedPath();
        PluginEntry(gModule, SysThreadDetach);
        otherPeekAfterEnd = PeekQueryRecord();
    });
    otherAcceptedDone.wait();

    QueryRecord* firstRecord = nullptr;
    QueryRecord* firstPeekAfterEnd = reinterpret_cast<QueryRecord*>(1);
    std::thread first([&] {
        IsSupportedW(u"first.png", 0);
        firstRecord = PeekQueryRecord();
        PluginEntry(gModule, SysThreadDetach);
        firstPeekAfterEnd = PeekQueryRecord();
    });
    first.join();
    EXPECT_NE(firstRecord, nullptr);
    EXPECT_EQ(firstPeekAfterEnd, nullptr);
    // The address cannot have been reused for a new block: "first" is joined, "other" is still
    // waiting, and this thread has allocated no record since. These checks must not be ASSERTs,
    // which would return before firstEnded is set and destroy a thread that is still joinable,
    // ending the process.
    EXPECT_EQ(Fake().heapBlocks.count(firstRecord), 0u) << "the ended thread's record was not freed";
    EXPECT_EQ(Fake().heapBlocks.count(otherRecord), 1u);
    EXPECT_EQ(Fake().heapBlocks.count(mainRecord), 1u);

    firstEnded.set_value();
    other.join();
    EXPECT_EQ(otherPathAfter, u"other.jpg");
    EXPECT_EQ(otherPeekAfterEnd, nullptr);
    EXPECT_EQ(Fake().heapBlocks.count(otherRecord), 0u);
    EXPECT_EQ(PeekQueryRecord(), mainRecord);
    EXPECT_EQ(RecordedPath(), u"main.png");
    // The slot index is shared by all threads, so only the process detach may give it back.
    EXPECT_EQ(Fake().tlsFrees, 0u) << "a thread's end keeps the slot";
}

// Covers two states: first no slot and no definitions, then definitions loaded but no record for
// this thread. In both, the notice finds nothing to free.
TEST_F(ExportsTest, ThreadEndWithoutRecord) {
    PluginEntry(kTestModule, SysThreadDetach);
    WriteDefinition(kTwoTypes);
    EXPECT_EQ(IsSupportedW(u"a.txt", 0), 0);
    ASSERT_EQ(PeekQueryRecord(), nullptr) << "a rejected path makes no record";
    const uint64 frees = Fake().heapFrees;
    PluginEntry(kTestModule, SysThreadDetach);
    EXPECT_EQ(Fake().heapFrees, frees);
    EXPECT_NE(LoadedText(), nullptr) << "the definitions stay";
}

TEST_F(ExportsTest, ProcessDetachReleasesEverything) {
    WriteDefinition(kTwoTypes);
    EXPECT_EQ(IsSupportedW(u"a.png", 0), 1);
    ASSERT_NE(LoadedText(), nullptr);
    ASSERT_NE(PeekQueryRecord(), nullptr);

    PluginEntry(kTestModule, SysProcessDetach);
    EXPECT_EQ(Fake().releaseStateCalls, 1u);
    // The fake notes whether definitions were still loaded when the plug-in's state was released,
    // which fixes the order: that state first, the shared definitions after it.
    EXPECT_TRUE(Fake().definitionsLoadedAtReleaseState) << "the plug-in's own state goes first";
    EXPECT_EQ(Fake().tlsFrees, 1u);
    // Back to the unallocated value, not just freed: a stale index would be used by the next load
    // as if it were still valid.
    EXPECT_EQ(gQueryState.slot, (uint32)kSlotUnallocated);
    EXPECT_EQ(LoadedText(), nullptr);
    EXPECT_EQ(LoadedTypeCount(), 0u);
    EXPECT_EQ(Fake().heapBlocks.size(), 0u);

    // A module loaded again starts afresh.
    PluginEntry(kTestModule, SysProcessAttach);
    EXPECT_EQ(IsSupportedW(u"b.jpg", 0), 1);
    EXPECT_EQ(RecordedPath(), u"b.jpg");
    // One slot for each time the module was loaded: the first was given back at the detach, so the
    // query after the attach had to allocate a second.
    EXPECT_EQ(Fake().tlsAllocs, 2u);
}

// The plug-in's own state is released even when no query ever ran, but a slot that was never
// allocated must not be freed.
TEST_F(ExportsTest, ProcessDetachWithNothingDone) {
    PluginEntry(kTestModule, SysProcessDetach);
    EXPECT_EQ(Fake().releaseStateCalls, 1u);
    EXPECT_EQ(Fake().tlsFrees, 0u);
    EXPECT_EQ(Fake().heapFrees, 0u);
}

// No definition file exists beside the other module, so the error box reveals the path that was
// tried: the module's own path with .spi replaced by .cfg. All four reasons must set the module,
// the detach ones included.
TEST_F(ExportsTest, DefinitionFileFollowsTheModuleOfTheLatestEntryCall) {
    const SysModule other = reinterpret_cast<SysModule>(0x20000);
    for (uint32 reason : {SysProcessAttach, SysThreadAttach, SysThreadDetach, SysProcessDetach}) {
        Restart();
        // Has to follow Restart, which begins each round with fresh fakes; the single box expected
        // below relies on that too.
        Fake().modules[other] = u"D:\\Other\\morvimg.spi";
        PluginEntry(other, reason);
        EXPECT_EQ(Info(2), "") << reason;
        ASSERT_EQ(Fake().boxes.size(), 1u) << reason;
        EXPECT_EQ(Fake().boxes[0].text, u"Config file load error(0,D:\\Other\\morvimg.cfg)\n\n") << reason;
    }
}

}  // namespace
