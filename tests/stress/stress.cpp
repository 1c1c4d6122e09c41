// stress: both plug-ins as a busy host drives them, natively, on many threads at once.
//
//   stress ARCHIVE_PLUGIN IMAGE_PLUGIN FIXTOOL SCRATCH [ROUNDS]
//
// Copies the two plug-ins into SCRATCH/plugin with definition files whose commands are
// FIXTOOL's (a picture type that copies a BMP, an archive type that copies the archive in
// as a member beside a fixed one), makes inputs that differ from one another, and runs
// at the same time:
//   - picture threads: GetPictureW of their own pictures, by path and from memory (after
//     their own IsSupportedW), and GetPictureInfoW;
//   - archive threads: GetArchiveInfoW and GetFileW of their own two archives in turn;
//     from GetFileW's progress callback, on the same thread, they ask for their archive
//     again (served from the cache) and for another thread's (served when the cache keeps
//     it, else refused at once: a nested request never extracts). The cache keeps the
//     last archive only (ArchiveCache=0), so that most requests extract, side by side,
//     while other threads read the archives they pinned;
//   - a type thread: IsSupportedW and GetPluginInfoW;
//   - a reloading thread: ConfigurationDlg answered Yes, again and again.
// Every result is checked against the request's own input. At the end the plug-ins are
// unloaded and the temporary folder must hold nothing. Before all that, two processes
// extract archives of their own at the same time, with one temporary folder: each must
// get its own members, and both work directories must be gone when they end. Every
// thread and process makes ROUNDS rounds (12 by default). Exit status 0 when all was
// right; 1 with the first faults on standard output otherwise (the boxes that the
// plug-ins print go to SCRATCH/boxes.txt).
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../core/host_interface.h"
#include "../../core/little_endian.h"
#include "../../host/wide_exports.h"

namespace {

namespace fs = std::filesystem;

typedef void* (*LocalFreeFunction)(void*);

struct Plugin : WideExports {
    void* module = nullptr;
    LocalFreeFunction localFree = nullptr;
};

enum { kPictureThreads = 4, kArchiveThreads = 3 };

int gRounds = 12;  // set once by main, before any thread starts

std::mutex gFaultLock;
std::vector<std::string> gFaults;
std::atomic<bool> gWorking{true};

void Fault(const std::string& what) {
    std::lock_guard<std::mutex> hold(gFaultLock);
    gFaults.push_back(what);
}

#define CHECK(condition, what)                                         \
    do {                                                               \
        if (!(condition)) Fault(std::string(what) + ": " #condition); \
    } while (0)

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool Run(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) line += "'" + arg + "' ";
    return system(line.c_str()) == 0;
}

Plugin Load(const fs::path& path) {
    Plugin plugin;
    plugin.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin.module == nullptr) {
        Fault("cannot load " + path.string() + ": " + dlerror());
        return plugin;
    }
    void* module = plugin.module;
    static_cast<WideExports&>(plugin) = BindWideExports([=](const char* name) { return dlsym(module, name); });
    plugin.localFree = (LocalFreeFunction)dlsym(module, "LocalFree");
    // Every plug-in has these; each thread calls only the data exports of its own kind.
    if (plugin.getPluginInfoW == nullptr) Fault("no export GetPluginInfoW");
    if (plugin.isSupportedW == nullptr) Fault("no export IsSupportedW");
    if (plugin.configurationDlg == nullptr) Fault("no export ConfigurationDlg");
    if (plugin.localFree == nullptr) Fault("no export LocalFree");
    return plugin;
}

Plugin gImage;
Plugin gArchive;

// The size of picture k: no two threads share one.
int32 Width(int thread) { return 3 + thread; }
int32 Height(int thread) { return 5 + 2 * thread; }

void PictureThread(int thread, const fs::path& inputs) {
    std::string name = "T" + std::to_string(thread);
    std::u16string path = Utf16((inputs / (name + ".pic")).string());
    std::string bytes = ReadAll(inputs / (name + ".pic"));
    for (int round = 0; round < gRounds; round++) {
        std::string what = "picture thread " + std::to_string(thread) + " round " + std::to_string(round);
        void* header = nullptr;
        void* bits = nullptr;
        bool memory = round % 2 == 1;
        if (memory) CHECK(gImage.isSupportedW(path.c_str(), 0) == 1, what);
        int32 result = memory ? gImage.getPictureW(bytes.data(), (intptr)bytes.size(), 1, &header, &bits, nullptr, 0)
                              : gImage.getPictureW(path.c_str(), 0, 0, &header, &bits, nullptr, 0);
        CHECK(result == Success, what + " GetPictureW gave " + std::to_string(result));
        if (result == Success) {
            CHECK((int32)ReadLittle32((const uint8*)header + 4) == Width(thread), what + " width");
            CHECK((int32)ReadLittle32((const uint8*)header + 8) == Height(thread), what + " height");
            gImage.localFree(bits);
            gImage.localFree(header);
        }
        PictureInfo info = {};
        result = gImage.getPictureInfoW(path.c_str(), 0, 0, &info);
        CHECK(result == Success, what + " GetPictureInfoW gave " + std::to_string(result));
        CHECK(info.width == Width(thread) && info.height == Height(thread), what + " picture information");
    }
}

struct Nested {
    std::u16string own;
    std::u16string other;
    int calls = 0;
    std::string what;
};

int32 PLUGIN_CALL NestedRequests(int32 numerator, int32, intptr data) {
    Nested* nested = (Nested*)data;
    if (numerator != 0) return 0;
    nested->calls++;
    void* handle = nullptr;
    CHECK(gArchive.getArchiveInfoW(nested->own.c_str(), 0, 0, &handle) == Success,
          nested->what + " nested request for its own archive");
    if (handle != nullptr) gArchive.localFree(handle);
    handle = nullptr;
    // Another thread's archive: served when the cache keeps it, else refused at once.
    int32 result = gArchive.getArchiveInfoW(nested->other.c_str(), 0, 0, &handle);
    CHECK(result == Success || result == InternalError, nested->what + " nested request for another archive");
    CHECK((handle != nullptr) == (result == Success), nested->what + " nested refusal hands nothing over");
    if (handle != nullptr) gArchive.localFree(handle);
    return 0;
}

// Each archive thread has two archives of its own and asks for them in turn, so that
// most of its requests extract again.
std::string ArchiveName(int archive) { return "A" + std::to_string(archive) + ".arc"; }

void ArchiveThread(int thread, const fs::path& inputs) {
    for (int round = 0; round < gRounds; round++) {
        std::string name = ArchiveName(2 * thread + round % 2);
        std::u16string path = Utf16((inputs / name).string());
        std::u16string other = Utf16((inputs / ArchiveName((2 * thread + 2) % (2 * kArchiveThreads))).string());
        std::string bytes = ReadAll(inputs / name);
        std::string what = "archive thread " + std::to_string(thread) + " round " + std::to_string(round);
        void* handle = nullptr;
        int32 result = gArchive.getArchiveInfoW(path.c_str(), 0, 0, &handle);
        CHECK(result == Success, what + " GetArchiveInfoW gave " + std::to_string(result));
        intptr position = -1;
        if (result == Success && handle != nullptr) {
            const ArchiveFileInfoW* member = (const ArchiveFileInfoW*)handle;
            int members = 0;
            for (; member->method[0] != 0; member++, members++) {
                std::u16string file(member->fileName);
                if (file == u"member.bin") {
                    position = (intptr)member->position;
                    CHECK(member->fileSize == bytes.size(), what + " member size");
                } else {
                    CHECK(file == u"fixed.txt", what + " member name");
                }
            }
            CHECK(members == 2, what + " member count");
            gArchive.localFree(handle);
        }
        if (position < 0) continue;
        void* block = nullptr;
        Nested nested = {path, other, 0, what};
        bool reenter = round % 3 == 0;
        result = gArchive.getFileW(path.c_str(), position, &block, 0x100, reenter ? NestedRequests : nullptr,
                                   (intptr)&nested);
        CHECK(result == Success, what + " GetFileW gave " + std::to_string(result));
        if (result == Success) {
            CHECK(memcmp(block, bytes.data(), bytes.size()) == 0, what + " member bytes");
            gArchive.localFree(block);
        }
        if (reenter) CHECK(nested.calls == 1, what + " progress callback");
    }
}

void TypeThread(const fs::path& inputs) {
    for (int round = 0; gWorking; round++) {
        std::string what = "type thread round " + std::to_string(round);
        std::u16string picture = Utf16((inputs / "x.pic").string());
        CHECK(gImage.isSupportedW(picture.c_str(), 0) == 1, what);
        CHECK(gArchive.isSupportedW(picture.c_str(), 0) == 0, what);
        char16_t text[64];
        CHECK(gImage.getPluginInfoW(2, text, 64) == 5 && std::u16string(text) == u"*.pic", what + " pattern");
        CHECK(gArchive.getPluginInfoW(3, text, 64) == 8 && std::u16string(text) == u"Archives", what + " description");
    }
}

void ReloadThread() {
    while (gWorking) {
        gImage.configurationDlg(nullptr, 1);
        gArchive.configurationDlg(nullptr, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// One of two processes that extract their own archives at the same time, each with the
// plug-in loaded for itself and one temporary folder for both: each must get its own
// members every time. 0 when it did.
int ExtractingProcess(int process, const fs::path& plugins, const fs::path& inputs) {
    gArchive = Load(plugins / "morvarc.so");
    if (gArchive.getFileW == nullptr) return 1;
    for (int round = 0; round < gRounds; round++) {
        // Two archives of its own in turn: every round extracts again.
        int archive = 2 * process + round % 2;
        std::string name = "P" + std::to_string(archive) + ".arc";
        std::u16string path = Utf16((inputs / name).string());
        std::string bytes = ReadAll(inputs / name);
        std::string what = "process " + std::to_string(process) + " round " + std::to_string(round);
        void* handle = nullptr;
        CHECK(gArchive.getArchiveInfoW(path.c_str(), 0, 0, &handle) == Success, what + " GetArchiveInfoW");
        if (handle == nullptr) continue;
        intptr position = -1;
        for (const ArchiveFileInfoW* member = (const ArchiveFileInfoW*)handle; member->method[0] != 0; member++)
            if (std::u16string(member->fileName) == u"member.bin") position = (intptr)member->position;
        gArchive.localFree(handle);
        void* block = nullptr;
        CHECK(position >= 0 && gArchive.getFileW(path.c_str(), position, &block, 0x100, nullptr, 0) == Success,
              what + " GetFileW");
        if (block != nullptr) {
            CHECK(memcmp(block, bytes.data(), bytes.size()) == 0, what + " member bytes");
            gArchive.localFree(block);
        }
    }
    dlclose(gArchive.module);
    for (size_t i = 0; i < gFaults.size() && i < 10; i++) printf("stress: %s\n", gFaults[i].c_str());
    fflush(stdout);
    return gFaults.empty() ? 0 : 1;
}

// Runs two extracting processes at once; 1 when either went wrong or left anything behind.
int TwoProcesses(const fs::path& plugins, const fs::path& inputs, const fs::path& temp) {
    for (int archive = 0; archive < 4; archive++)
        WriteAll(inputs / ("P" + std::to_string(archive) + ".arc"), std::string(300 + 11 * archive, (char)('p' + archive)));
    fflush(stdout);
    pid_t children[2];
    for (int process = 0; process < 2; process++) {
        children[process] = fork();
        if (children[process] == 0) _exit(ExtractingProcess(process, plugins, inputs));
    }
    int failed = 0;
    for (pid_t child : children) {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
    }
    if (failed) printf("stress: an extracting process went wrong\n");
    for (const auto& entry : fs::directory_iterator(temp)) {
        printf("stress: left in the temporary folder by the two processes: %s\n", entry.path().filename().c_str());
        failed = 1;
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: stress ARCHIVE_PLUGIN IMAGE_PLUGIN FIXTOOL SCRATCH [ROUNDS]\n");
        return 2;
    }
    if (argc == 6) gRounds = atoi(argv[5]);
    if (gRounds < 1) {
        fprintf(stderr, "stress: ROUNDS must be a positive number\n");
        return 2;
    }
    fs::path scratch = fs::absolute(argv[4]);
    std::string fixtool = fs::absolute(argv[3]).string();
    fs::remove_all(scratch);
    fs::path plugins = scratch / "plugin", inputs = scratch / "inputs", temp = scratch / "tmp";
    for (const fs::path& folder : {plugins, inputs, temp, scratch / "appdata"}) fs::create_directories(folder);
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("APPDATA", (scratch / "appdata").c_str(), 1);
    setenv("MORVANE_ANSWER", "yes", 1);

    fs::copy_file(argv[1], plugins / "morvarc.so");
    fs::copy_file(argv[2], plugins / "morvimg.so");
    WriteAll(plugins / "morvimg.cfg",
             "; the switch line counts from the second line on\r\nEnableGetPictureInfo\r\n:Pictures\r\n*.pic\r\n&>\"" + fixtool + "\" copy \"%src%\" \"%dst%\"\r\n");
    WriteAll(plugins / "morvarc.cfg", "ArchiveCache=0\r\n:Archives\r\n*.arc\r\n&>\"" + fixtool + "\" copy \"%src%\" \"%dst%/member.bin\"\r\n&>\"" +
                                          fixtool + "\" tree \"%dst%\" sub/fixed.txt=fixed\r\n");
    for (int thread = 0; thread < kPictureThreads; thread++)
        if (!Run({fixtool, "bmp", (inputs / ("T" + std::to_string(thread) + ".pic")).string(),
                  std::to_string(Width(thread)), std::to_string(Height(thread)), "24"})) {
            fprintf(stderr, "stress: fixtool cannot make the pictures\n");
            return 1;
        }
    for (int archive = 0; archive < 2 * kArchiveThreads; archive++)
        WriteAll(inputs / ArchiveName(archive), std::string(100 + 37 * archive, (char)('a' + archive)));

    if (TwoProcesses(plugins, inputs, temp) != 0) return 1;

    gImage = Load(plugins / "morvimg.so");
    gArchive = Load(plugins / "morvarc.so");
    if (!gFaults.empty() || gImage.getPictureW == nullptr || gArchive.getFileW == nullptr) {
        for (const std::string& fault : gFaults) fprintf(stderr, "stress: %s\n", fault.c_str());
        return 1;
    }

    // The boxes (every reload question) go to a file; the faults to standard output.
    if (freopen((scratch / "boxes.txt").c_str(), "w", stderr) == nullptr) return 1;
    std::vector<std::thread> workers;
    for (int thread = 0; thread < kPictureThreads; thread++) workers.emplace_back(PictureThread, thread, inputs);
    for (int thread = 0; thread < kArchiveThreads; thread++) workers.emplace_back(ArchiveThread, thread, inputs);
    std::thread types(TypeThread, inputs);
    std::thread reloads(ReloadThread);
    for (std::thread& worker : workers) worker.join();
    gWorking = false;
    types.join();
    reloads.join();

    dlclose(gArchive.module);
    dlclose(gImage.module);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path().filename().string());
    if (!left.empty()) Fault("left in the temporary folder: " + left[0] + (left.size() > 1 ? " and more" : ""));

    if (gFaults.empty()) {
        printf("stress: every request was right\n");
        return 0;
    }
    for (size_t i = 0; i < gFaults.size() && i < 20; i++) printf("stress: %s\n", gFaults[i].c_str());
    printf("stress: %zu faults\n", gFaults.size());
    return 1;
}
