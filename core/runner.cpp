#include "runner.h"

#include "definition.h"
#include "launcher.h"
#include "messages.h"
#include "plugin.h"
#include "text.h"

namespace {

uint32 CountPlaceholders(const char16_t* line, const char16_t* placeholder, uint32 placeholderLength) {
    uint32 count = 0;
    for (const char16_t* at = line; *at != 0;) {
        uint32 i = 0;
        while (i < placeholderLength && at[i] == placeholder[i]) i++;
        if (i == placeholderLength) {
            count++;
            at += placeholderLength;
        } else {
            at++;
        }
    }
    return count;
}

}  // namespace

int32 ReplacePlaceholder(char16_t* line, uint32 cap, const char16_t* placeholder,
                         const char16_t* replacement) {
    uint32 placeholderLength = TextLength(placeholder);
    if (placeholderLength == 0) return 1;
    uint32 replacementLength = TextLength(replacement);
    uint32 length = TextLength(line);
    uint64 count = CountPlaceholders(line, placeholder, placeholderLength);
    // A line cut to fit could name another program or file: refuse it whole.
    if ((uint64)length + count * replacementLength - count * placeholderLength + 1 > cap) return 0;

    for (char16_t* at = line; *at != 0;) {
        uint32 i = 0;
        while (i < placeholderLength && at[i] == placeholder[i]) i++;
        if (i < placeholderLength) {
            at++;
            continue;
        }
        if (placeholderLength != replacementLength) {
            char16_t* rest = at + placeholderLength;
            MoveBytes(at + replacementLength, rest, (TextLength(rest) + 1) * sizeof(char16_t));
        }
        CopyBytes(at, replacement, replacementLength * sizeof(char16_t));
        at += replacementLength;
    }
    return 1;
}

void ShowBlockLine(BlockRun* run, const char16_t* line) {
    if (run->console == ConsoleState::None) {
        SysMessageBox(nullptr, line, kPluginIdentity.caption, SysMbOk);
        return;
    }
    SysWriteConsole(run->output, line, TextLength(line));
    SysWriteConsole(run->output, u"\r\n", 2);
}

void HandleDirective(BlockRun* run, const char16_t* line) {
    switch (line[1]) {
        case u'c':
            if (run->console != ConsoleState::None) return;
            if (SysAllocConsole()) {
                run->console = ConsoleState::Own;
                // No line input and no echo: a pause ends at the first key.
                SysSetConsoleMode(SysGetStdHandle(SysStdInput), 0);
            } else {
                run->console = ConsoleState::Borrowed;
            }
            run->output = SysGetStdHandle(SysStdOutput);
            return;
        case u'l':
            run->echo = 1;
            return;
        case u'p': {
            if (run->console == ConsoleState::None) {
                SysMessageBox(nullptr, MsgPause, kPluginIdentity.caption, SysMbOk);
                return;
            }
            uint32 moved = 0;
            SysWriteFile(run->output, MsgHitEnter, sizeof MsgHitEnter, &moved);
            char answer[4];
            SysReadFile(SysGetStdHandle(SysStdInput), answer, sizeof answer, &moved);
            return;
        }
        default:
            return;
    }
}

int32 RunCommandBlock(const Definitions* definitions, uint32* position, const char16_t* source,
                      const char16_t* destination) {
    // 64 KiB is too much for a host thread's stack frame.
    char16_t* line = (char16_t*)SysHeapAlloc(kLineUnits * sizeof(char16_t));
    if (line == nullptr) return 0;
    BlockRun run = {ConsoleState::None, 0, nullptr};
    int32 result = 1;
    while (ReadDefinitionLine(definitions->file.text, position, line, kLineUnits)) {
        if (line[0] == 0 || line[0] == u'*') break;
        if (line[0] == u';' || line[0] == u':') continue;
        if (!ReplacePlaceholder(line, kLineUnits, u"%src%", source) ||
            !ReplacePlaceholder(line, kLineUnits, u"%dst%", destination)) {
            ShowErrorBox(SelectMessageText(MsgFileExecuteError), line, SysErrorFilenameTooLong);
            result = 0;
            break;
        }
        if (line[0] == u'!') {
            HandleDirective(&run, line);
        } else if (line[0] == u'?') {
            ShowBlockLine(&run, line);
        } else {
            if (run.echo) ShowBlockLine(&run, line);
            if (!LaunchCommand(line)) {
                result = 0;
                break;
            }
        }
    }
    // Every end, a failed command's too, lets an own console go: none stays with the host.
    if (run.console == ConsoleState::Own) SysFreeConsole();
    SysHeapFree(line);
    return result;
}
