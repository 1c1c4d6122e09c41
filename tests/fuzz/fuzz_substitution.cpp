// A command line with the source and destination paths put in, then split into the
// arguments that the stand-in starts a program with. The substitution must give what a
// plain one-pass replacement gives, or refuse a line that would not fit and write
// nothing; never a unit past the buffer's end; the split must end and give at least the
// program.
#include <stdint.h>

#include <string>
#include <vector>

#include "plugin.h"
#include "runner.h"
#include "sys_posix.h"
#include "text.h"

const PluginIdentity kPluginIdentity = {"00IN", "Morvane fuzz", u"morvfuzz", nullptr};

namespace {

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

std::u16string Decoded(const std::string& bytes) {
    int32 cut = 0;
    int32 units = bytes.empty() ? 0 : DecodeUtf8(bytes.data(), (int32)bytes.size(), nullptr, 0, &cut);
    std::u16string out((size_t)units, u'\0');
    if (units > 0) DecodeUtf8(bytes.data(), (int32)bytes.size(), &out[0], units, &cut);
    return std::u16string(out.c_str());
}

// The reference: left to right, each placeholder replaced, inserted text never searched.
std::u16string Substituted(const std::u16string& line, const std::u16string& source, const std::u16string& destination) {
    std::u16string out;
    for (size_t at = 0; at < line.size();) {
        if (line.compare(at, 5, u"%src%") == 0) {
            out += source;
            at += 5;
        } else if (line.compare(at, 5, u"%dst%") == 0) {
            out += destination;
            at += 5;
        } else {
            out += line[at++];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    // The first byte chooses the buffer's size; then line, source and destination,
    // separated by zero bytes.
    uint32 cap = 1 + data[0] * 4u;
    std::string rest((const char*)data + 1, size - 1);
    std::vector<std::string> parts(3);
    for (size_t i = 0, part = 0; i < rest.size(); i++) {
        if (rest[i] == 0 && part < 2) part++;
        else parts[part] += rest[i];
    }
    std::u16string line = Decoded(parts[0]), source = Decoded(parts[1]), destination = Decoded(parts[2]);
    if (line.size() + 1 > cap) return 0;

    std::vector<char16_t> buffer(cap + 16, u'#');
    std::u16string expected = Substituted(line, source, destination);
    int32 fits = SubstitutePaths(line.c_str(), buffer.data(), cap, source.c_str(), destination.c_str());
    for (uint32 i = cap; i < cap + 16; i++) Check(buffer[i] == u'#');
    if (fits) {
        Check(expected.size() + 1 <= cap);
        Check(std::u16string(buffer.data()) == expected);
    } else {
        Check(expected.size() + 1 > cap);
        for (uint32 i = 0; i < cap; i++) Check(buffer[i] == u'#');
        TextCopy(buffer.data(), cap, line.c_str());
    }
    std::vector<std::u16string> args = StandInCommandLine(buffer.data());
    Check(!args.empty());
    return 0;
}
