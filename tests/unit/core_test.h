// The fixture that every test of the core derives from, and small helpers.
//
// Each test starts with a fresh fake system and a freshly attached module; at its end
// the module is detached as a host's unload would, and the fake must then hold no
// open file, no heap block and no misuse.
#ifndef MORVANE_TESTS_UNIT_CORE_TEST_H
#define MORVANE_TESTS_UNIT_CORE_TEST_H

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "definition.h"
#include "fake_sys.h"
#include "plugin.h"
#include "query.h"
#include "types.h"

// The exports, as a host binds them.
extern "C" int32 GetPluginInfo(int32 index, char* buffer, int32 length);
extern "C" int32 GetPluginInfoW(int32 index, char16_t* buffer, int32 length);
extern "C" int32 IsSupported(const char* path, uintptr unused);
extern "C" int32 IsSupportedW(const char16_t* path, uintptr unused);
extern "C" int32 ConfigurationDlg(void* parent, int32 mode);

// What the current definitions hold: null and 0 when none are loaded.
inline const char16_t* LoadedText() {
    return gDefinitionState.current != nullptr ? gDefinitionState.current->file.text : nullptr;
}
inline uint32 LoadedTypeCount() {
    return gDefinitionState.current != nullptr ? gDefinitionState.current->table.typeCount : 0;
}

// The heap blocks live now. What a call frees shows as the set it leaves against the set
// it found, whatever blocks the code under test chooses to make.
inline std::set<void*> LiveHeapBlocks() {
    std::set<void*> blocks;
    for (const auto& block : Fake().heapBlocks) blocks.insert(block.first);
    return blocks;
}

// Loads the current definitions as a request's first need would, holding nothing after.
inline void LoadCurrentDefinitions() { ReleaseDefinitions(AcquireDefinitions()); }

// FindTypeForPath as one request makes it.
inline int32 FindType(const char16_t* path, uint32* blockPos) {
    RequestDefinitions request;
    return FindTypeForPath(&request, path, blockPos);
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        gQueryState.fallback = QueryRecord();
        PluginEntry(kTestModule, SysProcessAttach);
    }

    void TearDown() override {
        PluginEntry(nullptr, SysProcessDetach);
        FakeSystem& fake = Fake();
        EXPECT_EQ(LoadedText(), nullptr);
        EXPECT_EQ(LoadedTypeCount(), 0u);
        EXPECT_EQ(gQueryState.slot, (uint32)kSlotUnallocated);
        EXPECT_EQ(fake.openHandles, 0u) << "a file was left open";
        EXPECT_EQ(fake.badHandleUses, 0u);
        EXPECT_EQ(fake.heapBlocks.size(), 0u) << "heap blocks outlive the unload";
        EXPECT_EQ(fake.badFrees, 0u) << "null or unknown blocks were freed";
        EXPECT_EQ(fake.badTlsUses, 0u) << "an index was used that is not allocated";
        EXPECT_EQ(fake.badLockUses, 0u) << "a lock was taken twice, let go unheld or needed by a caller without it";
        EXPECT_EQ(FakeHeldLocks(), 0u) << "a lock is still held";
        ResetFake();
    }

    // A new start within one test, for tables of cases: unload, fresh fake, load.
    static void Restart() {
        PluginEntry(nullptr, SysProcessDetach);
        ResetFake();
        gQueryState.fallback = QueryRecord();
        PluginEntry(kTestModule, SysProcessAttach);
    }

    // Writes the definition file beside the module.
    static void WriteDefinition(const std::string& utf8) { FakeAddFile(kTestDefinitionPath, utf8); }

    static std::string Info(int32 index) {
        char buffer[1024] = {};
        int32 n = GetPluginInfo(index, buffer, sizeof buffer);
        EXPECT_EQ((usize)n, std::string(buffer).size());
        return buffer;
    }

    static std::u16string RecordedPath() {
        QueryRecord* record = PeekQueryRecord();
        return record != nullptr ? std::u16string(record->path) : u"<no record>";
    }
};

#endif
