// The exports both plug-ins share, and what happens at load and unload.
#include "conventions.h"
#include "definition.h"
#include "host_interface.h"
#include "messages.h"
#include "plugin.h"
#include "query.h"
#include "sys.h"
#include "text.h"
#include "trace.h"

// PluginEntry sets it before anything else; GetDefinitionFilePath derives the place of the
// definition file from this module's own path.
SysModule gModule = nullptr;

namespace {

enum : int32 { kInfoBytes = 1024 };

const char16_t kDefaultDescription[] = u"Morvane convert";

// Empties the recorded path but keeps the record itself; where there is no record yet, none is
// made just to be emptied.
void ForgetQuery() {
    QueryRecord* record = PeekQueryRecord();
    if (record != nullptr) record->path[0] = 0;
}

// The answer of both IsSupported exports once the path is UTF-16.
int32 AnswerQuery(const char16_t* path) {
    // A null path ends here too: FindTypeForPath answers 0 for it, before TextLength could read
    // it.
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

// GetPluginInfo's answer, which GetPluginInfoW converts.
int32 PluginInfo(int32 index, char* buffer, int32 length) {
    if (length <= 0) return 0;
    // The cast turns a negative index into a huge one, which fails this test and then the
    // typeCount test below: -1 gives k = 0x7FFFFFFE.
    if ((uint32)index < 2) {
        const char* text = index == 0 ? kPluginIdentity.interfaceVersion : kPluginIdentity.title;
        int32 n = 0;
        for (; text[n] != 0 && n < length - 1; n++) buffer[n] = text[n];
        buffer[n] = 0;
        return n;
    }
    RequestDefinitions request;
    const Definitions* definitions = NeedDefinitions(&request);
    // From 2 on, the indexes go in pairs, pattern then description: 2 and 3 give type 0, 4 and 5
    // type 1. Index 5 is odd, so it asks for the description of type 1.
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
    // Counted in the field after the conversion, so a text that was cut reports the length that
    // the caller really has.
    return (int32)AnsiLength(buffer);
}

// "NAME(INDEX): LENGTH".
int32 TraceInfo(const char16_t* name, int32 index, int32 length) {
    TraceLine(u"%s(%d): %d", name, index, length);
    return length;
}

}  // namespace

PLUGIN_EXPORT int32 PLUGIN_CALL GetPluginInfo(int32 index, char* buffer, int32 length) {
    return TraceInfo(u"GetPluginInfo", index, PluginInfo(index, buffer, length));
}

PLUGIN_EXPORT int32 PLUGIN_CALL GetPluginInfoW(int32 index, char16_t* buffer, int32 length) {
    char ansi[kInfoBytes];
    int32 bytes = PluginInfo(index, ansi, kInfoBytes);
    if (bytes <= 0) {
        if (length > 0) buffer[0] = 0;
        return TraceInfo(u"GetPluginInfoW", index, 0);
    }
    if (length <= 0) return TraceInfo(u"GetPluginInfoW", index, 0);
    // At most 1023 bytes and a terminator, so at most 1024 units.
    char16_t wide[kInfoBytes];
    // With a source length of -1 the terminator is converted and counted as well, hence the one
    // taken off below; a failed conversion gives an empty text.
    int32 units = SysMultiByteToWideChar(SysCodePageAnsi, SysPrecomposed, ansi, -1, wide, kInfoBytes);
    units = units > 0 ? units - 1 : 0;
    // Leaves room for the terminator: a length of 4 takes at most 3 units.
    if (units > length - 1) units = length - 1;
    CopyBytes(buffer, wide, (usize)units * sizeof(char16_t));
    buffer[units] = 0;
    return TraceInfo(u"GetPluginInfoW", index, units);
}

PLUGIN_EXPORT int32 PLUGIN_CALL IsSupportedW(const char16_t* path, uintptr) {
    int32 answer = AnswerQuery(path);
    TraceLine(u"IsSupportedW %s: %d", path, answer);
    return answer;
}

PLUGIN_EXPORT int32 PLUGIN_CALL IsSupported(const char* path, uintptr) {
    char16_t wide[kPathUnits];
    // A path too long for the buffer converts to 0 and is answered as not supported, without a
    // search.
    int32 converted = path != nullptr && AnsiToWidePath(path, wide) != 0;
    int32 answer = converted ? AnswerQuery(wide) : 0;
    TraceLine(u"IsSupported %s: %d", converted ? wide : u"(no path that converts)", answer);
    return answer;
}

PLUGIN_EXPORT int32 PLUGIN_CALL ConfigurationDlg(void* parent, int32 mode) {
    int32 result = Success;
    if (mode != 1) {
        result = NotImplemented;
    } else {
        int32 answer = SysMessageBox(parent, SelectMessageText(MsgReloadConfig), kPluginIdentity.caption,
                                     SysMbYesNo | SysMbDefButton2);
        if (answer == SysIdYes) {
            ReleaseDefinitionFile();
        } else if (answer == 0) {
            // The user was never asked: the host must not take it for a No, after which
            // it would go on with the definitions (and the pictures kept under them) that
            // the user meant to replace.
            uint32 error = SysGetLastError();
            TraceLine(u"ConfigurationDlg: the question cannot be shown: error %u", error);
            result = error == SysErrorNotEnoughMemory ? OutOfMemory : InternalError;
        }
    }
    TraceLine(u"ConfigurationDlg(%d): %d %s", mode, result, PluginResultName(result));
    return result;
}

void PluginEntry(SysModule module, uint32 reason) {
    gModule = module;
    if (reason == SysProcessAttach) {
        ForgetTraceListening();
    } else if (reason == SysThreadDetach) {
        FreeQueryRecord();
    } else if (reason == SysProcessDetach) {
        // The plug-in's own state goes first, while the definitions are still there; this thread's
        // query record is freed before the slot that holds such records.
        if (kPluginIdentity.releaseState != nullptr) kPluginIdentity.releaseState();
        FreeQueryRecord();
        ReleaseQueryRecordSlot();
        ReleaseDefinitionFile();
    }
}
