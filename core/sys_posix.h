// What the Linux stand-in of the seam has beyond core/sys.h, for its own tests.
#ifndef MORVANE_CORE_SYS_POSIX_H
#define MORVANE_CORE_SYS_POSIX_H

#include <string>
#include <vector>

// The arguments that the stand-in starts a command line's program with, split as the C
// runtime of Windows splits them: the program first.
std::vector<std::u16string> StandInCommandLine(const char16_t* line);

#endif
