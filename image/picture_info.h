// The picture-information side of the image plug-in: the switch line that decides whether
// GetPictureInfo converts, and the record filled from a converted picture's header.
#ifndef MORVANE_IMAGE_PICTURE_INFO_H
#define MORVANE_IMAGE_PICTURE_INFO_H

#include "../core/host_interface.h"

struct DefinitionSettings;
struct SettingLine;

// The switch line's word: "EnableGetPictureInfo".
extern const char16_t kPictureInfoSwitchWord[];
// 1 when a setting line begins with "\nEnableGetPictureInfo" (FindSettingLine): the word at
// the very start of the line, whatever follows it. Unlike other lines, a line indented,
// the file's first line and a line behind a carriage return alone are not seen.
int32 FindPictureInfoSwitch(const char16_t* text);
// The line that FindPictureInfoSwitch finds: 1 and where it stands, or 0 for none.
int32 FindPictureInfoSwitchLine(const char16_t* text, SettingLine* line);

// "PictureCache=<megabytes>": how much of the converted pictures is kept for the next
// request of the same picture; 0 keeps none.
enum : uint32 { kDefaultPictureCache = 128 };
extern const char16_t kPictureCacheWord[];
// The line that ReadPictureCache reads: 1 and where it stands, or 0 for none.
int32 FindPictureCacheLine(const char16_t* text, SettingLine* line);
// The megabytes that the text asks for: kDefaultPictureCache without a setting line, or
// with a value that is not a whole number.
uint32 ReadPictureCache(const char16_t* text);

// The image plug-in's setting lines of a definition text.
void ReadImageSettings(const char16_t* text, DefinitionSettings* settings);

// Fills the record from a header block whose first headerBytes bytes hold the header: a
// BITMAPCOREHEADER from its own fields, any header of 40 bytes or more as a
// BITMAPINFOHEADER. BrokenData for other headers; nothing is read beyond the header.
int32 FillPictureInfo(const uint8* header, PictureInfo* info);

#endif
