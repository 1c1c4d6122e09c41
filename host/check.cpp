// morvhost check: finds the definition file that a plug-in loads (or takes the one named),
// loads it with the plug-ins' own loader, has the analysis (check_rules.cpp) find what the
// plug-ins will see in it and what keeps it from working, and prints that (check_print.cpp).
// It runs nothing that the file names; where a program would be found it asks the system
// as the plug-ins' launcher will (check_system.cpp).
#include "check.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../core/definition.h"
#include "../core/plugin.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "check_print.h"
#include "check_rules.h"
#include "check_system.h"
#include "whole_file.h"

// The core's boxes would carry this caption; check never makes the core show one.
const PluginIdentity kPluginIdentity = {"00IN", "morvhost check", u"morvhost", nullptr, nullptr};

const char kCheckUsage[] =
    "\n"
    "usage: morvhost check [PLUGIN | DEFINITION-FILE]\n"
    "       morvhost PLUGIN check\n"
    "\n"
    "  check [PLUGIN | DEFINITION-FILE]\n"
    "                     reads the definition file that PLUGIN would load (or the file\n"
    "                     named, or that of each plug-in in the current folder) as the\n"
    "                     plug-ins read it and prints its types, settings and warnings,\n"
    "                     each with its line number and a fix; exit status 0 without\n"
    "                     warnings, 1 with warnings, 2 when there is no file to read\n";

namespace {

enum CheckStatus { kClean = 0, kWarned = 1, kNoDefinition = 2 };

// Reads one definition file, prints the report; the status.
int CheckDefinitionFile(const std::u16string& path, const std::vector<std::string>& tried) {
    std::string shown = ShownPath(path);
    fputs(DefinitionFileText(shown).c_str(), stdout);
    DefinitionFile file = {nullptr};
    if (!LoadDefinitionText(&file, path.c_str())) {
        bool there = SysGetFileAttributes(path.c_str()) != SysInvalidAttributes;
        fputs(NoDefinitionText(tried, shown, there).c_str(), stdout);
        return kNoDefinition;
    }
    std::u16string text = file.text;
    FreeDefinitionText(&file);
    std::string bytes;
    ReadWholeFile(shown, &bytes);
    std::vector<Finding> findings;
    if (!CheckDefinitionText(text, bytes, SearchProgram, &findings)) {
        fputs(NoMemoryText(shown).c_str(), stdout);
        return kNoDefinition;
    }
    fputs(ReportText(findings).c_str(), stdout);
    bool warned = std::any_of(findings.begin(), findings.end(),
                              [](const Finding& finding) { return finding.severity == Severity::Warning; });
    return warned ? kWarned : kClean;
}

// The definition file that a plug-in loads, as the plug-in finds it, and the places
// looked at before it.
struct Target {
    std::vector<std::string> plugins;
    std::u16string path;  // empty when the plug-in's path is too long for one
    std::vector<std::string> tried;
};

Target LocatePlugin(const std::string& plugin) {
    Target target;
    std::u16string module = SeamPath(plugin);
    target.plugins.push_back(ShownPath(module));
    char16_t path[kPathUnits], perUser[kPathUnits];
    DefinitionPathForModule(module.c_str(), path, perUser);
    target.path = path;
    if (perUser[0] != 0 && !TextEqual(perUser, path)) {
        target.tried.push_back(ShownPath(perUser) + ": not there");
    } else if (perUser[0] == 0) {
        char16_t folder[kPathUnits];
        uint32 needed = SysExpandEnvironmentStrings(u"%APPDATA%\\QUENTAL", folder, kPathUnits);
        if (needed != 0 && needed <= kPathUnits) target.tried.push_back(ShownPath(folder) + ": no such folder");
    }
    return target;
}

int CheckTarget(const Target& target) {
    fputs(PluginsText(target.plugins).c_str(), stdout);
    if (target.path.empty()) {
        fputs(PathTooLongText().c_str(), stdout);
        return kNoDefinition;
    }
    return CheckDefinitionFile(target.path, target.tried);
}

int CheckUsageError(const std::string& problem) {
    fputs(UsageErrorText(problem).c_str(), stderr);
    return kNoDefinition;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
    if (args.size() > 1) return CheckUsageError("check takes one plug-in or definition file");
    int status = kClean;
    if (args.empty()) {
        // The builds of one plug-in share their definition file: one report for them.
        std::vector<Target> targets;
        for (const std::string& plugin : PluginsInCurrentFolder()) {
            Target target = LocatePlugin(plugin);
            auto same = std::find_if(targets.begin(), targets.end(),
                                     [&](const Target& other) { return other.path == target.path; });
            if (same != targets.end() && !target.path.empty())
                same->plugins.push_back(target.plugins[0]);
            else
                targets.push_back(target);
        }
        if (targets.empty())
            return CheckUsageError("no plug-in in the current folder: name a plug-in or a definition file");
        for (size_t i = 0; i < targets.size(); i++) {
            if (i > 0) printf("\n");
            status = std::max(status, CheckTarget(targets[i]));
        }
    } else if (IsPluginName(args[0])) {
        status = CheckTarget(LocatePlugin(args[0]));
    } else {
        status = CheckDefinitionFile(SeamPath(args[0]), {});
    }
    fflush(stdout);
    return status;
}
