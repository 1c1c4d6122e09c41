// Tests of morvemu's own parts: that the checks of the emulator stop what they promise
// to stop (a wrong calling convention, a write past a heap block, a bad free), that calls
// reach the stubs and come back, and that the PE loader reads the real DLLs, moves them and
// refuses damaged files without reading outside them.
//
// usage: emu_tests [GTEST OPTIONS] SPI SPHA   (a .spi and a .spha DLL of the Windows builds)
#include <string.h>
#include <strings.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../emu/imports.h"
#include "../../emu/machine.h"
#include "../../emu/pe_image.h"

namespace {

std::string gSpi;
std::string gSpha;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

uint64_t Write(Machine* machine, uint64_t at, const std::vector<uint8_t>& code) {
    memcpy(machine->Host(at, code.size()), code.data(), code.size());
    return at;
}

// Code placed where a DLL would go, called with the machine's convention.
uint64_t Place(Machine* machine, const std::vector<uint8_t>& code) {
    return Write(machine, machine->PlaceImage(0x10000, 0), code);
}

std::vector<uint8_t> Arm64(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> code;
    for (uint32_t word : words)
        for (int i = 0; i < 4; i++) code.push_back((uint8_t)(word >> (8 * i)));
    return code;
}

// ARM64: the 64-bit address into x16 (movz and three movk).
std::vector<uint32_t> LoadX16(uint64_t address) {
    std::vector<uint32_t> words;
    for (uint32_t part = 0; part < 4; part++)
        words.push_back((part == 0 ? 0xD2800000u : 0xF2800000u) | part << 21 |
                        (uint32_t)((address >> (16 * part)) & 0xFFFF) << 5 | 16);
    return words;
}

const uint32_t kRet = 0xD65F03C0;

struct CallCase {
    const char* name;
    Cpu cpu;
    std::vector<uint8_t> code;
    std::vector<uint64_t> args;
    uint64_t result;     // when stop is null
    const char* stop;    // what the run stops with, or null
};

const std::vector<CallCase> kCallCases = {
    // mov eax,[esp+4]; add eax,[esp+8]; ret 8
    {"x86_stdcall", Cpu::X86, {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC2, 0x08, 0x00}, {2, 3}, 5, nullptr},
    // ... ret 4: pops one argument of two
    {"x86_pops_too_little", Cpu::X86, {0x8B, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00}, {2, 3}, 0,
     "popped 4 bytes of arguments, not 8"},
    // ret: a cdecl function where stdcall is due
    {"x86_cdecl", Cpu::X86, {0xC3}, {2, 3}, 0, "popped 0 bytes of arguments, not 8"},
    // ret 12
    {"x86_pops_too_much", Cpu::X86, {0xC2, 0x0C, 0x00}, {2, 3}, 0, "popped 12 bytes of arguments, not 8"},
    // mov ebx,1; ret 8
    {"x86_clobbers_ebx", Cpu::X86, {0xBB, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x08, 0x00}, {2, 3}, 0,
     "without restoring a callee-saved register"},
    // mov eax,[0]
    {"x86_reads_null", Cpu::X86, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3}, {}, 0, "faulted: .* accessing 0x0"},
    // add x0,x0,x1; ret
    {"arm64_sum", Cpu::Arm64, Arm64({0x8B010000, kRet}), {2, 3}, 5, nullptr},
    // ninth argument from the stack: ldr x0,[sp]; ret
    {"arm64_ninth_argument", Cpu::Arm64, Arm64({0xF94003E0, kRet}), {1, 2, 3, 4, 5, 6, 7, 8, 99}, 99, nullptr},
    // sub sp,sp,#16; ret
    {"arm64_moves_sp", Cpu::Arm64, Arm64({0xD10043FF, kRet}), {}, 0, "with the stack pointer at"},
    // mov x19,#1; ret
    {"arm64_clobbers_x19", Cpu::Arm64, Arm64({0xD2800033, kRet}), {}, 0, "without restoring a callee-saved register"},
    // x18 holds the thread block, whose self pointer is at 0x30: ldr x0,[x18,#0x30]; sub x0,x0,x18; ret
    {"arm64_thread_block", Cpu::Arm64, Arm64({0xF9401A40, 0xCB120000, kRet}), {}, 0, nullptr},
};

class Calls : public testing::TestWithParam<CallCase> {};

TEST_P(Calls, ReturnOrStop) {
    const CallCase& c = GetParam();
    if (c.stop == nullptr) {
        Machine machine(c.cpu);
        uint64_t code = Place(&machine, c.code);
        EXPECT_EQ(machine.Call(code, c.args, c.name), c.result);
    } else {
        EXPECT_EXIT(
            {
                Machine machine(c.cpu);
                uint64_t code = Place(&machine, c.code);
                machine.Call(code, c.args, c.name);
            },
            testing::ExitedWithCode(4), c.stop);
    }
}

INSTANTIATE_TEST_SUITE_P(, Calls, testing::ValuesIn(kCallCases),
                         [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// A stub that answers twice its argument, and one that writes its argument's double
// through a pointer argument.
uint64_t Twice(StubCall& call) { return call.Arg(0) * 2; }

// x86 code that passes its one argument on to the stub Twice (declared with argCount
// arguments) through an import slot, as a DLL calls the system: its address.
uint64_t X86CallerOfTwice(Machine* machine, int argCount) {
    uint64_t at = machine->PlaceImage(0x10000, 0);
    uint64_t stub = machine->AddStub("Twice", argCount, &Twice);
    uint64_t slot = machine->CopyIn(&stub, 4);
    // push dword [esp+4]; call [slot]; ret 4
    std::vector<uint8_t> code = {0xFF, 0x74, 0x24, 0x04, 0xFF, 0x15};
    for (int i = 0; i < 4; i++) code.push_back((uint8_t)(slot >> (8 * i)));
    code.insert(code.end(), {0xC2, 0x04, 0x00});
    return Write(machine, at, code);
}

TEST(Stubs, X86CallReachesTheStubAndComesBack) {
    Machine machine(Cpu::X86);
    EXPECT_EQ(machine.Call(X86CallerOfTwice(&machine, 1), {21}, "caller"), 42u);
}

// The caller pushes one argument for a stub that pops two: its own return address goes
// with it, and the run stops there. (A caller that restores its stack from a frame pointer
// would hide the slip, which is why each stub's count is the documented one.)
void CallStubWithTheWrongArgumentCount() {
    Machine machine(Cpu::X86);
    machine.Call(X86CallerOfTwice(&machine, 2), {21}, "caller");
}

TEST(Stubs, X86StubWithTheWrongArgumentCountBreaksTheCallersStack) {
    EXPECT_EXIT(CallStubWithTheWrongArgumentCount(), testing::ExitedWithCode(4), "caller faulted: .* at 0x15");
}

TEST(Stubs, Arm64CallReachesTheStubAndComesBack) {
    Machine machine(Cpu::Arm64);
    uint64_t stub = machine.AddStub("Twice", 1, &Twice);
    // stp x29,x30,[sp,#-16]!; x16 = stub; blr x16; ldp x29,x30,[sp],#16; ret
    std::vector<uint32_t> words = {0xA9BF7BFD};
    for (uint32_t word : LoadX16(stub)) words.push_back(word);
    words.insert(words.end(), {0xD63F0200, 0xA8C17BFD, kRet});
    EXPECT_EQ(machine.Call(Place(&machine, Arm64(words)), {21}, "caller"), 42u);
}

// A stub that calls back into emulated code (as InitOnceExecuteOnce would) and answers
// what it returned: the outer call's registers must survive the inner call.
uint64_t gInner = 0;
uint64_t CallsBack(StubCall& call) { return call.machine->Call(gInner, {call.Arg(0)}, "inner") + 1; }

TEST(Stubs, X86StubMayCallBackIntoTheDll) {
    Machine machine(Cpu::X86);
    uint64_t at = machine.PlaceImage(0x10000, 0);
    uint64_t stub = machine.AddStub("CallsBack", 1, &CallsBack);
    uint64_t slot = machine.CopyIn(&stub, 4);
    // inner: mov eax,[esp+4]; add eax,eax; ret 4
    std::vector<uint8_t> code = {0x8B, 0x44, 0x24, 0x04, 0x01, 0xC0, 0xC2, 0x04, 0x00};
    // outer at +16: push ebx; mov ebx,100; push dword [esp+8]; call [slot]; add eax,ebx; pop ebx; ret 4
    code.resize(16, 0x90);
    code.insert(code.end(), {0x53, 0xBB, 0x64, 0x00, 0x00, 0x00, 0xFF, 0x74, 0x24, 0x08, 0xFF, 0x15});
    for (int i = 0; i < 4; i++) code.push_back((uint8_t)(slot >> (8 * i)));
    code.insert(code.end(), {0x01, 0xD8, 0x5B, 0xC2, 0x04, 0x00});
    Write(&machine, at, code);
    gInner = at;
    EXPECT_EQ(machine.Call(at + 16, {20}, "outer"), 20u * 2 + 1 + 100);
}

// ---- The heap ----

TEST(Heap, BlocksAreReusedAndKeepTheirBytesWhenResized) {
    Machine machine(Cpu::X86);
    machine.PlaceImage(0x10000, 0);
    uint64_t a = machine.Alloc(100, BlockKind::Heap, true);
    uint64_t b = machine.Alloc(100, BlockKind::Heap, false);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(machine.Host(a, 100)[99], 0);
    EXPECT_EQ(machine.Host(b, 100)[99], 0xCD);  // not zeroed: shows code that expects zeros
    memcpy(machine.Host(b, 5), "hello", 5);
    uint64_t c = machine.Resize(b, 5000, BlockKind::Heap);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(memcmp(machine.Host(c, 5), "hello", 5), 0);
    EXPECT_EQ(machine.BlockSize(c), 5000u);
    machine.Free(a, BlockKind::Heap);
    machine.Free(c, BlockKind::Heap);
    uint64_t count, bytes;
    machine.CountBlocks(BlockKind::Heap, &count, &bytes);
    EXPECT_EQ(count, 0u);
    // The freed ranges join again: one block as large as the three fits where they were.
    EXPECT_EQ(machine.Alloc(5300, BlockKind::Local, false), a);
}

TEST(Heap, FullArenaAnswersZero) {
    Machine machine(Cpu::Arm64);
    machine.PlaceImage(0x10000, 0);
    EXPECT_EQ(machine.Alloc(1ull << 40, BlockKind::Heap, false), 0u);
}

struct HeapFault {
    const char* name;
    void (*fault)(Machine* machine);
    const char* stop;
};

const std::vector<HeapFault> kHeapFaults = {
    {"write_past_the_end",
     [](Machine* m) {
         uint64_t block = m->Alloc(10, BlockKind::Heap, false);
         m->Host(block, 11)[10] = 0;
         m->Free(block, BlockKind::Heap);
     },
     "a heap block of 10 bytes at .* was written past its end"},
    {"free_twice",
     [](Machine* m) {
         uint64_t block = m->Alloc(10, BlockKind::Heap, false);
         m->Free(block, BlockKind::Heap);
         m->Free(block, BlockKind::Heap);
     },
     "which is no live block of the process heap"},
    {"local_block_freed_as_heap",
     [](Machine* m) { m->Free(m->Alloc(10, BlockKind::Local, false), BlockKind::Heap); },
     "which is no live block of the process heap"},
    {"inside_a_block",
     [](Machine* m) { m->Free(m->Alloc(10, BlockKind::Local, false) + 4, BlockKind::Local); },
     "which is no live block of the local memory"},
};

class HeapFaults : public testing::TestWithParam<HeapFault> {};

TEST_P(HeapFaults, StopTheRun) {
    const HeapFault& c = GetParam();
    EXPECT_EXIT(
        {
            Machine machine(Cpu::X86);
            machine.PlaceImage(0x10000, 0);
            c.fault(&machine);
        },
        testing::ExitedWithCode(4), c.stop);
}

INSTANTIATE_TEST_SUITE_P(, HeapFaults, testing::ValuesIn(kHeapFaults),
                         [](const testing::TestParamInfo<HeapFault>& info) { return std::string(info.param.name); });

// ---- The PE loader ----

struct DllCase {
    const char* name;
    const std::string* path;
    uint16_t machine;
};

class Dlls : public testing::TestWithParam<DllCase> {};

TEST_P(Dlls, ReadMoveAndBind) {
    const DllCase& c = GetParam();
    std::string file = ReadFile(*c.path);
    ASSERT_FALSE(file.empty()) << *c.path << " is missing: build the Windows presets";
    PeImage image;
    std::string error;
    ASSERT_TRUE(ReadPeImage(file, &image, &error)) << error;
    EXPECT_EQ(image.machine, c.machine);
    EXPECT_NE(image.entryRva, 0u);
    std::vector<std::string> names;
    for (const PeExport& entry : image.exports) names.push_back(entry.name);
    for (const char* common : {"GetPluginInfo", "GetPluginInfoW", "IsSupported", "IsSupportedW", "ConfigurationDlg"})
        EXPECT_NE(std::find(names.begin(), names.end(), common), names.end()) << common;
    for (const PeImport& import : image.imports) {
        EXPECT_TRUE(strcasecmp(import.dll.c_str(), "KERNEL32.dll") == 0 || strcasecmp(import.dll.c_str(), "USER32.dll") == 0)
            << import.dll;
        EXPECT_FALSE(import.name.empty());
    }

    // Moving away and back gives the image as it was; moving changes it.
    std::vector<uint8_t> original = image.memory;
    uint64_t away = image.preferredBase + 0x7650000;
    ASSERT_TRUE(RelocatePeImage(&image, away, &error)) << error;
    EXPECT_NE(image.memory, original);
    ASSERT_TRUE(RelocatePeImage(&image, image.preferredBase, &error)) << error;
    EXPECT_EQ(image.memory, original);

    // Every import has a stub; one without stops the binding with its name.
    Machine machine(c.machine == kMachineX86 ? Cpu::X86 : Cpu::Arm64);
    image.base = machine.PlaceImage(image.memory.size(), image.preferredBase);
    EXPECT_TRUE(BindImports(&machine, &image, "/x/" + std::string(c.name), &error)) << error;
    image.imports.back().name = "NoSuchCall";
    EXPECT_FALSE(BindImports(&machine, &image, "/x/" + std::string(c.name), &error));
    EXPECT_NE(error.find("!NoSuchCall is imported but has no stub"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(, Dlls,
                         testing::Values(DllCase{"spi", &gSpi, kMachineX86}, DllCase{"spha", &gSpha, kMachineArm64}),
                         [](const testing::TestParamInfo<DllCase>& info) { return std::string(info.param.name); });

// A DLL cut short in its headers or its sections is refused, never read past its end.
TEST(DamagedDlls, AreRefused) {
    for (const std::string* path : {&gSpi, &gSpha}) {
        std::string file = ReadFile(*path);
        ASSERT_FALSE(file.empty()) << *path << " is missing: build the Windows presets";
        for (size_t cut : {(size_t)0, (size_t)2, (size_t)0x3C, (size_t)0x80, (size_t)0x100, (size_t)0x200,
                           file.size() / 2}) {
            PeImage image;
            std::string error;
            // Copied so that a read past the cut would leave the string's own bytes.
            std::vector<char> cutCopy(file.begin(), file.begin() + (long)cut);
            EXPECT_FALSE(ReadPeImage(std::string(cutCopy.begin(), cutCopy.end()), &image, &error))
                << *path << " cut at " << cut;
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    if (argc >= 3) {
        gSpi = argv[1];
        gSpha = argv[2];
    }
    return RUN_ALL_TESTS();
}
