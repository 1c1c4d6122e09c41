// The definition file's text: the line reader, the parse into types with the
// terminators written in place, the kinds of a block's lines and the one reader of a
// block, the setting lines, and the matching of paths to types.
#include <string>
#include <utility>
#include <vector>

#include "core_test.h"
#include "text.h"

namespace {

// A decoded definition text with the 32 zero units that a load puts behind it, parsed.
class ParsedText {
public:
    // Parses a private copy, because ParseTypeTable writes zeros into the text it is given. The
    // table holds positions, not pointers, so the accessors below add them to units_, which must
    // not change after the constructor.
    explicit ParsedText(const std::u16string& text) : units_(text) {
        units_.append(32, u'\0');
        ParseTypeTable(&units_[0], &table_);
    }
    // The types array belongs to whoever called the parse. A ParsedText local to a test body is
    // gone before CoreTest::TearDown counts the fake's heap blocks, so freeing here keeps that
    // check at 0. The null test matters as well: a text without types may leave no array, and the
    // fixture reports a free of null as a bad free.
    ~ParsedText() {
        if (table_.types != nullptr) SysHeapFree(table_.types);
    }
    // A copy would hold the same types pointer, and both destructors would free it.
    ParsedText(const ParsedText&) = delete;
    ParsedText& operator=(const ParsedText&) = delete;

    uint32 count() const { return table_.typeCount; }
    const TypeEntry& type(uint32 k) const { return table_.types[k]; }
    const char16_t* text() const { return units_.c_str(); }
    // Reads from patternPos up to the next zero. That zero is the one the parse wrote over the
    // line's end, so a terminator in the wrong place shows up as a pattern that is too long or
    // cut.
    std::u16string pattern(uint32 k) const { return units_.c_str() + table_.types[k].patternPos; }
    // The description text, or "<none>" for a type without one.
    std::u16string description(uint32 k) const {
        // Position 0 can stand for "no description" because a description's text begins behind its
        // colon, at position 1 at the earliest.
        uint32 pos = table_.types[k].descriptionPos;
        return pos != 0 ? std::u16string(units_.c_str() + pos) : u"<none>";
    }
    // Index of the type that the path matches, -1 for none.
    int32 match(const char16_t* path, uint32* blockPos = nullptr) const {
        // A start value that the short test texts do not have as a block position. If a match were
        // reported without setting the block, the search below would find no type and give -2
        // instead of a plausible index.
        uint32 block = 0xDEADu;
        if (!MatchTypeForPath(units_.c_str(), &table_, path, &block)) return -1;
        // Written on a match alone; without one the caller's variable keeps its value.
        if (blockPos != nullptr) *blockPos = block;
        // MatchTypeForPath gives a block position, not an index, so the type is looked up again.
        // The position identifies one type, since each block begins behind its own pattern line.
        for (uint32 k = 0; k < table_.typeCount; k++)
            if (table_.types[k].blockPos == block) return (int32)k;
        return -2;  // a block position of no type
    }

private:
    std::u16string units_;
    TypeTable table_;
};

class DefinitionTextTest : public CoreTest {};

// A decoded definition text as a load leaves it, not parsed: followed by 32 zero units.
std::u16string AsLoaded(const std::u16string& text) { return text + std::u16string(32, u'\0'); }

// The worked example file: an archive definition with CR LF line ends and a wholly
// empty line 5.
const char16_t kWorkedExample[] =
    u"; archive types\r\n"
    u":Tape archives\r\n"
    u"*.tar;*.tgz\r\n"
    u"tarx.exe -x %src% -o %dst%\r\n"
    u"\r\n"
    u":Cabinet files\r\n"
    u"*.cab\r\n"
    u"; extract everything\r\n"
    u"cabtool.exe extract %src% %dst%\r\n"
    u"*.*\r\n"
    u"anyconv.exe %src% %dst%\r\n";

TEST_F(DefinitionTextTest, WorkedExamplePositions) {
    // In units from the start: the comment takes 15 and its CR LF 2, so the description line
    // begins at 17 and its text at 18. It ends at 31, the pattern begins at 33 and ends at 44, and
    // the block begins at 46. The same count gives 77, 92 and 99 for the second type, whose block
    // starts with a comment line.
    ParsedText parsed(kWorkedExample);
    ASSERT_EQ(parsed.count(), 3u);
    const struct {
        uint32 patternPos, descriptionPos, blockPos;
        std::u16string pattern, description;
    } expected[] = {
        {33, 18, 46, u"*.tar;*.tgz", u"Tape archives"},
        {92, 77, 99, u"*.cab", u"Cabinet files"},
        {154, 0, 159, u"*.*", u"<none>"},
    };
    // The numbers and the texts are both compared: a right position with a misplaced terminator
    // passes the first three checks and fails the last two.
    for (uint32 k = 0; k < 3; k++) {
        EXPECT_EQ(parsed.type(k).patternPos, expected[k].patternPos) << "type " << k;
        EXPECT_EQ(parsed.type(k).descriptionPos, expected[k].descriptionPos) << "type " << k;
        EXPECT_EQ(parsed.type(k).blockPos, expected[k].blockPos) << "type " << k;
        EXPECT_EQ(parsed.pattern(k), expected[k].pattern) << "type " << k;
        EXPECT_EQ(parsed.description(k), expected[k].description) << "type " << k;
    }
}

TEST_F(DefinitionTextTest, WorkedExampleTerminatorsAndNothingElse) {
    ParsedText parsed(kWorkedExample);
    // Measured on the untouched array, because the parsed copy now has a zero at 31 and would
    // appear to end there. It also keeps the 32 zeros of padding out of the scan.
    const uint32 length = TextLength(kWorkedExample);
    std::vector<uint32> zeros;
    for (uint32 i = 0; i < length; i++)
        if (parsed.text()[i] == 0) zeros.push_back(i);
    // One zero for each description and pattern, five for three types of which the last has no
    // description. Each replaces the CR directly behind the text; the LF after it, such as the one
    // at 32, stays.
    EXPECT_EQ(zeros, (std::vector<uint32>{31, 44, 90, 97, 157}));
    // The command lines are left as they were.
    EXPECT_EQ(std::u16string(parsed.text() + 46, 26), u"tarx.exe -x %src% -o %dst%");
    // Nothing follows the last command that would need a terminator, so its line break is still in
    // the text.
    EXPECT_EQ(std::u16string(parsed.text() + 159), u"anyconv.exe %src% %dst%\r\n");
}

TEST_F(DefinitionTextTest, WorkedExampleMatches) {
    ParsedText parsed(kWorkedExample);
    // The extension is what follows the last dot of the whole path. For "C:\Data.old\README" that
    // is "old\README", which no named pattern equals but *.* accepts. "README" has no dot, so even
    // *.* does not take it.
    const struct {
        const char16_t* path;
        int32 type;
    } cases[] = {
        {u"C:\\x\\a.TGZ", 0},
        {u"e.Tar", 0},
        {u"b.cab", 1},
        {u"c.zip", 2},
        {u"d.tar.gz", 2},              // only gz is the extension
        {u"C:\\Data.old\\README", 2},  // the last dot lies in a folder name
        {u"README", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed.match(c.path), c.type) << Narrow(c.path);
}

TEST_F(DefinitionTextTest, WorkedExampleWithABlankOnLineFiveDefinesTheFirstTypeAlone) {
    std::u16string text = kWorkedExample;
    text.replace(text.find(u"\r\n\r\n") + 2, 0, u" ");
    ParsedText parsed(text);
    ASSERT_EQ(parsed.count(), 1u);
    EXPECT_EQ(parsed.pattern(0), u"*.tar;*.tgz");
    EXPECT_EQ(parsed.match(u"b.cab"), -1);
}

// Type lists as "pattern|description" per type.
std::vector<std::u16string> TypesOf(const std::u16string& text) {
    // The parsed text is local, so pattern and description are copied into strings before it goes
    // away.
    ParsedText parsed(text);
    std::vector<std::u16string> types;
    for (uint32 k = 0; k < parsed.count(); k++) types.push_back(parsed.pattern(k) + u"|" + parsed.description(k));
    return types;
}

TEST_F(DefinitionTextTest, WhichLinesMakeTypes) {
    using List = std::vector<std::u16string>;
    // Most rows follow from how lines are read: a run of CR and LF is taken together with the line
    // before it, so an empty line comes up only at the very start of the text or where a line
    // holds nothing but blanks and tabs. Such a line ends the list. The row with a NUL passes its
    // length of 11, since a string built from the pointer alone would stop at the NUL and leave
    // out the second pattern.
    const struct {
        const char* name;
        std::u16string text;
        List types;
    } cases[] = {
        {"a leading line break ends the list at once", u"\r\n*.png\r\nconv\r\n", {}},
        {"a leading LF alone too", u"\n*.png\nconv\n", {}},
        {"a leading line of blanks", u"   \r\n*.png\r\nconv\r\n", {}},
        {"a line of blanks between two types hides the second", u"*.a\r\nx\r\n  \r\n*.b\r\ny\r\n", {u"*.a|<none>"}},
        {"a line of tabs does the same", u"*.a\r\nx\r\n\t\t\r\n*.b\r\n", {u"*.a|<none>"}},
        {"a wholly empty line hides nothing", u"*.a\r\nx\r\n\r\n\r\n*.b\r\ny\r\n", {u"*.a|<none>", u"*.b|<none>"}},
        {"CR alone and LF alone end lines", u":A\r*.a\rx\n:B\n*.b", {u"*.a|A", u"*.b|B"}},
        {"lines before the first pattern belong to no type", u"EnableGetPictureInfo\r\nconv\r\n*.a\r\n",
         {u"*.a|<none>"}},
        {"a comment between description and pattern", u":Pictures\r\n; note\r\n*.png\r\n", {u"*.png|Pictures"}},
        {"of two descriptions the second counts", u":First\r\n:Second\r\n*.png\r\n", {u"*.png|Second"}},
        {"blanks before the colon go, those after it stay", u"  \t:  two words\r\n*.png\r\n",
         {u"*.png|  two words"}},
        {"trailing blanks and tabs are not part of the texts", u":Desc \t \r\n*.png\t \t\r\n", {u"*.png|Desc"}},
        {"a pattern keeps its leading blanks", u"  \t*.png\r\n", {u"  \t*.png|<none>"}},
        {"a lone colon gives an empty description", u":\r\n*.png\r\n", {u"*.png|"}},
        {"a colon followed by blanks only gives an empty description", u":   \r\n*.png\r\n", {u"*.png|"}},
        {"a description inside a block describes the next type", u"*.a\r\nx\r\n:B files\r\ny\r\n*.b\r\nz\r\n",
         {u"*.a|<none>", u"*.b|B files"}},
        {"a description is used once", u":A\r\n*.a\r\n*.b\r\n", {u"*.a|A", u"*.b|<none>"}},
        {"a description after the last pattern describes nothing", u"*.a\r\n:orphan\r\n", {u"*.a|<none>"}},
        {"a pattern on the last line without a line break", u"*.a", {u"*.a|<none>"}},
        {"a NUL ends the text", std::u16string(u"*.a\r\n\0*.b\r\n", 11), {u"*.a|<none>"}},
        {"no pattern line at all", u"; nothing\r\nconv\r\n", {}},
        {"an empty text", u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TypesOf(c.text), c.types) << c.name;
}

// The line of each type as an editor numbers it, though the parse writes terminators over
// line breaks (of LF-only files too).
TEST_F(DefinitionTextTest, PatternLineNumbers) {
    const struct {
        const char* name;
        std::u16string text;
        std::vector<uint32> lines;
    } cases[] = {
        {"CR LF", u"; c\r\n:A\r\n*.a\r\nx\r\n:B\r\n*.b\r\ny\r\n", {3, 6}},
        {"LF alone, which the terminators cover", u":A\n*.a\n:B\n*.b\n:C\n*.c\n", {2, 4, 6}},
        {"CR alone", u":A\r*.a\rx\r*.b\r", {2, 4}},
        {"wholly empty lines count", u"*.a\r\n\r\n\r\n*.b\n\n*.c\r\r*.d", {1, 4, 6, 8}},
        {"blanks behind a pattern", u"*.a  \r\n*.b\t\n*.c", {1, 2, 3}},
        {"setting lines above the types", u"CommandTimeout=5\r\nEnableGetPictureInfo\r\n\r\n*.a\r\n", {4}},
    };
    for (const auto& c : cases) {
        ParsedText parsed(c.text);
        std::vector<uint32> lines;
        for (uint32 k = 0; k < parsed.count(); k++) lines.push_back(parsed.type(k).line);
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST_F(DefinitionTextTest, BlockStartsAfterThePatternLineBreakAndEmptyLines) {
    // The whole run of line breaks behind the pattern is skipped. In "*.a\r\n\r\n\n\rx" the
    // pattern takes 3 units and the run 6, so the block begins at 9. Without a line break the
    // block position is the end of the text, where a reader finds no line.
    const struct {
        const char* name;
        std::u16string text;
        uint32 blockPos;
    } cases[] = {
        {"CR LF", u"*.a\r\nx", 5},
        {"wholly empty lines after the pattern", u"*.a\r\n\r\n\n\rx", 9},
        {"no line break: the end of the text", u"*.a", 3},
        {"trailing blanks on the pattern line", u"*.a  \r\nx", 7},
    };
    for (const auto& c : cases) {
        ParsedText parsed(c.text);
        ASSERT_EQ(parsed.count(), 1u) << c.name;
        EXPECT_EQ(parsed.type(0).blockPos, c.blockPos) << c.name;
    }
}

TEST_F(DefinitionTextTest, OverLongLinesAreClassedByTheirFirstCharacterAndKeptWhole) {
    // The line is 3012 units long, and *.jpg stands behind the filler. A match on it shows that
    // patterns are compared in the text itself and not in a shortened copy of the line.
    std::u16string pattern = u"*.png;" + std::u16string(3000, u'x') + u";*.jpg";
    std::u16string description = u":" + std::u16string(2500, u'd');
    // The long command between description and pattern is passed over without dropping the
    // description, so the one type still gets it.
    ParsedText parsed(description + u"\r\n" + std::u16string(4000, u'c') + u"\r\n" + pattern + u"\r\nconv\r\n");
    ASSERT_EQ(parsed.count(), 1u);
    EXPECT_EQ(parsed.pattern(0), pattern);
    EXPECT_EQ(parsed.description(0), description.substr(1));
    EXPECT_EQ(parsed.match(u"a.jpg"), 0);
}

// Whichever block the parse cannot have (its line, the table), it gives no types and
// keeps no block.
TEST_F(DefinitionTextTest, TableThatCannotBeAllocatedLeavesNoTypes) {
    uint64 refused = 0;
    // Refuses the first allocation of the parse, then the second, and so on, until a round ends
    // with nothing refused. By then every allocation of the parse has failed once, however many it
    // makes, so the test needs no fixed count.
    for (uint64 n = 1;; n++) {
        // Made anew in each round, because an earlier parse may already have written terminators
        // into it.
        std::u16string text = u"*.a\r\n*.b\r\n";
        text.append(32, u'\0');
        // The number is absolute, counted over the life of the fake, so the n-th allocation from
        // here on is the current count plus n.
        Fake().failAllocationNumber = Fake().heapAllocations + n;
        // Emptied for each round, so that an empty list after the parse means this round refused
        // nothing.
        Fake().failedAllocationSizes.clear();
        const std::set<void*> before = LiveHeapBlocks();
        TypeTable table;
        int32 parsed = ParseTypeTable(&text[0], &table);
        if (Fake().failedAllocationSizes.empty()) {
            // The round without a refusal must also succeed, which shows that the zeros in the
            // other rounds come from the refusals and not from the text.
            EXPECT_EQ(parsed, 1);
            EXPECT_EQ(table.typeCount, 2u);
            SysHeapFree(table.types);
            break;
        }
        refused++;
        EXPECT_EQ(parsed, 0) << "block " << n;
        EXPECT_EQ(table.typeCount, 0u) << "block " << n;
        EXPECT_EQ(table.types, nullptr) << "block " << n;
        // Compares sets of blocks and not their number, so a block that is freed while another
        // leaks does not cancel out.
        EXPECT_EQ(LiveHeapBlocks(), before) << "block " << n;
    }
    // Without this the test would pass with no failure tried if the parse took its memory from
    // somewhere the fake does not count.
    EXPECT_GE(refused, 1u);
    Fake().failAllocationNumber = 0;
}

TEST_F(DefinitionTextTest, PatternMatching) {
    // After a dot in the pattern line, the path's extension must be followed by ; or by the end of
    // the line. In "*.jpg *.png" a blank follows jpg, so x.jpg fails while x.png matches. In
    // "*.tar.gz" a dot follows tar, so a.tar fails, but gz reaches the end. Letters are compared
    // with bit 0x20 ignored, which also pairs characters that are no letters: [ is 0x5B and { is
    // 0x7B. A path ending in a dot has an empty extension, so its pattern needs a dot directly
    // before ; or the end.
    const struct {
        const char* name;
        std::u16string patterns;  // one type per line
        const char16_t* path;
        int32 type;
    } cases[] = {
        {"patterns separated by a blank: the second matches", u"*.jpg *.png", u"x.png", 0},
        {"patterns separated by a blank: the first does not", u"*.jpg *.png", u"x.jpg", -1},
        {"patterns separated by ;", u"*.jpg;*.png", u"x.jpg", 0},
        {"a longer pattern sharing a prefix", u"*.jpeg;*.jpg", u"x.jpg", 0},
        {"tar.gz matches the extension gz", u"*.tar.gz", u"a.gz", 0},
        {"tar.gz matches a .tar.gz path", u"*.tar.gz", u"a.tar.gz", 0},
        {"tar.gz does not match tar", u"*.tar.gz", u"a.tar", -1},
        {"letters without regard to case", u"*.tar", u"X.TaR", 0},
        {"lower case path, upper case pattern", u"*.TAR", u"x.tar", 0},
        {"bit 0x20 pairs [ with {", u"*.[a", u"x.{A", 0},
        {"bit 0x20 pairs @ with `", u"*.a@", u"x.a`", 0},
        {"an extension longer than the pattern", u"*.png", u"x.pngx", -1},
        {"an extension shorter than the pattern", u"*.png", u"x.pn", -1},
        {".* matches any path with a dot", u"*.*", u"x.anything", 0},
        {".* inside a pattern line", u"*.png;.*", u"x.gif", 0},
        {".* and a dot in a folder name", u"*.*", u"C:\\a.b\\file", 0},
        {".* and no dot at all", u"*.*", u"README", -1},
        {"a path ending in a dot and a normal pattern", u"*.png", u"x.", -1},
        {"a path ending in a dot and a dot at the end", u"*.png;*.", u"x.", 0},
        {"a path ending in a dot and a dot before ;", u"*.;*.png", u"x.", 0},
        {"a path ending in a dot and .*", u"*.*", u"x.", 0},
        {"an empty path", u"*.*", u"", -1},
        {"the first matching type wins", u"*.png\r\n*.*", u"x.png", 0},
        {"a later type when the first does not match", u"*.png\r\n*.*", u"x.gif", 1},
        {"a pattern without a dot matches nothing", u"*png", u"x.png", -1},
    };
    for (const auto& c : cases) {
        ParsedText parsed(c.patterns);
        EXPECT_EQ(parsed.match(c.path), c.type) << c.name;
    }
}

TEST_F(DefinitionTextTest, MatchGivesTheBlockPositionOfTheType) {
    ParsedText parsed(u"*.a\r\nx\r\n*.b\r\ny\r\n");
    uint32 block = 0;
    // ASSERT, because the checks below read the text at block, which is set only on a match.
    ASSERT_EQ(parsed.match(u"f.b", &block), 1);
    EXPECT_EQ(block, 13u);
    EXPECT_EQ(std::u16string(parsed.text() + block, 1), u"y");
}

// ReadDefinitionLine over a text, from a position, with a capacity.
TEST_F(DefinitionTextTest, ReadDefinitionLine) {
    // The capacity includes the terminator, so 4 keeps three characters, and tabs left out do not
    // count against it. The position moves past the full line and its run of line breaks even when
    // the line was cut: "abcdefgh\r\n" with capacity 4 gives "abc" and position 10. At a NUL it
    // stops on the NUL itself.
    const struct {
        const char* name;
        std::u16string text;
        uint32 start;
        uint32 cap;
        std::u16string line;
        uint32 next;
    } cases[] = {
        {"CR LF", u"abc\r\ndef", 0, 64, u"abc", 5},
        {"from the middle of the text", u"abc\r\ndef", 5, 64, u"def", 8},
        {"leading blanks and tabs skipped", u" \t abc\r\n", 0, 64, u"abc", 8},
        {"tabs inside left out", u"a\tb\t\tc", 0, 64, u"abc", 6},
        {"trailing spaces dropped", u"abc   \r\nx", 0, 64, u"abc", 8},
        {"a trailing tab left out", u"abc\t\r\n", 0, 64, u"abc", 6},
        // Only spaces at the very end are dropped; a space before a trailing tab stays.
        {"a space before a trailing tab", u"abc \t\r\n", 0, 64, u"abc ", 7},
        {"spaces after a trailing tab", u"abc\t  \r\n", 0, 64, u"abc", 8},
        {"a run of CR and LF is one line break", u"abc\r\n\r\n\n\rdef", 0, 64, u"abc", 9},
        {"no line break: the position stops at the end", u"abc", 0, 64, u"abc", 3},
        {"a leading line break is an empty line", u"\r\nabc", 0, 64, u"", 2},
        {"a line of blanks is an empty line", u" \t \r\nabc", 0, 64, u"", 5},
        {"blanks up to the end of the text", u"   ", 0, 64, u"", 3},
        {"an over-long line is cut and the rest skipped", u"abcdefgh\r\nxyz", 0, 4, u"abc", 10},
        {"tabs take no room in the buffer", u"a\tb\tc\td\r\n", 0, 3, u"ab", 9},
        {"a capacity of one gives an empty line", u"abc\r\nx", 0, 1, u"", 5},
        {"a NUL ends the line", std::u16string(u"ab\0cd", 5), 0, 64, u"ab", 2},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text + std::u16string(32, u'\0');
        // Filled with # and 8 units longer than the capacity given, so the unit directly behind
        // the capacity shows whether the reader went too far.
        std::u16string buffer(c.cap + 8, u'#');
        uint32 position = c.start;
        // The result is 1 for an empty line too. Callers tell an empty line from the end of the
        // text by this result, not by the buffer.
        EXPECT_EQ(ReadDefinitionLine(text.c_str(), &position, &buffer[0], c.cap), 1) << c.name;
        EXPECT_EQ(std::u16string(buffer.c_str()), c.line) << c.name;
        EXPECT_EQ(buffer[c.cap], u'#') << c.name << ": wrote past the capacity";
        EXPECT_EQ(position, c.next) << c.name;
    }
}

TEST_F(DefinitionTextTest, ReadDefinitionLineAtTheEndChangesNothing) {
    const std::u16string text = std::u16string(u"abc\r\n", 5) + std::u16string(32, u'\0');
    // 5 is the first zero behind the text and 20 lies inside the padding; both count as the end. A
    // loop that reads until 0 therefore still has its last line in the buffer and its position
    // unmoved.
    for (uint32 start : {5u, 20u}) {
        std::u16string buffer(8, u'#');
        uint32 position = start;
        EXPECT_EQ(ReadDefinitionLine(text.c_str(), &position, &buffer[0], 8), 0);
        EXPECT_EQ(position, start);
        EXPECT_EQ(buffer, std::u16string(8, u'#'));
    }
}

// The kind of a block's line as ReadDefinitionLine gives it, and the command behind the word
// of a listing or member line.
TEST_F(DefinitionTextTest, BlockLineKinds) {
    // The word of a listing or member line must be followed by a blank and then by a command;
    // otherwise the line is an ordinary directive. Any line that starts with [ is a section,
    // whatever follows. A description is classed as a comment here, although a block does end at
    // one in a parsed text.
    const struct {
        const char16_t* line;
        BlockLineKind kind;
        const char16_t* command;  // null: none
    } cases[] = {
        {u"!slt &>7zz l -slt -ba \"%src%\"", BlockLineKind::ListSevenZip, u"&>7zz l -slt -ba \"%src%\""},
        {u"!tabs   lister \"%src%\"", BlockLineKind::ListTabs, u"lister \"%src%\""},
        {u"!member &>7zz x \"%src%\" -o\"%dst%\" -- \"%member%\"", BlockLineKind::Member,
         u"&>7zz x \"%src%\" -o\"%dst%\" -- \"%member%\""},
        {u"!slt", BlockLineKind::Directive, nullptr},       // no command
        {u"!slt   ", BlockLineKind::Directive, nullptr},    // nothing but blanks
        {u"!sltx cmd", BlockLineKind::Directive, nullptr},  // another word
        {u"!SLT cmd", BlockLineKind::Directive, nullptr},   // lower case only, as every directive
        {u"!l", BlockLineKind::Directive, nullptr},         // echo stays echo
        {u"!", BlockLineKind::Directive, nullptr},
        {u"slt cmd", BlockLineKind::Command, nullptr},
        {u"&>7zz x", BlockLineKind::Command, nullptr},
        {u"?converting %src%", BlockLineKind::Message, nullptr},
        {u"; a comment", BlockLineKind::Comment, nullptr},
        {u":A description", BlockLineKind::Comment, nullptr},
        {u"[preview]", BlockLineKind::Section, nullptr},
        {u"[notes]", BlockLineKind::Section, nullptr},
        {u"[", BlockLineKind::Section, nullptr},
        {u"*.other", BlockLineKind::End, nullptr},
        {u"", BlockLineKind::End, nullptr},
    };
    for (const auto& c : cases) {
        // Set to a value that is not null, so the null expected for kinds without a command shows
        // that the call wrote it and did not just leave the pointer alone.
        const char16_t* command = u"#";
        EXPECT_EQ(ClassifyBlockLine(c.line, &command), c.kind) << Narrow(c.line);
        if (c.command == nullptr)
            EXPECT_EQ(command, nullptr) << Narrow(c.line);
        else
            EXPECT_EQ(std::u16string(command), c.command) << Narrow(c.line);
    }
}

// The one reader of a command block, over a parsed text: the lines it gives and where it
// stops, for the runner, the listing and morvhost check alike.
TEST_F(DefinitionTextTest, BlockReaderLinesAndWhereBlocksEnd) {
    using Lines = std::vector<std::pair<BlockLineKind, std::u16string>>;
    // Several ends come from the text and not from the kind of a line. In the row with ":B" the
    // parse has put a zero behind B, since *.b follows: the reader passes over ":B" as a comment,
    // then stands on the zero and stops, so "conv b" is not given. Wholly empty lines go with the
    // line break before them and end nothing, while a line of blanks is read as an empty line,
    // which is an end.
    const struct {
        const char* name;
        std::u16string block;  // below the pattern line "*.a"
        Lines lines;
    } cases[] = {
        {"every kind, comments passed over",
         u"!c\r\n?m\r\n; c\r\nconv a\r\n!tabs t\r\n!member m\r\n!slt s\r\n",
         {{BlockLineKind::Directive, u"!c"},
          {BlockLineKind::Message, u"?m"},
          {BlockLineKind::Command, u"conv a"},
          {BlockLineKind::ListTabs, u"!tabs t"},
          {BlockLineKind::Member, u"!member m"},
          {BlockLineKind::ListSevenZip, u"!slt s"}}},
        {"a section line, then listing lines", u"conv a\r\n[notes]\r\n!tabs t\r\n!member m\r\n",
         {{BlockLineKind::Command, u"conv a"}}},
        {"the preview section", u"!tabs t\r\n[preview]\r\n!member m\r\n", {{BlockLineKind::ListTabs, u"!tabs t"}}},
        {"a section line first", u"[notes]\r\nconv a\r\n", {}},
        {"a line of blanks", u"conv a\r\n \t\r\nconv b\r\n", {{BlockLineKind::Command, u"conv a"}}},
        {"wholly empty lines end nothing", u"conv a\r\n\r\n\nconv b\r\n",
         {{BlockLineKind::Command, u"conv a"}, {BlockLineKind::Command, u"conv b"}}},
        {"the next type", u"conv a\r\n*.b\r\nconv b\r\n", {{BlockLineKind::Command, u"conv a"}}},
        {"a description line", u"conv a\r\n:B\r\nconv b\r\n*.b\r\nconv c\r\n",
         {{BlockLineKind::Command, u"conv a"}}},
        {"the end of the text", u"conv a", {{BlockLineKind::Command, u"conv a"}}},
    };
    for (const auto& c : cases) {
        ParsedText parsed(u"*.a\r\n" + c.block);
        ASSERT_GE(parsed.count(), 1u) << c.name;
        std::u16string buffer(64, u'#');
        // The reader starts at the block position from the parse and puts each line into the one
        // buffer of 64 units.
        BlockReader reader = {parsed.text(), parsed.type(0).blockPos, &buffer[0], 64, 0};
        BlockLine line;
        Lines read;
        while (NextBlockLine(&reader, &line)) {
            // Copied at once, because the next call writes its line into the same buffer.
            std::u16string text = buffer.c_str();
            // The line read and the text agree unit for unit here because no line that is given
            // has a tab inside; the reader leaves such tabs out of the buffer.
            EXPECT_EQ(std::u16string(parsed.text() + line.start, text.size()), text) << c.name << ": where it begins";
            read.push_back({line.kind, text});
        }
        EXPECT_EQ(read, c.lines) << c.name;
        // The end must hold on a second call. In the row with "[notes]" more listing lines follow,
        // and a caller that asks again must not be given them.
        EXPECT_EQ(NextBlockLine(&reader, &line), 0) << c.name << ": read on after the end";
    }
}

// The deadline that a text sets for "&" commands: its CommandTimeout= line is read as every
// other line (blanks and tabs in front skipped, tabs inside left out), and counts only above
// the first type and its description, in the text as loaded and as parsed alike.
TEST_F(DefinitionTextTest, CommandTimeoutSettingLine) {
    // The file gives seconds and the reader milliseconds, so 600 becomes 600000. The first line
    // with the word decides: if its value is not a plain number the default applies, and a good
    // line below it is not tried. 0 is a valid value of its own, distinct from the default, and a
    // value too large is held to kLongestCommandTimeout. In the row without types, the line of
    // blanks ends the list before *.a, so that pattern defines nothing and does not end the
    // setting lines.
    const struct {
        const char* name;
        std::u16string text;
        uint32 milliseconds;
    } cases[] = {
        {"the first line", u"CommandTimeout=600\r\n*.a\r\nconv\r\n", 600000},
        {"below a comment", u"; slow\r\nCommandTimeout=600\r\n:A\r\n*.a\r\nconv\r\n", 600000},
        {"indented by blanks", u"  CommandTimeout=600\r\n*.a\r\nconv\r\n", 600000},
        {"indented by a tab", u"\tCommandTimeout=600\r\n*.a\r\nconv\r\n", 600000},
        {"tabs inside are left out", u"Command\tTimeout=\t6\t00\t\r\n*.a\r\n", 600000},
        {"trailing blanks", u"CommandTimeout=600  \t \r\n*.a\r\n", 600000},
        {"carriage returns alone", u"; slow\rCommandTimeout=600\r*.a\rconv\r", 600000},
        {"two in a row: the first counts", u"CommandTimeout=5\r\nCommandTimeout=600\r\n*.a\r\n", 5000},
        {"two in a row, the first indented", u" CommandTimeout=5\r\nCommandTimeout=600\r\n*.a\r\n", 5000},
        {"a file without types: the whole text", u"; x\r\n \r\n*.a\r\nCommandTimeout=600\r\n", 600000},
        {"0: no deadline", u"CommandTimeout=0\r\n*.a\r\n", 0},
        {"more than a setting can ask for", u"CommandTimeout=99999999999999999999\r\n*.a\r\n",
         kLongestCommandTimeout},
        {"none", u"; slow\r\n*.a\r\nconv\r\n", kProcessEndWait},
        {"below the first description", u":A\r\nCommandTimeout=600\r\n*.a\r\nconv\r\n", kProcessEndWait},
        {"below the first type, where it is a command", u"*.a\r\nCommandTimeout=600\r\nconv\r\n", kProcessEndWait},
        {"other letter case", u"commandtimeout=600\r\n*.a\r\n", kProcessEndWait},
        {"a value that is no number: the default, and no later line",
         u"CommandTimeout=x\r\nCommandTimeout=600\r\n*.a\r\n", kProcessEndWait},
        {"a blank inside the value", u"CommandTimeout=6 00\r\n*.a\r\n", kProcessEndWait},
        {"a blank before the value", u"CommandTimeout= 600\r\n*.a\r\n", kProcessEndWait},
        {"no value", u"CommandTimeout=\r\n*.a\r\n", kProcessEndWait},
    };
    for (const auto& c : cases) {
        ParsedText parsed(c.text);
        EXPECT_EQ(ReadCommandTimeout(parsed.text()), c.milliseconds) << c.name;
        // Both forms must agree because the setting can be read before or after the parse. For a
        // file with types, the terminators lie behind the first type's description or pattern,
        // past the last line that counts as a setting.
        EXPECT_EQ(ReadCommandTimeout(AsLoaded(c.text).c_str()), c.milliseconds) << c.name << ", not parsed";
    }
}

// The archive cache's line is read by the same reader as every setting line.
TEST_F(DefinitionTextTest, ArchiveCacheSettingLine) {
    // 0 is an answer here and not the sign of an absent line, which gives the default instead. A
    // value must be digits to its end: "1 GB" is not read as 1.
    const struct {
        const char* name;
        std::u16string text;
        uint32 megabytes;
    } cases[] = {
        {"a size", u"ArchiveCache=256\r\n*.zip\r\nunzip\r\n", 256},
        {"0: the last archive only", u"; keep less\r\nArchiveCache=0\r\n:Zip\r\n*.zip\r\nunzip\r\n", 0},
        {"indented, beside another setting", u"CommandTimeout=600\r\n \tArchiveCache=4096\r\n*.zip\r\n", 4096},
        {"two in a row: the first counts", u"ArchiveCache=5\r\nArchiveCache=600\r\n*.zip\r\n", 5},
        {"none", u"; archives\r\n*.zip\r\nunzip\r\n", kDefaultArchiveCacheMegabytes},
        {"below the first type, where it is a command", u"*.zip\r\nArchiveCache=1\r\n", kDefaultArchiveCacheMegabytes},
        {"other letter case", u"archivecache=1\r\n*.zip\r\n", kDefaultArchiveCacheMegabytes},
        {"a value that is no number", u"ArchiveCache=1 GB\r\n*.zip\r\n", kDefaultArchiveCacheMegabytes},
        {"no value", u"ArchiveCache=\r\n*.zip\r\n", kDefaultArchiveCacheMegabytes},
    };
    for (const auto& c : cases) {
        ParsedText parsed(c.text);
        EXPECT_EQ(ReadArchiveCache(parsed.text()), c.megabytes) << c.name;
        EXPECT_EQ(ReadArchiveCache(AsLoaded(c.text).c_str()), c.megabytes) << c.name << ", not parsed";
    }
}

// Where a setting line stands, as morvhost check names it: the line from its start, blanks
// in front included, and the value after the word; the same before the parse.
TEST_F(DefinitionTextTest, SettingLinePositions) {
    // kSettingOnLine follows the line reader: in "; x\r\n \tW\t=\t1" the line begins at 5 with its
    // blank, the tabs around = are skipped, and the value is at 11. kSettingAfterLineFeed wants
    // the word unchanged directly behind an LF, so it misses the first line, an indented word and
    // a tab inside the word. With the word "W" the value position is 6, on the = itself.
    const struct {
        const char* name;
        std::u16string text;
        const char16_t* word;
        SettingPlacement placement;
        int32 found;
        uint32 lineStart;
        uint32 valueStart;
    } cases[] = {
        {"on a line: blanks in front, tabs inside", u"; x\r\n \tW\t=\t1\r\n*.a\r\n", u"W=", kSettingOnLine, 1, 5, 11},
        {"on a line: behind a run of line breaks", u"; x\r\n\r\n\nW=1\r\n*.a\r\n", u"W=", kSettingOnLine, 1, 8, 10},
        {"on a line: the file's first line", u"W=1\r\n*.a\r\n", u"W=", kSettingOnLine, 1, 0, 2},
        {"on a line: the first of two", u"; x\r\nW=1\r\nW=2\r\n*.a\r\n", u"W=", kSettingOnLine, 1, 5, 7},
        {"on a line: below the first description", u":d\r\nW=1\r\n*.a\r\n", u"W=", kSettingOnLine, 0, 0, 0},
        {"after a line feed", u"; x\r\nW=1\r\n*.a\r\n", u"W", kSettingAfterLineFeed, 1, 5, 6},
        {"after a line feed: not indented", u"; x\r\n W=1\r\n*.a\r\n", u"W", kSettingAfterLineFeed, 0, 0, 0},
        {"after a line feed: no tab inside", u"; x\r\nW\t=1\r\n*.a\r\n", u"W=", kSettingAfterLineFeed, 0, 0, 0},
        {"after a line feed: not the first line", u"W=1\r\n*.a\r\n", u"W", kSettingAfterLineFeed, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ParsedText parsed(c.text);
        const std::u16string loaded = AsLoaded(c.text);
        for (const char16_t* text : {parsed.text(), loaded.c_str()}) {
            const std::string name = std::string(c.name) + (text == loaded.c_str() ? ", not parsed" : "");
            // Starts as zeros, so the rows with found 0 also check that a failed search leaves no
            // position behind.
            SettingLine line = {0, 0};
            EXPECT_EQ(FindSettingLine(text, c.word, c.placement, &line), c.found) << name;
            EXPECT_EQ(line.lineStart, c.lineStart) << name;
            EXPECT_EQ(line.valueStart, c.valueStart) << name;
        }
    }
}

// Setting lines end where the parse takes the first description or pattern line; when it
// takes no pattern line, the file defines no type and they run to the end of the text.
// Each text shows with "|" where they end.
TEST_F(DefinitionTextTest, SettingLinesEndAtTheFirstTypeAndItsDescription) {
    // The end is the start of the line, so blanks before a colon lie behind it: in the second row
    // it is 5, not 7. A description alone does not end the setting lines; a pattern line that the
    // parse takes must follow, or the end is the text's length.
    const std::pair<const char*, std::u16string> cases[] = {
        {"at the first pattern line", u"; x\r\nW=1\r\n|*.a\r\nconv\r\n"},
        {"at the first description, blanks in front included", u"; x\r\n| \t:A\r\n*.a\r\n:B\r\n*.b\r\n"},
        {"at the first line", u"|*.a\r\nconv\r\n"},
        {"behind carriage returns alone", u"; x\rW=1\r|*.a\r"},
        {"no pattern line: the whole text", u"; x\r\n:A\r\nW=1\r\n|"},
        {"a line of blanks before the first type: the whole text", u"; x\r\n \r\n*.a\r\nW=1\r\n|"},
        {"a line break first: the whole text", u"\r\n*.a\r\n|"},
        {"an empty text", u"|"},
    };
    for (const auto& [name, marked] : cases) {
        // The marker's index is also the expected result, since nothing before it is removed. The
        // marker must come out before the call, or it would be part of the line it stands before.
        const size_t end = marked.find(u'|');
        const std::u16string text = marked.substr(0, end) + marked.substr(end + 1);
        EXPECT_EQ(SettingLinesEnd(AsLoaded(text).c_str()), end) << name;
    }
}

TEST_F(DefinitionTextTest, TerminateLineInPlace) {
    // The zero goes directly behind the last unit that is not a blank or control character,
    // looking back from the position. For "*.a\r\nx" from 5 that passes LF and CR and lands on 3,
    // while the x at 5 is left out of the search.
    const struct {
        const char* name;
        std::u16string text;
        uint32 position;
        uint32 zeroAt;
    } cases[] = {
        {"over a line break", u"*.a\r\nx", 5, 3},
        {"over blanks, tabs and control characters", u"*.a \t\x01\r\nx", 7, 3},
        {"at the end of the text", u"*.a", 3, 3},
    };
    for (const auto& c : cases) {
        // The padding makes position 3 of the last row a unit inside the string, so writing there
        // is within bounds.
        std::u16string text = c.text + std::u16string(4, u'\0');
        TerminateLineInPlace(&text[0], c.position);
        EXPECT_EQ(text[c.zeroAt], 0) << c.name;
        EXPECT_EQ(text.substr(0, c.zeroAt), c.text.substr(0, c.zeroAt)) << c.name;
    }
}

}  // namespace
