// The fixture of the archive plug-in's tests, and small helpers.
//
// The work directory's name and the archive cache live as long as the process: every test
// starts without a name and ends with the plug-in's own unload step, so that no list
// block outlives it. Archives are files of the fake file system; their "extraction" is a
// program of the fake that runs when the definition's command line starts and writes the
// archive's members into the folder that the line names.
#ifndef MORVANE_TESTS_UNIT_ARCHIVE_TEST_H
#define MORVANE_TESTS_UNIT_ARCHIVE_TEST_H

#include <string.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../archive/archive_cache.h"
#include "../../archive/file_list.h"
#include "../../archive/folder_walk.h"
#include "../../archive/member_name.h"
#include "../../archive/open_archive.h"
#include "../../archive/work_directory.h"
#include "core_test.h"
#include "host_interface.h"
#include "text.h"

// The archive exports, as a host binds them.
extern "C" int32 GetArchiveInfoW(const void* source, intptr sizeArgument, uint32 flags, void** handle);
extern "C" int32 GetArchiveInfo(const void* source, intptr sizeArgument, uint32 flags, void** handle);
extern "C" int32 GetFileInfoW(const void* source, intptr sizeArgument, const char16_t* name, uint32 flags,
                              ArchiveFileInfoW* info);
extern "C" int32 GetFileInfo(const void* source, intptr sizeArgument, const char* name, uint32 flags,
                             ArchiveFileInfo* info);
extern "C" int32 GetFileW(const void* source, intptr position, void* destination, uint32 flags,
                          ProgressCallback progress, intptr hostData);
extern "C" int32 GetFile(const void* source, intptr position, void* destination, uint32 flags,
                         ProgressCallback progress, intptr hostData);

enum : uint32 { kRecord = sizeof(ArchiveFileInfoW), kNarrowRecord = sizeof(ArchiveFileInfo) };

// The temporary folder of these tests and the work directory that size argument 0 names.
const char16_t kTemp[] = u"C:\\Temp\\";
const char16_t kWork[] = u"C:\\Temp\\\\mvar0.tmp";

// The folder of the n-th archive that a process extracts, from 1 on.
inline std::u16string ArchiveFolder(uint32 n) { return std::u16string(kWork) + u"\\" + Wide(std::to_string(n)); }

// A member as a test reads it back.
struct Listed {
    uint64 position;
    std::u16string path;
    std::u16string fileName;
    bool operator==(const Listed& other) const {
        return position == other.position && path == other.path && fileName == other.fileName;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Listed& member) {
    return out << member.position << " '" << Narrow(member.path) << "' '" << Narrow(member.fileName) << "'";
}

// The members of host records, up to the terminator record.
inline std::vector<Listed> Members(const ArchiveFileInfoW* records, usize count) {
    std::vector<Listed> members;
    for (usize i = 0; i < count && records[i].method[0] != 0; i++)
        members.push_back({records[i].position, records[i].path, records[i].fileName});
    return members;
}

// The host's records of a finished list, the terminator record last, as the host's block
// holds them; none without a block.
inline std::vector<ArchiveFileInfoW> Records(const FileList& list) {
    usize bytes = 0;
    void* block = FileListToLocalMemory(&list, &bytes);
    if (block == nullptr) return {};
    std::vector<ArchiveFileInfoW> records(bytes / kRecord);
    memcpy(records.data(), block, bytes);
    SysLocalFree(block);
    return records;
}

// The members of a finished list.
inline std::vector<Listed> Members(const FileList& list) {
    std::vector<ArchiveFileInfoW> records = Records(list);
    return Members(records.data(), records.size());
}

// The members of a block handed to the host.
inline std::vector<Listed> Members(const void* block) {
    auto found = Fake().localBlocks.find((void*)block);
    if (found == Fake().localBlocks.end()) return {};
    return Members((const ArchiveFileInfoW*)block, found->second / kRecord);
}

inline bool AllZero(const void* bytes, usize count) {
    for (usize i = 0; i < count; i++)
        if (((const uint8*)bytes)[i] != 0) return false;
    return true;
}

// Every progress call of one request: the numerators, and the denominators once each.
struct Progress {
    std::vector<int32> numerators;
    std::vector<int32> denominators;
    int32 answer = 0;
};

inline int32 PLUGIN_CALL RecordProgress(int32 numerator, int32 denominator, intptr hostData) {
    Progress* progress = (Progress*)hostData;
    progress->numerators.push_back(numerator);
    progress->denominators.push_back(denominator);
    return progress->answer;
}

class ArchiveTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gArchiveState.workDirectory[0] = 0;
        gArchiveState.swept = 0;  // as in a new process
        UseTemp();
    }

    void TearDown() override {
        ReleaseArchiveState();
        gArchiveState.workDirectory[0] = 0;
        for (auto& block : std::map<void*, usize>(Fake().localBlocks)) SysLocalFree(block.first);
        CoreTest::TearDown();
    }

    // A new start within one test: the plug-in unloads and loads again in a new process.
    void RestartArchive() {
        ReleaseArchiveState();
        gArchiveState.workDirectory[0] = 0;
        Restart();
        UseTemp();
    }

    static void UseTemp() {
        Fake().tempPath = kTemp;
        FakeAddFolder(u"C:\\Temp");
    }

    // The folders on the way to path, below an existing one, and the file itself.
    static void AddTree(const std::u16string& path, const std::string& bytes) {
        for (usize slash = path.find(u'\\', 3); slash != std::u16string::npos; slash = path.find(u'\\', slash + 1))
            if (path[slash - 1] != u'\\' && FakeFind(path.substr(0, slash)) == nullptr)
                FakeAddFolder(path.substr(0, slash));
        FakeAddFile(path, bytes);
    }

    // True when nothing lies below the folder but the owner file of a work directory.
    static bool Empty(const std::u16string& folder) {
        std::u16string prefix = FakeKey(folder) + u"\\";
        for (const auto& entry : Fake().files)
            if (entry.first.compare(0, prefix.size(), prefix) == 0 && entry.first != prefix + u"owner") return false;
        return true;
    }

    static usize LocalSize(void* block) {
        auto found = Fake().localBlocks.find(block);
        return found == Fake().localBlocks.end() ? (usize)-1 : found->second;
    }
};

// The parts that run inside an archive request's bookkeeping (the work directory, the
// cache), called as a request calls them: with the archive lock held by the test's thread
// from its start to its end.
class ArchivePartTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        SysAcquireLock(&gArchiveState.cache.lock);
    }

    void TearDown() override {
        SysReleaseLock(&gArchiveState.cache.lock);
        ArchiveTest::TearDown();
    }
};

// Archives whose commands write their members into "%dst%".
class ArchiveExportsTest : public ArchiveTest {
protected:
    struct Archive {
        std::vector<std::pair<std::u16string, std::string>> members;  // relative path, bytes
        bool broken = false;                                          // the command fails
        std::function<void(const std::u16string& destination)> more;  // more to do when it runs
    };

    std::map<std::u16string, Archive> archives;  // key: FakeKey of the archive path

    void SetUp() override {
        ArchiveTest::SetUp();
        Define();
    }

    void RestartArchive() {
        ArchiveTest::RestartArchive();
        Define();
    }

    // settings: setting lines above the type, each ending in a line break.
    void Define(const std::string& settings = "") {
        WriteDefinition(settings + ":Archives\r\n*.zip\r\n&extract %src% %dst%\r\n");
        Fake().program = [this](const std::u16string& line) -> uint32 {
            // "extract <archive> <folder>": the tests' paths hold no blanks.
            usize first = line.find(u' ');
            usize second = line.find(u' ', first + 1);
            std::u16string source = line.substr(first + 1, second - first - 1);
            std::u16string destination = line.substr(second + 1);
            auto found = archives.find(FakeKey(source));
            if (found == archives.end()) return 2;
            for (const auto& member : found->second.members) AddTree(destination + u"\\" + member.first, member.second);
            if (found->second.more) found->second.more(destination);
            return found->second.broken ? 1 : 0;
        };
    }

    Archive& AddArchive(const std::u16string& path, std::vector<std::pair<std::u16string, std::string>> members) {
        AddTree(path, "archive bytes of " + Narrow(path));
        Archive& archive = archives[FakeKey(path)];
        archive.members = std::move(members);
        return archive;
    }

    static usize Runs() { return Fake().processes.size(); }
};

#endif
