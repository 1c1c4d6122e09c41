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
    if (!SysCreatePipe(&capture->read, &capture->write, kErrorPipeBytes)) {
        TraceLine(u"error output not caught: no pipe (error %u)", SysGetLastError());
        SysHeapFree(capture);
        return nullptr;
    }
    return capture;
}

SysHandle ErrorOutputOf(const ErrorCapture* capture) { return capture != nullptr ? capture->write : nullptr; }

void ErrorCaptureStarted(ErrorCapture* capture) {
    if (capture == nullptr || capture->write == nullptr) return;
    SysCloseHandle(capture->write);
    capture->write = nullptr;
}

namespace {

// What the pipe holds now, a bounded number of reads of it.
void ReadErrors(ErrorCapture* capture) {
    for (uint32 reads = 0; reads < kErrorReadsPerSlice; reads++) {
        uint32 available = 0;
        if (!SysPeekNamedPipe(capture->read, &available) || available == 0) return;
        uint32 got = 0;
        uint32 wanted = available < kErrorChunkBytes ? available : (uint32)kErrorChunkBytes;
        if (!SysReadFile(capture->read, capture->chunk, wanted, &got) || got == 0) return;
        KeepErrorBytes(&capture->tail, capture->chunk, got);
        uint32 put = 0;
        if (capture->forward != nullptr) SysWriteFile(capture->forward, capture->chunk, got, &put);
    }
}

// The wait in slices, reading the pipes after each: the same result as one wait of the
// same time, a slice later at most. Nothing is read before the first wait, and a command
// that is quiet is waited for in longer slices (its end ends a wait at once): a command
// that ends within its first slice is read in the same calls whatever the timing, which
// the fault sweep relies on. Once a pipe has had bytes, the slices are short, so that a
// command that writes much never waits long on a full pipe.
uint32 WaitReading(ErrorCapture* capture, CommandOutput* output, SysHandle process, uint32 milliseconds) {
    if (capture == nullptr && output == nullptr) return SysWaitForSingleObject(process, milliseconds);
    uint32 begin = SysGetTickCount();
    int32 flowing = 0;  // the last reads took bytes
    for (;;) {
        uint32 slice = flowing ? (uint32)kErrorReadSlice : (uint32)kQuietReadSlice;
        int32 last = 0;
        if (milliseconds != SysInfinite) {
            uint32 spent = SysGetTickCount() - begin;
            uint32 left = spent < milliseconds ? milliseconds - spent : 0;
            if (left <= slice) {
                slice = left;
                last = 1;
            }
        }
        uint32 waited = SysWaitForSingleObject(process, slice);
        flowing = 0;
        if (capture != nullptr) {
            uint64 before = capture->tail.total;
            ReadErrors(capture);
            flowing = capture->tail.total != before;
        }
        if (output != nullptr) {
            uint32 before = output->count;
            if (!ReadCommandOutput(output)) return SysWaitTimeout;
            flowing |= output->count != before;
        }
        if (waited != SysWaitTimeout || last) return waited;
    }
}

}  // namespace

uint32 WaitForProcessReading(ErrorCapture* capture, CommandOutput* output, SysHandle process, uint32 milliseconds) {
    return WaitReading(capture, output, process, milliseconds);
}

void CloseErrorCapture(ErrorCapture* capture) {
    if (capture == nullptr) return;
    if (capture->write != nullptr) SysCloseHandle(capture->write);
    if (capture->read != nullptr) SysCloseHandle(capture->read);
    SysHeapFree(capture);
}

namespace {

// The last lines of what the command wrote, one trace line each, in the ANSI code page
// that console programs write in.
void TraceErrorTail(ErrorCapture* capture) {
    // The chunk is free now: it takes the bytes in order, and what follows them the text.
    static_assert(kErrorChunkBytes >= kErrorTailBytes, "the chunk holds the ring");
    int32 cut = 0;
    uint32 count = ErrorTailBytes(&capture->tail, capture->chunk, &cut);
    ByteRange lines[kErrorTailLines];
    uint32 found = LastLines(capture->chunk, count, lines, kErrorTailLines);
    if (found == 0) TraceLine(u"error output: none");
    char16_t text[kTraceLineUnits];
    for (uint32 i = 0; i < found; i++) {
        uint32 length = lines[i].length < kTraceLineUnits - 1 ? lines[i].length : kTraceLineUnits - 1;
        int32 units = SysMultiByteToWideChar(SysCodePageAnsi, 0, (const char*)capture->chunk + lines[i].start,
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
    if (!SysPeekNamedPipe(capture->read, &available)) return;
    if (SysDrainPipe(capture->read, capture->forward))
        capture->read = nullptr;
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
