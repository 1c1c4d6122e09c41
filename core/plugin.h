// What tells one plug-in from the other. Each plug-in defines kPluginIdentity once;
// the core reads it for the information texts, the caption and the unload order.
#ifndef MORVANE_CORE_PLUGIN_H
#define MORVANE_CORE_PLUGIN_H

#include "sys.h"
#include "version.h"

struct DefinitionSettings;

struct PluginIdentity {
    const char* interfaceVersion;  // information text of index 0
    const char* title;             // information text of index 1
    const char16_t* caption;       // caption of every box the plug-in shows
    void (*releaseState)();        // the plug-in's own part of process detach, or null
    // Reads the plug-in's own setting lines from a definition text, or null.
    void (*readSettings)(const char16_t* text, DefinitionSettings* settings);
};

extern const PluginIdentity kPluginIdentity;

// The module handle that the entry point received.
extern SysModule gModule;

// Called by the platform's entry point for every reason (SysProcessAttach, ...).
void PluginEntry(SysModule module, uint32 reason);

#endif
