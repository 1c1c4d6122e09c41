// What morvhost check asks the system it runs on: paths as the plug-ins take them, the
// plug-ins in the current folder, and where the program of a command would be found, as
// the plug-ins' launcher looks it up when the command starts: a program named without a
// folder by the launcher's own search (never in the current folder), one named with its
// folder as the system takes it (outside quotes, by the launcher's own rule for a path with
// blanks). The analysis (check_rules.h) gets the last through its lookup.
#ifndef MORVANE_HOST_CHECK_SYSTEM_H
#define MORVANE_HOST_CHECK_SYSTEM_H

#include <string>
#include <vector>

#include "check_rules.h"

// A plug-in by its file name; anything else is taken for a definition file.
bool IsPluginName(const std::string& path);

// A path (UTF-8) as the plug-ins get it: full, with "\" separators (on Linux the stand-in
// turns them back). A file that is not there keeps its name in the real path of its folder.
std::u16string SeamPath(const std::string& path);
// A path of the plug-ins' as check shows it: with the system's own separators, in UTF-8.
std::string ShownPath(const std::u16string& path);

// The plug-ins' files in the current folder, by name, sorted.
std::vector<std::string> PluginsInCurrentFolder();

// The program of a command line, looked up as the launcher looks it up when it starts it.
ProgramSearch SearchProgram(const std::u16string& command);

#endif
