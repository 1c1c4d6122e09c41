// The one seam between the plug-ins and the operating system.
//
// Every function here mirrors one system call that the plug-ins need and promises what
// that call promises on Windows; the comment at each says what the callers rely on.
// Paths cross the seam as UTF-16 with "\" separators. Implementations:
//   sys_win32.cpp  the product: casts at this boundary and calls Windows
//   sys_posix*.cpp a stand-in for Linux so that everything builds and runs natively
//                  (core/sys_posix.h says which part holds what)
// Tests may link their own implementation to reach failure paths.
#ifndef MORVANE_CORE_SYS_H
#define MORVANE_CORE_SYS_H

#include "types.h"

typedef void* SysHandle;   // open file
typedef void* SysModule;   // the plug-in's own module
typedef void* SysWindow;   // owner of a message box, may be null

#define SYS_INVALID_HANDLE ((SysHandle)(intptr)-1)

// Values as Windows defines them, so the Win32 side passes them through unchanged.
enum : uint32 {
    SysInvalidAttributes = 0xFFFFFFFFu,
    SysAttrReadOnly = 0x1,
    SysAttrDirectory = 0x10,
    SysAttrNormal = 0x80,
    SysAttrReparsePoint = 0x400,

    SysGenericRead = 0x80000000u,
    SysGenericWrite = 0x40000000u,
    SysDelete = 0x00010000u,   // DELETE: the access that a delete-on-close handle needs
    SysShareRead = 0x1,
    SysShareWrite = 0x2,
    SysShareDelete = 0x4,
    SysCreateNew = 1,
    SysOpenExisting = 3,
    SysFlagSequentialScan = 0x08000000u,
    SysFlagDeleteOnClose = 0x04000000u,

    SysCodePageAnsi = 0,       // CP_ACP
    SysCodePageUtf8 = 65001,   // CP_UTF8
    SysPrecomposed = 0x1,      // MB_PRECOMPOSED

    SysTlsOutOfIndexes = 0xFFFFFFFFu,

    SysMbOk = 0x0,
    SysMbYesNo = 0x4,
    SysMbDefButton2 = 0x100,
    SysIdOk = 1,
    SysIdYes = 6,
    SysIdNo = 7,

    SysErrorFileNotFound = 2,
    SysErrorPathNotFound = 3,
    SysErrorAccessDenied = 5,
    SysErrorInvalidHandle = 6,
    SysErrorNotEnoughMemory = 8,
    SysErrorNoMoreFiles = 18,      // an enumeration has no entry left
    SysErrorReadFault = 30,
    SysErrorGenFailure = 31,
    SysErrorSharingViolation = 32,
    SysErrorFileExists = 80,       // ERROR_FILE_EXISTS: a new file's name is taken
    SysErrorInvalidParameter = 87,
    SysErrorDiskFull = 112,
    SysErrorBrokenPipe = 109,      // ERROR_BROKEN_PIPE: the other end is closed
    SysErrorInsufficientBuffer = 122,
    SysErrorModNotFound = 126,
    SysErrorDirNotEmpty = 145,
    SysErrorAlreadyExists = 183,   // ERROR_ALREADY_EXISTS: a new folder's name is taken
    SysErrorDirectoryInvalid = 267,
    SysErrorMessageNotFound = 317, // ERROR_MR_MID_NOT_FOUND: no text for a code
    SysErrorInvalidFlags = 1004,
    SysErrorTimeout = 1460,        // ERROR_TIMEOUT: a sleep on a condition ran out of time

    SysStdInput = 0xFFFFFFF6u,   // STD_INPUT_HANDLE (-10)
    SysStdOutput = 0xFFFFFFF5u,  // STD_OUTPUT_HANDLE (-11)
    SysStdError = 0xFFFFFFF4u,   // STD_ERROR_HANDLE (-12)

    SysCreateDefaultErrorMode = 0x04000000u,
    SysDetachedProcess = 0x00000008u,
    SysCreateSuspended = 0x00000004u,
    SysWaitObject0 = 0,     // WAIT_OBJECT_0: the process has ended
    SysWaitTimeout = 0x102,
    SysWaitFailed = 0xFFFFFFFFu,  // WAIT_FAILED
    SysShowHide = 0,        // SW_HIDE
    SysShowNormal = 1,      // SW_SHOWNORMAL
    SysInfinite = 0xFFFFFFFFu,
    SysStillActive = 259,

    SysErrorFilenameTooLong = 206,

    SysScClose = 0xF060,    // SC_CLOSE
    SysMfByCommand = 0x0,   // MF_BYCOMMAND

    SysProcessDetach = 0,
    SysProcessAttach = 1,
    SysThreadAttach = 2,
    SysThreadDetach = 3,
};

// Full path of the module, cut to cap units and terminated; the count of units written
// without the terminator, cap when the path was cut, 0 on failure.
uint32 SysGetModuleFileName(SysModule module, char16_t* buffer, uint32 cap);

// Expands %NAME% references from the environment; an undefined name stays as written.
// Returns the units needed including the terminator; the buffer is valid only when that
// is at most cap.
uint32 SysExpandEnvironmentStrings(const char16_t* source, char16_t* buffer, uint32 cap);

// Attribute bits of an existing entry, SysInvalidAttributes when it cannot be queried.
uint32 SysGetFileAttributes(const char16_t* path);

// CreateFileW with no security attributes and no template. SYS_INVALID_HANDLE on
// failure, with the reason in the last error. A file made with SysFlagDeleteOnClose and
// shared without SysShareDelete is what a process holds for as long as it lives: while
// that handle is open, SysDeleteFile of the file fails with SysErrorSharingViolation in
// every process; closing it deletes the file. When its process ends without closing it,
// Windows deletes the file; the stand-in leaves it there, deletable by anyone.
SysHandle SysCreateFile(const char16_t* path, uint32 access, uint32 share, uint32 disposition,
                        uint32 flagsAndAttributes);

// Low 32 bits of the size; the high part goes to *high. A success leaves the last error
// 0, so that a low part of 0xFFFFFFFF is told from a failure: 0xFFFFFFFF with the
// reason in the last error.
uint32 SysGetFileSize(SysHandle file, uint32* high);

// One read or write call; 1 on success, 0 on failure; *done receives the count moved.
int32 SysReadFile(SysHandle file, void* buffer, uint32 count, uint32* done);
int32 SysWriteFile(SysHandle file, const void* buffer, uint32 count, uint32* done);
int32 SysCloseHandle(SysHandle file);

// The process heap, no zero-filling. ReAlloc keeps the old block valid when it fails.
void* SysHeapAlloc(usize size);
void* SysHeapReAlloc(void* block, usize size);
void SysHeapFree(void* block);

// Fixed local memory, the kind a host frees with LocalFree. zeroed: LMEM_ZEROINIT.
void* SysLocalAlloc(usize size, int32 zeroed);
void SysLocalFree(void* block);

// MultiByteToWideChar / WideCharToMultiByte. A length of -1 takes the text with its
// terminator. cap 0 asks for the count needed. When the output does not fit, as much as
// fits is written, 0 is returned and the last error is SysErrorInsufficientBuffer.
// Ill-formed input becomes U+FFFD; text the code page cannot hold becomes its default.
int32 SysMultiByteToWideChar(uint32 codePage, uint32 flags, const char* source, int32 length,
                             char16_t* buffer, int32 cap);
int32 SysWideCharToMultiByte(uint32 codePage, const char16_t* source, int32 length, char* buffer,
                             int32 cap);

// One thread-local slot per call of TlsAlloc; SysTlsOutOfIndexes when none is left.
uint32 SysTlsAlloc();
void* SysTlsGetValue(uint32 index);
int32 SysTlsSetValue(uint32 index, void* value);
int32 SysTlsFree(uint32 index);

// The user's default locale identifier; 0x0411 is Japanese.
uint32 SysGetUserDefaultLCID();

uint32 SysGetLastError();
void SysSetLastError(uint32 code);

// The system's text for an error code in the system's default language, as the system
// gives it (line break at its end included), cut to cap - 1 units and terminated.
// Returns its length, 0 when there is no text.
uint32 SysFormatMessage(uint32 code, char16_t* buffer, uint32 cap);

// Shows a box and waits for the user; the button pressed (SysIdOk, SysIdYes, SysIdNo),
// 0, with the reason in the last error, when no box could be shown.
int32 SysMessageBox(SysWindow owner, const char16_t* text, const char16_t* caption, uint32 style);

// AllocConsole: 1 when a new console was made for the process, 0 when it has one already
// or none can be made. FreeConsole lets the process's console go.
int32 SysAllocConsole();
int32 SysFreeConsole();
// GetStdHandle(SysStdInput or SysStdOutput); may be invalid or null when there is none.
SysHandle SysGetStdHandle(uint32 which);
int32 SysSetConsoleMode(SysHandle console, uint32 mode);
// WriteConsoleW of count units, no terminator.
int32 SysWriteConsole(SysHandle console, const char16_t* text, uint32 count);

struct SysProcess {
    SysHandle process;
    SysHandle thread;
};

// CreateProcessW with the given application (a full path), or none (the program is then
// the first token of the command line, searched for in the system's usual way), no
// security attributes, no inherited handles, the host's environment and current folder,
// and start-up information with STARTF_USESHOWWINDOW and the given show state. The
// command line may be changed while the call runs. 1 and both handles, or 0 with the
// reason in the last error. SysCreateSuspended holds the process before its first
// instruction until SysResumeThread.
// standardOutput and errorOutput, when not null, are what the process gets as its
// standard output and error (copies of the handles, the only ones it inherits; the caller
// closes its own), with the other standard handles as they would be without them: none
// for a SysDetachedProcess, the host's own otherwise.
int32 SysCreateProcess(const char16_t* application, char16_t* commandLine, uint32 creationFlags,
                       uint16 showWindow, SysHandle standardOutput, SysHandle errorOutput, SysProcess* out);

// A pipe without security attributes: no process inherits either end unless it is
// handed over (SysCreateProcess's standardOutput or errorOutput). size is a hint for the
// pipe's buffer in bytes. The write end is an ordinary blocking handle; the read end is
// read only through SysPeekNamedPipe, SysWaitForProcessOrPipes and SysDrainPipe (on
// Windows it is the server end of a named pipe of a name of its own, opened for
// overlapped reading, which a plain ReadFile must not be given). 1 and both ends, or 0
// with the reason in the last error.
int32 SysCreatePipe(SysHandle* read, SysHandle* write, uint32 size);

// One pipe's read end as the one wait watches it. Owned by one thread, from the first
// wait that names it until SysEndPipeWatch; buffer must stay valid all that time, since
// on Windows a read into it may be pending between two waits.
struct SysPipeWatch {
    SysHandle pipe;     // a read end of SysCreatePipe
    uint8* buffer;      // where the bytes that come go
    uint32 capacity;    // at most this many at once
    uint32 got;         // out: bytes put into buffer by the last wait (0 when none came)
    int32 closed;       // out: every writer has gone and no byte is left; never read again
    uint64 system[6];   // the seam's own (the pending read); zero before the first wait
};

enum : uint32 {
    SysWaitPipe = 1,    // SysWaitForProcessOrPipes: a watched pipe had bytes or closed
};

// The one wait over a command and its pipes: returns as soon as the process has ended
// (SysWaitObject0; process may be null for none), or a watched pipe had bytes or closed
// (SysWaitPipe: got and closed say which; the process still ran when the wait looked),
// or milliseconds (or SysInfinite) have passed on the clock since the call
// (SysWaitTimeout), or on failure (SysWaitFailed, with the reason in the last error). A
// wait never stops on its own before one of these, and a pipe whose bytes are already
// there ends it at once, so that a command that writes much never waits on a full pipe.
// A wait that read bytes after the process has ended answers SysWaitObject0 with them,
// so that a pipe that never runs dry (a child left running that writes on) never hides
// the end. A closed watch is not waited on again. Whatever the result, every watch's got
// and closed tell what this call read.
uint32 SysWaitForProcessOrPipes(SysHandle process, SysPipeWatch* watches, uint32 count, uint32 milliseconds);
// The watch is over: a read still pending is cancelled and its end awaited, so that the
// buffer is the caller's again; got then tells the bytes that the read took before the
// cancel reached it (0 when none), which are the caller's to take, and closed whether it
// saw the end. The pipe stays open. Harmless on a watch never waited on.
void SysEndPipeWatch(SysPipeWatch* watch);
// PeekNamedPipe on a pipe's read end without reading: the bytes that a read of that many
// gets at once. 0 when the pipe cannot be asked (its writers are gone and it is empty).
int32 SysPeekNamedPipe(SysHandle pipe, uint32* available);
// Reads the pipe on from its read end, apart from the caller, until every writer of it
// has gone, passing what it reads on to forward (null: nowhere); a forward that fails is
// given up and the pipe still read. The read end is the system's from then on, and the
// caller does not close it. For a pipe that a process left running may still write into,
// which a closed read end would break. On Windows a thread that keeps the module loaded
// until it is done and ends with the host's process at the latest; on the stand-in a
// process of its own. 1, or 0 with the reason in the last error and the read end still
// the caller's.
int32 SysDrainPipe(SysHandle read, SysHandle forward);
int32 SysResumeThread(SysHandle thread);
int32 SysTerminateProcess(SysHandle process, uint32 exitCode);

// A job object without name or security attributes, null on failure. A process assigned
// to it takes into the job every process that it starts from then on; TerminateJobObject
// ends them all at once. The job is made to end them when its handle, the only one, is
// closed (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE): what a failed TerminateJobObject left is
// ended then.
SysHandle SysCreateJobObject();
int32 SysAssignProcessToJobObject(SysHandle job, SysHandle process);
int32 SysTerminateJobObject(SysHandle job, uint32 exitCode);

// GetTickCount: milliseconds since the system started; it wraps, so only differences count.
uint32 SysGetTickCount();
// Sleep: the calling thread gives up its turn for about that many milliseconds. Holds
// nothing meanwhile and cannot fail.
void SysSleep(uint32 milliseconds);

// SearchPathW(folders, name, extension): the first file of that name in the folders, a
// list separated by ";", with the extension added when the name has none. Its length
// without the terminator, the units needed when it does not fit in cap, 0 when none.
uint32 SysSearchPath(const char16_t* folders, const char16_t* name, const char16_t* extension, uint32 cap,
                     char16_t* buffer);
// 0 on Windows: SearchPathW takes an empty or relative folder of its list (".", "bin",
// "\tools", "C:tools") against the current folder, so its callers leave such folders out.
// 1 on the stand-in, whose search takes only full folders, of a list that ":" may
// separate as well (Linux's PATH).
extern const int32 kSysSearchTakesFullFoldersOnly;

// While the plug-in owns a console: SetConsoleCtrlHandler with the seam's own handler,
// which ignores Ctrl+C and Ctrl+Break (add 1 installs it, 0 removes it).
int32 SysSetConsoleCtrlHandler(int32 add);
// GetConsoleWindow, GetSystemMenu(window, FALSE), DeleteMenu(menu, item, flags).
SysWindow SysGetConsoleWindow();
void* SysGetSystemMenu(SysWindow window);
int32 SysDeleteMenu(void* menu, uint32 item, uint32 flags);
// WaitForInputIdle and WaitForSingleObject on a process: milliseconds, or SysInfinite.
uint32 SysWaitForInputIdle(SysHandle process, uint32 milliseconds);
uint32 SysWaitForSingleObject(SysHandle process, uint32 milliseconds);
// GetExitCodeProcess: SysStillActive while the process runs. 0 when it cannot be read.
int32 SysGetExitCodeProcess(SysHandle process, uint32* code);

// The temporary folder, ending in a backslash; its length without the terminator, 0 on
// failure, or more than cap when it does not fit (the buffer is then not valid).
uint32 SysGetTempPath(uint32 cap, char16_t* buffer);
// DeleteFileW: 1 when the file was deleted. A read-only file is not.
int32 SysDeleteFile(const char16_t* path);

// CreateDirectoryW (fails when the name exists) and RemoveDirectoryW (fails when the
// folder is not empty; removes a link to a folder, never what it points to).
int32 SysCreateDirectory(const char16_t* path);
int32 SysRemoveDirectory(const char16_t* path);
// SetFileAttributesW; on a link it changes the link, not what it points to.
int32 SysSetFileAttributes(const char16_t* path, uint32 attributes);
// CopyFileW(existing, target, FALSE): an existing target is replaced.
int32 SysCopyFile(const char16_t* existing, const char16_t* target);
// MoveFileExW(existing, target, 0): renames a file within its volume; fails when the
// target exists.
int32 SysMoveFile(const char16_t* existing, const char16_t* target);

// One entry's own facts, as WIN32_FILE_ATTRIBUTE_DATA gives them.
struct SysFileFacts {
    uint32 attributes;      // a link carries SysAttrReparsePoint
    uint64 lastWriteTime;   // 100-nanosecond intervals since 1601-01-01 UTC
    uint32 sizeHigh;        // a folder's size is 0
    uint32 sizeLow;
};

// GetFileAttributesExW(path, GetFileExInfoStandard): the facts of the one entry that the
// path names ("*" and "?" are no wildcards there), with the file's current size where its
// folder's enumeration may still give an older one; a link answers for itself and is not
// followed (wine gives a Unix symbolic link to a file as the file, as its enumeration
// does). 1; 0 with the last error (SysErrorFileNotFound, SysErrorPathNotFound) when the
// path names nothing.
int32 SysGetFileAttributesEx(const char16_t* path, SysFileFacts* facts);

// One entry of a folder enumeration, as WIN32_FIND_DATAW gives it.
struct SysFindData {
    uint32 attributes;      // a link carries SysAttrReparsePoint
    uint64 lastWriteTime;   // 100-nanosecond intervals since 1601-01-01 UTC
    uint32 sizeHigh;
    uint32 sizeLow;
    char16_t name[kPathUnits];
};

// FindFirstFileW over a folder's entries: the pattern is the folder followed by "\*".
// SYS_INVALID_HANDLE when nothing can be enumerated. (The stand-in takes one entry's own
// path too, as Windows does; one entry's facts are asked by SysGetFileAttributesEx.)
SysHandle SysFindFirstFile(const char16_t* pattern, SysFindData* data);
int32 SysFindNextFile(SysHandle search, SysFindData* data);
int32 SysFindClose(SysHandle search);

// CharUpperW on one unit: the system's Unicode upper case, by which names that Windows takes
// for one file are told (the stand-in: Unicode's simple upper case, Latin-1, Latin, Greek and
// Cyrillic letters among them).
char16_t SysCharUpper(char16_t unit);

// A lock that one thread holds at a time (an SRWLOCK taken exclusively). All zero bytes
// is a free lock, so a lock in static storage needs no set-up. Not recursive: a thread
// that holds it and takes it again waits for ever.
struct SysLock {
    uintptr opaque[8];
};
void SysAcquireLock(SysLock* lock);
void SysReleaseLock(SysLock* lock);

// A condition variable beside a SysLock (a CONDITION_VARIABLE), for a thread that waits for
// another's work on what the lock guards. All zero bytes is a condition that no thread
// sleeps on, so one in static storage needs no set-up.
struct SysCondition {
    uintptr opaque[8];
};
// SleepConditionVariableSRW(condition, lock, milliseconds, 0), the lock taken exclusively:
// the caller holds the lock, which is let go while the thread sleeps and held again when
// the call returns. 1 when woken; a wake promises no change, so the caller looks again at
// what it waits for. 0 when the milliseconds went by first (SysErrorTimeout). SysInfinite:
// no deadline, so the caller needs a thread that wakes it.
int32 SysSleepConditionVariable(SysCondition* condition, SysLock* lock, uint32 milliseconds);
// WakeAllConditionVariable: every thread asleep on the condition wakes. Called with or
// without the lock; a thread that has not gone to sleep yet is not woken.
void SysWakeAllConditionVariable(SysCondition* condition);

// The check that a function which needs a lock makes at its start: the calling thread
// holds the lock. A caller without it (no thread holds it, or another one does) is a
// fault of the program: the fake of the unit tests counts it as misuse, the stand-in
// ends the process with a message on standard error, and a debug build of the DLLs
// reports it to the debugger and breaks there. A release build of the DLLs records no
// holder and checks nothing.
#if defined(_WIN32) && defined(NDEBUG)
#define SYS_LOCK_CHECKS 0
inline void SysAssertLockHeld(const SysLock*) {}
#else
#define SYS_LOCK_CHECKS 1
void SysAssertLockHeld(const SysLock* lock);
#endif

// Interlocked operations on a 32-bit value that threads share, each a full barrier.
// Increment and Decrement give the new value; CompareExchange stores exchange when the
// value equals comparand and gives the value it found; Load reads the value whole and
// Store writes it whole (Store gives the value it replaced).
int32 SysInterlockedIncrement(volatile int32* value);
int32 SysInterlockedDecrement(volatile int32* value);
int32 SysInterlockedCompareExchange(volatile int32* value, int32 exchange, int32 comparand);
int32 SysInterlockedLoad(const volatile int32* value);
int32 SysInterlockedStore(volatile int32* value, int32 stored);

// GetCurrentThreadId: no two threads that run at the same time share one.
uint32 SysGetCurrentThreadId();

// OutputDebugStringW: the text goes to a debugger or a listener such as DebugView, or
// nowhere when none is there. The stand-in writes it in UTF-8 on standard error.
void SysDebugOutput(const char16_t* text);
// Whether SysDebugOutput may be seen: on Windows a debugger is attached (IsDebuggerPresent),
// a listener waits (the event DBWIN_BUFFER_READY can be opened), or the environment
// variable MORVANE_TRACE is set and not empty; on the stand-in that variable alone.
// A few system calls: ask it seldom.
int32 SysDebugListening();

#endif
