// End-to-end cases: morvhost loads a plug-in copied into a scratch folder beside a definition
// file written for the case, and its exit status, standard output and standard error are
// compared with what the case expects. One table of cases, run in two modes:
//
//   native  build/native/morvhost on morvarc.so and morvimg.so (the stand-in seam); the
//           per-user folder is $APPDATA/QUENTAL with APPDATA set to a folder of the case;
//   wine    build/win-x64/morvhost.exe on morvarc.sph and morvimg.sph under wine64, through
//           scripts/wine.sh; the per-user folder is C:\users\<user>\AppData\Roaming\QUENTAL
//           inside the scratch prefix.
//
// Every case runs twice, through the wide exports and with --ansi, with the same expectations.
//
// usage: e2e_runner [GTEST OPTIONS] --mode=native|wine --host=MORVHOST --archive=PLUGIN
//                   --image=PLUGIN --scratch=FOLDER [--wine-script=WINE.SH --wine-root=ROOT]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum Plugin { kArchive, kImage };

struct Case {
    const char* name;
    Plugin plugin;
    const char* beside = nullptr;   // definition file beside the plug-in, or none
    const char* perUser = nullptr;  // definition file in the per-user folder, or none
    bool perUserFolder = false;     // the per-user folder exists (also when perUser is given)
    bool pluginPresent = true;      // false: the plug-in file is not there at all
    const char* answer = "no";      // --answer: how message boxes are answered
    std::vector<std::string> options;  // further options, before the plug-in
    std::vector<std::string> command;  // the command and its arguments
    int status = 0;
    std::vector<std::string> out;   // standard output, line by line
    // Standard error, whole; "\r\n" counts as "\n". "{dir}" stands for the case's folder and
    // "{plugin}" for the plug-in path, both as the plug-in sees them.
    std::string err;
    bool errPrefix = false;  // err is only the beginning of standard error
};

std::vector<std::string> Join(std::vector<std::string> head, std::initializer_list<std::string> tail) {
    head.insert(head.end(), tail);
    return head;
}

const std::vector<std::string> kArchiveHead = {"0: 00AM", "1: Morvane archive converter  1.00"};
const std::vector<std::string> kImageHead = {"0: 00IN", "1: Morvane image converter  1.00"};

// Lines 1 to 11 of the worked example of the definition file: line 5 is wholly empty, so it
// ends nothing.
const char kWorkedExample[] =
    "; archive types\r\n"
    ":Tape archives\r\n"
    "*.tar;*.tgz\r\n"
    "tarx.exe -x %src% -o %dst%\r\n"
    "\r\n"
    ":Cabinet files\r\n"
    "*.cab\r\n"
    "; extract everything\r\n"
    "cabtool.exe extract %src% %dst%\r\n"
    "*.*\r\n"
    "anyconv.exe %src% %dst%\r\n";

// The same with a single blank on line 5: the list of types ends there.
const char kWorkedExampleBlankLine[] =
    "; archive types\r\n"
    ":Tape archives\r\n"
    "*.tar;*.tgz\r\n"
    "tarx.exe -x %src% -o %dst%\r\n"
    " \r\n"
    ":Cabinet files\r\n"
    "*.cab\r\n"
    "cabtool.exe extract %src% %dst%\r\n";

// Signature, indentation, trailing blanks and tabs, descriptions that do not count, line ends
// of every kind, and a line of a blank and a tab that hides the rest.
const char kLayout[] =
    "\xEF\xBB\xBF:Signed\r\n"
    "*.sig\r\n"
    "cmd\r\n"
    "\t  :  Two blanks stay \t \r\n"
    "*.aaa;*.bbb \t\r\n"
    "  cmd \"%src%\"\r\n"
    ":first\r\n"
    "; between\r\n"
    ":second\r\n"
    "  *.ccc\r\n"
    "cmd\r\n"
    "\r\n"
    "\r\n"
    "*.ddd\n"
    "cmd\r"
    "more\n\n\r\n"
    "*.eee\r\n"
    " \t\r\n"
    ":hidden\r\n"
    "*.fff\r\n"
    "cmd\r\n";

const char kLeadingLineBreak[] =
    "\r\n"
    ":Never seen\r\n"
    "*.abc\r\n"
    "cmd\r\n";

const char kPatterns[] =
    ":Tape archives\r\n"
    "*.tar;*.tgz\r\n"
    "cmd\r\n"
    "*.tar.gz\r\n"
    "cmd\r\n"
    "*.jpg *.png\r\n"
    "cmd\r\n"
    "*.a[\r\n"
    "cmd\r\n"
    "*.\r\n"
    "cmd\r\n";

const char kEverything[] =
    ":Everything\r\n"
    "*.*\r\n"
    "cmd %src% %dst%\r\n";

const char kPictures[] =
    "; pictures\r\n"
    ":Photoshop images\r\n"
    "*.psd\r\n"
    "magick \"%src%\" BMP3:\"%dst%\"\r\n"
    "*.webp;*.avif\r\n"
    "&>magick \"%src%\" BMP3:\"%dst%\"\r\n";

const char kBesideModule[] =
    ":Beside the module\r\n"
    "*.beside\r\n"
    "cmd\r\n";

const char kPerUser[] =
    ":Per user\r\n"
    "*.user\r\n"
    "cmd\r\n";

const char kArchiveLoadError[] = "morvarc: Config file load error(0,{dir}\\morvarc.cfg)\n\n\n";
const char kImageLoadError[] = "morvimg: Config file load error(0,{dir}\\morvimg.cfg)\n\n\n";
const char kImageLoadErrorJapanese[] =
    "morvimg: 定義ファイルが見つからないか、設定がありません(0,{dir}\\morvimg.cfg)\n\n\n";

const std::vector<Case> kCases = {
    // info: index 0, the title, then pattern and description of each type.
    {.name = "info_worked_example",
     .plugin = kArchive,
     .beside = kWorkedExample,
     .command = {"info"},
     .out = Join(kArchiveHead, {"2: *.tar;*.tgz", "3: Tape archives", "4: *.cab", "5: Cabinet files",
                                "6: *.*", "7: Morvane convert"})},
    {.name = "info_blank_line_ends_list",
     .plugin = kArchive,
     .beside = kWorkedExampleBlankLine,
     .command = {"info"},
     .out = Join(kArchiveHead, {"2: *.tar;*.tgz", "3: Tape archives"})},
    {.name = "info_pictures",
     .plugin = kImage,
     .beside = kPictures,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.psd", "3: Photoshop images", "4: *.webp;*.avif", "5: Morvane convert"})},
    {.name = "info_layout",
     .plugin = kImage,
     .beside = kLayout,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.sig", "3: Signed", "4: *.aaa;*.bbb", "5:   Two blanks stay",
                              "6:   *.ccc", "7: second", "8: *.ddd", "9: Morvane convert", "10: *.eee",
                              "11: Morvane convert"})},
    {.name = "info_leading_line_break",
     .plugin = kArchive,
     .beside = kLeadingLineBreak,
     .command = {"info"},
     .out = kArchiveHead},

    // supports: the extension after the last dot, letters in either case.
    {.name = "supports_patterns",
     .plugin = kArchive,
     .beside = kPatterns,
     .command = {"supports", "X.TaR", "C:\\x\\a.TGZ", "y.gz", "d.tar.gz", "x.png", "x.jpg", "f.A{", "f.tg",
                 "f.tgzz", "x.", "noext", "C:\\Data.tar\\README"},
     .out = {"1 X.TaR", "1 C:\\x\\a.TGZ", "1 y.gz", "1 d.tar.gz", "1 x.png", "0 x.jpg", "1 f.A{", "0 f.tg",
             "0 f.tgzz", "1 x.", "0 noext", "0 C:\\Data.tar\\README"}},
    {.name = "supports_everything",
     .plugin = kImage,
     .beside = kEverything,
     .command = {"supports", "photo.JPG", "x.", "README", "C:\\Data.old\\README", ".hidden"},
     .out = {"1 photo.JPG", "1 x.", "0 README", "1 C:\\Data.old\\README", "1 .hidden"}},
    {.name = "supports_leading_line_break",
     .plugin = kImage,
     .beside = kLeadingLineBreak,
     .command = {"supports", "a.abc"},
     .out = {"0 a.abc"}},

    // No definition file: the load error box at every need, and no types.
    {.name = "missing_info",
     .plugin = kImage,
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadError},
    {.name = "missing_info_japanese",
     .plugin = kImage,
     .options = {"--lcid", "411"},
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadErrorJapanese},
    {.name = "missing_info_japanese_sort_order",
     .plugin = kImage,
     .options = {"--lcid", "10411"},
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadErrorJapanese},
    {.name = "missing_info_english_locale",
     .plugin = kImage,
     .options = {"--lcid", "804"},
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadError},
    {.name = "missing_supports_every_call",
     .plugin = kArchive,
     .command = {"supports", "a.tar", "b.zip"},
     .out = {"0 a.tar", "0 b.zip"},
     .err = std::string(kArchiveLoadError) + kArchiveLoadError},
    {.name = "missing_with_per_user_folder",
     .plugin = kArchive,
     .perUserFolder = true,
     .command = {"info"},
     .out = kArchiveHead,
     .err = kArchiveLoadError},

    // The per-user folder: its file wins; without the file the one beside the module counts.
    {.name = "per_user_file_wins",
     .plugin = kImage,
     .beside = kBesideModule,
     .perUser = kPerUser,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.user", "3: Per user"})},
    {.name = "per_user_file_wins_supports",
     .plugin = kArchive,
     .beside = kBesideModule,
     .perUser = kPerUser,
     .command = {"supports", "a.user", "a.beside"},
     .out = {"1 a.user", "0 a.beside"}},
    {.name = "per_user_file_alone",
     .plugin = kArchive,
     .perUser = kPerUser,
     .command = {"info"},
     .out = Join(kArchiveHead, {"2: *.user", "3: Per user"})},
    {.name = "per_user_folder_without_file",
     .plugin = kImage,
     .beside = kBesideModule,
     .perUserFolder = true,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.beside", "3: Beside the module"})},

    // config: the reload question, answered either way; nothing is read.
    {.name = "config_yes",
     .plugin = kImage,
     .beside = kPictures,
     .answer = "yes",
     .command = {"config"},
     .out = {"ConfigurationDlg: 0 Success"},
     .err = "morvimg: Reload config file ?\n"},
    {.name = "config_no",
     .plugin = kArchive,
     .beside = kWorkedExample,
     .answer = "no",
     .command = {"config"},
     .out = {"ConfigurationDlg: 0 Success"},
     .err = "morvarc: Reload config file ?\n"},
    {.name = "config_japanese",
     .plugin = kArchive,
     .beside = kWorkedExample,
     .answer = "yes",
     .options = {"--lcid", "411"},
     .command = {"config"},
     .out = {"ConfigurationDlg: 0 Success"},
     .err = "morvarc: 定義ファイルを読み込み直しますか？\n"},
    {.name = "config_reads_nothing",
     .plugin = kImage,
     .answer = "yes",
     .command = {"config"},
     .out = {"ConfigurationDlg: 0 Success"},
     .err = "morvimg: Reload config file ?\n"},

    // morvhost itself.
    {.name = "host_missing_plugin",
     .plugin = kImage,
     .pluginPresent = false,
     .command = {"info"},
     .status = 3,
     .err = "morvhost: cannot load {plugin}: ",
     .errPrefix = true},
    {.name = "host_unknown_command",
     .plugin = kArchive,
     .beside = kWorkedExample,
     .command = {"frobnicate"},
     .status = 2,
     .err = "morvhost: unknown command frobnicate\n",
     .errPrefix = true},
};

struct Rig {
    std::string mode;
    std::string host;
    std::string archive;
    std::string image;
    std::string scratch;
    std::string wineScript;
    std::string wineRoot;
    bool wine() const { return mode == "wine"; }
};

Rig gRig;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const char* text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string Normalized(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(Normalized(text));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A Linux path as the plug-in sees it: "\" for "/", and on wine the drive Z: in front.
std::string WindowsPath(const fs::path& path) {
    return (gRig.wine() ? "Z:" : "") + Replace(path.string(), "/", "\\");
}

// The environment of morvhost: the caller's, without what would change the answers.
std::vector<std::string> ChildEnvironment(const fs::path& appData) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; entry++) {
        std::string item = *entry;
        std::string name = item.substr(0, item.find('='));
        if (name == "APPDATA" || name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0 ||
            name.rfind("MORVANE_", 0) == 0 || name.rfind("WINE", 0) == 0)
            continue;
        env.push_back(item);
    }
    env.push_back("LANG=C.UTF-8");
    env.push_back("LC_ALL=C.UTF-8");
    if (!gRig.wine()) env.push_back("APPDATA=" + appData.string());
    return env;
}

// Runs the command in the folder with its output in files, so that no process left behind
// (wine's helpers) can hold a pipe open.
Result RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const fs::path& folder, const fs::path& outputs) {
    fs::path outPath = outputs / "stdout", errPath = outputs / "stderr";
    pid_t child = fork();
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> args, vars;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        for (const std::string& var : env) vars.push_back(const_cast<char*>(var.c_str()));
        args.push_back(nullptr);
        vars.push_back(nullptr);
        execvpe(args[0], args.data(), vars.data());
        _exit(127);
    }
    Result result;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

// The per-user folder as it lies on the Linux side.
fs::path PerUserFolder(const fs::path& appData) {
    if (!gRig.wine()) return appData / "QUENTAL";
    // The prefix has one folder per user beside "Public": its name is the user's.
    for (const auto& entry : fs::directory_iterator(fs::path(gRig.wineRoot) / "prefix/drive_c/users"))
        if (entry.is_directory() && entry.path().filename() != "Public")
            return entry.path() / "AppData/Roaming/QUENTAL";
    return {};
}

std::string Quoted(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "'" : " '") + arg + "'";
    return line;
}

class Morvhost : public testing::TestWithParam<Case> {};

// GoogleTest shows a case by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

TEST_P(Morvhost, Case) {
    const Case& c = GetParam();
    ASSERT_TRUE(gRig.mode == "native" || gRig.mode == "wine")
        << "the runner needs --mode, --host, --archive, --image and --scratch";
    const std::string& plugin = c.plugin == kArchive ? gRig.archive : gRig.image;
    ASSERT_TRUE(fs::is_regular_file(gRig.host)) << gRig.host << " is missing: build all presets first";
    ASSERT_TRUE(fs::is_regular_file(plugin)) << plugin << " is missing: build all presets first";

    for (bool ansi : {false, true}) {
        SCOPED_TRACE(std::string(gRig.mode) + (ansi ? ", 8-bit exports (--ansi)" : ", wide exports"));
        fs::path root = fs::path(gRig.scratch) / c.name;
        fs::remove_all(root);
        fs::path folder = root / "plugin";
        fs::path appData = root / "appdata";
        fs::create_directories(folder);
        fs::create_directories(appData);

        fs::path pluginCopy = folder / fs::path(plugin).filename();
        if (c.pluginPresent) fs::copy_file(plugin, pluginCopy);
        std::string base = fs::path(plugin).stem().string();
        if (c.beside != nullptr) WriteFile(folder / (base + ".cfg"), c.beside);

        fs::path perUser = PerUserFolder(appData);
        ASSERT_FALSE(perUser.empty()) << "no user folder in the wine prefix " << gRig.wineRoot;
        fs::remove_all(perUser);
        if (c.perUserFolder || c.perUser != nullptr) fs::create_directories(perUser);
        if (c.perUser != nullptr) WriteFile(perUser / (base + ".cfg"), c.perUser);

        std::vector<std::string> argv;
        if (gRig.wine())
            argv = {"bash", gRig.wineScript, "run", gRig.wineRoot, gRig.host};
        else
            argv = {"timeout", "-k", "10", "60", gRig.host};
        if (ansi) argv.push_back("--ansi");
        argv.insert(argv.end(), {"--answer", c.answer});
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string pluginArg = gRig.wine() ? WindowsPath(pluginCopy) : pluginCopy.string();
        argv.push_back(pluginArg);
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        SCOPED_TRACE("command: " + Quoted(argv));

        Result result = RunCommand(argv, ChildEnvironment(appData), folder, root);
        fs::remove_all(perUser);

        std::string err = Replace(Replace(c.err, "{dir}", WindowsPath(folder)), "{plugin}", pluginArg);
        std::string actualErr = Normalized(result.err);
        EXPECT_EQ(result.status, c.status) << "standard error:\n" << actualErr;
        EXPECT_EQ(Lines(result.out), c.out);
        if (c.errPrefix)
            EXPECT_EQ(actualErr.substr(0, err.size()), err) << "whole standard error:\n" << actualErr;
        else
            EXPECT_EQ(actualErr, err);
    }
}

INSTANTIATE_TEST_SUITE_P(, Morvhost, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string name = arg.substr(0, arg.find('='));
        std::string value = arg.find('=') == std::string::npos ? "" : arg.substr(arg.find('=') + 1);
        std::string* field = name == "--mode"          ? &gRig.mode
                             : name == "--host"        ? &gRig.host
                             : name == "--archive"     ? &gRig.archive
                             : name == "--image"       ? &gRig.image
                             : name == "--scratch"     ? &gRig.scratch
                             : name == "--wine-script" ? &gRig.wineScript
                             : name == "--wine-root"   ? &gRig.wineRoot
                                                       : nullptr;
        if (field == nullptr) {
            fprintf(stderr, "e2e_runner: unknown argument %s\n", arg.c_str());
            return 2;
        }
        *field = value;
    }
    if (!gRig.scratch.empty()) {
        std::error_code error;
        fs::create_directories(gRig.scratch, error);
        // The plug-ins report their real paths: compare with the same.
        gRig.scratch = fs::weakly_canonical(gRig.scratch).string();
    }
    return RUN_ALL_TESTS();
}
