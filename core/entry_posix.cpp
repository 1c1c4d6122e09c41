// The plug-in's entry on Linux: loading and unloading the shared object (or starting and
// ending a program built with the core) stand for process attach and detach. Apart from
// core/sys_posix.cpp, so that a host can use the stand-in without a plug-in inside it.
#include <dlfcn.h>

#include "plugin.h"
#include "sys.h"

namespace {

void EntryAnchor() {}

SysModule OwnModule() {
    Dl_info info;
    if (dladdr((void*)&EntryAnchor, &info) == 0) return nullptr;
    return info.dli_fbase;
}

__attribute__((constructor)) void ModuleLoaded() { PluginEntry(OwnModule(), SysProcessAttach); }
__attribute__((destructor)) void ModuleUnloaded() { PluginEntry(OwnModule(), SysProcessDetach); }

}  // namespace
