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

// Each is called on another thread while the test's thread holds the archive lock: a
// check that asked only whether the lock is held would let it pass.
TEST_F(LockCheckTest, EveryPartThatNeedsTheArchiveLockChecksItsCaller) {
    FakeAddFolder(kWork);
    TextCopy(gArchiveState.workDirectory, kPathUnits, kWork);
    static ArchiveCache* const cache = &gArchiveState.cache;
    static const ArchiveStamp kStamp = {0, 0};
    static MemberFetch fetch = {nullptr, 7, nullptr};
    static MemberWait wait = {nullptr, 0, 0};
    WriteDefinition(":Archives\r\n*.zip\r\n&extract %src% %dst%\r\n");
    static Definitions* definitions = nullptr;
    definitions = AcquireDefinitions();
    ASSERT_NE(definitions, nullptr);
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"EnsureWorkDirectory", [] { EnsureWorkDirectory(0); }},
        {"ClearWorkDirectory", [] { ClearWorkDirectory(); }},
        {"FindCachedArchive", [] { FindCachedArchive(cache, u"C:\\data\\a.zip", kStamp, definitions); }},
        {"AddCachedArchive", [] {
             // Taken out again by the unload at the end of the test.
             AddCachedArchive(cache, u"C:\\data\\a.zip", kStamp, {definitions, 0, {ListingFormat::None, 0, 0, 0}}, kWork,
                              1, 0);
         }},
        {"FinishCachedArchive", [] {
             if (cache->first != nullptr)
                 FinishCachedArchive(cache, cache->first, BrokenData, FileList{}, 0);
         }},
        {"PinCachedArchive", [] {
             if (cache->first != nullptr) PinCachedArchive(cache, cache->first);
         }},
        {"UnpinCachedArchive", [] {
             if (cache->first != nullptr) UnpinCachedArchive(cache, cache->first);
         }},
        // One fetch entered by the first case and taken out by the third.
        {"BeginMemberFetch", [] {
             if (cache->first != nullptr) BeginMemberFetch(cache, cache->first, &fetch, &wait);
         }},
        {"MemberFetched", [] {
             if (cache->first != nullptr) MemberFetched(cache, cache->first, 7);
         }},
        {"MemberInWholeFolder", [] {
             if (cache->first != nullptr) MemberInWholeFolder(cache, cache->first, 7);
         }},
        {"MarkLeftWhole", [] {
             if (cache->first != nullptr) MarkLeftWhole(cache, cache->first, 7);
         }},
        {"EndMemberFetch", [] {
             if (cache->first != nullptr) EndMemberFetch(cache, cache->first, &fetch, BrokenData, 0);
         }},
        {"DropCachedArchive", [] {
             if (cache->first != nullptr) DropCachedArchive(cache, cache->first);
         }},
        {"TakeEvictedArchives", [] { FreeCachedArchives(TakeEvictedArchives(cache)); }},
    };
    for (const auto& c : cases) {
        SysAcquireLock(&cache->lock);
        Fake().badLockUses = 0;
        OnAnotherThread([&] { c.call(); });
        EXPECT_GE(Fake().badLockUses, 1u) << c.name;
        Fake().badLockUses = 0;
        c.call();
        EXPECT_EQ(Fake().badLockUses, 0u) << c.name << ", called by the holder";
        SysReleaseLock(&cache->lock);
    }
    ReleaseDefinitions(definitions);
}

}  // namespace
