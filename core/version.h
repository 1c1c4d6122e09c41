// The version of the plug-ins and of morvhost, kept here and nowhere else: the plug-ins'
// titles show it (GetPluginInfo, index 1), cmake/windows.cmake reads it for the version
// resources of the DLLs and of morvhost.exe, and scripts/build.sh for the release zip's
// name. Written "<major>.<minor in two digits>", as hosts show a plug-in's version.
#ifndef MORVANE_CORE_VERSION_H
#define MORVANE_CORE_VERSION_H

#define MORVANE_VERSION "1.00"

#endif
