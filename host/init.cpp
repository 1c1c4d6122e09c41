// morvhost init: looks for the archivers and converters that the sample definition files
// name, writes morvarc.cfg and morvimg.cfg into the plug-ins' folder from the sample blocks
// whose programs it found (init_plan.cpp makes the text), then runs check on each file it
// wrote. It writes nothing outside that folder and never replaces a definition file unless
// told to (--force, which keeps a copy first). The places it looks at are those where each
// program's installer puts it; the system is reached through morvhost's platform layer.
#include "init.h"

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "host_platform.h"
#include "init_plan.h"
#include "sample_definitions.h"
#include "whole_file.h"

namespace {

enum InitStatus { kEnabled = 0, kNothingFound = 1, kInitError = 2 };

#if defined(_WIN32)
const bool kWindows = true;
const char kSeparator = '\\';
#else
const bool kWindows = false;
const char kSeparator = '/';
#endif

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    return last == '\\' || last == '/' ? folder + name : folder + kSeparator + name;
}

// Tries the places in order; the first that holds the file wins.
struct Search {
    ProgramFound found;
    std::vector<std::string> looked;

    bool Try(const std::string& path, const std::string& where) {
        if (!found.path.empty() || path.empty()) return !found.path.empty();
        if (!HostIsFile(path)) return false;
        found.path = path;
        found.where = where;
        return true;
    }
    // A folder that a registry value names, with the program's file in it.
    void TryRegistryFolder(const std::string& key, const std::string& value, const std::string& file) {
        std::string folder;
        if (HostRegistryText(key, value, &folder) && !folder.empty())
            Try(Joined(folder, file), "the registry: " + key + (value.empty() ? "" : ", " + value));
    }
    void TryPath(const std::string& program) {
        if (found.path.empty()) Try(HostFindOnPath(program), "on the PATH");
    }
    ProgramFound Result() {
        if (found.path.empty()) {
            std::string places;
            for (size_t i = 0; i < looked.size(); i++)
                places += (i == 0 ? "" : i + 1 == looked.size() ? " and " : ", ") + looked[i];
            found.where = "in " + places;
        }
        return found;
    }
};

#if defined(_WIN32)
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// 7-Zip's installer names its folder in its own key (Path64 for the 64-bit build, Path for
// the 32-bit one), machine-wide or for the user alone, and registers 7zFM.exe in App Paths.
void Find7Zip(Search* search) {
    for (const char* key : {"HKLM\\Software\\7-Zip", "HKCU\\Software\\7-Zip", "HKLM\\Software\\WOW6432Node\\7-Zip"})
        for (const char* value : {"Path64", "Path"}) search->TryRegistryFolder(key, value, "7z.exe");
    for (const char* root : {"HKLM", "HKCU"}) {
        std::string key = std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\7zFM.exe";
        std::string manager;
        if (HostRegistryText(key, "", &manager)) {
            if (manager.size() >= 2 && manager.front() == '"') manager = manager.substr(1, manager.find('"', 1) - 1);
            search->Try(Joined(FolderOf(manager), "7z.exe"), "App Paths: " + key);
        }
    }
    for (const char* variable : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
        std::string folder = HostEnvironment(variable);
        if (!folder.empty()) search->Try(Joined(folder, "7-Zip\\7z.exe"), "the usual folder");
    }
    search->TryPath("7z");
    search->looked = {"the registry (Software\\7-Zip, App Paths)", "the Program Files folders", "the folders of the PATH"};
}

// ImageMagick's installer names its folder in its key's BinPath.
void FindImageMagick(Search* search) {
    for (const char* key : {"HKLM\\Software\\ImageMagick\\Current", "HKCU\\Software\\ImageMagick\\Current",
                            "HKLM\\Software\\WOW6432Node\\ImageMagick\\Current"})
        search->TryRegistryFolder(key, "BinPath", "magick.exe");
    search->TryPath("magick");
    search->looked = {"the registry (Software\\ImageMagick\\Current, BinPath)", "the folders of the PATH"};
}
#endif

ProgramFound FindProgram(const std::string& name) {
    Search search;
    search.found.name = name;
#if defined(_WIN32)
    if (name == "7z") {
        Find7Zip(&search);
    } else if (name == "magick") {
        FindImageMagick(&search);
    } else if (name == "tar" || name == "cmd") {
        // Windows' own: the tar.exe (bsdtar) of the system folder reads the types of its
        // block; another tar on the PATH (GNU tar of Git or MSYS2) does not.
        std::string system = HostSystemFolder();
        search.Try(Joined(system, name + ".exe"), "the system folder");
        search.looked = {system.empty() ? "the system folder" : system};
    } else {
        // The package manager (winget) links the programs it installs into the user's own
        // folder, which a host started before the installation may not have on its PATH.
        search.TryPath(name);
        std::string local = HostEnvironment("LOCALAPPDATA");
        std::string links = local.empty() ? "" : Joined(local, "Microsoft\\WinGet\\Links");
        if (!links.empty()) search.Try(Joined(links, name + ".exe"), "winget's links folder");
        search.looked = {"the folders of the PATH"};
        if (!links.empty()) search.looked.push_back(links);
    }
#else
    search.TryPath(name);
    search.looked = {"the folders of the PATH"};
#endif
    return search.Result();
}

struct DefinitionFile {
    const char* name;
    const char* sampleName;
    const char* sample;
};

// Writes the text as path, keeping what is there: beside an existing file as path.new, or
// with force over it once its copy path.bak is written. The path written, or empty.
std::string WriteKeeping(const std::string& path, const std::string& text, bool force) {
    std::string target = path;
    if (HostIsFile(path) || HostIsFolder(path)) {
        if (!force) {
            target = path + ".new";
            printf("%s exists and is kept: wrote %s beside it (--force replaces it, keeping a copy)\n", path.c_str(),
                   target.c_str());
        } else {
            std::string old;
            if (!ReadWholeFile(path, &old) || !WriteWholeFile(path + ".bak", {{old.data(), old.size()}})) {
                fprintf(stderr, "morvhost: cannot keep a copy of %s as %s.bak: it stays as it is\n", path.c_str(),
                        path.c_str());
                return "";
            }
            printf("%s replaced: its copy is %s.bak\n", path.c_str(), path.c_str());
        }
    }
    if (!WriteWholeFile(target, {{text.data(), text.size()}})) {
        fprintf(stderr, "morvhost: cannot write %s\n", target.c_str());
        return "";
    }
    if (target == path) printf("wrote %s\n", target.c_str());
    return target;
}

int InitUsage(const std::string& problem) {
    fprintf(stderr, "morvhost: %s\nusage: morvhost init [--force] [FOLDER]\n", problem.c_str());
    return kInitError;
}

}  // namespace

int RunInit(const std::vector<std::string>& args) {
    bool force = false;
    std::string folder;
    for (const std::string& arg : args) {
        if (arg == "--force")
            force = true;
        else if (arg.compare(0, 2, "--") == 0)
            return InitUsage("unknown option " + arg + " of init");
        else if (folder.empty())
            folder = arg;
        else
            return InitUsage("init takes one folder");
    }
    if (folder.empty()) folder = HostProgramFolder();
    if (!HostIsFolder(folder)) return InitUsage("no folder " + folder + ": init writes only into a folder that exists");

    const DefinitionFile files[] = {
        {"morvarc.cfg", kWindows ? "morvarc.cfg" : "native/morvarc.cfg",
         kWindows ? kWindowsArchiveSample : kLinuxArchiveSample},
        {"morvimg.cfg", kWindows ? "morvimg.cfg" : "native/morvimg.cfg",
         kWindows ? kWindowsImageSample : kLinuxImageSample},
    };
    // Each program is looked for once, for both files.
    std::map<std::string, ProgramFound> searched;
    std::vector<std::string> written;
    std::vector<std::string> enabled;
    for (const DefinitionFile& file : files) {
        std::vector<ProgramFound> found;
        for (const std::string& name : ProgramsOfBlocks(SampleBlocks(file.sample))) {
            if (searched.count(name) == 0) searched[name] = FindProgram(name);
            found.push_back(searched[name]);
        }
        DefinitionPlan plan = PlanDefinitionFile(file.name, file.sampleName, file.sample, found, kWindows);
        std::string path = WriteKeeping(Joined(folder, file.name), plan.text, force);
        if (path.empty()) return kInitError;
        written.push_back(path);
        // The plug-ins read the per-user file first, when there is one.
        std::string appData = HostEnvironment("APPDATA");
        std::string perUser = appData.empty() ? "" : Joined(Joined(appData, "QUENTAL"), file.name);
        if (!perUser.empty() && HostIsFile(perUser))
            printf("note: the plug-ins read %s, which exists, in place of %s\n", perUser.c_str(),
                   Joined(folder, file.name).c_str());
        for (const std::string& type : plan.enabled) enabled.push_back(std::string(file.name) + ": " + type);
    }
    fflush(stdout);
    for (const std::string& path : written) {
        printf("\n");
        fflush(stdout);
        RunCheck({path});
    }
    printf("\ntypes enabled: %zu\n", enabled.size());
    for (const std::string& type : enabled) printf("%s\n", type.c_str());
    if (enabled.empty()) printf("no program of the sample files was found: the files hold comments only\n");
    fflush(stdout);
    return enabled.empty() ? kNothingFound : kEnabled;
}
