// The image plug-in's process-wide state and its unload. Each part has its owner and guard
// where it is declared:
// - gImageState (here): the switch of GetPictureInfo, read and set only with interlocked
//   operations;
// - gPictureCache (picture_cache.h): the kept pictures and their folder, under its lock;
// - gLeftovers (leftovers.h): the temporary files that could not be deleted yet, under its
//   lock.
// ReleaseImageState frees them all, without any lock: no request runs then.
#ifndef MORVANE_IMAGE_IMAGE_STATE_H
#define MORVANE_IMAGE_IMAGE_STATE_H

#include "../core/types.h"

// The image plug-in's process-wide state. Owner: the image plug-in.
// pictureInfoSwitch: -1 undetermined, 0 off, 1 on. The first GetPictureInfo that has
// definitions decides it from their settings, and it keeps that value until the plug-in
// is unloaded, a reload of the definitions included. Threads read and set it only with
// interlocked operations. Nothing to free.
struct ImageState {
    volatile int32 pictureInfoSwitch;
};

extern ImageState gImageState;

// The image plug-in's part of unload: the kept pictures go with their files, the last
// attempt at the leftovers is made, without the lock, and then the folder of kept
// pictures goes.
void ReleaseImageState();

#endif
