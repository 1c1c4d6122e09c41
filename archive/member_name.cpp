#include "member_name.h"

#include "../core/sys.h"
#include "../core/text.h"

namespace {

uint8 FoldByte(uint8 byte) { return byte >= 0x41 && byte <= 0x5A ? (uint8)(byte + 0x20) : byte; }

// System folds to upper case and Ascii to lower, so two results compare only under the same
// folding.
char16_t FoldUnit(char16_t unit, NameFolding folding) {
    if (folding == NameFolding::System) return SysCharUpper(unit);
    return unit >= u'A' && unit <= u'Z' ? (char16_t)(unit + 0x20) : unit;
}

int32 FileNamesMatch(const char16_t* a, const char16_t* b, NameFolding folding) {
    for (;; a++, b++) {
        if (FoldUnit(*a, folding) != FoldUnit(*b, folding)) return 0;
        if (*a == 0) return 1;
    }
}

}  // namespace

int32 MatchMemberName(const char16_t* name, const ArchiveFileInfoW& member, NameFolding folding) {
    return MatchMemberName(name, member.path, member.fileName, folding);
}

int32 MatchMemberName(const char16_t* name, const char16_t* folder, const char16_t* fileName, NameFolding folding) {
    if (folder[0] == 0) return FileNamesMatch(name, fileName, folding);
    uint32 n = TextLength(folder);
    // Byte by byte over the little-endian units; the name's terminator ends a short name.
    for (uint32 i = 0; i < n; i++) {
        char16_t a = name[i];
        char16_t b = folder[i];
        if (FoldByte((uint8)a) != FoldByte((uint8)b) || FoldByte((uint8)(a >> 8)) != FoldByte((uint8)(b >> 8)))
            return 0;
        if (a == 0) return 0;
    }
    const char16_t* rest = name + n;
    if (*rest == u'\\') rest++;
    return FileNamesMatch(rest, fileName, folding);
}
