// The headless mode on Windows: rewrites a module's import entries for MessageBoxW and
// GetUserDefaultLCID, so that its boxes are printed on standard error as "caption: text"
// and answered as told, and its locale is the one asked for, without touching the rest
// of the system.
#ifndef MORVANE_HOST_HEADLESS_WIN32_H
#define MORVANE_HOST_HEADLESS_WIN32_H

#include <string>

#include "host_platform.h"

// Applies the options that are set (answer, lcid) to the module; false and a message
// when the module does not import the call to replace.
bool InstallHeadless(void* module, const HeadlessOptions& options, std::string* error);

#endif
