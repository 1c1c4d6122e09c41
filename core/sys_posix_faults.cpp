// The stand-in's fault injection (core/sys_posix.h), in builds made with MORVANE_FAULTS
// only: every call of the seam that can fail asks FailThisCall first, which numbers it
// and fails the one that the environment names, as the system would fail it.
//
//   MORVANE_FAULT_AT   the number of the call to fail, from 1; unset or 0: none
//   MORVANE_FAULT_LOG  a file that receives one line per fallible call, in order:
//                        <number> <call> <site> <thread> <path or -> [fails <error>]
//                      and the line "unload" where the module's unload begins. Its last
//                      number is the count of fallible calls that a run made. The site
//                      is where the call was made from, as an offset into the module
//                      ("+1a2b3"), the same from run to run of one build; the thread
//                      is numbered in the order of the threads' first fallible calls,
//                      from 1.
//
// Both are read once, at the first fallible call. The count is the module's own: each
// plug-in that a process loads counts its calls apart. Inside the wait loop over a
// command and its pipes (BeginWaitRegion) only the first call from each site counts: the
// number of its turns is the command's timing, not the plug-in's path.
#if defined(MORVANE_FAULTS)

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "sys.h"
#include "sys_posix.h"

namespace {

struct FaultPlan {
    unsigned long long failAt;
    int log;  // -1: no log
};

FaultPlan ReadPlan() {
    FaultPlan plan = {0, -1};
    const char* at = getenv("MORVANE_FAULT_AT");
    if (at != nullptr) plan.failAt = strtoull(at, nullptr, 10);
    const char* log = getenv("MORVANE_FAULT_LOG");
    if (log != nullptr && *log != 0) plan.log = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return plan;
}

const FaultPlan& Plan() {
    static const FaultPlan plan = ReadPlan();
    return plan;
}

// Numbers the calls and writes the log in one order, whatever threads call.
std::mutex gCallLock;
unsigned long long gCalls = 0;  // guarded by gCallLock
unsigned gThreads = 0;          // guarded by gCallLock
thread_local unsigned tThread = 0;  // this thread's number; 0 before its first call
// The wait region of this thread: whether it is in one, and the sites that have made a
// call in it. This thread's alone.
thread_local bool tInWait = false;
thread_local std::set<const void*> tWaitSites;

// The offset into its module of a code address, in hexadecimal.
std::string SiteOf(const void* address) {
    Dl_info info;
    char text[32];
    uintptr_t base = dladdr(address, &info) != 0 ? (uintptr_t)info.dli_fbase : 0;
    snprintf(text, sizeof text, "+%lx", (unsigned long)((uintptr_t)address - base));
    return text;
}

void WriteLine(int log, const std::string& line) {
    int saved = errno;
    for (size_t done = 0; done < line.size();) {
        ssize_t put = write(log, line.data() + done, line.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += (size_t)put;
    }
    errno = saved;
}

}  // namespace

// The site is the return address of the seam function that asks, one frame up: the
// faults build keeps frame pointers, and this function is never inlined into its callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"
__attribute__((noinline)) bool FailThisCall(const char* call, uint32 error, const char16_t* item, const char* nativeItem) {
    const void* site = __builtin_extract_return_addr(__builtin_return_address(1));
    if (tInWait && !tWaitSites.insert(site).second) return false;  // a repeat of the loop
    const FaultPlan& plan = Plan();
    std::lock_guard<std::mutex> hold(gCallLock);
    unsigned long long number = ++gCalls;
    bool fails = number == plan.failAt;
    if (tThread == 0) tThread = ++gThreads;
    if (plan.log >= 0) {
        std::string line = std::to_string(number) + " " + call + " " + SiteOf(site) + " " + std::to_string(tThread) + " ";
        std::string path = nativeItem != nullptr ? nativeItem : item != nullptr ? NativePath(item) : std::string();
        line += path.empty() ? "-" : path;
        if (fails) line += " fails " + std::to_string(error);
        WriteLine(plan.log, line + "\n");
    }
    if (fails) tLastError = error;
    return fails;
}
#pragma GCC diagnostic pop

void BeginWaitRegion() { tInWait = true; }

void EndWaitRegion() {
    tInWait = false;
    tWaitSites.clear();
}

void NoteFaultEvent(const char* event) {
    const FaultPlan& plan = Plan();
    std::lock_guard<std::mutex> hold(gCallLock);
    if (plan.log >= 0) WriteLine(plan.log, std::string(event) + "\n");
}

#endif
