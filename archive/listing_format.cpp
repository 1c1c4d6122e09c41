#include "listing_format.h"

#include "../core/sys.h"
#include "../core/text.h"

namespace {

enum : uint32 { kRecordTextUnits = 200 };  // a record's folder and file name, terminator included

bool IsSeparator(uint8 byte) { return byte == '/' || byte == '\\'; }

// The line at *at, without its line break (LF, CR LF or CR), moving *at past it. 0 at the end.
int32 NextLine(const uint8* bytes, uint32 count, uint32* at, uint32* start, uint32* length) {
    if (*at >= count) return 0;
    uint32 end = *at;
    while (end < count && bytes[end] != '\n' && bytes[end] != '\r') end++;
    *start = *at;
    *length = end - *at;
    // Both tests run in turn, so CR LF goes as one break, while two LFs still give an empty line
    // between them, which is what ends a 7-Zip block.
    if (end < count && bytes[end] == '\r') end++;
    if (end < count && bytes[end] == '\n') end++;
    *at = end;
    return 1;
}

// A decimal count of at most 20 digits that fits in 64 bits; 0 when the text is not one.
int32 ParseCount(const uint8* text, uint32 length, uint64* value) {
    if (length == 0 || length > 20) return 0;
    uint64 number = 0;
    for (uint32 i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        uint64 digit = text[i] - '0';
        // Tested before the multiplication, which could wrap: after 1844674407370955161 a 5
        // passes, since (max - 5) / 10 is that same number, while a 6 lowers the limit by one and
        // is refused.
        if (number > (0xFFFFFFFFFFFFFFFFull - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    *value = number;
    return 1;
}

// "Key = value": 1 and the value's range when the line's key is key.
int32 KeyValue(const uint8* line, uint32 length, const char* key, uint32* valueStart, uint32* valueLength) {
    uint32 k = 0;
    while (key[k] != 0) {
        if (k >= length || line[k] != (uint8)key[k]) return 0;
        k++;
    }
    // The blank and the equals sign must follow at once, so a longer key that begins with this one
    // does not match. The length test comes first and keeps both reads inside the line.
    if (length < k + 2 || line[k] != ' ' || line[k + 1] != '=') return 0;
    uint32 start = k + 2;
    // One blank is dropped and no more: further ones belong to the value, which may be a file
    // name.
    if (start < length && line[start] == ' ') start++;
    *valueStart = start;
    *valueLength = length - start;
    return 1;
}

int32 NextSevenZipEntry(const uint8* bytes, uint32 count, uint32* at, ListedEntry* entry) {
    uint32 start = 0, length = 0;
    // Empty lines between blocks, and before the first.
    for (;;) {
        uint32 before = *at;
        if (!NextLine(bytes, count, at, &start, &length)) return 0;
        if (length != 0) {
            *at = before;
            break;
        }
    }
    *entry = {0, 0, 0, 0, 0, 0, 0};
    int32 named = 0, sized = 0;
    while (NextLine(bytes, count, at, &start, &length) && length != 0) {
        const uint8* line = bytes + start;
        uint32 value = 0, valueLength = 0;
        if (!named && KeyValue(line, length, "Path", &value, &valueLength)) {
            entry->nameStart = start + value;
            entry->nameLength = valueLength;
            named = 1;
        } else if (KeyValue(line, length, "Size", &value, &valueLength)) {
            sized = ParseCount(line + value, valueLength, &entry->size);
        } else if (KeyValue(line, length, "Modified", &value, &valueLength)) {
            entry->lastWriteTime = ParseListedTime(line + value, valueLength);
        } else if (KeyValue(line, length, "Folder", &value, &valueLength)) {
            if (valueLength == 1 && line[value] == '+') entry->folder = 1;
        } else if (KeyValue(line, length, "Attributes", &value, &valueLength)) {
            // Windows letters ("DA", "D"; "L" a reparse point), then a blank and a Unix mode
            // ("drwxr-xr-x"; "lrwxrwxrwx" a link).
            uint32 i = value;
            for (; i < length && line[i] != ' '; i++) {
                if (line[i] == 'D') entry->folder = 1;
                if (line[i] == 'L') entry->link = 1;
            }
            if (i + 1 < length && line[i + 1] == 'l') entry->link = 1;
        } else if (KeyValue(line, length, "Mode", &value, &valueLength)) {
            if (valueLength != 0 && line[value] == 'l') entry->link = 1;  // a tar's Unix mode
        } else if (KeyValue(line, length, "Symbolic Link", &value, &valueLength)) {
            if (valueLength != 0) entry->link = 1;
        }
    }
    entry->complete = named && (sized || entry->folder);
    return 1;
}

int32 NextTabsEntry(const uint8* bytes, uint32 count, uint32* at, ListedEntry* entry) {
    uint32 start = 0, length = 0;
    do {
        if (!NextLine(bytes, count, at, &start, &length)) return 0;
    } while (length == 0);
    *entry = {0, 0, 0, 0, 0, 0, 0};
    const uint8* line = bytes + start;
    uint32 tab1 = 0;
    while (tab1 < length && line[tab1] != '\t') tab1++;
    entry->nameStart = start;
    entry->nameLength = tab1;
    entry->folder = tab1 > 0 && IsSeparator(line[tab1 - 1]);
    if (tab1 >= length) return 1;  // no size: incomplete
    uint32 tab2 = tab1 + 1;
    while (tab2 < length && line[tab2] != '\t') tab2++;
    int32 sized = ParseCount(line + tab1 + 1, tab2 - tab1 - 1, &entry->size);
    if (tab2 < length) entry->lastWriteTime = ParseListedTime(line + tab2 + 1, length - tab2 - 1);
    entry->complete = sized;
    return 1;
}

// Days from 1601-01-01 to the date, which is valid.
uint64 DaysSince1601(uint32 year, uint32 month, uint32 day) {
    static const uint32 kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    uint32 y = year - 1601;
    // 1601 opens a 400-year cycle, so plain divisions count the leap days of the full years gone
    // by. For 1970, y is 369: 134685 + 92 - 3 + 0 = 134774 days.
    uint64 days = (uint64)y * 365 + y / 4 - y / 100 + y / 400;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    days += kBefore[month - 1] + (leap && month > 2 ? 1 : 0) + (day - 1);
    return days;
}

// There is no overflow test: the callers here pass at most seven digits.
int32 Digits(const uint8* text, uint32 count, uint32* value) {
    uint32 number = 0;
    for (uint32 i = 0; i < count; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        number = number * 10 + (text[i] - '0');
    }
    *value = number;
    return 1;
}

// Windows device names, which a folder's file of that name (any extension, blanks
// before it) would open: CON, PRN, AUX, NUL, COM and LPT with a digit (0 to 9 or a
// superscript one, two or three), and the console's CONIN$ and CONOUT$.
bool IsDeviceName(const char16_t* part, uint32 length) {
    uint32 base = 0;
    while (base < length && part[base] != u'.') base++;
    while (base > 0 && part[base - 1] == u' ') base--;
    if (base < 3 || base > 7) return false;
    char16_t upper[8] = {};
    for (uint32 i = 0; i < base; i++) upper[i] = part[i] >= u'a' && part[i] <= u'z' ? part[i] - 0x20 : part[i];
    // Whether the base begins with name, of units units.
    auto begins = [&](const char16_t* name, uint32 units) {
        for (uint32 i = 0; i < units; i++)
            if (upper[i] != name[i]) return false;
        return true;
    };
    if (base == 3) return begins(u"CON", 3) || begins(u"PRN", 3) || begins(u"AUX", 3) || begins(u"NUL", 3);
    if (base == 6) return begins(u"CONIN$", 6);
    if (base == 7) return begins(u"CONOUT$", 7);
    if (base != 4) return false;
    char16_t digit = upper[3];
    bool numbered = (digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    return numbered && (begins(u"COM", 3) || begins(u"LPT", 3));
}

// Upper case as the system maps it, which is how Windows and 7-Zip there tell names apart
// without regard to case; ASCII without asking.
char16_t FoldUnit(char16_t unit) {
    if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 0x20) : unit;
    return SysCharUpper(unit);
}

}  // namespace

// Each call that returns 1 has moved *at by at least one byte, so a loop until 0 ends.
int32 NextListedEntry(ListingFormat format, const uint8* bytes, uint32 count, uint32* at, ListedEntry* entry) {
    switch (format) {
        case ListingFormat::SevenZip:
            return NextSevenZipEntry(bytes, count, at, entry);
        case ListingFormat::Tabs:
            return NextTabsEntry(bytes, count, at, entry);
        case ListingFormat::None:
            break;
    }
    return 0;
}

uint64 ParseListedTime(const uint8* text, uint32 length) {
    // YYYY-MM-DD hh:mm:ss
    if (length < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
        text[16] != ':')
        return 0;
    uint32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 4, &year) || !Digits(text + 5, 2, &month) || !Digits(text + 8, 2, &day) ||
        !Digits(text + 11, 2, &hour) || !Digits(text + 14, 2, &minute) || !Digits(text + 17, 2, &second))
        return 0;
    static const uint32 kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month's range is tested before it serves as an index into kDays, whose February holds 29
    // for every year; the leap test takes that day back.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return 0;
    // 1970-01-01 00:00:00 is 134774 days, or 11644473600 seconds, which the next line makes
    // 116444736000000000 ticks.
    uint64 ticks = ((DaysSince1601(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
    ticks *= 10000000u;
    // A fraction of up to seven digits: 100-nanosecond units.
    if (length > 19) {
        if (text[19] != '.') return 0;
        uint32 fraction = 0, digits = length - 20;
        if (digits == 0 || digits > 7 || !Digits(text + 20, digits, &fraction)) return 0;
        // Scaled to seven digits: ".5" is read as 5 and becomes 5000000 units, half a second.
        for (uint32 i = digits; i < 7; i++) fraction *= 10;
        ticks += fraction;
    }
    return ticks;
}

const char16_t* NameVerdictText(NameVerdict verdict) {
    switch (verdict) {
        case NameVerdict::Accepted: return u"accepted";
        case NameVerdict::Empty: return u"empty";
        case NameVerdict::Absolute: return u"absolute";
        case NameVerdict::Colon: return u"a drive or a stream";
        case NameVerdict::Parent: return u"a \"..\" part";
        case NameVerdict::Control: return u"a character that a name cannot hold";
        case NameVerdict::Device: return u"a device name";
        case NameVerdict::Trailing: return u"a part that ends in a dot or a blank";
        case NameVerdict::Switch: return u"begins with - or @";
        case NameVerdict::TooLong: return u"too long for the record";
        case NameVerdict::Undecodable: return u"not UTF-8";
    }
    return u"";
}

NameVerdict SplitListedName(const uint8* name, uint32 length, char16_t* folder, char16_t* fileName) {
    folder[0] = fileName[0] = 0;
    if (length == 0) return NameVerdict::Empty;
    if (IsSeparator(name[0])) return NameVerdict::Absolute;
    if (name[0] == '-' || name[0] == '@') return NameVerdict::Switch;
    // Well-formed UTF-8 only: a name that the decoder would change is not the archive's.
    char16_t whole[2 * kRecordTextUnits];
    int32 cut = 0;
    if (length >= 2 * kRecordTextUnits) return NameVerdict::TooLong;
    int32 units = DecodeUtf8((const char*)name, (int32)length, whole, 2 * kRecordTextUnits - 1, &cut);
    if (cut || units <= 0) return NameVerdict::TooLong;
    whole[units] = 0;
    for (int32 i = 0; i < units; i++) {
        char16_t unit = whole[i];
        if (unit == 0xFFFD) return NameVerdict::Undecodable;
        if (unit == u':') return NameVerdict::Colon;
        if (unit < 0x20 || unit == 0x7F || unit == u'"' || unit == u'<' || unit == u'>' || unit == u'|' ||
            unit == u'?' || unit == u'*')
            return NameVerdict::Control;
    }
    // Parts, each checked; the last is the file name. A "." part and an empty one inside
    // the name name the folder they stand in: they are left out ("./a//b" is "a\b"), as
    // archivers match the name without them.
    char16_t joined[2 * kRecordTextUnits];
    uint32 put = 0, lastStart = 0;
    for (int32 start = 0; start <= units;) {
        int32 end = start;
        while (end < units && whole[end] != u'/' && whole[end] != u'\\') end++;
        uint32 partLength = (uint32)(end - start);
        const char16_t* part = whole + start;
        start = end + 1;
        if (partLength == 0 || (partLength == 1 && part[0] == u'.')) {
            if (end == units) return NameVerdict::Empty;  // nothing, or a folder: it ends in a separator
            continue;
        }
        if (partLength == 2 && part[0] == u'.' && part[1] == u'.') return NameVerdict::Parent;
        if (part[partLength - 1] == u'.' || part[partLength - 1] == u' ') return NameVerdict::Trailing;
        if (IsDeviceName(part, partLength)) return NameVerdict::Device;
        if (put != 0) joined[put++] = u'\\';
        lastStart = put;
        CopyBytes(joined + put, part, partLength * sizeof(char16_t));
        put += partLength;
    }
    // "./-o" is "-o" once its "." part is gone.
    if (joined[0] == u'-' || joined[0] == u'@') return NameVerdict::Switch;
    uint32 nameUnits = put - lastStart;
    if (lastStart >= kRecordTextUnits || nameUnits >= kRecordTextUnits) return NameVerdict::TooLong;
    CopyBytes(folder, joined, lastStart * sizeof(char16_t));
    folder[lastStart] = 0;
    CopyBytes(fileName, joined + lastStart, nameUnits * sizeof(char16_t));
    fileName[nameUnits] = 0;
    return NameVerdict::Accepted;
}

// Puts nothing between folder and file name, as a folder from SplitListedName already ends in a
// backslash: "a\b\" and "c.txt" give "a/b/c.txt". Nothing is written when it does not fit.
uint32 MemberArgument(const ArchiveFileInfoW& member, char16_t* out, uint32 cap) {
    uint32 folderLength = TextLength(member.path);
    uint32 nameLength = TextLength(member.fileName);
    if (folderLength + nameLength + 1 > cap) return 0;
    for (uint32 i = 0; i < folderLength; i++) out[i] = member.path[i] == u'\\' ? u'/' : member.path[i];
    CopyBytes(out + folderLength, member.fileName, (nameLength + 1) * sizeof(char16_t));
    return folderLength + nameLength;
}

// The folder runs straight into the file name, so the hash depends on the joined text and not on
// where it is split. Names that SameFoldedName finds equal hash alike; equal hashes still need
// that comparison.
uint32 FoldedNameHash(const char16_t* folder, const char16_t* fileName) {
    uint32 hash = 2166136261u;  // FNV-1a over the folded units
    for (const char16_t* at = folder; *at != 0; at++) hash = (hash ^ FoldUnit(*at)) * 16777619u;
    for (const char16_t* at = fileName; *at != 0; at++) hash = (hash ^ FoldUnit(*at)) * 16777619u;
    return hash;
}

int32 SameFoldedName(const ArchiveFileInfoW& a, const char16_t* folder, const char16_t* fileName) {
    return SameFoldedNames(a.path, a.fileName, folder, fileName);
}

int32 SameFoldedNames(const char16_t* folderA, const char16_t* fileNameA, const char16_t* folder,
                      const char16_t* fileName) {
    for (uint32 i = 0;; i++) {
        if (FoldUnit(folderA[i]) != FoldUnit(folder[i])) return 0;
        if (folder[i] == 0) break;
    }
    for (uint32 i = 0;; i++) {
        if (FoldUnit(fileNameA[i]) != FoldUnit(fileName[i])) return 0;
        if (fileName[i] == 0) return 1;
    }
}
