// The Linux stand-in of the seam (core/sys.h), in parts by concern:
//   sys_posix.cpp          what the parts share (the last error, paths, the handle table
//                          and the closing of handles) and what has no part of its own:
//                          the module, the environment, memory, conversions, thread-local
//                          storage, the locale, system texts, locks
//   sys_posix_files.cpp    files and folders
//   sys_posix_process.cpp  processes and jobs, the program search, the clock
//   sys_posix_console.cpp  the console and the message box
//   sys_posix_pipes.cpp    pipes, and the process that reads a pipe on for the plug-in
//   sys_posix_wait.cpp     the one wait over a process and its pipes
//   sys_posix_debug.cpp    the debug output
//   sys_posix_faults.cpp   fault injection, in builds made with MORVANE_FAULTS only
// What it shares with the unit tests' fake is written once beside it: the %NAME%
// expansion (percent_names.h), the conversions (utf8_code_page.h) and the interlocked
// operations (interlocked_builtins.cpp). This header is the parts', and holds what the
// stand-in has beyond core/sys.h for its own tests; the plug-ins' code knows only
// core/sys.h.
#ifndef MORVANE_CORE_SYS_POSIX_H
#define MORVANE_CORE_SYS_POSIX_H

#include <dirent.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "sys.h"

// The calling thread's last error, as GetLastError gives it.
extern thread_local uint32 tLastError;

// The Windows error code that stands for an errno value.
uint32 ErrorFromErrno(int error);
// The last error from errno.
void FailWithErrno();

// A path that crosses the seam, as Linux takes it: "\" is "/", and the characters that
// carry bytes a Windows name cannot hold give those bytes back (core/posix_names.h).
std::string NativePath(const char16_t* path);

// A Linux path (separators: "/" becomes "\"), or a name, as the plug-ins take it, into a
// buffer: a name's bytes that a Windows name cannot hold are carried by private-use
// characters, so that it is a plain name that gives back the same file. The units needed
// with the terminator; the buffer is written only when they fit in cap.
uint32 WidePath(const char* native, char16_t* buffer, uint32 cap, bool separators);

// Every handle that the stand-in gives out is an entry of one table, which says what the
// handle is: a call refuses a handle of another kind, and one that is closed, as Windows
// refuses them. Kinds are bits, so that a call can take more than one.
enum HandleKind : uint32 {
    kFileHandle = 1,     // an open regular file
    kConsoleHandle = 2,  // standard input, output or error (SysGetStdHandle), never closed
    kSearchHandle = 4,   // a folder enumeration (SysFindFirstFile)
    kProcessHandle = 8,
    kThreadHandle = 16,  // a process's first thread: it runs from the start
    kJobHandle = 32,
    kPipeHandle = 64,    // an end of a pipe (SysCreatePipe)
};

struct StandInHandle {
    HandleKind kind;
    int fd = -1;              // file, console, pipe: the descriptor
    DIR* folder = nullptr;    // search: the open folder; null for a search of one entry,
    std::string path;         //   answered when it began; path: the folder, as Linux names it
    pid_t pid = 0;            // process
    int pidfd = -1;           // process: readable once it has ended; -1 where the kernel has none
    bool ended = false;       // process: its end has been seen (and it waits to be reaped)
    uint32 exitCode = 0;      // process, once ended: its code, or 128 and the signal that ended it
    bool group = false;       // process: leads a process group of its own (started for a job)
    bool held = false;        // process: started held (SysCreateSuspended), not yet resumed
    SysHandle process = nullptr;  // thread: the handle of its process
    pid_t leader = 0;         // job: the process group's leader, 0 while none is assigned
    // File made with SysFlagDeleteOnClose: the path that closing it deletes while the path
    // still names the file it opened (device and inode), empty for any other.
    std::string deleteOnClose;
    dev_t device = 0;
    ino_t inode = 0;
};

// What closing a file's handle does before its descriptor goes: a file made to be
// deleted on close is deleted, while its lock still keeps others from judging it free.
void DeleteOnClose(const StandInHandle& file);

// Holds the table's lock for as long as it lives: entries are looked up, added, changed
// and taken out only under it. Nothing that may wait (a read, the end of a process) is
// done while it is held: what the call needs of an entry is copied out first, and a
// descriptor or folder that one thread uses alone is used after the hold has ended.
class HandleTable {
public:
    HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The live entry of the handle when its kind is one of kinds, else null with the last
    // error SysErrorInvalidHandle. An entry stays where it is until it is taken out.
    StandInHandle* Find(SysHandle handle, uint32 kinds);
    // A new handle for the entry. No value is given twice, so a closed handle stays invalid.
    SysHandle Add(const StandInHandle& entry);
    // Takes the entry out into *removed; false, as Find, when there is none of those kinds.
    bool Remove(SysHandle handle, uint32 kinds, StandInHandle* removed);

private:
    std::lock_guard<std::mutex> hold;
};

// The last step of the module's unload, after the plug-in's own: the table's entries go,
// and no handle is used after it.
void ReleaseHandleTable();

// The module that the stand-in is part of: the plug-in's shared object, or the program
// built with it. SysGetModuleFileName names it, and the entry hands it to the plug-in.
SysModule StandInModule();

// What closing a process's handle does once it is out of the table: a process that has
// ended is reaped now; one left running is not waited for again (sys_posix_process.cpp).
void LetGoOfProcess(const StandInHandle& process);

// Milliseconds of CLOCK_MONOTONIC, which every deadline of the stand-in is measured by.
uint64 MonotonicMilliseconds();

// What a wait needs of a process handle, copied out of the table: false, as Find, when
// the handle is no process.
struct ProcessToWaitFor {
    pid_t pid = 0;
    int pidfd = -1;
    bool ended = false;
};
bool FindProcessToWaitFor(SysHandle process, ProcessToWaitFor* out);
// Whether the process has ended, without waiting; an end seen is recorded in its entry
// (left unreaped until its handle is closed). 1 ended, 0 still running, -1 the system
// could not tell (the last error says why).
int ProcessHasEnded(SysHandle process, pid_t pid);

// What closing a job's handle does: everything still in its process group is ended.
void LetGoOfJob(const StandInHandle& job);

// The arguments that the stand-in starts a command line's program with, split as the C
// runtime of Windows splits them: the program first.
std::vector<std::u16string> StandInCommandLine(const char16_t* line);

// Fault injection (sys_posix_faults.cpp says how a run chooses the call). Every call of
// the seam that can fail asks FailThisCall at its start, with the last error that it
// fails with and the path it works on (as the seam or as Linux names it), if any. When
// the answer is true the last error is set and the call fails as Windows would fail it:
// it gives its failure value and does nothing else, except that a handle being closed is
// let go all the same (as close() lets a descriptor go whatever it reports), so that
// nothing is used or closed twice. Without MORVANE_FAULTS no call ever fails here.
#if defined(MORVANE_FAULTS)
bool FailThisCall(const char* call, uint32 error, const char16_t* item = nullptr, const char* nativeItem = nullptr);
// Writes an event into the log: "unload" where the module's unload begins.
void NoteFaultEvent(const char* event);
// The wait loop over a command and its pipes, from its first SysWaitForProcessOrPipes to
// the SysEndPipeWatch that ends it, is a region of its own on the calling thread: in it
// only the first call from each site is numbered and may fail. How often the loop turns
// depends on how fast the command writes and ends, so its repeats are left out, and the
// calls after the loop keep their numbers from run to run.
void BeginWaitRegion();
void EndWaitRegion();
#else
inline bool FailThisCall(const char*, uint32, const char16_t* = nullptr, const char* = nullptr) { return false; }
inline void NoteFaultEvent(const char*) {}
inline void BeginWaitRegion() {}
inline void EndWaitRegion() {}
#endif

#endif
