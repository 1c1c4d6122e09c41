// The system as the emulated DLL sees it: a stub for each KERNEL32 and USER32 function
// that a plug-in imports, run on the host over the project's Linux stand-in of the seam
// (core/sys_posix.h) wherever it has the call, with pointers and handles translated
// between emulated memory and the host.
#ifndef MORVANE_EMU_IMPORTS_H
#define MORVANE_EMU_IMPORTS_H

#include <string>

#include "machine.h"
#include "pe_image.h"

// Binds every import of the image to its stub and tells the stubs which module they
// serve (its base and its path, as GetModuleFileNameW gives it). false and the name of
// the first import that has no stub.
bool BindImports(Machine* machine, PeImage* image, const std::string& modulePath, std::string* error);

// The handles that the DLL opened and has not closed (files, searches, processes,
// threads; the standard handles do not count), as "N file, M process, ...", or empty.
std::string OpenHandles();

#endif
