#include "command_output.h"

#include "host_interface.h"
#include "text.h"

namespace {

int32 OutputSink(void* context, const uint8* bytes, uint32 count) {
    return KeepCommandOutput((CommandOutput*)context, bytes, count);
}

}  // namespace

void ClearCommandOutput(CommandOutput* output) {
    output->pipe.read = output->pipe.write = nullptr;
    output->bytes = nullptr;
    output->count = output->capacity = 0;
    output->failure = Success;
}

int32 OpenCommandOutput(CommandOutput* output) {
    ClearCommandOutput(output);
    if (!OpenPipeReader(&output->pipe, kOutputPipeBytes, OutputSink, output))
        return SysGetLastError() == SysErrorNotEnoughMemory ? OutOfMemory : InternalError;
    return Success;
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

int32 KeepCommandOutput(CommandOutput* output, const uint8* bytes, uint32 count) {
    if (output->failure != Success || !MakeRoom(output, count)) return 0;
    CopyBytes(output->bytes + output->count, bytes, count);
    output->count += count;
    return 1;
}

void CloseCommandOutput(CommandOutput* output) { ClosePipeReader(&output->pipe); }

void FreeCommandOutput(CommandOutput* output) {
    CloseCommandOutput(output);
    if (output->bytes != nullptr) SysHeapFree(output->bytes);
    output->bytes = nullptr;
    output->count = output->capacity = 0;
}
