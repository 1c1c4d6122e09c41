// The CPU emulator (Unicorn) around one plug-in DLL for x86 or ARM64: its memory, the
// calls from the host into the DLL with the processor's convention and their checks, and
// the calls from the DLL into the system, which stop the emulator at a stub address and
// run a host function (imports.cpp).
//
// Emulated memory is one arena of host memory mapped into the emulator at a base of the
// processor's address space, so a guest address and its host pointer differ by a constant:
//   stub slots (16 bytes each; slot 0 is where the host's calls return, slot 1 the
//   progress trampoline) | ARM64 thread block (x18) | stack | the DLL | heap
// Everything runs on the host's one thread; nothing here is locked.
#ifndef MORVANE_EMU_MACHINE_H
#define MORVANE_EMU_MACHINE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "../core/host_interface.h"

struct uc_struct;

enum class Cpu { X86, Arm64 };

class Machine;

// A call from the DLL into a stub: its arguments, and the machine it runs on.
struct StubCall {
    Machine* machine;
    const char* name;
    uint64_t sp;       // the stack pointer when the stub was reached
    uint64_t Arg(int index) const;
};

typedef uint64_t (*StubFunction)(StubCall& call);

// How a block of the heap came to be: blocks of the process heap and local memory are
// told apart, so that freeing one as the other stops the run.
enum class BlockKind { Heap, Local, Host };

// Stops the run: prints "morvemu: " and the reason on standard error and exits with
// status 4, after flushing what the commands printed.
[[noreturn]] void EmuFatal(const std::string& reason);

class Machine {
  public:
    explicit Machine(Cpu cpu);
    ~Machine();

    Cpu cpu() const { return cpu_; }
    unsigned pointerBytes() const { return cpu_ == Cpu::X86 ? 4 : 8; }

    // Where the DLL goes: 64 KiB-aligned, imageBytes long, never at avoid (its preferred
    // base, so that relocation is always exercised). Before anything is allocated.
    uint64_t PlaceImage(uint64_t imageBytes, uint64_t avoid);
    // The guest address of a new stub slot that runs function with argCount arguments
    // (x86: the callee pops 4 bytes per argument).
    uint64_t AddStub(const char* name, int argCount, StubFunction function);

    // Memory. Host() is null unless the whole range lies in the arena.
    uint8_t* Host(uint64_t guest, uint64_t bytes);
    uint64_t ReadPointer(uint64_t guest);
    void WritePointer(uint64_t guest, uint64_t value);
    uint32_t Read32(uint64_t guest);
    void Write32(uint64_t guest, uint32_t value);
    // A terminated text at guest, its terminator not included; stops the run when it
    // runs past the arena.
    std::u16string ReadWide(uint64_t guest);
    std::string ReadNarrow(uint64_t guest);
    // Copies bytes into a new Host block; its address.
    uint64_t CopyIn(const void* bytes, size_t count);

    // The heap. Alloc is 0 when the arena is full. Free and Resize stop the run on an
    // address that is no live block of that kind, or on a block whose guard bytes behind
    // its end were overwritten.
    uint64_t Alloc(uint64_t bytes, BlockKind kind, bool zeroed);
    uint64_t Resize(uint64_t guest, uint64_t bytes, BlockKind kind);
    void Free(uint64_t guest, BlockKind kind);
    bool IsBlock(uint64_t guest, BlockKind kind) const;
    uint64_t BlockSize(uint64_t guest) const;
    // Live blocks of one kind: their count and bytes.
    void CountBlocks(BlockKind kind, uint64_t* count, uint64_t* bytes) const;

    // Calls a function of the DLL with the processor's convention and returns what it
    // returns (x86: EAX, zero-extended; ARM64: X0). Stops the run when the function
    // does not return the stack pointer and the callee-saved registers as they were
    // (x86: popping exactly 4 bytes per argument), or when the emulator faults. May be
    // called from inside a stub.
    uint64_t Call(uint64_t function, const std::vector<uint64_t>& args, const std::string& what);

    // Argument index of the stub call whose stack pointer was sp: x86 on the stack above
    // the return address, ARM64 in x0 to x7 and then on the stack.
    uint64_t StubArgument(uint64_t sp, int index);

    // The progress callback of the export call under way, reached through slot 1.
    ProgressCallback progress = nullptr;
    uint64_t ProgressTrampoline() const;

  private:
    struct Block {
        uint64_t size;
        BlockKind kind;
    };
    struct Stub {
        std::string name;
        int argCount;
        StubFunction function;
    };

    uint64_t Register(int id);
    void SetRegister(int id, uint64_t value);
    uint64_t StackPointer();
    uint64_t ReadValue(uint64_t guest, unsigned bytes);
    void WriteValue(uint64_t guest, unsigned bytes, uint64_t value);
    void Run(uint64_t pc, const std::string& what);
    uint64_t Dispatch(uint64_t slot);
    void CheckGuard(uint64_t guest, const Block& block, const char* action);

    Cpu cpu_;
    uc_struct* uc_ = nullptr;
    uint8_t* arena_ = nullptr;
    uint64_t base_ = 0;         // guest address of the arena
    uint64_t size_ = 0;
    uint64_t stackTop_ = 0;
    uint64_t heapStart_ = 0;
    std::vector<Stub> stubs_;   // slot n + 2
    std::map<uint64_t, Block> blocks_;      // live heap blocks by guest address
    std::map<uint64_t, uint64_t> free_;     // free ranges of the heap: address, length
    int depth_ = 0;             // calls under way, nested through stubs
};

#endif
