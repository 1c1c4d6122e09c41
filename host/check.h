// morvhost check: what the plug-ins will see in a definition file, and the faults in it.
#ifndef MORVANE_HOST_CHECK_H
#define MORVANE_HOST_CHECK_H

#include <string>
#include <vector>

// The usage lines of the command, for morvhost --help.
extern const char kCheckUsage[];

// Runs "check" with the arguments behind it: none (the plug-ins in the current folder), a
// plug-in (the definition file that it would load) or a definition file. Exit status 0
// without warnings, 1 with warnings, 2 when there is no definition file to read or the
// arguments are wrong.
int RunCheck(const std::vector<std::string>& args);

#endif
