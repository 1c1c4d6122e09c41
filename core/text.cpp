/*
 * Measures, copies, compares and formats zero-terminated UTF-16 text, converts between UTF-8 and
 * UTF-16, and rewrites full paths into their long form. Formatting and decoding push single units
 * through a small sink that holds the output position: the format sink keeps counting past its
 * limit, while the decoding sink stops at the first unit that does not fit. A capacity of 0 makes
 * both converters count without writing. LongPathForm takes no capacity and relies on the buffer
 * size its caller provides.
 */
#include "text.h"

uint32 TextLength(const char16_t* text) {
    uint32 n = 0;
    while (text[n] != 0) n++;
    return n;
}

uint32 AnsiLength(const char* text) {
    uint32 n = 0;
    while (text[n] != 0) n++;
    return n;
}

uint32 TextCopy(char16_t* to, uint32 cap, const char16_t* from) {
    uint32 n = 0;
    while (from[n] != 0) {
        // n + 1 keeps one unit free for the terminator, while n runs on to the end of the source.
        // With cap 4 and "abcdef", a, b and c are stored, the zero goes to index 3 and the result
        // is 6.
        if (n + 1 < cap) to[n] = from[n];
        n++;
    }
    to[n < cap ? n : cap - 1] = 0;
    return n;
}

int32 TextEqual(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

int32 TextFindLast(const char16_t* text, char16_t unit) {
    int32 found = -1;
    for (int32 i = 0; text[i] != 0; i++)
        if (text[i] == unit) found = i;
    return found;
}

namespace {

struct FormatSink {
    char16_t* to;
    uint32 limit;  // units that may hold text, the terminator not counted
    uint32 length;
};

void Put(FormatSink* sink, char16_t unit) {
    if (sink->length < sink->limit) sink->to[sink->length] = unit;
    sink->length++;
}

void PutNumber(FormatSink* sink, uint32 magnitude, int32 negative) {
    // 4294967295, the largest magnitude, has ten digits. They come out lowest first and are put in
    // reverse; the do loop runs once for 0, so that it prints as "0".
    char16_t digits[10];
    int32 count = 0;
    do {
        digits[count++] = (char16_t)(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) Put(sink, u'-');
    while (count > 0) Put(sink, digits[--count]);
}

}  // namespace

uint32 TextFormat(char16_t* to, uint32 cap, const char16_t* format, ...) {
    __builtin_va_list args;
    __builtin_va_start(args, format);
    uint32 length = TextFormatList(to, cap, format, args);
    __builtin_va_end(args);
    return length;
}

uint32 TextFormatList(char16_t* to, uint32 cap, const char16_t* format, __builtin_va_list args) {
    if (cap == 0) return 0;
    FormatSink sink = {to, (cap < kFormatLimit ? cap : kFormatLimit) - 1, 0};
    for (const char16_t* f = format; *f != 0; f++) {
        if (*f != u'%') {
            Put(&sink, *f);
            continue;
        }
        char16_t kind = f[1];
        // A lone percent sign at the end is dropped; stepping past it would carry f beyond the
        // terminator.
        if (kind == 0) break;
        f++;
        if (kind == u's') {
            const char16_t* s = __builtin_va_arg(args, const char16_t*);
            if (s != nullptr)
                for (; *s != 0; s++) Put(&sink, *s);
        } else if (kind == u'd') {
            int32 v = __builtin_va_arg(args, int32);
            // Negating in unsigned arithmetic gives -2147483648 its magnitude 2147483648, which an
            // int32 cannot hold.
            PutNumber(&sink, v < 0 ? 0u - (uint32)v : (uint32)v, v < 0);
        } else if (kind == u'u') {
            PutNumber(&sink, __builtin_va_arg(args, uint32), 0);
        } else {
            // Covers %% and any unknown letter: the unit itself is printed and no argument is
            // taken.
            Put(&sink, kind);
        }
    }
    to[sink.length < sink.limit ? sink.length : sink.limit] = 0;
    return sink.length;
}

namespace {

// Appends one unit to the output, or counts it when only counting.
struct UnitSink {
    char16_t* to;
    int32 cap;
    int32 count;
    int32 full;
};

// With cap 0 the buffer is never touched, so it may be null. Full is set only when a further unit
// arrives, so output that fills cap exactly is not cut.
void PutUnit(UnitSink* sink, char16_t unit) {
    if (sink->cap != 0) {
        if (sink->count >= sink->cap) {
            sink->full = 1;
            return;
        }
        sink->to[sink->count] = unit;
    }
    sink->count++;
}

}  // namespace

int32 DecodeUtf8(const char* source, int32 length, char16_t* buffer, int32 cap, int32* cut) {
    const uint8* s = (const uint8*)source;
    // A negative length means terminated input, and the + 1 converts the terminator too, so the
    // returned count includes it.
    usize n = length >= 0 ? (usize)length : AnsiLength(source) + 1;
    UnitSink sink = {buffer, cap, 0, 0};
    usize i = 0;
    while (i < n && !sink.full) {
        uint8 b = s[i];
        if (b < 0x80) {
            PutUnit(&sink, b);
            i++;
            continue;
        }
        // Lead byte: number of continuation bytes and the range of the first of them.
        int32 more;
        uint32 code;
        uint8 low = 0x80, high = 0xBF;
        // C0 and C1 could only start overlong forms of ASCII, so they fall to the error branch, as
        // do stray continuation bytes and F5 upward.
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            code = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            code = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            PutUnit(&sink, 0xFFFD);
            i++;
            continue;
        }
        usize j = i + 1;
        int32 ok = 1;
        for (int32 k = 0; k < more; k++, j++) {
            // The bound is tested before the byte is read, so a sequence cut off by the end of
            // input is an error too. For E2 82 41, 82 passes and 41 fails, leaving j on 41: one
            // U+FFFD comes out, then "A".
            if (j >= n || s[j] < low || s[j] > high) {
                ok = 0;
                break;
            }
            code = (code << 6) | (s[j] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (!ok) {
            // The lead byte and the valid continuation bytes before the fault are one error.
            PutUnit(&sink, 0xFFFD);
            i = j;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give
            // DE00. If only one unit fits, the first half stays in the buffer, but the result is
            // 0.
            code -= 0x10000;
            PutUnit(&sink, (char16_t)(0xD800 + (code >> 10)));
            PutUnit(&sink, (char16_t)(0xDC00 + (code & 0x3FF)));
        } else {
            PutUnit(&sink, (char16_t)code);
        }
        i = j;
    }
    *cut = sink.full;
    return sink.full ? 0 : sink.count;
}

int32 EncodeUtf8(const char16_t* source, int32 length, char* buffer, int32 cap, int32* cut) {
    usize n = length >= 0 ? (usize)length : TextLength(source) + 1;
    int32 count = 0;
    *cut = 0;
    for (usize i = 0; i < n; i++) {
        uint32 code = source[i];
        // A pair counts only when its second half lies within n; a high surrogate at the end of
        // the input becomes U+FFFD in the branch below.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < n && source[i + 1] >= 0xDC00 &&
            source[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            i++;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        uint8 bytes[4];
        int32 size;
        if (code < 0x80) {
            bytes[0] = (uint8)code;
            size = 1;
        } else if (code < 0x800) {
            bytes[0] = (uint8)(0xC0 | (code >> 6));
            bytes[1] = (uint8)(0x80 | (code & 0x3F));
            size = 2;
        } else if (code < 0x10000) {
            bytes[0] = (uint8)(0xE0 | (code >> 12));
            bytes[1] = (uint8)(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = (uint8)(0x80 | (code & 0x3F));
            size = 3;
        } else {
            bytes[0] = (uint8)(0xF0 | (code >> 18));
            bytes[1] = (uint8)(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = (uint8)(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = (uint8)(0x80 | (code & 0x3F));
            size = 4;
        }
        if (cap != 0) {
            if (count + size > cap) {
                *cut = 1;
                return 0;
            }
            for (int32 k = 0; k < size; k++) buffer[count + k] = (char)bytes[k];
        }
        count += size;
    }
    return count;
}

namespace {

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Appends the parts of rest to out[0..length), each behind one backslash, resolving "."
// and "..", never above floor. The new length.
uint32 AppendParts(char16_t* out, uint32 length, uint32 floor, const char16_t* rest) {
    while (*rest != 0) {
        while (IsSeparator(*rest)) rest++;
        const char16_t* part = rest;
        while (*rest != 0 && !IsSeparator(*rest)) rest++;
        uint32 units = (uint32)(rest - part);
        if (units == 0 || (units == 1 && part[0] == u'.')) continue;
        // Strips the last part, then its backslash, but nothing below floor. With floor 6,
        // "\\?\C:\a\b" becomes "\\?\C:\a"; at the floor itself nothing is removed, so surplus ".."
        // parts vanish.
        if (units == 2 && part[0] == u'.' && part[1] == u'.') {
            while (length > floor && out[length - 1] != u'\\') length--;
            if (length > floor) length--;
            continue;
        }
        // Each part costs its own units plus one backslash, and a separator already stood before
        // it in rest, so the output grows by no more than the length of rest. The size asked of
        // the caller depends on this.
        out[length++] = u'\\';
        CopyBytes(out + length, part, units * sizeof(char16_t));
        length += units;
    }
    return length;
}

}  // namespace

uint32 LongPathForm(const char16_t* path, char16_t* out) {
    uint32 length = 0;
    const char16_t* rest = nullptr;
    const char16_t kLong[] = u"\\\\?\\";
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // Already a device or long form: it is taken as it stands.
        if ((path[2] == u'?' || path[2] == u'.') && IsSeparator(path[3])) return 0;
        // \\server\share: both names are needed.
        const char16_t* server = path + 2;
        const char16_t* at = server;
        while (*at != 0 && !IsSeparator(*at)) at++;
        if (at == server || *at == 0) return 0;
        const char16_t* share = at + 1;
        at = share;
        while (*at != 0 && !IsSeparator(*at)) at++;
        if (at == share) return 0;
        CopyBytes(out, u"\\\\?\\UNC\\", 8 * sizeof(char16_t));
        length = 8;
        uint32 serverUnits = (uint32)(share - 1 - server);
        CopyBytes(out + length, server, serverUnits * sizeof(char16_t));
        length += serverUnits;
        out[length++] = u'\\';
        CopyBytes(out + length, share, (usize)(at - share) * sizeof(char16_t));
        length += (uint32)(at - share);
        rest = at;
    } else if (path[0] != 0 && path[1] == u':' && IsSeparator(path[2])) {
        CopyBytes(out, kLong, 4 * sizeof(char16_t));
        out[4] = path[0];
        out[5] = u':';
        length = 6;
        rest = path + 2;
    } else {
        return 0;
    }
    // The prefix with the drive, or with server and share, is the floor that ".." cannot cross:
    // for "C:\a\..\..\b" the length goes 6, 8, 6, 6, 8 and the result is "\\?\C:\b".
    uint32 root = length;
    length = AppendParts(out, length, root, rest);
    if (length == root) out[length++] = u'\\';  // the root itself: "\\?\C:\"
    out[length] = 0;
    return length;
}
