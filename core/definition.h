// The definition file: where it lies, how it is read and decoded, the types it defines,
// the line reader that the command runner shares, and the matching of paths to types.
#ifndef MORVANE_CORE_DEFINITION_H
#define MORVANE_CORE_DEFINITION_H

#include "sys.h"
#include "types.h"

// The decoded text followed by 32 zero units; null while not loaded. After parsing it
// also holds terminators written at the end of every description and pattern line.
struct DefinitionFile {
    char16_t* text;
};

// Positions count UTF-16 units from the start of the text.
struct TypeEntry {
    uint32 patternPos;      // start of the pattern line, leading blanks included
    uint32 descriptionPos;  // first unit after the description's colon, 0 for none
    uint32 blockPos;        // first line of the command block
    uint32 line;            // the pattern line's number in the file, from 1, as an editor
                            // counts: CR LF, LF and CR alone each end a line
    uint32 previewPos;      // first line of the block behind the type's "[preview]" line,
                            // 0 for none (no block begins at the start of the text)
};

struct TypeTable {
    TypeEntry* types;  // null when typeCount is 0
    uint32 typeCount;
};

// Setting lines read from the text above the types. The core reads its own; each
// plug-in reads its own through PluginIdentity::readSettings.
struct DefinitionSettings {
    uint32 commandTimeout;  // milliseconds an "&" command may run; 0: no deadline
    int32 pictureInfo;      // image plug-in: 1 when the text holds the line EnableGetPictureInfo
    uint32 pictureCache;    // image plug-in: megabytes of converted pictures kept, 0: none
    uint32 archiveCacheMegabytes;  // archive plug-in: what its kept archives may take on disk
};

// One load of the definition file: its text, the types parsed from it and the settings
// read from it. Never changed once built, so requests read it without a lock. Every
// request that took it holds a reference, and so does DefinitionState while it is
// current; whoever lets go of the last one frees it.
struct Definitions {
    DefinitionFile file;
    TypeTable table;
    DefinitionSettings settings;
    volatile int32 references;
};

// The definitions that requests starting now work from. Owner: the core.
// - lock guards current and generation, held only to read or swap them.
// - loadLock is held by the one thread that loads the file; others that need the
//   definitions meanwhile wait for its result instead of loading again.
// - current holds a reference of its own; ReleaseDefinitionFile (a reload, the unload)
//   drops it, and the requests still running keep the definitions they took.
// - generation counts those drops, so that a load begun before one is not published after it.
struct DefinitionState {
    SysLock lock;
    SysLock loadLock;
    Definitions* current;  // null: not loaded
    uint32 generation;
};

extern DefinitionState gDefinitionState;

enum : uint32 {
    kParseLineUnits = 2048,
    kProcessEndWait = 120000,              // the deadline of a command without a setting, in milliseconds
    kLongestCommandTimeout = 4294967000u,  // the longest a setting can ask for
    kDefaultArchiveCacheMegabytes = 1024,  // the archive cache without a setting: 1 GiB
};

// The definition file's path: the module's path with ".cfg" for its extension, in the
// per-user folder "%APPDATA%\QUENTAL" when the file is there, else beside the module.
// An empty path when the module's own path does not fit.
void GetDefinitionFilePath(char16_t* path);
// The same for the module at modulePath. perUserPath, when not null, receives the file's
// path in the per-user folder when that folder exists, else an empty path.
void DefinitionPathForModule(const char16_t* modulePath, char16_t* path, char16_t* perUserPath);

// Reads and decodes the file into definition->text. 0 when it cannot be opened, read or
// decoded, is too large, or a buffer cannot be had; an empty file gives an empty text.
int32 LoadDefinitionText(DefinitionFile* definition, const char16_t* path);
void FreeDefinitionText(DefinitionFile* definition);

// The current definitions, with a reference for the caller. When none are loaded, one
// thread finds, loads and parses the file while the others wait for it. Null when the
// file cannot be loaded: that has been reported, and the next need tries again.
Definitions* AcquireDefinitions();
// Gives a reference back; the last one frees text, table and record. Null does nothing.
void ReleaseDefinitions(Definitions* definitions);
// Requests that start from now on load the file again; the running ones keep theirs.
void ReleaseDefinitionFile();

// The definitions that one request works from: taken at its first need, given back when
// the request returns, so that a reload meanwhile changes nothing under it.
struct RequestDefinitions {
    Definitions* taken = nullptr;
    RequestDefinitions() = default;
    RequestDefinitions(const RequestDefinitions&) = delete;
    RequestDefinitions& operator=(const RequestDefinitions&) = delete;
    ~RequestDefinitions() { ReleaseDefinitions(taken); }
};

// The request's definitions, taken (and loaded if need be) on its first need. Null while
// they cannot be loaded; every need then tries again and reports again.
const Definitions* NeedDefinitions(RequestDefinitions* request);

// Reads the line at *position into the buffer (leading blanks and tabs skipped, trailing
// spaces dropped, tabs left out, cut to cap - 1 units) and moves *position past the line
// break. 0, with nothing changed, at the end of the text; 1 otherwise, also for an empty line.
int32 ReadDefinitionLine(const char16_t* text, uint32* position, char16_t* buffer, uint32 cap);

// Setting lines set something for the whole file instead of belonging to a type. They
// stand above the first type and its description: from the start of the text to the first
// description or pattern line that the parse takes (the whole text when it takes no
// pattern line: the file defines no type). The reader finds that end by itself, in a text
// parsed or not, so nobody has to read settings after the parse. The plug-ins and
// morvhost check find setting lines here, so that both name the same line; a new setting
// is a new word, read by the same code.
enum SettingPlacement : uint32 {
    // Read as every other line: blanks and tabs in front are skipped, tabs inside left out.
    kSettingOnLine,
    // The word unit for unit right after a line feed: never indented, never on the file's
    // first line, never behind a carriage return alone.
    kSettingAfterLineFeed,
};

struct SettingLine {
    uint32 lineStart;   // where the line begins, blanks in front included
    uint32 valueStart;  // the first unit after the word (and, on a line, after tabs in it)
};

// Where the setting lines end: the start of the first description or pattern line (its
// blanks in front included), or the end of the text when the file defines no type.
uint32 SettingLinesEnd(const char16_t* text);

// The first setting line whose text begins with the word; whatever follows the word is the
// caller's to read. 0 when there is none.
int32 FindSettingLine(const char16_t* text, const char16_t* word, SettingPlacement placement, SettingLine* found);

// A setting's value that is a whole number: digits (tabs among them left out, as the line
// reader leaves them out), then only blanks and tabs to the end of the line. 1 and the
// number, at most 0xFFFFFFFF, or 0 and nothing changed.
int32 ReadSettingNumber(const char16_t* value, uint32* number);
// The number of the first "WORD<number>" setting line (kSettingOnLine); fallback without
// one, or when its value is not a whole number.
uint32 ReadNumberSetting(const char16_t* text, const char16_t* word, uint32 fallback);

// "CommandTimeout=<seconds>": how long an "&" command may run, 0 for no deadline.
extern const char16_t kCommandTimeoutWord[];
// The deadline that the text asks for, in milliseconds; kProcessEndWait without a setting
// line, or with a value that is not a number of seconds.
uint32 ReadCommandTimeout(const char16_t* text);
// The line that ReadCommandTimeout reads: 1 and where it stands, or 0 for none.
int32 FindCommandTimeoutLine(const char16_t* text, SettingLine* line);
// The rest of that line, from the value on: 1 and the deadline when it is a number of
// seconds, else 0 and nothing changed.
int32 ReadCommandTimeoutValue(const char16_t* value, uint32* milliseconds);

// A section line begins with "[" and names what the lines behind it are for, up to the
// end of the type's block. "[preview]" (lower case, nothing else on the line) starts the
// type's preview block; a block ends at any section line (NextBlockLine), so that a block
// never runs or lists the lines of another section.
extern const char16_t kPreviewSection[];
inline bool IsSectionLine(const char16_t* line) { return line[0] == u'['; }

// The kinds of a command block's lines, by their first characters.
enum class BlockLineKind : uint32 {
    Command,       // a program to start, with its prefixes
    Message,       // "?": shown as it stands
    Directive,     // "!": "c" console, "l" echo, "p" pause by its second character; any other
                   // does nothing
    ListSevenZip,  // "!slt COMMAND": lists the archive; its output is 7-Zip's technical listing
    ListTabs,      // "!tabs COMMAND": lists the archive; its output is one member a line, apart by tabs
    Member,        // "!member COMMAND": puts one member, "%member%", into the archive's folder "%dst%"
    Comment,       // ";", and ":" (the parse ends the text behind a description line)
    Section,       // "[": the block ends, what follows belongs to another section
    End,           // an empty line (blanks and tabs only) or a pattern line: the block ends
};

// The kind of a line as ReadDefinitionLine gives it, and for listing and member lines the
// command behind the word (the word in lower case, then a blank, then the command); null
// for every other kind. A listing or member word without a command is a Directive.
BlockLineKind ClassifyBlockLine(const char16_t* line, const char16_t** command);

// One line of a block, as NextBlockLine gives it; its text is in the reader's buffer.
struct BlockLine {
    BlockLineKind kind;       // never Comment, Section or End
    uint32 start;             // where ReadDefinitionLine began reading it
    const char16_t* command;  // ClassifyBlockLine's, into the buffer
};

// The one reader of a command block: the runner, the archive plug-in's listing and
// morvhost check read a block through it, so that all three take the same lines for it
// and end it at the same line. Set text, position (the block's first line), buffer and cap
// (as ReadDefinitionLine takes them) and ended = 0.
struct BlockReader {
    const char16_t* text;
    uint32 position;  // of the next line; once ended, past the line that ended the block
    char16_t* buffer;
    uint32 cap;
    int32 ended;
};

// The block's next line, comments passed over: 1, with the line read into the buffer, or
// 0 from the block's end on: the end of the text, an End line or a Section line.
int32 NextBlockLine(BlockReader* reader, BlockLine* line);

// "ArchiveCache=<megabytes>": what the archive plug-in's kept archives may take on disk;
// 0 keeps only the archive used last.
extern const char16_t kArchiveCacheWord[];
// The megabytes that the text asks for; kDefaultArchiveCacheMegabytes without a setting
// line, or with a value that is not a whole number. Only the first line counts.
uint32 ReadArchiveCache(const char16_t* text);
// The line that ReadArchiveCache reads: 1 and where it stands, or 0 for none.
int32 FindArchiveCacheLine(const char16_t* text, SettingLine* line);

// Ends the line before position: writes 0 after its last unit above U+0020.
void TerminateLineInPlace(char16_t* text, uint32 position);

// Builds the table over a decoded text, writing terminators into it. 0, with no types,
// when the memory for it cannot be had.
int32 ParseTypeTable(char16_t* text, TypeTable* table);

// The line breaks between from and to, of a text without terminators written into it:
// CR LF, LF and CR alone each count once.
uint32 CountLineBreaks(const char16_t* text, uint32 from, uint32 to);

// The first type whose patterns match the extension of the path (the text after its
// last "."), or null.
const TypeEntry* MatchType(const char16_t* text, const TypeTable* table, const char16_t* path);
// MatchType: 1 and its blockPos, or 0.
int32 MatchTypeForPath(const char16_t* text, const TypeTable* table, const char16_t* path,
                       uint32* blockPos);

// MatchTypeForPath over the request's definitions, taking them first when needed, and
// traced. A null path matches nothing and loads nothing.
int32 FindTypeForPath(RequestDefinitions* request, const char16_t* path, uint32* blockPos);
// The same, giving the type itself (its other blocks), which lives as long as the
// request's definitions.
int32 FindTypeForPath(RequestDefinitions* request, const char16_t* path, const TypeEntry** type);

#endif
