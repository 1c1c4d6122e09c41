// What an archiver prints when it lists a stranger's archive, in both listing formats
// (7-Zip's technical listing and the tab format; the first byte chooses), read as the
// member list over the fake system. The host's view of the list is the oracle: every
// record is well formed and numbered in order, its name passes the checks of a listed
// name again and comes out of them as it is, no two names are one file once the case of
// their letters is folded as the system folds it, and each listed name is held by that
// entry alone, which a member command can fetch. Nothing may crash, leak or read outside
// the listing.
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../archive/file_list.h"
#include "../../archive/listing.h"
#include "../../archive/listing_format.h"
#include "fake_sys.h"
#include "sys.h"
#include "text.h"

namespace {

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

// The full name of a record folded to upper case unit by unit, "\" between parts.
std::u16string Folded(const char16_t* folder, const char16_t* fileName) {
    std::u16string name = std::u16string(folder) + fileName;
    for (char16_t& unit : name) unit = SysCharUpper(unit);
    return name;
}

std::string Utf8(const std::u16string& text) {
    std::string out(text.size() * 3 + 1, '\0');
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text.c_str(), (int32)text.size(), &out[0], (int32)out.size(), &cut);
    Check(!cut && bytes >= 0);
    out.resize((size_t)bytes);
    return out;
}

// Each part of the record's name as Windows would take it: a file's own name below the
// folder, nothing that climbs, roots, names a stream or a device, or loses its end.
void CheckParts(const std::u16string& name) {
    Check(!name.empty() && name[0] != u'-' && name[0] != u'@');
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        std::u16string part = name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        Check(!part.empty() && part != u"." && part != u"..");
        Check(part.back() != u'.' && part.back() != u' ');
        for (char16_t unit : part)
            Check(unit >= 0x20 && unit != 0x7F && unit != u'/' && unit != u':' && unit != u'"' && unit != u'<' &&
                  unit != u'>' && unit != u'|' && unit != u'?' && unit != u'*' && unit != 0xFFFD);
        std::u16string base = part.substr(0, part.find(u'.'));
        while (!base.empty() && base.back() == u' ') base.pop_back();
        for (char16_t& unit : base) unit = unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 0x20) : unit;
        static const std::set<std::u16string> kDevices = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
        Check(kDevices.count(base) == 0);
        bool numbered = base.size() == 4 && ((base[3] >= u'0' && base[3] <= u'9') || base[3] == 0xB9 ||
                                             base[3] == 0xB2 || base[3] == 0xB3);
        Check(!(numbered && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0)));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    ResetFake();
    ListingFormat format = (data[0] & 1) ? ListingFormat::SevenZip : ListingFormat::Tabs;
    // The listing alone in a block of its own, so that a read past its end is seen.
    std::vector<uint8> bytes(data + 1, data + size);
    const uint8* listing = bytes.empty() ? nullptr : bytes.data();
    uint32 count = (uint32)bytes.size();

    // Every entry that names a file, by its folded name: how many entries hold it.
    uint32 files = 0;
    std::map<std::u16string, uint32> holders;
    ListedEntry entry;
    for (uint32 at = 0; NextListedEntry(format, listing, count, &at, &entry);) {
        Check(at <= count);
        Check(entry.nameStart + (uint64)entry.nameLength <= count);
        if (!entry.folder) files++;
        char16_t folder[200], fileName[200];
        if (!entry.folder && SplitListedName(listing + entry.nameStart, entry.nameLength, folder, fileName) ==
                                 NameVerdict::Accepted)
            holders[Folded(folder, fileName)]++;
    }

    FileList list;
    uint32 skipped = 0;
    Check(BuildListedFileList(format, listing, count, &list, &skipped) == Success);
    Check(list.members != nullptr);
    usize blockBytes = 0;
    const ArchiveFileInfoW* block = (const ArchiveFileInfoW*)FileListToLocalMemory(&list, &blockBytes);
    Check(block != nullptr);
    FileListFree(&list);
    std::set<std::u16string> names;
    uint64 position = 0;
    const ArchiveFileInfoW* member = block;
    for (; member->method[0] != 0; member++) {
        Check(member->position == position++);
        Check(member->method[0] == 'f' && member->method[1] == 'i' && member->method[2] == 'l' &&
              member->method[3] == 'e' && member->method[4] == 0);
        Check(member->packedSize == member->fileSize);
        uint32 pathLength = TextLength(member->path), nameLength = TextLength(member->fileName);
        Check(pathLength < 200 && nameLength < 200 && nameLength > 0);
        Check(pathLength == 0 || member->path[pathLength - 1] == u'\\');
        Check(std::u16string(member->fileName).find(u'\\') == std::u16string::npos);
        CheckParts(std::u16string(member->path) + member->fileName);
        // The name that the member command gets reads back as the same record.
        char16_t argument[400];
        uint32 units = MemberArgument(*member, argument, 400);
        Check(units == pathLength + nameLength);
        std::string again = Utf8(std::u16string(argument, units));
        char16_t folder[200], fileName[200];
        Check(SplitListedName((const uint8*)again.data(), (uint32)again.size(), folder, fileName) ==
              NameVerdict::Accepted);
        Check(std::u16string(folder) == member->path && std::u16string(fileName) == member->fileName);
        // One file of the folder, held by this entry alone.
        std::u16string folded = Folded(member->path, member->fileName);
        Check(names.insert(folded).second);
        Check(holders[folded] == 1);
        Check(SameFoldedName(*member, member->path, member->fileName));
    }
    // The terminator ends the block, and every entry of a file is listed or counted as
    // left out, once.
    Check((const uint8*)(member + 1) == (const uint8*)block + blockBytes);
    Check(position + skipped == files);
    SysLocalFree((void*)block);
    Check(Fake().heapBlocks.empty() && Fake().localBlocks.empty() && Fake().badFrees == 0);
    return 0;
}
