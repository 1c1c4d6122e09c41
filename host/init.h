// morvhost init: writes the definition files of both plug-ins for the programs found on this
// computer.
#ifndef MORVANE_HOST_INIT_H
#define MORVANE_HOST_INIT_H

#include <string>
#include <vector>

// Runs "init" with the arguments behind it: [--force] [FOLDER]. Exit status 0 when a type
// was written for a program found, 1 when no program was found (the files hold comments
// only), 2 when the arguments are wrong or a file cannot be written.
int RunInit(const std::vector<std::string>& args);

#endif
