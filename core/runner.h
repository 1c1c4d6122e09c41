// Running a type's command block: the lines after its pattern line, with "%src%" and
// "%dst%" put in, directives handled and each command started as a process.
#ifndef MORVANE_CORE_RUNNER_H
#define MORVANE_CORE_RUNNER_H

#include "types.h"

enum : uint32 { kLineUnits = 32768 };  // a block's line, terminator included

// Puts the source path in for every "%src%" and the destination path for every "%dst%",
// left to right in one pass: text that a path put in is never searched again, so a
// path that holds either placeholder is inserted as it is. The result goes to out, which
// holds cap units and is another buffer than line; 0, with out untouched, when the result
// would not fit.
int32 SubstitutePaths(const char16_t* line, char16_t* out, uint32 cap, const char16_t* source,
                      const char16_t* destination);

// Whether SubstitutePaths would put the destination's path into the line: whether the
// command is handed it.
int32 NamesDestination(const char16_t* line);

// SubstitutePaths with "%member%" too, put in as the member's name in the same pass.
int32 SubstituteMember(const char16_t* line, char16_t* out, uint32 cap, const char16_t* source,
                       const char16_t* destination, const char16_t* member);

struct Definitions;
struct TypeEntry;

// Runs the block at *position of the definitions' text, advancing *position. The caller
// holds a reference to the definitions for the whole run. A command line longer than a
// line holds, as written or once its paths are put in, is never started cut: it fails
// with the box for a command that cannot be started (206). Success when it ran to its
// end; else the result of the command that failed (LaunchCommand), after which nothing
// runs, BrokenData for a line too long, or OutOfMemory when the block cannot start.
int32 RunCommandBlock(const Definitions* definitions, uint32* position, const char16_t* source,
                      const char16_t* destination);

// Runs the type's own block, the one below its pattern line, as RunCommandBlock runs a
// block. A type whose block starts no command (it holds only messages and directives, or
// nothing) converts and extracts nothing: once its messages have shown, a box names its
// pattern line and the line's number, and the result is UnknownFormat. The plug-in has
// nothing that reads the file, as for a file that no type covers, so a host may try
// another plug-in; the file is not broken and was not read, so neither BrokenData nor
// FileReadError would tell the truth. A type that lists its archives runs no block, and
// the image plug-in's preview block runs through RunCommandBlock, where no command is no
// fault.
int32 RunTypeBlock(const Definitions* definitions, const TypeEntry* type, const char16_t* source,
                   const char16_t* destination);

#endif
