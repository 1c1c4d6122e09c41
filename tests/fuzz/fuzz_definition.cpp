// The definition file, as a stranger may write it: loaded through the plug-in's entry and
// exports over the fake system, its types listed one by one, paths matched against them,
// and its setting lines read. Nothing may crash, read outside a buffer, leak or stay open.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../image/picture_info.h"
#include "definition.h"
#include "fake_sys.h"
#include "launcher.h"
#include "plugin.h"
#include "text.h"

extern "C" int32 GetPluginInfo(int32 index, char* buffer, int32 length);
extern "C" int32 GetPluginInfoW(int32 index, char16_t* buffer, int32 length);
extern "C" int32 IsSupported(const char* path, uintptr unused);
extern "C" int32 IsSupportedW(const char16_t* path, uintptr unused);

namespace {

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

// The settings lines, read from a decoded text as the load leaves it.
void ReadSettings(const uint8_t* data, size_t size) {
    int32 cut = 0;
    int32 units = DecodeUtf8((const char*)data, (int32)size, nullptr, 0, &cut);
    std::vector<char16_t> text((size_t)units + 32, 0);
    if (units > 0) DecodeUtf8((const char*)data, (int32)size, text.data(), units, &cut);
    Check(SettingLinesEnd(text.data()) <= (uint32)units);
    uint32 timeout = ReadCommandTimeout(text.data());
    Check(timeout <= kLongestCommandTimeout);
    FindPictureInfoSwitch(text.data());
    // The lines that morvhost check names lie in the text, the value behind the line's start.
    SettingLine line;
    if (FindCommandTimeoutLine(text.data(), &line))
        Check(line.lineStart < line.valueStart && line.valueStart <= (uint32)units);
    if (FindPictureInfoSwitchLine(text.data(), &line))
        Check(line.lineStart < line.valueStart && line.valueStart <= (uint32)units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    ReadSettings(data, size);

    ResetFake();
    FakeAddFile(kTestDefinitionPath, std::string((const char*)data, size));
    PluginEntry(kTestModule, SysProcessAttach);
    char16_t wide[64];
    char narrow[64];
    for (int32 index = 0; index < 300; index++) {
        int32 length = GetPluginInfoW(index, wide, 64);
        Check(length >= 0 && length < 64);
        GetPluginInfo(index, narrow, (int32)(index % 7) * 9);
        if (length == 0 && index >= 2) break;
    }
    // Paths with the extensions that the text itself brings, and a few of every kind.
    static const char16_t* const kPaths[] = {u"C:\\a.tar", u"x.", u"README", u"C:\\d.x\\y", u"a.TGZ", u".hidden"};
    for (const char16_t* path : kPaths) IsSupportedW(path, 0);
    std::string tail((const char*)data + (size > 24 ? size - 24 : 0), size > 24 ? 24 : size);
    std::string path = "C:\\in." + std::string(tail.c_str());
    IsSupported(path.c_str(), 0);
    PluginEntry(nullptr, SysProcessDetach);

    Check(Fake().heapBlocks.empty());
    Check(Fake().badFrees == 0 && Fake().openHandles == 0 && Fake().badHandleUses == 0);
    return 0;
}
