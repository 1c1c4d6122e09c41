/*
 * Turns the bytes of a PE file into the memory image the emulator runs, then patches that image in
 * place. ReadPeImage checks the headers in the file bytes, copies headers and sections to their
 * virtual addresses, and only then walks the import and export directories, because those hold
 * addresses in the mapped image rather than file offsets. RelocatePeImage and BindPeImport work
 * later on the same memory, the first finding its directory again through the copied headers. The
 * reading and relocating functions report failure as false with a reason in error, and may leave
 * the image partly filled or partly moved.
 */
#include "pe_image.h"

#include <string.h>

#include "../core/little_endian.h"

namespace {

// Little-endian fields of a byte range that answer 0 beyond its end; the range itself
// says whether a read fitted, so that a caller checks once per record.
struct Bytes {
    const uint8_t* data;
    size_t size;

    // Subtracts instead of adding, so a huge offset cannot wrap around and seem to fit. With size
    // 100, a read of 4 at 96 passes (4 <= 4) and one at 97 fails (4 > 3).
    bool Has(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }
    uint64_t Field(uint64_t at, int width) const {
        return Has(at, (uint64_t)width) ? ReadLittleEndian(data + at, (uint32_t)width) : 0;
    }
    uint16_t U16(uint64_t at) const { return (uint16_t)Field(at, 2); }
    uint32_t U32(uint64_t at) const { return (uint32_t)Field(at, 4); }
    uint64_t U64(uint64_t at) const { return Field(at, 8); }
    // A terminated text that lies wholly in the range, or false.
    bool Text(uint64_t at, std::string* text) const {
        // Must come before the memchr, whose length size - at would wrap for an offset beyond the
        // end. Even an empty text needs one byte in the range, its terminator.
        if (at >= size) return false;
        const void* end = memchr(data + at, 0, size - at);
        if (end == nullptr) return false;
        text->assign((const char*)data + at, (const uint8_t*)end - (data + at));
        return true;
    }
};

// The first three values index the table of data directories; the last three are relocation types,
// taken from the top four bits of a relocation entry.
enum : uint32_t {
    kDirectoryExport = 0,
    kDirectoryImport = 1,
    kDirectoryRelocation = 5,
    kRelocationAbsolute = 0,
    kRelocationHighLow = 3,
    kRelocationDir64 = 10,
};

bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// Walks 20-byte descriptors until one has neither a DLL name nor slots, and appends one PeImport
// per function. Imports found before a failure stay in the image.
bool ReadImports(const Bytes& mapped, uint32_t directory, bool wide, PeImage* image, std::string* error) {
    const uint32_t thunkBytes = wide ? 8 : 4;
    for (uint64_t at = directory;; at += 20) {
        if (!mapped.Has(at, 20)) return Fail(error, "the import directory runs past the image");
        uint32_t names = mapped.U32(at);
        uint32_t dllName = mapped.U32(at + 12);
        uint32_t slots = mapped.U32(at + 16);
        if (dllName == 0 && slots == 0) return true;
        PeImport import;
        if (!mapped.Text(dllName, &import.dll)) return Fail(error, "an import names its DLL outside the image");
        // Without a separate name list, the slots themselves hold the names until they are bound.
        // Imports must therefore be read before BindPeImport overwrites any slot.
        uint64_t list = names != 0 ? names : slots;
        for (uint32_t i = 0;; i++) {
            uint64_t entryAt = list + (uint64_t)i * thunkBytes;
            // The slot is checked as well as the entry, though only the entry is read here:
            // BindPeImport later writes to the slot without a check of its own.
            if (!mapped.Has(entryAt, thunkBytes) || !mapped.Has(slots + (uint64_t)i * thunkBytes, thunkBytes))
                return Fail(error, "an import list of " + import.dll + " runs past the image");
            uint64_t entry = mapped.Field(entryAt, (int)thunkBytes);
            if (entry == 0) break;
            PeImport one = import;
            one.slotRva = slots + i * thunkBytes;
            // The top bit of an entry selects import by ordinal: 0x80000007 in a 32-bit image
            // gives ordinal 7. Otherwise the entry is the address of a two-byte hint followed by
            // the name, so 0x3000 puts the name at 0x3002.
            uint64_t ordinalFlag = wide ? 1ull << 63 : 1ull << 31;
            if (entry & ordinalFlag) {
                one.ordinal = (uint32_t)(entry & 0xFFFF);
            } else if (!mapped.Text((entry & 0x7FFFFFFF) + 2, &one.name)) {
                return Fail(error, "an import of " + import.dll + " names its function outside the image");
            }
            image->imports.push_back(one);
        }
    }
}

// Name i and ordinal i belong together, and the ordinal is a plain index into the address table.
// Functions exported without a name are not listed.
bool ReadExports(const Bytes& mapped, uint32_t directory, PeImage* image, std::string* error) {
    if (!mapped.Has(directory, 40)) return Fail(error, "the export directory runs past the image");
    uint32_t functions = mapped.U32(directory + 20);
    uint32_t names = mapped.U32(directory + 24);
    uint32_t addressTable = mapped.U32(directory + 28);
    uint32_t nameTable = mapped.U32(directory + 32);
    uint32_t ordinalTable = mapped.U32(directory + 36);
    for (uint32_t i = 0; i < names; i++) {
        PeExport entry;
        uint64_t nameAt = nameTable + (uint64_t)i * 4;
        uint64_t ordinalAt = ordinalTable + (uint64_t)i * 2;
        if (!mapped.Has(nameAt, 4) || !mapped.Has(ordinalAt, 2) || !mapped.Text(mapped.U32(nameAt), &entry.name))
            return Fail(error, "the export names run past the image");
        uint16_t index = mapped.U16(ordinalAt);
        uint64_t addressAt = addressTable + (uint64_t)index * 4;
        if (index >= functions || !mapped.Has(addressAt, 4))
            return Fail(error, "export " + entry.name + " has no address");
        entry.rva = mapped.U32(addressAt);
        image->exports.push_back(entry);
    }
    return true;
}

}  // namespace

// Expects a fresh image: memory is replaced, but imports and exports are appended to what is
// there.
bool ReadPeImage(const std::string& file, PeImage* image, std::string* error) {
    Bytes raw{(const uint8_t*)file.data(), file.size()};
    if (raw.U16(0) != 0x5A4D) return Fail(error, "not a PE image (no MZ header)");
    uint32_t pe = raw.U32(0x3C);
    if (!raw.Has(pe, 24) || raw.U32(pe) != 0x4550) return Fail(error, "not a PE image (no PE header)");
    image->machine = raw.U16(pe + 4);
    uint16_t sectionCount = raw.U16(pe + 6);
    uint16_t optionalSize = raw.U16(pe + 20);
    uint64_t optional = pe + 24;
    if (!raw.Has(optional, optionalSize) || optionalSize < 96) return Fail(error, "the optional header is cut");
    uint16_t magic = raw.U16(optional);
    if (magic != 0x10B && magic != 0x20B) return Fail(error, "unknown optional header");
    image->wide = magic == 0x20B;
    image->entryRva = raw.U32(optional + 16);
    image->preferredBase = image->wide ? raw.U64(optional + 24) : raw.U32(optional + 28);
    image->base = image->preferredBase;
    uint32_t imageSize = raw.U32(optional + 56);
    uint32_t headerSize = raw.U32(optional + 60);
    uint64_t directories = optional + (image->wide ? 112 : 96);
    uint32_t directoryCount = raw.U32(optional + (image->wide ? 108 : 92));
    // Bounds the allocation below, whose size comes straight from the file, to 256 MiB.
    if (imageSize == 0 || imageSize > (256u << 20)) return Fail(error, "the image size is out of reason");
    // The zero fill matters: the gaps between sections, and any part of a section that the file
    // does not store, keep it.
    image->memory.assign(imageSize, 0);
    if (headerSize > imageSize || !raw.Has(0, headerSize)) return Fail(error, "the headers are cut");
    memcpy(image->memory.data(), raw.data, headerSize);

    uint64_t sections = optional + optionalSize;
    if (!raw.Has(sections, (uint64_t)sectionCount * 40)) return Fail(error, "the section table is cut");
    for (uint16_t i = 0; i < sectionCount; i++) {
        uint64_t at = sections + (uint64_t)i * 40;
        uint32_t virtualSize = raw.U32(at + 8);
        uint32_t address = raw.U32(at + 12);
        uint32_t rawSize = raw.U32(at + 16);
        uint32_t rawAt = raw.U32(at + 20);
        // Copies the smaller of the two sizes, or the raw size when the virtual size is 0. Raw
        // 0x200 with virtual 0x1A4 copies 0x1A4; raw 0x200 with virtual 0x1000 copies 0x200 and
        // leaves the rest zero.
        uint32_t copied = rawSize < virtualSize || virtualSize == 0 ? rawSize : virtualSize;
        // Skipped before the range check, since a section without stored bytes may carry a
        // meaningless file offset.
        if (copied == 0) continue;
        if (!raw.Has(rawAt, copied) || (uint64_t)address + copied > imageSize)
            return Fail(error, "section " + std::to_string(i) + " lies outside the file or the image");
        memcpy(image->memory.data() + address, raw.data + rawAt, copied);
    }

    // Borrows the image's memory, so the vector must not be resized while this view is in use.
    Bytes mapped{image->memory.data(), image->memory.size()};
    auto directory = [&](uint32_t index) -> uint32_t {
        return index < directoryCount ? raw.U32(directories + (uint64_t)index * 8) : 0;
    };
    if (directory(kDirectoryImport) != 0 && !ReadImports(mapped, directory(kDirectoryImport), image->wide, image, error))
        return false;
    if (directory(kDirectoryExport) != 0 && !ReadExports(mapped, directory(kDirectoryExport), image, error))
        return false;
    return true;
}

bool RelocatePeImage(PeImage* image, uint64_t newBase, std::string* error) {
    Bytes mapped{image->memory.data(), image->memory.size()};
    uint64_t optional = mapped.U32(0x3C) + 24;
    uint64_t directories = optional + (image->wide ? 112 : 96);
    uint32_t directoryCount = mapped.U32(optional + (image->wide ? 108 : 92));
    // Measured from the current base, so an image can be moved more than once. A move downwards
    // wraps, and the addition wraps back: from 0x10000000 to 0x400000, the pointer 0x10001234
    // becomes 0x401234.
    uint64_t delta = newBase - image->base;
    uint32_t at = directoryCount > kDirectoryRelocation ? mapped.U32(directories + kDirectoryRelocation * 8) : 0;
    uint32_t size = directoryCount > kDirectoryRelocation ? mapped.U32(directories + kDirectoryRelocation * 8 + 4) : 0;
    if (delta != 0 && size == 0) return Fail(error, "the image has no relocations: it cannot move");
    {
        if (!mapped.Has(at, size)) return Fail(error, "the relocations run past the image");
        for (uint64_t block = at; block + 8 <= (uint64_t)at + size;) {
            uint32_t page = mapped.U32(block);
            uint32_t blockSize = mapped.U32(block + 4);
            // A size below 8 would not cover the block's own header, and a size of 0 would keep
            // the loop on the same block for ever.
            if (blockSize < 8 || block + blockSize > (uint64_t)at + size)
                return Fail(error, "a relocation block has a wrong size");
            for (uint64_t entry = block + 8; entry + 2 <= block + blockSize; entry += 2) {
                // The upper four bits are the type, the lower twelve the offset in the page:
                // 0x3010 in page 0x2000 is type 3 at 0x2010, a 4-byte pointer.
                uint16_t value = mapped.U16(entry);
                uint32_t type = value >> 12;
                uint64_t target = (uint64_t)page + (value & 0xFFF);
                int width = type == kRelocationHighLow ? 4 : type == kRelocationDir64 ? 8 : 0;
                // These entries only pad a block. They have width 0 too, so they must be passed
                // over before the test for unsupported types.
                if (type == kRelocationAbsolute) continue;
                if (width == 0) return Fail(error, "relocation type " + std::to_string(type) + " is not supported");
                if (!mapped.Has(target, (uint64_t)width)) return Fail(error, "a relocation lies outside the image");
                uint64_t moved = mapped.Field(target, width) + delta;
                WriteLittleEndian(image->memory.data() + target, (uint32_t)width, moved);
            }
            block += blockSize;
        }
    }
    // Set only once every block is applied, as the next move takes its difference from here.
    image->base = newBase;
    return true;
}

// Does no range check: the import must come from this image's own list, whose slots ReadImports
// has checked.
void BindPeImport(PeImage* image, const PeImport& import, uint64_t address) {
    int width = image->wide ? 8 : 4;
    WriteLittleEndian(image->memory.data() + import.slotRva, (uint32_t)width, address);
}

// The result points into image.exports and is valid only while that vector is unchanged. The match
// is exact, letter case included, and the first of several equal names wins.
const PeExport* FindPeExport(const PeImage& image, const std::string& name) {
    for (const PeExport& entry : image.exports)
        if (entry.name == name) return &entry;
    return nullptr;
}
