#include "definition.h"

#include "messages.h"
#include "plugin.h"
#include "sys.h"
#include "text.h"
#include "trace.h"

// lock guards current and generation and is held for moments; loadLock is held through a whole
// load. Where both are needed, loadLock is taken first. ReleaseDefinitionFile takes lock alone, so
// a reload never waits for a load.
DefinitionState gDefinitionState;

namespace {

enum : uint32 {
    kTailBytes = 64,  // zero bytes behind the text, and behind the raw bytes
    // Lengths cross the conversion calls as 32-bit signed numbers.
    kLargestFile = 0x7FFFFFFFu - kTailBytes,
};

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }
bool IsLineBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

}  // namespace

// Leaves path empty when the module's name cannot be had whole; the load then fails on the empty
// path.
void GetDefinitionFilePath(char16_t* path) {
    char16_t module[kPathUnits];
    path[0] = 0;
    uint32 length = SysGetModuleFileName(gModule, module, kPathUnits);
    if (length == 0 || length >= kPathUnits) return;  // a cut path names another file
    DefinitionPathForModule(module, path, nullptr);
}

// For C:\Tools\abc.dll the local candidate is C:\Tools\abc.cfg and the per-user one is
// \QUENTAL\abc.cfg under the application data folder. The per-user file wins when it exists.
// perUserPath, if asked for, gets that candidate as soon as its folder exists, whether or not the
// file does. Both results stay empty when the local path does not fit.
void DefinitionPathForModule(const char16_t* modulePath, char16_t* path, char16_t* perUserPath) {
    char16_t module[kPathUnits];
    path[0] = 0;
    if (perUserPath != nullptr) perUserPath[0] = 0;
    if (TextCopy(module, kPathUnits, modulePath) >= kPathUnits) return;

    int32 dot = TextFindLast(module, u'.');
    if (dot >= 0) module[dot] = 0;
    char16_t local[kPathUnits];
    if (TextFormat(local, kPathUnits, u"%s.cfg", module) >= kPathUnits) return;

    int32 slash = TextFindLast(local, u'\\');
    const char16_t* name = slash >= 0 ? local + slash : local;  // backslash included

    char16_t folder[kPathUnits];
    // The count includes the terminator, so a count above the capacity means a text that did not
    // fit. An unset variable stays in the text as it is, and the folder check below then decides.
    uint32 needed = SysExpandEnvironmentStrings(u"%APPDATA%", folder, kPathUnits);
    char16_t perUser[kPathUnits];
    if (needed != 0 && needed <= kPathUnits &&
        TextFormat(perUser, kPathUnits, u"%s\\QUENTAL", folder) < kPathUnits &&
        SysGetFileAttributes(perUser) != SysInvalidAttributes) {
        uint32 folderLength = TextLength(perUser);
        // The name brings its own backslash, so it goes straight behind the folder. A copy that
        // did not fit reports a length of at least the room given.
        bool fits = TextCopy(perUser + folderLength, kPathUnits - folderLength, name) <
                    kPathUnits - folderLength;
        if (fits && perUserPath != nullptr) TextCopy(perUserPath, kPathUnits, perUser);
        if (fits && SysGetFileAttributes(perUser) != SysInvalidAttributes) {
            TextCopy(path, kPathUnits, perUser);
            return;
        }
    }
    // Not checked for existence: when neither file is there, this is the path that the load error
    // shows.
    TextCopy(path, kPathUnits, local);
}

int32 LoadDefinitionText(DefinitionFile* definition, const char16_t* path) {
    definition->text = nullptr;
    SysHandle file = SysCreateFile(path, SysGenericRead, SysShareRead, SysOpenExisting, SysAttrNormal);
    if (file == SYS_INVALID_HANDLE) return 0;
    uint32 high = 0;
    uint32 size = SysGetFileSize(file, &high);
    if (high != 0 || size > kLargestFile) {
        SysCloseHandle(file);
        return 0;
    }
    uint8* raw = (uint8*)SysHeapAlloc((usize)size + kTailBytes);
    if (raw == nullptr) {
        SysCloseHandle(file);
        return 0;
    }
    uint32 read = 0;
    // A read that fails gives no text: taken as empty, it would define no type, silently,
    // until a reload.
    int32 whole = SysReadFile(file, raw, size, &read) && read <= size;
    SysCloseHandle(file);

    // Notepad's "Unicode" and "Unicode big endian" save UTF-16 behind its signature: such a
    // file reads as the same text saved as UTF-8 would. A last odd byte makes no unit.
    if (whole && read >= 2 && ((raw[0] == 0xFF && raw[1] == 0xFE) || (raw[0] == 0xFE && raw[1] == 0xFF))) {
        int32 bigEndian = raw[0] == 0xFE;
        uint32 units = (read - 2) / 2;
        char16_t* text = (char16_t*)SysHeapAlloc((usize)units * 2 + kTailBytes);
        if (text != nullptr) {
            const uint8* unit = raw + 2;
            for (uint32 i = 0; i < units; i++, unit += 2)
                text[i] = bigEndian ? (char16_t)(unit[0] << 8 | unit[1]) : (char16_t)(unit[1] << 8 | unit[0]);
            FillBytes(text + units, 0, kTailBytes);
        }
        SysHeapFree(raw);
        definition->text = text;
        return text != nullptr;
    }
    const char* bytes = (const char*)raw;
    if (whole && read >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF) {
        bytes += 3;
        read -= 3;
    }
    // Bytes always decode to one unit or more: a count of none is a failed conversion.
    // Never more units than bytes, so the sizes below stay within 32 bits.
    int32 units = !whole || read == 0 ? 0 : SysMultiByteToWideChar(SysCodePageUtf8, 0, bytes, (int32)read, nullptr, 0);
    char16_t* text = nullptr;
    if (whole && (read == 0 || (units > 0 && (uint32)units <= read))) {
        text = (char16_t*)SysHeapAlloc((usize)units * 2 + kTailBytes);
        if (text != nullptr) FillBytes(text + units, 0, kTailBytes);
        if (text != nullptr && units > 0 &&
            SysMultiByteToWideChar(SysCodePageUtf8, 0, bytes, (int32)read, text, units) != units) {
            SysHeapFree(text);
            text = nullptr;
        }
    }
    SysHeapFree(raw);
    definition->text = text;
    return text != nullptr;
}

void FreeDefinitionText(DefinitionFile* definition) {
    if (definition->text != nullptr) SysHeapFree(definition->text);
    definition->text = nullptr;
}

// Copies one line without its leading blanks, its tabs and its trailing spaces, and moves
// *position past the line and the whole run of breaks behind it: "\ta\tb \r\n\r\nc" gives "ab",
// then "c". Directly adjoining breaks therefore make no empty line; a line of blanks does, and so
// does a break at the very start. Returns 0 only at the text's end. cap must be at least 1.
int32 ReadDefinitionLine(const char16_t* text, uint32* position, char16_t* buffer, uint32 cap) {
    uint32 p = *position;
    if (text[p] == 0) return 0;
    while (IsBlank(text[p])) p++;
    uint32 start = p;
    while (text[p] != 0 && !IsLineBreak(text[p])) p++;
    uint32 end = p;
    while (IsLineBreak(text[p])) p++;
    *position = p;
    while (end > start && text[end - 1] == u' ') end--;
    uint32 written = 0;
    // A line longer than the buffer is cut in the copy only; *position has already passed all of
    // it.
    for (uint32 i = start; i < end && written + 1 < cap; i++)
        if (text[i] != u'\t') buffer[written++] = text[i];
    buffer[written] = 0;
    return 1;
}

// Gives the start of the first ':' or '*' line when a '*' line comes before any empty line. With
// ":Pictures" followed by "*.png" that is the start of ":Pictures". Without such a '*' line there
// are no types, and the whole text may hold settings, even behind an empty line.
uint32 SettingLinesEnd(const char16_t* text) {
    // The parse's own rule: it reads up to the first empty line, and takes the types only
    // when it meets a pattern line there.
    const uint32 kNone = 0xFFFFFFFFu;
    uint32 first = kNone;
    uint32 next = 0;
    for (;;) {
        uint32 start = next;
        char16_t head[2];  // the line's first unit is all that counts
        if (!ReadDefinitionLine(text, &next, head, 2) || head[0] == 0) break;
        if (head[0] != u':' && head[0] != u'*') continue;
        // Stays at the earliest of several ':' lines, and counts only once a '*' line confirms it.
        if (first == kNone) first = start;
        if (head[0] == u'*') return first;
    }
    return TextLength(text);
}

// The first line that begins with the word wins, and case counts. Both results are positions in
// text, valueStart being the unit right behind the word; found is untouched when there is no such
// line.
int32 FindSettingLine(const char16_t* text, const char16_t* word, SettingPlacement placement, SettingLine* found) {
    uint32 end = SettingLinesEnd(text);
    uint32 next = 0;
    while (next < end) {
        uint32 start = next;
        // Only where the line ends is wanted: a capacity of one copies nothing.
        char16_t nothing[1];
        if (!ReadDefinitionLine(text, &next, nothing, 1)) return 0;
        uint32 at = start;
        const char16_t* unit = word;
        if (placement == kSettingAfterLineFeed) {
            // This placement is strict: the word must stand directly behind a line feed, with no
            // blanks before it or tabs inside it, so the first line of the text never counts.
            if (start == 0 || text[start - 1] != u'\n') continue;
            for (; *unit != 0 && text[at] == *unit; unit++) at++;
        } else {
            while (IsBlank(text[at])) at++;
            // Tabs are passed over inside the word, just as ReadDefinitionLine drops them:
            // "Archive\tCache=" still matches. The text's terminator differs from every unit of
            // the word, so the comparison stops there.
            for (; *unit != 0; unit++, at++) {
                while (text[at] == u'\t') at++;
                if (text[at] != *unit) break;
            }
            while (text[at] == u'\t') at++;
        }
        if (*unit != 0) continue;
        found->lineStart = start;
        found->valueStart = at;
        return 1;
    }
    return 0;
}

// Takes digits, with tabs ignored among them, then blanks up to the end of the line: "1\t5 " is
// 15, while "12 MB" and an empty value are refused. A refused value leaves *number as it was.
int32 ReadSettingNumber(const char16_t* value, uint32* number) {
    const char16_t* at = value;
    uint64 read = 0;
    int32 digits = 0;
    for (;; at++) {
        if (*at == u'\t') continue;
        if (*at < u'0' || *at > u'9') break;
        read = read * 10 + (uint64)(*at - u'0');
        // Held at the 32-bit maximum after each digit, so that the next multiplication cannot
        // overflow 64 bits however many digits follow.
        if (read > 0xFFFFFFFFu) read = 0xFFFFFFFFu;
        digits++;
    }
    while (IsBlank(*at)) at++;
    if (digits == 0 || (*at != 0 && !IsLineBreak(*at))) return 0;
    *number = (uint32)read;
    return 1;
}

const char16_t kArchiveCacheWord[] = u"ArchiveCache=";

int32 FindArchiveCacheLine(const char16_t* text, SettingLine* line) {
    return FindSettingLine(text, kArchiveCacheWord, kSettingOnLine, line);
}

// The fallback stands both when the line is missing and when its value is no number; a later line
// with the same word is not tried.
uint32 ReadNumberSetting(const char16_t* text, const char16_t* word, uint32 fallback) {
    SettingLine line;
    uint32 number = fallback;
    if (FindSettingLine(text, word, kSettingOnLine, &line)) ReadSettingNumber(text + line.valueStart, &number);
    return number;
}

uint32 ReadArchiveCache(const char16_t* text) {
    return ReadNumberSetting(text, kArchiveCacheWord, kDefaultArchiveCacheMegabytes);
}

const char16_t kCommandTimeoutWord[] = u"CommandTimeout=";

int32 FindCommandTimeoutLine(const char16_t* text, SettingLine* line) {
    return FindSettingLine(text, kCommandTimeoutWord, kSettingOnLine, line);
}

int32 ReadCommandTimeoutValue(const char16_t* value, uint32* milliseconds) {
    uint32 seconds = 0;
    if (!ReadSettingNumber(value, &seconds)) return 0;
    // Multiplied in 64 bits: 5000000 seconds are 5000000000 milliseconds, more than 32 bits hold,
    // and must meet the upper limit instead of wrapping round. Zero stays zero, which the trace
    // shows as no deadline.
    uint64 asked = (uint64)seconds * 1000;
    *milliseconds = asked > kLongestCommandTimeout ? kLongestCommandTimeout : (uint32)asked;
    return 1;
}

uint32 ReadCommandTimeout(const char16_t* text) {
    // Only the first line counts: a value that is not a number of seconds leaves the default.
    SettingLine line;
    uint32 milliseconds = kProcessEndWait;
    if (FindCommandTimeoutLine(text, &line)) ReadCommandTimeoutValue(text + line.valueStart, &milliseconds);
    return milliseconds;
}

// position is where the next line starts. Steps back over breaks, blanks and control characters
// and puts the terminator on the first of them: for "*.png \r\n" at 0 and position 8, it lands on
// 5. The next line is not touched.
void TerminateLineInPlace(char16_t* text, uint32 position) {
    uint32 p = position;
    while (p > 0 && text[p - 1] <= 0x20) p--;
    text[p] = 0;
}

const char16_t kPreviewSection[] = u"[preview]";

BlockLineKind ClassifyBlockLine(const char16_t* line, const char16_t** command) {
    *command = nullptr;
    switch (line[0]) {
        case 0:
        case u'*':
            return BlockLineKind::End;
        case u';':
        case u':':
            return BlockLineKind::Comment;
        case u'[':
            return BlockLineKind::Section;
        case u'?':
            return BlockLineKind::Message;
        case u'!':
            break;
        default:
            return BlockLineKind::Command;
    }
    static const struct {
        const char16_t* word;
        BlockLineKind kind;
    } kWords[] = {{u"slt", BlockLineKind::ListSevenZip},
                  {u"tabs", BlockLineKind::ListTabs},
                  {u"member", BlockLineKind::Member}};
    for (const auto& known : kWords) {
        uint32 i = 0;
        while (known.word[i] != 0 && line[1 + i] == known.word[i]) i++;
        if (known.word[i] != 0 || (line[1 + i] != u' ' && line[1 + i] != u'\t')) continue;
        const char16_t* at = line + 1 + i;
        while (*at == u' ' || *at == u'\t') at++;
        if (*at == 0) return BlockLineKind::Directive;
        *command = at;
        return known.kind;
    }
    return BlockLineKind::Directive;
}

int32 NextBlockLine(BlockReader* reader, BlockLine* line) {
    while (!reader->ended) {
        uint32 start = reader->position;
        if (!ReadDefinitionLine(reader->text, &reader->position, reader->buffer, reader->cap)) break;
        const char16_t* command = nullptr;
        BlockLineKind kind = ClassifyBlockLine(reader->buffer, &command);
        if (kind == BlockLineKind::Comment) continue;
        if (kind == BlockLineKind::Section || kind == BlockLineKind::End) break;
        *line = {kind, start, command};
        return 1;
    }
    reader->ended = 1;
    return 0;
}

// Two passes over the same lines: one counts the patterns, one fills an array of exactly that
// size. Gives 0 when memory runs out; a text without patterns gives 1 and an empty table.
// Terminators are written into text, which must stay in place as long as the table is used.
int32 ParseTypeTable(char16_t* text, TypeTable* table) {
    table->types = nullptr;
    table->typeCount = 0;
    char16_t* line = (char16_t*)SysHeapAlloc(kParseLineUnits * sizeof(char16_t));
    if (line == nullptr) return 0;

    uint32 count = 0;
    uint32 p = 0;
    while (ReadDefinitionLine(text, &p, line, kParseLineUnits) && line[0] != 0)
        if (line[0] == u'*') count++;
    if (count != 0) table->types = (TypeEntry*)SysHeapAlloc((usize)count * sizeof(TypeEntry));
    if (count != 0 && table->types == nullptr) {
        SysHeapFree(line);
        return 0;
    }

    if (table->types != nullptr) {
        // Position of the pending description, 0 for none. A real one stands behind a colon, so it
        // is never 0.
        uint32 description = 0;
        TypeEntry* block = nullptr;  // the type whose block the line belongs to
        uint32 number = 1;  // of the line at start
        p = 0;
        for (;;) {
            uint32 start = p;
            if (!ReadDefinitionLine(text, &p, line, kParseLineUnits) || line[0] == 0) break;
            // Counted before the line's end is terminated in place.
            uint32 lineNumber = number;
            number += CountLineBreaks(text, start, p);
            if (line[0] == u':') {
                TerminateLineInPlace(text, p);
                // start may stand on blanks before the colon, so the colon is searched for; the
                // description begins right behind it.
                description = start;
                while (text[description] != u':') description++;
                description++;
                // A description line ends the block before it: a preview section that follows
                // belongs to no type until the next pattern line.
                block = nullptr;
            } else if (IsSectionLine(line)) {
                // The first "[preview]" of a block counts; the runner ends a block at any.
                if (block != nullptr && block->previewPos == 0 && TextEqual(line, kPreviewSection)) block->previewPos = p;
            } else if (line[0] == u'*' && table->typeCount < count) {
                TypeEntry* entry = &table->types[table->typeCount++];
                entry->patternPos = start;
                entry->descriptionPos = description;
                // The block begins with the line after the pattern.
                entry->blockPos = p;
                entry->line = lineNumber;
                entry->previewPos = 0;
                block = entry;
                // p is already past this line, so the terminator changes nothing that is still to
                // be read.
                TerminateLineInPlace(text, p);
                // A description serves one pattern line; the next one without its own gets none.
                description = 0;
            }
        }
    }
    SysHeapFree(line);
    return 1;
}

namespace {

// Units equal but for bit 0x20, so ASCII letters match without regard to case.
bool UnitsMatch(char16_t a, char16_t b) { return a != 0 && b != 0 && (a | 0x20) == (b | 0x20); }

// Tries the extension behind each dot of the pattern list. For "*.jpg;*.png" and "PNG", the first
// dot fails at 'j' and the scan goes on to the second, which matches. As the extension holds only
// what follows the path's last dot, "*.tar.gz" takes every "gz" file. The pattern must have been
// terminated by the parse, or the scan would run into the lines behind it.
bool PatternMatches(const char16_t* pattern, const char16_t* extension) {
    const char16_t* p = pattern;
    while (*p != 0) {
        if (*p != u'.') {
            p++;
            continue;
        }
        p++;
        if (*p == u'*') return true;
        const char16_t* e = extension;
        while (UnitsMatch(*p, *e)) {
            p++;
            e++;
        }
        // Both must end together: "jp" does not match "jpg", nor the other way round.
        if (*e == 0 && (*p == 0 || *p == u';')) return true;
        // Go on scanning from the unit that differed.
    }
    return false;
}

}  // namespace

uint32 CountLineBreaks(const char16_t* text, uint32 from, uint32 to) {
    uint32 breaks = 0;
    for (uint32 i = from; i < to; i++) {
        // A carriage return with its line feed counts once. The parse's ranges end behind a whole
        // run of breaks, so they never split such a pair.
        if (text[i] == u'\r' && i + 1 < to && text[i + 1] == u'\n') i++;
        if (text[i] == u'\r' || text[i] == u'\n') breaks++;
    }
    return breaks;
}

const TypeEntry* MatchType(const char16_t* text, const TypeTable* table, const char16_t* path) {
    int32 dot = TextFindLast(path, u'.');
    if (dot < 0) return nullptr;
    const char16_t* extension = path + dot + 1;
    // The first match in file order wins, so a ".*" pattern hides the types listed behind it. The
    // entry returned belongs to the table and lives no longer than it.
    for (uint32 k = 0; k < table->typeCount; k++)
        if (PatternMatches(text + table->types[k].patternPos, extension)) return &table->types[k];
    return nullptr;
}

int32 MatchTypeForPath(const char16_t* text, const TypeTable* table, const char16_t* path,
                       uint32* blockPos) {
    const TypeEntry* type = MatchType(text, table, path);
    if (type == nullptr) return 0;
    *blockPos = type->blockPos;
    return 1;
}

namespace {

// "definition file PATH: N types; settings: ...", with the deadline that the commands get.
void TraceDefinitions(const char16_t* path, const Definitions* definitions) {
    if (!TraceListening()) return;
    const DefinitionSettings& settings = definitions->settings;
    SettingLine timeout;
    uint32 asked = 0;
    // Searched again after the parse, which is possible because its terminators begin at the first
    // ':' or '*' line and leave the setting lines before it whole.
    int32 timeoutLine = FindCommandTimeoutLine(definitions->file.text, &timeout);
    int32 timeoutRead = timeoutLine && ReadCommandTimeoutValue(definitions->file.text + timeout.valueStart, &asked);
    char16_t deadline[32];
    if (settings.commandTimeout == 0)
        TextFormat(deadline, 32, u"no deadline");
    else
        TextFormat(deadline, 32, u"deadline %u ms", settings.commandTimeout);
    uint32 types = definitions->table.typeCount;
    TraceLine(u"definition file %s: %u %s; settings: %s%s%s (%s)", path, types, types == 1 ? u"type" : u"types",
              !timeoutLine ? u"" : timeoutRead ? u"CommandTimeout" : u"CommandTimeout, not a number of seconds",
              timeoutLine && settings.pictureInfo ? u", " : u"",
              settings.pictureInfo ? u"EnableGetPictureInfo" : !timeoutLine ? u"none" : u"", deadline);
}

// Builds definitions from the file, with one reference. Null when the file cannot be
// loaded, with the path that was tried. The caller holds loadLock: one load at a time.
Definitions* LoadDefinitions(char16_t* path) {
    SysAssertLockHeld(&gDefinitionState.loadLock);
    GetDefinitionFilePath(path);
    Definitions* definitions = (Definitions*)SysHeapAlloc(sizeof(Definitions));
    if (definitions == nullptr) return nullptr;
    if (!LoadDefinitionText(&definitions->file, path)) {
        SysHeapFree(definitions);
        return nullptr;
    }
    // The command deadline is read here for either plug-in. The other settings get their defaults
    // first, which stand unless readSettings changes them.
    definitions->settings.commandTimeout = ReadCommandTimeout(definitions->file.text);
    definitions->settings.pictureInfo = 0;
    definitions->settings.pictureCache = 0;
    definitions->settings.archiveCacheMegabytes = kDefaultArchiveCacheMegabytes;
    if (kPluginIdentity.readSettings != nullptr) kPluginIdentity.readSettings(definitions->file.text, &definitions->settings);
    // A table that cannot be built is a load that failed, reported and tried again at the
    // next need, never an empty set of types kept until a reload.
    if (!ParseTypeTable(definitions->file.text, &definitions->table)) {
        FreeDefinitionText(&definitions->file);
        SysHeapFree(definitions);
        return nullptr;
    }
    // This reference is the caller's; AcquireDefinitions adds another if it makes the definitions
    // current.
    definitions->references = 1;
    TraceDefinitions(path, definitions);
    return definitions;
}

// The current definitions with a reference for the caller, or null.
Definitions* TakeCurrent(uint32* generation) {
    // The reference is added under the lock: otherwise a reload on another thread could free the
    // definitions between the read of the pointer and the increment. The generation is taken at
    // the same moment, so it belongs to what was seen.
    SysAcquireLock(&gDefinitionState.lock);
    Definitions* current = gDefinitionState.current;
    if (current != nullptr) SysInterlockedIncrement(&current->references);
    *generation = gDefinitionState.generation;
    SysReleaseLock(&gDefinitionState.lock);
    return current;
}

}  // namespace

// Gives a reference that the caller must release, or null after the error was shown. The common
// case takes just the short lock; the first need, or the first after a reload, loads while other
// threads wait on loadLock.
Definitions* AcquireDefinitions() {
    uint32 generation = 0;
    Definitions* definitions = TakeCurrent(&generation);
    if (definitions != nullptr) return definitions;
    char16_t path[kPathUnits];
    SysAcquireLock(&gDefinitionState.loadLock);
    // Another thread may have loaded them while this one waited.
    definitions = TakeCurrent(&generation);
    if (definitions == nullptr) {
        definitions = LoadDefinitions(path);
        if (definitions != nullptr) {
            SysAcquireLock(&gDefinitionState.lock);
            // A reload since this load began: these serve this request only.
            if (gDefinitionState.current == nullptr && gDefinitionState.generation == generation) {
                // One reference for the shared pointer beside the caller's, so the count is 2 and
                // the definitions outlive this request.
                SysInterlockedIncrement(&definitions->references);
                gDefinitionState.current = definitions;
            }
            SysReleaseLock(&gDefinitionState.lock);
        }
    }
    SysReleaseLock(&gDefinitionState.loadLock);
    // Reported with no lock held: the box's message loop may call in again.
    if (definitions == nullptr) {
        // path is filled by now: without definitions, LoadDefinitions must have been tried on this
        // call.
        TraceLine(u"definition file %s cannot be loaded", path);
        ShowErrorBox(SelectMessageText(MsgConfigLoadError), path, 0);
    }
    return definitions;
}

// Whoever brings the count to 0 frees the table and the text, so no position or entry taken from
// them may be used after the caller's release.
void ReleaseDefinitions(Definitions* definitions) {
    if (definitions == nullptr || SysInterlockedDecrement(&definitions->references) != 0) return;
    if (definitions->table.types != nullptr) SysHeapFree(definitions->table.types);
    FreeDefinitionText(&definitions->file);
    SysHeapFree(definitions);
}

void ReleaseDefinitionFile() {
    SysAcquireLock(&gDefinitionState.lock);
    Definitions* current = gDefinitionState.current;
    gDefinitionState.current = nullptr;
    // Raised even when nothing was current, so that a load already under way, which may have read
    // the older file, does not become the shared one.
    gDefinitionState.generation++;
    SysReleaseLock(&gDefinitionState.lock);
    // Gives up the shared reference after the lock is left, so that any freeing happens outside
    // it.
    ReleaseDefinitions(current);
}

// Taken once and kept in the request, so all its steps see the same definitions even if a reload
// comes between them. After a failure taken stays null, and the next call tries to load again.
const Definitions* NeedDefinitions(RequestDefinitions* request) {
    if (request->taken == nullptr) request->taken = AcquireDefinitions();
    return request->taken;
}

// *found points into the table that the request holds and is valid as long as its reference is. A
// null path gives 0 without loading anything.
int32 FindTypeForPath(RequestDefinitions* request, const char16_t* path, const TypeEntry** found) {
    if (path == nullptr) return 0;
    const Definitions* definitions = NeedDefinitions(request);
    if (definitions == nullptr) return 0;
    const TypeEntry* type = MatchType(definitions->file.text, &definitions->table, path);
    if (type == nullptr) {
        TraceLine(u"%s: no type matches", path);
        return 0;
    }
    TraceLine(u"%s: type %s (line %u)", path, definitions->file.text + type->patternPos, type->line);
    *found = type;
    return 1;
}

// Gives the position in the text instead of the entry; *blockPos keeps its old value when no type
// matches.
int32 FindTypeForPath(RequestDefinitions* request, const char16_t* path, uint32* blockPos) {
    const TypeEntry* type = nullptr;
    if (!FindTypeForPath(request, path, &type)) return 0;
    *blockPos = type->blockPos;
    return 1;
}
