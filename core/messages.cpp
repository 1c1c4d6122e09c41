#include "messages.h"

#include "plugin.h"
#include "sys.h"
#include "text.h"
#include "trace.h"

const MessagePair MsgConfigLoadError = {u"定義ファイルが見つからないか、設定がありません",
                                        u"Config file load error"};
const MessagePair MsgFileExecuteError = {u"ファイルが実行できません", u"File execute error"};
const MessagePair MsgReloadConfig = {u"定義ファイルを読み込み直しますか？", u"Reload config file ?"};
const MessagePair MsgTempFileDeleteError = {u"一時ファイルを削除できません", u"Temp file delete error"};
const MessagePair MsgTypeWithoutCommand = {u"定義ファイルの %u 行目の種類にはコマンドがありません",
                                           u"No command for the type on line %u of the config file"};
const char16_t MsgConvertedFileOpenError[] = u"変換したファイルを開けません。";
const char16_t MsgPause[] = u"pause";
const char MsgHitEnter[14] = {'\r', '\n', 'H', 'i', 't', ' ', 'e', 'n', 't', 'e', 'r', '.', '\r', '\n'};

namespace {
enum : uint32 {
    kReportUnits = 4096,      // the whole box text
    kSystemTextUnits = 2048,  // room for the system's text behind the head
};
}

const char16_t* SelectMessageText(const MessagePair& pair) {
    return (SysGetUserDefaultLCID() & 0xFFFF) == 0x0411 ? pair.japanese : pair.english;
}

void ShowErrorBox(const char16_t* message, const char16_t* detail, uint32 code) {
    // Read the last error before any other call can change it.
    if (code == UseLastError) code = SysGetLastError();
    // 8 KiB is too much for a host thread's stack frame.
    char16_t* report = (char16_t*)SysHeapAlloc(kReportUnits * sizeof(char16_t));
    if (report == nullptr) {
        SysMessageBox(nullptr, message, kPluginIdentity.caption, SysMbOk);
        return;
    }
    uint32 head = TextFormat(report, kReportUnits, u"%s(%d,%s)\n\n", message, (int32)code,
                             detail != nullptr ? detail : u"");
    if (head >= kFormatLimit) head = kFormatLimit - 1;
    if (code != 0) SysFormatMessage(code, report + head, kSystemTextUnits);
    // The trace has the box's text on one line: the system's text without its line break.
    char16_t* system = report + head;
    uint32 end = TextLength(system);
    while (end > 0 && (system[end - 1] == u'\r' || system[end - 1] == u'\n')) end--;
    char16_t kept = system[end];
    system[end] = 0;
    TraceLine(u"box: %s(%d,%s)%s%s", message, (int32)code, detail != nullptr ? detail : u"", end != 0 ? u" " : u"",
              system);
    system[end] = kept;
    SysMessageBox(nullptr, report, kPluginIdentity.caption, SysMbOk);
    SysHeapFree(report);
}
