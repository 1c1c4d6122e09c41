/*
 * Decides whether a trace line is worth building, builds it and hands it to the system's debug
 * output. TraceExport and TraceLine both ask TraceListening first, which reuses the answer packed
 * into gTraceState until it is too old. TraceLine formats into a stack buffer and restores the
 * thread's last error, so that tracing does not disturb the code around it.
 */
#include "trace.h"

#include "host_interface.h"
#include "plugin.h"
#include "sys.h"
#include "text.h"

TraceState gTraceState;

const char16_t kTraceCut[] = u" [...]";

namespace {

enum : int32 {
    kAnswerBit = 1,
    kAskedBit = 2,
    kTimeBits = ~3,
};

}  // namespace

int32 StoredAnswer(int32 state, uint32 now, int32* listening) {
    // A state of 0 lacks this bit and so counts as never asked, which is why ForgetTraceListening
    // stores 0.
    if ((state & kAskedBit) == 0) return 0;
    // Differences of the wrapping clock; the stored time is up to 3 ms early.
    uint32 age = now - (uint32)(state & kTimeBits);
    if (age >= kTraceAskInterval) return 0;
    *listening = state & kAnswerBit;
    return 1;
}

int32 AnswerState(uint32 now, int32 listening) {
    // At tick 1001 with a listener this gives 1000 + 2 + 1 = 1003. Up to tick 1999 the age is at
    // most 999 and the answer counts; at 2000 the system is asked again.
    return (int32)(now & (uint32)kTimeBits) | kAskedBit | (listening ? kAnswerBit : 0);
}

int32 TraceListening() {
    uint32 now = SysGetTickCount();
    int32 listening = 0;
    if (StoredAnswer(SysInterlockedLoad(&gTraceState.answer), now, &listening)) return listening;
    uint32 error = SysGetLastError();
    listening = SysDebugListening() ? 1 : 0;
    SysSetLastError(error);
    SysInterlockedStore(&gTraceState.answer, AnswerState(now, listening));
    return listening;
}

void ForgetTraceListening() { SysInterlockedStore(&gTraceState.answer, 0); }

uint32 FormatTraceLine(char16_t* line, const char16_t* caption, const char16_t* format, __builtin_va_list args) {
    // Room for the line feed and the terminator behind the text.
    const uint32 room = kTraceLineUnits - 1;
    uint32 length = TextFormat(line, room, u"%s: ", caption);
    // A caption that was cut reports its full length; the text then starts at the terminator it
    // left, with room for nothing but a new one.
    if (length >= room) length = room - 1;
    uint32 whole = length + TextFormatList(line + length, room - length, format, args);
    if (whole >= room) {
        // Cut: the mark takes the place of the text's last units.
        const uint32 mark = TextLength(kTraceCut);
        // With 999 units of room and a mark of 6, the text keeps 992 units and the mark fills
        // indexes 992 to 997, which leaves 998 for the line feed and 999 for the terminator.
        length = room - 1 - mark;
        CopyBytes(line + length, kTraceCut, mark * sizeof(char16_t));
        length += mark;
    } else {
        length = whole;
    }
    line[length++] = u'\n';
    line[length] = 0;
    return length;
}

void TraceLine(const char16_t* format, ...) {
    if (!TraceListening()) return;
    uint32 error = SysGetLastError();
    char16_t line[kTraceLineUnits];
    __builtin_va_list args;
    __builtin_va_start(args, format);
    FormatTraceLine(line, kPluginIdentity.caption, format, args);
    __builtin_va_end(args);
    SysDebugOutput(line);
    SysSetLastError(error);
}

const char16_t* PluginResultName(int32 result) {
    switch (result) {
        case NotImplemented: return u"NotImplemented";
        case Success: return u"Success";
        case UnknownFormat: return u"UnknownFormat";
        case BrokenData: return u"BrokenData";
        case OutOfMemory: return u"OutOfMemory";
        case FileReadError: return u"FileReadError";
        case InternalError: return u"InternalError";
        default: return u"unknown";
    }
}

int32 TraceExport(const char16_t* name, const void* source, intptr sizeArgument, uint32 flags,
                  const char16_t* detail, int32 result) {
    if (!TraceListening()) return result;
    const char16_t* space = detail != nullptr ? u" " : u"";
    if (detail == nullptr) detail = u"";
    uint32 kind = InputKind(flags);
    // Only file input has its source read, as a UTF-16 path. Memory input shows just its size, of
    // which %u prints the low 32 bits.
    if (kind == InputFile)
        TraceLine(u"%s %s%s%s: %d %s", name, source != nullptr ? (const char16_t*)source : u"(no path)", space, detail,
                  result, PluginResultName(result));
    else if (kind == InputMemory && sizeArgument < 0)
        TraceLine(u"%s memory%s%s: %d %s", name, space, detail, result, PluginResultName(result));
    else if (kind == InputMemory)
        TraceLine(u"%s memory of %u bytes%s%s: %d %s", name, (uint32)sizeArgument, space, detail, result,
                  PluginResultName(result));
    else
        TraceLine(u"%s input kind %u%s%s: %d %s", name, kind, space, detail, result, PluginResultName(result));
    return result;
}
