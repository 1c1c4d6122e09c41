// The plug-ins' debug trace: one line per event (the definitions loaded, the type that a
// path matched, each command as it runs and how it ended, what a request read, each
// export's result) through the system's debug output, which a debugger or DebugView
// shows and morvhost --trace prints. Each line begins with the plug-in's name and a colon
// ("morvimg: "), so that the lines of several plug-ins can be told apart, and ends with a
// line feed.
//
// This file formats the lines and is the only caller of SysDebugOutput; the events are
// traced where they happen. With nobody listening a trace point costs a clock read and an
// interlocked load: the system is asked whether anyone listens at most once a second.
#ifndef MORVANE_CORE_TRACE_H
#define MORVANE_CORE_TRACE_H

#include "types.h"

enum : uint32 {
    // A line with its line feed and terminator. The debug channel takes 4 KiB of the
    // ANSI code page (less the process's id), which a unit fills with at most 3 bytes:
    // every line under 1,000 units fits whole. A longer one is cut and ends in kTraceCut.
    kTraceLineUnits = 1000,
    kTraceAskInterval = 1000,  // milliseconds for which the system's answer counts
};

extern const char16_t kTraceCut[];  // " [...]"

// Whether anyone listens, as the system last answered. Owner: this file.
// - answer packs the tick count of the last ask (its two low bits cleared), bit 1 set
//   once the system has been asked, and the answer in bit 0;
// - any thread reads and writes it whole with the seam's interlocked calls; threads that
//   find it old at once each ask and store, which is harmless;
// - cleared when the module is attached, so that a new load asks anew.
struct TraceState {
    volatile int32 answer;
};

extern TraceState gTraceState;

// 1 when a trace line would be seen now: the stored answer while it is younger than
// kTraceAskInterval, else the system's, stored. Leaves the last error as it was.
int32 TraceListening();
// The next trace point asks the system.
void ForgetTraceListening();

// Plain: the stored answer for the state and the clock. 1 and the answer in *listening
// when it counts at now; 0 when the system must be asked.
int32 StoredAnswer(int32 state, uint32 now, int32* listening);
// Plain: the state that keeps the answer given at now.
int32 AnswerState(uint32 now, int32 listening);

// Formats like TextFormat (%s, %d, %u) and writes the line when someone listens, behind
// the plug-in's name. Leaves the last error as it was.
void TraceLine(const char16_t* format, ...);

// Plain: the line that TraceLine writes, into line (kTraceLineUnits): the caption, ": ",
// the formatted text and a line feed, cut to fit. Its length without the terminator.
uint32 FormatTraceLine(char16_t* line, const char16_t* caption, const char16_t* format, __builtin_va_list args);

// The name of a PluginResult ("Success", "BrokenData", ...), "unknown" for another value.
const char16_t* PluginResultName(int32 result);

// Traces an export's result and returns it: "NAME SOURCE: RESULT NAME", where the source
// is the path (file input), "memory of N bytes" (memory input; "memory" for a negative
// size, which is not known) or "input kind K", and detail, when not null, follows it
// ("#3", a member's name).
int32 TraceExport(const char16_t* name, const void* source, intptr sizeArgument, uint32 flags,
                  const char16_t* detail, int32 result);

#endif
