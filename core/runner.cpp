#include "runner.h"

#include "definition.h"
#include "host_interface.h"
#include "launcher.h"
#include "messages.h"
#include "plugin.h"
#include "sys.h"
#include "text.h"

namespace {

struct Placeholder {
    const char16_t* name;
    uint32 nameLength;
    const char16_t* replacement;
    uint32 replacementLength;
};

// The placeholder that begins at the unit, or null.
const Placeholder* PlaceholderAt(const char16_t* at, const Placeholder* placeholders, uint32 count) {
    for (uint32 k = 0; k < count; k++) {
        uint32 i = 0;
        while (i < placeholders[k].nameLength && at[i] == placeholders[k].name[i]) i++;
        if (i == placeholders[k].nameLength) return &placeholders[k];
    }
    return nullptr;
}

int32 Substitute(const char16_t* line, char16_t* out, uint32 cap, const Placeholder* placeholders, uint32 count) {
    uint64 length = 0;
    for (const char16_t* at = line; *at != 0;) {
        const Placeholder* found = PlaceholderAt(at, placeholders, count);
        length += found != nullptr ? found->replacementLength : 1;
        at += found != nullptr ? found->nameLength : 1u;
    }
    // A line cut to fit could name another program or file: refuse it whole.
    if (length + 1 > cap) return 0;

    // Into another buffer: in place, a path put in early would push the rest of the line
    // past the end before a shorter one later pulls it back.
    char16_t* put = out;
    for (const char16_t* at = line; *at != 0;) {
        const Placeholder* found = PlaceholderAt(at, placeholders, count);
        if (found == nullptr) {
            *put++ = *at++;
            continue;
        }
        CopyBytes(put, found->replacement, found->replacementLength * sizeof(char16_t));
        put += found->replacementLength;  // what a path put in is never searched
        at += found->nameLength;
    }
    *put = 0;
    return 1;
}

}  // namespace

int32 SubstitutePaths(const char16_t* line, char16_t* out, uint32 cap, const char16_t* source,
                      const char16_t* destination) {
    const Placeholder placeholders[] = {{u"%src%", 5, source, TextLength(source)},
                                        {u"%dst%", 5, destination, TextLength(destination)}};
    return Substitute(line, out, cap, placeholders, 2);
}

int32 NamesDestination(const char16_t* line) {
    // The walk of Substitute: "%src%" is passed over whole, as it would be put in.
    const Placeholder placeholders[] = {{u"%src%", 5, u"", 0}, {u"%dst%", 5, u"", 0}};
    for (const char16_t* at = line; *at != 0;) {
        const Placeholder* found = PlaceholderAt(at, placeholders, 2);
        if (found == &placeholders[1]) return 1;
        at += found != nullptr ? found->nameLength : 1u;
    }
    return 0;
}

int32 SubstituteMember(const char16_t* line, char16_t* out, uint32 cap, const char16_t* source,
                       const char16_t* destination, const char16_t* member) {
    const Placeholder placeholders[] = {{u"%src%", 5, source, TextLength(source)},
                                        {u"%dst%", 5, destination, TextLength(destination)},
                                        {u"%member%", 8, member, TextLength(member)}};
    return Substitute(line, out, cap, placeholders, 3);
}

namespace {

enum class ConsoleState { None, Own, Borrowed };

// What one run of a block carries from line to line.
struct BlockRun {
    ConsoleState console;
    int32 echo;
    SysHandle output;  // set by "!c"
    uint32 deadline;   // of each command, in milliseconds; 0: none
};

// The console that "!c" opened belongs to the host process: while the block owns it, its
// window's close command is taken away and Ctrl+C and Ctrl+Break are ignored by the
// host (the commands in it still get them); releasing it gives both back.
void ProtectConsole() {
    SysSetConsoleCtrlHandler(1);
    SysWindow window = SysGetConsoleWindow();
    void* menu = window != nullptr ? SysGetSystemMenu(window) : nullptr;
    if (menu != nullptr) SysDeleteMenu(menu, SysScClose, SysMfByCommand);
}

void ReleaseConsole() {
    SysSetConsoleCtrlHandler(0);
    SysFreeConsole();
}

// A box without a console, else the console output and a line break.
void ShowBlockLine(BlockRun* run, const char16_t* line) {
    if (run->console == ConsoleState::None) {
        SysMessageBox(nullptr, line, kPluginIdentity.caption, SysMbOk);
        return;
    }
    SysWriteConsole(run->output, line, TextLength(line));
    SysWriteConsole(run->output, u"\r\n", 2);
}

// Handles a line that begins with "!": by its second character, "c" console, "l" echo,
// "p" pause; anything else does nothing.
void HandleDirective(BlockRun* run, const char16_t* line) {
    switch (line[1]) {
        case u'c':
            if (run->console != ConsoleState::None) return;
            if (SysAllocConsole()) {
                run->console = ConsoleState::Own;
                // No line input and no echo: a pause ends at the first key.
                SysSetConsoleMode(SysGetStdHandle(SysStdInput), 0);
                ProtectConsole();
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

}  // namespace

namespace {

// RunCommandBlock, counting the commands that it started or tried to start in *started.
int32 RunBlock(const Definitions* definitions, uint32* position, const char16_t* source,
               const char16_t* destination, uint32* started) {
    // The line as written, with one unit more to tell a line that is longer than a line
    // holds, and as run: 128 KiB is too much for a host thread's stack frame.
    char16_t* written = (char16_t*)SysHeapAlloc((2 * kLineUnits + 1) * sizeof(char16_t));
    if (written == nullptr) return OutOfMemory;
    char16_t* line = written + kLineUnits + 1;
    BlockRun run = {ConsoleState::None, 0, nullptr, definitions->settings.commandTimeout};
    int32 result = Success;
    BlockReader reader = {definitions->file.text, *position, written, kLineUnits + 1, 0};
    BlockLine read;
    while (NextBlockLine(&reader, &read)) {
        // A longer line is read cut to a line's length: a message or directive keeps that.
        int32 cut = TextLength(written) >= kLineUnits;
        if (cut) written[kLineUnits - 1] = 0;
        if (!SubstitutePaths(written, line, kLineUnits, source, destination)) {
            ShowErrorBox(SelectMessageText(MsgFileExecuteError), written, SysErrorFilenameTooLong);
            result = BrokenData;
            break;
        }
        // The reader tells which lines are the block's; what a line does is told by the line
        // as run, whose paths may begin it.
        const char16_t* listed = nullptr;
        BlockLineKind kind = ClassifyBlockLine(line, &listed);
        if (kind == BlockLineKind::Directive) {
            HandleDirective(&run, line);
        } else if (kind == BlockLineKind::Message) {
            ShowBlockLine(&run, line);
        } else if (kind == BlockLineKind::ListSevenZip || kind == BlockLineKind::ListTabs ||
                   kind == BlockLineKind::Member) {
            // The archive plug-in's (archive/listing.h): no command of this run.
        } else if (cut) {
            (*started)++;
            // A command cut short could name another program or file: refused whole, as
            // a line that substitution cannot hold is.
            ShowErrorBox(SelectMessageText(MsgFileExecuteError), written, SysErrorFilenameTooLong);
            result = BrokenData;
            break;
        } else {
            if (run.echo) ShowBlockLine(&run, line);
            (*started)++;
            result = LaunchCommand(line, run.deadline);
            if (result != Success) break;
        }
    }
    *position = reader.position;
    // Every end, a failed command's too, lets an own console go: none stays with the host.
    if (run.console == ConsoleState::Own) ReleaseConsole();
    SysHeapFree(written);
    return result;
}

}  // namespace

int32 RunCommandBlock(const Definitions* definitions, uint32* position, const char16_t* source,
                      const char16_t* destination) {
    uint32 started = 0;
    return RunBlock(definitions, position, source, destination, &started);
}

int32 RunTypeBlock(const Definitions* definitions, const TypeEntry* type, const char16_t* source,
                   const char16_t* destination) {
    uint32 position = type->blockPos;
    uint32 started = 0;
    int32 result = RunBlock(definitions, &position, source, destination, &started);
    if (result != Success || started != 0) return result;
    // The pattern line as the user wrote it, without the blanks in front; the parse has
    // ended it in place.
    const char16_t* pattern = definitions->file.text + type->patternPos;
    while (*pattern == u' ' || *pattern == u'\t') pattern++;
    char16_t message[128];
    TextFormat(message, 128, SelectMessageText(MsgTypeWithoutCommand), type->line);
    ShowErrorBox(message, pattern, 0);
    return UnknownFormat;
}
