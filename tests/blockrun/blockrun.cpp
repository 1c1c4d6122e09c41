// blockrun: runs one command block of a definition file through the real seam, the way
// the plug-ins do, so that end-to-end cases can watch what the commands receive.
//
//   blockrun [--lcid HEX] DEFINITION PATH SOURCE DESTINATION
//
// Loads DEFINITION, finds the type of PATH by its extension and runs its block with
// SOURCE for "%src%" and DESTINATION for "%dst%". Prints "result 1" when the block ran to
// its end, "result 0" when a command failed. Exit status: 0 ran to its end, 1 a command
// failed, 2 bad usage, 3 the definition file cannot be read, 4 no type matches PATH.
// It is always headless: boxes are printed on standard error as "caption: text" and
// answered No; --lcid sets the user locale that the core sees.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../core/definition.h"
#include "../../core/host_interface.h"
#include "../../core/plugin.h"
#include "../../core/runner.h"
#include "../../core/text.h"
#include "../../host/utf.h"

const PluginIdentity kPluginIdentity = {"00IN", "blockrun", u"blockrun", nullptr, nullptr};

namespace {

// Makes the core see the locale and print its boxes.
void GoHeadless(long long lcid);

int Run(std::vector<std::string> args) {
    long long lcid = -1;
    if (args.size() >= 2 && args[0] == "--lcid") {
        lcid = strtoll(args[1].c_str(), nullptr, 16);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 4) {
        fprintf(stderr, "usage: blockrun [--lcid HEX] DEFINITION PATH SOURCE DESTINATION\n");
        return 2;
    }
    GoHeadless(lcid);
    Definitions definitions = {};
    if (!LoadDefinitionText(&definitions.file, ToUtf16(args[0]).c_str()) ||
        !ParseTypeTable(definitions.file.text, &definitions.table)) {
        FreeDefinitionText(&definitions.file);
        fprintf(stderr, "blockrun: cannot read %s\n", args[0].c_str());
        return 3;
    }
    uint32 position = 0;
    int32 matched = MatchTypeForPath(definitions.file.text, &definitions.table, ToUtf16(args[1]).c_str(), &position);
    int32 result = 0;
    if (matched)
        result = RunCommandBlock(&definitions, &position, ToUtf16(args[2]).c_str(), ToUtf16(args[3]).c_str()) == Success;
    if (definitions.table.types != nullptr) SysHeapFree(definitions.table.types);
    FreeDefinitionText(&definitions.file);
    if (!matched) {
        fprintf(stderr, "blockrun: no type matches %s\n", args[1].c_str());
        return 4;
    }
    printf("result %d\n", result);
    fflush(stdout);
    return result == 1 ? 0 : 1;
}

}  // namespace

#if defined(_WIN32)
#include <windows.h>

#include "../../host/headless_win32.h"

namespace {
void GoHeadless(long long lcid) {
    HeadlessOptions options;
    options.answer = 7;
    options.lcid = lcid;
    std::string error;
    if (!InstallHeadless(GetModuleHandleW(nullptr), options, &error))
        fprintf(stderr, "blockrun: %s\n", error.c_str());
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    return Run(Utf8Arguments(argc, argv));
}
#else
namespace {
void GoHeadless(long long lcid) {
    if (lcid < 0) return;
    char hex[32];
    snprintf(hex, sizeof hex, "%llx", lcid);
    setenv("MORVANE_LCID", hex, 1);
}
}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
