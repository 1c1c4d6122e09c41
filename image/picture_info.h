// The picture-information side of the image plug-in: the switch line that decides whether
// GetPictureInfo converts, and the record filled from a converted picture's header.
#ifndef MORVANE_IMAGE_PICTURE_INFO_H
#define MORVANE_IMAGE_PICTURE_INFO_H

#include "../core/host_interface.h"

// -1 undetermined, 0 off, 1 on. Decided once per load of the plug-in.
extern int32 gPictureInfoSwitch;

// 1 when "\nEnableGetPictureInfo" stands in the text before its first terminator.
int32 FindPictureInfoSwitch(const char16_t* text);

// Fills the record from a header block whose first headerBytes bytes hold the header: a
// BITMAPCOREHEADER from its own fields, any header of 40 bytes or more as a
// BITMAPINFOHEADER. BrokenData for other headers; nothing is read beyond the header.
int32 FillPictureInfo(const uint8* header, PictureInfo* info);

#endif
