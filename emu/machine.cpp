/*
 * Runs 32-bit x86 or ARM64 code in a Unicorn CPU whose memory is one host mapping, laid out as
 * stub slots, thread block, stack, then images and heap. Call builds a frame that returns to slot
 * 0, and Run starts the CPU until it stops at a slot. Dispatch answers that slot with a host
 * function and gives Run the address to resume at, so a stub may itself use Call. Images must be
 * placed before the first Alloc, because the heap begins behind them. Faults, broken calling
 * conventions and heap damage that the checks notice end the process through EmuFatal.
 */
#include "machine.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <unicorn/unicorn.h>

#include "../core/little_endian.h"

namespace {

// The arena: below 4 GiB on x86; above it on ARM64, so that a pointer cut to 32 bits
// anywhere in the DLL faults instead of working by chance.
const uint64_t kArenaBaseX86 = 0x20000000;
const uint64_t kArenaBaseArm64 = 0x200000000;
const uint64_t kArenaBytes = 512ull << 20;
// Slot 0 is the return address of Call, slot 1 the progress trampoline, and stubs start at slot 2.
// The 64 KiB area holds 4096 slots, thus at most 4094 stubs.
const uint64_t kSlotBytes = 16;
const uint64_t kStubArea = 64 << 10;
const uint64_t kThreadBlock = kStubArea;  // ARM64 x18
const uint64_t kStackBottom = kThreadBlock + (64 << 10);
const uint64_t kStackBytes = 1 << 20;
const uint64_t kGuardBytes = 16;          // behind every heap block, checked when it goes
const uint8_t kGuardByte = 0xFD;
const uint8_t kFreshByte = 0xCD;          // new blocks that are not zeroed
const uint8_t kFreedByte = 0xDD;          // freed blocks, so that a late read shows
const uint64_t kFillLimit = 1 << 20;      // fresh and freed fills stop there

// Division instead of a bit mask, so any nonzero alignment works: 17 aligned to 16 gives 32, while
// 0 and 32 stay as they are.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::string Hex(uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

// The faulting access that the emulator reported last, for the message.
struct Fault {
    // Tells a fault at address 0 from an error that involved no invalid access, such as an illegal
    // instruction.
    bool seen = false;
    uint64_t address = 0;
    int type = 0;
};
// Global because the hook gets no user data. Run clears it before each start, so a message can't
// show the address of an earlier run.
Fault gFault;

// Returning false tells Unicorn that the access was not repaired, so uc_emu_start ends with an
// error that Run turns into the message.
bool RecordFault(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void*) {
    gFault.seen = true;
    gFault.address = address;
    gFault.type = type;
    return false;
}

// Registers that a function must hand back unchanged. Call fills them with marks and compares
// afterwards; the stack pointer has its own check there.
const int kX86Saved[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
const int kArm64Saved[] = {UC_ARM64_REG_X19, UC_ARM64_REG_X20, UC_ARM64_REG_X21, UC_ARM64_REG_X22,
                           UC_ARM64_REG_X23, UC_ARM64_REG_X24, UC_ARM64_REG_X25, UC_ARM64_REG_X26,
                           UC_ARM64_REG_X27, UC_ARM64_REG_X28, UC_ARM64_REG_X29};
// Used in both directions: Call loads the arguments of a DLL function here and StubArgument reads
// those of a stub.
const int kArm64Arguments[] = {UC_ARM64_REG_X0, UC_ARM64_REG_X1, UC_ARM64_REG_X2, UC_ARM64_REG_X3,
                               UC_ARM64_REG_X4, UC_ARM64_REG_X5, UC_ARM64_REG_X6, UC_ARM64_REG_X7};

}  // namespace

// Does not return, so callers need no path for failure. _exit skips destructors and the usual
// flushing, hence the explicit fflush calls.
void EmuFatal(const std::string& reason) {
    fflush(stdout);
    fprintf(stderr, "morvemu: %s\n", reason.c_str());
    fflush(stderr);
    _exit(4);
}

uint64_t StubCall::Arg(int index) const { return machine->StubArgument(sp, index); }

// On x86 sp points at the return address, so argument 2 lies at sp + 12. On ARM64 the first eight
// are read from the live registers and argument 9 lies at sp + 8; a stub that calls into the DLL
// can still read its own because Call restores the registers.
uint64_t Machine::StubArgument(uint64_t sp, int index) {
    if (cpu_ == Cpu::X86) return Read32(sp + 4 + 4 * (uint64_t)index);
    if (index < 8) return Register(kArm64Arguments[index]);
    return ReadPointer(sp + 8 * (uint64_t)(index - 8));
}

Machine::Machine(Cpu cpu) : cpu_(cpu) {
    base_ = cpu == Cpu::X86 ? kArenaBaseX86 : kArenaBaseArm64;
    size_ = kArenaBytes;
    uc_err error = cpu == Cpu::X86 ? uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) : uc_open(UC_ARCH_ARM64, UC_MODE_ARM, &uc_);
    if (error != UC_ERR_OK) EmuFatal(std::string("the CPU emulator does not start: ") + uc_strerror(error));
    // MAP_NORESERVE lets the 512 MiB cost real memory only where pages are touched. Anonymous
    // pages start as zeros, which the ARM64 stub slots rely on.
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) EmuFatal("no memory for the emulated address space");
    arena_ = static_cast<uint8_t*>(memory);
    // The emulator works directly on the arena, so what a stub writes through a Host pointer is
    // visible to the DLL without copying.
    error = uc_mem_map_ptr(uc_, base_, size_, UC_PROT_ALL, arena_);
    if (error != UC_ERR_OK) EmuFatal(std::string("the emulated address space cannot be mapped: ") + uc_strerror(error));
    uc_hook hook;
    // A begin above the end (1, 0) makes the hook cover the whole address space.
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, (void*)&RecordFault, nullptr, 1, 0);

    // Code that reaches a stub slot without the emulator stopping there faults at once:
    // ud2 on x86, udf (zeros) on ARM64.
    if (cpu == Cpu::X86)
        for (uint64_t at = 0; at < kStubArea; at += 2) {
            arena_[at] = 0x0F;
            arena_[at + 1] = 0x0B;
        }
    if (cpu == Cpu::Arm64) {
        uint64_t value = 3u << 20;  // FP and SIMD allowed
        uc_reg_write(uc_, UC_ARM64_REG_CPACR_EL1, &value);
        // The thread block: NT_TIB's stack base, stack limit and self pointer.
        uint64_t block = base_ + kThreadBlock;
        WritePointer(block + 0x08, base_ + kStackBottom + kStackBytes);
        WritePointer(block + 0x10, base_ + kStackBottom);
        WritePointer(block + 0x30, block);
    }
    // Leaves 64 bytes unused between the outermost frame and the heap start.
    stackTop_ = base_ + kStackBottom + kStackBytes - 64;
    heapStart_ = base_ + kStackBottom + kStackBytes;
    free_[heapStart_] = base_ + size_ - heapStart_;
    // With exits enabled, uc_emu_start stops at the listed addresses and ignores its "until"
    // argument, which is why Run can pass 0.
    uc_ctl_exits_enable(uc_);
    uint64_t exits[] = {base_, base_ + kSlotBytes};
    uc_ctl_set_exits(uc_, exits, 2);
}

Machine::~Machine() {
    // The emulator goes first, since it still refers to the arena memory.
    if (uc_ != nullptr) uc_close(uc_);
    if (arena_ != nullptr) munmap(arena_, size_);
}

// Takes the first 64 KiB boundary at or after the heap start, or the next one if that is the
// address to avoid, then moves the heap behind the image. On x86 the first candidate is
// 0x20120000; if that is avoided, an image of 0x12345 bytes goes to 0x20130000 and the heap starts
// at 0x20150000.
uint64_t Machine::PlaceImage(uint64_t imageBytes, uint64_t avoid) {
    if (!blocks_.empty()) EmuFatal("the DLL must be placed before anything is allocated");
    uint64_t at = AlignUp(heapStart_, 64 << 10);
    if (at == avoid) at += 64 << 10;
    uint64_t end = AlignUp(at + imageBytes, 64 << 10);
    // An end equal to the arena's end is refused too, as it would leave a free range of length
    // zero.
    if (end >= base_ + size_) EmuFatal("the DLL does not fit the emulated address space");
    heapStart_ = end;
    free_.clear();
    free_[heapStart_] = base_ + size_ - heapStart_;
    return at;
}

uint64_t Machine::AddStub(const char* name, int argCount, StubFunction function) {
    // Counted before the push, so the first stub gets slot 2 and Dispatch finds it at index 0.
    uint64_t slot = stubs_.size() + 2;
    if ((slot + 1) * kSlotBytes > kStubArea) EmuFatal("too many stubs");
    stubs_.push_back(Stub{name, argCount, function});
    std::vector<uint64_t> exits;
    for (uint64_t i = 0; i < stubs_.size() + 2; i++) exits.push_back(base_ + i * kSlotBytes);
    // The call replaces the whole exit list, so slots 0 and 1 have to be passed again with every
    // stub.
    uc_ctl_set_exits(uc_, exits.data(), exits.size());
    return base_ + slot * kSlotBytes;
}

uint64_t Machine::ProgressTrampoline() const { return base_ + kSlotBytes; }

// Null unless the whole range lies in the arena. The offset is checked first and the length
// compared with what remains, so a huge length can't wrap around and pass. Zero bytes at the very
// end are accepted.
uint8_t* Machine::Host(uint64_t guest, uint64_t bytes) {
    if (guest < base_ || guest - base_ > size_ || bytes > size_ - (guest - base_)) return nullptr;
    return arena_ + (guest - base_);
}

// Little-endian values of a stub's arguments and records; outside the arena the run stops.
uint64_t Machine::ReadValue(uint64_t guest, unsigned bytes) {
    uint8_t* at = Host(guest, bytes);
    if (at == nullptr) EmuFatal("a stub read outside the emulated memory at " + Hex(guest));
    return ReadLittleEndian(at, bytes);
}

void Machine::WriteValue(uint64_t guest, unsigned bytes, uint64_t value) {
    uint8_t* at = Host(guest, bytes);
    if (at == nullptr) EmuFatal("a stub wrote outside the emulated memory at " + Hex(guest));
    WriteLittleEndian(at, bytes, value);
}

uint32_t Machine::Read32(uint64_t guest) { return (uint32_t)ReadValue(guest, 4); }
void Machine::Write32(uint64_t guest, uint32_t value) { WriteValue(guest, 4, value); }
uint64_t Machine::ReadPointer(uint64_t guest) { return ReadValue(guest, pointerBytes()); }
void Machine::WritePointer(uint64_t guest, uint64_t value) { WriteValue(guest, pointerBytes(), value); }

// Reads up to the terminator, which is not returned. Each unit is checked, so an unterminated text
// stops the run at the arena's end.
std::u16string Machine::ReadWide(uint64_t guest) {
    std::u16string text;
    for (uint64_t at = guest;; at += 2) {
        uint8_t* unit = Host(at, 2);
        if (unit == nullptr) EmuFatal("a text at " + Hex(guest) + " runs outside the emulated memory");
        char16_t value = (char16_t)ReadLittle16(unit);
        if (value == 0) return text;
        text += value;
    }
}

std::string Machine::ReadNarrow(uint64_t guest) {
    std::string text;
    for (uint64_t at = guest;; at++) {
        uint8_t* byte = Host(at, 1);
        if (byte == nullptr) EmuFatal("a text at " + Hex(guest) + " runs outside the emulated memory");
        if (*byte == 0) return text;
        text += (char)*byte;
    }
}

// The block belongs to the caller, who releases it with Free and BlockKind::Host. A count of 0
// still gives a distinct address.
uint64_t Machine::CopyIn(const void* bytes, size_t count) {
    uint64_t guest = Alloc(count, BlockKind::Host, false);
    if (guest == 0) EmuFatal("the emulated memory is full");
    if (count != 0) memcpy(Host(guest, count), bytes, count);
    return guest;
}

// First fit from the lowest address; 0 if no range is large enough. A request for 20 bytes takes
// 48: 32 after rounding plus 16 of guard. Sizes in multiples of 16 keep the blocks aligned to 16.
uint64_t Machine::Alloc(uint64_t bytes, BlockKind kind, bool zeroed) {
    // Keeps the rounding below from overflowing on enormous sizes.
    if (bytes > size_) return 0;
    uint64_t whole = AlignUp(bytes, 16) + kGuardBytes;
    for (auto range = free_.begin(); range != free_.end(); ++range) {
        if (range->second < whole) continue;
        uint64_t guest = range->first;
        uint64_t rest = range->second - whole;
        free_.erase(range);
        if (rest != 0) free_[guest + whole] = rest;
        uint8_t* at = Host(guest, whole);
        // Zeroing covers the full size, because reused memory still holds the freed pattern; only
        // the debug fill may stop early.
        if (zeroed)
            memset(at, 0, bytes);
        else
            memset(at, kFreshByte, bytes < kFillLimit ? bytes : kFillLimit);
        // The guard begins right behind the last requested byte, padding included, so even an
        // overrun of one byte leaves a trace.
        memset(at + bytes, kGuardByte, whole - bytes);
        blocks_[guest] = Block{bytes, kind};
        return guest;
    }
    return 0;
}

// Repeats the size calculation of Alloc, so the two must change together. For a block of 20 bytes,
// offsets 20 to 47 must still hold the guard byte.
void Machine::CheckGuard(uint64_t guest, const Block& block, const char* action) {
    uint64_t whole = AlignUp(block.size, 16) + kGuardBytes;
    uint8_t* at = Host(guest, whole);
    for (uint64_t i = block.size; i < whole; i++)
        if (at[i] != kGuardByte)
            EmuFatal(std::string("a heap block of ") + std::to_string(block.size) + " bytes at " + Hex(guest) +
                     " was written past its end (seen when it was " + action + ")");
}

static const char* KindName(BlockKind kind) {
    return kind == BlockKind::Heap ? "process heap" : kind == BlockKind::Local ? "local memory" : "host";
}

// The address must be the start of a live block of the same kind. Address 0 is no block and stops
// the run, so a stub that accepts null must filter it before.
void Machine::Free(uint64_t guest, BlockKind kind) {
    auto found = blocks_.find(guest);
    if (found == blocks_.end() || found->second.kind != kind)
        EmuFatal(std::string("freeing ") + Hex(guest) + ", which is no live block of the " + KindName(kind));
    // Must come before the fill, which overwrites the guard.
    CheckGuard(guest, found->second, "freed");
    uint64_t whole = AlignUp(found->second.size, 16) + kGuardBytes;
    memset(Host(guest, whole), kFreedByte, whole < kFillLimit ? whole : kFillLimit);
    blocks_.erase(found);
    // Back into the free ranges, joined with its neighbours.
    uint64_t start = guest, length = whole;
    // The first free range behind the block. With free ranges 0x100 to 0x130 and 0x160 to 0x1A0,
    // freeing 0x130 to 0x160 joins both into one range at 0x100 of length 0xA0.
    auto next = free_.lower_bound(guest);
    if (next != free_.end() && next->first == guest + whole) {
        length += next->second;
        // erase returns the range after it, so std::prev below still finds the one in front of the
        // block.
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto before = std::prev(next);
        if (before->first + before->second == guest) {
            start = before->first;
            length += before->second;
            free_.erase(before);
        }
    }
    free_[start] = length;
}

// Moves the block on success, even when it shrinks, so old addresses become invalid. Bytes gained
// by growing are not zeroed.
uint64_t Machine::Resize(uint64_t guest, uint64_t bytes, BlockKind kind) {
    auto found = blocks_.find(guest);
    if (found == blocks_.end() || found->second.kind != kind)
        EmuFatal(std::string("resizing ") + Hex(guest) + ", which is no live block of the " + KindName(kind));
    CheckGuard(guest, found->second, "resized");
    uint64_t old = found->second.size;
    // The old block is still live here, so both must fit at the same time.
    uint64_t moved = Alloc(bytes, kind, false);
    if (moved == 0) return 0;  // the old block stays as it was
    memcpy(Host(moved, bytes), Host(guest, old), old < bytes ? old : bytes);
    Free(guest, kind);
    return moved;
}

bool Machine::IsBlock(uint64_t guest, BlockKind kind) const {
    auto found = blocks_.find(guest);
    return found != blocks_.end() && found->second.kind == kind;
}

// 0 means either no block or an empty one; IsBlock tells them apart.
uint64_t Machine::BlockSize(uint64_t guest) const {
    auto found = blocks_.find(guest);
    return found == blocks_.end() ? 0 : found->second.size;
}

void Machine::CountBlocks(BlockKind kind, uint64_t* count, uint64_t* bytes) const {
    *count = 0;
    *bytes = 0;
    // Sums the requested sizes, without padding and guards.
    for (const auto& [guest, block] : blocks_)
        if (block.kind == kind) {
            ++*count;
            *bytes += block.size;
        }
}

uint64_t Machine::Register(int id) {
    // Starts at zero because reading a 32-bit register fills only part of the variable.
    uint64_t value = 0;
    uc_reg_read(uc_, id, &value);
    return cpu_ == Cpu::X86 ? (uint32_t)value : value;
}

void Machine::SetRegister(int id, uint64_t value) { uc_reg_write(uc_, id, &value); }

// Arguments go in as the platform's convention wants them, with the sentinel as return address.
// After Run, the stack pointer and the callee-saved registers are checked before the result is
// handed back.
uint64_t Machine::Call(uint64_t function, const std::vector<uint64_t>& args, const std::string& what) {
    // A call from inside a stub keeps the interrupted call's registers for its return.
    uc_context* outer = nullptr;
    uint64_t sp = stackTop_;
    if (depth_ > 0) {
        uc_context_alloc(uc_, &outer);
        uc_context_save(uc_, outer);
        // Starts the nested frame 256 bytes below the interrupted one, so it does not overwrite
        // that one's stack.
        sp = StackPointer() - 256;
    }
    sp &= ~(uint64_t)15;
    const uint64_t sentinel = base_;
    uint64_t expectedSp;
    std::vector<std::pair<int, uint64_t>> saved;
    if (cpu_ == Cpu::X86) {
        sp -= 4 * args.size();
        for (size_t i = 0; i < args.size(); i++) Write32(sp + 4 * i, (uint32_t)args[i]);
        sp -= 4;
        Write32(sp, (uint32_t)sentinel);
        // A stdcall function pops its own arguments: with two, ESP must end 12 above sp, 4 for the
        // return address and 8 for the arguments. A cdecl function would end at sp + 4 and be
        // reported as having popped 0 bytes.
        expectedSp = sp + 4 + 4 * args.size();
        SetRegister(UC_X86_REG_ESP, sp);
        // The id in the mark makes each value different, so two registers restored in swapped
        // order are noticed too.
        for (int id : kX86Saved) saved.emplace_back(id, 0x5A5A0000u + (uint32_t)id);
    } else {
        size_t onStack = args.size() > 8 ? args.size() - 8 : 0;
        // Nine arguments put one on the stack, rounded up to 16 bytes to keep SP aligned. The
        // callee doesn't pop it, so SP must come back unchanged.
        sp -= AlignUp(8 * onStack, 16);
        for (size_t i = 0; i < args.size(); i++) {
            if (i < 8)
                SetRegister(kArm64Arguments[i], args[i]);
            else
                WritePointer(sp + 8 * (i - 8), args[i]);
        }
        expectedSp = sp;
        SetRegister(UC_ARM64_REG_SP, sp);
        SetRegister(UC_ARM64_REG_LR, sentinel);
        SetRegister(UC_ARM64_REG_X18, base_ + kThreadBlock);
        for (int id : kArm64Saved) saved.emplace_back(id, 0x5A5A5A5A00000000ull + (uint64_t)id);
    }
    for (const auto& [id, value] : saved) SetRegister(id, value);

    depth_++;
    Run(function, what);
    depth_--;
    // Read before the context is restored, which would overwrite the result register.
    uint64_t result = cpu_ == Cpu::X86 ? Register(UC_X86_REG_EAX) : Register(UC_ARM64_REG_X0);

    uint64_t spAfter = StackPointer();
    if (spAfter != expectedSp) {
        if (cpu_ == Cpu::X86)
            EmuFatal(what + " returned having popped " + std::to_string((int64_t)(spAfter - sp) - 4) +
                     " bytes of arguments, not " + std::to_string(4 * args.size()) + " (stdcall)");
        EmuFatal(what + " returned with the stack pointer at " + Hex(spAfter) + ", not " + Hex(expectedSp));
    }
    for (const auto& [id, value] : saved)
        if (Register(id) != (cpu_ == Cpu::X86 ? (uint32_t)value : value))
            EmuFatal(what + " returned without restoring a callee-saved register");
    if (outer != nullptr) {
        // Brings back registers only; whatever the nested call wrote to memory stays.
        uc_context_restore(uc_, outer);
        uc_context_free(outer);
    }
    return result;
}

uint64_t Machine::StackPointer() { return Register(cpu_ == Cpu::X86 ? (int)UC_X86_REG_ESP : (int)UC_ARM64_REG_SP); }

// Alternates between emulated code and host stubs until the code returns to the sentinel. The
// zeros passed to uc_emu_start set no limit on time or instructions, so an endless loop in the DLL
// doesn't end here.
void Machine::Run(uint64_t pc, const std::string& what) {
    const uint64_t sentinel = base_;
    for (;;) {
        gFault = Fault();
        uc_err error = uc_emu_start(uc_, pc, 0, 0, 0);
        uint64_t at = Register(cpu_ == Cpu::X86 ? (int)UC_X86_REG_EIP : (int)UC_ARM64_REG_PC);
        if (error != UC_ERR_OK) {
            std::string reason = what + " faulted: " + uc_strerror(error) + " at " + Hex(at);
            if (gFault.seen) reason += ", accessing " + Hex(gFault.address);
            EmuFatal(reason);
        }
        if (at == sentinel) return;
        uint64_t slot = (at - base_) / kSlotBytes;
        // Accepts only the exact start of a slot in use: base + 0x30 is slot 3, the second stub.
        // An address below the base wraps in the subtraction, so it is rejected by its own test.
        if (at < base_ || (at - base_) % kSlotBytes != 0 || slot < 1 || slot >= stubs_.size() + 2)
            EmuFatal(what + " stopped at " + Hex(at) + ", which is no stub");
        pc = Dispatch(slot);
    }
}

// Plays the callee's part: runs the host function, stores its result, and returns the address at
// which the DLL goes on. The stack pointer is captured first, since arguments and the return
// address are found from it.
uint64_t Machine::Dispatch(uint64_t slot) {
    StubCall call{this, nullptr, StackPointer()};
    uint64_t result;
    int argCount;
    if (slot == 1) {
        // The progress trampoline: (numerator, denominator, host value) to the host.
        call.name = "the progress callback";
        argCount = 3;
        if (progress == nullptr) EmuFatal("the plug-in called a progress callback that the host did not give");
        // A 32-bit host value is sign-extended, so 0xFFFFFFFF reaches the host as -1.
        int64_t hostValue = cpu_ == Cpu::X86 ? (int64_t)(int32_t)call.Arg(2) : (int64_t)call.Arg(2);
        result = (uint32_t)progress((int32)call.Arg(0), (int32)call.Arg(1), (intptr)hostValue);
    } else {
        const Stub& stub = stubs_[slot - 2];
        call.name = stub.name.c_str();
        argCount = stub.argCount;
        result = stub.function(call);
    }
    if (cpu_ == Cpu::X86) {
        uint64_t back = Read32(call.sp);
        SetRegister(UC_X86_REG_EAX, (uint32_t)result);
        // Pops as stdcall does: three arguments move ESP by 16. A wrong argCount in AddStub would
        // therefore shift the DLL's stack on x86, while ARM64 does not use the count.
        SetRegister(UC_X86_REG_ESP, call.sp + 4 + 4 * (uint64_t)argCount);
        return back;
    }
    SetRegister(UC_ARM64_REG_X0, result);
    // Still the stub's own return address, even if the stub used Call, because that restored the
    // link register.
    return Register(UC_ARM64_REG_LR);
}
