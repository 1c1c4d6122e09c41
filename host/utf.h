// UTF-8 and UTF-16 for the programs around the plug-ins: morvhost and the test tools.
#ifndef MORVANE_HOST_UTF_H
#define MORVANE_HOST_UTF_H

#include <string>
#include <vector>

#include "../core/text.h"

#if defined(_WIN32)
#include <wchar.h>
#include <windows.h>

// 8-bit text in one of the system's code pages (CP_UTF8, CP_ACP) as UTF-16, through the
// system's own conversion, for its wide calls.
inline std::wstring WideText(const std::string& text, UINT codePage = CP_UTF8) {
    int units = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(units > 0 ? units : 1, L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, &out[0], units);
    out.resize(wcslen(out.c_str()));
    return out;
}

// The program's arguments (without its name) as UTF-8.
inline std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(bytes > 0 ? bytes : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &arg[0], bytes, nullptr, nullptr);
        arg.resize(arg.find('\0'));
        args.push_back(arg);
    }
    return args;
}
#endif

// Between UTF-8 and the plug-ins' UTF-16, with the core's own conversions.
inline std::u16string ToUtf16(const std::string& text) {
    int32 cut = 0;
    int32 units = DecodeUtf8(text.c_str(), -1, nullptr, 0, &cut);
    std::u16string out((size_t)units, u'\0');
    DecodeUtf8(text.c_str(), -1, &out[0], units, &cut);
    out.resize(TextLength(out.c_str()));
    return out;
}

inline std::string ToUtf8(const char16_t* text) {
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text, -1, nullptr, 0, &cut);
    std::string out((size_t)bytes, '\0');
    EncodeUtf8(text, -1, &out[0], bytes, &cut);
    out.resize(out.find('\0'));
    return out;
}

#endif
