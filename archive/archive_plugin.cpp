// The archive plug-in: presents an archive as a list of members that its definition
// file's commands extract.
#include "../core/plugin.h"
#include "work_directory.h"

const PluginIdentity kPluginIdentity = {
    "00AM",
    "Morvane archive converter  " MORVANE_VERSION,
    u"morvarc",
    ReleaseArchiveState,
    nullptr,
};
