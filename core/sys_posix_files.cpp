// The stand-in of the seam on Linux (core/sys_posix.h): files and folders. Only regular
// files open as files; a FIFO, socket or device is what Windows has only as a reparse
// point, and a link answers for itself wherever Windows would not follow it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys.h"
#include "sys_posix.h"
#include "text.h"

namespace {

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

// A descriptor of the regular file at the path, or -1 with the last error set. Windows
// opens no folder as a file, and a FIFO, socket or device read as a file could block the
// host or never end; the open itself does not block, where a FIFO would wait for a writer.
int OpenRegularFile(const std::string& native, int flags) {
    int fd = native.empty() ? (errno = ENOENT, -1) : open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        FailWithErrno();
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        tLastError = SysErrorAccessDenied;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The descriptor behind a file, console or pipe handle, or -1 (the last error says why).
int DescriptorOf(SysHandle handle) {
    HandleTable table;
    StandInHandle* entry = table.Find(handle, kFileHandle | kConsoleHandle | kPipeHandle);
    return entry != nullptr ? entry->fd : -1;
}

// As many bytes as there are up to count, as one ReadFile gives them; 0 on failure.
int32 ReadAll(int fd, void* buffer, uint32 count, uint32* done) {
    *done = 0;
    while (*done < count) {
        ssize_t got = read(fd, (char*)buffer + *done, count - *done);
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

// All count bytes, as one WriteFile writes them; 0 on failure.
int32 WriteAll(int fd, const void* buffer, uint32 count, uint32* done) {
    *done = 0;
    while (*done < count) {
        ssize_t put = write(fd, (const char*)buffer + *done, count - *done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            FailWithErrno();
            return 0;
        }
        *done += (uint32)put;
    }
    return 1;
}

}  // namespace

uint32 SysGetFileAttributes(const char16_t* path) {
    if (FailThisCall("SysGetFileAttributes", SysErrorAccessDenied, path)) return SysInvalidAttributes;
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
    if (FailThisCall("SysGetTempPath", SysErrorGenFailure)) return 0;
    const char* folder = getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != 0 ? folder : "/tmp";
    if (path.back() != '/') path += '/';
    uint32 units = WidePath(path.c_str(), nullptr, 0, true);
    if (units > cap) return units;
    WidePath(path.c_str(), buffer, cap, true);
    return units - 1;
}

int32 SysDeleteFile(const char16_t* path) {
    // The most common reason on Windows: another program (a virus scanner, an indexer)
    // has the file open for a moment.
    if (FailThisCall("SysDeleteFile", SysErrorSharingViolation, path)) return 0;
    std::string native = NativePath(path);
    struct stat st;
    if (native.empty() || lstat(native.c_str(), &st) != 0) {
        if (native.empty()) errno = ENOENT;
        FailWithErrno();
        return 0;
    }
    // DeleteFileW removes no folder, and nothing read-only (AttributesOf says what is).
    if (S_ISDIR(st.st_mode) || (AttributesOf(native, st) & SysAttrReadOnly) != 0) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    // A file that a process holds to be deleted on close carries its lock (SysCreateFile):
    // while it is held, the file is not another's to delete. The lock taken here is kept
    // until the file is gone, so that its holder cannot take it meanwhile. Gone before the
    // lock could be tried, it is not deleted blindly: a new one may stand there by now.
    int held = S_ISREG(st.st_mode) ? open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) : -1;
    if (held < 0 && S_ISREG(st.st_mode) && errno == ENOENT) {
        FailWithErrno();
        return 0;
    }
    if (held >= 0 && flock(held, LOCK_EX | LOCK_NB) != 0) {
        close(held);
        tLastError = SysErrorSharingViolation;
        return 0;
    }
    int removed = unlink(native.c_str());
    int error = errno;
    if (held >= 0) close(held);
    if (removed != 0) {
        errno = error;
        FailWithErrno();
        return 0;
    }
    return 1;
}

void DeleteOnClose(const StandInHandle& file) {
    if (file.deleteOnClose.empty()) return;
    struct stat st;
    if (lstat(file.deleteOnClose.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode)
        unlink(file.deleteOnClose.c_str());
}

SysHandle SysCreateFile(const char16_t* path, uint32 access, uint32 share, uint32 disposition, uint32 flags) {
    if (FailThisCall("SysCreateFile", SysErrorAccessDenied, path)) return SYS_INVALID_HANDLE;
    int mode = 0;
    if ((access & SysGenericRead) && (access & SysGenericWrite))
        mode |= O_RDWR;
    else if (access & SysGenericWrite)
        mode |= O_WRONLY;
    else
        mode |= O_RDONLY;
    if (disposition == SysCreateNew) mode |= O_CREAT | O_EXCL;
    std::string native = NativePath(path);
    int fd = OpenRegularFile(native, mode);
    if (fd < 0) return SYS_INVALID_HANDLE;
    StandInHandle file;
    file.kind = kFileHandle;
    file.fd = fd;
    if (flags & SysFlagDeleteOnClose) {
        // Held without sharing its deletion: a lock that ends with the process stands for
        // the share mode. It is the file at the path that must be held: one that another
        // process deleted between its making and the lock (judging it free) is not.
        struct stat opened, named;
        bool held = (share & SysShareDelete) || flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!held || fstat(fd, &opened) != 0 || lstat(native.c_str(), &named) != 0 ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            close(fd);
            tLastError = SysErrorSharingViolation;
            return SYS_INVALID_HANDLE;
        }
        file.deleteOnClose = native;
        file.device = opened.st_dev;
        file.inode = opened.st_ino;
    }
    HandleTable table;
    return table.Add(file);
}

uint32 SysGetFileSize(SysHandle file, uint32* high) {
    if (FailThisCall("SysGetFileSize", SysErrorGenFailure)) return 0xFFFFFFFFu;
    tLastError = 0;
    struct stat st;
    int fd = DescriptorOf(file);
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) FailWithErrno();
        *high = 0;
        return 0xFFFFFFFFu;
    }
    uint64 size = (uint64)st.st_size;
    *high = (uint32)(size >> 32);
    return (uint32)size;
}

int32 SysReadFile(SysHandle file, void* buffer, uint32 count, uint32* done) {
    *done = 0;
    if (FailThisCall("SysReadFile", SysErrorReadFault)) return 0;
    int fd = DescriptorOf(file);
    return fd >= 0 ? ReadAll(fd, buffer, count, done) : 0;
}

int32 SysWriteFile(SysHandle file, const void* buffer, uint32 count, uint32* done) {
    *done = 0;
    if (FailThisCall("SysWriteFile", SysErrorDiskFull)) return 0;
    int fd = DescriptorOf(file);
    return fd >= 0 ? WriteAll(fd, buffer, count, done) : 0;
}

int32 SysCreateDirectory(const char16_t* path) {
    if (FailThisCall("SysCreateDirectory", SysErrorAccessDenied, path)) return 0;
    if (mkdir(NativePath(path).c_str(), 0777) != 0) {
        tLastError = errno == EEXIST ? (uint32)SysErrorAlreadyExists : ErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

int32 SysRemoveDirectory(const char16_t* path) {
    if (FailThisCall("SysRemoveDirectory", SysErrorSharingViolation, path)) return 0;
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
    if (FailThisCall("SysSetFileAttributes", SysErrorAccessDenied, path)) return 0;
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
    if (FailThisCall("SysCopyFile", SysErrorAccessDenied, target)) return 0;
    int from = OpenRegularFile(NativePath(existing), O_RDONLY);
    if (from < 0) return 0;
    std::string native = NativePath(target);
    int to = native.empty() ? -1 : open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (to < 0) {
        FailWithErrno();
        close(from);
        return 0;
    }
    std::vector<char> chunk(1 << 16);
    bool ok = true;
    for (;;) {
        uint32 got = 0;
        if (!ReadAll(from, chunk.data(), (uint32)chunk.size(), &got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        uint32 put = 0;
        if (!WriteAll(to, chunk.data(), got, &put)) {
            ok = false;
            break;
        }
    }
    close(from);
    if (close(to) != 0) ok = false;
    return ok;
}

int32 SysMoveFile(const char16_t* existing, const char16_t* target) {
    if (FailThisCall("SysMoveFile", SysErrorAccessDenied, existing)) return 0;
    std::string from = NativePath(existing);
    std::string to = NativePath(target);
    struct stat st;
    if (from.empty() || to.empty() || lstat(from.c_str(), &st) != 0) {
        if (from.empty() || to.empty()) errno = ENOENT;
        FailWithErrno();
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    // A new link fails on an existing target, as the move without replacing does; the
    // old name goes once the new one stands. Windows tells a taken target and a missing
    // folder of the target by their own codes.
    if (link(from.c_str(), to.c_str()) != 0) {
        FailWithErrno();
        if (errno == EEXIST) tLastError = SysErrorAlreadyExists;
        if (errno == ENOENT) tLastError = SysErrorPathNotFound;
        return 0;
    }
    if (unlink(from.c_str()) != 0) {
        int error = errno;
        unlink(to.c_str());
        errno = error;
        FailWithErrno();
        return 0;
    }
    return 1;
}

namespace {

// The facts of the entry itself, a link's own (lstat), as an enumeration of its folder
// and SysGetFileAttributesEx both give them; false with errno set when it cannot be had.
bool FactsOf(const std::string& native, SysFileFacts* facts) {
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return false;
    facts->attributes = AttributesOf(native, st);
    // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
    facts->lastWriteTime = ((uint64)st.st_mtim.tv_sec + 11644473600ull) * 10000000ull +
                           (uint64)st.st_mtim.tv_nsec / 100;
    uint64 size = S_ISDIR(st.st_mode) ? 0 : (uint64)st.st_size;
    facts->sizeHigh = (uint32)(size >> 32);
    facts->sizeLow = (uint32)size;
    return true;
}

bool DescribeEntry(const std::string& native, const char* name, SysFindData* data) {
    SysFileFacts facts;
    if (!FactsOf(native, &facts)) return false;
    data->attributes = facts.attributes;
    data->lastWriteTime = facts.lastWriteTime;
    data->sizeHigh = facts.sizeHigh;
    data->sizeLow = facts.sizeLow;
    // Names longer than the field are cut, as they could not exist on Windows.
    uint32 units = WidePath(name, nullptr, 0, false);
    std::u16string wide(units, u'\0');
    WidePath(name, &wide[0], units, false);
    TextCopy(data->name, kPathUnits, wide.c_str());
    return true;
}

// The folder's next entry that can still be described.
bool NextEntry(DIR* folder, const std::string& path, SysFindData* data) {
    for (;;) {
        struct dirent* entry = readdir(folder);
        if (entry == nullptr) return false;
        if (DescribeEntry(path + "/" + entry->d_name, entry->d_name, data)) return true;
    }
}

}  // namespace

SysHandle SysFindFirstFile(const char16_t* pattern, SysFindData* data) {
    if (FailThisCall("SysFindFirstFile", SysErrorAccessDenied, pattern)) return SYS_INVALID_HANDLE;
    std::string native = NativePath(pattern);
    StandInHandle search;
    search.kind = kSearchHandle;
    usize slash = native.rfind('/');
    if (native.size() >= 2 && native.compare(native.size() - 2, 2, "/*") == 0) {
        search.path = native.substr(0, native.size() - 2);
        search.folder = opendir(search.path.c_str());
        if (search.folder == nullptr || !NextEntry(search.folder, search.path, data)) {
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
    HandleTable table;
    return table.Add(search);
}

int32 SysGetFileAttributesEx(const char16_t* path, SysFileFacts* facts) {
    if (FailThisCall("SysGetFileAttributesEx", SysErrorAccessDenied, path)) return 0;
    std::string native = NativePath(path);
    if (native.empty() || !FactsOf(native, facts)) {
        if (native.empty()) errno = ENOENT;
        FailWithErrno();
        return 0;
    }
    return 1;
}

// The search is read outside the table's lock: one thread uses it at a time.
int32 SysFindNextFile(SysHandle handle, SysFindData* data) {
    DIR* folder = nullptr;
    std::string path;
    {
        HandleTable table;
        StandInHandle* search = table.Find(handle, kSearchHandle);
        if (search == nullptr) return 0;
        folder = search->folder;
        path = search->path;
    }
    if (FailThisCall("SysFindNextFile", SysErrorReadFault, nullptr, path.c_str())) return 0;
    if (folder == nullptr || !NextEntry(folder, path, data)) {
        tLastError = SysErrorNoMoreFiles;
        return 0;
    }
    return 1;
}

int32 SysFindClose(SysHandle handle) {
    bool fails = FailThisCall("SysFindClose", SysErrorInvalidHandle);
    StandInHandle search;
    {
        HandleTable table;
        if (!table.Remove(handle, kSearchHandle, &search)) return 0;
    }
    if (search.folder != nullptr) closedir(search.folder);
    if (fails) tLastError = SysErrorInvalidHandle;
    return fails ? 0 : 1;
}
