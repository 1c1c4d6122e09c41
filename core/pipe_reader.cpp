#include "pipe_reader.h"

#include "text.h"

int32 OpenPipeReader(PipeReader* reader, uint32 pipeBytes, PipeSink sink, void* context) {
    reader->sink = sink;
    reader->context = context;
    if (SysCreatePipe(&reader->read, &reader->write, pipeBytes)) return 1;
    reader->read = reader->write = nullptr;
    return 0;
}

void PipeReaderStarted(PipeReader* reader) {
    if (reader->write == nullptr) return;
    SysCloseHandle(reader->write);
    reader->write = nullptr;
}

void ClosePipeReader(PipeReader* reader) {
    PipeReaderStarted(reader);
    if (reader->read != nullptr) SysCloseHandle(reader->read);
    reader->read = nullptr;
}

void BeginPipeWait(PipeWait* wait) {
    wait->count = 0;
    wait->stopped = 0;
}

void WatchPipe(PipeWait* wait, PipeReader* reader) {
    if (reader == nullptr || wait->count == kMostPipes) return;
    SysPipeWatch* watch = &wait->watches[wait->count];
    FillBytes(watch, 0, sizeof *watch);
    watch->pipe = reader->read;
    watch->buffer = wait->buffers[wait->count];
    watch->capacity = kPipeChunkBytes;
    wait->readers[wait->count] = reader;
    wait->count++;
}

namespace {

// Hands what the last wait read to the sinks. 0 when a sink stopped.
int32 TakeWhatCame(PipeWait* wait) {
    for (uint32 i = 0; i < wait->count; i++) {
        SysPipeWatch* watch = &wait->watches[i];
        PipeReader* reader = wait->readers[i];
        if (watch->got != 0 && !reader->sink(reader->context, watch->buffer, watch->got)) return 0;
    }
    return 1;
}

int32 EveryPipeClosed(const PipeWait* wait) {
    for (uint32 i = 0; i < wait->count; i++)
        if (!wait->watches[i].closed) return 0;
    return 1;
}

}  // namespace

uint32 WaitReading(PipeWait* wait, SysHandle process, uint32 milliseconds) {
    if (wait->stopped) return SysWaitFailed;
    uint32 begin = SysGetTickCount();
    for (;;) {
        uint32 left = SysInfinite;
        if (milliseconds != SysInfinite) {
            uint32 spent = SysGetTickCount() - begin;
            left = spent < milliseconds ? milliseconds - spent : 0;
        }
        // With every pipe closed the wait is for the process alone, which no pipe can cut short.
        uint32 watched = EveryPipeClosed(wait) ? 0 : wait->count;
        uint32 waited = SysWaitForProcessOrPipes(process, wait->watches, watched, left);
        if (!TakeWhatCame(wait)) {
            wait->stopped = 1;
            return SysWaitFailed;
        }
        if (waited == SysWaitFailed) return SysWaitFailed;
        if (waited != SysWaitPipe) return waited;
        // A pipe that keeps having bytes never holds the wait past its deadline.
        if (left == 0) return SysWaitTimeout;
    }
}

int32 FinishReading(PipeWait* wait) {
    if (wait->stopped) return 0;
    if (wait->count == 0) return 1;
    for (uint32 turn = 0; turn < kFinishTurns; turn++) {
        // One look at least, also when every pipe is closed already (it then waits for
        // nothing): whether the pipes closed before the process's end was seen is the
        // command's timing, and the calls that a request makes are the same either way.
        if (turn > 0 && EveryPipeClosed(wait)) return 1;
        uint32 waited = SysWaitForProcessOrPipes(nullptr, wait->watches, wait->count, 0);
        if (!TakeWhatCame(wait)) {
            wait->stopped = 1;
            return 0;
        }
        if (waited == SysWaitFailed) return 0;
        if (waited != SysWaitPipe) return 1;  // empty now, though a writer holds it still
    }
    return EveryPipeClosed(wait);
}

void EndPipeWait(PipeWait* wait) {
    // A read that the end cancelled may have taken bytes first: they are the sink's.
    for (uint32 i = 0; i < wait->count; i++) {
        SysPipeWatch* watch = &wait->watches[i];
        watch->got = 0;  // taken by the last wait already
        SysEndPipeWatch(watch);
        PipeReader* reader = wait->readers[i];
        if (watch->got != 0 && !wait->stopped && !reader->sink(reader->context, watch->buffer, watch->got))
            wait->stopped = 1;
    }
    wait->count = 0;
}
