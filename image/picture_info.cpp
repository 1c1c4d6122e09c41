/*
 * Reads the image plug-in's two settings out of a definition text and, apart from that, turns the
 * raw header bytes of a converted bitmap into the picture record. Both halves keep no state
 * between calls.
 */
#include "picture_info.h"

#include "../core/definition.h"
#include "../core/little_endian.h"

const char16_t kPictureInfoSwitchWord[] = u"EnableGetPictureInfo";

// Searches with a stricter rule than the cache line below, which uses kSettingOnLine.
int32 FindPictureInfoSwitchLine(const char16_t* text, SettingLine* line) {
    return FindSettingLine(text, kPictureInfoSwitchWord, kSettingAfterLineFeed, line);
}

int32 FindPictureInfoSwitch(const char16_t* text) {
    SettingLine line;
    return FindPictureInfoSwitchLine(text, &line);
}

const char16_t kPictureCacheWord[] = u"PictureCache=";

int32 FindPictureCacheLine(const char16_t* text, SettingLine* line) {
    return FindSettingLine(text, kPictureCacheWord, kSettingOnLine, line);
}

uint32 ReadPictureCache(const char16_t* text) {
    return ReadNumberSetting(text, kPictureCacheWord, kDefaultPictureCache);
}

void ReadImageSettings(const char16_t* text, DefinitionSettings* settings) {
    settings->pictureInfo = FindPictureInfoSwitch(text);
    settings->pictureCache = ReadPictureCache(text);
}

int32 FillPictureInfo(const uint8* header, PictureInfo* info) {
    uint32 size = ReadLittle32(header);
    info->left = 0;
    info->top = 0;
    info->infoHandle = nullptr;
    // Tested before the check for 40, which would refuse this shorter header as BrokenData.
    if (size == 12) {  // BITMAPCOREHEADER: 16-bit sizes, no densities
        info->width = ReadLittle16(header + 4);
        info->height = ReadLittle16(header + 6);
        info->xDensity = 0;
        info->yDensity = 0;
        info->colorDepth = (int16)ReadLittle16(header + 10);
        return Success;
    }
    // On this return left, top and infoHandle are already set, the other fields untouched.
    if (size < 40) return BrokenData;
    info->width = (int32)ReadLittle32(header + 4);
    // Signed, so a top-down bitmap keeps its negative height.
    info->height = (int32)ReadLittle32(header + 8);
    // Pixels per metre / 39, toward zero; the low 16 bits are kept.
    info->xDensity = (uint16)((int32)ReadLittle32(header + 24) / 39);
    // For example, 3780 / 39 gives 96 and 2835 / 39 gives 72.
    info->yDensity = (uint16)((int32)ReadLittle32(header + 28) / 39);
    info->colorDepth = (int16)ReadLittle16(header + 14);
    return Success;
}
