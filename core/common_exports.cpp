// The exports both plug-ins share, and what happens at load and unload.
#include "conventions.h"
#include "definition.h"
#include "host_interface.h"
#include "messages.h"
#include "plugin.h"
#include "query.h"
#include "sys.h"
#include "text.h"

SysModule gModule = nullptr;

namespace {

enum : int32 { kInfoBytes = 1024 };

const char16_t kDefaultDescription[] = u"Morvane convert";

void ForgetQuery() {
    QueryRecord* record = PeekQueryRecord();
    if (record != nullptr) record->path[0] = 0;
}

// The answer of both IsSupported exports once the path is UTF-16.
int32 AnswerQuery(const char16_t* path) {
    uint32 blockPos = 0;
    RequestDefinitions definitions;
    if (!FindTypeForPath(&definitions, path, &blockPos)) {
        ForgetQuery();
        return 0;
    }
    if (TextLength(path) >= kPathUnits) {
        // Accepted, but it cannot be recorded: make sure that a later memory request
        // does not serve the file accepted before instead.
        ForgetQuery();
        return 1;
    }
    QueryRecord* record = CurrentQueryRecord();
    TextCopy(record->path, kPathUnits, path);
    record->blockPos = blockPos;
    return 1;
}

}  // namespace

PLUGIN_EXPORT int32 PLUGIN_CALL GetPluginInfo(int32 index, char* buffer, int32 length) {
    if (length <= 0) return 0;
    if ((uint32)index < 2) {
        const char* text = index == 0 ? kPluginIdentity.interfaceVersion : kPluginIdentity.title;
        int32 n = 0;
        for (; text[n] != 0 && n < length - 1; n++) buffer[n] = text[n];
        buffer[n] = 0;
        return n;
    }
    RequestDefinitions request;
    const Definitions* definitions = NeedDefinitions(&request);
    uint32 k = ((uint32)index - 2) >> 1;
    if (definitions == nullptr || k >= definitions->table.typeCount) return 0;
    const TypeEntry& type = definitions->table.types[k];
    const char16_t* loaded = definitions->file.text;
    const char16_t* text;
    if ((index & 1) == 0)
        text = loaded + type.patternPos;
    else
        text = type.descriptionPos != 0 ? loaded + type.descriptionPos : kDefaultDescription;
    WideToAnsiField(text, buffer, length);
    return (int32)AnsiLength(buffer);
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPluginInfoW(int32 index, char16_t* buffer, int32 length) {
    char ansi[kInfoBytes];
    int32 bytes = GetPluginInfo(index, ansi, kInfoBytes);
    if (bytes <= 0) {
        if (length > 0) buffer[0] = 0;
        return 0;
    }
    if (length <= 0) return 0;
    // At most 1023 bytes and a terminator, so at most 1024 units.
    char16_t wide[kInfoBytes];
    int32 units = SysMultiByteToWideChar(SysCodePageAnsi, SysPrecomposed, ansi, -1, wide, kInfoBytes);
    units = units > 0 ? units - 1 : 0;
    if (units > length - 1) units = length - 1;
    CopyBytes(buffer, wide, (usize)units * sizeof(char16_t));
    buffer[units] = 0;
    return units;
}

PLUGIN_EXPORT int32 PLUGIN_CALL IsSupportedW(const char16_t* path, uintptr) {
    return AnswerQuery(path);
}

PLUGIN_EXPORT int32 PLUGIN_CALL IsSupported(const char* path, uintptr) {
    if (path == nullptr) return 0;
    char16_t wide[kPathUnits];
    if (AnsiToWidePath(path, wide) == 0) return 0;
    return AnswerQuery(wide);
}

PLUGIN_EXPORT int32 PLUGIN_CALL ConfigurationDlg(void* parent, int32 mode) {
    if (mode != 1) return NotImplemented;
    int32 answer = SysMessageBox(parent, SelectMessageText(MsgReloadConfig), kPluginIdentity.caption,
                                 SysMbYesNo | SysMbDefButton2);
    if (answer == SysIdYes) ReleaseDefinitionFile();
    return Success;
}

void PluginEntry(SysModule module, uint32 reason) {
    gModule = module;
    if (reason == SysThreadDetach) {
        FreeQueryRecord();
    } else if (reason == SysProcessDetach) {
        if (kPluginIdentity.releaseState != nullptr) kPluginIdentity.releaseState();
        FreeQueryRecord();
        ReleaseQueryRecordSlot();
        ReleaseDefinitionFile();
    }
}
