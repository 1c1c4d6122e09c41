#include "command_trace.h"

#include "text.h"
#include "trace.h"

void KeepErrorBytes(ErrorTail* tail, const uint8* bytes, uint32 count) {
    // Only the last ring's worth can stay.
    if (count > kErrorTailBytes) {
        tail->total += count - kErrorTailBytes;
        bytes += count - kErrorTailBytes;
        count = kErrorTailBytes;
    }
    for (uint32 i = 0; i < count; i++) tail->ring[(tail->total + i) % kErrorTailBytes] = bytes[i];
    tail->total += count;
}

uint32 ErrorTailBytes(const ErrorTail* tail, uint8* out, int32* cut) {
    *cut = tail->total > kErrorTailBytes;
    if (!*cut) {
        CopyBytes(out, tail->ring, (usize)tail->total);
        return (uint32)tail->total;
    }
    uint32 oldest = (uint32)(tail->total % kErrorTailBytes);
    CopyBytes(out, tail->ring + oldest, kErrorTailBytes - oldest);
    CopyBytes(out + (kErrorTailBytes - oldest), tail->ring, oldest);
    return kErrorTailBytes;
}

uint32 LastLines(const uint8* bytes, uint32 count, ByteRange* lines, uint32 cap) {
    // From the end backwards, then turned around.
    uint32 found = 0;
    uint32 end = count;
    while (found < cap && end > 0) {
        while (end > 0 && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n')) end--;
        if (end == 0) break;
        uint32 start = end;
        while (start > 0 && bytes[start - 1] != '\r' && bytes[start - 1] != '\n') start--;
        lines[found++] = {start, end - start};
        end = start;
    }
    for (uint32 i = 0; i < found / 2; i++) {
        ByteRange swap = lines[i];
        lines[i] = lines[found - 1 - i];
        lines[found - 1 - i] = swap;
    }
    return found;
}

namespace {

// The pipe's sink: the bytes go into the ring and on where the command's error output
// would have gone. A forward that fails loses what it could not take, never the ring.
int32 KeepAndPassOn(void* context, const uint8* bytes, uint32 count) {
    ErrorCapture* capture = (ErrorCapture*)context;
    KeepErrorBytes(&capture->tail, bytes, count);
    uint32 put = 0;
    if (capture->forward != nullptr) SysWriteFile(capture->forward, bytes, count, &put);
    return 1;
}

}  // namespace

ErrorCapture* OpenErrorCapture(int32 hidden) {
    if (!TraceListening()) return nullptr;
    SysHandle forward = nullptr;
    if (!hidden) {
        forward = SysGetStdHandle(SysStdError);
        if (forward == nullptr || forward == SYS_INVALID_HANDLE) {
            TraceLine(u"error output not caught: the host has no standard error to pass it on to");
            return nullptr;
        }
    }
    ErrorCapture* capture = (ErrorCapture*)SysHeapAlloc(sizeof(ErrorCapture));
    if (capture == nullptr) return nullptr;
    capture->forward = forward;
    capture->tail.total = 0;
    if (!OpenPipeReader(&capture->pipe, kErrorPipeBytes, KeepAndPassOn, capture)) {
        TraceLine(u"error output not caught: no pipe (error %u)", SysGetLastError());
        SysHeapFree(capture);
        return nullptr;
    }
    return capture;
}

SysHandle ErrorOutputOf(const ErrorCapture* capture) { return capture != nullptr ? capture->pipe.write : nullptr; }

void ErrorCaptureStarted(ErrorCapture* capture) {
    if (capture != nullptr) PipeReaderStarted(&capture->pipe);
}

PipeReader* ErrorPipeOf(ErrorCapture* capture) { return capture != nullptr ? &capture->pipe : nullptr; }

void CloseErrorCapture(ErrorCapture* capture) {
    if (capture == nullptr) return;
    ClosePipeReader(&capture->pipe);
    SysHeapFree(capture);
}

namespace {

// The last lines of what the command wrote, one trace line each, in the ANSI code page
// that console programs write in.
void TraceErrorTail(ErrorCapture* capture) {
    int32 cut = 0;
    uint32 count = ErrorTailBytes(&capture->tail, capture->text, &cut);
    ByteRange lines[kErrorTailLines];
    uint32 found = LastLines(capture->text, count, lines, kErrorTailLines);
    if (found == 0) TraceLine(u"error output: none");
    char16_t text[kTraceLineUnits];
    for (uint32 i = 0; i < found; i++) {
        uint32 length = lines[i].length < kTraceLineUnits - 1 ? lines[i].length : kTraceLineUnits - 1;
        int32 units = SysMultiByteToWideChar(SysCodePageAnsi, 0, (const char*)capture->text + lines[i].start,
                                             (int32)length, text, kTraceLineUnits - 1);
        text[units > 0 ? units : 0] = 0;
        // The first line of a ring that dropped older bytes may have lost its beginning.
        int32 partial = cut && lines[i].start == 0;
        TraceLine(u"error output: %s%s", partial ? u"[...]" : u"", text);
    }
}

// Hands the pipe to the system while a process may still write into it: an empty pipe
// without writers cannot be asked, and nothing more can come into it then.
void LetGoOfErrorPipe(ErrorCapture* capture) {
    uint32 available = 0;
    if (!SysPeekNamedPipe(capture->pipe.read, &available)) return;
    if (SysDrainPipe(capture->pipe.read, capture->forward))
        capture->pipe.read = nullptr;
    else
        TraceLine(u"error output not read on (error %u): what the command left running finds it closed",
                  SysGetLastError());
}

}  // namespace

void TraceCommandEnd(ErrorCapture* capture, const CommandEnd& end) {
    if (end.unknown)
        TraceLine(u"command failed after %u ms: the system could not run it, wait for it or end it", end.spent);
    else if (end.atDeadline)
        TraceLine(u"command still running at its deadline, after %u ms: %s", end.spent,
                  end.ended ? u"ended" : u"left running");
    else
        TraceLine(u"command ended with exit code %u after %u ms", end.exitCode, end.spent);
    if (capture == nullptr) return;
    if (end.unknown || end.atDeadline || end.exitCode != 0) TraceErrorTail(capture);
    if (end.outsideJob) LetGoOfErrorPipe(capture);
    CloseErrorCapture(capture);
}
