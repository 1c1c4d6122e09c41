// morvhost: a command-line host that loads a plug-in and drives its exports the way
// image viewers and file managers do.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../core/host_interface.h"
#include "../core/text.h"
#include "host_platform.h"

namespace {

const char kUsage[] =
    "usage: morvhost [OPTIONS] PLUGIN COMMAND [ARGS...]\n"
    "\n"
    "Loads PLUGIN (a .spi/.sph/.spha DLL, or a .so built for Linux) and drives its exports.\n"
    "\n"
    "Commands:\n"
    "  info               the plug-in information, index by index from 0 until the\n"
    "                     plug-in answers 0, as \"N: text\" (GetPluginInfoW)\n"
    "  supports PATH...   the IsSupportedW answer for each path, as \"1 PATH\" or \"0 PATH\"\n"
    "  config             ConfigurationDlg(0, 1): offers to reload the definition file\n"
    "\n"
    "Options:\n"
    "  --ansi             use the 8-bit exports (GetPluginInfo, IsSupported, ...)\n"
    "  --answer yes|no    headless: every message box is printed to standard error as\n"
    "                     \"caption: text\" and question boxes are answered as told\n"
    "  --lcid HEX         the user locale that the plug-in sees (411 is Japanese)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 done, 1 the plug-in reported a failure, 2 bad command line,\n"
    "3 the plug-in cannot be loaded or lacks an export.\n";

enum Exit { kDone = 0, kPluginFailed = 1, kUsageError = 2, kLoadError = 3 };

struct Options {
    bool ansi = false;
    HeadlessOptions headless;
};

std::u16string ToUtf16(const std::string& text) {
    int32 cut = 0;
    int32 units = DecodeUtf8(text.c_str(), -1, nullptr, 0, &cut);
    std::u16string out((size_t)units, u'\0');
    DecodeUtf8(text.c_str(), -1, &out[0], units, &cut);
    out.resize(TextLength(out.c_str()));
    return out;
}

std::string ToUtf8(const char16_t* text) {
    int32 cut = 0;
    int32 bytes = EncodeUtf8(text, -1, nullptr, 0, &cut);
    std::string out((size_t)bytes, '\0');
    EncodeUtf8(text, -1, &out[0], bytes, &cut);
    out.resize(strlen(out.c_str()));
    return out;
}

int Usage(const std::string& problem) {
    fprintf(stderr, "morvhost: %s\n(morvhost --help lists the commands and options)\n", problem.c_str());
    return kUsageError;
}

class Plugin {
  public:
    explicit Plugin(void* module) : module_(module) {}
    ~Plugin() { HostUnloadPlugin(module_); }

    // The export, or null after printing what is missing.
    template <typename Fn>
    Fn Find(const char* name) {
        Fn fn = reinterpret_cast<Fn>(HostFindExport(module_, name));
        if (fn == nullptr) fprintf(stderr, "morvhost: the plug-in has no export %s\n", name);
        return fn;
    }

  private:
    void* module_;
};

int RunInfo(Plugin& plugin, const Options& options) {
    if (options.ansi) {
        auto info = plugin.Find<GetPluginInfoFn>("GetPluginInfo");
        if (info == nullptr) return kLoadError;
        for (int32 index = 0;; index++) {
            char text[1024];
            if (info(index, text, sizeof text) <= 0) break;
            printf("%d: %s\n", index, HostAnsiToUtf8(text).c_str());
        }
    } else {
        auto info = plugin.Find<GetPluginInfoWFn>("GetPluginInfoW");
        if (info == nullptr) return kLoadError;
        for (int32 index = 0;; index++) {
            char16_t text[1024];
            if (info(index, text, 1024) <= 0) break;
            printf("%d: %s\n", index, ToUtf8(text).c_str());
        }
    }
    return kDone;
}

int RunSupports(Plugin& plugin, const Options& options, const std::vector<std::string>& paths) {
    if (paths.empty()) return Usage("supports needs at least one path");
    auto narrow = options.ansi ? plugin.Find<IsSupportedFn>("IsSupported") : nullptr;
    auto wide = options.ansi ? nullptr : plugin.Find<IsSupportedWFn>("IsSupportedW");
    if (narrow == nullptr && wide == nullptr) return kLoadError;
    for (const std::string& path : paths) {
        int32 answer = options.ansi ? narrow(HostUtf8ToAnsi(path).c_str(), 0)
                                    : wide(ToUtf16(path).c_str(), 0);
        printf("%d %s\n", answer, path.c_str());
    }
    return kDone;
}

const char* ResultName(int32 result) {
    switch (result) {
        case NotImplemented: return "NotImplemented";
        case Success: return "Success";
        case UnknownFormat: return "UnknownFormat";
        case BrokenData: return "BrokenData";
        case OutOfMemory: return "OutOfMemory";
        case FileReadError: return "FileReadError";
        case InternalError: return "InternalError";
        default: return "unknown result";
    }
}

int RunConfig(Plugin& plugin) {
    auto config = plugin.Find<ConfigurationDlgFn>("ConfigurationDlg");
    if (config == nullptr) return kLoadError;
    int32 result = config(nullptr, 1);
    printf("ConfigurationDlg: %d %s\n", result, ResultName(result));
    return result == Success ? kDone : kPluginFailed;
}

}  // namespace

int HostMain(const std::vector<std::string>& args) {
    Options options;
    size_t i = 0;
    for (; i < args.size() && args[i].compare(0, 2, "--") == 0; i++) {
        const std::string& option = args[i];
        if (option == "--help") {
            fputs(kUsage, stdout);
            return kDone;
        } else if (option == "--ansi") {
            options.ansi = true;
        } else if (option == "--answer" && i + 1 < args.size() &&
                   (args[i + 1] == "yes" || args[i + 1] == "no")) {
            options.headless.answer = args[++i] == "yes" ? 6 : 7;
        } else if (option == "--lcid" && i + 1 < args.size()) {
            char* end = nullptr;
            options.headless.lcid = strtoll(args[++i].c_str(), &end, 16);
            if (args[i].empty() || *end != 0 || options.headless.lcid < 0 || options.headless.lcid > 0xFFFFFFFFLL)
                return Usage("--lcid takes a hexadecimal locale identifier, such as 411");
        } else {
            return Usage("unknown or incomplete option " + option);
        }
    }
    if (i + 2 > args.size()) return Usage("a plug-in and a command are needed");
    const std::string& path = args[i];
    const std::string& command = args[i + 1];
    std::vector<std::string> rest(args.begin() + (long)i + 2, args.end());
    if (command != "info" && command != "supports" && command != "config")
        return Usage("unknown command " + command);
    if ((command == "info" || command == "config") && !rest.empty())
        return Usage(command + " takes no arguments");

    HostPrepareHeadless(options.headless);
    std::string error;
    void* module = HostLoadPlugin(path, &error);
    if (module == nullptr) {
        fprintf(stderr, "morvhost: cannot load %s: %s\n", path.c_str(), error.c_str());
        return kLoadError;
    }
    Plugin plugin(module);
    if (!HostApplyHeadless(module, options.headless, &error)) {
        fprintf(stderr, "morvhost: %s\n", error.c_str());
        return kLoadError;
    }
    int status;
    if (command == "info")
        status = RunInfo(plugin, options);
    else if (command == "supports")
        status = RunSupports(plugin, options, rest);
    else
        status = RunConfig(plugin);
    fflush(stdout);
    return status;
}
