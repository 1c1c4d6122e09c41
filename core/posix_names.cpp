/*
 * Converts names between Linux bytes and UTF-16 so that a name turned wide and back gives the same
 * bytes. PosixToWide decodes one character at a time and swaps whatever cannot stand for itself
 * for a carrier. WideToPosix encodes the text between carriers in runs and turns each carrier back
 * into its byte. Both directions rely on IsCarrier, so a change to the carried set reaches both.
 * No state is kept between calls.
 */
#include "posix_names.h"

#include "text.h"
#include "types.h"

namespace {

enum : uint32 { kCarriedByte = 0xF000, kCarriedRawByte = 0xF700 };

bool IsUnfitAscii(uint32 byte) {
    if (byte >= 1 && byte < 0x20) return true;
    switch (byte) {
        case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

// The private-use characters that carry bytes: they never stand for themselves.
bool IsCarrier(uint32 code) {
    // The second range starts at 0x80 because ASCII bytes are never carried raw. U+F041 is no
    // carrier, as "A" is fit, and passes through as an ordinary character.
    return (code >= kCarriedByte && code < kCarriedByte + 0x80 && IsUnfitAscii(code - kCarriedByte)) ||
           (code >= kCarriedRawByte + 0x80 && code < kCarriedRawByte + 0x100);
}

// The well-formed UTF-8 character at bytes[i]: its length (0 when ill-formed) and code.
usize ReadCharacter(const std::string& bytes, usize i, uint32* code) {
    uint32 lead = (uint8)bytes[i];
    usize more;
    uint32 low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        *code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        *code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        *code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The narrowed low and high bind the first continuation byte only: E0 80 is refused, while E0
    // A0 80 passes and its last byte is checked against 80 to BF.
    for (usize k = 1; k <= more; k++) {
        if (i + k >= bytes.size()) return 0;
        uint32 next = (uint8)bytes[i + k];
        if (next < low || next > high) return 0;
        *code = (*code << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return more + 1;
}

void PutCode(std::u16string* out, uint32 code) {
    if (code >= 0x10000) {
        // U+1F600 leaves 0xF600 here, which gives the pair D83D DE00.
        code -= 0x10000;
        *out += (char16_t)(0xD800 + (code >> 10));
        *out += (char16_t)(0xDC00 + (code & 0x3FF));
    } else {
        *out += (char16_t)code;
    }
}

// UTF-16 units that carry nothing, as UTF-8, as the system's conversion makes them.
void PutUtf8(std::string* out, const char16_t* units, usize count) {
    if (count == 0) return;
    int32 cut = 0;
    // The first call only measures, so that the second can write straight into the grown string.
    int32 bytes = EncodeUtf8(units, (int32)count, nullptr, 0, &cut);
    usize at = out->size();
    out->resize(at + (usize)bytes);
    EncodeUtf8(units, (int32)count, &(*out)[at], bytes, &cut);
}

}  // namespace

std::u16string PosixToWide(const std::string& bytes, bool separators) {
    std::u16string out;
    out.reserve(bytes.size());
    for (usize i = 0; i < bytes.size();) {
        uint32 byte = (uint8)bytes[i];
        if (byte < 0x80) {
            if (separators && byte == '/') out += u'\\';
            else if (IsUnfitAscii(byte)) out += (char16_t)(kCarriedByte + byte);
            else out += (char16_t)byte;
            i++;
            continue;
        }
        uint32 code = 0;
        usize length = ReadCharacter(bytes, i, &code);
        if (length != 0 && !IsCarrier(code)) {
            PutCode(&out, code);
            i += length;
            continue;
        }
        // Ill-formed, or a carrier itself: each of its bytes is carried alone.
        usize end = length != 0 ? i + length : i + 1;
        // The bytes EF 80 BA, which spell the carrier U+F03A, become U+F7EF U+F780 U+F7BA; kept as
        // U+F03A they would come back as ":".
        for (; i < end; i++) out += (char16_t)(kCarriedRawByte + (uint8)bytes[i]);
    }
    return out;
}

std::string WideToPosix(const char16_t* text) {
    std::string out;
    const char16_t* run = text;  // units not yet written that carry nothing
    const char16_t* at = text;
    for (; *at != 0; at++) {
        if (*at != u'\\' && !IsCarrier(*at)) continue;
        // The pending run goes out before the carried byte to keep the order. Carriers are never
        // surrogates, so no pair is split between runs.
        PutUtf8(&out, run, (usize)(at - run));
        out += *at == u'\\' ? '/' : (char)(*at >= kCarriedRawByte ? *at - kCarriedRawByte : *at - kCarriedByte);
        run = at + 1;
    }
    PutUtf8(&out, run, (usize)(at - run));
    return out;
}
