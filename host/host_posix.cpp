// morvhost on Linux: plug-ins are shared objects over the stand-in seam, which takes
// the headless settings from its environment when it is loaded.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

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

std::string HostUtf8ToAnsi(const std::string& text) { return text; }
std::string HostAnsiToUtf8(const std::string& text) { return text; }

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return HostMain(args);
}

void HostRunOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) threads.emplace_back(body, i);
    for (std::thread& thread : threads) thread.join();
}
