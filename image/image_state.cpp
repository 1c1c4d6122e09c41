/*
 * Defines the picture switch and runs the unload steps in order.
 */
#include "image_state.h"

#include "../core/sys.h"
#include "leftovers.h"
#include "picture_cache.h"

ImageState gImageState = {-1};

void ReleaseImageState() {
    ReleasePictureCache();
    // Comes after ReleasePictureCache, whose failed deletions join this list, and before the
    // folder must be empty.
    RetryLeftoversAtUnload();
    RemovePictureFolder();
    SysInterlockedStore(&gLeftovers.swept, 0);
}
