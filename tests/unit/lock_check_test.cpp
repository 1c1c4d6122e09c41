// The check that a caller holds a lock: the fake takes a caller without it for the misuse
// that it is, whoever else holds the lock, and every part of the archive plug-in that
// needs the archive lock makes the check.
#include <functional>
#include <string>
#include <thread>

#include "archive_test.h"

namespace {

class LockCheckTest : public ArchiveTest {};

// Runs call on a thread of its own and waits for it.
void OnAnotherThread(const std::function<void()>& call) { std::thread(call).join(); }

TEST_F(LockCheckTest, CallerWithoutTheLockIsMisuse) {
    static SysLock lock;
    const struct {
        const char* name;
        std::function<void()> check;  // runs on the test's thread
        uint32 misuse;
    } cases[] = {
        {"the caller holds it", [] {
             SysAcquireLock(&lock);
             SysAssertLockHeld(&lock);
             SysReleaseLock(&lock);
         }, 0},
        {"no thread holds it", [] { SysAssertLockHeld(&lock); }, 1},
        {"the caller held it and let go", [] {
             SysAcquireLock(&lock);
             SysReleaseLock(&lock);
             SysAssertLockHeld(&lock);
         }, 1},
        {"another thread holds it", [] {
             SysAcquireLock(&lock);
             OnAnotherThread([] { SysAssertLockHeld(&lock); });
             SysReleaseLock(&lock);
         }, 1},
    };
    for (const auto& c : cases) {
        Fake().badLockUses = 0;
        c.check();
        EXPECT_EQ(Fake().badLockUses, c.misuse) << c.name;
    }
    Fake().badLockUses = 0;
}

// Each is called on another thread while the test's thread holds the lock through a
// request: a check that asked only whether the lock is held would let it pass.
TEST_F(LockCheckTest, EveryPartThatNeedsTheArchiveLockChecksItsCaller) {
    FakeAddFolder(kWork);
    TextCopy(gArchiveState.workDirectory, kPathUnits, kWork);
    const struct {
        const char* name;
        std::function<void(const ArchiveRequest& request)> call;
    } cases[] = {
        {"EnsureWorkDirectory", [](const ArchiveRequest&) { EnsureWorkDirectory(0); }},
        {"ClearWorkDirectory", [](const ArchiveRequest&) { ClearWorkDirectory(); }},
        {"BuildFileList", [](const ArchiveRequest&) {
             FileList list;
             BuildFileList(&list);
             FileListFree(&list);
         }},
        {"LookupListCache", [](const ArchiveRequest&) {
             FileList list;
             LookupListCache(u"C:\\data\\a.zip", &list);
         }},
        {"StoreListCache", [](const ArchiveRequest&) {
             StoreListCache(u"C:\\data\\a.zip", ArchiveStamp{0, 0}, FileList{nullptr, nullptr, nullptr, 0});
         }},
        {"DiscardListCache", [](const ArchiveRequest&) { DiscardListCache(); }},
        // An input of no known kind, refused once the work directory is there.
        {"OpenArchive", [](const ArchiveRequest& request) {
             FileList list;
             int32 owned = 0;
             OpenArchive(request, u"C:\\data\\a.zip", 0, 7, &list, &owned);
         }},
    };
    for (const auto& c : cases) {
        ArchiveRequest request;
        Fake().badLockUses = 0;
        OnAnotherThread([&] { c.call(request); });
        EXPECT_GE(Fake().badLockUses, 1u) << c.name;
        Fake().badLockUses = 0;
        c.call(request);
        EXPECT_EQ(Fake().badLockUses, 0u) << c.name << ", called by the request's own thread";
    }
}

}  // namespace
