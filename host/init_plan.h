// The plain part of "morvhost init": the blocks of a sample definition file, the programs
// they run, and the definition file made of the blocks whose programs were found, with a
// head comment that says what was found where and what was left out. No system call here:
// init.cpp finds the programs and writes the files.
#ifndef MORVANE_HOST_INIT_PLAN_H
#define MORVANE_HOST_INIT_PLAN_H

#include <stddef.h>

#include <string>
#include <vector>

// Where a command line names a program, and how a path is written there.
enum ProgramPlace {
    kCommandStart,  // the command's program, behind its prefixes: "PATH"
    kAfterCmd,      // the program behind cmd /c: PATH as it is (cmd takes no quotes there)
    kInScript,      // a program of the script behind sh -c "...": \"PATH\"
};

struct ProgramSpan {
    size_t start;
    size_t length;
    std::string name;  // the program's file name, without ".exe", in lower case ("7z")
    ProgramPlace place;
};

// The programs that a command line of a type runs, in the order they stand; none for a
// line that is no command (comment, description, pattern line, directive, message).
// The shell's own commands behind cmd /c (del, copy, ...) are no programs.
std::vector<ProgramSpan> ProgramSpans(const std::string& line);

// One type of a sample file, with the comment lines that stand with it, uncommented when
// the sample offers it as a commented block ("; :description", "; *.ext", ...).
struct SampleBlock {
    std::vector<std::string> lines;
    std::string description;              // without its ":"; empty when it has none
    std::string patterns;                 // the pattern line
    std::vector<std::string> extensions;  // its entries in lower case ("*.zip")
    std::vector<std::string> programs;    // the programs its commands run, each once
};

// The types of a sample file in their order. The sample's paragraphs are the runs of lines
// between lines that hold only ";" (or nothing); a paragraph with a pattern line is a type.
std::vector<SampleBlock> SampleBlocks(const std::string& sample);

// The programs that the blocks run, each once, in the order they first appear, without the
// test equipment of this repository (fixtool), whose blocks init never writes.
std::vector<std::string> ProgramsOfBlocks(const std::vector<SampleBlock>& blocks);

// A program that init looked for: where it was found (path), or, with an empty path, where
// it was looked for. where says how it was found ("on the PATH") or the places looked at.
struct ProgramFound {
    std::string name;
    std::string path;
    std::string where;
};

struct DefinitionPlan {
    std::string text;                  // the whole file, with the platform's line ends
    std::vector<std::string> enabled;  // one line per type written: "PATTERNS (DESCRIPTION)"
};

// The definition file fileName made of the blocks of sample (named sampleName in the head
// comment) whose programs were all found, each program named by its full path. A type is
// left out when every extension it lists is taken by a type written above it (the first
// type that covers a file wins). windows: CRLF line ends, otherwise LF.
DefinitionPlan PlanDefinitionFile(const std::string& fileName, const std::string& sampleName,
                                  const std::string& sample, const std::vector<ProgramFound>& found,
                                  bool windows);

#endif
