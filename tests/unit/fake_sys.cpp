/*
 * Answers the Sys calls of the code under test from memory, so that unit tests need no real files,
 * processes or console. One FakeSystem, reached through State(), holds what a test sets up and
 * what the calls log; the tables beside it hold what lies behind each handle, pipe, job and
 * process. A typical call takes the state's recursive lock, logs itself, answers from the tables
 * and sets the thread's last error. ResetFake comes first in a test, before files and failures are
 * set up. Locks live in a separate table, whose mutex is let go before the state's lock is taken.
 */
#include "fake_sys.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <set>

#include "../../image/picture_cache.h"
#include "../../image/picture_info.h"
#include "definition.h"
#include "percent_names.h"
#include "plugin.h"
#include "text.h"
#include "utf8_code_page.h"

namespace {

FakeSystem& State() {
    // Built on first use, so code that runs during static initialisation in another unit can reach
    // it whatever the order of initialisation.
    static FakeSystem* state = new FakeSystem;  // never destroyed: threads may outlive main
    return *state;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// One per thread, as on Windows: a call that fails on one thread leaves the others' last error
// alone, and no lock is needed to read or write it.
thread_local uint32 tLastError = 0;

// Thread-local storage: each allocation of an index starts a new generation of it, and
// a thread's value counts only when it was set in the index's current generation, so a
// fresh index reads null on every thread, as TlsAlloc promises.
enum : uint32 { kTlsSlots = 64 };
// What one thread stored under one index. The value counts only while generation equals
// gSlotGeneration for that index, so nothing has to reach into other threads to wipe their copies.
struct SlotValue {
    uint64 generation;
    void* value;
};
thread_local SlotValue tSlots[kTlsSlots];
uint64 gSlotGeneration[kTlsSlots];
bool gSlotUsed[kTlsSlots];
// Starts at 1 because a thread's tSlots begin zeroed: generation 0 must match no allocated index,
// or an untouched slot would look as if it had been set.
uint64 gNextGeneration = 1;

// An index that is not allocated is counted as misuse, with the last error that the
// system's calls leave for it.
bool SlotAllocated(uint32 index) {
    // The range is tested first, since gSlotUsed has kTlsSlots entries and an index such as
    // SysTlsOutOfIndexes would read outside it.
    if (index < kTlsSlots && gSlotUsed[index]) return true;
    State().badTlsUses++;
    tLastError = SysErrorInvalidParameter;
    return false;
}

// Every handle the fake gives out points to one of these; the live ones are in gHandles.
enum class HandleKind { File, ConsoleInput, ConsoleOutput, Process, Thread, Search, Job, PipeRead, PipeWrite };
// The address of this object is the SysHandle that callers hold. The fields are shared among the
// kinds, so position means a byte offset, an entry number or a pipe number, and kind has to be
// checked before the others are read.
struct FakeHandle {
    HandleKind kind;
    std::u16string key;  // File: the file's key
    usize position;      // File: where the next read or write goes; Search: next entry;
                         // PipeRead, PipeWrite: the pipe's number in gPipes
    uint32 exitCode;     // Process
    std::vector<SysFindData> entries;  // Search
    bool breaks = false;               // Search: asked for the entry after the last, it fails
    bool deleteOnClose = false;        // File: made with SysFlagDeleteOnClose; closing deletes it
};
std::set<FakeHandle*> gHandles;
// The three console handles are static and never enter gHandles. They are told apart by address,
// do not count in openHandles, and SysCloseHandle treats one of them as misuse.
FakeHandle gConsoleInput = {HandleKind::ConsoleInput, u"", 0, 0, {}};
FakeHandle gConsoleOutput = {HandleKind::ConsoleOutput, u"", 0, 0, {}};
FakeHandle gConsoleError = {HandleKind::ConsoleOutput, u"", 0, 0, {}};
// What each pipe holds that no read has taken yet, by its number.
std::map<usize, std::string> gPipes;
// How each live process handle's process turns out.
std::map<FakeHandle*, ProcessOutcome> gProcessOutcomes;
// The processes of each live job, and how many of their children run in it.
std::map<FakeHandle*, std::vector<FakeHandle*>> gJobMembers;
// Kept as a count beside the member list, so that EndJob can take exactly this job's children off
// childrenRunning.
std::map<FakeHandle*, uint32> gJobChildren;
// The process of each live thread handle.
std::map<FakeHandle*, FakeHandle*> gThreadProcess;
// The live process handles of processes started held and neither resumed nor ended.
std::set<FakeHandle*> gHeldProcesses;
// The clock at which each live process that runs for a while (ProcessOutcome::runsFor)
// ends, once it runs.
std::map<FakeHandle*, uint32> gEndsAt;
// The pipes that each live process holds the write end of, and the pipes that stay held
// for good: by a process let go of while it ran, or by a child left outside any job.
std::map<FakeHandle*, std::vector<usize>> gPipesHeld;
// Pipes in here never report an end again before ResetFake: no handle is left through which the
// writer could be ended.
std::set<usize> gPipesHeldForGood;
// Processes whose child (ProcessOutcome::leavesChild) still runs, holding their pipes.
std::set<FakeHandle*> gChildRuns;
// The error pipe of each live process whose child writes on it (childErrorOutput).
std::map<FakeHandle*, usize> gChildErrorPipe;
// The write ends that are open, by pipe; the watches waited on and not ended.
std::map<usize, uint32> gPipeWriteEnds;
// Holds the addresses of the caller's watches, so a watch must stay where it is from its first
// wait until SysEndPipeWatch.
std::set<SysPipeWatch*> gOpenWatches;

// A standard handle's name in FakeSystem::consoleCalls.
const char* ConsoleName(SysHandle handle) {
    return handle == &gConsoleInput ? "input" : handle == &gConsoleOutput ? "output" : handle == &gConsoleError ? "error" : "null";
}

// Makes a live handle of the given kind and counts it. The caller holds the state's lock and fills
// in position, exitCode or entries afterwards; they start at zero or empty.
SysHandle NewHandle(HandleKind kind, const std::u16string& key) {
    FakeHandle* handle = new FakeHandle{kind, key, 0, 0, {}};
    gHandles.insert(handle);
    State().openHandles++;
    return handle;
}

// Clears the three marks that StillRuns looks at (stillRunning, held, an end on the clock) and
// sets the code that SysGetExitCodeProcess reads. It leaves gChildRuns alone, so a child the
// process left behind goes on holding its pipes after this.
void EndProcess(FakeHandle* process, uint32 exitCode) {
    ProcessOutcome& outcome = gProcessOutcomes[process];
    outcome.stillRunning = false;
    outcome.exitCodeUnreadable = false;
    process->exitCode = exitCode;
    gHeldProcesses.erase(process);
    gEndsAt.erase(process);
}

// Ends every process of the job that still runs (one that has ended keeps its exit code)
// and the children that run in it.
void EndJob(FakeHandle* job, uint32 exitCode) {
    // The member list keeps pointers to process handles that have been closed since, because
    // closing one does not take it out of its job. The look into gHandles therefore comes before
    // anything else: without it EndProcess could write into a deleted handle.
    for (FakeHandle* process : gJobMembers[job])
        if (gHandles.count(process) != 0 && (gProcessOutcomes[process].stillRunning || gHeldProcesses.count(process) != 0 ||
                                             gEndsAt.count(process) != 0))
            EndProcess(process, exitCode);
    // Done for closed members too, since erase merely compares the pointer and does not follow it.
    for (FakeHandle* process : gJobMembers[job]) gChildRuns.erase(process);
    // Taken off the total and then set to zero, so that ending a job twice subtracts once. With 2
    // children, terminating the job lowers childrenRunning by 2, and closing the same job later
    // lowers it by 0.
    State().childrenRunning -= gJobChildren[job];
    gJobChildren[job] = 0;
}

// The live handle of that kind, or null (counted as misuse) with the last error
// SysErrorInvalidHandle.
FakeHandle* HandleOf(SysHandle handle, HandleKind kind) {
    FakeHandle* fake = (FakeHandle*)handle;
    if (kind == HandleKind::ConsoleInput || kind == HandleKind::ConsoleOutput) {
        if (fake == &gConsoleInput || fake == &gConsoleOutput) return fake->kind == kind ? fake : nullptr;
    }
    // The table is asked before kind is read: an unknown or closed handle is a pointer that must
    // not be followed.
    if (gHandles.count(fake) == 0 || fake->kind != kind) {
        State().badHandleUses++;
        tLastError = SysErrorInvalidHandle;
        return nullptr;
    }
    return fake;
}

// The file that a file handle has open, or null as HandleOf.
FakeFile* FileOf(SysHandle handle, FakeHandle** open) {
    *open = HandleOf(handle, HandleKind::File);
    // The file is looked up by key at each use and not remembered as a pointer. When it was
    // deleted or moved while the handle stayed open, the lookup fails here with
    // SysErrorInvalidHandle, though the handle itself is live and is not counted as misuse.
    auto found = *open != nullptr ? State().files.find((*open)->key) : State().files.end();
    if (found != State().files.end()) return &found->second;
    tLastError = SysErrorInvalidHandle;
    return nullptr;
}

// The null standard handle of a process without a console: the call is logged, as
// "<call>(null,<count>)", and fails.
bool RefuseNullStandardHandle(SysHandle handle, const char* call, uint32 count) {
    // Null is what SysGetStdHandle gives while there is no console. It is caught here, ahead of
    // the handle table, so that it shows in the log and does not count in badHandleUses.
    if (handle != nullptr) return false;
    State().consoleCalls.push_back(std::string(call) + "(null," + std::to_string(count) + ")");
    tLastError = SysErrorInvalidHandle;
    return true;
}

// Takes the handle out of the table, deletes it and lowers the count. It knows nothing of the
// tables kept per kind, such as gProcessOutcomes or gJobMembers; the caller cleans those first,
// while the pointer still works as their key.
void EndHandle(FakeHandle* handle) {
    gHandles.erase(handle);
    delete handle;
    State().openHandles--;
}

// The parent folder's key, or empty for an entry right below a drive root.
std::u16string ParentKey(const std::u16string& key) {
    // "c:\tools\a.cfg" gives "c:\tools", while "c:\tools" would give "c:" and so gives an empty
    // key. Callers take the empty key as a folder that needs no entry, because drives are not kept
    // among the files.
    usize slash = key.find_last_of(u'\\');
    if (slash == std::u16string::npos) return u"";
    std::u16string parent = key.substr(0, slash);
    return parent.size() == 2 && parent[1] == u':' ? u"" : parent;
}

// Enumeration order: a new entry comes after every other; a replaced one keeps its place.
uint64 gNextOrder = 1;

// The one place that writes whole entries into the files. Replacing overwrites everything the old
// entry had, including failures that a test set on it, except its place in the order.
void Place(const std::u16string& key, FakeFile file) {
    auto found = State().files.find(key);
    file.order = found != State().files.end() ? found->second.order : gNextOrder++;
    State().files[key] = file;
}

// The key with every link that stands as a folder inside it replaced by its target, and
// the last part too when followLast, as the file system follows symbolic links.
std::u16string Resolve(const std::u16string& key, bool followLast) {
    std::u16string done = key;
    // The bound ends links that lead to each other in a circle; after 32 replacements the key is
    // returned as it stands.
    for (int hops = 0; hops < 32; hops++) {
        bool changed = false;
        // Each prefix that ends before a backslash is tried, and at the last round the whole key.
        // With c:\a linked to D:\b, the key c:\a\x.txt matches at position 4 and becomes
        // d:\b\x.txt. The search then starts again from the front, because the target may itself
        // lie below a link.
        for (usize at = 1; at <= done.size() && !changed; at++) {
            if (at < done.size() && done[at] != u'\\') continue;
            // The whole key is the last part. Calls that act on a link itself, such as deleting
            // it, stop here and so get the link and not its target.
            if (at == done.size() && !followLast) break;
            auto found = State().files.find(done.substr(0, at));
            if (found != State().files.end() && !found->second.linkTarget.empty()) {
                done = FakeKey(found->second.linkTarget) + done.substr(at);
                changed = true;
            }
        }
        if (!changed) break;
    }
    return done;
}

// The attribute bits of an entry as GetFileAttributes and FindFirstFile give them.
uint32 AttributesOf(const FakeFile& file) {
    // The directory bit comes from the folder flag and is not stored. The normal bit is taken out
    // for folders, since Windows gives it only when no other attribute is set.
    if (!file.folder) return file.attributes;
    return SysAttrDirectory | (file.attributes & ~(uint32)SysAttrNormal);
}

// Folds ASCII letters only. File keys go through this, so two paths that differ in the case of an
// accented letter are two different files here.
char16_t FoldUnit(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? (char16_t)(unit + 0x20) : unit; }

// Environment names are looked up in this form, so a test has to store them in capitals: an entry
// under "Path" would never be found, as the lookup asks for "PATH".
std::u16string UpperName(const std::u16string& name) {
    std::u16string out = name;
    for (char16_t& unit : out)
        if (unit >= u'a' && unit <= u'z') unit = (char16_t)(unit - 0x20);
    return out;
}

void ReleaseStateHook() {
    FakeSystem& fake = State();
    // Held over the whole release. The calls below can come back into the fake on this thread,
    // which works because the lock is recursive.
    Guard guard(fake.lock);
    fake.releaseStateCalls++;
    // Recorded first, so that a test sees how things stood at the moment the hook was called,
    // before anything below is released.
    fake.definitionsLoadedAtReleaseState = gDefinitionState.current != nullptr;
    // The image plug-in's kept pictures hold heap blocks and files that the unload must free.
    ReleasePictureCache();
    RemovePictureFolder();
}

// The tests' identity stands for both plug-ins: it reads the settings of each.
void ReadTestSettings(const char16_t* text, DefinitionSettings* settings) {
    ReadImageSettings(text, settings);
    settings->archiveCacheMegabytes = ReadArchiveCache(text);
}

}  // namespace

// Ties the code under test to the two hooks above: through them it reports the release of its
// state and reads its settings.
const PluginIdentity kPluginIdentity = {
    "00IN",
    "Morvane test converter  " MORVANE_VERSION,
    u"morvtest",
    ReleaseStateHook,
    ReadTestSettings,
};

// Serves as a key in FakeSystem::modules and is never followed as a pointer, so any value apart
// from null would do. Null stands for the host program in SysGetModuleFileName.
const SysModule kTestModule = (SysModule)(uintptr)0x10000;
const char16_t kTestModulePath[] = u"C:\\Tools\\morvarc.sph";
const char16_t kTestDefinitionPath[] = u"C:\\Tools\\morvarc.cfg";
const char16_t kTestAppData[] = u"C:\\Users\\tester\\AppData\\Roaming";
const char16_t kTestPerUserFolder[] = u"C:\\Users\\tester\\AppData\\Roaming\\QUENTAL";

FakeSystem& Fake() { return State(); }

// Puts everything a test can set or count back to its starting values, which also stand for a
// healthy system: no call fails until a test asks for it. Nothing else may be using the fake
// meanwhile, since handles and blocks still out are freed here.
void ResetFake() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    // Blocks that the last test leaked are freed straight away and not through SysHeapFree, which
    // would count them. Their tables are cleared further down, after the memory has gone.
    for (auto& block : fake.heapBlocks) free(block.first);
    for (auto& block : fake.localBlocks) free(block.first);
    fake.files.clear();
    fake.createFileCalls.clear();
    fake.attributeQueries.clear();
    fake.openHandles = 0;
    fake.badHandleUses = 0;
    fake.environment.clear();
    fake.environment[u"APPDATA"] = kTestAppData;
    fake.environment[u"TEMP"] = u"C:\\Users\\tester\\AppData\\Local\\Temp";
    // The allocator may give a new handle the address of a deleted one. The tables keyed by handle
    // are therefore emptied below as well; otherwise a new process could take over the outcome or
    // the pipes of an old one.
    for (FakeHandle* handle : gHandles) delete handle;
    gHandles.clear();
    fake.tempPath = u"C:\\Users\\tester\\AppData\\Local\\Temp\\";
    fake.tempPathFails = false;
    fake.deleteFileCalls.clear();
    fake.removeDirectoryCalls.clear();
    fake.hasConsole = false;
    fake.allocConsoleFails = false;
    fake.allocConsoleCalls = 0;
    fake.freeConsoleCalls = 0;
    fake.consoleModes.clear();
    fake.consoleText.clear();
    fake.consoleBytes.clear();
    fake.consoleErrorBytes.clear();
    fake.debugOutput.clear();
    fake.debugListening = false;
    fake.debugListeningAsks = 0;
    fake.createPipeError = 0;
    fake.peekLimit = 0;
    fake.peekFails = false;
    fake.pipeReadFails = false;
    fake.pipesMade = 0;
    fake.pipesDrained = 0;
    fake.drainError = 0;
    gPipes.clear();
    gEndsAt.clear();
    gPipesHeld.clear();
    gPipesHeldForGood.clear();
    gChildRuns.clear();
    gChildErrorPipe.clear();
    gPipeWriteEnds.clear();
    gOpenWatches.clear();
    fake.pipeWaits.clear();
    fake.pipeWaitFails = false;
    fake.pipeWatchesOpen = 0;
    fake.pipesClosedWhileWatched = 0;
    // By default a console read meets an empty line, so code that waits for Enter goes on at once.
    fake.consoleInput = "\r\n";
    fake.consoleReads = 0;
    fake.consoleCalls.clear();
    fake.processes.clear();
    // An empty script makes SysCreateProcess use createProcessError, program and programOutput for
    // its answer.
    fake.processScript.clear();
    fake.processScriptNext = 0;
    fake.createProcessError = 0;
    fake.program = nullptr;
    fake.programOutput = nullptr;
    fake.sleeps = 0;
    fake.conditionSleeps = 0;
    fake.whileStarting = nullptr;
    fake.beforeCreateDirectory = nullptr;
    fake.afterCreateFile = nullptr;
    fake.afterCreateDirectory = nullptr;
    fake.afterReleaseLock = nullptr;
    fake.processWaits.clear();
    fake.inputIdleWaits.clear();
    fake.processCalls.clear();
    gProcessOutcomes.clear();
    gJobMembers.clear();
    gJobChildren.clear();
    gThreadProcess.clear();
    gHeldProcesses.clear();
    fake.childrenRunning = 0;
    fake.processesLeftRunning = 0;
    fake.tickCount = 0;
    fake.jobFails = false;
    fake.assignFails = false;
    fake.terminateJobFails = false;
    fake.searchError = 0;
    fake.searches.clear();
    fake.everyProgramInstalled = true;
    fake.currentFolder = u"C:\\Browsed";
    fake.consoleWindowMissing = false;
    fake.menuItemsDeleted.clear();
    fake.interruptsIgnored = false;
    fake.modules.clear();
    // Clearing took out the module's own path too, so it is put back; without it
    // SysGetModuleFileName would fail for the module under test.
    fake.modules[kTestModule] = kTestModulePath;
    fake.hostProgramPath = u"C:\\Host\\viewer.exe";
    fake.lcid = 0x0409;
    fake.systemTexts.clear();
    fake.systemTexts[2] = u"The system cannot find the file specified.\r\n";
    fake.systemTexts[3] = u"The system cannot find the path specified.\r\n";
    fake.systemTexts[5] = u"Access is denied.\r\n";
    fake.systemTexts[32] =
        u"The process cannot access the file because it is being used by another process.\r\n";
    fake.systemTexts[122] = u"The data area passed to a system call is too small.\r\n";
    fake.formatMessageCodes.clear();
    fake.boxes.clear();
    // -1 leaves the answer to the box's style, 0 makes the box fail with boxError, and a greater
    // number is returned as the button pressed.
    fake.boxAnswer = -1;
    fake.boxError = SysErrorNotEnoughMemory;
    fake.heapAllocations = 0;
    // Allocations are numbered from 1, so 0 picks none. The failing size next to it likewise uses
    // 0 for no choice.
    fake.failAllocationNumber = 0;
    fake.failAllocationSize = 0;
    fake.failAllAllocations = false;
    fake.failedAllocationSizes.clear();
    fake.heapBlocks.clear();
    fake.heapFrees = 0;
    fake.badFrees = 0;
    fake.localBlocks.clear();
    fake.badLocalFrees = 0;
    fake.failLocalSize = 0;
    fake.lastMultiByteCodePage = 0xFFFFFFFFu;
    fake.lastMultiByteFlags = 0xFFFFFFFFu;
    fake.multiByteCalls = 0;
    fake.failMultiByteNumber = 0;
    fake.wideCalls = 0;
    fake.failWideNumber = 0;
    fake.tlsAllocFails = false;
    fake.tlsSetValueFails = false;
    fake.tlsAllocs = 0;
    fake.tlsFrees = 0;
    fake.badTlsUses = 0;
    // The generations go on and are not reset. A value that a long-lived thread stored under
    // generation 5 stays behind in that thread; the next allocation gets 6 or more and reads null
    // there.
    for (uint32 i = 0; i < kTlsSlots; i++) gSlotUsed[i] = false;
    fake.releaseStateCalls = 0;
    fake.definitionsLoadedAtReleaseState = false;
    fake.badLockUses = 0;
    fake.lockAcquires = 0;
    tLastError = 0;
    // Needs the emptied file table and comes after it. The temporary folder is placed without
    // entries for the folders above it, which is enough, because creating a file asks for the
    // direct parent alone.
    FakeAddFolder(u"C:\\Users\\tester\\AppData\\Local\\Temp");
}

// Turns a path into the key under which its file is kept, so that spellings which Windows takes as
// the same path meet in one entry. A backslash at the end is kept, so "C:\Tools\" and "C:\Tools"
// give different keys.
std::u16string FakeKey(const std::u16string& path) {
    std::u16string key;
    // A backslash is dropped when another stands before it, from the third unit on. A drive path
    // with two in a row after the colon keeps one of them, while the pair that opens a UNC name
    // sits at positions 0 and 1 and survives.
    for (usize i = 0; i < path.size(); i++) {
        // "\\" in a row names what one "\" names; a leading pair (a UNC name) stays.
        if (path[i] == u'\\' && i >= 2 && path[i - 1] == u'\\') continue;
        // The unit is folded as it is added; FakeFile::path keeps the spelling that was given, and
        // listings take their names from there.
        key += FoldUnit(path[i]);
    }
    return key;
}

// Adds the file or replaces it with a fresh entry. The parent folder is not asked for, unlike in
// SysCreateFile, so a test that needs the folder to be found has to add it too.
void FakeAddFile(const std::u16string& path, const std::string& bytes) {
    Guard guard(State().lock);
    FakeFile file;
    file.path = path;
    file.bytes = bytes;
    Place(FakeKey(path), file);
}

// Adds a file that behaves as one in use elsewhere: SysDeleteFile and SysMoveFile refuse it with a
// sharing violation. Opening and reading it are not hindered.
void FakeAddHeldFile(const std::u16string& path) {
    FakeAddFile(path, "");
    FakeFind(path)->deleteError = SysErrorSharingViolation;
}

// Adds one folder and none of those above it. The lock is taken anew here even when ResetFake
// holds it, which the recursive mutex allows.
void FakeAddFolder(const std::u16string& path) {
    Guard guard(State().lock);
    FakeFile folder;
    folder.path = path;
    folder.folder = true;
    Place(FakeKey(path), folder);
}

// Adds a symbolic link. The target replaces the link's whole path in Resolve, so it has to be a
// full path; it need not exist. The folder flag says what the link claims to be and decides
// whether it shows the directory bit.
void FakeAddLink(const std::u16string& path, const std::u16string& target, bool folder) {
    Guard guard(State().lock);
    FakeFile link;
    link.path = path;
    link.folder = folder;
    link.linkTarget = target;
    link.attributes = SysAttrReparsePoint;
    Place(FakeKey(path), link);
}

// Takes the entry away without conditions or a log entry. Entries below a removed folder stay, and
// a handle open on a removed file fails at its next use.
void FakeRemove(const std::u16string& path) {
    Guard guard(State().lock);
    State().files.erase(FakeKey(path));
}

// Looks the path up as it is written, without following links, so a test gets the link's own
// entry. The pointer stays good until that entry is erased, since a std::map does not move its
// nodes, but the lock is no longer held when the caller uses it.
FakeFile* FakeFind(const std::u16string& path) {
    Guard guard(State().lock);
    auto found = State().files.find(FakeKey(path));
    return found == State().files.end() ? nullptr : &found->second;
}

// HeapAllocationFails counts up before it compares, so the next allocation bears the present count
// plus one. After 7 allocations this picks number 8; number 9 succeeds again. A reallocation
// counts as one too.
void FakeFailNextAllocation() {
    Guard guard(State().lock);
    State().failAllocationNumber = State().heapAllocations + 1;
}

// Counts blocks from SysHeapAlloc and SysHeapReAlloc. Blocks from SysLocalAlloc are kept in
// another table and do not show here.
usize FakeLiveHeapBlocks() {
    Guard guard(State().lock);
    return State().heapBlocks.size();
}

// Decodes in two passes: the first has no buffer and gives the number of units, the second fills a
// string of just that size. An empty text returns before either pass.
std::u16string Wide(const std::string& utf8) {
    int32 cut = 0;
    if (utf8.empty()) return std::u16string();
    int32 units = DecodeUtf8(utf8.data(), (int32)utf8.size(), nullptr, 0, &cut);
    std::u16string out((usize)units, u'\0');
    DecodeUtf8(utf8.data(), (int32)utf8.size(), &out[0], units, &cut);
    return out;
}

// The way back from Wide, with the same two passes: measure, then write into a string of that
// size.
std::string Narrow(const std::u16string& utf16) {
    int32 cut = 0;
    if (utf16.empty()) return std::string();
    int32 bytes = EncodeUtf8(utf16.data(), (int32)utf16.size(), nullptr, 0, &cut);
    std::string out((usize)bytes, '\0');
    EncodeUtf8(utf16.data(), (int32)utf16.size(), &out[0], bytes, &cut);
    return out;
}

// The seam.

uint32 SysGetModuleFileName(SysModule module, char16_t* buffer, uint32 cap) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    std::u16string path;
    // A null module means the program's own file, as GetModuleFileName takes it; here that is the
    // host that loaded the plug-in.
    if (module == nullptr) {
        path = fake.hostProgramPath;
    } else {
        auto found = fake.modules.find(module);
        if (found == fake.modules.end()) {
            tLastError = SysErrorModNotFound;
            return 0;
        }
        path = found->second;
    }
    if (cap == 0) {
        tLastError = SysErrorInsufficientBuffer;
        return 0;
    }
    // The path fits only when its terminator does too. The 20 units of C:\Tools\morvarc.sph need a
    // cap of 21, and the copy runs up to and including size() to carry the null along.
    if (path.size() < cap) {
        for (usize i = 0; i <= path.size(); i++) buffer[i] = path.c_str()[i];
        return (uint32)path.size();
    }
    // Too small a buffer gets the front of the path, a terminator, and cap as the result. With a
    // cap of 20 the example returns 20, the same number as the full copy, so a caller must compare
    // the result with its cap.
    for (uint32 i = 0; i + 1 < cap; i++) buffer[i] = path[i];
    buffer[cap - 1] = 0;
    tLastError = SysErrorInsufficientBuffer;
    return cap;
}

namespace {

// Environment names are compared without regard to ASCII letter case, as Windows does.
const char16_t* LookUpEnvironment(void* context, const char16_t* name, uint32 length, uint32* valueLength) {
    // The context is the FakeSystem that SysExpandEnvironmentStrings passes along.
    const FakeSystem& fake = *(const FakeSystem*)context;
    auto found = fake.environment.find(UpperName(std::u16string(name, length)));
    if (found == fake.environment.end()) return nullptr;
    *valueLength = (uint32)found->second.size();
    // Points into the string kept in the environment. It stays good because the caller holds the
    // state's lock until the expansion is done.
    return found->second.data();
}

}  // namespace

// Too small a buffer receives a cut expansion: only the result tells it apart.
uint32 SysExpandEnvironmentStrings(const char16_t* source, char16_t* buffer, uint32 cap) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    return ExpandPercentNames(source, buffer, cap, LookUpEnvironment, &fake);
}

// Logs the query before looking, so that failed ones are in the log too. A link at the end of the
// path is not followed: its own attributes are returned. queryFails makes an entry that exists
// answer with access denied, which callers must tell apart from a missing file.
uint32 SysGetFileAttributes(const char16_t* path) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.attributeQueries.push_back(path);
    auto found = fake.files.find(Resolve(FakeKey(path), false));
    if (found == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return SysInvalidAttributes;
    }
    if (found->second.queryFails) {
        tLastError = SysErrorAccessDenied;
        return SysInvalidAttributes;
    }
    return AttributesOf(found->second);
}

namespace {

// Does the opening for SysCreateFile under the state's lock, which is let go on return so that the
// test's hook can run without it. The access asked for is logged and otherwise not looked at.
SysHandle CreateFileInFake(const char16_t* path, uint32 access, uint32 share, uint32 disposition,
                           uint32 flagsAndAttributes) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.createFileCalls.push_back({path, access, share, disposition, flagsAndAttributes});
    // A link at the end is followed here: opening a link opens its target, and the handle keeps
    // the target's key.
    std::u16string key = Resolve(FakeKey(path), true);
    if (key.empty()) {
        tLastError = SysErrorPathNotFound;
        return SYS_INVALID_HANDLE;
    }
    auto found = fake.files.find(key);
    // SysCreateNew is the one disposition that makes a file. Any other needs the file to exist and
    // leaves its bytes as they are.
    if (disposition == SysCreateNew) {
        if (found != fake.files.end()) {
            tLastError = SysErrorFileExists;
            return SYS_INVALID_HANDLE;
        }
        // A new file needs its folder; "\\" in a row counts as one, as Windows takes it.
        std::u16string parent = ParentKey(key);
        while (!parent.empty() && parent.back() == u'\\') parent.pop_back();
        // The count comes before the subscript, because the subscript would add an empty entry for
        // a missing parent. An empty parent means a drive root, which needs no entry.
        if (!parent.empty() && (fake.files.count(parent) == 0 || !fake.files[parent].folder)) {
            tLastError = SysErrorPathNotFound;
            return SYS_INVALID_HANDLE;
        }
        FakeFile created;
        created.path = path;
        // Held without sharing its deletion: nobody deletes it until the handle is closed.
        bool held = (flagsAndAttributes & SysFlagDeleteOnClose) != 0;
        // While the handle is open, SysDeleteFile meets this error. SysCloseHandle erases the
        // entry itself and does not ask for it, so the deletion on closing still works.
        if (held && !(share & SysShareDelete)) created.deleteError = SysErrorSharingViolation;
        Place(key, created);
        if (held) {
            SysHandle handle = NewHandle(HandleKind::File, key);
            ((FakeHandle*)handle)->deleteOnClose = true;
            return handle;
        }
    } else if (found == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return SYS_INVALID_HANDLE;
    } else if (found->second.folder) {
        tLastError = SysErrorAccessDenied;  // a folder is not opened as a file
        return SYS_INVALID_HANDLE;
    } else if (found->second.openError != 0) {
        tLastError = found->second.openError;
        return SYS_INVALID_HANDLE;
    }
    // A new handle starts at position 0, also on an existing file, so a first write goes over its
    // first bytes.
    return NewHandle(HandleKind::File, key);
}

}  // namespace

// Opens the file and then tells the test's hook, which runs with the state's lock released and may
// change the files or start other threads.
SysHandle SysCreateFile(const char16_t* path, uint32 access, uint32 share, uint32 disposition,
                        uint32 flagsAndAttributes) {
    SysHandle handle = CreateFileInFake(path, access, share, disposition, flagsAndAttributes);
    if (State().afterCreateFile) {
        // Kept over the hook, whose own calls may set another error: the caller must see the error
        // of its own open.
        uint32 error = tLastError;
        State().afterCreateFile(path, handle != SYS_INVALID_HANDLE);
        tLastError = error;
    }
    return handle;
}

// Gives the low part as the result and the high part through high, which may be null. 0xFFFFFFFF
// is both the failure value and a possible low part, so callers decide by the last error.
uint32 SysGetFileSize(SysHandle handle, uint32* high) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    FakeHandle* open = nullptr;
    FakeFile* file = FileOf(handle, &open);
    if (file == nullptr) {
        if (high != nullptr) *high = 0;
        return 0xFFFFFFFFu;
    }
    if (file->sizeQueryFails) {
        tLastError = SysErrorGenFailure;
        return 0xFFFFFFFFu;
    }
    tLastError = 0;  // as the seam promises: a low part of 0xFFFFFFFF is then a size
    // Lets a test claim a size without storing the bytes: a high part of 1 and a low part of 0 say
    // 4 GiB. SysReadFile goes by the bytes that are there, so the two can be made to disagree.
    if (file->sizeOverridden) {
        if (high != nullptr) *high = file->sizeHigh;
        return file->sizeLow;
    }
    uint64 size = file->bytes.size();
    if (high != nullptr) *high = (uint32)(size >> 32);
    return (uint32)size;
}

// Reads from the console, from a pipe or from a file, tried in that order. The count is zeroed
// first, so a failing read reports nothing read.
int32 SysReadFile(SysHandle handle, void* buffer, uint32 count, uint32* done) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    *done = 0;
    if (RefuseNullStandardHandle(handle, "ReadFile", count)) return 0;
    if (handle == &gConsoleInput) {
        fake.consoleCalls.push_back("ReadFile(input," + std::to_string(count) + ")");
        fake.consoleReads++;
        // The input is not used up: each console read gets the same text from its start, cut to
        // count.
        usize n = count < fake.consoleInput.size() ? count : fake.consoleInput.size();
        for (usize i = 0; i < n; i++) ((char*)buffer)[i] = fake.consoleInput[i];
        *done = (uint32)n;
        return 1;
    }
    // The handle must be known before its kind is read. Handles of other kinds go on to FileOf,
    // which counts them as misuse.
    if (gHandles.count((FakeHandle*)handle) != 0 && ((FakeHandle*)handle)->kind == HandleKind::PipeRead) {
        if (fake.pipeReadFails) {
            tLastError = SysErrorBrokenPipe;
            return 0;
        }
        std::string& held = gPipes[((FakeHandle*)handle)->position];
        // Bytes taken leave the pipe. From 10 held bytes, a read of 4 takes the first 4 and leaves
        // 6. An empty pipe answers with success and 0 bytes and does not wait.
        usize n = count < held.size() ? count : held.size();
        held.copy((char*)buffer, n);
        held.erase(0, n);
        *done = (uint32)n;
        return 1;
    }
    FakeHandle* open = nullptr;
    FakeFile* file = FileOf(handle, &open);
    if (file == nullptr) return 0;
    if (file->readFails) {
        tLastError = SysErrorReadFault;
        return 0;
    }
    const std::string& bytes = file->bytes;
    // Reading at the end succeeds with 0 bytes, as on Windows. In a file of 10 bytes, a read of 4
    // from position 8 gives 2 and the next gives 0. The test against the size also keeps the
    // subtraction from wrapping when the file has shrunk under the handle.
    usize available = open->position < bytes.size() ? bytes.size() - open->position : 0;
    usize n = count < available ? count : available;
    for (usize i = 0; i < n; i++) ((char*)buffer)[i] = bytes[open->position + i];
    open->position += n;
    *done = (uint32)n;
    return 1;
}

// Writes to the console's two outputs, each with a log and a byte store of its own, or into a
// file. The bytes go to the stores as they are, apart from the units that SysWriteConsole
// collects.
int32 SysWriteFile(SysHandle handle, const void* buffer, uint32 count, uint32* done) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    *done = 0;
    if (RefuseNullStandardHandle(handle, "WriteFile", count)) return 0;
    if (handle == &gConsoleOutput) {
        fake.consoleCalls.push_back("WriteFile(output," + std::to_string(count) + ")");
        fake.consoleBytes.append((const char*)buffer, count);
        *done = count;
        return 1;
    }
    if (handle == &gConsoleError) {
        fake.consoleCalls.push_back("WriteFile(error," + std::to_string(count) + ")");
        fake.consoleErrorBytes.append((const char*)buffer, count);
        *done = count;
        return 1;
    }
    FakeHandle* open = nullptr;
    FakeFile* file = FileOf(handle, &open);
    if (file == nullptr) return 0;
    std::string& bytes = file->bytes;
    // The file may have been replaced by a shorter one since the last write. The position is drawn
    // back to its end, so that the bytes join on without a gap of nulls.
    if (open->position > bytes.size()) open->position = bytes.size();
    // Grows the file just as far as the write reaches: 4 bytes, position 2 and a count of 5 make
    // 7. A write that ends inside the file changes no size, and the bytes behind it stay.
    if (bytes.size() < open->position + count) bytes.resize(open->position + count);
    for (uint32 i = 0; i < count; i++) bytes[open->position + i] = ((const char*)buffer)[i];
    open->position += count;
    *done = count;
    return 1;
}

// Ends any handle from gHandles but a search, and does what the end of that kind entails. Search
// handles belong to SysFindClose, and one given here is counted as misuse and stays open.
int32 SysCloseHandle(SysHandle handle) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    FakeHandle* open = (FakeHandle*)handle;
    if (gHandles.count(open) == 0 || open->kind == HandleKind::Search) {
        fake.badHandleUses++;
        tLastError = SysErrorInvalidHandle;
        return 0;
    }
    if (open->kind == HandleKind::Thread) {
        fake.processCalls.push_back("close thread");
        gThreadProcess.erase(open);
    }
    if (open->kind == HandleKind::Job) {
        fake.processCalls.push_back("close job");
        // Closing a job ends what still runs in it, as a job set to kill on close does. It has to
        // come before the two erases, because EndJob reads the members and children from those
        // tables.
        EndJob(open, SysStillActive);
        gJobMembers.erase(open);
        gJobChildren.erase(open);
    }
    // The caller's own write end counts as a writer: until it is closed, PipeHasWriter stays true
    // and a watch on the pipe never closes.
    if (open->kind == HandleKind::PipeWrite) gPipeWriteEnds[open->position]--;
    // A read end closed while a watch on it is still open is counted for the test to see;
    // SysEndPipeWatch has to come first.
    if (open->kind == HandleKind::PipeRead)
        for (SysPipeWatch* watch : gOpenWatches)
            if (watch->pipe == handle) fake.pipesClosedWhileWatched++;
    if (open->kind == HandleKind::Process) {
        fake.processCalls.push_back("close process");
        // Worked out before the erases below take away the marks it rests on.
        bool running = gProcessOutcomes[open].stillRunning || gHeldProcesses.count(open) != 0 || gEndsAt.count(open) != 0;
        // A process let go of while it or its child runs can no longer be ended through this
        // handle, so its pipes count as held from now on. That mimics a reader that would wait for
        // the end of the pipe in vain.
        if (running || gChildRuns.count(open) != 0)
            for (usize pipe : gPipesHeld[open]) gPipesHeldForGood.insert(pipe);
        gPipesHeld.erase(open);
        gEndsAt.erase(open);
        gChildRuns.erase(open);
        gChildErrorPipe.erase(open);
        if (running) fake.processesLeftRunning++;
        gProcessOutcomes.erase(open);
        gHeldProcesses.erase(open);
    }
    // Erased straight from the table, past the deleteError that kept others from deleting it while
    // it was open.
    if (open->kind == HandleKind::File && open->deleteOnClose) fake.files.erase(open->key);
    // Last, because the steps above still read the handle's kind, key and position and use its
    // address as a key.
    EndHandle(open);
    return 1;
}

namespace {

// Counts a heap allocation; true when the test has this one fail.
bool HeapAllocationFails(FakeSystem& fake, usize size) {
    // Failed attempts take a number as well, so the numbers a test counts on do not shift when an
    // earlier allocation fails.
    uint64 number = ++fake.heapAllocations;
    if (!fake.failAllAllocations && number != fake.failAllocationNumber &&
        (fake.failAllocationSize == 0 || size != fake.failAllocationSize))
        return false;
    // The size asked for is kept, so that a test can tell which request it hit.
    fake.failedAllocationSizes.push_back(size);
    return true;
}

// Takes a live block out of its table; a null or unknown one is counted as misuse.
bool ForgetBlock(std::map<void*, usize>& blocks, void* block, uint32* misuse) {
    auto found = blocks.find(block);
    if (found == blocks.end()) {
        (*misuse)++;
        return false;
    }
    // The size recorded at allocation is taken off, so the live total follows the sizes asked for
    // and not what the allocator rounds them to.
    State().liveBytes -= found->second;
    blocks.erase(found);
    return true;
}

// Raises the live total and then the peak. The peak needs a look here alone, since this is where
// the total grows.
void CountBlock(FakeSystem& fake, usize size) {
    fake.liveBytes += size;
    if (fake.liveBytes > fake.peakBytes) fake.peakBytes = fake.liveBytes;
}

}  // namespace

// Fails when the test has this allocation fail, and otherwise records the block so that its
// release can be checked.
void* SysHeapAlloc(usize size) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (HeapAllocationFails(fake, size)) return nullptr;
    // A request for 0 bytes takes 1, so that it gets a non-null address of its own; the table
    // still says 0.
    void* block = malloc(size != 0 ? size : 1);
    fake.heapBlocks[block] = size;
    CountBlock(fake, size);
    return block;
}

// Resizes a live block. On failure the old block stays live with its contents, as with
// HeapReAlloc, so the caller still has to free it. An unknown or null block is counted as misuse
// and gets null.
void* SysHeapReAlloc(void* block, usize size) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (fake.heapBlocks.count(block) == 0) {
        fake.badFrees++;
        return nullptr;
    }
    if (HeapAllocationFails(fake, size)) return nullptr;
    // The old size and address go out before the new ones come in, because realloc may move the
    // block. Growing from 100 to 300 bytes takes the total to 0 and then to 300, so the peak
    // counts 300 and not 400.
    fake.liveBytes -= fake.heapBlocks[block];
    fake.heapBlocks.erase(block);
    void* moved = realloc(block, size != 0 ? size : 1);
    fake.heapBlocks[moved] = size;
    CountBlock(fake, size);
    return moved;
}

// A block missing from the table is counted and left alone; handing it to free a second time would
// damage the test program's own heap.
void SysHeapFree(void* block) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (!ForgetBlock(fake.heapBlocks, block, &fake.badFrees)) return;
    fake.heapFrees++;
    free(block);
}

// Local blocks have a table of their own, so a block released through the wrong one of the two
// families is counted as misuse. They take no number in heapAllocations and obey failLocalSize
// alone.
void* SysLocalAlloc(usize size, int32 zeroed) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (fake.failLocalSize != 0 && size == fake.failLocalSize) return nullptr;
    // Unzeroed blocks keep whatever malloc gives, so code may not count on zeros it did not ask
    // for.
    void* block = zeroed ? calloc(1, size != 0 ? size : 1) : malloc(size != 0 ? size : 1);
    fake.localBlocks[block] = size;
    CountBlock(fake, size);
    return block;
}

void SysLocalFree(void* block) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (ForgetBlock(fake.localBlocks, block, &fake.badLocalFrees)) free(block);
}

// Logs the call and lets a chosen one fail, then leaves the work to the converter. The inner block
// ends before that, so the state's lock is not held while converting.
int32 SysMultiByteToWideChar(uint32 codePage, uint32 flags, const char* source, int32 length,
                             char16_t* buffer, int32 cap) {
    {
        Guard guard(State().lock);
        State().lastMultiByteCodePage = codePage;
        State().lastMultiByteFlags = flags;
        // The first call has number 1, so a failMultiByteNumber of 0 picks none. The count goes up
        // for the failing call too.
        if (++State().multiByteCalls == State().failMultiByteNumber) {
            tLastError = SysErrorInvalidParameter;
            return 0;
        }
    }
    return MultiByteToWideOverUtf8(codePage, flags, source, length, buffer, cap, &tLastError);
}

// Works as the call above, with a count and a failing number of its own, so a test can fail one
// direction without the other.
int32 SysWideCharToMultiByte(uint32 codePage, const char16_t* source, int32 length, char* buffer,
                             int32 cap) {
    {
        Guard guard(State().lock);
        if (++State().wideCalls == State().failWideNumber) {
            tLastError = SysErrorInvalidParameter;
            return 0;
        }
    }
    return WideToMultiByteOverUtf8(codePage, source, length, buffer, cap, &tLastError);
}

uint32 SysTlsAlloc() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (fake.tlsAllocFails) {
        tLastError = SysErrorNotEnoughMemory;
        return SysTlsOutOfIndexes;
    }
    // The lowest free index is taken, so a freed one is soon given out again. That makes tests
    // meet the reuse that the generations are there for.
    for (uint32 i = 0; i < kTlsSlots; i++) {
        if (gSlotUsed[i]) continue;
        gSlotUsed[i] = true;
        // A new generation puts the values that threads still keep under this index out of force.
        gSlotGeneration[i] = gNextGeneration++;
        fake.tlsAllocs++;
        return i;
    }
    tLastError = SysErrorNotEnoughMemory;
    return SysTlsOutOfIndexes;
}

void* SysTlsGetValue(uint32 index) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (!SlotAllocated(index)) return nullptr;
    tLastError = 0;  // as TlsGetValue does when it succeeds
    // A thread that has set nothing since the index was allocated gets null, even if its slot
    // still holds a pointer from an earlier owner of the index.
    return tSlots[index].generation == gSlotGeneration[index] ? tSlots[index].value : nullptr;
}

// Stores for the calling thread alone, together with the generation that makes the value count.
// When the call fails, the earlier value stays in force.
int32 SysTlsSetValue(uint32 index, void* value) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (!SlotAllocated(index)) return 0;
    if (fake.tlsSetValueFails) {
        tLastError = SysErrorNotEnoughMemory;
        return 0;
    }
    tSlots[index].generation = gSlotGeneration[index];
    tSlots[index].value = value;
    return 1;
}

// Gives the index back without touching the values that threads hold under it. SlotAllocated
// refuses them from now on, and the next allocation of the index starts a new generation.
int32 SysTlsFree(uint32 index) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (!SlotAllocated(index)) return 0;
    gSlotUsed[index] = false;
    fake.tlsFrees++;
    return 1;
}

uint32 SysGetUserDefaultLCID() {
    Guard guard(State().lock);
    return State().lcid;
}

uint32 SysGetLastError() { return tLastError; }
void SysSetLastError(uint32 code) { tLastError = code; }

uint32 SysFormatMessage(uint32 code, char16_t* buffer, uint32 cap) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.formatMessageCodes.push_back(code);
    auto found = fake.systemTexts.find(code);
    if (found == fake.systemTexts.end() || cap == 0) {
        tLastError = SysErrorMessageNotFound;  // the buffer is left as it was
        return 0;
    }
    // The result is held to cap - 1, the units that can stand in the buffer before its terminator,
    // however long the text is.
    uint32 length = TextCopy(buffer, cap, found->second.c_str());
    return length < cap ? length : cap - 1;
}

// Logs the box and answers at once without showing anything. The test can fix the answer;
// otherwise the style decides, as if the user had pressed Enter.
int32 SysMessageBox(SysWindow owner, const char16_t* text, const char16_t* caption, uint32 style) {
    // Counted before the state's lock is taken and stored with the box, so that a test can see
    // whether a lock was held while a user would have been looking at the box.
    usize locksHeld = FakeHeldLocks();
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.boxes.push_back({owner, text != nullptr ? text : u"", caption != nullptr ? caption : u"", style, locksHeld});
    if (fake.boxAnswer == 0) tLastError = fake.boxError;
    if (fake.boxAnswer >= 0) return fake.boxAnswer;
    // The low four bits of a style name its set of buttons. A Yes/No box gives Yes, or No when the
    // second button is the default; other sets give OK.
    if ((style & 0xF) == SysMbYesNo) return (style & SysMbDefButton2) ? SysIdNo : SysIdYes;
    return SysIdOk;
}

// Fails when there is a console already, since a Windows process can have just one at a time. A
// caller must free only a console that this call made for it.
int32 SysAllocConsole() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.allocConsoleCalls++;
    fake.consoleCalls.push_back("AllocConsole");
    if (fake.hasConsole || fake.allocConsoleFails) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    fake.hasConsole = true;
    return 1;
}

// Drops the console, after which SysGetStdHandle gives null again. Without a console it fails, but
// the call is counted and logged either way.
int32 SysFreeConsole() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.freeConsoleCalls++;
    fake.consoleCalls.push_back("FreeConsole");
    if (!fake.hasConsole) {
        tLastError = SysErrorInvalidParameter;
        return 0;
    }
    fake.hasConsole = false;
    return 1;
}

SysHandle SysGetStdHandle(uint32 which) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (which != SysStdInput && which != SysStdOutput && which != SysStdError) {
        tLastError = SysErrorInvalidHandle;
        return SYS_INVALID_HANDLE;
    }
    // Null means that there is no such handle and sets no error, while an unknown number above
    // gives SYS_INVALID_HANDLE. Callers have to check for both.
    if (!fake.hasConsole) return nullptr;  // a program without a console has no handles
    return which == SysStdInput ? &gConsoleInput : which == SysStdOutput ? &gConsoleOutput : &gConsoleError;
}

// Logged before the check, so refused calls show as well. The error output is refused, and modes
// are recorded in the order they were set.
int32 SysSetConsoleMode(SysHandle console, uint32 mode) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.consoleCalls.push_back(std::string("SetConsoleMode(") + ConsoleName(console) + "," + std::to_string(mode) + ")");
    if (console != &gConsoleInput && console != &gConsoleOutput) {
        tLastError = SysErrorInvalidHandle;
        return 0;
    }
    fake.consoleModes.push_back(mode);
    return 1;
}

// Takes UTF-16 units, count of them without a terminator, for the output handle alone. Code whose
// output goes elsewhere has to use SysWriteFile.
int32 SysWriteConsole(SysHandle console, const char16_t* text, uint32 count) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.consoleCalls.push_back("WriteConsole(" + std::to_string(count) + ")");
    if (console != &gConsoleOutput) {
        tLastError = SysErrorInvalidHandle;
        return 0;
    }
    fake.consoleText.append(text, count);
    return 1;
}

namespace {

// The process runs from here on: a child that it leaves starts in its job, if any.
void StartRunning(FakeHandle* process) {
    // Called when a process is created running or is resumed; gJobMembers must be up to date by
    // then. A process assigned to a job after this has its child outside the job, which is why
    // callers create it suspended, assign it and then resume it.
    uint32 runsFor = gProcessOutcomes[process].runsFor;
    if (runsFor != 0 && !gProcessOutcomes[process].stillRunning) {
        // Started at clock 100 with a runsFor of 200, it ends at 300. Until then its handle shows
        // SysStillActive, and the real code waits in the outcome for WaitForEnd to set it.
        gEndsAt[process] = State().tickCount + runsFor;
        process->exitCode = SysStillActive;
    }
    if (!gProcessOutcomes[process].leavesChild) return;
    bool inJob = false;
    for (auto& [job, members] : gJobMembers)
        inJob |= std::find(members.begin(), members.end(), process) != members.end();
    gChildRuns.insert(process);
    // No job will ever end a child outside one, so the pipes it inherited stay held for good.
    if (!inJob)
        for (usize pipe : gPipesHeld[process]) gPipesHeldForGood.insert(pipe);
    State().childrenRunning++;
    // The child joins the job of its parent, so that EndJob takes it along.
    for (auto& [job, members] : gJobMembers)
        if (std::find(members.begin(), members.end(), process) != members.end()) gJobChildren[job]++;
}

}  // namespace

// Starts nothing: it logs the request, picks an outcome, puts the program's whole output into the
// pipes at once and makes a process and a thread handle, both of which the caller has to close. On
// failure the out structure is not written.
int32 SysCreateProcess(const char16_t* application, char16_t* commandLine, uint32 creationFlags,
                       uint16 showWindow, SysHandle standardOutput, SysHandle errorOutput, SysProcess* out) {
    FakeSystem& fake = State();
    std::function<void(const std::u16string&)> whileStarting;
    {
        Guard guard(fake.lock);
        // Copied under the lock and called without it, so that the hook may block or let other
        // threads use the fake while the start is under way.
        whileStarting = fake.whileStarting;
    }
    if (whileStarting) whileStarting(commandLine);
    Guard guard(fake.lock);
    // Logged ahead of any refusal, so a test sees failed starts too.
    fake.processes.push_back({application != nullptr ? application : u"", commandLine, creationFlags, showWindow,
                              errorOutput != nullptr, standardOutput != nullptr});
    FakeHandle* errorPipe = errorOutput != nullptr ? HandleOf(errorOutput, HandleKind::PipeWrite) : nullptr;
    FakeHandle* outputPipe = standardOutput != nullptr ? HandleOf(standardOutput, HandleKind::PipeWrite) : nullptr;
    fake.processCalls.push_back("create");
    // Each call uses up one entry of the script, failed starts included. When the script has run
    // out, the general settings of the fake apply again.
    bool scripted = fake.processScriptNext < fake.processScript.size();
    ProcessOutcome outcome;
    if (scripted)
        outcome = fake.processScript[fake.processScriptNext++];
    else
        outcome.createError = fake.createProcessError;
    // What Windows refuses at once: nothing to start, or more than the 32767 units that a
    // command line may have with its terminator.
    if (outcome.createError == 0 && commandLine[0] == 0) outcome.createError = SysErrorFileNotFound;
    // The longest line accepted has 32766 units, which makes 32767 with its terminator.
    if (outcome.createError == 0 && TextLength(commandLine) >= 32767) outcome.createError = SysErrorFilenameTooLong;
    if (outcome.createError != 0) {
        tLastError = outcome.createError;
        return 0;
    }
    uint32 programCode = fake.program ? fake.program(commandLine) : 0;
    if (!scripted) outcome.exitCode = programCode;
    if (errorPipe != nullptr) gPipes[errorPipe->position] += outcome.errorOutput;
    if (!scripted && fake.programOutput) outcome.standardOutput = fake.programOutput(commandLine);
    if (outputPipe != nullptr) gPipes[outputPipe->position] += outcome.standardOutput;
    out->process = NewHandle(HandleKind::Process, u"");
    ((FakeHandle*)out->process)->exitCode = outcome.stillRunning ? (uint32)SysStillActive : outcome.exitCode;
    // The outcome and the held pipes have to be stored before StartRunning below, which reads
    // both.
    gProcessOutcomes[(FakeHandle*)out->process] = outcome;
    // These are the write ends the process inherits. It holds them apart from the caller's own
    // handles, so closing those does not yet end the pipe.
    for (FakeHandle* pipe : {errorPipe, outputPipe})
        if (pipe != nullptr) gPipesHeld[(FakeHandle*)out->process].push_back(pipe->position);
    if (errorPipe != nullptr && !outcome.childErrorOutput.empty())
        gChildErrorPipe[(FakeHandle*)out->process] = errorPipe->position;
    out->thread = NewHandle(HandleKind::Thread, u"");
    gThreadProcess[(FakeHandle*)out->thread] = (FakeHandle*)out->process;
    // A suspended process counts as running but gets no end on the clock and no child until
    // SysResumeThread.
    if ((creationFlags & SysCreateSuspended) == 0)
        StartRunning((FakeHandle*)out->process);
    else
        gHeldProcesses.insert((FakeHandle*)out->process);
    return 1;
}

// Moves the fake clock in place of waiting. With an idleAfter of 300, a wait of 200 adds 200 and
// times out, while a wait of 500 adds 300 and succeeds.
uint32 SysWaitForInputIdle(SysHandle process, uint32 milliseconds) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    FakeHandle* handle = HandleOf(process, HandleKind::Process);
    if (handle == nullptr) return 0xFFFFFFFFu;  // WAIT_FAILED
    fake.inputIdleWaits.push_back(milliseconds);
    fake.processCalls.push_back("idle " + std::to_string(milliseconds));
    uint32 idleAfter = gProcessOutcomes[handle].idleAfter;
    if (idleAfter > milliseconds) {
        fake.tickCount += milliseconds;
        return SysWaitTimeout;
    }
    fake.tickCount += idleAfter;
    return 0;  // at once for a console program
}

namespace {

// Whether the process has yet to end: still running, held, or running for a while.
bool StillRuns(FakeHandle* process) {
    return gProcessOutcomes[process].stillRunning || gHeldProcesses.count(process) != 0 || gEndsAt.count(process) != 0;
}

// Never slept: a process still running answers WAIT_TIMEOUT at once, having moved the
// clock on; one that runs for a while ends within the wait (the clock moved to its end)
// or not; the others have ended when they are started (WAIT_OBJECT_0).
uint32 WaitForEnd(FakeHandle* process, uint32 milliseconds) {
    FakeSystem& fake = State();
    auto ends = gEndsAt.find(process);
    if (ends != gEndsAt.end() && gHeldProcesses.count(process) == 0) {
        // For an end at 500 and a clock at 300, 200 are left: a wait of 150 moves the clock to 450
        // and times out, and a wait of 200 moves it to 500 and ends the process.
        uint32 left = ends->second - fake.tickCount;
        if (milliseconds == SysInfinite || left <= milliseconds) {
            fake.tickCount = ends->second;
            // Puts the real exit code in place of SysStillActive and takes the process off
            // gEndsAt, which makes the iterator useless from here on.
            EndProcess(process, gProcessOutcomes[process].exitCode);
            return 0;
        }
    } else if (!StillRuns(process)) {
        return 0;
    }
    // An infinite wait for a process that will not end answers with a timeout too, at an unmoved
    // clock, so that the test fails and does not hang.
    if (milliseconds != SysInfinite) fake.tickCount += milliseconds;
    return SysWaitTimeout;
}

// Whether something still holds the pipe's write end.
bool PipeHasWriter(usize pipe) {
    // Covers the caller's own write ends and the pipes held for good; the processes with live
    // handles are looked at next.
    if (gPipeWriteEnds[pipe] != 0 || gPipesHeldForGood.count(pipe) != 0) return true;
    // A process that has ended still counts while its child runs, as the child inherited the write
    // end.
    for (auto& [process, pipes] : gPipesHeld)
        if ((StillRuns(process) || gChildRuns.count(process) != 0) &&
            std::find(pipes.begin(), pipes.end(), pipe) != pipes.end())
            return true;
    return false;
}

}  // namespace

// Waits for a process, for pipes or for both; a null process means pipes alone. Bytes and ends of
// pipes are reported before the process is waited for, so output is not lost behind an exit. Among
// the results, 0 says the process has ended and SysWaitPipe that a watch has news.
uint32 SysWaitForProcessOrPipes(SysHandle process, SysPipeWatch* watches, uint32 count, uint32 milliseconds) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    // Comes before any return, so that after a failed wait no watch shows bytes of an earlier one.
    for (uint32 i = 0; i < count; i++) watches[i].got = 0;
    FakeHandle* handle = process != nullptr ? HandleOf(process, HandleKind::Process) : nullptr;
    if (process != nullptr && handle == nullptr) return SysWaitFailed;
    fake.pipeWaits.push_back(milliseconds);
    fake.processWaits.push_back(milliseconds);
    fake.processCalls.push_back("wait " + std::to_string(milliseconds));
    if (fake.pipeWaitFails || (handle != nullptr && gProcessOutcomes[handle].waitFails)) {
        // Used up by the one failure, so a caller that tries again gets through. pipeWaitFails
        // stays on until the test turns it off.
        if (handle != nullptr) gProcessOutcomes[handle].waitFails = false;
        tLastError = SysErrorAccessDenied;
        return SysWaitFailed;
    }
    // A child left behind writes its text anew at each wait. This models one that never falls
    // silent, which a reader must be able to stop listening to.
    for (FakeHandle* writer : gChildRuns) {
        auto pipe = gChildErrorPipe.find(writer);
        if (pipe != gChildErrorPipe.end()) gPipes[pipe->second] += gProcessOutcomes[writer].childErrorOutput;
    }
    bool piped = false;
    uint32 open = 0;
    for (uint32 i = 0; i < count; i++) {
        SysPipeWatch* watch = &watches[i];
        // A closed watch is passed over and not counted as open, so callers may go on passing the
        // same array after one pipe has ended.
        if (watch->closed) continue;
        FakeHandle* end = HandleOf(watch->pipe, HandleKind::PipeRead);
        if (end == nullptr) return SysWaitFailed;
        open++;
        // A watch counts as open from its first wait; later waits find it in the set and add
        // nothing.
        if (gOpenWatches.insert(watch).second) fake.pipeWatchesOpen++;
        std::string& held = gPipes[end->position];
        // The smallest of three bounds applies. With 100 bytes held, a capacity of 64 and a
        // peekLimit of 10, the watch gets 10 and 90 wait for the next call.
        usize n = held.size() < watch->capacity ? held.size() : watch->capacity;
        if (fake.peekLimit != 0 && n > fake.peekLimit) n = fake.peekLimit;
        // Bytes go before the end of the pipe: a watch closes only when the pipe is empty and
        // nobody can write to it any more, so the last output still arrives.
        if (n != 0) {
            held.copy((char*)watch->buffer, n);
            held.erase(0, n);
            watch->got = (uint32)n;
            piped = true;
        } else if (!PipeHasWriter(end->position)) {
            watch->closed = 1;
            piped = true;
        }
    }
    // An ended process is told with the bytes that came, as the system tells it.
    if (piped) return handle != nullptr && !StillRuns(handle) ? 0u : (uint32)SysWaitPipe;
    if (handle != nullptr) return WaitForEnd(handle, milliseconds);
    // With no process and no open pipe, nothing could ever end an infinite wait, so it is refused.
    if (open == 0 && milliseconds == SysInfinite) {
        tLastError = SysErrorInvalidParameter;
        return SysWaitFailed;
    }
    if (milliseconds != SysInfinite) fake.tickCount += milliseconds;
    return SysWaitTimeout;
}

// Must be called for each watch that was waited on, also for one that has closed, and before its
// pipe's read handle goes. A second call on the same watch changes no count.
void SysEndPipeWatch(SysPipeWatch* watch) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    watch->got = 0;  // no read is pending between two waits here
    if (gOpenWatches.erase(watch) != 0) fake.pipeWatchesOpen--;
}

// Waits for a process alone and shares WaitForEnd with the wait above, so both move the clock
// alike. A waitFails set by the test is used up by one failure.
uint32 SysWaitForSingleObject(SysHandle process, uint32 milliseconds) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    FakeHandle* handle = HandleOf(process, HandleKind::Process);
    if (handle == nullptr) return 0xFFFFFFFFu;  // WAIT_FAILED
    fake.processWaits.push_back(milliseconds);
    fake.processCalls.push_back("wait " + std::to_string(milliseconds));
    if (gProcessOutcomes[handle].waitFails) {
        gProcessOutcomes[handle].waitFails = false;
        tLastError = SysErrorAccessDenied;
        return 0xFFFFFFFFu;  // WAIT_FAILED
    }
    return WaitForEnd(handle, milliseconds);
}

// A running process gives SysStillActive with success, so the code alone does not prove an end;
// exitCodeUnreadable makes the call fail until the process is ended by EndProcess.
int32 SysGetExitCodeProcess(SysHandle process, uint32* code) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    FakeHandle* handle = HandleOf(process, HandleKind::Process);
    fake.processCalls.push_back("exit code");
    if (handle == nullptr || gProcessOutcomes[handle].exitCodeUnreadable) {
        tLastError = SysErrorInvalidHandle;
        return 0;
    }
    *code = handle->exitCode;
    return 1;
}

int32 SysResumeThread(SysHandle thread) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.processCalls.push_back("resume");
    FakeHandle* handle = HandleOf(thread, HandleKind::Thread);
    if (handle == nullptr) return 0;
    // A failed resume leaves the process held, and the caller still has to end it.
    if (gProcessOutcomes[gThreadProcess[handle]].resumeFails) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    // Taken off the held set first: WaitForEnd lets a process reach its end on the clock only when
    // it is not held.
    gHeldProcesses.erase(gThreadProcess[handle]);
    StartRunning(gThreadProcess[handle]);
    return 1;
}

// Ends this process alone. A child it left goes on running and holding its pipes; ending that as
// well takes the job.
int32 SysTerminateProcess(SysHandle process, uint32 exitCode) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.processCalls.push_back("terminate process " + std::to_string(exitCode));
    FakeHandle* handle = HandleOf(process, HandleKind::Process);
    if (handle == nullptr) return 0;
    EndProcess(handle, exitCode);
    return 1;
}

SysHandle SysCreateJobObject() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.processCalls.push_back("job");
    if (fake.jobFails) {
        tLastError = SysErrorNotEnoughMemory;
        return nullptr;
    }
    SysHandle job = NewHandle(HandleKind::Job, u"");
    // The subscript adds an empty member list, which stands for the job until it is closed.
    gJobMembers[(FakeHandle*)job];
    return job;
}

// Adds the process to the job's members. What the process started earlier stays outside, so this
// belongs before SysResumeThread. Each failure ends in access denied, also the one for a bad
// handle, which HandleOf has counted by then.
int32 SysAssignProcessToJobObject(SysHandle job, SysHandle process) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.processCalls.push_back("assign");
    FakeHandle* jobHandle = HandleOf(job, HandleKind::Job);
    FakeHandle* processHandle = HandleOf(process, HandleKind::Process);
    if (jobHandle == nullptr || processHandle == nullptr || fake.assignFails) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    gJobMembers[jobHandle].push_back(processHandle);
    return 1;
}

// Ends the members and their children but leaves the job handle open, so the caller still closes
// it; that second ending finds nothing left to count.
int32 SysTerminateJobObject(SysHandle job, uint32 exitCode) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.processCalls.push_back("terminate job " + std::to_string(exitCode));
    FakeHandle* handle = HandleOf(job, HandleKind::Job);
    if (handle == nullptr) return 0;
    if (fake.terminateJobFails) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    EndJob(handle, exitCode);
    return 1;
}

// The fake clock. Waits on processes and pipes move it, while SysSleep, which pauses for real,
// does not.
uint32 SysGetTickCount() {
    Guard guard(State().lock);
    return State().tickCount;
}

// A real pause, with nothing of the fake held: the threads of a test go on meanwhile.
void SysSleep(uint32 milliseconds) {
    {
        Guard guard(State().lock);
        State().sleeps++;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// SearchPathW's own rule, which the caller has to make up for.
const int32 kSysSearchTakesFullFoldersOnly = 0;

uint32 SysSearchPath(const char16_t* folders, const char16_t* name, const char16_t* extension, uint32 cap,
                     char16_t* buffer) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    std::u16string list = folders, file = name;
    fake.searches.push_back(list + u"|" + file + u"|" + (extension != nullptr ? extension : u""));
    if (fake.searchError != 0) {
        tLastError = fake.searchError;
        return 0;
    }
    // The extension is added when the name has no dot at all: "tool" with ".exe" becomes
    // "tool.exe", but "tool.v2" stays as it is.
    if (extension != nullptr && file.find(u'.') == std::u16string::npos) file += extension;
    // Runs once more when start equals the size, so an empty list, or the empty piece after a
    // closing semicolon, counts as a folder too.
    for (usize start = 0; start <= list.size();) {
        usize end = list.find(u';', start);
        if (end == std::u16string::npos) end = list.size();
        std::u16string folder = list.substr(start, end - start);
        start = end + 1;
        bool full = (folder.size() >= 3 && folder[1] == u':' && folder[2] == u'\\') ||
                    (folder.size() >= 2 && folder[0] == u'\\' && folder[1] == u'\\');
        // Here the current folder comes in: an empty piece or "." means that folder itself, and
        // "bin" becomes C:\Browsed\bin. With an empty currentFolder such pieces are passed over.
        if (!full) {
            if (fake.currentFolder.empty()) continue;
            folder = folder.empty() || folder == u"." ? fake.currentFolder : fake.currentFolder + u"\\" + folder;
        }
        std::u16string path = folder + (folder.back() == u'\\' ? u"" : u"\\") + file;
        auto found = fake.files.find(Resolve(FakeKey(path), true));
        if (found == fake.files.end() || found->second.folder) continue;
        // Too small a buffer is left unwritten, and the result counts the terminator, so it is
        // greater than cap. On success the result leaves the terminator out.
        if (path.size() + 1 > cap) return (uint32)path.size() + 1;
        for (usize i = 0; i <= path.size(); i++) buffer[i] = path.c_str()[i];
        return (uint32)path.size();
    }
    // When nothing matched, any name is said to lie in the system folder, though no such entry
    // exists among the files. A test that needs a program to be missing turns this off.
    if (fake.everyProgramInstalled) {
        std::u16string path = u"C:\\Windows\\system32\\" + file;
        if (path.size() + 1 > cap) return (uint32)path.size() + 1;
        for (usize i = 0; i <= path.size(); i++) buffer[i] = path.c_str()[i];
        return (uint32)path.size();
    }
    tLastError = SysErrorFileNotFound;
    return 0;
}

// Records whether interrupts are ignored: a non-zero add switches that on, and zero switches it
// back.
int32 SysSetConsoleCtrlHandler(int32 add) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.consoleCalls.push_back("SetConsoleCtrlHandler(" + std::to_string(add) + ")");
    fake.interruptsIgnored = add != 0;
    return 1;
}

// The address of a console handle serves as the window, for comparison alone; SysGetSystemMenu
// knows it again. Null comes without a console or when the test hides the window.
SysWindow SysGetConsoleWindow() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.consoleCalls.push_back("GetConsoleWindow");
    return fake.hasConsole && !fake.consoleWindowMissing ? (SysWindow)&gConsoleOutput : nullptr;
}

// The other console handle's address stands for the menu, so SysDeleteMenu can tell that it got
// the menu of this window.
void* SysGetSystemMenu(SysWindow window) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.consoleCalls.push_back("GetSystemMenu");
    return window == (SysWindow)&gConsoleOutput ? (void*)&gConsoleInput : nullptr;
}

int32 SysDeleteMenu(void* menu, uint32 item, uint32 flags) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.consoleCalls.push_back("DeleteMenu(" + std::to_string(item) + "," + std::to_string(flags) + ")");
    if (menu != (void*)&gConsoleInput) return 0;
    fake.menuItemsDeleted.push_back(item);
    return 1;
}

uint32 SysGetTempPath(uint32 cap, char16_t* buffer) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (fake.tempPathFails) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    uint32 length = (uint32)fake.tempPath.size();
    // Too small a buffer stays unwritten and the result includes the terminator. The default path
    // has 35 units: a cap of 36 returns 35, and a cap of 35 returns 36.
    if (length + 1 > cap) return length + 1;
    for (uint32 i = 0; i <= length; i++) buffer[i] = fake.tempPath.c_str()[i];
    return length;
}

// Deletes a file, or a link without its target. A read-only file is refused, so a caller has to
// clear that attribute first. An open handle does not hinder the deletion unless deleteError is
// set; reads through that handle then fail.
int32 SysDeleteFile(const char16_t* path) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.deleteFileCalls.push_back(path);
    auto found = fake.files.find(Resolve(FakeKey(path), false));
    if (found == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    if (found->second.folder || (found->second.attributes & SysAttrReadOnly)) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    if (found->second.deleteError != 0) {
        tLastError = found->second.deleteError;
        return 0;
    }
    fake.files.erase(found);
    return 1;
}

namespace {

// Makes one folder, whose parent must exist already, since missing parents are not made along with
// it. Something already there under that key, be it a file or a folder, gives
// SysErrorAlreadyExists.
int32 CreateDirectoryInFake(const char16_t* path) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    std::u16string key = Resolve(FakeKey(path), false);
    if (key.empty()) {
        tLastError = SysErrorPathNotFound;
        return 0;
    }
    if (fake.files.count(key) != 0) {
        tLastError = SysErrorAlreadyExists;
        return 0;
    }
    std::u16string parent = ParentKey(key);
    if (!parent.empty()) {
        auto found = fake.files.find(parent);
        if (found == fake.files.end() || !found->second.folder) {
            tLastError = SysErrorPathNotFound;
            return 0;
        }
    }
    FakeFile folder;
    folder.path = path;
    folder.folder = true;
    Place(key, folder);
    return 1;
}

}  // namespace

// The two hooks let a test change the files just before and just after, for instance to have
// another process make the folder first. Both run without the state's lock, and the error of the
// creation is kept over the second.
int32 SysCreateDirectory(const char16_t* path) {
    if (State().beforeCreateDirectory) State().beforeCreateDirectory(path);
    int32 made = CreateDirectoryInFake(path);
    if (State().afterCreateDirectory) {
        uint32 error = tLastError;
        State().afterCreateDirectory(path, made != 0);
        tLastError = error;
    }
    return made;
}

// Removes an empty folder. The attribute and the contents are checked in turn, so each refusal has
// its own error for the caller to act on.
int32 SysRemoveDirectory(const char16_t* path) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.removeDirectoryCalls.push_back(path);
    std::u16string key = Resolve(FakeKey(path), false);
    auto found = fake.files.find(key);
    if (found == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    if (!found->second.folder) {
        tLastError = SysErrorDirectoryInvalid;
        return 0;
    }
    if (found->second.attributes & SysAttrReadOnly) {
        tLastError = SysErrorAccessDenied;  // a read-only folder stays
        return 0;
    }
    // A link to a folder goes as a link, whatever lies behind it.
    if (found->second.linkTarget.empty()) {
        for (const auto& entry : fake.files)
            if (ParentKey(entry.first) == key) {
                tLastError = SysErrorDirNotEmpty;
                return 0;
            }
    }
    fake.files.erase(found);
    return 1;
}

int32 SysSetFileAttributes(const char16_t* path, uint32 attributes) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    auto found = fake.files.find(Resolve(FakeKey(path), false));
    if (found == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    // Whether an entry is a link or a folder cannot be changed by attributes: the link bit is
    // carried over, and the directory bit is dropped because AttributesOf adds it from the folder
    // flag.
    uint32 kept = found->second.attributes & SysAttrReparsePoint;
    found->second.attributes = (attributes & ~(uint32)SysAttrDirectory) | kept;
    // Setting nothing, or the directory bit alone, leaves 0, which is stored as normal, since
    // Windows does not report an empty set.
    if (found->second.attributes == 0) found->second.attributes = SysAttrNormal;
    return 1;
}

// Copies what a link points to, as the source is followed. The target is replaced if it is a plain
// file that may be written; a folder or a read-only file there gives access denied.
int32 SysCopyFile(const char16_t* existing, const char16_t* target) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    auto from = fake.files.find(Resolve(FakeKey(existing), true));
    if (from == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    std::u16string key = Resolve(FakeKey(target), false);
    auto to = fake.files.find(key);
    if (from->second.folder || (to != fake.files.end() && (to->second.folder || (to->second.attributes & SysAttrReadOnly)))) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    std::u16string parent = ParentKey(key);
    if (key.empty() || (!parent.empty() && (fake.files.count(parent) == 0 || !fake.files[parent].folder))) {
        tLastError = SysErrorPathNotFound;
        return 0;
    }
    // Takes the whole entry along, with its write time and the failures a test set on it. The
    // link's traces are removed, so that the copy is an ordinary file.
    FakeFile copy = from->second;
    copy.path = target;
    copy.attributes = from->second.attributes & ~(uint32)SysAttrReparsePoint;
    copy.linkTarget.clear();
    Place(key, copy);
    return 1;
}

// Moves a file or a link itself, and never over something that exists. Folders are refused,
// because the keys of the entries below one would have to change with it.
int32 SysMoveFile(const char16_t* existing, const char16_t* target) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    auto from = fake.files.find(Resolve(FakeKey(existing), false));
    if (from == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    std::u16string key = Resolve(FakeKey(target), false);
    if (fake.files.count(key) != 0) {
        tLastError = SysErrorAlreadyExists;
        return 0;
    }
    std::u16string parent = ParentKey(key);
    if (key.empty() || (!parent.empty() && (fake.files.count(parent) == 0 || !fake.files[parent].folder))) {
        tLastError = SysErrorPathNotFound;
        return 0;
    }
    if (from->second.folder || from->second.deleteError != 0) {
        tLastError = from->second.folder ? SysErrorAccessDenied : from->second.deleteError;
        return 0;
    }
    // Copied out before the erase, which destroys the entry that the iterator points to. Under its
    // new key the file goes to the end of the listing order.
    FakeFile moved = from->second;
    moved.path = target;
    fake.files.erase(from);
    Place(key, moved);
    return 1;
}

namespace {

// Builds what a search and SysGetFileAttributesEx report, so both give the same facts about a
// file. Folders have size 0, and an overridden size wins over the stored bytes.
SysFindData Describe(const FakeFile& file, const std::u16string& name) {
    SysFindData data = {};
    data.attributes = AttributesOf(file);
    data.lastWriteTime = file.lastWriteTime;
    // The high part is widened before the shift: 1 and 5 give 4294967301, while a shift by 32 in
    // 32 bits would be undefined.
    uint64 size = file.sizeOverridden ? ((uint64)file.sizeHigh << 32) | file.sizeLow : (uint64)file.bytes.size();
    data.sizeHigh = file.folder ? 0 : (uint32)(size >> 32);
    data.sizeLow = file.folder ? 0 : (uint32)size;
    // Leaves room for the terminator, so a longer name is cut to kPathUnits - 1 units.
    usize n = name.size() < kPathUnits - 1 ? name.size() : kPathUnits - 1;
    for (usize i = 0; i < n; i++) data.name[i] = name[i];
    data.name[n] = 0;
    return data;
}

// Gives the name behind the last backslash, or the whole text when there is none, in the spelling
// of the path it is given.
std::u16string LastPart(const std::u16string& path) {
    usize slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32 SysGetFileAttributesEx(const char16_t* path, SysFileFacts* facts) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.attributeQueries.push_back(path);
    auto found = fake.files.find(Resolve(FakeKey(path), false));
    if (found == fake.files.end()) {
        tLastError = SysErrorFileNotFound;
        return 0;
    }
    if (found->second.queryFails) {
        tLastError = SysErrorAccessDenied;
        return 0;
    }
    // The facts have no field for a name, so an empty one is passed.
    SysFindData data = Describe(found->second, u"");
    facts->attributes = data.attributes;
    facts->lastWriteTime = data.lastWriteTime;
    facts->sizeHigh = data.sizeHigh;
    facts->sizeLow = data.sizeLow;
    return 1;
}

// Lists a folder when the pattern ends in "\*", and otherwise looks for the one entry with exactly
// that path; no other wildcard is understood. What it finds is copied into the handle, so files
// added or deleted during a search do not disturb it.
SysHandle SysFindFirstFile(const char16_t* pattern, SysFindData* data) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    std::u16string key = FakeKey(pattern);
    std::vector<SysFindData> entries;
    if (key.size() >= 2 && key.compare(key.size() - 2, 2, u"\\*") == 0) {
        std::u16string folder = Resolve(key.substr(0, key.size() - 2), true);
        // A drive root such as "c:" has no entry among the files. It is therefore accepted unseen,
        // gets no "." and "..", and found must not be followed for it.
        bool root = folder.size() == 2 && folder[1] == u':';
        auto found = fake.files.find(folder);
        if (!root && (found == fake.files.end() || !found->second.folder)) {
            tLastError = SysErrorPathNotFound;
            return SYS_INVALID_HANDLE;
        }
        if (!root && found->second.enumerationFails) {
            tLastError = SysErrorAccessDenied;
            return SYS_INVALID_HANDLE;
        }
        if (!root) {
            entries.push_back(Describe(found->second, u"."));
            entries.push_back(Describe(found->second, u".."));
        }
        // Such a folder gives its two dot entries and then fails in SysFindNextFile, so a caller
        // can be tested on a listing that stops halfway.
        if (!root && found->second.enumerationBreaks) {
            FakeHandle* search = (FakeHandle*)NewHandle(HandleKind::Search, key);
            search->entries = entries;
            search->breaks = true;
            *data = entries[0];
            search->position = 1;
            return search;
        }
        std::vector<const FakeFile*> children;
        // Entries right below a root have an empty parent key whatever their drive, so for a root
        // the first three units are compared as well: "c:\tools" belongs to "c:", "d:\tools" does
        // not.
        for (const auto& entry : fake.files)
            if (ParentKey(entry.first) == (root ? u"" : folder) && entry.first != folder &&
                (!root || entry.first.compare(0, 3, folder + u"\\") == 0))
                children.push_back(&entry.second);
        // std::map gives them by key; the stable sort keeps that among equal orders.
        std::stable_sort(children.begin(), children.end(),
                         [](const FakeFile* a, const FakeFile* b) { return a->order < b->order; });
        for (const FakeFile* child : children) entries.push_back(Describe(*child, LastPart(child->path)));
    } else {
        auto found = fake.files.find(Resolve(key, false));
        if (found == fake.files.end()) {
            tLastError = SysErrorFileNotFound;
            return SYS_INVALID_HANDLE;
        }
        entries.push_back(Describe(found->second, LastPart(found->second.path)));
    }
    if (entries.empty()) {
        tLastError = SysErrorFileNotFound;
        return SYS_INVALID_HANDLE;
    }
    FakeHandle* search = (FakeHandle*)NewHandle(HandleKind::Search, key);
    search->entries = entries;
    *data = entries[0];
    // Entry 0 has just been handed out, so the next call goes on with entry 1.
    search->position = 1;
    return search;
}

int32 SysFindNextFile(SysHandle handle, SysFindData* data) {
    Guard guard(State().lock);
    FakeHandle* search = HandleOf(handle, HandleKind::Search);
    if (search == nullptr) return 0;
    if (search->position >= search->entries.size()) {
        // The normal end and a broken listing both return 0; the last error is what tells them
        // apart.
        tLastError = search->breaks ? (uint32)SysErrorReadFault : (uint32)SysErrorNoMoreFiles;
        return 0;
    }
    *data = search->entries[search->position++];
    return 1;
}

// The only call that ends a search handle; the entries go with it.
int32 SysFindClose(SysHandle handle) {
    Guard guard(State().lock);
    FakeHandle* search = HandleOf(handle, HandleKind::Search);
    if (search == nullptr) return 0;
    EndHandle(search);
    return 1;
}

// Raises one unit by fixed ranges, so that results do not depend on the machine's locale. Units
// outside the ranges come back unchanged.
char16_t SysCharUpper(char16_t unit) {
    if (unit >= u'a' && unit <= u'z') return (char16_t)(unit - 0x20);
    // 0xF7 is the division sign, which stands among the small letters without being one.
    if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return (char16_t)(unit - 0x20);  // Latin-1
    // The capital of this letter lies outside Latin-1, so the fixed distance does not reach it.
    if (unit == 0xFF) return 0x178;
    if (unit == 0xB5) return 0x39C;  // micro sign: Greek capital mu
    // 0x3C2 is the final sigma; 0x20 below it there is no character.
    if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) return (char16_t)(unit - 0x20);  // Greek
    if (unit >= 0x430 && unit <= 0x44F) return (char16_t)(unit - 0x20);  // Cyrillic
    // This block lies 0x50 above its capitals: 0x451 becomes 0x401.
    if (unit >= 0x450 && unit <= 0x45F) return (char16_t)(unit - 0x50);
    if (unit >= 0xFF41 && unit <= 0xFF5A) return (char16_t)(unit - 0x20);  // full-width Latin
    return unit;
}

// Locks, kept apart from FakeSystem::lock so that a thread waiting for one holds nothing
// that the holder needs.
namespace {

// Who holds one lock. The owner means something only while held is true, since a release leaves it
// as it was.
struct FakeLockState {
    bool held = false;
    std::thread::id owner;
};

// Guards the lock table and the wake counts. Nothing here takes the state's lock while holding
// this one; doing so could deadlock with a thread that takes a SysLock while it holds the state's
// lock.
std::mutex gLockTableLock;
// Shared by all locks and conditions, so its sleepers wait for different things. It must be
// notified with notify_all: waking a single one could pick a thread that cannot go on.
std::condition_variable gLockReleased;
std::map<const SysLock*, FakeLockState> gLockTable;

// Takes the state's lock, so callers first let go of gLockTableLock.
void CountBadLockUse() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.badLockUses++;
}

}  // namespace

void SysAcquireLock(SysLock* lock) {
    std::unique_lock<std::mutex> table(gLockTableLock);
    // The reference stays good over the waits below, because a std::map does not move its nodes
    // and entries are never erased from this one.
    FakeLockState& state = gLockTable[lock];
    // Taking a lock twice would block the thread on itself for ever. It is counted and returns,
    // with the lock still held once, so the second release is then counted as well.
    if (state.held && state.owner == std::this_thread::get_id()) {
        table.unlock();
        CountBadLockUse();
        return;
    }
    // Lets go of the table while it sleeps, so that the holder can get in to release.
    gLockReleased.wait(table, [&] { return !state.held; });
    state.held = true;
    state.owner = std::this_thread::get_id();
    table.unlock();
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.lockAcquires++;
}

// Frees the lock when this thread holds it; a release by another thread, or of a free lock, is
// counted and changes nothing.
void SysReleaseLock(SysLock* lock) {
    std::unique_lock<std::mutex> table(gLockTableLock);
    FakeLockState& state = gLockTable[lock];
    if (!state.held || state.owner != std::this_thread::get_id()) {
        table.unlock();
        CountBadLockUse();
        return;
    }
    state.held = false;
    table.unlock();
    gLockReleased.notify_all();
    // Runs with neither the lock nor the table held, so a test can let another thread step in at
    // just this point.
    if (State().afterReleaseLock) State().afterReleaseLock(lock);
}

// A condition is a count of its wakes in the lock table: a sleeper lets go of its lock,
// sleeps until the count moves past what it was when it went to sleep (or its time is up,
// measured by the real clock, as SysSleep pauses), and takes its lock again. A sleep by a
// thread that does not hold the lock is misuse, and answers at once.
namespace {

std::map<const SysCondition*, uint64_t> gConditionWakes;

}  // namespace

int32 SysSleepConditionVariable(SysCondition* condition, SysLock* lock, uint32 milliseconds) {
    {
        FakeSystem& fake = State();
        Guard guard(fake.lock);
        fake.conditionSleeps++;
    }
    std::unique_lock<std::mutex> table(gLockTableLock);
    FakeLockState& state = gLockTable[lock];
    if (!state.held || state.owner != std::this_thread::get_id()) {
        table.unlock();
        CountBadLockUse();
        return 1;
    }
    // Read before the lock is let go, with the table held throughout, so a wake cannot slip in
    // between unseen. If the count is 4 now, the sleeper goes on as soon as it is anything else.
    uint64_t wakes = gConditionWakes[condition];
    state.held = false;
    // Threads waiting for the lock sleep on the same condition variable and have to learn that it
    // is free.
    gLockReleased.notify_all();
    auto woken = [&] { return gConditionWakes[condition] != wakes; };
    bool inTime = true;
    if (milliseconds == SysInfinite)
        gLockReleased.wait(table, woken);
    else
        inTime = gLockReleased.wait_for(table, std::chrono::milliseconds(milliseconds), woken);
    // The lock is taken back after a timeout too, however long that takes, because the caller will
    // release it in either case. This does not count in lockAcquires.
    gLockReleased.wait(table, [&] { return !state.held; });
    state.held = true;
    state.owner = std::this_thread::get_id();
    if (inTime) return 1;
    tLastError = SysErrorTimeout;
    return 0;
}

// Raises the count under the table's lock, then notifies, so sleepers see the new value. With
// nobody asleep the wake is lost, as with the real call: a later sleeper starts from the raised
// count.
void SysWakeAllConditionVariable(SysCondition* condition) {
    std::unique_lock<std::mutex> table(gLockTableLock);
    gConditionWakes[condition]++;
    table.unlock();
    gLockReleased.notify_all();
}

void SysAssertLockHeld(const SysLock* lock) {
    std::unique_lock<std::mutex> table(gLockTableLock);
    // Looks without the subscript, so that asking about a lock never taken adds no entry. A lock
    // held by another thread does not pass either.
    auto found = gLockTable.find(lock);
    bool held = found != gLockTable.end() && found->second.held && found->second.owner == std::this_thread::get_id();
    table.unlock();
    if (!held) CountBadLockUse();
}

// Counts the locks held by any thread, not just those of the caller.
usize FakeHeldLocks() {
    std::lock_guard<std::mutex> table(gLockTableLock);
    usize held = 0;
    for (const auto& entry : gLockTable) held += entry.second.held;
    return held;
}

uint32 SysGetCurrentThreadId() {
    static std::atomic<uint32> next{1};
    // Set once per thread, at its first call here. Numbers start at 1 and go on across tests, so a
    // new thread does not get the number of one that has ended.
    thread_local uint32 id = next++;
    return id;
}

// Both change the last error, as the calls behind them may (OpenEventW fails when no
// listener waits), so that a caller that counts on it keeping is caught.
void SysDebugOutput(const char16_t* text) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.debugOutput.push_back(text);
    tLastError = SysErrorFileNotFound;
}

int32 SysDebugListening() {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    fake.debugListeningAsks++;
    tLastError = SysErrorFileNotFound;
    return fake.debugListening;
}

// Makes both ends of a new pipe. Their shared number, kept in position, leads to the bytes in
// gPipes; it starts at 1 after each reset.
int32 SysCreatePipe(SysHandle* read, SysHandle* write, uint32) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    if (fake.createPipeError != 0) {
        tLastError = fake.createPipeError;
        return 0;
    }
    usize number = ++fake.pipesMade;
    gPipes[number];
    *read = NewHandle(HandleKind::PipeRead, u"");
    *write = NewHandle(HandleKind::PipeWrite, u"");
    // Stands for the write handle made just above; SysCloseHandle takes it off again.
    gPipeWriteEnds[number] = 1;
    ((FakeHandle*)*read)->position = number;
    ((FakeHandle*)*write)->position = number;
    return 1;
}

// Empties the pipe, forwarding its bytes when the target is the console's error output, and ends
// the read handle. On success the handle is gone and must not be closed again; on failure it still
// belongs to the caller.
int32 SysDrainPipe(SysHandle read, SysHandle forward) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    FakeHandle* open = HandleOf(read, HandleKind::PipeRead);
    if (open == nullptr) return 0;
    if (fake.drainError != 0) {
        tLastError = fake.drainError;
        return 0;
    }
    fake.pipesDrained++;
    std::string& held = gPipes[open->position];
    if (forward == &gConsoleError) fake.consoleErrorBytes += held;
    held.clear();
    EndHandle(open);
    return 1;
}

// Says how many bytes a read could take now, without taking them. A peekLimit makes it report
// fewer, so that a caller has to come back for the rest; the bytes in the pipe stay as they are.
int32 SysPeekNamedPipe(SysHandle pipe, uint32* available) {
    FakeSystem& fake = State();
    Guard guard(fake.lock);
    FakeHandle* open = HandleOf(pipe, HandleKind::PipeRead);
    if (open == nullptr) {
        tLastError = SysErrorInvalidHandle;
        return 0;
    }
    if (fake.peekFails) {
        tLastError = SysErrorBrokenPipe;
        return 0;
    }
    usize held = gPipes[open->position].size();
    if (fake.peekLimit != 0 && held > fake.peekLimit) held = fake.peekLimit;
    *available = (uint32)held;
    return 1;
}
