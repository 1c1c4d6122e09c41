// The seam on Linux: a stand-in, written for this project, that behaves as the plug-ins
// expect of Windows wherever they can tell. Paths arrive with "\" and are used with "/";
// the "ANSI code page" is UTF-8; message boxes print "caption: text" on standard error
// and answer with their default button.
//
// Two variables let a host drive it the way morvhost drives the Windows DLLs:
//   MORVANE_LCID    the user locale, in hex (else LC_ALL, LC_MESSAGES, LANG: ja_JP is 0x0411)
//   MORVANE_ANSWER  "yes" or "no": the answer of every question box
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "posix_names.h"
#include "sys.h"
#include "sys_posix.h"
#include "text.h"

namespace {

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

// An entry's attributes as Windows would give them:
// - a link answers for itself: the reparse-point bit, and the folder bit when it points
//   to a folder;
// - a FIFO, socket or device is what Windows has only as a reparse point (as it keeps
//   such entries of Linux programs): never a file to read, removed as a link is;
// - a file that its owner cannot write, or a folder that its owner cannot list, enter
//   or change, is read-only; clearing that makes it all three (SysSetFileAttributes), as
//   a Windows folder with the bit set can still be emptied and removed.
uint32 AttributesOf(const std::string& native, const struct stat& st) {
    uint32 attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        attributes |= SysAttrReparsePoint;
        if (stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= SysAttrDirectory;
    } else if (S_ISDIR(st.st_mode)) {
        attributes |= SysAttrDirectory;
        if ((st.st_mode & S_IRWXU) != S_IRWXU) attributes |= SysAttrReadOnly;
    } else if (!S_ISREG(st.st_mode)) {
        attributes |= SysAttrReparsePoint;
    } else if ((st.st_mode & S_IWUSR) == 0) {
        attributes |= SysAttrReadOnly;
    }
    return attributes != 0 ? attributes : (uint32)SysAttrNormal;
}

// A path that crosses the seam, as Linux takes it: "\" is "/", and the characters that
// carry bytes a Windows name cannot hold give those bytes back (core/posix_names.h).
std::string NativePath(const char16_t* path) { return WideToPosix(path); }

// A Linux path (separators: "/" becomes "\"), or a name, as the plug-ins take it, into a
// buffer: a name's bytes that a Windows name cannot hold are carried by private-use
// characters, so that it is a plain name that gives back the same file. The units needed
// with the terminator.
uint32 WidePath(const char* native, char16_t* buffer, uint32 cap, bool separators) {
    std::u16string wide = PosixToWide(native, separators);
    uint32 units = (uint32)wide.size() + 1;
    if (buffer != nullptr && units <= cap) CopyBytes(buffer, wide.c_str(), (usize)units * sizeof(char16_t));
    return units;
}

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

int HandleToFd(SysHandle handle) { return (int)((intptr)handle - 1); }
SysHandle FdToHandle(int fd) { return (SysHandle)(intptr)(fd + 1); }

// Processes are known by handle values far above any file's.
struct StandInProcess {
    pid_t pid;
    bool ended;
    uint32 exitCode;  // once ended: its code, or 128 and the signal that ended it
    bool group;       // leads a process group of its own: started for a job
};

// A job is a process group: a process started held (SysCreateSuspended) leads a group of
// its own from its first instruction, so everything it starts is in that group too.
// A process that has ended is reaped only when its handle is closed: until then its
// process id, and so its group's id, cannot be given to another process, and ending the
// job after its leader has ended reaches only what the leader left running.
// Jobs are known by handle values between the searches' and the processes'.
std::map<intptr, pid_t> gJobs;  // guarded by gProcessLock; 0 while no process is assigned
intptr gNextJobHandle = 0x68000000;

std::mutex gProcessLock;
std::map<intptr, StandInProcess> gProcesses;
intptr gNextProcessHandle = 0x70000000;


void ModuleAnchor() {}

SysModule OwnModule() {
    Dl_info info;
    if (dladdr((void*)&ModuleAnchor, &info) == 0) return nullptr;
    return info.dli_fbase;
}

}  // namespace

uint32 SysGetModuleFileName(SysModule module, char16_t* buffer, uint32 cap) {
    Dl_info info;
    if (cap == 0 || module != OwnModule() || dladdr((void*)&ModuleAnchor, &info) == 0) {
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
    std::u16string out;
    for (const char16_t* s = source; *s != 0;) {
        const char16_t* close = nullptr;
        if (*s == u'%')
            for (const char16_t* t = s + 1; *t != 0; t++)
                if (*t == u'%') {
                    close = t;
                    break;
                }
        if (close == nullptr || close == s + 1) {
            out += *s++;
            continue;
        }
        std::u16string name(s + 1, close);
        const char* value = getenv(NativePath(name.c_str()).c_str());
        if (value == nullptr) {
            out.append(s, close + 1);
        } else {
            out += EnvironmentValue(value);
        }
        s = close + 1;
    }
    uint32 needed = (uint32)out.size() + 1;
    if (needed <= cap) TextCopy(buffer, cap, out.c_str());
    return needed;
}

uint32 SysGetFileAttributes(const char16_t* path) {
    struct stat st;
    std::string native = NativePath(path);
    if (native.empty() || lstat(native.c_str(), &st) != 0) {
        if (native.empty()) errno = ENOENT;
        FailWithErrno();
        return SysInvalidAttributes;
    }
    return AttributesOf(native, st);
}

uint32 SysGetTempPath(uint32 cap, char16_t* buffer) {
    const char* folder = getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != 0 ? folder : "/tmp";
    if (path.back() != '/') path += '/';
    uint32 units = WidePath(path.c_str(), nullptr, 0, true);
    if (units > cap) return units;
    WidePath(path.c_str(), buffer, cap, true);
    return units - 1;
}

int32 SysDeleteFile(const char16_t* path) {
    std::string native = NativePath(path);
    struct stat st;
    // DeleteFileW removes no folder, and nothing read-only (AttributesOf says what is).
    if (lstat(native.c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) || (AttributesOf(native, st) & SysAttrReadOnly) != 0)) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    if (unlink(native.c_str()) != 0) {
        FailWithErrno();
        return 0;
    }
    return 1;
}

SysHandle SysCreateFile(const char16_t* path, uint32 access, uint32, uint32 disposition, uint32) {
    int flags = O_CLOEXEC;
    if ((access & SysGenericRead) && (access & SysGenericWrite))
        flags |= O_RDWR;
    else if (access & SysGenericWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (disposition == SysCreateNew) flags |= O_CREAT | O_EXCL;
    std::string native = NativePath(path);
    // Not blocking in the open: a FIFO would wait there for a writer.
    int fd = native.empty() ? (errno = ENOENT, -1) : open(native.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) {
        FailWithErrno();
        return SYS_INVALID_HANDLE;
    }
    // Only regular files open as files: Windows opens no folder so, and a FIFO, socket
    // or device read as a file could block the host or never end.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        tLastError = SysErrorAccessDenied;
        return SYS_INVALID_HANDLE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return FdToHandle(fd);
}

uint32 SysGetFileSize(SysHandle file, uint32* high) {
    struct stat st;
    if (fstat(HandleToFd(file), &st) != 0) {
        FailWithErrno();
        *high = 0;
        return 0xFFFFFFFFu;
    }
    uint64 size = (uint64)st.st_size;
    *high = (uint32)(size >> 32);
    return (uint32)size;
}

int32 SysReadFile(SysHandle file, void* buffer, uint32 count, uint32* done) {
    *done = 0;
    while (*done < count) {
        ssize_t got = read(HandleToFd(file), (char*)buffer + *done, count - *done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            FailWithErrno();
            return 0;
        }
        if (got == 0) break;
        *done += (uint32)got;
    }
    return 1;
}

int32 SysWriteFile(SysHandle file, const void* buffer, uint32 count, uint32* done) {
    *done = 0;
    while (*done < count) {
        ssize_t put = write(HandleToFd(file), (const char*)buffer + *done, count - *done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            FailWithErrno();
            return 0;
        }
        *done += (uint32)put;
    }
    return 1;
}

int32 SysCloseHandle(SysHandle handle) {
    intptr value = (intptr)handle;
    if (value >= 0x68000000 && value < 0x70000000) {
        std::lock_guard<std::mutex> hold(gProcessLock);
        return gJobs.erase(value) != 0;
    }
    if (value >= 0x70000000) {
        // A process left running is not waited for again; one that has ended goes.
        std::lock_guard<std::mutex> hold(gProcessLock);
        auto found = gProcesses.find(value);
        if (found != gProcesses.end() && found->second.ended) {
            int status = 0;
            while (waitpid(found->second.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (found != gProcesses.end()) gProcesses.erase(found);
        return 1;
    }
    return close(HandleToFd(handle)) == 0;
}

void* SysHeapAlloc(usize size) { return malloc(size != 0 ? size : 1); }
void* SysHeapReAlloc(void* block, usize size) { return realloc(block, size != 0 ? size : 1); }
void SysHeapFree(void* block) { free(block); }

// Local memory keeps its size in front of the block, so that a host can ask for it.
namespace {
struct alignas(16) LocalBlockHeader {
    usize size;
};
}  // namespace

void* SysLocalAlloc(usize size, int32 zeroed) {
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

int32 SysMultiByteToWideChar(uint32, uint32, const char* source, int32 length, char16_t* buffer,
                             int32 cap) {
    if (length == 0 || cap < 0) {
        tLastError = SysErrorInvalidParameter;
        return 0;
    }
    int32 cut = 0;
    int32 units = DecodeUtf8(source, length, buffer, cap, &cut);
    if (cut) tLastError = SysErrorInsufficientBuffer;
    return units;
}

int32 SysWideCharToMultiByte(uint32, const char16_t* source, int32 length, char* buffer, int32 cap) {
    if (length == 0 || cap < 0) {
        tLastError = SysErrorInvalidParameter;
        return 0;
    }
    int32 cut = 0;
    int32 bytes = EncodeUtf8(source, length, buffer, cap, &cut);
    if (cut) tLastError = SysErrorInsufficientBuffer;
    return bytes;
}

uint32 SysTlsAlloc() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return SysTlsOutOfIndexes;
    return (uint32)key;
}
void* SysTlsGetValue(uint32 index) { return pthread_getspecific((pthread_key_t)index); }
int32 SysTlsSetValue(uint32 index, void* value) {
    return pthread_setspecific((pthread_key_t)index, value) == 0;
}
int32 SysTlsFree(uint32 index) { return pthread_key_delete((pthread_key_t)index) == 0; }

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

int32 SysMessageBox(SysWindow, const char16_t* text, const char16_t* caption, uint32 style) {
    std::string line = NativePath(caption) + ": ";
    // The box text is not a path: keep its backslashes.
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text, -1, nullptr, 0, &cut);
    std::string body((usize)bytes, '\0');
    EncodeUtf8(text, -1, &body[0], bytes, &cut);
    line += body.c_str();
    line += "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    if ((style & 0xF) != SysMbYesNo) return SysIdOk;
    const char* answer = getenv("MORVANE_ANSWER");
    if (answer != nullptr && strcmp(answer, "yes") == 0) return SysIdYes;
    if (answer != nullptr && strcmp(answer, "no") == 0) return SysIdNo;
    return (style & SysMbDefButton2) ? SysIdNo : SysIdYes;
}

int32 SysAllocConsole() {
    // A terminal or not, there is no window to open: the run borrows standard output.
    tLastError = SysErrorAccessDenied;
    return 0;
}

int32 SysFreeConsole() { return 1; }

SysHandle SysGetStdHandle(uint32 which) {
    if (which == SysStdInput) return FdToHandle(0);
    if (which == SysStdOutput) return FdToHandle(1);
    return SYS_INVALID_HANDLE;
}

int32 SysSetConsoleMode(SysHandle, uint32) { return 1; }

int32 SysWriteConsole(SysHandle console, const char16_t* text, uint32 count) {
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text, (int32)count, nullptr, 0, &cut);
    std::string out((usize)bytes, '\0');
    EncodeUtf8(text, (int32)count, &out[0], bytes, &cut);
    uint32 done = 0;
    return SysWriteFile(console, out.data(), (uint32)out.size(), &done);
}

// Splits a command line as the C runtime of Windows does: blanks separate arguments
// outside quotes; 2n backslashes before a quote give n and the quote opens or closes,
// 2n+1 give n and a literal quote; other backslashes stay; "" inside quotes is a quote.
// The program name is simpler: up to the closing quote, or up to the first blank.
std::vector<std::u16string> StandInCommandLine(const char16_t* line) {
    std::vector<std::u16string> args;
    const char16_t* p = line;
    std::u16string program;
    if (*p == u'"') {
        for (p++; *p != 0 && *p != u'"'; p++) program += *p;
        if (*p == u'"') p++;
    } else {
        for (; *p != 0 && *p != u' ' && *p != u'\t'; p++) program += *p;
    }
    args.push_back(program);
    for (;;) {
        while (*p == u' ' || *p == u'\t') p++;
        if (*p == 0) break;
        std::u16string arg;
        bool quoted = false;
        while (*p != 0 && (quoted || (*p != u' ' && *p != u'\t'))) {
            usize backslashes = 0;
            while (*p == u'\\') {
                backslashes++;
                p++;
            }
            if (*p == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    arg += u'"';
                    p++;
                } else if (quoted && p[1] == u'"') {
                    arg += u'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
            } else {
                arg.append(backslashes, u'\\');
                if (*p != 0 && (quoted || (*p != u' ' && *p != u'\t'))) arg += *p++;
            }
        }
        args.push_back(arg);
    }
    return args;
}

// Paths in a command line come with "\" like every path that crosses the seam; each
// argument is used with "/" on this side. A process cannot be held before it runs here:
// one started held runs at once, in a process group of its own. That group is never the
// terminal's foreground, where a read of the terminal would stop it (SIGTTIN) for good:
// when the host's standard input is a terminal, such a process reads /dev/null instead
// (a write to the terminal still goes through, unless the terminal is set to stop
// background writers: stty tostop).
int32 SysCreateProcess(const char16_t* application, char16_t* commandLine, uint32 creationFlags, uint16,
                       SysProcess* out) {
    // As Windows: 32767 units with the terminator at most, though Linux would take more.
    if (TextLength(commandLine) >= 32767) {
        tLastError = SysErrorFilenameTooLong;
        return 0;
    }
    std::vector<std::u16string> split = StandInCommandLine(commandLine);
    if (split.empty() || split[0].empty()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    std::vector<std::string> args;
    for (const std::u16string& arg : split) args.push_back(NativePath(arg.c_str()));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (creationFlags & SysDetachedProcess) {  // no console: no terminal either
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    bool group = (creationFlags & SysCreateSuspended) != 0;
    if (group && (creationFlags & SysDetachedProcess) == 0 && isatty(0))
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    extern char** environ;
    std::string program = application != nullptr ? NativePath(application) : std::string();
    int error = application != nullptr
                    ? posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                    : posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        FailWithErrno();
        return 0;
    }
    std::lock_guard<std::mutex> hold(gProcessLock);
    intptr handle = gNextProcessHandle;
    gNextProcessHandle += 2;
    gProcesses[handle] = StandInProcess{pid, false, 0, group};
    out->process = (SysHandle)handle;
    out->thread = (SysHandle)(handle + 1);
    return 1;
}

uint32 SysWaitForInputIdle(SysHandle, uint32) { return 0; }  // no windows to wait for

int32 SysResumeThread(SysHandle) { return 1; }  // it runs already

int32 SysTerminateProcess(SysHandle process, uint32) {
    std::lock_guard<std::mutex> hold(gProcessLock);
    auto found = gProcesses.find((intptr)process);
    if (found == gProcesses.end() || found->second.ended) return found != gProcesses.end();
    return kill(found->second.pid, SIGKILL) == 0;
}

SysHandle SysCreateJobObject() {
    std::lock_guard<std::mutex> hold(gProcessLock);
    intptr handle = gNextJobHandle++;
    gJobs[handle] = 0;
    return (SysHandle)handle;
}

int32 SysAssignProcessToJobObject(SysHandle job, SysHandle process) {
    std::lock_guard<std::mutex> hold(gProcessLock);
    auto found = gProcesses.find((intptr)process);
    auto group = gJobs.find((intptr)job);
    // Only a process that leads its own group can take what it starts along.
    if (found == gProcesses.end() || group == gJobs.end() || !found->second.group || group->second != 0) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    group->second = found->second.pid;
    return 1;
}

int32 SysTerminateJobObject(SysHandle job, uint32) {
    std::lock_guard<std::mutex> hold(gProcessLock);
    auto group = gJobs.find((intptr)job);
    if (group == gJobs.end() || group->second == 0) return 0;
    return kill(-group->second, SIGKILL) == 0;
}

uint32 SysGetTickCount() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32)((uint64)now.tv_sec * 1000u + (uint64)now.tv_nsec / 1000000u);
}

// The folders are separated by ";" as on Windows, or by ":" as in a Linux PATH; only
// full folders count, so the caller leaves the list as it is.
const int32 kSysSearchTakesFullFoldersOnly = 1;
uint32 SysSearchPath(const char16_t* folders, const char16_t* name, const char16_t* extension, uint32 cap,
                     char16_t* buffer) {
    std::string list = NativePath(folders), file = NativePath(name);
    if (extension != nullptr && file.find('.') == std::string::npos) file += NativePath(extension);
    // A Linux program has no extension: the name as it is is looked for first.
    std::string plain = NativePath(name);
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find_first_of(";:", start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;  // never the current folder
        for (const std::string& candidate : {plain, file}) {
            std::string path = folder + "/" + candidate;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) continue;
            uint32 units = WidePath(path.c_str(), nullptr, 0, true);
            if (units > cap) return units;
            WidePath(path.c_str(), buffer, cap, true);
            return units - 1;
        }
    }
    tLastError = SysErrorFileNotFound;
    return 0;
}

// The stand-in opens no console window: nothing to protect.
int32 SysSetConsoleCtrlHandler(int32) { return 1; }
SysWindow SysGetConsoleWindow() { return nullptr; }
void* SysGetSystemMenu(SysWindow) { return nullptr; }
int32 SysDeleteMenu(void*, uint32, uint32) { return 0; }

uint32 SysWaitForSingleObject(SysHandle process, uint32 milliseconds) {
    pid_t pid;
    {
        std::lock_guard<std::mutex> hold(gProcessLock);
        auto found = gProcesses.find((intptr)process);
        if (found == gProcesses.end()) return 0xFFFFFFFFu;  // WAIT_FAILED
        if (found->second.ended) return 0;
        pid = found->second.pid;
    }
    uint64 waited = 0;
    for (;;) {
        // Left unreaped (WNOWAIT) until its handle is closed.
        siginfo_t info;
        memset(&info, 0, sizeof info);
        int done = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT | (milliseconds == SysInfinite ? 0 : WNOHANG));
        if (done == 0 && info.si_pid == pid) {
            std::lock_guard<std::mutex> hold(gProcessLock);
            StandInProcess& ended = gProcesses[(intptr)process];
            ended.ended = true;
            ended.exitCode = info.si_code == CLD_EXITED ? (uint32)info.si_status : 128u + (uint32)info.si_status;
            return 0;  // WAIT_OBJECT_0
        }
        if (done < 0 && errno != EINTR) return 0xFFFFFFFFu;
        if (milliseconds != SysInfinite && waited >= milliseconds) return 0x102;  // WAIT_TIMEOUT
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        waited += 5;
    }
}

int32 SysGetExitCodeProcess(SysHandle process, uint32* code) {
    std::lock_guard<std::mutex> hold(gProcessLock);
    auto found = gProcesses.find((intptr)process);
    if (found == gProcesses.end()) {
        tLastError = SysErrorInvalidHandle;
        return 0;
    }
    *code = found->second.ended ? found->second.exitCode : (uint32)SysStillActive;
    return 1;
}

int32 SysCreateDirectory(const char16_t* path) {
    if (mkdir(NativePath(path).c_str(), 0777) != 0) {
        tLastError = errno == EEXIST ? (uint32)SysErrorAlreadyExists : ErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

int32 SysRemoveDirectory(const char16_t* path) {
    std::string native = NativePath(path);
    struct stat st;
    // A link to a folder goes as a link; what it points to stays.
    int removed = lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? unlink(native.c_str())
                                                                         : rmdir(native.c_str());
    if (removed != 0) {
        FailWithErrno();
        return 0;
    }
    return 1;
}

int32 SysSetFileAttributes(const char16_t* path, uint32 attributes) {
    std::string native = NativePath(path);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) {
        FailWithErrno();
        return 0;
    }
    // chmod would change what a link points to; a FIFO, socket or device has nothing to set.
    if (S_ISLNK(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return 1;
    mode_t mode = st.st_mode & 07777;
    mode_t writable = S_ISDIR(st.st_mode) ? S_IRWXU : S_IWUSR;
    mode = (attributes & SysAttrReadOnly) ? mode & ~(mode_t)0222 : mode | writable;
    if (chmod(native.c_str(), mode) != 0) {
        FailWithErrno();
        return 0;
    }
    return 1;
}

int32 SysCopyFile(const char16_t* existing, const char16_t* target) {
    SysHandle from = SysCreateFile(existing, SysGenericRead, SysShareRead, SysOpenExisting, 0);
    if (from == SYS_INVALID_HANDLE) return 0;
    std::string native = NativePath(target);
    int to = native.empty() ? -1 : open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (to < 0) {
        FailWithErrno();
        SysCloseHandle(from);
        return 0;
    }
    std::vector<char> chunk(1 << 16);
    bool ok = true;
    for (;;) {
        uint32 got = 0;
        if (!SysReadFile(from, chunk.data(), (uint32)chunk.size(), &got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        uint32 put = 0;
        if (!SysWriteFile(FdToHandle(to), chunk.data(), got, &put)) {
            ok = false;
            break;
        }
    }
    SysCloseHandle(from);
    if (close(to) != 0) ok = false;
    return ok;
}

namespace {

struct StandInSearch {
    DIR* folder;          // null for the search of one entry, already answered
    std::string path;     // the folder's native path
};

std::mutex gSearchLock;
std::map<intptr, StandInSearch> gSearches;
intptr gNextSearchHandle = 0x60000000;

bool DescribeEntry(const std::string& native, const char* name, SysFindData* data) {
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return false;
    data->attributes = AttributesOf(native, st);
    // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
    data->lastWriteTime = ((uint64)st.st_mtim.tv_sec + 11644473600ull) * 10000000ull +
                          (uint64)st.st_mtim.tv_nsec / 100;
    uint64 size = S_ISDIR(st.st_mode) ? 0 : (uint64)st.st_size;
    data->sizeHigh = (uint32)(size >> 32);
    data->sizeLow = (uint32)size;
    // Names longer than the field are cut, as they could not exist on Windows.
    uint32 units = WidePath(name, nullptr, 0, false);
    std::u16string wide(units, u'\0');
    WidePath(name, &wide[0], units, false);
    TextCopy(data->name, kPathUnits, wide.c_str());
    return true;
}

bool NextEntry(StandInSearch* search, SysFindData* data) {
    for (;;) {
        struct dirent* entry = readdir(search->folder);
        if (entry == nullptr) return false;
        if (DescribeEntry(search->path + "/" + entry->d_name, entry->d_name, data)) return true;
    }
}

}  // namespace

SysHandle SysFindFirstFile(const char16_t* pattern, SysFindData* data) {
    std::string native = NativePath(pattern);
    StandInSearch search = {nullptr, std::string()};
    usize slash = native.rfind('/');
    if (native.size() >= 2 && native.compare(native.size() - 2, 2, "/*") == 0) {
        search.path = native.substr(0, native.size() - 2);
        search.folder = opendir(search.path.c_str());
        if (search.folder == nullptr || !NextEntry(&search, data)) {
            if (search.folder == nullptr) FailWithErrno();
            else tLastError = SysErrorNoMoreFiles;
            if (search.folder != nullptr) closedir(search.folder);
            return SYS_INVALID_HANDLE;
        }
    } else {
        std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
        if (native.empty() || !DescribeEntry(native, name.c_str(), data)) {
            if (native.empty()) errno = ENOENT;
            FailWithErrno();
            return SYS_INVALID_HANDLE;
        }
    }
    std::lock_guard<std::mutex> hold(gSearchLock);
    intptr handle = gNextSearchHandle++;
    gSearches[handle] = search;
    return (SysHandle)handle;
}

int32 SysFindNextFile(SysHandle handle, SysFindData* data) {
    std::lock_guard<std::mutex> hold(gSearchLock);
    auto found = gSearches.find((intptr)handle);
    if (found == gSearches.end() || found->second.folder == nullptr || !NextEntry(&found->second, data)) {
        tLastError = SysErrorNoMoreFiles;
        return 0;
    }
    return 1;
}

int32 SysFindClose(SysHandle handle) {
    std::lock_guard<std::mutex> hold(gSearchLock);
    auto found = gSearches.find((intptr)handle);
    if (found == gSearches.end()) return 0;
    if (found->second.folder != nullptr) closedir(found->second.folder);
    gSearches.erase(found);
    return 1;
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

void SysAssertLockHeld(const SysLock* lock) {
    const StandInLock* checked = reinterpret_cast<const StandInLock*>(lock);
    if (__atomic_load_n(&checked->holder, __ATOMIC_RELAXED) == SysGetCurrentThreadId()) return;
    fputs("morvane: a function that needs a lock was called by a thread that does not hold it\n", stderr);
    abort();
}

int32 SysInterlockedIncrement(volatile int32* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
int32 SysInterlockedDecrement(volatile int32* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
int32 SysInterlockedCompareExchange(volatile int32* value, int32 exchange, int32 comparand) {
    __atomic_compare_exchange_n(value, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
int32 SysInterlockedLoad(const volatile int32* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
int32 SysInterlockedStore(volatile int32* value, int32 stored) {
    return __atomic_exchange_n(value, stored, __ATOMIC_SEQ_CST);
}

uint32 SysGetCurrentThreadId() { return (uint32)gettid(); }
