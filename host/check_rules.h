// morvhost check's analysis: the rules that a definition file is held against, over its
// text as the plug-ins decoded it and its bytes as they lie in the file, with the plug-ins'
// own parser, line reader, block reader and matcher. It asks the system nothing: where a
// command's program would be found comes from the lookup that the caller passes
// (check_system.cpp asks the system). What it finds are records (check_findings.h); the
// printer turns them into text.
#ifndef MORVANE_HOST_CHECK_RULES_H
#define MORVANE_HOST_CHECK_RULES_H

#include <functional>
#include <string>
#include <vector>

#include "check_findings.h"

// Where the program of a command was looked for, and the file that would run.
struct ProgramSearch {
    std::string found;  // empty when none would
    std::vector<std::string> places;
    bool withFolder = false;  // named with its folder, so looked for in one place
    // Named with its folder outside quotes, its path holding a blank: the path as the
    // command writes it, and the program that would run in its place, named by the
    // command's first word. Both empty otherwise.
    std::u16string written;
    std::string inPlace;
};

// The search for the program of a command line (its prefixes left out), as the launcher
// makes it when the command starts.
using ProgramLookup = std::function<ProgramSearch(const std::u16string& command)>;

// Appends the findings of one definition file (its text read up to the first NUL, as the
// plug-ins read it) in the order of the report: the types with their lines in the file's
// order, the settings, then the warnings (which the printer sorts by line). False, with
// nothing appended, when the memory for its types cannot be had.
bool CheckDefinitionText(const std::u16string& text, const std::string& bytes, const ProgramLookup& lookup,
                         std::vector<Finding>* findings);

#endif
