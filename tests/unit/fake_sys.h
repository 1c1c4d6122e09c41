// A fake of the seam to the system (core/sys.h) for the unit tests.
//
// Everything the fake knows lives in one global record, FakeSystem, which the tests set
// up and inspect and which ResetFake() returns to its defaults before every test. The
// fake behaves as Windows does wherever the core could tell the difference:
//   - files live in memory, keyed by path without regard to ASCII letter case;
//   - the "ANSI code page" is UTF-8, and conversions are those of core/utf8_code_page.h,
//     which the stand-in shares: when the output does not fit, what fits is written, 0 is
//     returned and the last error is 122; CP_UTF8 refuses every flag but
//     MB_ERR_INVALID_CHARS (1004);
//   - TlsGetValue clears the last error when it succeeds, TlsAlloc hands out the lowest
//     free index (0 first) and TlsAlloc gives a fresh slot a null value on every thread;
//   - GetModuleFileName of the null module gives the host's own program, a path that
//     does not fit is cut, terminated, and its length is the capacity (last error 122);
//   - ExpandEnvironmentStrings is that of core/percent_names.h over the fake's own
//     environment: it writes a cut expansion into a buffer that is too small, so a caller
//     that ignores the needed size is caught;
//   - FindFirstFile over a folder gives "." and ".." first, then the folder's entries in
//     the order they were made (FakeFile::order, which a test may change); a plain path
//     describes that one entry, and GetFileAttributesEx gives that entry's facts; CreateDirectory needs the parent folder (a drive root
//     always exists) and fails when the name exists; RemoveDirectory needs an empty
//     folder that is not read-only; DeleteFile refuses read-only files;
//   - a file made with SysFlagDeleteOnClose goes when its handle is closed; made without
//     SysShareDelete, DeleteFile fails on it until then (FakeFile::deleteError). A test
//     ends its holder's process by removing it (as Windows does) or by setting that to 0
//     (as the stand-in leaves it);
//   - "\\" in a row inside a path names what one "\" names;
//   - a link (FakeAddLink) is followed where it stands inside a path and when a file is
//     opened or copied through it, but deleting, removing, describing or changing the
//     attributes of the link itself touches the link only, as with symbolic links.
// Misuse that Windows would punish (freeing null or an unknown block, closing a handle
// twice) is counted, and every test checks the counts at its end.
#ifndef MORVANE_TESTS_UNIT_FAKE_SYS_H
#define MORVANE_TESTS_UNIT_FAKE_SYS_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sys.h"

struct FakeFile {
    std::u16string path;  // as it was first given, letter case kept (for enumeration)
    std::string bytes;
    uint64 lastWriteTime = 0;  // 100-nanosecond intervals since 1601
    bool folder = false;
    uint32 attributes = SysAttrNormal;  // for files; folders report SysAttrDirectory
    uint32 openError = 0;               // not 0: CreateFile fails with this error
    bool queryFails = false;            // GetFileAttributes(Ex) fails (error 5) though it is there
    bool readFails = false;             // ReadFile fails after a successful open
    uint32 deleteError = 0;             // not 0: DeleteFile fails with this error (a file that
                                        // another holds open without sharing its deletion)
    bool sizeQueryFails = false;        // GetFileSize fails (0xFFFFFFFF, last error 31)
    bool sizeOverridden = false;        // GetFileSize reports sizeLow/sizeHigh instead
    uint32 sizeLow = 0;
    uint32 sizeHigh = 0;                // also what FindFirstFile and GetFileAttributesEx
                                        // report when overridden
    uint64 order = 0;                   // enumeration order among siblings, lower first
    std::u16string linkTarget;          // not empty: a link to this path (SysAttrReparsePoint)
    bool enumerationFails = false;      // FindFirstFile over "<folder>\*" fails
    bool enumerationBreaks = false;     // it gives "." and "..", then FindNextFile fails (30)
};

struct CreateFileCall {
    std::u16string path;
    uint32 access;
    uint32 share;
    uint32 disposition;
    uint32 flagsAndAttributes;
};

struct CreateProcessCall {
    std::u16string application;  // empty: none
    std::u16string commandLine;
    uint32 creationFlags;
    uint16 showWindow;
    bool errorOutput;  // its standard error was handed over (a pipe's write end)
    bool standardOutput = false;  // so was its standard output
};

// How one start of a process turns out (FakeSystem::processScript).
struct ProcessOutcome {
    uint32 createError = 0;           // not 0: CreateProcess fails with this error
    uint32 exitCode = 0;              // the code the process ends with
    bool stillRunning = false;        // not ended when the wait is over: exit code 259
    bool exitCodeUnreadable = false;  // GetExitCodeProcess fails
    uint32 idleAfter = 0;             // milliseconds until it waits for input (a windowed program)
    // Starts a child as it runs (at its start, or when a held one resumes), which goes on
    // running after the process has ended: in the job that the process is in by then.
    bool leavesChild = false;
    // What it writes to its standard error: into the pipe that it was handed, or nowhere
    // that the fake keeps.
    std::string errorOutput = "";
    bool waitFails = false;    // the first wait for its end fails (WAIT_FAILED)
    bool resumeFails = false;  // started held, it cannot be resumed: it never runs
    // What it writes to its standard output, as errorOutput.
    std::string standardOutput = "";
    // Not 0: it runs for this many milliseconds of the fake's clock from its start (or its
    // resume), then ends by itself with exitCode; a wait that lasts until then moves the
    // clock to its end. 0: it has ended when it is started, unless stillRunning.
    uint32 runsFor = 0;
    // What the child of leavesChild writes on the error output that it took along, again
    // before every wait while it runs (and the process's handle is open): a pipe that
    // never runs dry.
    std::string childErrorOutput = "";
};

struct MessageBoxCall {
    SysWindow owner;
    std::u16string text;
    std::u16string caption;
    uint32 style;
    usize locksHeld;  // locks that some thread held while the box was up (FakeHeldLocks)
};

struct FakeSystem {
    // Guards everything below while threads run; tests read it when they are alone.
    std::recursive_mutex lock;

    // File system.
    std::map<std::u16string, FakeFile> files;  // key: FakeKey(path)
    std::vector<CreateFileCall> createFileCalls;
    std::vector<std::u16string> attributeQueries;  // GetFileAttributes(Ex), the paths as given
    uint32 openHandles = 0;
    uint32 badHandleUses = 0;  // closing or using a handle that is not open

    std::u16string tempPath;  // ends in a backslash
    bool tempPathFails = false;  // GetTempPath yields 0
    std::vector<std::u16string> deleteFileCalls;       // the paths as given, in order
    std::vector<std::u16string> removeDirectoryCalls;  // the paths as given, in order
    // Runs at the start of every CreateDirectory, as another process could act just then.
    std::function<void(const std::u16string& path)> beforeCreateDirectory;
    // Run at the end of every CreateFile (made: it gave a handle) and CreateDirectory, as
    // another thread or process could act just then; the call's last error stays as the
    // call set it.
    std::function<void(const std::u16string& path, bool made)> afterCreateFile;
    std::function<void(const std::u16string& path, bool made)> afterCreateDirectory;

    // Console: what was written to it (WriteConsole units and WriteFile bytes) and what
    // a read from its input gives. hasConsole: the process has one (the host's, or one
    // that AllocConsole made); without one the standard handles are null, and reads and
    // writes through them fail. consoleCalls logs in order "AllocConsole",
    // "FreeConsole", "SetConsoleMode(input,<mode>)" (or output), "WriteFile(output,<n>)"
    // (or error) and "ReadFile(input,<n>)" (null for a null handle), and "WriteConsole(<n>)".
    // consoleErrorBytes: what was written to the standard error handle.
    bool hasConsole = false;
    bool allocConsoleFails = false;
    uint32 allocConsoleCalls = 0;
    uint32 freeConsoleCalls = 0;
    std::vector<uint32> consoleModes;
    std::u16string consoleText;
    std::string consoleBytes;
    std::string consoleErrorBytes;
    std::string consoleInput;
    uint32 consoleReads = 0;
    std::vector<std::string> consoleCalls;

    // Processes: every start is logged. A start takes the next outcome of processScript;
    // once that is used up, it fails with createProcessError when that is not 0 and
    // otherwise ends with the code that program gives (0 without a program). program,
    // when set, runs at every start that succeeds, as the process would (it may put
    // files into the fake file system). Both waits answer at once, whatever their
    // time-out. processCalls logs in order "create", "close thread", "idle <ms>",
    // "wait <ms>", "exit code", "close process".
    std::vector<CreateProcessCall> processes;
    std::vector<ProcessOutcome> processScript;
    usize processScriptNext = 0;
    uint32 createProcessError = 0;
    std::function<uint32(const std::u16string& commandLine)> program;
    // When set, what a start that processScript does not cover writes to its standard
    // output (after program ran).
    std::function<std::string(const std::u16string& commandLine)> programOutput;
    uint32 sleeps = 0;  // SysSleep calls
    // SysSleepConditionVariable calls: a request that waits for another thread's work.
    uint32 conditionSleeps = 0;
    // Runs first at every CreateProcess, before the fake takes its own lock: it may wait
    // for other threads of the test, as a command that takes time lets them run.
    std::function<void(const std::u16string& commandLine)> whileStarting;
    std::vector<uint32> processWaits;    // the milliseconds of each WaitForSingleObject
    std::vector<uint32> inputIdleWaits;  // the milliseconds of each WaitForInputIdle
    std::vector<std::string> processCalls;
    // The clock of GetTickCount: a wait that lasts advances it by what it waited (input
    // idle after ProcessOutcome::idleAfter, a process still running after the time-out).
    // Jobs and the process calls beyond CreateProcess are logged in processCalls too:
    // "job", "assign", "resume", "close job", "terminate job <code>",
    // "terminate process <code>"; an ended process is no longer running.
    uint32 tickCount = 0;
    bool jobFails = false;     // CreateJobObject gives null (ERROR_NOT_ENOUGH_MEMORY)
    bool assignFails = false;  // AssignProcessToJobObject fails (ERROR_ACCESS_DENIED)
    bool terminateJobFails = false;  // TerminateJobObject fails and ends nothing
    // Children of ProcessOutcome::leavesChild still running: only ending their job, or
    // closing its handle (the job ends what is in it then), ends them.
    uint32 childrenRunning = 0;
    // Processes whose handle was closed while they still ran, or while they were held and
    // never ended: left to run (or to wait) after the caller let go of them.
    uint32 processesLeftRunning = 0;
    // SearchPath: each call's folders, name and extension, as "folders|name|extension";
    // the answer is the first file of the fake file system that the folders hold.
    std::vector<std::u16string> searches;
    uint32 searchError = 0;  // not 0: SearchPath finds nothing and fails with this error
    // When no folder of the list holds the program, it is found in C:\Windows\system32
    // all the same: the programs that the tests name are installed.
    bool everyProgramInstalled = true;
    // The process's current folder (C:\Browsed, as a file manager sets it). As SearchPathW
    // does, the search takes an empty or relative folder of its list against it.
    std::u16string currentFolder;
    // The console's window and its menu: what DeleteMenu took out of it, and whether the
    // handler that ignores Ctrl+C and Ctrl+Break is installed. consoleCalls logs
    // "SetConsoleCtrlHandler(<add>)", "GetConsoleWindow", "GetSystemMenu",
    // "DeleteMenu(<item>,<flags>)".
    bool consoleWindowMissing = false;
    std::vector<uint32> menuItemsDeleted;
    bool interruptsIgnored = false;

    // Environment, module, locale, system texts.
    std::map<std::u16string, std::u16string> environment;  // key: upper-case name
    std::map<SysModule, std::u16string> modules;
    std::u16string hostProgramPath;  // what the null module names
    uint32 lcid = 0x0409;
    std::map<uint32, std::u16string> systemTexts;
    std::vector<uint32> formatMessageCodes;

    // Message boxes.
    std::vector<MessageBoxCall> boxes;
    int32 boxAnswer = -1;  // -1: the default button; 0: the box cannot be shown
    uint32 boxError = SysErrorNotEnoughMemory;  // the last error of a box that cannot be shown

    // Process heap. Allocations are numbered from 1 since the last reset.
    uint64 heapAllocations = 0;       // attempts, failed ones included
    uint64 failAllocationNumber = 0;  // this attempt fails (0: none)
    usize failAllocationSize = 0;     // every attempt of this size fails (0: none)
    bool failAllAllocations = false;
    std::vector<usize> failedAllocationSizes;
    std::map<void*, usize> heapBlocks;  // live blocks and their sizes
    uint64 heapFrees = 0;
    uint32 badFrees = 0;  // null or unknown blocks handed to HeapFree

    // Heap and local memory live now, and the most live at once since the reset or since
    // a test set peakBytes to liveBytes, in bytes.
    usize liveBytes = 0;
    usize peakBytes = 0;

    // Local memory (blocks for the host).
    std::map<void*, usize> localBlocks;
    uint32 badLocalFrees = 0;
    usize failLocalSize = 0;  // every LocalAlloc of this size fails (0: none)

    // Conversions: the code page and flags of the last MultiByteToWideChar call. Calls are
    // numbered from 1 since the last reset; the one numbered failMultiByteNumber fails
    // (0, last error 87) without writing anything.
    uint32 lastMultiByteCodePage = 0xFFFFFFFFu;
    uint32 lastMultiByteFlags = 0xFFFFFFFFu;
    uint64 multiByteCalls = 0;
    uint64 failMultiByteNumber = 0;
    // The same for WideCharToMultiByte: the call numbered failWideNumber fails.
    uint64 wideCalls = 0;
    uint64 failWideNumber = 0;

    // Thread-local storage.
    bool tlsAllocFails = false;
    bool tlsSetValueFails = false;
    uint32 tlsAllocs = 0;
    uint32 tlsFrees = 0;
    uint32 badTlsUses = 0;  // an index that is not allocated

    // Debug output: every text handed to OutputDebugStringW, in order, and whether a
    // debugger or listener is there; debugListeningAsks counts how often that was asked.
    std::vector<std::u16string> debugOutput;
    bool debugListening = false;
    uint32 debugListeningAsks = 0;

    // Pipes: CreatePipe fails with this error when not 0. What is written to a pipe's
    // write end (by a process handed it as its standard error) waits for reads of its
    // read end; PeekNamedPipe gives at most peekLimit bytes at a time (0: all there are),
    // as a pipe that its writer fills while the reader takes what it holds.
    uint32 createPipeError = 0;
    uint32 peekLimit = 0;
    bool peekFails = false;      // PeekNamedPipe fails (error 109)
    bool pipeReadFails = false;  // ReadFile of a pipe's read end fails (error 109)
    uint32 pipesMade = 0;
    // DrainPipe: each pipe handed over is read out at once, what it held passed on to the
    // forward handle given (the standard error, or nowhere), and its read end taken over.
    // drainError: not 0, it fails with this error and takes nothing.
    uint32 pipesDrained = 0;
    uint32 drainError = 0;
    // The one wait (SysWaitForProcessOrPipes): each call's milliseconds, in order (also in
    // processWaits and processCalls, as "wait <ms>", with those of WaitForSingleObject). A
    // wait gives a pipe's bytes at once, peekLimit at a time, and tells a pipe closed once
    // it is empty and nothing holds its write end (its handle, a process that runs, or a
    // child that a process left running); else it lasts until the process ends (moving
    // the clock to then) or to its time-out (moving the clock by that). pipeWaitFails:
    // every such wait fails (WAIT_FAILED, error 5).
    std::vector<uint32> pipeWaits;
    bool pipeWaitFails = false;
    // Watches waited on and not yet ended (SysEndPipeWatch), and read ends closed while a
    // wait still watched them, which Windows would answer with a read still pending.
    uint32 pipeWatchesOpen = 0;
    uint32 pipesClosedWhileWatched = 0;

    // Locks: a thread that takes a lock it holds already, or lets go of one it does not
    // hold, is counted here instead of waiting for ever (a deadlock on Windows); so is a
    // SysAssertLockHeld from a thread that does not hold the lock.
    uint32 badLockUses = 0;
    uint32 lockAcquires = 0;
    // Runs on the thread that let go of a lock, right after, holding none of the fake's
    // own locks, as another thread could run just then; set before the threads start.
    std::function<void(const SysLock* lock)> afterReleaseLock;

    // The test identity's releaseState hook.
    uint32 releaseStateCalls = 0;
    bool definitionsLoadedAtReleaseState = false;
};

FakeSystem& Fake();

// Back to the defaults: no files, no boxes, APPDATA set, the English locale, the
// system texts of the common codes, no failures. Frees whatever the heap still holds.
void ResetFake();

// The module handle that tests give the entry point, and the path the fake gives it.
extern const SysModule kTestModule;
extern const char16_t kTestModulePath[];      // C:\Tools\morvarc.sph
extern const char16_t kTestDefinitionPath[];  // C:\Tools\morvarc.cfg
extern const char16_t kTestAppData[];         // the expansion of %APPDATA%
extern const char16_t kTestPerUserFolder[];   // kTestAppData followed by \QUENTAL

// The map key of a path: ASCII letters folded to lower case, as Windows compares names.
std::u16string FakeKey(const std::u16string& path);

void FakeAddFile(const std::u16string& path, const std::string& bytes);
void FakeAddFolder(const std::u16string& path);  // the parent folders are not made
void FakeRemove(const std::u16string& path);
// A link at path to target, a folder link or a file link; the target need not exist.
void FakeAddLink(const std::u16string& path, const std::u16string& target, bool folder);
FakeFile* FakeFind(const std::u16string& path);
// An empty file that another process holds as SysCreateFile makes an owner file: made with
// SysFlagDeleteOnClose, without SysShareDelete, and not deletable while it lives.
void FakeAddHeldFile(const std::u16string& path);

// The next heap allocation fails.
void FakeFailNextAllocation();

// Number of locks that some thread holds now.
usize FakeHeldLocks();

// Number of live heap blocks.
usize FakeLiveHeapBlocks();

// UTF-8 to UTF-16 and back, for building inputs and reading results in tests.
std::u16string Wide(const std::string& utf8);
std::string Narrow(const std::u16string& utf16);

#endif
