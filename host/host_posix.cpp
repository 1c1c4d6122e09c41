// morvhost on Linux: plug-ins are shared objects over the stand-in seam, which takes
// the headless settings from its environment when it is loaded.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host_platform.h"

void HostPrepareHeadless(const HeadlessOptions& options) {
    if (options.trace) setenv("MORVANE_TRACE", "1", 1);
    if (options.answer == 6) setenv("MORVANE_ANSWER", "yes", 1);
    if (options.answer == 7) setenv("MORVANE_ANSWER", "no", 1);
    if (options.lcid >= 0) {
        char hex[32];
        snprintf(hex, sizeof hex, "%llx", options.lcid);
        setenv("MORVANE_LCID", hex, 1);
    }
}

void* HostLoadPlugin(const std::string& path, std::string* error) {
    // A bare name would be searched in the library path instead of the folder.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* plugin = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) *error = dlerror();
    return plugin;
}

bool HostApplyHeadless(void*, const HeadlessOptions&, std::string*) { return true; }

void* HostFindExport(void* plugin, const char* name) { return dlsym(plugin, name); }

void HostUnloadPlugin(void* plugin) { dlclose(plugin); }

// The stand-in hands these out with its blocks, as kernel32 does on Windows.
size_t HostLocalSize(void* plugin, void* block) {
    auto size = reinterpret_cast<size_t (*)(void*)>(dlsym(plugin, "LocalSize"));
    return size != nullptr ? size(block) : 0;
}

void HostLocalFree(void* plugin, void* block) {
    auto release = reinterpret_cast<void* (*)(void*)>(dlsym(plugin, "LocalFree"));
    if (release != nullptr) release(block);
}

FILE* HostOpenFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }
void HostMakeFolder(const std::string& path) { mkdir(path.c_str(), 0777); }
void HostRemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string HostUtf8ToAnsi(const std::string& text) { return text; }
std::string HostAnsiToUtf8(const std::string& text) { return text; }

std::string HostEnvironment(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

bool HostIsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool HostIsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string HostProgramFolder() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string program(path, (size_t)length);
    size_t slash = program.rfind('/');
    return slash == 0 ? "/" : program.substr(0, slash);
}

std::string HostSystemFolder() { return ""; }

std::string HostFindOnPath(const std::string& program) {
    std::string folders = HostEnvironment("PATH");
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        std::string path = folder + (folder.back() == '/' ? "" : "/") + program;
        if (HostIsFile(path) && access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

bool HostRegistryText(const std::string&, const std::string&, std::string*) { return false; }

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return HostMain(args);
}

void HostRunOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) threads.emplace_back(body, i);
    for (std::thread& thread : threads) thread.join();
}
