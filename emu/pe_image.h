// A plug-in DLL read from its file and laid out as the loader of Windows lays it out:
// headers and sections at their virtual addresses, base relocations applied for the base
// it is given, its imports and exports by name. Plain parsing over bytes; nothing here
// runs the code. Every offset read from the file is checked against what was read.
#ifndef MORVANE_EMU_PE_IMAGE_H
#define MORVANE_EMU_PE_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

enum : uint16_t { kMachineX86 = 0x14C, kMachineAmd64 = 0x8664, kMachineArm64 = 0xAA64 };

// One import slot: the DLL and function it names, and where its address goes.
struct PeImport {
    std::string dll;
    std::string name;      // empty for an import by ordinal
    uint32_t ordinal = 0;  // only for an import by ordinal
    uint32_t slotRva = 0;  // the slot of the import address table
};

struct PeExport {
    std::string name;
    uint32_t rva = 0;
};

struct PeImage {
    uint16_t machine = 0;
    bool wide = false;             // PE32+: pointers of 64 bits
    uint64_t preferredBase = 0;
    uint64_t base = 0;             // where the image is laid out for
    uint32_t entryRva = 0;         // 0: no entry point
    std::vector<uint8_t> memory;   // SizeOfImage bytes: the image as mapped
    std::vector<PeImport> imports;
    std::vector<PeExport> exports;
};

// Reads a DLL's file into an image laid out for its preferred base; false and the reason
// when the file is no PE image that this loader can take.
bool ReadPeImage(const std::string& file, PeImage* image, std::string* error);

// Moves the image to a new base: every base relocation gets the difference. false and
// the reason on a relocation that this loader does not know or that lies outside.
bool RelocatePeImage(PeImage* image, uint64_t newBase, std::string* error);

// Writes an address into an import's slot.
void BindPeImport(PeImage* image, const PeImport& import, uint64_t address);

// The export of that name, or null.
const PeExport* FindPeExport(const PeImage& image, const std::string& name);

#endif
