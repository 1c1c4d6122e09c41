#include "command_output.h"

#include "host_interface.h"
#include "text.h"

int32 OpenCommandOutput(CommandOutput* output) {
    output->read = output->write = nullptr;
    output->bytes = nullptr;
    output->count = output->capacity = 0;
    output->failure = Success;
    if (!SysCreatePipe(&output->read, &output->write, kOutputPipeBytes)) {
        output->read = output->write = nullptr;
        return SysGetLastError() == SysErrorNotEnoughMemory ? OutOfMemory : InternalError;
    }
    return Success;
}

void CommandOutputStarted(CommandOutput* output) {
    if (output->write == nullptr) return;
    SysCloseHandle(output->write);
    output->write = nullptr;
}

namespace {

// Room for wanted more bytes, within the cap. 0 with the failure set when there is none.
int32 MakeRoom(CommandOutput* output, uint32 wanted) {
    if (wanted > kOutputCapBytes - output->count) {
        output->failure = BrokenData;
        return 0;
    }
    uint32 needed = output->count + wanted;
    if (needed <= output->capacity) return 1;
    uint32 capacity = output->capacity != 0 ? output->capacity : (uint32)kOutputFirstBytes;
    while (capacity < needed) capacity = capacity <= kOutputCapBytes / 2 ? capacity * 2 : (uint32)kOutputCapBytes;
    void* grown = output->bytes == nullptr ? SysHeapAlloc(capacity) : SysHeapReAlloc(output->bytes, capacity);
    if (grown == nullptr) {
        output->failure = OutOfMemory;
        return 0;
    }
    output->bytes = (uint8*)grown;
    output->capacity = capacity;
    return 1;
}

}  // namespace

int32 ReadCommandOutput(CommandOutput* output) {
    if (output->failure != Success) return 0;
    if (output->read == nullptr) return 1;
    // Every turn takes at least one byte and the cap ends the loop: a writer faster than
    // this reader cannot keep it here for good.
    for (;;) {
        uint32 available = 0;
        // Nothing now, or a pipe that cannot be asked: FinishCommandOutput tells its end.
        if (!SysPeekNamedPipe(output->read, &available) || available == 0) return 1;
        if (!MakeRoom(output, available)) return 0;
        uint32 got = 0;
        // The bytes were there: a read that cannot take them has lost part of the output.
        if (!SysReadFile(output->read, output->bytes + output->count, available, &got)) {
            output->failure = FileReadError;
            return 0;
        }
        if (got == 0) return 1;
        output->count += got;
    }
}

int32 FinishCommandOutput(CommandOutput* output) {
    while (output->failure == Success && output->read != nullptr) {
        uint32 available = 0;
        if (SysPeekNamedPipe(output->read, &available)) {
            if (available == 0) break;
            if (!ReadCommandOutput(output)) break;
            continue;
        }
        // An empty pipe without writers cannot be asked, and a read says so at once; a
        // read that gets bytes tells a peek that failed by itself.
        uint8 chunk[512];  // a slice of what is left, read slice by slice
        uint32 got = 0;
        if (!SysReadFile(output->read, chunk, sizeof chunk, &got)) {
            if (SysGetLastError() != SysErrorBrokenPipe) output->failure = FileReadError;
            break;
        }
        if (got == 0) break;
        if (!MakeRoom(output, got)) break;
        CopyBytes(output->bytes + output->count, chunk, got);
        output->count += got;
    }
    return output->failure;
}

void CloseCommandOutput(CommandOutput* output) {
    CommandOutputStarted(output);
    if (output->read != nullptr) SysCloseHandle(output->read);
    output->read = nullptr;
}

void FreeCommandOutput(CommandOutput* output) {
    CloseCommandOutput(output);
    if (output->bytes != nullptr) SysHeapFree(output->bytes);
    output->bytes = nullptr;
    output->count = output->capacity = 0;
}
