// Archives listed without extracting: the lines that make a type list, the two listing
// formats, the checks that keep a listed name inside the archive's folder, the list made
// from a listing, and a command's standard output read through the launcher.
#include <string.h>

#include <string>
#include <vector>

#include "command_output.h"
#include "core_test.h"
#include "host_interface.h"
#include "launcher.h"
#include "text.h"
#include "../../archive/listing.h"
#include "../../archive/listing_format.h"

namespace {

// Widens char by char without decoding, so it fits plain ASCII only; text with accents is written
// as a u"" literal instead.
std::u16string FromAscii(const char* text) { return std::u16string(text, text + strlen(text)); }

// Needed between launches within one test, so that process counts and index 0 refer to the latest
// launch. The script position goes back to 0 together with the script. Settings such as peekLimit
// and createPipeError are left as they are.
void ClearProcesses() {
    Fake().processes.clear();
    Fake().processCalls.clear();
    Fake().processScript.clear();
    Fake().processScriptNext = 0;
}

std::string Utf8(const std::u16string& text) {
    // Three bytes per UTF-16 unit is the worst case: a surrogate pair takes four bytes but counts
    // as two units. The extra byte keeps the buffer non-empty for empty text.
    std::string out(text.size() * 3 + 1, '\0');
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text.c_str(), (int32)text.size(), &out[0], (int32)out.size(), &cut);
    out.resize((usize)bytes);
    return out;
}

class ListingLinesTest : public CoreTest {};

// The listing lines of a type's block, read as the runner reads the block: where it ends,
// the first line of each kind counts, and a type needs both to list.
TEST_F(ListingLinesTest, FoundInTheTypesOwnBlock) {
    const struct {
        const char* name;
        std::string block;
        ListingFormat format;
        const char* listing;  // the line that listingPos names, when the type lists
        const char* member;
        int32 commands = -1;  // whether the block extracts whole too; -1: not asked
    } cases[] = {
        {"both lines", "!tabs t\r\n!member m\r\n", ListingFormat::Tabs, "!tabs t", "!member m", 0},
        {"7-Zip's listing, among comments and commands", "; c\r\nx\r\n!slt s\r\n;\r\n!member m\r\n",
         ListingFormat::SevenZip, "!slt s", "!member m", 1},
        {"messages and directives are no command", "?m\r\n!c\r\n!tabs t\r\n!member m\r\n", ListingFormat::Tabs,
         "!tabs t", "!member m", 0},
        {"a description line ends the block", "!tabs t\r\n:Other\r\n!member m\r\n", ListingFormat::None, nullptr,
         nullptr},
        {"the first of each kind", "!member m1\r\n!slt s\r\n!tabs t\r\n!member m2\r\n", ListingFormat::SevenZip,
         "!slt s", "!member m1"},
        {"a listing line alone", "!tabs t\r\nx\r\n", ListingFormat::None, nullptr, nullptr},
        {"a line of blanks ends the block", "!tabs t\r\n \r\n!member m\r\n", ListingFormat::None, nullptr, nullptr},
        {"the next type ends the block", "!tabs t\r\n*.other\r\n!member m\r\n", ListingFormat::None, nullptr,
         nullptr},
        {"a section line ends the block", "x\r\n[notes]\r\n!tabs t\r\n!member m\r\n", ListingFormat::None,
         nullptr, nullptr},
        {"the preview block is another block", "!tabs t\r\n[preview]\r\n!member m\r\n", ListingFormat::None,
         nullptr, nullptr},
        {"lines above a section count", "!tabs t\r\n!member m\r\n[notes]\r\n!slt s\r\n", ListingFormat::Tabs,
         "!tabs t", "!member m"},
    };
    for (const auto& c : cases) {
        Restart();
        WriteDefinition("*.arc\r\n" + c.block);
        RequestDefinitions request;
        uint32 blockPos = 0;
        ASSERT_EQ(FindTypeForPath(&request, u"C:\\a.arc", &blockPos), 1) << c.name;
        ListingLines lines = {ListingFormat::Tabs, 1, 1, 1};
        ASSERT_EQ(FindListingLines(request.taken, blockPos, &lines), Success) << c.name;
        EXPECT_EQ(lines.format, c.format) << c.name;
        if (c.commands >= 0) {
            EXPECT_EQ(lines.commands, c.commands) << c.name;
        }
        if (c.listing == nullptr) continue;
        auto lineAt = [&](uint32 position) {
            char16_t line[64];
            EXPECT_EQ(ReadDefinitionLine(request.taken->file.text, &position, line, 64), 1) << c.name;
            return Utf8(line);
        };
        EXPECT_EQ(lineAt(lines.listingPos), c.listing) << c.name;
        EXPECT_EQ(lineAt(lines.memberPos), c.member) << c.name;
    }
}

TEST(ListingTimes, ReadAsUtc) {
    // FILETIME counts 100 ns ticks from 1601, so one second is 10000000 ticks and 1970 lies
    // 11644473600 seconds after the start.
    const uint64 kEpoch = 116444736000000000ull;  // 1970-01-01 00:00:00
    // Zero stands for "no time", which is what impossible dates and malformed text give. A
    // fraction is scaled to seven digits: ".5" becomes 5000000 ticks and ".2422083" becomes
    // 2422083, while a bare dot or an eighth digit voids the whole time.
    const struct {
        const char* text;
        uint64 time;
    } cases[] = {
        {"1970-01-01 00:00:00", kEpoch},
        {"1970-01-02 00:00:01", kEpoch + 86401ull * 10000000},
        {"2000-03-01 00:00:00", kEpoch + 951868800ull * 10000000},  // after a leap day of a year of 400
        {"2024-02-29 12:00:00", kEpoch + 1709208000ull * 10000000},
        {"2026-12-15 00:39:07.2422083", kEpoch + 1797295147ull * 10000000 + 2422083},
        {"2026-12-15 00:39:07.5", kEpoch + 1797295147ull * 10000000 + 5000000},
        {"1601-01-01 00:00:00", 0},  // the first FILETIME: told from none by nobody
        {"2023-02-29 00:00:00", 0},
        {"2024-13-01 00:00:00", 0},
        {"2024-01-01 24:00:00", 0},
        {"2024-01-01 00:00:00.", 0},
        {"2024-01-01 00:00:00.12345678", 0},
        {"2024-01-01", 0},
        {"1600-12-31 23:59:59", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseListedTime((const uint8*)c.text, (uint32)strlen(c.text)), c.time) << c.text;
}

// Every name that could reach outside the archive's folder, or name another file there
// than the one listed, gets no record; the others are split for the record.
TEST(ListedNames, HostileNamesGetNoRecord) {
    const std::u16string longName(199, u'n');
    const std::u16string tooLongName(200, u'n');
    const std::u16string longFolder = std::u16string(198, u'f') + u"/x";
    const std::u16string tooLongFolder = std::u16string(199, u'f') + u"/x";
    const struct {
        std::u16string name;
        NameVerdict verdict;
        std::u16string folder;
        std::u16string fileName;
    } cases[] = {
        {u"a.txt", NameVerdict::Accepted, u"", u"a.txt"},
        {u"sub/deeper/b é.txt", NameVerdict::Accepted, u"sub\\deeper\\", u"b é.txt"},
        {u"sub\\b.txt", NameVerdict::Accepted, u"sub\\", u"b.txt"},
        {u"..a/b..c", NameVerdict::Accepted, u"..a\\", u"b..c"},
        {u"console/connect", NameVerdict::Accepted, u"console\\", u"connect"},
        {u"con.d/x", NameVerdict::Device, u"", u""},
        {longName, NameVerdict::Accepted, u"", longName},
        {u"", NameVerdict::Empty, u"", u""},
        {u"sub/", NameVerdict::Empty, u"", u""},
        {u"../x", NameVerdict::Parent, u"", u""},
        {u"a/../../x", NameVerdict::Parent, u"", u""},
        {u"a/..", NameVerdict::Parent, u"", u""},
        {u"./x", NameVerdict::Accepted, u"", u"x"},
        {u"./sub/./b.txt", NameVerdict::Accepted, u"sub\\", u"b.txt"},
        {u".", NameVerdict::Empty, u"", u""},
        {u"a//x", NameVerdict::Accepted, u"a\\", u"x"},
        {u"..\\x", NameVerdict::Parent, u"", u""},
        {u"/etc/passwd", NameVerdict::Absolute, u"", u""},
        {u"\\Windows\\win.ini", NameVerdict::Absolute, u"", u""},
        {u"\\\\server\\share\\x", NameVerdict::Absolute, u"", u""},
        {u"//server/share/x", NameVerdict::Absolute, u"", u""},
        {u"C:\\Windows\\x", NameVerdict::Colon, u"", u""},
        {u"C:x", NameVerdict::Colon, u"", u""},
        {u"a.txt:hidden", NameVerdict::Colon, u"", u""},
        {u"a.txt::$DATA", NameVerdict::Colon, u"", u""},
        {u"a\tb", NameVerdict::Control, u"", u""},
        {u"a\nb", NameVerdict::Control, u"", u""},
        {u"a\x1b[31mb", NameVerdict::Control, u"", u""},
        {u"a\"b", NameVerdict::Control, u"", u""},
        {u"a*b", NameVerdict::Control, u"", u""},
        {u"a?b", NameVerdict::Control, u"", u""},
        {u"a<b>|", NameVerdict::Control, u"", u""},
        {u"NUL", NameVerdict::Device, u"", u""},
        {u"sub/con.txt", NameVerdict::Device, u"", u""},
        {u"com1/x", NameVerdict::Device, u"", u""},
        {u"LPT9.log", NameVerdict::Device, u"", u""},
        {u"COM0", NameVerdict::Device, u"", u""},
        {u"lpt0.txt", NameVerdict::Device, u"", u""},
        {u"com\u00b9.txt", NameVerdict::Device, u"", u""},
        {u"CONIN$", NameVerdict::Device, u"", u""},
        {u"conout$.log", NameVerdict::Device, u"", u""},
        {u"sub/CONOUT$/x", NameVerdict::Device, u"", u""},
        {u"conin$x", NameVerdict::Accepted, u"", u"conin$x"},
        {u"COM10", NameVerdict::Accepted, u"", u"COM10"},
        {u"CONOUT", NameVerdict::Accepted, u"", u"CONOUT"},
        {u"a./x", NameVerdict::Trailing, u"", u""},
        {u"a ", NameVerdict::Trailing, u"", u""},
        {u"-oC:x", NameVerdict::Switch, u"", u""},
        {u"@list.txt", NameVerdict::Switch, u"", u""},
        {u"./-oevil", NameVerdict::Switch, u"", u""},
        {u".//@list.txt", NameVerdict::Switch, u"", u""},
        {u"sub/-o", NameVerdict::Accepted, u"sub\\", u"-o"},
        {tooLongName, NameVerdict::TooLong, u"", u""},
        {longFolder, NameVerdict::Accepted, std::u16string(198, u'f') + u"\\", u"x"},
        {tooLongFolder, NameVerdict::TooLong, u"", u""},
    };
    for (const auto& c : cases) {
        std::string bytes = Utf8(c.name);
        char16_t folder[200], fileName[200];
        NameVerdict verdict = SplitListedName((const uint8*)bytes.data(), (uint32)bytes.size(), folder, fileName);
        EXPECT_EQ(verdict, c.verdict) << bytes;
        if (verdict == NameVerdict::Accepted && c.verdict == NameVerdict::Accepted) {
            EXPECT_EQ(std::u16string(folder), c.folder) << bytes;
            EXPECT_EQ(std::u16string(fileName), c.fileName) << bytes;
        }
    }
    // Ill-formed UTF-8 is no name of the archive's.
    const char invalid[] = "a\xff.txt";
    char16_t folder[200], fileName[200];
    EXPECT_EQ(SplitListedName((const uint8*)invalid, 6, folder, fileName), NameVerdict::Undecodable);
}

// Copies of the record fields under test, so they can be compared after the list itself is freed.
struct Member {
    std::u16string path;
    std::u16string fileName;
    uint64 size;
    // Whole seconds since 1970, unlike the FILETIME ticks of the parser: 00:00:00.5 on 1970-01-02
    // gives 86400. An entry listed without a time has 0.
    uint64 timestamp;
};

class ListedFileListTest : public CoreTest {
protected:
    // The host's block of a list, as bytes; the list is freed.
    static std::string HostBlock(FileList* list) {
        usize bytes = 0;
        void* block = FileListToLocalMemory(list, &bytes);
        std::string copy = block != nullptr ? std::string((const char*)block, bytes) : std::string();
        if (block != nullptr) SysLocalFree(block);
        FileListFree(list);
        return copy;
    }

    std::vector<Member> List(ListingFormat format, const std::string& listing, uint32* skipped) {
        FileList list;
        EXPECT_EQ(BuildListedFileList(format, (const uint8*)listing.data(), (uint32)listing.size(), &list, skipped),
                  Success);
        const std::string block = HostBlock(&list);
        std::vector<Member> members;
        const ArchiveFileInfoW* records = (const ArchiveFileInfoW*)block.data();
        uintptr position = 0;
        for (const ArchiveFileInfoW* m = records; m->method[0] != 0; m++) {
            EXPECT_EQ(m->position, position++);
            EXPECT_EQ(std::string((const char*)m->method), "file");
            EXPECT_EQ(m->packedSize, m->fileSize);
            members.push_back({m->path, m->fileName, (uint64)m->fileSize, (uint64)m->timestamp});
        }
        EXPECT_EQ(block.size(), (members.size() + 1) * sizeof(ArchiveFileInfoW));
        return members;
    }
};

void ExpectMembers(const std::vector<Member>& got, const std::vector<Member>& expected, const char* name) {
    // A size mismatch must stop here, before the loop indexes past the shorter vector. ASSERT_EQ
    // returns from this function only, so the caller goes on to check its skipped count.
    ASSERT_EQ(got.size(), expected.size()) << name;
    for (usize i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].path, expected[i].path) << name << " #" << i;
        EXPECT_EQ(got[i].fileName, expected[i].fileName) << name << " #" << i;
        EXPECT_EQ(got[i].size, expected[i].size) << name << " #" << i;
        EXPECT_EQ(got[i].timestamp, expected[i].timestamp) << name << " #" << i;
    }
}

// 7-Zip's technical listing, as 7zz prints it for a zip and a 7z archive: folders give
// no record, and the keys that are not read change nothing.
TEST_F(ListedFileListTest, SevenZipTechnicalListing) {
    const std::string zip =
        "Path = a.txt\nFolder = -\nSize = 6\nPacked Size = 6\nModified = 1970-01-02 00:00:00.5\n"
        "Attributes =  -rw-r--r--\nCRC = 363A3020\n\n"
        "Path = sub\nFolder = +\nSize = 0\nModified = 1970-01-02 00:00:00\nAttributes = D drwxr-xr-x\n\n"
        "Path = sub/b \xc3\xa9.txt\nFolder = -\nSize = 2\nModified = 1970-01-01 00:00:10\n\n";
    // The last entry has no blank line after it, so the end of the input must close an entry as
    // well.
    const std::string sevenZip =  // CR LF, no Folder key, a folder known by its attributes
        "Path = sub\r\nSize = 0\r\nAttributes = D drwxr-xr-x\r\n\r\n"
        "Path = a.txt\r\nSize = 6\r\nPacked Size = 12\r\nModified = 1970-01-02 00:00:00.5\r\nAttributes = A -rw-r--r--\r\n\r\n"
        "Path = sub/b \xc3\xa9.txt\r\nSize = 2\r\nModified = 1970-01-01 00:00:10\r\nAttributes = A -rw\r\n";
    for (const std::string& listing : {zip, sevenZip}) {
        // Starts at a value other than the expected 0, which shows that the build sets the count
        // itself. Folders are not counted as skipped.
        uint32 skipped = 9;
        ExpectMembers(List(ListingFormat::SevenZip, listing, &skipped),
                      {{u"", u"a.txt", 6, 86400}, {u"sub\\", u"b é.txt", 2, 10}}, listing.substr(0, 20).c_str());
        EXPECT_EQ(skipped, 0u);
    }
}

// Links, as 7zz tells them for a 7z archive, a zip and a tar, and as 7-Zip on Windows
// shows a reparse point, are no members: extracted, they are no file to read. A link's
// name still holds its place, so a file of the same name is left out with it.
TEST_F(ListedFileListTest, SevenZipLinksAreNoMembers) {
    const struct {
        const char* name;
        std::string listing;
    } cases[] = {
        {"7z", "Path = link.txt\nSize = 5\nAttributes = A lrwxrwxrwx\n\n"},
        {"zip", "Path = link.txt\nFolder = -\nSize = 5\nAttributes =  lrwxrwxrwx\n\n"},
        {"tar mode", "Path = link.txt\nFolder = -\nSize = 5\nMode = lrwxrwxrwx\nSymbolic Link = \n\n"},
        {"tar link", "Path = link.txt\nFolder = -\nSize = 5\nSymbolic Link = a.txt\n\n"},
        {"reparse point", "Path = link.txt\nSize = 5\nAttributes = AL\n\n"},
    };
    const std::string file = "Path = a.txt\nSize = 3\nAttributes = A -rw-r--r--\nSymbolic Link = \nMode = -rw\n\n";
    for (const auto& c : cases) {
        uint32 skipped = 0;
        ExpectMembers(List(ListingFormat::SevenZip, file + c.listing, &skipped), {{u"", u"a.txt", 3, 0}}, c.name);
        EXPECT_EQ(skipped, 1u) << c.name;
        std::string clash = c.listing;
        clash.replace(clash.find("link.txt"), 8, "A.TXT");
        ExpectMembers(List(ListingFormat::SevenZip, file + clash, &skipped), {}, c.name);
        EXPECT_EQ(skipped, 2u) << c.name;
    }
}

// One table of hostile and broken listings, in the plain format: what is kept, and how
// many entries are left out.
TEST_F(ListedFileListTest, HostileListingsKeepOnlyWhatStaysInside) {
    const struct {
        const char* name;
        std::string listing;
        std::vector<Member> kept;
        uint32 skipped;
    } cases[] = {
        {"plain", "a.txt\t6\t1970-01-01 00:01:00\nsub/b.txt\t2\t1970-01-01 00:00:02\r\n",
         {{u"", u"a.txt", 6, 60}, {u"sub\\", u"b.txt", 2, 2}}, 0},
        {"no time", "a.txt\t6\n", {{u"", u"a.txt", 6, 0}}, 0},
        {"a folder", "sub/\t0\t1970-01-01 00:00:00\nsub/a\t1\t\n", {{u"sub\\", u"a", 1, 0}}, 0},
        {"empty lines", "\n\na\t1\n\n", {{u"", u"a", 1, 0}}, 0},
        {"escapes", "../evil\t1\n/etc/passwd\t1\nC:\\x\t1\n\\\\srv\\share\\x\t1\na:s\t1\nok\t1\n",
         {{u"", u"ok", 1, 0}}, 5},
        {"control characters", "a\x01" "b\t1\na\x7f\t1\nok\t1\n", {{u"", u"ok", 1, 0}}, 2},
        // A name held twice (letter case aside, as Windows names files and as 7-Zip there
        // matches a member's name) is left out every time: the command for one puts both
        // in one file, and which one stays there is up to the archiver's switches.
        {"duplicates, letter case aside", "A.txt\t1\na.TXT\t2\nsub/x\t3\nSUB\\X\t4\n./a.txt\t5\nok\t6\n",
         {{u"", u"ok", 6, 0}}, 5},
        {"the same name twice", "a\t1\nb\t2\na\t1\n", {{u"", u"b", 2, 0}}, 2},
        {"duplicates, letter case beyond ASCII",
         "\xc3\x89.txt\t1\n\xc3\xa9.txt\t2\n"                    // É é
         "\xce\xa9/\xd0\x94\t3\n\xcf\x89/\xd0\xb4\t4\n"      // Ω/Д ω/д
         "\xc3\xa9t\xc3\xa9\t5\n\xc3\x89T\xc3\x89\t6\n"      // été ÉTÉ
         "\xc3\xa0\t7\n\xc3\xa1\t8\n",                          // à á: two names
         {{u"", u"\u00e0", 7, 0}, {u"", u"\u00e1", 8, 0}}, 6},
        {"no size", "a\nb\tbig\nc\t-1\nd\t99999999999999999999\ne\t5\n", {{u"", u"e", 5, 0}}, 4},
        {"too long", std::string(200, 'n') + "\t1\nok\t1\n", {{u"", u"ok", 1, 0}}, 1},
        {"nothing", "", {}, 0},
    };
    for (const auto& c : cases) {
        uint32 skipped = 0;
        ExpectMembers(List(ListingFormat::Tabs, c.listing, &skipped), c.kept, c.name);
        EXPECT_EQ(skipped, c.skipped) << c.name;
    }
}

// The name handed to the member command: "/" between the parts, whatever the listing used.
TEST(MemberArguments, SlashesBetweenParts) {
    ArchiveFileInfoW member = {};
    // The path keeps its closing backslash, as in a listed record, so the argument is path and
    // name put together with the slashes turned.
    TextCopy(member.path, 200, u"sub\\deeper\\");
    TextCopy(member.fileName, 200, u"b é.txt");
    char16_t out[400];
    // Eleven units for "sub/deeper/" and seven for "b é.txt"; the count leaves out the terminator.
    EXPECT_EQ(MemberArgument(member, out, 400), 18u);
    EXPECT_EQ(std::u16string(out), u"sub/deeper/b é.txt");
    // With the terminator 19 units are needed, so 18 is the largest buffer that fails, and failure
    // is told by 0.
    EXPECT_EQ(MemberArgument(member, out, 18), 0u) << "no room for the terminator";
}

class OutputLaunchTest : public CoreTest {
protected:
    void SetUp() override {
        // The base set-up goes first, so that the settings below are applied on top of it.
        CoreTest::SetUp();
        Fake().everyProgramInstalled = false;
        Fake().environment[u"SYSTEMROOT"] = u"C:\\Windows";
        FakeAddFolder(u"C:\\Windows");
        FakeAddFolder(u"C:\\Windows\\system32");
        // The commands name a bare "lister", so the program has to be found through this file in
        // the system folder.
        FakeAddFile(u"C:\\Windows\\system32\\lister.exe", "MZ");
    }

    int32 Launch(const std::u16string& line, std::string* output, uint32 deadline = 120000) {
        // The launcher takes a pointer to writable text, so it is given a copy of the line.
        std::u16string buffer = line;
        CommandOutput got;
        int32 result = LaunchCommandReading(&buffer[0], deadline, &got);
        // On success the bytes belong to the caller, who copies and frees them. On failure there
        // must be nothing to free, and the caller's string stays as it was.
        if (result == Success) {
            *output = std::string((const char*)got.bytes, got.count);
            FreeCommandOutput(&got);
        } else {
            EXPECT_EQ(got.bytes, nullptr);
        }
        return result;
    }
};

// The output comes whole, also when the pipe gives it a little at a time; the command
// gets the pipe as its standard output and runs in a job with or without "&", and only
// "&" makes its exit code count.
TEST_F(OutputLaunchTest, OutputIsReadWholeAndTheCommandRunsInAJob) {
    // At 4096 bytes a time this needs at least 74 reads, so a reader that stops after the first
    // piece would be noticed.
    const std::string big(300000, 'x');
    // Exit code 3 is given twice with the same output: behind ">" the output is kept, behind "&>"
    // it turns into BrokenData. Failing rows expect an empty string although the command wrote
    // something, since partial output is never handed over.
    const struct {
        const char* line;
        ProcessOutcome outcome;
        uint32 peekLimit;
        int32 result;
        std::string output;
    } cases[] = {
        {">lister a", {0, 0, false, false, 0, false, "", false, false, "a\t1\n"}, 0, Success, "a\t1\n"},
        {">lister a", {0, 0, false, false, 0, false, "", false, false, big}, 4096, Success, big},
        {">lister a", {0, 3, false, false, 0, false, "", false, false, "x"}, 0, Success, "x"},
        {"&>lister a", {0, 3, false, false, 0, false, "", false, false, "x"}, 0, BrokenData, ""},
        {">lister a", {0, 0, true, false, 0, false, "", false, false, "cut"}, 0, BrokenData, ""},
        {">lister a", {0, 0, false, false, 0, false, "", true, false, "x"}, 0, InternalError, ""},
    };
    for (const auto& c : cases) {
        // Without this, the size check and index 0 below would see the processes of earlier rows.
        ClearProcesses();
        Fake().processScript = {c.outcome};
        Fake().peekLimit = c.peekLimit;
        std::string output;
        EXPECT_EQ(Launch(FromAscii(c.line), &output), c.result) << c.line << " " << c.outcome.exitCode;
        EXPECT_EQ(output, c.output) << c.line;
        ASSERT_EQ(Fake().processes.size(), 1u);
        EXPECT_TRUE(Fake().processes[0].standardOutput);
        // Only this flag is tested, others may be set. A suspended start lets the process be put
        // in its job before it runs any code.
        EXPECT_EQ(Fake().processes[0].creationFlags & SysCreateSuspended, (uint32)SysCreateSuspended) << "in a job";
    }
}

// The one wait over a command that runs a while: its output is read whole as it comes,
// a little at a time; the wait ends at the command's end, not later, and never past the
// deadline, where the command is ended with its job and nothing is kept; a child that it
// left holding the pipe ends with its job, and the pipe's end is read then. Whatever the
// result, every handle is closed and every watch ended.
TEST_F(OutputLaunchTest, OneWaitReadsAsTheCommandWritesAndKeepsTheDeadline) {
    const std::string big(300000, 'x');
    const struct {
        const char* name;
        uint32 runsFor;
        bool leavesChild;
        bool waitFails;
        uint32 deadline;
        int32 result;
        std::string output;
        uint32 clock;  // the fake's clock once it is over
    } cases[] = {
        {"ends in time", 500, false, false, 120000, Success, big, 500},
        {"runs past its deadline", 5000, false, false, 2000, BrokenData, "", 2000},
        {"a child holds the pipe until its job ends", 500, true, false, 120000, Success, big, 500},
        {"the wait fails", 500, false, true, 120000, InternalError, "", 0},
    };
    for (const auto& c : cases) {
        ClearProcesses();
        ProcessOutcome outcome;
        outcome.standardOutput = big;
        outcome.runsFor = c.runsFor;
        outcome.leavesChild = c.leavesChild;
        outcome.waitFails = c.waitFails;
        Fake().processScript = {outcome};
        Fake().peekLimit = 4096;
        Fake().tickCount = 0;
        Fake().childrenRunning = Fake().processesLeftRunning = 0;
        std::string output;
        EXPECT_EQ(Launch(u">lister a", &output, c.deadline), c.result) << c.name;
        EXPECT_EQ(output.size(), c.output.size()) << c.name;
        EXPECT_TRUE(output == c.output) << c.name;
        EXPECT_EQ(Fake().tickCount, c.clock) << c.name;
        EXPECT_EQ(Fake().childrenRunning, 0u) << c.name;
        EXPECT_EQ(Fake().processesLeftRunning, 0u) << c.name;
        EXPECT_EQ(Fake().openHandles, 0u) << c.name;
        EXPECT_EQ(Fake().pipeWatchesOpen, 0u) << c.name;
        EXPECT_EQ(Fake().pipesClosedWhileWatched, 0u) << c.name;
    }
}

// Output that never ends (a command that writes on and on) fails at the cap, with nothing
// kept; a pipe that cannot be had starts nothing.
TEST_F(OutputLaunchTest, EndlessOutputFailsAtTheCap) {
    Fake().processScript = {{0, 0, true, false, 0, false, "", false, false, std::string(kOutputCapBytes + 1, 'y')}};
    std::string output;
    EXPECT_EQ(Launch(u">lister a", &output), BrokenData);
    EXPECT_TRUE(output.empty());
    ClearProcesses();
    Fake().createPipeError = SysErrorNotEnoughMemory;
    EXPECT_EQ(Launch(u">lister a", &output), OutOfMemory);
    EXPECT_TRUE(Fake().processes.empty());
}

}  // namespace
