// The Linux stand-in of the seam, on its own code: the claims that the unit tests' fake
// makes about the system, where the stand-in can back them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "pipe_reader.h"
#include "sys.h"

namespace {

// A scratch folder of its own for each test, as Linux and as the seam name it.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/standin-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }

    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0); }

    // A file of the scratch folder with these bytes; its path as the seam takes it.
    std::u16string Put(const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name) << bytes;
        return Seam(folder + "/" + name);
    }

    static std::u16string Seam(const std::string& path) {
        std::u16string wide;
        for (char c : path) wide += c == '/' ? u'\\' : (char16_t)c;
        return wide;
    }

    static SysHandle Open(const std::u16string& path) {
        return SysCreateFile(path.c_str(), SysGenericRead, SysShareRead, SysOpenExisting, SysAttrNormal);
    }

    static std::string ReadAll(SysHandle file) {
        char buffer[64];
        uint32 done = 0;
        if (!SysReadFile(file, buffer, sizeof buffer, &done)) return "<failed>";
        return std::string(buffer, done);
    }

    // What the pipe gives until its writers are gone, through the one wait, which is how
    // a read end is read.
    static std::string ReadPipe(SysHandle pipe) {
        uint8 buffer[4096];
        SysPipeWatch watch = {pipe, buffer, sizeof buffer, 0, 0, {}};
        std::string got;
        while (!watch.closed) {
            if (SysWaitForProcessOrPipes(nullptr, &watch, 1, 5000) != SysWaitPipe) return got + "<no end>";
            got.append((const char*)buffer, watch.got);
        }
        SysEndPipeWatch(&watch);
        return got;
    }

    std::string folder;
};

// Milliseconds of the clock that the stand-in's deadlines are measured by.
uint64_t Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

// Starts a shell command, hidden; its standard output and error into the pipes given.
SysProcess StartShell(const std::string& script, SysHandle output = nullptr, SysHandle errors = nullptr) {
    std::string command = "/bin/sh -c \"" + script + "\"";
    std::u16string line(command.begin(), command.end());
    SysProcess started = {nullptr, nullptr};
    EXPECT_EQ(SysCreateProcess(nullptr, &line[0], SysDetachedProcess, SysShowHide, output, errors, &started), 1);
    return started;
}

void LetGo(SysProcess started) {
    EXPECT_EQ(SysCloseHandle(started.thread), 1);
    EXPECT_EQ(SysCloseHandle(started.process), 1);
}

TEST(StandInLockDeathTest, HolderPassesTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static SysLock lock;
    EXPECT_EXIT(
        {
            SysAcquireLock(&lock);
            SysAssertLockHeld(&lock);
            SysReleaseLock(&lock);
            fprintf(stderr, "passed");
            exit(0);
        },
        testing::ExitedWithCode(0), "^passed$");
}

// A caller without the lock ends the process, with a line that says why: whether no
// thread holds the lock, or another one does.
TEST(StandInLockDeathTest, CallerWithoutTheLockEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static SysLock lock;
    const struct {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"no thread holds it", [] { SysAssertLockHeld(&lock); }},
        {"the caller let go of it", [] {
             SysAcquireLock(&lock);
             SysReleaseLock(&lock);
             SysAssertLockHeld(&lock);
         }},
        {"another thread holds it", [] {
             SysAcquireLock(&lock);
             std::thread([] { SysAssertLockHeld(&lock); }).join();
         }},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.check(), "needs a lock was called by a thread that does not hold it") << c.name;
}

// A sleep on a condition lets go of the lock while it sleeps and holds it again when it
// returns: woken by another thread (1), or at its deadline (0, SysErrorTimeout), as the
// fake's conditions claim.
TEST(StandInConditionTest, SleeperIsWokenOrTimesOutHoldingTheLock) {
    static SysLock lock;
    static SysCondition changed;
    SysAcquireLock(&lock);
    SysSetLastError(0);
    EXPECT_EQ(SysSleepConditionVariable(&changed, &lock, 20), 0);
    EXPECT_EQ(SysGetLastError(), (uint32)SysErrorTimeout);
    SysAssertLockHeld(&lock);
    SysReleaseLock(&lock);

    int32 done = 0;
    int32 sleeps = 0;
    int32 woken = 1;
    std::thread waiter([&] {
        SysAcquireLock(&lock);
        while (!done) {
            sleeps++;
            woken &= SysSleepConditionVariable(&changed, &lock, SysInfinite);
        }
        SysAssertLockHeld(&lock);
        SysReleaseLock(&lock);
    });
    // The lock is free while the waiter sleeps: this thread takes it and wakes it.
    for (;;) {
        SysAcquireLock(&lock);
        if (sleeps != 0) break;
        SysReleaseLock(&lock);
        SysSleep(1);
    }
    done = 1;
    SysWakeAllConditionVariable(&changed);
    SysReleaseLock(&lock);
    waiter.join();
    EXPECT_EQ(woken, 1);
}

// A handle is refused by every call made for another kind.
TEST_F(StandInTest, HandleOfAnotherKindIsRefused) {
    std::u16string first = Put("first.txt", "first");
    SysFindData data;
    SysHandle search = SysFindFirstFile((Seam(folder) + u"\\*").c_str(), &data);
    ASSERT_NE(search, SYS_INVALID_HANDLE);
    SysHandle file = Open(first);
    ASSERT_NE(file, SYS_INVALID_HANDLE);
    SysHandle job = SysCreateJobObject();
    ASSERT_NE(job, nullptr);
    uint32 code = 0;
    const struct {
        const char* name;
        std::function<int32()> call;
    } refused[] = {
        {"a search closed as a handle", [&] { return SysCloseHandle(search); }},
        {"a file enumerated", [&] { return SysFindNextFile(file, &data); }},
        {"a file closed as a search", [&] { return SysFindClose(file); }},
        {"a file's exit code", [&] { return SysGetExitCodeProcess(file, &code); }},
        {"a file resumed", [&] { return SysResumeThread(file); }},
        {"a job read", [&] {
             uint32 done = 0;
             char byte;
             return SysReadFile(job, &byte, 1, &done);
         }},
        {"a job ended as a process", [&] { return SysTerminateProcess(job, 1); }},
        {"nothing the stand-in gave", [&] { return SysCloseHandle((SysHandle)(intptr)3); }},
    };
    for (const auto& c : refused) {
        SysSetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(SysGetLastError(), (uint32)SysErrorInvalidHandle) << c.name;
    }
    EXPECT_EQ(ReadAll(file), "first") << "the file is still open";
    EXPECT_EQ(SysFindClose(search), 1) << "the search is still open";
    EXPECT_EQ(SysCloseHandle(job), 1);
    EXPECT_EQ(SysCloseHandle(file), 1);
}

// A file made to be deleted on close, shared without its deletion, is what a process holds
// for as long as it lives: nobody deletes it meanwhile, closing deletes it, and a process
// that ends without closing it leaves it deletable by anyone.
TEST_F(StandInTest, FileHeldForDeletionOnCloseIsNobodysToDeleteWhileHeld) {
    const std::u16string owner = Seam(folder + "/owner");
    auto hold = [&] {
        return SysCreateFile(owner.c_str(), SysGenericWrite | SysDelete, SysShareRead, SysCreateNew,
                             SysAttrNormal | SysFlagDeleteOnClose);
    };
    SysHandle held = hold();
    ASSERT_NE(held, SYS_INVALID_HANDLE);
    SysSetLastError(0);
    EXPECT_EQ(SysDeleteFile(owner.c_str()), 0) << "held by this process";
    EXPECT_EQ(SysGetLastError(), (uint32)SysErrorSharingViolation);
    pid_t other = fork();
    if (other == 0) _exit(SysDeleteFile(owner.c_str()) == 0 && SysGetLastError() == SysErrorSharingViolation ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process cannot delete it either";
    EXPECT_EQ(SysCloseHandle(held), 1);
    EXPECT_EQ(SysGetFileAttributes(owner.c_str()), (uint32)SysInvalidAttributes) << "closing deleted it";

    // Held by a process that ends without closing it: there still, and deletable.
    other = fork();
    if (other == 0) _exit(hold() != SYS_INVALID_HANDLE ? 0 : 1);
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(SysGetFileAttributes(owner.c_str()), (uint32)SysInvalidAttributes);
    EXPECT_EQ(SysDeleteFile(owner.c_str()), 1);

    // Gone: a deletion says so, and it is made again only while the name is free.
    SysSetLastError(0);
    EXPECT_EQ(SysDeleteFile(owner.c_str()), 0);
    EXPECT_EQ(SysGetLastError(), (uint32)SysErrorFileNotFound);
    held = hold();
    ASSERT_NE(held, SYS_INVALID_HANDLE);
    SysHandle second = hold();
    EXPECT_EQ(second, SYS_INVALID_HANDLE) << "made only if new";
    EXPECT_EQ(SysGetLastError(), (uint32)SysErrorFileExists);
    EXPECT_EQ(SysCloseHandle(held), 1);
}

// A handle closed twice: the second close must not reach the file opened meanwhile, which
// Linux gives the descriptor that the first one had.
// A move within the volume, as MoveFileExW without flags: never over an existing target,
// and a missing folder of the target told from a missing source.
TEST_F(StandInTest, MoveRenamesAndNeverReplaces) {
    const struct {
        const char* name;
        bool source;
        const char* target;  // below the scratch folder
        bool targetThere;
        int32 moved;
        uint32 error;
    } cases[] = {
        {"moved", true, "moved.bmp", false, 1, 0},
        {"into a folder", true, "sub/moved.bmp", false, 1, 0},
        {"the target taken", true, "moved.bmp", true, 0, SysErrorAlreadyExists},
        {"the target's folder missing", true, "gone/moved.bmp", false, 0, SysErrorPathNotFound},
        {"no source", false, "moved.bmp", false, 0, SysErrorFileNotFound},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(system(("rm -rf '" + folder + "'/* && mkdir '" + folder + "/sub'").c_str()), 0);
        const std::u16string source = c.source ? Put("source.bmp", "picture") : Seam(folder + "/source.bmp");
        if (c.targetThere) Put(c.target, "other");
        const std::u16string target = Seam(folder + "/" + c.target);
        SysSetLastError(0);
        EXPECT_EQ(SysMoveFile(source.c_str(), target.c_str()), c.moved) << c.name;
        if (c.moved) {
            EXPECT_EQ(SysGetFileAttributes(source.c_str()), (uint32)SysInvalidAttributes) << c.name;
            SysHandle file = Open(target);
            EXPECT_EQ(ReadAll(file), "picture") << c.name;
            SysCloseHandle(file);
        } else {
            EXPECT_EQ(SysGetLastError(), c.error) << c.name;
            if (c.source) {
                EXPECT_NE(SysGetFileAttributes(source.c_str()), (uint32)SysInvalidAttributes) << c.name;
            }
            if (c.targetThere) {
                SysHandle file = Open(target);
                EXPECT_EQ(ReadAll(file), "other") << c.name;
                SysCloseHandle(file);
            }
        }
    }
}

// One entry's facts (SysGetFileAttributesEx) are those that its folder's enumeration
// gives it: a link answers for itself, whether it points to a file, a folder or nothing;
// a size past 4 GiB is split in its two words; a path that names nothing fails.
TEST_F(StandInTest, OneEntrysFactsAreWhatItsFolderGivesIt) {
    Put("f.txt", "fives");
    Put("ro.txt", "r");
    const std::string quoted = "'" + folder + "'";
    ASSERT_EQ(system(("cd " + quoted + " && mkdir sub && ln -s f.txt lf && ln -s sub ld && ln -s gone dl && mkfifo fifo &&"
                      " chmod a-w ro.txt && truncate -s 4294967301 big")
                         .c_str()),
              0);
    const struct {
        const char* name;
        uint32 attributes;
        uint64 size;  // for a link, the length of what it points to, as lstat gives it
    } cases[] = {
        {"f.txt", SysAttrNormal, 5},
        {"ro.txt", SysAttrReadOnly, 1},
        {"sub", SysAttrDirectory, 0},
        {"lf", SysAttrReparsePoint, 5},
        {"ld", SysAttrReparsePoint | SysAttrDirectory, 3},
        {"dl", SysAttrReparsePoint, 4},
        {"fifo", SysAttrReparsePoint, 0},
        {"big", SysAttrNormal, 4294967301ull},
    };
    std::map<std::string, SysFindData> listed;
    SysFindData data;
    SysHandle search = SysFindFirstFile((Seam(folder) + u"\\*").c_str(), &data);
    ASSERT_NE(search, SYS_INVALID_HANDLE);
    do {
        std::string name;
        for (const char16_t* at = data.name; *at != 0; at++) name += (char)*at;
        listed[name] = data;
    } while (SysFindNextFile(search, &data));
    SysFindClose(search);
    for (const auto& c : cases) {
        SysFileFacts facts;
        ASSERT_EQ(SysGetFileAttributesEx(Seam(folder + "/" + c.name).c_str(), &facts), 1) << c.name;
        EXPECT_EQ(facts.attributes, c.attributes) << c.name;
        EXPECT_EQ(((uint64)facts.sizeHigh << 32) | facts.sizeLow, c.size) << c.name;
        ASSERT_EQ(listed.count(c.name), 1u) << c.name;
        const SysFindData& entry = listed[c.name];
        EXPECT_EQ(facts.attributes, entry.attributes) << c.name;
        EXPECT_EQ(facts.lastWriteTime, entry.lastWriteTime) << c.name;
        EXPECT_EQ(facts.sizeHigh, entry.sizeHigh) << c.name;
        EXPECT_EQ(facts.sizeLow, entry.sizeLow) << c.name;
    }
    const struct {
        const char* name;
        uint32 error;
    } missing[] = {{"gone.txt", SysErrorFileNotFound}, {"f.txt/below", SysErrorPathNotFound}, {"f*", SysErrorFileNotFound}};
    for (const auto& c : missing) {
        SysFileFacts facts;
        SysSetLastError(0);
        EXPECT_EQ(SysGetFileAttributesEx(Seam(folder + "/" + c.name).c_str(), &facts), 0) << c.name;
        EXPECT_EQ(SysGetLastError(), c.error) << c.name;
    }
}

TEST_F(StandInTest, ClosedHandleStaysClosed) {
    SysHandle first = Open(Put("first.txt", "first"));
    ASSERT_NE(first, SYS_INVALID_HANDLE);
    EXPECT_EQ(SysCloseHandle(first), 1);
    SysHandle second = Open(Put("second.txt", "second"));
    ASSERT_NE(second, SYS_INVALID_HANDLE);
    SysSetLastError(0);
    EXPECT_EQ(SysCloseHandle(first), 0);
    EXPECT_EQ(SysGetLastError(), (uint32)SysErrorInvalidHandle);
    EXPECT_EQ(ReadAll(second), "second");
    EXPECT_EQ(SysCloseHandle(second), 1);
}

TEST_F(StandInTest, ProcessAndThreadHandlesAreKnownApart) {
    char16_t line[] = u"/bin/sh -c \"exit 3\"";
    SysProcess started = {nullptr, nullptr};
    ASSERT_EQ(SysCreateProcess(nullptr, line, SysCreateSuspended, SysShowHide, nullptr, nullptr, &started), 1);
    EXPECT_EQ(SysResumeThread(started.thread), 1);
    EXPECT_EQ(SysResumeThread(started.process), 0);
    EXPECT_EQ(SysWaitForSingleObject(started.thread, SysInfinite), 0xFFFFFFFFu) << "WAIT_FAILED";
    EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), 0u);
    uint32 code = 0;
    EXPECT_EQ(SysGetExitCodeProcess(started.thread, &code), 0);
    EXPECT_EQ(SysGetExitCodeProcess(started.process, &code), 1);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(SysCloseHandle(started.thread), 1);
    EXPECT_EQ(SysCloseHandle(started.process), 1);
    EXPECT_EQ(SysCloseHandle(started.process), 0) << "closed already";
}

// A pipe handed to a process as its standard error holds what the process writes there,
// hidden or not, for PeekNamedPipe to count and ReadFile to take; its ends are handles of
// their own kind.
TEST_F(StandInTest, PipeGivenAsStandardErrorHoldsWhatTheProcessWrote) {
    for (uint32 flags : {0u, (uint32)SysDetachedProcess}) {
        SysHandle read = nullptr, write = nullptr;
        ASSERT_EQ(SysCreatePipe(&read, &write, 65536), 1);
        char16_t line[] = u"/bin/sh -c \"echo said >&2; exit 3\"";
        SysProcess started = {nullptr, nullptr};
        ASSERT_EQ(SysCreateProcess(nullptr, line, flags, SysShowNormal, nullptr, write, &started), 1) << flags;
        EXPECT_EQ(SysCloseHandle(write), 1);
        EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), 0u);
        uint32 available = 0;
        EXPECT_EQ(SysPeekNamedPipe(read, &available), 1);
        EXPECT_EQ(available, 5u) << flags;
        EXPECT_EQ(ReadPipe(read), "said\n") << flags;
        EXPECT_EQ(SysPeekNamedPipe(started.process, &available), 0) << "a process is no pipe";
        EXPECT_EQ(SysCloseHandle(read), 1);
        EXPECT_EQ(SysCloseHandle(started.thread), 1);
        EXPECT_EQ(SysCloseHandle(started.process), 1);
    }
}

// A pipe handed as standard output gets what the process writes there, and only that:
// its standard error goes where it would without the pipe, or to the other pipe handed.
TEST_F(StandInTest, PipeGivenAsStandardOutputHoldsOnlyTheOutput) {
    for (uint32 flags : {0u, (uint32)SysDetachedProcess}) {
        SysHandle outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
        ASSERT_EQ(SysCreatePipe(&outRead, &outWrite, 65536), 1);
        ASSERT_EQ(SysCreatePipe(&errRead, &errWrite, 65536), 1);
        char16_t line[] = u"/bin/sh -c \"echo listed; echo said >&2\"";
        SysProcess started = {nullptr, nullptr};
        ASSERT_EQ(SysCreateProcess(nullptr, line, flags, SysShowNormal, outWrite, errWrite, &started), 1) << flags;
        EXPECT_EQ(SysCloseHandle(outWrite), 1);
        EXPECT_EQ(SysCloseHandle(errWrite), 1);
        EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), 0u);
        EXPECT_EQ(ReadPipe(outRead), "listed\n") << flags;
        uint32 available = 0;
        SysSetLastError(0);
        EXPECT_EQ(SysPeekNamedPipe(outRead, &available), 0) << "empty, and its writers are gone";
        EXPECT_EQ(SysGetLastError(), (uint32)SysErrorBrokenPipe);
        EXPECT_EQ(ReadPipe(errRead), "said\n") << flags;
        EXPECT_EQ(SysCloseHandle(outRead), 1);
        EXPECT_EQ(SysCloseHandle(errRead), 1);
        EXPECT_EQ(SysCloseHandle(started.thread), 1);
        EXPECT_EQ(SysCloseHandle(started.process), 1);
    }
}

// The one wait returns for the first of: the process's end, bytes in a watched pipe, a
// watched pipe whose writers are all gone, the deadline.
TEST_F(StandInTest, OneWaitEndsAtWhatComesFirst) {
    SysHandle read = nullptr, write = nullptr;
    uint8 buffer[64];
    const struct {
        const char* name;
        const char* script;
        bool watchProcess;
        bool writerLetGo;  // the caller's copy of the write end is closed before the wait
        uint32 milliseconds;
        uint32 result;
        const char* bytes;
        int32 closed;
    } cases[] = {
        {"the process ends", "exit 3", true, false, SysInfinite, SysWaitObject0, "", 0},
        {"bytes come while it runs", "echo said >&2; exec sleep 30", true, true, SysInfinite, SysWaitPipe, "said\n", 0},
        {"bytes come before the deadline", "echo said >&2; exec sleep 30", true, true, 20000, SysWaitPipe, "said\n", 0},
        {"the pipe's writers are gone", "exec 2>&-; exec sleep 30", false, true, SysInfinite, SysWaitPipe, "", 1},
        {"nothing comes before the deadline", "exec sleep 30", true, true, 100, SysWaitTimeout, "", 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SysCreatePipe(&read, &write, 65536), 1);
        SysProcess started = StartShell(c.script, nullptr, write);
        if (c.writerLetGo) {
            EXPECT_EQ(SysCloseHandle(write), 1);
        }
        SysPipeWatch watch = {read, buffer, sizeof buffer, 0, 0, {}};
        uint32 result = SysWaitForProcessOrPipes(c.watchProcess ? started.process : nullptr, &watch, 1, c.milliseconds);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(std::string((const char*)buffer, watch.got), c.bytes) << c.name;
        EXPECT_EQ(watch.closed, c.closed) << c.name;
        SysEndPipeWatch(&watch);
        uint32 code = 0;
        EXPECT_EQ(SysGetExitCodeProcess(started.process, &code), 1);
        EXPECT_EQ(code, c.result == SysWaitObject0 ? 3u : (uint32)SysStillActive) << c.name;
        SysTerminateProcess(started.process, 1);
        EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), SysWaitObject0);
        if (!c.writerLetGo) {
            EXPECT_EQ(SysCloseHandle(write), 1);
        }
        EXPECT_EQ(SysCloseHandle(read), 1);
        LetGo(started);
    }
}

// A command that writes far more than its pipe holds never waits on a full pipe: every
// byte comes through the waits, and its end after the last of them.
TEST_F(StandInTest, OneWaitTakesMoreThanThePipeHolds) {
    SysHandle outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    ASSERT_EQ(SysCreatePipe(&outRead, &outWrite, 65536), 1);
    ASSERT_EQ(SysCreatePipe(&errRead, &errWrite, 65536), 1);
    SysProcess started = StartShell("head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2", outWrite, errWrite);
    EXPECT_EQ(SysCloseHandle(outWrite), 1);
    EXPECT_EQ(SysCloseHandle(errWrite), 1);
    uint8 buffers[2][4096];
    SysPipeWatch watches[2] = {{outRead, buffers[0], 4096, 0, 0, {}}, {errRead, buffers[1], 4096, 0, 0, {}}};
    uint64_t got[2] = {0, 0};
    uint32 result = SysWaitPipe;
    while (result == SysWaitPipe) {
        result = SysWaitForProcessOrPipes(started.process, watches, 2, 20000);
        for (int k = 0; k < 2; k++) got[k] += watches[k].got;
    }
    EXPECT_EQ(result, SysWaitObject0);
    EXPECT_EQ(got[0], 1000000u);
    EXPECT_EQ(got[1], 300000u);
    for (SysPipeWatch& watch : watches) SysEndPipeWatch(&watch);
    EXPECT_EQ(SysCloseHandle(outRead), 1);
    EXPECT_EQ(SysCloseHandle(errRead), 1);
    LetGo(started);
}

// What a command's job wrote before it ended is all read once it has ended, however much
// of the pipe it filled: the reads after the end stop at the pipe's end, not at a count.
TEST_F(StandInTest, FinishReadingTakesAFullPipeToItsEnd) {
    PipeReader reader;
    uint64_t taken = 0;
    PipeSink count = [](void* context, const uint8*, uint32 bytes) -> int32 {
        *(uint64_t*)context += bytes;
        return 1;
    };
    ASSERT_EQ(OpenPipeReader(&reader, 1024 * 1024, count, &taken), 1);
    const std::vector<uint8> written(900000, 'x');  // past what kFinishTurns reads of one chunk take
    uint32 done = 0;
    ASSERT_EQ(SysWriteFile(reader.write, written.data(), (uint32)written.size(), &done), 1);
    ASSERT_EQ(done, written.size());
    PipeReaderStarted(&reader);  // every writer gone, as when a job has ended
    static PipeWait wait;
    BeginPipeWait(&wait);
    WatchPipe(&wait, &reader);
    EXPECT_EQ(FinishReading(&wait), 1);
    EndPipeWait(&wait);
    EXPECT_EQ(taken, written.size());
    ClosePipeReader(&reader);
}

// A deadline is kept by the clock: a wait that signals keep waking (each an EINTR) ends
// neither before its deadline nor long after it, and so does the wait for a process alone.
TEST_F(StandInTest, DeadlineIsKeptByTheClock) {
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_handler = [](int) {};
    struct sigaction before;
    sigaction(SIGALRM, &tick, &before);
    struct itimerval often = {{0, 2000}, {0, 2000}};  // every 2 ms
    setitimer(ITIMER_REAL, &often, nullptr);
    SysHandle read = nullptr, write = nullptr;
    ASSERT_EQ(SysCreatePipe(&read, &write, 65536), 1);
    SysProcess started = StartShell("exec sleep 30", nullptr, write);
    uint8 buffer[16];
    SysPipeWatch watch = {read, buffer, sizeof buffer, 0, 0, {}};
    for (int alone = 0; alone < 2; alone++) {
        uint64_t begin = Now();
        uint32 result = alone ? SysWaitForSingleObject(started.process, 300)
                              : SysWaitForProcessOrPipes(started.process, &watch, 1, 300);
        uint64_t spent = Now() - begin;
        EXPECT_EQ(result, SysWaitTimeout) << alone;
        EXPECT_GE(spent, 300u) << alone;
        EXPECT_LT(spent, 20000u) << alone << ": ended by its deadline, not by the process";
    }
    struct itimerval never = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &never, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    SysEndPipeWatch(&watch);
    EXPECT_EQ(SysTerminateProcess(started.process, 1), 1);
    EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), SysWaitObject0);
    EXPECT_EQ(SysCloseHandle(write), 1);
    EXPECT_EQ(SysCloseHandle(read), 1);
    LetGo(started);
}

// Whether the process has gone (or is a zombie: gone, not yet reaped) within a second.
bool GoneSoon(const std::string& pidFile) {
    std::ifstream in(pidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    for (int tries = 0; tries < 100; tries++) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string head, name, state;
        if (!(stat >> head >> name >> state) || state == "Z") return true;
        usleep(10000);
    }
    return false;
}

// A command that leaves a child behind and writes the child's process id first.
std::u16string LeavesAChild(const std::string& pidFile) {
    std::string line = "/bin/sh -c \"sleep 30 & echo $! >" + pidFile + "; exit 0\"";
    return std::u16string(line.begin(), line.end());
}

// A job ends what is left in it when its handle is closed, also when TerminateJobObject
// was never called; a process started held and ended before its resume takes along what
// it began, which on Windows it could not have begun.
TEST_F(StandInTest, WhatAJobOrAHeldStartLeftIsEnded) {
    for (bool job : {true, false}) {
        const std::string pidFile = folder + (job ? "/job.pid" : "/held.pid");
        std::u16string line = LeavesAChild(pidFile);
        SysProcess started = {nullptr, nullptr};
        ASSERT_EQ(SysCreateProcess(nullptr, &line[0], SysCreateSuspended, SysShowHide, nullptr, nullptr, &started), 1);
        SysHandle group = job ? SysCreateJobObject() : nullptr;
        if (job) {
            ASSERT_EQ(SysAssignProcessToJobObject(group, started.process), 1);
            EXPECT_EQ(SysResumeThread(started.thread), 1);
        }
        for (int tries = 0; tries < 200 && access(pidFile.c_str(), R_OK) != 0; tries++) usleep(10000);
        usleep(20000);  // the id written whole
        if (job) {
            EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), 0u);
            EXPECT_EQ(SysCloseHandle(group), 1);
        } else {
            EXPECT_EQ(SysTerminateProcess(started.process, SysStillActive), 1);
            EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), 0u);
        }
        EXPECT_TRUE(GoneSoon(pidFile)) << (job ? "closed job" : "held start ended");
        EXPECT_EQ(SysCloseHandle(started.thread), 1);
        EXPECT_EQ(SysCloseHandle(started.process), 1);
    }
}

// A pipe handed on to be read apart from the caller keeps its writer writing: one whose
// reader were gone would be ended by its next write (SIGPIPE).
TEST_F(StandInTest, DrainedPipeKeepsItsWriterRunning) {
    SysHandle read = nullptr, write = nullptr;
    ASSERT_EQ(SysCreatePipe(&read, &write, 65536), 1);
    const std::string done = folder + "/done";
    std::string command = "/bin/sh -c \"sleep 0.3; echo late >&2; echo done >" + done + "\"";
    std::u16string line(command.begin(), command.end());
    SysProcess started = {nullptr, nullptr};
    ASSERT_EQ(SysCreateProcess(nullptr, &line[0], SysDetachedProcess, SysShowHide, nullptr, write, &started), 1);
    EXPECT_EQ(SysCloseHandle(write), 1);
    EXPECT_EQ(SysDrainPipe(read, nullptr), 1);
    EXPECT_EQ(SysCloseHandle(read), 0) << "the read end is not the caller's any more";
    EXPECT_EQ(SysWaitForSingleObject(started.process, SysInfinite), 0u);
    uint32 code = 99;
    EXPECT_EQ(SysGetExitCodeProcess(started.process, &code), 1);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(access(done.c_str(), R_OK), 0);
    EXPECT_EQ(SysCloseHandle(started.thread), 1);
    EXPECT_EQ(SysCloseHandle(started.process), 1);
}

// The debug output is seen when MORVANE_TRACE is set and not empty.
TEST(StandInDebugOutput, SeenWhileTheVariableIsSet) {
    const struct {
        const char* value;  // null: unset
        int32 listening;
    } cases[] = {{nullptr, 0}, {"", 0}, {"1", 1}, {"anything", 1}};
    for (const auto& c : cases) {
        if (c.value == nullptr)
            unsetenv("MORVANE_TRACE");
        else
            setenv("MORVANE_TRACE", c.value, 1);
        EXPECT_EQ(SysDebugListening(), c.listening) << (c.value != nullptr ? c.value : "unset");
    }
    unsetenv("MORVANE_TRACE");
}

// Names are looked up as Linux names; a value is text, its "/" given as "\".
TEST(StandInEnvironment, ReferencesExpandFromTheProcessEnvironment) {
    ASSERT_EQ(setenv("MORVANE_STANDIN_FOLDER", "/srv/a b", 1), 0);
    unsetenv("MORVANE_STANDIN_NONE");
    const struct {
        std::u16string source;
        std::u16string expanded;
    } cases[] = {
        {u"%MORVANE_STANDIN_FOLDER%\\x", u"\\srv\\a b\\x"},
        {u"%morvane_standin_folder%", u"%morvane_standin_folder%"},
        {u"%MORVANE_STANDIN_NONE%;%MORVANE_STANDIN_FOLDER%", u"%MORVANE_STANDIN_NONE%;\\srv\\a b"},
    };
    for (const auto& c : cases) {
        char16_t buffer[64];
        EXPECT_EQ(SysExpandEnvironmentStrings(c.source.c_str(), buffer, 64), c.expanded.size() + 1)
            << std::string(c.source.begin(), c.source.end());
        EXPECT_EQ(std::u16string(buffer), c.expanded) << std::string(c.source.begin(), c.source.end());
    }
    unsetenv("MORVANE_STANDIN_FOLDER");
}

}  // namespace
