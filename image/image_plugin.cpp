// The image plug-in: opens any picture that its definition file's commands can turn
// into a BMP file.
#include "../core/plugin.h"
#include "image_state.h"
#include "picture_info.h"

const PluginIdentity kPluginIdentity = {
    "00IN",
    "Morvane image converter  " MORVANE_VERSION,
    u"morvimg",
    ReleaseImageState,
    ReadImageSettings,
};
