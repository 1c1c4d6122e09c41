// The Linux stand-in's names. Whatever bytes a name holds, the plug-ins get a plain
// Windows name (no separator, no control character, none of \ : * ? " < > |) that gives
// back exactly those bytes; a path keeps its separators and comes back the same. Whatever
// UTF-16 a plug-in hands over comes out as bytes that go round again unchanged.
#include <stdint.h>

#include <string>

#include "little_endian.h"
#include "posix_names.h"

namespace {

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

bool IsPlainWindowsName(const std::u16string& name) {
    for (char16_t unit : name) {
        if (unit < 0x20) return false;
        for (char16_t unfit : u"\\/:*?\"<>|")
            if (unfit != 0 && unit == unfit) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // A Linux name holds neither NUL nor "/".
    std::string name;
    for (char byte : bytes)
        if (byte != 0 && byte != '/') name += byte;
    std::u16string wide = PosixToWide(name, false);
    Check(IsPlainWindowsName(wide));
    Check(WideToPosix(wide.c_str()) == name);

    std::string path(bytes.c_str());
    Check(WideToPosix(PosixToWide(path, true).c_str()) == path);

    // The same bytes read as UTF-16 that a plug-in might hand over.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = (char16_t)ReadLittle16(data + i);
        if (unit == 0) break;
        units += unit;
    }
    std::string native = WideToPosix(units.c_str());
    Check(native.find('\0') == std::string::npos);
    Check(WideToPosix(PosixToWide(native, true).c_str()) == native);
    return 0;
}
