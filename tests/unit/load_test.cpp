// Where the definition file lies, how it is read and decoded, and what a failed load
// shows to the user.
#include <string>
#include <vector>

#include "core_test.h"
#include "text.h"

namespace {

// Gets the path that GetDefinitionFilePath chooses and compares it with the expected one. The
// files these tests add matter through their existence and their names, as the comparison does not
// look at what they hold.
class DefinitionLocationTest : public CoreTest {
protected:
    // The buffer is eight units longer than the limit and filled with '#', so a write into the
    // first unit past kPathUnits shows as a changed character. Going through c_str() cuts the
    // result at the terminator: a path refused as too long comes back as an empty string, because
    // its first unit is zero.
    static std::u16string PathNow() {
        std::u16string path(kPathUnits + 8, u'#');
        GetDefinitionFilePath(&path[0]);
        EXPECT_EQ(path[kPathUnits], u'#') << "wrote past 260 units";
        return path.c_str();
    }
};

// Each case sets the module's own path and which files exist, then asks for the path. The first
// case has no file anywhere and still expects the name beside the module: that name is the
// fallback and needs no file behind it. The per-user path, in contrast, is chosen when its file
// exists; the folder alone does not suffice.
TEST_F(DefinitionLocationTest, ModuleSideAndPerUserFile) {
    const std::u16string perUserFile = std::u16string(kTestPerUserFolder) + u"\\morvarc.cfg";
    const struct {
        const char* name;
        std::u16string module;
        bool perUserFolder;
        bool perUserFile;
        bool moduleSideFile;
        std::u16string expected;
    } cases[] = {
        {"beside the module, no per-user folder", u"C:\\Tools\\morvarc.sph", false, false, false,
         u"C:\\Tools\\morvarc.cfg"},
        {"the x86 build reads the same file", u"C:\\Tools\\morvarc.spi", false, false, true, u"C:\\Tools\\morvarc.cfg"},
        {"the ARM64 build reads the same file", u"C:\\Tools\\morvarc.spha", false, false, true,
         u"C:\\Tools\\morvarc.cfg"},
        {"a per-user folder without the file", u"C:\\Tools\\morvarc.sph", true, false, true, u"C:\\Tools\\morvarc.cfg"},
        {"the per-user file wins over the one beside the module", u"C:\\Tools\\morvarc.sph", true, true, true,
         perUserFile},
        {"the per-user file alone", u"C:\\Tools\\morvarc.sph", true, true, false, perUserFile},
        {"a module path without a dot gets .cfg appended", u"C:\\Tools\\morvarc", false, false, false,
         u"C:\\Tools\\morvarc.cfg"},
        {"the name follows the module, not the caption", u"D:\\Viewer\\plugins\\morvimg.sph", false, false, false,
         u"D:\\Viewer\\plugins\\morvimg.cfg"},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().modules[kTestModule] = c.module;
        if (c.perUserFolder) FakeAddFolder(kTestPerUserFolder);
        if (c.perUserFile) FakeAddFile(perUserFile, "*.a\r\n");
        // Where the per-user file is expected to win, the competing file has to lie beside the
        // module, at kTestDefinitionPath. In the other cases the expected path is itself the one
        // beside the module.
        if (c.moduleSideFile) FakeAddFile(c.expected == perUserFile ? kTestDefinitionPath : c.expected, "*.b\r\n");
        EXPECT_EQ(PathNow(), c.expected) << c.name;
    }
}

// The limit is 259 units and a terminator. "C:\" and 244 letters make 247 units, and
// "\morvarc.sph" adds 12, which gives 259; one letter more gives 260 and an empty path. Without a
// dot the name is 4 units shorter, but ".cfg" is appended instead of replacing an extension, so
// the same two folders lie on either side of the limit.
TEST_F(DefinitionLocationTest, LongModulePaths) {
    const std::u16string folder244 = u"C:\\" + std::u16string(244, u'd');
    const std::u16string folder245 = u"C:\\" + std::u16string(245, u'd');
    const struct {
        const char* name;
        std::u16string module;
        std::u16string expected;
    } cases[] = {
        {"259 units fit", folder244 + u"\\morvarc.sph", folder244 + u"\\morvarc.cfg"},
        {"260 units do not: no path rather than a cut one", folder245 + u"\\morvarc.sph", u""},
        {"no dot, 259 units after appending", folder244 + u"\\morvarc", folder244 + u"\\morvarc.cfg"},
        {"no dot, 260 units after appending", folder245 + u"\\morvarc", u""},
        // Cut to 259 units its last dot would lie in the folder name: C:\x.cfg.
        {"a cut path would name another file", u"C:\\x.y\\" + std::u16string(300, u'm') + u".sph", u""},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().modules[kTestModule] = c.module;
        EXPECT_EQ(PathNow(), c.expected) << c.name;
    }
}

// A per-user path that is too long falls back to the path beside the module, unlike a module path
// that is too long, which leaves no path at all. "\QUENTAL" is 8 units and "\morvarc.cfg" 12, so
// 239 units of APPDATA reach exactly 259.
TEST_F(DefinitionLocationTest, PerUserPathsThatDoNotFitAreDropped) {
    const std::u16string appData239 = u"C:\\" + std::u16string(236, u'a');  // + \QUENTAL\morvarc.cfg = 259
    const std::u16string appData240 = u"C:\\" + std::u16string(237, u'a');  // 260
    const std::u16string appData300 = u"C:\\" + std::u16string(297, u'a');
    const struct {
        const char* name;
        std::u16string appData;
        bool chosen;
    } cases[] = {
        {"a per-user path of 259 units is used", appData239, true},
        {"a per-user path of 260 units is dropped", appData240, false},
        {"an expansion longer than 260 units is dropped", appData300, false},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().environment[u"APPDATA"] = c.appData;
        const std::u16string folder = c.appData + u"\\QUENTAL";
        const std::u16string file = folder + u"\\morvarc.cfg";
        FakeAddFolder(folder);
        FakeAddFile(file, "*.a\r\n");
        // A file under each cut form of the name, for a path used although it was cut.
        FakeAddFolder(folder.substr(0, kPathUnits - 1));
        // For the 240-unit case this is the name without its last letter, ending in ".cf". If the
        // code checked for a cut path, it would find this file and choose it, and the comparison
        // below would fail. In the 259-unit case the cut changes nothing and the same file is
        // named again.
        FakeAddFile(file.substr(0, kPathUnits - 1), "*.a\r\n");
        EXPECT_EQ(PathNow(), c.chosen ? file : std::u16string(kTestDefinitionPath)) << c.name;
    }
}

// The per-user folder and its file both exist here, so the fallback can come from nothing but the
// missing variable.
TEST_F(DefinitionLocationTest, UndefinedAppDataIsNoPerUserFolder) {
    Fake().environment.clear();
    FakeAddFolder(kTestPerUserFolder);
    FakeAddFile(std::u16string(kTestPerUserFolder) + u"\\morvarc.cfg", "*.a\r\n");
    EXPECT_EQ(PathNow(), kTestDefinitionPath);
}

class DefinitionLoadTest : public CoreTest {};

// Covers the whole life of a loaded text: decoding, the zero tail behind it, the size of its
// block, and its release. The byte strings that hold zero bytes are given with an explicit length,
// since a plain literal would end at the first zero. In the little-endian case 14 bytes are 2 of
// signature and 6 units, the last two being the surrogate pair D83D DE00 for U+1F600.
TEST_F(DefinitionLoadTest, DecodedText) {
    const struct {
        const char* name;
        std::string bytes;
        std::u16string text;  // the decoded units, up to the zero tail
    } cases[] = {
        {"the signature is skipped", "\xEF\xBB\xBF*.png\r\n", u"*.png\r\n"},
        {"no signature", "*.png\r\n", u"*.png\r\n"},
        {"the signature alone", "\xEF\xBB\xBF", u""},
        {"an empty file", "", u""},
        {"two bytes of a signature are ill-formed input", "\xEF\xBB", u"\uFFFD"},
        {"UTF-8 characters", ":Bilder \xC3\xBC\xE2\x82\xAC\r\n", u":Bilder \u00FC\u20AC\r\n"},
        {"ill-formed input becomes U+FFFD", "*.a\xFF\xC3", u"*.a\uFFFD\uFFFD"},
        // Notepad's "Unicode" and "Unicode big endian".
        {"UTF-16 little-endian behind its signature", std::string("\xFF\xFE*\0.\0p\0\xFC\0\x3D\xD8\x00\xDE", 14),
         u"*.p\u00FC\U0001F600"},
        {"UTF-16 big-endian behind its signature", std::string("\xFE\xFF\0*\0.\0p\0\xFC", 10), u"*.p\u00FC"},
        {"a last odd byte of UTF-16 makes no unit", std::string("\xFF\xFE*\0.", 5), u"*"},
        {"the UTF-16 signature alone", "\xFF\xFE", u""},
    };
    for (const auto& c : cases) {
        Restart();
        FakeAddFile(kTestDefinitionPath, c.bytes);
        // Taken after the file is added, so the later comparisons see just the blocks that the
        // load itself makes and frees.
        const std::set<void*> before = LiveHeapBlocks();
        DefinitionFile definition = {nullptr};
        ASSERT_EQ(LoadDefinitionText(&definition, kTestDefinitionPath), 1) << c.name;
        ASSERT_NE(definition.text, nullptr) << c.name;
        EXPECT_EQ(std::u16string(definition.text, c.text.size()), c.text) << c.name;
        // These 32 units are the 64 bytes of zero tail. The check also catches a text that decoded
        // to more units than expected, which the comparison above, limited to the expected length,
        // would let pass.
        for (usize i = 0; i < 32; i++)
            EXPECT_EQ(definition.text[c.text.size() + i], 0) << c.name << ": zero unit " << i;
        // The text pointer has to be the start of a heap block, not a place inside one behind a
        // skipped signature: FreeDefinitionText gets nothing else to free it by.
        auto block = Fake().heapBlocks.find(definition.text);
        ASSERT_NE(block, Fake().heapBlocks.end()) << c.name;
        // Two bytes for each unit and the 64 of the tail. For "*.png" with its line end, 7 units,
        // that is at least 78 bytes.
        EXPECT_GE(block->second, c.text.size() * 2 + 64) << c.name;
        std::set<void*> loaded = before;
        loaded.insert(definition.text);
        EXPECT_EQ(LiveHeapBlocks(), loaded) << c.name << ": the text alone stays, the raw bytes were freed";
        FreeDefinitionText(&definition);
        EXPECT_EQ(definition.text, nullptr);
        EXPECT_EQ(LiveHeapBlocks(), before) << c.name;
        EXPECT_EQ(Fake().openHandles, 0u) << c.name;
    }
}

// Sharing for reading lets other readers open the file during the load, while an open for writing
// is refused as long as the handle is held, so the text cannot change between asking for its size
// and reading it.
TEST_F(DefinitionLoadTest, OpensForReadingAndSharesReadingOnly) {
    WriteDefinition("*.a\r\n");
    DefinitionFile definition = {nullptr};
    ASSERT_EQ(LoadDefinitionText(&definition, kTestDefinitionPath), 1);
    FreeDefinitionText(&definition);
    ASSERT_EQ(Fake().createFileCalls.size(), 1u);
    const CreateFileCall& call = Fake().createFileCalls[0];
    EXPECT_EQ(call.path, kTestDefinitionPath);
    EXPECT_EQ(call.access, (uint32)SysGenericRead);
    EXPECT_EQ(call.share, (uint32)SysShareRead);
    EXPECT_EQ(call.disposition, (uint32)SysOpenExisting);
}

// Every refusal has to look the same to the caller: result 0, a null text, no block and no handle
// left. memoryRefused tells apart the sizes that are turned down before any memory is asked for
// from the one that gets as far as the request.
TEST_F(DefinitionLoadTest, Refusals) {
    const struct {
        const char* name;
        void (*prepare)();
        bool memoryRefused;  // the load asked for memory and was refused
    } cases[] = {
        {"a missing file", [] {}, false},
        {"a file open for writing elsewhere",
         [] {
             WriteDefinition("*.a\r\n");
             // 32 is the Windows error for a sharing violation, which an open meets when another
             // handle's access conflicts with it.
             FakeFind(kTestDefinitionPath)->openError = 32;
         },
         false},
        {"a folder of that name", [] { FakeAddFolder(kTestDefinitionPath); }, false},
        {"a size above 0x7FFFFFBF bytes",
         [] {
             WriteDefinition("*.a\r\n");
             FakeFile* file = FakeFind(kTestDefinitionPath);
             file->sizeOverridden = true;
             // One byte above the largest size that is taken: with the 64 of the tail it would be
             // 0x80000000, which is negative as a signed 32-bit number.
             file->sizeLow = 0x7FFFFFC0u;
         },
         false},
        {"a size that needs more than 32 bits",
         [] {
             WriteDefinition("*.a\r\n");
             FakeFile* file = FakeFind(kTestDefinitionPath);
             file->sizeOverridden = true;
             // The low half alone would pass for a file of 10 bytes, so a load that ignored the
             // high half would go on and read it.
             file->sizeLow = 10;
             file->sizeHigh = 1;
         },
         false},
        // The file's bytes and the 64 of the zero tail: the largest size whose block a signed
        // 32-bit size still holds.
        {"the largest size asks for its bytes and 64 more",
         [] {
             WriteDefinition("*.a\r\n");
             FakeFile* file = FakeFind(kTestDefinitionPath);
             file->sizeOverridden = true;
             file->sizeLow = 0x7FFFFFBFu;
             // 0x7FFFFFBF + 64 = 0x7FFFFFFF. The fake refuses this request, so the case proves
             // that the size was accepted without needing a block of two gigabytes.
             Fake().failAllocationSize = 0x7FFFFFFFu;
         },
         true},
        // An empty text would define no type until a reload, and say nothing.
        {"a read that fails after the open",
         [] {
             WriteDefinition("*.a\r\n");
             FakeFind(kTestDefinitionPath)->readFails = true;
         },
         false},
        {"the count of units cannot be had",
         [] {
             WriteDefinition("*.a\r\n");
             // Decoding calls the conversion twice, first to count the units and then to write
             // them. Failing number 1 hits the count; number 2, in the next case, hits the
             // writing, when the block for the text is already there and must be freed.
             Fake().failMultiByteNumber = 1;
         },
         false},
        {"the decoding fails",
         [] {
             WriteDefinition("*.a\r\n");
             Fake().failMultiByteNumber = 2;
         },
         false},
    };
    for (const auto& c : cases) {
        Restart();
        c.prepare();
        // A pointer that is neither null nor a heap block: the text can be null afterwards only if
        // the load sets it on failure, and a load that tried to free the old value would be handed
        // a bad address.
        DefinitionFile definition = {reinterpret_cast<char16_t*>(8)};
        EXPECT_EQ(LoadDefinitionText(&definition, kTestDefinitionPath), 0) << c.name;
        EXPECT_EQ(definition.text, nullptr) << c.name;
        EXPECT_EQ(!Fake().failedAllocationSizes.empty(), c.memoryRefused) << c.name;
        EXPECT_EQ(Fake().heapBlocks.size(), 0u) << c.name << ": a buffer was left behind";
        EXPECT_EQ(Fake().openHandles, 0u) << c.name << ": the file was left open";
    }
}

// Whichever block of the load cannot be had, in UTF-8 or UTF-16: the load fails, and
// nothing of it is kept or left open.
TEST_F(DefinitionLoadTest, EveryRefusedBlockFailsTheLoad) {
    const std::string files[] = {"*.a\r\nconv\r\n", std::string("\xFF\xFE*\0.\0a\0\r\0\n\0", 12)};
    for (const std::string& bytes : files) {
        // Refuses the first block of the load, then the second, and so on, each time from a fresh
        // start. The loop needs no fixed count of blocks: it ends with the first round in which
        // nothing was refused, because n has then passed the last block that the load asks for.
        for (uint64 n = 1;; n++) {
            Restart();
            WriteDefinition(bytes);
            // The fake counts allocations from its start, so n is added to those made before the
            // load.
            Fake().failAllocationNumber = Fake().heapAllocations + n;
            DefinitionFile definition = {nullptr};
            int32 loaded = LoadDefinitionText(&definition, kTestDefinitionPath);
            if (Fake().failedAllocationSizes.empty()) {
                EXPECT_EQ(loaded, 1) << n << ": the load needs fewer blocks";
                // Without this, a load that made no allocation the fake sees would end the loop in
                // its first round and the test would pass having refused nothing.
                EXPECT_GT(n, 1u) << "the load asked for no block";
                FreeDefinitionText(&definition);
                break;
            }
            EXPECT_EQ(loaded, 0) << "block " << n;
            EXPECT_EQ(definition.text, nullptr) << "block " << n;
            EXPECT_EQ(Fake().heapBlocks.size(), 0u) << "block " << n << ": a buffer was left behind";
            EXPECT_EQ(Fake().openHandles, 0u) << "block " << n << ": the file was left open";
        }
    }
}

// No definition file exists here, so each FindType starts a load that fails. The failure is not
// remembered: two calls give two opens and two boxes. The locale picks the language of the
// message, 0x0409 being US English and 0x0411 Japanese.
TEST_F(DefinitionLoadTest, FailedLoadShowsOneBoxPerAttempt) {
    const struct {
        uint32 lcid;
        std::u16string text;
    } cases[] = {
        {0x0409, u"Config file load error(0,C:\\Tools\\morvarc.cfg)\n\n"},
        {0x0411, u"定義ファイルが見つからないか、設定がありません(0,C:\\Tools\\morvarc.cfg)\n\n"},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().lcid = c.lcid;
        uint32 block = 0;
        EXPECT_EQ(FindType(u"a.png", &block), 0);
        EXPECT_EQ(LoadedText(), nullptr);
        ASSERT_EQ(Fake().boxes.size(), 1u);
        const MessageBoxCall& box = Fake().boxes[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, u"morvtest");
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_EQ(box.style, (uint32)SysMbOk);
        // The next need tries again, and reports again.
        EXPECT_EQ(FindType(u"a.png", &block), 0);
        EXPECT_EQ(Fake().boxes.size(), 2u);
        EXPECT_EQ(Fake().createFileCalls.size(), 2u);
    }
}

// The path in the box is the one that was tried. When the module path is too long there is none,
// and the box still appears, with nothing after the comma: "(0,)".
TEST_F(DefinitionLoadTest, FailedLoadNamesThePathThatWasTried) {
    const std::u16string longFolder = u"C:\\" + std::u16string(245, u'd');
    const struct {
        const char* name;
        std::u16string module;
        bool perUserFolder;
        std::u16string detail;
    } cases[] = {
        {"a per-user folder without the file: the path beside the module", u"C:\\Tools\\morvarc.sph", true,
         u"C:\\Tools\\morvarc.cfg"},
        {"a module path too long: no path", longFolder + u"\\morvarc.sph", false, u""},
    };
    for (const auto& c : cases) {
        Restart();
        Fake().modules[kTestModule] = c.module;
        if (c.perUserFolder) FakeAddFolder(kTestPerUserFolder);
        LoadCurrentDefinitions();
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().boxes[0].text, u"Config file load error(0," + c.detail + u")\n\n") << c.name;
    }
}

TEST_F(DefinitionLoadTest, BufferThatCannotBeAllocatedIsALoadFailure) {
    WriteDefinition("*.png\r\n");
    // Allocation number 1 is the first one of the load. The setting need not be taken back for the
    // second attempt, since the count has moved past 1 by then.
    Fake().failAllocationNumber = 1;
    LoadCurrentDefinitions();
    EXPECT_EQ(LoadedText(), nullptr);
    EXPECT_EQ(Fake().boxes.size(), 1u);
    // The next need succeeds.
    uint32 block = 0;
    EXPECT_EQ(FindType(u"a.png", &block), 1);
    // Still the box of the first attempt: a load that succeeds shows nothing.
    EXPECT_EQ(Fake().boxes.size(), 1u);
}

// A file that is there but cannot be read, decoded, or parsed for want of memory, fails
// the load as a missing one does: the box, and the next need tries again. Taken as a file
// without types, it would answer nothing, say nothing, and stay so until a reload.
TEST_F(DefinitionLoadTest, TextOrTableThatCannotBeHadIsALoadFailure) {
    const struct {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"a read error after the open", [] { FakeFind(kTestDefinitionPath)->readFails = true; }},
        {"a decoding that fails", [] { Fake().failMultiByteNumber = 2; }},
    };
    for (const auto& c : cases) {
        Restart();
        WriteDefinition("*.png\r\nconv\r\n");
        // Comes after WriteDefinition, because FakeFind has to find the file whose read is to
        // fail.
        c.fail();
        uint32 block = 0;
        EXPECT_EQ(FindType(u"a.png", &block), 0) << c.name;
        EXPECT_EQ(LoadedText(), nullptr) << c.name;
        ASSERT_EQ(Fake().boxes.size(), 1u) << c.name;
        EXPECT_EQ(Fake().boxes[0].text, u"Config file load error(0,C:\\Tools\\morvarc.cfg)\n\n") << c.name;
        EXPECT_EQ(Fake().heapBlocks.size(), 0u) << c.name << ": nothing of the failed load is kept";

        // Both faults are cleared whichever one the case set, and the file itself stays as it was,
        // so the next FindType differs from the failed one in nothing but the fault.
        FakeFind(kTestDefinitionPath)->readFails = false;
        Fake().failMultiByteNumber = 0;
        EXPECT_EQ(FindType(u"a.png", &block), 1) << c.name << ": the next need loads the file";
        // The block position counts units from the start of the text: "*.png" and its line end are
        // 7 units, so 7 is where the "conv" line begins.
        EXPECT_EQ(block, 7u) << c.name;
        EXPECT_EQ(Fake().boxes.size(), 1u) << c.name;
        ReleaseDefinitionFile();
    }
}

// The same for every block that reading, decoding and parsing ask for (the raw bytes, the
// text, the table, a line), whichever cannot be had.
TEST_F(DefinitionLoadTest, EveryBlockOfTheLoadThatCannotBeHadIsALoadFailure) {
    // Walks through the blocks as EveryRefusedBlockFailsTheLoad does, but from FindType, so the
    // table and the lines read while parsing are refused in turn too. A refusal late in the
    // parsing must also undo the text that was already loaded.
    for (uint64 n = 1;; n++) {
        Restart();
        WriteDefinition("*.png\r\nconv\r\n*.gif\r\nconv\r\n");
        Fake().failAllocationNumber = Fake().heapAllocations + n;
        uint32 block = 0;
        int32 found = FindType(u"a.png", &block);
        if (Fake().failedAllocationSizes.empty()) {
            EXPECT_EQ(found, 1) << n << ": the load needs fewer blocks";
            // The last round must be at least the third, which means that two or more blocks were
            // refused before it.
            EXPECT_GT(n, 2u) << "the load asked for fewer blocks than its text and table";
            break;
        }
        EXPECT_EQ(found, 0) << "block " << n;
        EXPECT_EQ(LoadedText(), nullptr) << "block " << n;
        EXPECT_EQ(Fake().boxes.size(), 1u) << "block " << n;
        EXPECT_EQ(Fake().heapBlocks.size(), 0u) << "block " << n << ": nothing of the failed load is kept";
        // The refused number lies behind the fake's count now, so this second attempt gets all its
        // blocks, and the count of boxes stays at one.
        EXPECT_EQ(FindType(u"a.png", &block), 1) << "block " << n << ": the next need loads the file";
        EXPECT_EQ(Fake().boxes.size(), 1u) << "block " << n;
        ReleaseDefinitionFile();
    }
}

// A failed load leaves nothing behind that would stop a later one: the file is picked up without a
// reload being asked for.
TEST_F(DefinitionLoadTest, FileThatAppearsLaterIsLoadedByTheNextNeed) {
    uint32 block = 0;
    EXPECT_EQ(FindType(u"a.png", &block), 0);
    WriteDefinition("*.png\r\nconv\r\n");
    EXPECT_EQ(FindType(u"a.png", &block), 1);
    EXPECT_EQ(block, 7u);
    EXPECT_EQ(Fake().boxes.size(), 1u);
}

// Files that load but define no types: no message, and no new attempt either.
TEST_F(DefinitionLoadTest, LoadedWithoutTypes) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"an empty file", ""},
        {"a first line that is empty", "\r\n*.png\r\n"},
        {"a UTF-16 file of a comment", std::string("\xFF\xFE;\0*\0.\0p\0n\0g\0\r\0\n\0", 18)},
        {"no pattern lines", "; comment\r\nconv\r\n"},
    };
    for (const auto& c : cases) {
        Restart();
        WriteDefinition(c.bytes);
        uint32 block = 0;
        EXPECT_EQ(FindType(u"a.png", &block), 0) << c.name;
        EXPECT_NE(LoadedText(), nullptr) << c.name;
        EXPECT_EQ(LoadedTypeCount(), 0u) << c.name;
        EXPECT_EQ(FindType(u"b.png", &block), 0) << c.name;
        EXPECT_EQ(Fake().createFileCalls.size(), 1u) << c.name << ": loaded again";
        EXPECT_TRUE(Fake().boxes.empty()) << c.name;
        ReleaseDefinitionFile();
    }
}

// There is no definition file here, so any attempt to load would show as an open and a box. The
// block position keeps its old value: a caller must not read it unless the result is 1.
TEST_F(DefinitionLoadTest, NullPathMatchesNothingAndLoadsNothing) {
    uint32 block = 0x1234;
    EXPECT_EQ(FindType(nullptr, &block), 0);
    EXPECT_EQ(block, 0x1234u);
    EXPECT_TRUE(Fake().createFileCalls.empty());
    EXPECT_TRUE(Fake().boxes.empty());
}

// Releases three times: before anything is loaded, after a load, and again at once. The last one
// finds the pointers already null, and badFrees would count a block freed twice.
TEST_F(DefinitionLoadTest, ReleaseFreesTableAndTextAndToleratesNothingLoaded) {
    ReleaseDefinitionFile();
    WriteDefinition("*.a\r\n*.b\r\n");
    const std::set<void*> before = LiveHeapBlocks();
    LoadCurrentDefinitions();
    ASSERT_EQ(LoadedTypeCount(), 2u);
    ReleaseDefinitionFile();
    EXPECT_EQ(LoadedText(), nullptr);
    EXPECT_EQ(gDefinitionState.current, nullptr);
    EXPECT_EQ(LoadedTypeCount(), 0u);
    EXPECT_EQ(LiveHeapBlocks(), before) << "everything that the load made is freed";
    ReleaseDefinitionFile();
    EXPECT_EQ(Fake().badFrees, 0u);
}

}  // namespace
