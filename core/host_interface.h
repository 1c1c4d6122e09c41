// What a host of the plug-in interface and the plug-ins exchange: calling convention,
// result codes, the flag word, the progress callback and the records, laid out per processor.
// morvhost includes this header too, so host and plug-ins agree by construction.
#ifndef MORVANE_CORE_HOST_INTERFACE_H
#define MORVANE_CORE_HOST_INTERFACE_H

#include "types.h"

#if defined(__i386__)
#define PLUGIN_CALL __attribute__((stdcall))
#else
#define PLUGIN_CALL
#endif

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C"
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Results of the data exports and of ConfigurationDlg. 1, 5 and 7 are never returned.
enum PluginResult : int32 {
    NotImplemented = -1,
    Success = 0,
    UnknownFormat = 2,
    BrokenData = 3,
    OutOfMemory = 4,
    FileReadError = 6,
    InternalError = 8,
};

inline uint32 InputKind(uint32 flags) { return flags & 7; }
inline uint32 OutputKind(uint32 flags) { return (flags >> 8) & 7; }
enum : uint32 { InputFile = 0, InputMemory = 1, OutputFolder = 0, OutputMemory = 1 };

// Called with (numerator, 100, host value); its answer is ignored.
typedef int32(PLUGIN_CALL* ProgressCallback)(int32 numerator, int32 denominator, intptr hostValue);

// One archive member, UTF-16 texts.
struct ArchiveFileInfoW {
    uint8 method[8];      // "file" and a zero byte; a zero first byte ends a list
    uintptr position;     // member number, counting from 0
    uintptr packedSize;
    uintptr fileSize;
    uintptr timestamp;    // seconds since 1970-01-01 UTC
    char16_t path[200];   // folder below the work directory, with a trailing backslash
    char16_t fileName[200];
    uint32 crc;
#if !defined(__i386__)
    uint32 reserved;
#endif
};

// The same record with texts in the ANSI code page.
struct ArchiveFileInfo {
    uint8 method[8];
    uintptr position;
    uintptr packedSize;
    uintptr fileSize;
    uintptr timestamp;
    char path[200];
    char fileName[200];
    uint32 crc;
#if !defined(__i386__)
    uint32 reserved;
#endif
};

// Picture size and depth. Packed on x86; elsewhere infoHandle is 8-aligned.
#if defined(__i386__)
#pragma pack(push, 1)
#endif
struct PictureInfo {
    int32 left;
    int32 top;
    int32 width;
    int32 height;
    uint16 xDensity;
    uint16 yDensity;
    int16 colorDepth;
    void* infoHandle;
};
#if defined(__i386__)
#pragma pack(pop)
#endif

#if defined(__i386__)
static_assert(__builtin_offsetof(ArchiveFileInfoW, position) == 8, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, packedSize) == 12, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, fileSize) == 16, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, timestamp) == 20, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, path) == 24, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, fileName) == 424, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, crc) == 824, "layout");
static_assert(sizeof(ArchiveFileInfoW) == 828, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, position) == 8, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, packedSize) == 12, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, fileSize) == 16, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, timestamp) == 20, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, path) == 24, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, fileName) == 224, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, crc) == 424, "layout");
static_assert(sizeof(ArchiveFileInfo) == 428, "layout");
static_assert(__builtin_offsetof(PictureInfo, infoHandle) == 22, "layout");
static_assert(sizeof(PictureInfo) == 26, "layout");
#else
static_assert(sizeof(void*) == 8, "the 64-bit layouts below");
static_assert(__builtin_offsetof(ArchiveFileInfoW, position) == 8, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, packedSize) == 16, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, fileSize) == 24, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, timestamp) == 32, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, path) == 40, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, fileName) == 440, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, crc) == 840, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfoW, reserved) == 844, "layout");
static_assert(sizeof(ArchiveFileInfoW) == 848, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, position) == 8, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, packedSize) == 16, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, fileSize) == 24, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, timestamp) == 32, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, path) == 40, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, fileName) == 240, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, crc) == 440, "layout");
static_assert(__builtin_offsetof(ArchiveFileInfo, reserved) == 444, "layout");
static_assert(sizeof(ArchiveFileInfo) == 448, "layout");
static_assert(__builtin_offsetof(PictureInfo, xDensity) == 16, "layout");
static_assert(__builtin_offsetof(PictureInfo, yDensity) == 18, "layout");
static_assert(__builtin_offsetof(PictureInfo, colorDepth) == 20, "layout");
static_assert(__builtin_offsetof(PictureInfo, infoHandle) == 24, "layout");
static_assert(sizeof(PictureInfo) == 32, "layout");
#endif

// The exports every plug-in has, as the host calls them.
typedef int32(PLUGIN_CALL* GetPluginInfoFn)(int32 index, char* buffer, int32 length);
typedef int32(PLUGIN_CALL* GetPluginInfoWFn)(int32 index, char16_t* buffer, int32 length);
typedef int32(PLUGIN_CALL* IsSupportedFn)(const char* path, uintptr unused);
typedef int32(PLUGIN_CALL* IsSupportedWFn)(const char16_t* path, uintptr unused);
typedef int32(PLUGIN_CALL* ConfigurationDlgFn)(void* parent, int32 mode);

// The data exports, as the host calls them. The 8-bit and the wide form of each take the
// same arguments but for the width of the texts, which the source's pointer leaves open.
typedef int32(PLUGIN_CALL* GetPictureFn)(const void* source, intptr size, uint32 flags, void** header,
                                         void** bits, ProgressCallback progress, intptr hostValue);
typedef int32(PLUGIN_CALL* GetPictureInfoFn)(const void* source, intptr size, uint32 flags,
                                             PictureInfo* info);
typedef int32(PLUGIN_CALL* GetArchiveInfoFn)(const void* source, intptr size, uint32 flags, void** handle);
typedef int32(PLUGIN_CALL* GetFileInfoWFn)(const void* source, intptr size, const char16_t* name, uint32 flags,
                                           ArchiveFileInfoW* info);
typedef int32(PLUGIN_CALL* GetFileInfoAFn)(const void* source, intptr size, const char* name, uint32 flags,
                                           ArchiveFileInfo* info);
typedef int32(PLUGIN_CALL* GetFileFn)(const void* source, intptr position, void* destination, uint32 flags,
                                      ProgressCallback progress, intptr hostValue);

#endif
