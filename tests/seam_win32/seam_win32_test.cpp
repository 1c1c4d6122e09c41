// The product's seam (core/sys_win32.cpp) on the system itself, under wine64: the pipes of
// SysCreatePipe, the one wait over a process and its pipes, and one entry's facts, where
// the unit tests' fake and the stand-in only claim how Windows behaves. Each case of the
// pipes starts this program again as the command (the "child" forms below), or writes into
// the pipe itself.
//
//   seam_win32_test                 runs every case; exit status 0 when all pass
//   seam_win32_test child ...       one command of the cases (see RunChild)
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "../../core/plugin.h"
#include "../../core/sys.h"

const PluginIdentity kPluginIdentity = {"00IN", "seam_win32_test", u"seam_win32_test", nullptr, nullptr};

namespace {

// The byte at position i of what a command writes: a pattern that a lost, doubled or
// reordered piece shows.
char PatternByte(size_t i) { return (char)('a' + (i * 7 + i / 4099) % 26); }

void WriteAll(HANDLE to, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        DWORD put = 0;
        if (!WriteFile(to, bytes.data() + done, (DWORD)(bytes.size() - done), &put, nullptr)) ExitProcess(90);
        done += put;
    }
}

// child out N: N pattern bytes on standard output, then the end.
// child both N: N pattern bytes on standard output and "E" N times on standard error.
// child sleep MS CODE: nothing written; ends with CODE after MS milliseconds.
// child hello-then-sleep MS: "hello" on standard output, then MS milliseconds asleep.
int RunChild(int argc, wchar_t** argv) {
    std::wstring form = argc > 2 ? argv[2] : L"";
    unsigned long number = argc > 3 ? wcstoul(argv[3], nullptr, 10) : 0;
    std::string pattern;
    for (size_t i = 0; form != L"sleep" && i < number; i++) pattern.push_back(PatternByte(i));
    if (form == L"out") {
        WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), pattern);
    } else if (form == L"both") {
        WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), pattern);
        WriteAll(GetStdHandle(STD_ERROR_HANDLE), std::string(number, 'E'));
    } else if (form == L"sleep") {
        Sleep(number);
        return argc > 4 ? (int)wcstoul(argv[4], nullptr, 10) : 0;
    } else if (form == L"hello-then-sleep") {
        WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), "hello");
        Sleep(number);
    } else {
        return 2;
    }
    return 0;
}

std::vector<std::string> gFailures;

void Expect(bool holds, const std::string& what) {
    if (!holds) gFailures.push_back(what);
}

std::wstring gSelf;  // this program's path

// Starts this program as a command of the cases, its output and error output the ends given.
SysProcess StartChild(const std::wstring& arguments, SysHandle output, SysHandle error) {
    std::wstring line = L"\"" + gSelf + L"\" child " + arguments;
    std::u16string units(line.begin(), line.end());
    SysProcess process = {nullptr, nullptr};
    if (!SysCreateProcess(nullptr, &units[0], SysCreateDefaultErrorMode, SysShowHide, output, error, &process)) {
        fprintf(stderr, "cannot start the command: error %lu\n", GetLastError());
        ExitProcess(3);
    }
    SysCloseHandle(process.thread);
    return process;
}

struct Pipe {
    SysHandle read = nullptr;
    SysHandle write = nullptr;
    Pipe(uint32 size = 4096) {
        if (!SysCreatePipe(&read, &write, size)) {
            fprintf(stderr, "SysCreatePipe: error %lu\n", GetLastError());
            ExitProcess(3);
        }
    }
    void CloseWrite() {
        if (write != nullptr) SysCloseHandle(write);
        write = nullptr;
    }
    ~Pipe() {
        CloseWrite();
        if (read != nullptr) SysCloseHandle(read);
    }
};

// Watches of pipes, each with a chunk of its own, and everything that their waits gave.
// The watches lie side by side and never move: a read may be pending in each.
struct Watches {
    std::vector<SysPipeWatch> watch;
    std::vector<std::vector<uint8>> chunk;
    std::vector<std::string> taken;
    Watches(std::vector<SysHandle> pipes, uint32 capacity = 4096)
        : watch(pipes.size()), chunk(pipes.size(), std::vector<uint8>(capacity)), taken(pipes.size()) {
        for (size_t i = 0; i < pipes.size(); i++) {
            watch[i] = SysPipeWatch{};
            watch[i].pipe = pipes[i];
            watch[i].buffer = chunk[i].data();
            watch[i].capacity = capacity;
        }
    }
    uint32 Wait(SysHandle process, uint32 milliseconds) {
        uint32 result = SysWaitForProcessOrPipes(process, watch.data(), (uint32)watch.size(), milliseconds);
        Take();
        return result;
    }
    void Take() {
        for (size_t i = 0; i < watch.size(); i++) taken[i].append((const char*)chunk[i].data(), watch[i].got);
    }
    void End() {
        for (SysPipeWatch& one : watch) SysEndPipeWatch(&one);
        Take();  // what an ended read took before its cancel reached it, if anything
        for (SysPipeWatch& one : watch) one.got = 0;
    }
    ~Watches() { End(); }
};

// Waits until every watch has closed, the bytes taken as they come; false when a wait
// gives anything but a pipe's news or the process's end, or the pipes stay open longer
// than the deadline of each wait.
bool TakeUntilClosed(SysHandle process, Watches* watches, uint32 milliseconds) {
    for (;;) {
        bool open = false;
        for (const SysPipeWatch& one : watches->watch) open |= !one.closed;
        if (!open) return true;
        uint32 result = watches->Wait(process, milliseconds);
        if (result == SysWaitObject0) process = nullptr;  // ended: only the pipes are left to wait for
        else if (result != SysWaitPipe) return false;
    }
}

std::string Pattern(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; i++) bytes.push_back(PatternByte(i));
    return bytes;
}

// Bytes that a command writes end the wait at once, long before the command ends.
void BytesEndTheWait() {
    Pipe pipe;
    SysProcess child = StartChild(L"hello-then-sleep 30000", pipe.write, nullptr);
    pipe.CloseWrite();
    Watches out({pipe.read});
    uint32 result = out.Wait(child.process, 20000);
    Expect(result == SysWaitPipe, "bytes: the wait ends with the pipe's news (it gave " + std::to_string(result) + ")");
    Expect(out.taken[0] == "hello" && !out.watch[0].closed, "bytes: the wait gives \"hello\" and the pipe is open");
    SysTerminateProcess(child.process, 1);
    SysCloseHandle(child.process);
}

// A process's end ends the wait while a pipe stays open (its writer is held here).
void ProcessEndEndsTheWait() {
    Pipe pipe;
    SysProcess child = StartChild(L"sleep 50 7", nullptr, nullptr);
    Watches out({pipe.read});
    uint32 result = out.Wait(child.process, 20000);
    uint32 code = 0;
    Expect(result == SysWaitObject0, "process end: the wait ends with the process's end");
    Expect(SysGetExitCodeProcess(child.process, &code) && code == 7, "process end: the process has ended with 7");
    Expect(out.watch[0].got == 0 && !out.watch[0].closed, "process end: the pipe gave nothing and is open");
    SysCloseHandle(child.process);
}

// The last writer's close ends the wait with closed, without a process, without a deadline.
void ClosedPipeEndsTheWait() {
    Pipe pipe;
    Watches out({pipe.read});
    Expect(out.Wait(nullptr, 0) == SysWaitTimeout && out.watch[0].got == 0,
           "closed: an open, empty pipe gives nothing at once");
    pipe.CloseWrite();
    uint32 result = out.Wait(nullptr, SysInfinite);
    Expect(result == SysWaitPipe && out.watch[0].closed && out.watch[0].got == 0, "closed: the wait ends with closed");
}

// The deadline ends the wait, not before it has passed on the clock.
void DeadlineEndsTheWait() {
    Pipe pipe;
    SysProcess child = StartChild(L"sleep 30000 0", nullptr, nullptr);
    Watches out({pipe.read});
    DWORD start = GetTickCount();
    uint32 result = out.Wait(child.process, 300);
    DWORD waited = GetTickCount() - start;
    Expect(result == SysWaitTimeout, "deadline: the wait ends with the deadline");
    // GetTickCount moves in steps of the system's tick (up to 16 ms).
    Expect(waited + 16 >= 300, "deadline: the wait lasted its deadline (" + std::to_string(waited) + " ms)");
    SysTerminateProcess(child.process, 1);
    SysCloseHandle(child.process);
}

// A command that writes far more than the pipe holds, on both pipes at once, is never
// stuck on a full pipe, and every byte comes once and in order.
void MuchOutputOnTwoPipes() {
    const size_t kBytes = 300000;
    Pipe output(4096);
    Pipe error(4096);
    SysProcess child = StartChild(L"both " + std::to_wstring(kBytes), output.write, error.write);
    output.CloseWrite();
    error.CloseWrite();
    Watches both({output.read, error.read}, 1000);
    Expect(TakeUntilClosed(child.process, &both, 20000), "much output: both pipes close before the deadline");
    Expect(both.taken[0] == Pattern(kBytes),
           "much output: standard output whole and in order (" + std::to_string(both.taken[0].size()) + " bytes)");
    Expect(both.taken[1] == std::string(kBytes, 'E'), "much output: error output whole");
    Expect(SysWaitForSingleObject(child.process, 20000) == SysWaitObject0, "much output: the command ends");
    SysCloseHandle(child.process);
}

// Bytes written while a read is pending come with the next wait, and after the watch has
// ended a new watch reads on where the pipe is, none lost nor read twice.
void PendingReadAcrossWaitsAndEnd() {
    Pipe pipe;
    Watches first({pipe.read});
    Expect(first.Wait(nullptr, 0) == SysWaitTimeout, "pending: nothing at first");
    uint32 put = 0;
    SysWriteFile(pipe.write, "abc", 3, &put);
    Expect(first.Wait(nullptr, 5000) == SysWaitPipe, "pending: the bytes end the next wait");
    Expect(first.Wait(nullptr, 0) == SysWaitTimeout, "pending: nothing more");
    first.End();
    uint32 available = 99;
    Expect(SysPeekNamedPipe(pipe.read, &available) && available == 0, "pending: the ended watch left the pipe empty");
    SysWriteFile(pipe.write, "defg", 4, &put);
    Expect(SysPeekNamedPipe(pipe.read, &available) && available == 4, "pending: the peek sees the 4 bytes written");
    Watches second({pipe.read});
    pipe.CloseWrite();
    Expect(TakeUntilClosed(nullptr, &second, 5000), "pending: the second watch reads to the end");
    Expect(first.taken[0] + second.taken[0] == "abcdefg",
           "pending: every byte once, in order (" + first.taken[0] + "|" + second.taken[0] + ")");
}

// The drain reads the pipe on after the watch has ended, and forwards what comes to the end.
void DrainForwardsToTheEnd() {
    Pipe pipe;
    Pipe forward(65536);
    {
        Watches watched({pipe.read});
        watched.Wait(nullptr, 0);
    }
    SysProcess child = StartChild(L"out 20000", pipe.write, nullptr);
    pipe.CloseWrite();
    // The drain takes the read end over and closes it.
    SysHandle read = pipe.read;
    pipe.read = nullptr;
    Expect(SysDrainPipe(read, forward.write) == 1, "drain: the drain starts");
    // The forward stays open (the drain writes to it until the command's pipe closes):
    // what it forwards is read until all has come, or a wait gives nothing in time.
    Watches forwarded({forward.read});
    while (forwarded.taken[0].size() < 20000 && forwarded.Wait(nullptr, 20000) == SysWaitPipe) {
    }
    Expect(forwarded.taken[0] == Pattern(20000),
           "drain: every byte forwarded (" + std::to_string(forwarded.taken[0].size()) + ")");
    SysCloseHandle(child.process);
}

// The name of a pipe's read end as the system gives it ("\morvane-...").
std::wstring PipeName(SysHandle pipe) {
    alignas(FILE_NAME_INFO) char info[sizeof(FILE_NAME_INFO) + 512 * sizeof(wchar_t)] = {};
    FILE_NAME_INFO* name = reinterpret_cast<FILE_NAME_INFO*>(info);
    if (!GetFileInformationByHandleEx(pipe, FileNameInfo, name, sizeof info)) return L"";
    return std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A name that another holds already (here the next that the seam would take) is passed
// over: the pipe made has a name of its own and carries its bytes.
void TakenNameIsPassedOver() {
    Pipe first;
    std::wstring name = PipeName(first.read);
    size_t dash = name.rfind(L'-');
    Expect(name.compare(0, 9, L"\\morvane-") == 0 && dash != std::wstring::npos,
           "taken name: the pipe's name is the seam's own (" + Narrow(name) + ")");
    if (dash == std::wstring::npos) return;
    unsigned long number = wcstoul(name.c_str() + dash + 1, nullptr, 16);
    wchar_t next[16];
    swprintf(next, 16, L"%lx", number + 1);
    std::wstring taken = L"\\\\.\\pipe" + name.substr(0, dash + 1) + next;
    HANDLE squatter = CreateNamedPipeW(taken.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE,
                                       1, 0, 4096, 0, nullptr);
    Expect(squatter != INVALID_HANDLE_VALUE, "taken name: the next name can be taken first (" + Narrow(taken) + ")");
    Pipe second;
    Expect(PipeName(second.read) != PipeName(squatter), "taken name: the new pipe has a name of its own (" +
                                                           Narrow(PipeName(second.read)) + ")");
    uint32 put = 0;
    SysWriteFile(second.write, "xyz", 3, &put);
    second.CloseWrite();
    Watches watched({second.read});
    Expect(TakeUntilClosed(nullptr, &watched, 5000) && watched.taken[0] == "xyz", "taken name: the new pipe carries its bytes");
    CloseHandle(squatter);
}

// One entry's facts (SysGetFileAttributesEx) are those that its folder's enumeration gives
// it, a size past 4 GiB split in its two words; a path that names nothing fails with its
// reason, and "*" in it is no wildcard.
void OneEntrysFactsAreWhatItsFolderGivesIt() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"seamfacts" + std::to_wstring(GetCurrentProcessId());
    auto seam = [](const std::wstring& path) { return std::u16string(path.begin(), path.end()); };
    Expect(CreateDirectoryW(folder.c_str(), nullptr) && CreateDirectoryW((folder + L"\\sub").c_str(), nullptr),
           "facts: the folders are made");
    HANDLE file = CreateFileW((folder + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    WriteAll(file, "fives");
    CloseHandle(file);
    HANDLE big = CreateFileW((folder + L"\\big").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = (1ll << 32) + 5;
    Expect(SetFilePointerEx(big, end, nullptr, FILE_BEGIN) && SetEndOfFile(big), "facts: the big file is made");
    CloseHandle(big);
    const struct {
        const wchar_t* name;
        uint32 attributes;
        uint64 size;
    } cases[] = {
        {L"f.txt", FILE_ATTRIBUTE_ARCHIVE, 5},
        {L"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {L"big", FILE_ATTRIBUTE_ARCHIVE, (1ull << 32) + 5},
    };
    for (const auto& c : cases) {
        const std::string name(c.name, c.name + wcslen(c.name));
        SysFileFacts facts;
        if (!SysGetFileAttributesEx(seam(folder + L"\\" + c.name).c_str(), &facts)) {
            Expect(false, "facts: " + name + " is there (error " + std::to_string(GetLastError()) + ")");
            continue;
        }
        Expect((facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE)) == c.attributes,
               "facts: " + name + "'s attributes (" + std::to_string(facts.attributes) + ")");
        Expect((((uint64)facts.sizeHigh << 32) | facts.sizeLow) == c.size, "facts: " + name + "'s size");
        SysFindData entry;
        SysHandle search = SysFindFirstFile(seam(folder + L"\\*").c_str(), &entry);
        bool listed = false;
        for (bool more = search != SYS_INVALID_HANDLE; more; more = SysFindNextFile(search, &entry) != 0)
            if (seam(c.name) == entry.name) {
                listed = true;
                break;
            }
        if (search != SYS_INVALID_HANDLE) SysFindClose(search);
        Expect(listed && entry.attributes == facts.attributes && entry.lastWriteTime == facts.lastWriteTime &&
                   entry.sizeHigh == facts.sizeHigh && entry.sizeLow == facts.sizeLow,
               "facts: " + name + " as its folder gives it");
    }
    const struct {
        const wchar_t* name;
        DWORD error;
    } missing[] = {{L"gone.txt", ERROR_FILE_NOT_FOUND}, {L"gone\\f.txt", ERROR_PATH_NOT_FOUND}, {L"f*", 0}};
    for (const auto& c : missing) {
        const std::string name(c.name, c.name + wcslen(c.name));
        SysFileFacts facts;
        SetLastError(0);
        const int32 found = SysGetFileAttributesEx(seam(folder + L"\\" + c.name).c_str(), &facts);
        const DWORD error = GetLastError();
        Expect(found == 0 && error != 0 && (c.error == 0 || error == c.error),
               "facts: " + name + " names nothing (error " + std::to_string(error) + ")");
    }
    DeleteFileW((folder + L"\\f.txt").c_str());
    DeleteFileW((folder + L"\\big").c_str());
    RemoveDirectoryW((folder + L"\\sub").c_str());
    RemoveDirectoryW(folder.c_str());
}

struct Case {
    const char* name;
    void (*run)();
};

const Case kCases[] = {
    {"bytes_end_the_wait", BytesEndTheWait},
    {"process_end_ends_the_wait", ProcessEndEndsTheWait},
    {"closed_pipe_ends_the_wait", ClosedPipeEndsTheWait},
    {"deadline_ends_the_wait", DeadlineEndsTheWait},
    {"much_output_on_two_pipes", MuchOutputOnTwoPipes},
    {"pending_read_across_waits_and_end", PendingReadAcrossWaitsAndEnd},
    {"drain_forwards_to_the_end", DrainForwardsToTheEnd},
    {"taken_name_is_passed_over", TakenNameIsPassedOver},
    {"one_entrys_facts_are_what_its_folder_gives_it", OneEntrysFactsAreWhatItsFolderGivesIt},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == L"child") return RunChild(argc, argv);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    gSelf = self;
    int failed = 0;
    for (const Case& one : kCases) {
        gFailures.clear();
        one.run();
        printf("%s %s\n", gFailures.empty() ? "ok  " : "FAIL", one.name);
        for (const std::string& failure : gFailures) printf("      %s\n", failure.c_str());
        failed += gFailures.empty() ? 0 : 1;
    }
    printf("%d of %d cases failed\n", failed, (int)(sizeof kCases / sizeof kCases[0]));
    return failed == 0 ? 0 : 1;
}
