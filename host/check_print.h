// morvhost check's printer: the text of the report, from the findings of the analysis
// (check_findings.h) and from what the command found of the plug-ins and their files. It
// decides nothing: every choice is made by the time a finding is made.
#ifndef MORVANE_HOST_CHECK_PRINT_H
#define MORVANE_HOST_CHECK_PRINT_H

#include <string>
#include <vector>

#include "check_findings.h"

// The report of one definition file, below its "definition file:" line: its types with
// what their blocks hold, its settings, and its warnings by line, each with its fix.
std::string ReportText(const std::vector<Finding>& findings);

// "plug-in: " and the plug-ins that share the file.
std::string PluginsText(const std::vector<std::string>& plugins);
// "definition file: " and its path.
std::string DefinitionFileText(const std::string& path);
// No file at path: the places looked at before it, in order, then the file itself, which
// is there (and cannot be read) or not.
std::string NoDefinitionText(const std::vector<std::string>& tried, const std::string& path, bool there);
// The file's types cannot be held.
std::string NoMemoryText(const std::string& path);
// A plug-in whose own path is too long to name a definition file.
std::string PathTooLongText();
// For standard error: what is wrong with the command line, and the usage line.
std::string UsageErrorText(const std::string& problem);

#endif
