// The plug-in's entry on Linux: loading and unloading the shared object (or starting and
// ending a program built with the core) stand for process attach and detach. Apart from
// the stand-in (core/sys_posix.h), so that a host can use the stand-in without a plug-in
// inside it.
#include "plugin.h"
#include "sys.h"
#include "sys_posix.h"

namespace {

__attribute__((constructor)) void ModuleLoaded() { PluginEntry(StandInModule(), SysProcessAttach); }
// A fault log tells the calls of the unload, the last chance to remove anything, apart.
__attribute__((destructor)) void ModuleUnloaded() {
    NoteFaultEvent("unload");
    PluginEntry(StandInModule(), SysProcessDetach);
    ReleaseHandleTable();
}

}  // namespace
