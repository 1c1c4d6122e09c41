// Starting one command line of a block as a process and waiting for it.
#ifndef MORVANE_CORE_LAUNCHER_H
#define MORVANE_CORE_LAUNCHER_H

#include "types.h"

enum : uint32 { kProcessEndWait = 120000 };  // milliseconds, after the wait for input idle

// How a line asks to be started: "&" first makes its exit code count, then ">" starts it
// hidden and without a console.
struct LaunchPlan {
    uint32 skip;           // prefix characters in front of the command line
    int32 checkExitCode;
    uint32 creationFlags;
    uint16 showWindow;
};

LaunchPlan PlanLaunch(const char16_t* line);

// Starts the line, waits until the process is idle and then at most kProcessEndWait.
// 0 when it cannot be started (a box has been shown), or when an "&" line's exit code,
// read after the waits, is not 0; else 1.
int32 LaunchCommand(char16_t* line);

#endif
