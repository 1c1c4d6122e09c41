// The definition file: where it lies, how it is read and decoded, the types it defines,
// the line reader that the command runner shares, and the matching of paths to types.
#ifndef MORVANE_CORE_DEFINITION_H
#define MORVANE_CORE_DEFINITION_H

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
};

struct TypeTable {
    TypeEntry* types;  // null when typeCount is 0
    uint32 typeCount;
};

extern DefinitionFile gDefinition;
extern TypeTable gTypeTable;

enum : uint32 { kParseLineUnits = 2048 };

// The definition file's path: the module's path with ".cfg" for its extension, in the
// per-user folder "%APPDATA%\QUENTAL" when the file is there, else beside the module.
// An empty path when the module's own path does not fit.
void GetDefinitionFilePath(char16_t* path);
// The same for the module at modulePath. perUserPath, when not null, receives the file's
// path in the per-user folder when that folder exists, else an empty path.
void DefinitionPathForModule(const char16_t* modulePath, char16_t* path, char16_t* perUserPath);

// Reads and decodes the file into definition->text. 0 when it cannot be opened, is too
// large, or a buffer cannot be had; an unreadable or empty file gives an empty text.
int32 LoadDefinitionText(DefinitionFile* definition, const char16_t* path);
void FreeDefinitionText(DefinitionFile* definition);

// Finds, loads and parses; reports a failed load and leaves the definitions unloaded.
void LoadDefinitionFile();
// Frees table and text; the next need loads the file again.
void ReleaseDefinitionFile();

// Reads the line at *position into the buffer (leading blanks and tabs skipped, trailing
// spaces dropped, tabs left out, cut to cap - 1 units) and moves *position past the line
// break. 0, with nothing changed, at the end of the text; 1 otherwise, also for an empty line.
int32 ReadDefinitionLine(const char16_t* text, uint32* position, char16_t* buffer, uint32 cap);

// Ends the line before position: writes 0 after its last unit above U+0020.
void TerminateLineInPlace(char16_t* text, uint32 position);

// Builds the table over a decoded text, writing terminators into it. A table that cannot
// be allocated leaves no types.
void ParseTypeTable(char16_t* text, TypeTable* table);

// The first type whose patterns match the extension of the path (the text after its
// last "."). 1 and its blockPos, or 0.
int32 MatchTypeForPath(const char16_t* text, const TypeTable* table, const char16_t* path,
                       uint32* blockPos);

// MatchTypeForPath over the loaded definitions, loading them first when needed.
// A null path matches nothing.
int32 FindTypeForPath(const char16_t* path, uint32* blockPos);

#endif
