// The seam on Linux: a stand-in, written for this project, that behaves as the plug-ins
// expect of Windows wherever they can tell. Paths arrive with "\" and are used with "/";
// the "ANSI code page" is UTF-8; message boxes print "caption: text" on standard error
// and answer with their default button. core/sys_posix.h says which part holds what.
//
// Two variables let a host drive it the way morvhost drives the Windows DLLs:
//   MORVANE_LCID    the user locale, in hex (else LC_ALL, LC_MESSAGES, LANG: ja_JP is 0x0411)
//   MORVANE_ANSWER  "yes" or "no": the answer of every question box
//
// This part: what the others share, and what has no part of its own.
#include <dlfcn.h>
#include <errno.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "percent_names.h"
#include "posix_names.h"
#include "sys.h"
#include "sys_posix.h"
#include "text.h"
#include "utf8_code_page.h"

thread_local uint32 tLastError = 0;

uint32 ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return SysErrorFileNotFound;
        case ENOTDIR: return SysErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR: return SysErrorAccessDenied;
        case EBUSY: return SysErrorSharingViolation;
        case EEXIST: return SysErrorFileExists;
        case ENOSPC: return SysErrorDiskFull;
        case ENAMETOOLONG: return SysErrorFilenameTooLong;
        case ENOTEMPTY: return SysErrorDirNotEmpty;
        default: return SysErrorGenFailure;
    }
}

void FailWithErrno() { tLastError = ErrorFromErrno(errno); }

std::string NativePath(const char16_t* path) { return WideToPosix(path); }

uint32 WidePath(const char* native, char16_t* buffer, uint32 cap, bool separators) {
    std::u16string wide = PosixToWide(native, separators);
    uint32 units = (uint32)wide.size() + 1;
    if (buffer != nullptr && units <= cap) CopyBytes(buffer, wide.c_str(), (usize)units * sizeof(char16_t));
    return units;
}

// The handle table. Values start above what a null or small pointer could be mistaken
// for, and step by 4, as Windows gives its handles.
namespace {

std::mutex gHandleLock;
// Guarded by gHandleLock. Made in static storage and destroyed by ReleaseHandleTable, not
// by the static destructors: the module's unload runs after those, at the end of the
// process and at dlclose, and still closes what the plug-in holds open.
typedef std::map<intptr, StandInHandle> Handles;
alignas(Handles) unsigned char gHandleStorage[sizeof(Handles)];
Handles& gHandles = *new (gHandleStorage) Handles;
intptr gNextHandle = 0x1000;

}  // namespace

HandleTable::HandleTable() : hold(gHandleLock) {}

void ReleaseHandleTable() {
    std::lock_guard<std::mutex> hold(gHandleLock);
    gHandles.~Handles();
}

StandInHandle* HandleTable::Find(SysHandle handle, uint32 kinds) {
    auto found = gHandles.find((intptr)handle);
    if (found == gHandles.end() || (found->second.kind & kinds) == 0) {
        tLastError = SysErrorInvalidHandle;
        return nullptr;
    }
    return &found->second;
}

SysHandle HandleTable::Add(const StandInHandle& entry) {
    intptr handle = gNextHandle;
    gNextHandle += 4;
    gHandles[handle] = entry;
    return (SysHandle)handle;
}

bool HandleTable::Remove(SysHandle handle, uint32 kinds, StandInHandle* removed) {
    StandInHandle* entry = Find(handle, kinds);
    if (entry == nullptr) return false;
    *removed = *entry;
    gHandles.erase((intptr)handle);
    return true;
}

namespace {

// A search is closed by SysFindClose alone, as on Windows; a console handle stays open
// for the process, whose host still writes through it.
int32 CloseStandInHandle(SysHandle handle) {
    StandInHandle closed;
    {
        HandleTable table;
        StandInHandle* entry = table.Find(handle, ~(uint32)kSearchHandle);
        if (entry == nullptr) return 0;
        if (entry->kind == kConsoleHandle) return 1;
        table.Remove(handle, entry->kind, &closed);
    }
    if (closed.kind == kFileHandle) DeleteOnClose(closed);
    if (closed.kind == kFileHandle || closed.kind == kPipeHandle) return close(closed.fd) == 0;
    if (closed.kind == kProcessHandle) LetGoOfProcess(closed);
    if (closed.kind == kJobHandle) LetGoOfJob(closed);
    return 1;
}

}  // namespace

int32 SysCloseHandle(SysHandle handle) {
    bool fails = FailThisCall("SysCloseHandle", SysErrorInvalidHandle);
    int32 closed = CloseStandInHandle(handle);
    if (fails) tLastError = SysErrorInvalidHandle;
    return fails ? 0 : closed;
}

namespace {

void ModuleAnchor() {}

// The value of an environment variable, which is text and not a name: UTF-8 with "/"
// as "\" (a Linux PATH keeps its ":").
std::u16string EnvironmentValue(const char* value) {
    int32 cut = 0;
    int32 units = DecodeUtf8(value, -1, nullptr, 0, &cut);
    std::u16string wide((usize)units, u'\0');
    DecodeUtf8(value, -1, &wide[0], units, &cut);
    wide.resize((usize)units - 1);
    for (char16_t& unit : wide)
        if (unit == u'/') unit = u'\\';
    return wide;
}

// The process's environment, its names taken as Linux names; the value found last is
// kept in *context until the next lookup.
const char16_t* LookUpEnvironment(void* context, const char16_t* name, uint32 length, uint32* valueLength) {
    std::u16string* value = (std::u16string*)context;
    const char* found = getenv(NativePath(std::u16string(name, length).c_str()).c_str());
    if (found == nullptr) return nullptr;
    *value = EnvironmentValue(found);
    *valueLength = (uint32)value->size();
    return value->c_str();
}

}  // namespace

SysModule StandInModule() {
    Dl_info info;
    if (dladdr((void*)&ModuleAnchor, &info) == 0) return nullptr;
    return info.dli_fbase;
}

uint32 SysGetModuleFileName(SysModule module, char16_t* buffer, uint32 cap) {
    if (FailThisCall("SysGetModuleFileName", SysErrorGenFailure)) return 0;
    Dl_info info;
    if (cap == 0 || module != StandInModule() || dladdr((void*)&ModuleAnchor, &info) == 0) {
        tLastError = SysErrorModNotFound;
        return 0;
    }
    char* full = realpath(info.dli_fname, nullptr);
    std::string path = full != nullptr ? full : info.dli_fname;
    free(full);
    uint32 units = WidePath(path.c_str(), nullptr, 0, true);
    std::u16string wide(units, u'\0');
    WidePath(path.c_str(), &wide[0], units, true);
    // As on Windows: a cut path fills the buffer, is terminated, and its length is cap.
    uint32 copied = TextCopy(buffer, cap, wide.c_str());
    if (copied >= cap) {
        tLastError = SysErrorInsufficientBuffer;
        return cap;
    }
    return copied;
}

uint32 SysExpandEnvironmentStrings(const char16_t* source, char16_t* buffer, uint32 cap) {
    if (FailThisCall("SysExpandEnvironmentStrings", SysErrorNotEnoughMemory)) return 0;
    std::u16string value;
    return ExpandPercentNames(source, buffer, cap, LookUpEnvironment, &value);
}

void* SysHeapAlloc(usize size) {
    if (FailThisCall("SysHeapAlloc", SysErrorNotEnoughMemory)) return nullptr;
    return malloc(size != 0 ? size : 1);
}
void* SysHeapReAlloc(void* block, usize size) {
    if (FailThisCall("SysHeapReAlloc", SysErrorNotEnoughMemory)) return nullptr;
    return realloc(block, size != 0 ? size : 1);
}
void SysHeapFree(void* block) { free(block); }

// Local memory keeps its size in front of the block, so that a host can ask for it.
namespace {
struct alignas(16) LocalBlockHeader {
    usize size;
};
}  // namespace

void* SysLocalAlloc(usize size, int32 zeroed) {
    if (FailThisCall("SysLocalAlloc", SysErrorNotEnoughMemory)) return nullptr;
    usize whole = sizeof(LocalBlockHeader) + size;
    if (whole < size) return nullptr;
    auto* head = (LocalBlockHeader*)(zeroed ? calloc(1, whole) : malloc(whole));
    if (head == nullptr) return nullptr;
    head->size = size;
    return head + 1;
}

void SysLocalFree(void* block) {
    if (block != nullptr) free((LocalBlockHeader*)block - 1);
}

// What a host calls on the blocks it receives, as it would call kernel32 on Windows.
extern "C" __attribute__((visibility("default"))) void* LocalFree(void* block) {
    SysLocalFree(block);
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) usize LocalSize(void* block) {
    return block != nullptr ? ((LocalBlockHeader*)block - 1)->size : 0;
}

int32 SysMultiByteToWideChar(uint32 codePage, uint32 flags, const char* source, int32 length, char16_t* buffer,
                             int32 cap) {
    if (FailThisCall("SysMultiByteToWideChar", SysErrorInvalidParameter)) return 0;
    return MultiByteToWideOverUtf8(codePage, flags, source, length, buffer, cap, &tLastError);
}

int32 SysWideCharToMultiByte(uint32 codePage, const char16_t* source, int32 length, char* buffer, int32 cap) {
    if (FailThisCall("SysWideCharToMultiByte", SysErrorInvalidParameter)) return 0;
    return WideToMultiByteOverUtf8(codePage, source, length, buffer, cap, &tLastError);
}

uint32 SysTlsAlloc() {
    if (FailThisCall("SysTlsAlloc", SysErrorNotEnoughMemory)) return SysTlsOutOfIndexes;
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return SysTlsOutOfIndexes;
    return (uint32)key;
}
void* SysTlsGetValue(uint32 index) { return pthread_getspecific((pthread_key_t)index); }
int32 SysTlsSetValue(uint32 index, void* value) {
    if (FailThisCall("SysTlsSetValue", SysErrorNotEnoughMemory)) return 0;
    return pthread_setspecific((pthread_key_t)index, value) == 0;
}
int32 SysTlsFree(uint32 index) {
    if (FailThisCall("SysTlsFree", SysErrorInvalidParameter)) return 0;
    return pthread_key_delete((pthread_key_t)index) == 0;
}

uint32 SysGetUserDefaultLCID() {
    const char* forced = getenv("MORVANE_LCID");
    if (forced != nullptr && *forced != 0) return (uint32)strtoul(forced, nullptr, 16);
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : names) {
        const char* value = getenv(name);
        if (value != nullptr && *value != 0) return strncmp(value, "ja_JP", 5) == 0 ? 0x0411 : 0x0409;
    }
    return 0x0409;
}

uint32 SysGetLastError() { return tLastError; }
void SysSetLastError(uint32 code) { tLastError = code; }

uint32 SysFormatMessage(uint32 code, char16_t* buffer, uint32 cap) {
    if (FailThisCall("SysFormatMessage", SysErrorMessageNotFound)) return 0;
    static const struct {
        uint32 code;
        const char16_t* text;
    } kTexts[] = {
        {SysErrorFileNotFound, u"The system cannot find the file specified.\r\n"},
        {SysErrorPathNotFound, u"The system cannot find the path specified.\r\n"},
        {SysErrorAccessDenied, u"Access is denied.\r\n"},
        {SysErrorGenFailure, u"A device attached to the system is not functioning.\r\n"},
        {SysErrorSharingViolation, u"The process cannot access the file because it is being used by another process.\r\n"},
        {SysErrorFileExists, u"The file exists.\r\n"},
        {SysErrorInvalidParameter, u"The parameter is incorrect.\r\n"},
        {SysErrorDiskFull, u"There is not enough space on the disk.\r\n"},
        {SysErrorInsufficientBuffer, u"The data area passed to a system call is too small.\r\n"},
        {SysErrorModNotFound, u"The specified module could not be found.\r\n"},
        {SysErrorDirNotEmpty, u"The directory is not empty.\r\n"},
        {SysErrorFilenameTooLong, u"The filename or extension is too long.\r\n"},
        {SysErrorDirectoryInvalid, u"The directory name is invalid.\r\n"},
    };
    for (const auto& entry : kTexts) {
        if (entry.code != code || cap == 0) continue;
        uint32 length = TextCopy(buffer, cap, entry.text);
        return length < cap ? length : cap - 1;
    }
    if (cap != 0) buffer[0] = 0;
    tLastError = SysErrorMessageNotFound;
    return 0;
}

char16_t SysCharUpper(char16_t unit) {
    // Unicode's simple upper case whatever the process's own locale, as CharUpperW folds
    // (the x86 DLLs under the emulator fold member names through it). A unit of a
    // surrogate pair has no case.
    static const locale_t kUnicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    if (kUnicode == (locale_t)0) return unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 0x20) : unit;
    wint_t upper = towupper_l((wint_t)unit, kUnicode);
    return upper <= 0xFFFF ? (char16_t)upper : unit;
}

// A SysLock holds a mutex in place, and after it the thread that holds it (0 when none),
// which a mutex does not tell: only the holder writes it, as it takes the lock and before
// it lets go, so the holder reads its own identifier there and every other thread reads
// something else. glibc's PTHREAD_MUTEX_INITIALIZER is all zero bytes, so a zeroed
// SysLock is a free lock (checked at load).
namespace {

struct StandInLock {
    pthread_mutex_t mutex;
    uint32 holder;
};
static_assert(sizeof(StandInLock) <= sizeof(SysLock), "a mutex and its holder fit a SysLock");

const bool kZeroLockIsFree = [] {
    static const pthread_mutex_t kFree = PTHREAD_MUTEX_INITIALIZER;
    static const SysLock kZero = {};
    if (memcmp(&kFree, &kZero, sizeof kFree) != 0) abort();
    return true;
}();

}  // namespace

void SysAcquireLock(SysLock* lock) {
    StandInLock* taken = reinterpret_cast<StandInLock*>(lock);
    pthread_mutex_lock(&taken->mutex);
    __atomic_store_n(&taken->holder, SysGetCurrentThreadId(), __ATOMIC_RELAXED);
}

void SysReleaseLock(SysLock* lock) {
    StandInLock* taken = reinterpret_cast<StandInLock*>(lock);
    __atomic_store_n(&taken->holder, 0u, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&taken->mutex);
}

// A SysCondition holds a pthread condition in place, paired with the mutex of the
// StandInLock that it sleeps with. glibc's PTHREAD_COND_INITIALIZER is all zero bytes, so
// a zeroed SysCondition is one that no thread sleeps on (checked at load). A condition
// made so measures a timed sleep by the real-time clock: the deadline is given by the
// monotonic one instead (pthread_cond_clockwait), which a change of the date leaves alone.
namespace {

static_assert(sizeof(pthread_cond_t) <= sizeof(SysCondition), "a pthread condition fits a SysCondition");

const bool kZeroConditionIsFree = [] {
    static const pthread_cond_t kFree = PTHREAD_COND_INITIALIZER;
    static const SysCondition kZero = {};
    if (memcmp(&kFree, &kZero, sizeof kFree) != 0) abort();
    return true;
}();

}  // namespace

int32 SysSleepConditionVariable(SysCondition* condition, SysLock* lock, uint32 milliseconds) {
    StandInLock* taken = reinterpret_cast<StandInLock*>(lock);
    pthread_cond_t* sleeping = reinterpret_cast<pthread_cond_t*>(condition);
    __atomic_store_n(&taken->holder, 0u, __ATOMIC_RELAXED);
    int woken = 0;
    if (milliseconds == SysInfinite) {
        woken = pthread_cond_wait(sleeping, &taken->mutex);
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += (time_t)(milliseconds / 1000);
        deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        woken = pthread_cond_clockwait(sleeping, &taken->mutex, CLOCK_MONOTONIC, &deadline);
    }
    __atomic_store_n(&taken->holder, SysGetCurrentThreadId(), __ATOMIC_RELAXED);
    if (woken == 0) return 1;
    tLastError = SysErrorTimeout;
    return 0;
}

void SysWakeAllConditionVariable(SysCondition* condition) {
    pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(condition));
}

void SysAssertLockHeld(const SysLock* lock) {
    const StandInLock* checked = reinterpret_cast<const StandInLock*>(lock);
    if (__atomic_load_n(&checked->holder, __ATOMIC_RELAXED) == SysGetCurrentThreadId()) return;
    fputs("morvane: a function that needs a lock was called by a thread that does not hold it\n", stderr);
    abort();
}

uint32 SysGetCurrentThreadId() { return (uint32)gettid(); }
