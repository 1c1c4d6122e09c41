// What morvhost needs from the system it runs on: loading a plug-in, finding its
// exports, the headless mode, and the ANSI code page. host_posix.cpp and host_win32.cpp.
#ifndef MORVANE_HOST_PLATFORM_H
#define MORVANE_HOST_PLATFORM_H

#include <stdio.h>

#include <string>
#include <vector>

// How message boxes and the locale look to the plug-in. A negative value leaves the
// system's own behaviour.
struct HeadlessOptions {
    int answer = -1;     // 6 (Yes) or 7 (No) for question boxes; every box is printed
    long long lcid = -1; // the user locale the plug-in sees
    bool trace = false;  // the plug-in's debug output is printed on standard error
};

// Must be called before HostLoadPlugin: the stand-in reads its settings at load. With
// trace, the plug-ins of this process see a listener (MORVANE_TRACE is set), and their
// debug output reaches standard error: natively and in the emulator the stand-in writes
// it there, on Windows this process catches it (HostCatchDebugOutput).
void HostPrepareHeadless(const HeadlessOptions& options);

// Loads the plug-in (UTF-8 path); null and a message on failure.
void* HostLoadPlugin(const std::string& path, std::string* error);
// Applies the headless options to a loaded plug-in; false and a message on failure.
bool HostApplyHeadless(void* plugin, const HeadlessOptions& options, std::string* error);
void* HostFindExport(void* plugin, const char* name);
void HostUnloadPlugin(void* plugin);

// The size of a local-memory block that the plug-in handed over, and its release.
size_t HostLocalSize(void* plugin, void* block);
void HostLocalFree(void* plugin, void* block);

// Files by UTF-8 paths.
FILE* HostOpenFile(const std::string& path, const char* mode);
void HostMakeFolder(const std::string& path);
// Deletes a file; nothing when it is not there.
void HostRemoveFile(const std::string& path);

// Text in the ANSI code page that the 8-bit exports take and give, from and to UTF-8.
std::string HostUtf8ToAnsi(const std::string& text);
std::string HostAnsiToUtf8(const std::string& text);

// Where morvhost init looks for the user's programs (UTF-8 paths and texts).
// An environment variable's value; empty when it is not set.
std::string HostEnvironment(const char* name);
// Whether the path names an existing file, or an existing folder.
bool HostIsFile(const std::string& path);
bool HostIsFolder(const std::string& path);
// The folder that holds this program's own file.
std::string HostProgramFolder();
// The system's own folder of programs (C:\Windows\System32); empty on Linux.
std::string HostSystemFolder();
// The first folder of PATH, in its order, that holds the program (on Windows its name with
// ".exe", on Linux an executable file of that name): the program's path, or empty. An empty
// element of PATH names no folder.
std::string HostFindOnPath(const std::string& program);
// A text value of the registry: key is "HKLM\..." or "HKCU\...", value "" the key's
// default value; REG_EXPAND_SZ comes with its variables expanded. False when there is no
// such text value, and always on Linux, which has no registry.
bool HostRegistryText(const std::string& key, const std::string& value, std::string* text);

#include <functional>

// Runs body(0) to body(count - 1) on count threads at once and waits for them all.
void HostRunOnThreads(int count, const std::function<void(int)>& body);

// The program's body, called by the platform's entry point with UTF-8 arguments.
int HostMain(const std::vector<std::string>& args);

#endif
