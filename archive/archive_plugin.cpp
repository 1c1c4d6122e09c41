// The archive plug-in: presents an archive as a list of members that its definition
// file's commands extract.
#include "../core/definition.h"
#include "../core/plugin.h"
#include "work_directory.h"

namespace {

void ReadArchiveSettings(const char16_t* text, DefinitionSettings* settings) {
    settings->archiveCacheMegabytes = ReadArchiveCache(text);
}

}  // namespace

const PluginIdentity kPluginIdentity = {
    "00AM",
    "Morvane archive converter  " MORVANE_VERSION,
    u"morvarc",
    ReleaseArchiveState,
    ReadArchiveSettings,
};
