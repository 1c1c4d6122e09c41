// End-to-end cases: a program of this project runs in a scratch folder of the case, with the
// definition file written for the case, and its exit status, standard output, standard error
// and the files it leaves are compared with what the case expects. One table of cases, run
// in four modes:
//
//   native  build/native/morvhost on morvarc.so and morvimg.so, build/native/blockrun, and
//           build/native/fixtool as the converter and archiver that the commands name (the
//           stand-in seam); the per-user folder is $APPDATA/QUENTAL with APPDATA set to a
//           folder of the case, and the temporary folder is $TMPDIR, a folder of the case;
//   wine    build/win-x64/morvhost.exe on morvarc.sph and morvimg.sph, blockrun.exe and
//           fixtool.exe under wine64, through scripts/wine.sh; the per-user folder is
//           C:\users\<user>\AppData\Roaming\QUENTAL and the temporary folder
//           C:\users\<user>\Temp inside the scratch prefix, shared by the cases, which run
//           one at a time; the cases of CodePage932 run in this mode on their own
//           (e2e.wine-932.*), in a prefix whose Unix locale is Japanese, so that its ANSI
//           code page is 932;
//   emu-x86, emu-arm64
//           build/native/morvemu (morvhost's commands over the CPU emulator) on the .spi
//           or .spha DLLs, whose system calls run over the stand-in seam: paths, the
//           per-user and temporary folders and the converter (build/native/fixtool) are
//           those of the native mode. The x86 DLLs differ where the plug-ins say so
//           (sizes of 4 GiB and more, time stamps, member-name folding): a case gives
//           their output and status apart (outX86, statusX86). blockrun cases are left
//           out (blockrun is a Linux program, the native mode runs it), and so is a case
//           that names why in notEmulated. With --call-log, morvemu logs every export it
//           calls there, so that a test after the cases can tell that each was reached.
//
// A case runs one of these programs:
//   kArchive, kImage  morvhost on a copy of the plug-in; every such case runs twice, through
//                     the wide exports and with --ansi, with the same expectations (the
//                     export names in standard output lose their "W" for --ansi);
//   kBlock            blockrun on the definition file block.cfg of the case: one command
//                     block through the real seam;
//   kCheck            "morvhost check" (or "morvhost init") with the case's command line as
//                     it stands, once, beside a copy of the image plug-in; its expected
//                     output names paths as morvhost takes them (as arguments), and an
//                     expected line that ends in {any} matches every line that begins with
//                     the text before it.
// After every run the temporary folder must hold no entry whose name begins with "mvim" or
// "mvar": no case here leaves a partly written bitmap.
//
// Texts of a case may hold placeholders:
//   {case} the case's folder, {dir} the plug-in's folder in it, {plugin} the plug-in path,
//   {fixtool} the fixtool of the mode, {exe} ".exe" under wine and nothing natively,
//   {native-fixtool} build/native/fixtool, {fixtool-file} the file of the mode's fixtool,
//   {examples} the folder examples/ of the repository, {temp} the temporary folder as the
//   plug-in gets it (with its trailing backslash), {error2} the system's text for error 2,
//   {counter} (definition files only) lines that count how often the block runs,
//   {fill-to:N} (definition files only) as many "a" as make its line N UTF-16 units long,
//   {plugin-host} (steps only) the mode's command line, quoted for sh, that starts
//   morvhost with --answer no on the case's plug-in, to which a step adds the host's
//   command (its paths relative to the case's folder, where steps run),
//   {quental} the per-user folder as the plug-in names it, {7za-exe} and {ffmpeg-exe} the
//   Windows programs that setup.sh fetched into the build tree, {drive-c} the drive C: of the
//   wine prefix (Linux side), {wine-script} and {wine-root} scripts/wine.sh and its root (for
//   a setup step that runs wine's reg), {archive-file} the archive plug-in of the mode and
//   {archive} its copy beside the image plug-in, which a setup step makes.
// A setup or after step that begins with {host} runs the mode's morvhost (as the case's
// program runs) with the rest of the step as its arguments.
// Paths come out as the program that reads the text sees them: in definition files and in
// expected output as the plug-in sees them ("\" separators, Z: under wine); in arguments of
// the program as it takes them (Linux paths natively); in setup and after steps as Linux
// paths. Natively the stand-in turns "\" into "/" in every argument of a command, so the
// expected contents of files that the commands write get the same treatment.
//
// usage: e2e_runner [GTEST OPTIONS] --mode=native|wine --host=MORVHOST --archive=PLUGIN
//                   --image=PLUGIN --blockrun=BLOCKRUN --fixtool=FIXTOOL
//                   --native-fixtool=FIXTOOL --examples=FOLDER --scratch=FOLDER
//                   [--wine-script=WINE.SH --wine-root=ROOT] [--call-log=FILE]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum Tool { kArchive, kImage, kBlock, kCheck };

// A file below the case's folder after the run: its expected contents, or absent.
struct FileCheck {
    std::string path;
    const char* contents;  // nullptr: the file must not exist
};

typedef std::vector<std::string> Argv;

struct Case {
    const char* name;
    Tool tool;
    std::string beside;             // definition file beside the plug-in (block.cfg for kBlock)
    bool besideUtf16 = false;       // saved as UTF-16 behind the signature FF FE, as Notepad's
                                    // "Unicode" saves it
    const char* example = nullptr;  // or this file of examples/ (natively as it is, under wine
                                    // with "fixtool" named by the path of fixtool.exe)
    const char* perUser = nullptr;  // definition file in the per-user folder, or none
    bool perUserFolder = false;     // the per-user folder exists (also when perUser is given)
    bool pluginPresent = true;      // false: the plug-in file is not there at all
    bool wineAnsi = true;           // false: no --ansi run under wine, where the ANSI code page
                                    // cannot hold the case's names
    const char* answer = "no";      // --answer: how message boxes are answered
    std::vector<Argv> setup;        // Linux commands run in the case's folder first
    Argv options;                   // further options, before the plug-in
    Argv command;                   // the command and its arguments
    int status = 0;
    // Standard output, line by line. Member lines of list and fileinfo are written
    // "# SIZE TIME PATH" (TIME "*" for any) and compared by path, in any order.
    Argv out;
    // In place of out: lines that standard output holds in this order, among others, each
    // whole, where "{any}" stands for any text.
    Argv outLines = {};
    // Standard error, whole; "\r\n" counts as "\n".
    std::string err;
    bool errPrefix = false;         // err is only the beginning of standard error
    // In place of err (with --trace): lines that standard error holds in this order, among
    // others, each whole, where "{any}" stands for any text (a time in milliseconds); with
    // --ansi their export names lose their "W". Natively and emulated, where the plug-in
    // names its own paths with "\" and gets the host's with "/", "/" and "\" count alike.
    // errAbsent: lines that it never holds.
    Argv errLines = {};
    Argv errAbsent = {};
    std::vector<FileCheck> files;
    std::vector<std::pair<std::string, std::string>> same;  // files below the case's folder
                                                            // that must be equal byte for byte
    std::vector<Argv> settle;       // Linux commands run after the program, before the
                                    // temporary folder is checked; each must exit 0
    std::vector<Argv> after;        // Linux commands run after the program; each must exit 0
    int runs = -1;                  // how often {counter} counted the block (0 to 4)
    // The x86 DLLs (emu-x86): standard output and status in place of out and status. Both
    // are given together: outX86 counts only when statusX86 is 0 or more.
    Argv outX86 = {};
    int statusX86 = -1;
    const char* notEmulated = nullptr;  // why the emulated modes leave the case out
    // A Debian program that the case runs (NativeTools): when it is not on PATH the case is
    // skipped on a developer's machine, and fails where the environment variable CI is set,
    // since scripts/setup.sh installs it there.
    const char* needs = nullptr;
    bool asUser = false;            // natively and emulated: the program runs without root's
                                    // power to pass over permissions (setpriv takes it from
                                    // its bounding set), as it would for a user
    const char* pathInFront = nullptr;  // an element put in front of the programs' PATH
                                        // (under wine through WINEPATH, which wine puts there)
    const char* pathOnly = nullptr;     // natively: the programs' whole PATH, in place of the
                                        // caller's (steps name their programs by full paths)
    bool terminal = false;              // the program's standard input is a terminal, its
                                        // controlling one, as when a shell starts it
};

std::vector<std::string> Join(std::vector<std::string> head, std::initializer_list<std::string> tail) {
    head.insert(head.end(), tail);
    return head;
}

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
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

// ---- Command blocks (blockrun) ----

const char kBlocks[] = R"(; command blocks
*.two
&"{case}\tool dir\fixtool{exe}" args "{case}\first.txt" one "two words" %src% "%dst%" back\slash "q\"uote" a\\"b c"
&"{fixtool}" args "{case}\second.txt" "%src%" "" last
*.stop
"{fixtool}" args "{case}\first.txt" first
"{fixtool}" exit 3
&"{fixtool}" args "{case}\second.txt" second
&"{fixtool}" exit 3
"{fixtool}" args "{case}\third.txt" third
*.hid
>"{fixtool}" args "{case}\hidden.txt" hidden "%src%"
&>"{fixtool}" args "{case}\both.txt" both
>"{fixtool}" no-such-command
*.miss
"{case}\nothere{exe}" "%src%"
"{fixtool}" args "{case}\after.txt" after
)";

const std::vector<Argv> kToolInFolderWithBlank = {{"mkdir", "-p", "{case}/tool dir"},
                                                   {"cp", "{fixtool-file}", "{case}/tool dir/"}};

const char kMissingProgramBox[] =
    "blockrun: File execute error(2,\"{case}\\nothere{exe}\" \"C:\\in\\a.miss\")\n\n{error2}\n\n";
const char kMissingProgramBoxJapanese[] =
    "blockrun: ファイルが実行できません(2,\"{case}\\nothere{exe}\" \"C:\\in\\a.miss\")\n\n{error2}\n\n";

// A program named without a folder, planted in the host's current folder (the plug-in's
// folder here) under the name of one that the system has: the system's runs, never the
// planted one (a copy of fixtool, which would write planted.txt).
const char kPlanted[] = R"(*.plant
>whoami args "{case}\planted.txt" ran
"{fixtool}" args "{case}\after.txt" after
)";

// A program that lies only in the host's current folder (the plug-in's folder here), with
// "." in front of PATH: the system's search would take it from there; it is not started.
const char kPlantedOnly[] = R"(*.plant
plantedtool args "{case}\planted.txt" ran
"{fixtool}" args "{case}\after.txt" after
)";
const char kPlantedOnlyBox[] =
    "blockrun: File execute error(2,plantedtool args \"{case}\\planted.txt\" ran)\n\n{error2}\n\n";

// A command line longer than a line of a block holds (32767 units), and one as long as
// that, which is longer than CreateProcessW takes (32766 units and the terminator):
// neither runs, cut or whole; the box for a command that cannot be started says 206.
const char kLongLines[] = R"(*.long
&"{fixtool}" args "{case}\long.txt" {fill-to:40000}
"{fixtool}" args "{case}\after.txt" after
*.full
"{fixtool}" args "{case}\full.txt" {fill-to:32767}
"{fixtool}" args "{case}\after.txt" after
)";

// ---- Pictures (morvimg) ----

// The switch line EnableGetPictureInfo is the second line: GetPictureInfo converts.
// Each type records what its commands received in args.txt.
const char kPicturesSwitchOn[] = R"(; pictures
EnableGetPictureInfo
:Bitmaps taken as they are
*.src
>"{fixtool}" args "{case}\args.txt" "%src%" "%dst%"
&"{fixtool}" copy "%src%" "%dst%"
:A converter that writes nothing
*.none
>"{fixtool}" args "{case}\args.txt" "%src%" "%dst%"
&"{fixtool}" exit 0
:A converter that fails
*.fail
>"{fixtool}" args "{case}\args.txt" "%src%" "%dst%"
&"{fixtool}" exit 3
"{fixtool}" args "{case}\never.txt" ran
:An archive that its own extraction replaces
*.swap
&"{fixtool}" tree "%dst%" a.txt=alpha sub/b.txt=bravo sub/deeper/c.txt=charlie
{counter}
&"{fixtool}" copy "{case}\other.bin" "%src%"
)";

// The same types with the switch line as the first line of the file, where it does not count.
const char kPicturesSwitchOff[] = R"(EnableGetPictureInfo
*.src
>"{fixtool}" args "{case}\args.txt" "%src%" "%dst%"
&"{fixtool}" copy "%src%" "%dst%"
)";

// 7 x 5 pixels, 8 bits: a file of 14 + 40 + 1024 + 5 x 8 = 1118 bytes. Memory input of it
// seeds the temporary names with 1119.
const Argv kSmallBitmap = {"{native-fixtool}", "bmp", "{case}/in.src", "7", "5", "8"};
const char kSmallBitmapLine[] = "picture 7x5, 8 bits, header 1064 bytes, bits 40 bytes";
const Argv kConverted = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPictureW: 0 Success",
                         kSmallBitmapLine};

// Pictures counted as they are converted, with a preview block that copies thumb.bmp (a type
// without one: preview_not_provided). The cache's setting goes in front.
const char kCountedPictures[] = R"(; pictures
EnableGetPictureInfo
*.src
{counter}
&"{fixtool}" copy "%src%" "%dst%"
[preview]
&"{fixtool}" copy "{case}\thumb.bmp" "%dst%"
)";
// A preview block with no commands: it writes no bitmap, as a tool that finds no thumbnail.
const char kEmptyPreview[] = R"(*.src
&"{fixtool}" copy "%src%" "%dst%"
[preview]
)";
// A type whose block holds a message and a directive but no command, between two types
// that have one: the pattern line *.bare is on line 3.
const char kTypeWithoutCommand[] = R"(*.src
&"{fixtool}" copy "%src%" "%dst%"
*.bare
?the command was forgotten
!l
*.arc
&"{fixtool}" tree "%dst%" a.txt=alpha
)";
// A converter whose path holds a blank, written outside quotes; it writes the arguments it
// gets into args.txt. kToolInProgramFiles puts it there.
const char kBlankInProgramPath[] = R"(*.src
>{case}\Program Files\zzconv.exe args "{case}\args.txt" "%src%" "%dst%"
&"{fixtool}" copy "%src%" "%dst%"
)";
const Argv kToolInProgramFiles = {"sh", "-c", "mkdir -p \"$0\" && cp \"$1\" \"$0/zzconv.exe\"", "{case}/Program Files",
                                  "{fixtool-file}"};
const Argv kThumbBitmap = {"{native-fixtool}", "bmp", "{case}/thumb.bmp", "3", "2", "24"};
const char kThumbLine[] = "picture 3x2, 24 bits, header 40 bytes, bits 24 bytes";
const Argv kKept = {"progress 0 100", "GetPictureW: 0 Success", kSmallBitmapLine};

// ---- Threads ----

const char kThreadPictures[] = R"(*.src
&"{fixtool}" copy "%src%" "%dst%"
)";
const char kThreadArchives[] = R"(*.arc
&"{fixtool}" copy "%src%" "%dst%\member.bin"
&"{fixtool}" tree "%dst%" sub/fixed.txt=fixed
)";
// Names that end in a dot or a blank, which archivers that write through the long form
// of paths keep (fixtool under wine does so too), and another archive listed after them.
const char kTrailingDots[] = R"(*.one
&"{fixtool}" tree "%dst%" dot.=dot "space =space" sub./inner.txt=inner
*.two
&"{fixtool}" tree "%dst%" other.txt=other
)";
const Argv kTrailingDotMembers = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 3 * dot.", "# 5 * space ",
                                  "# 5 * sub.\\inner.txt"};

// ---- Hosts that end in the middle of a request ----

// Archivers that end their host half-way: one once it has written members, one before it
// writes any (the archive's folder stays empty); one that waits, its host alive, until
// {case}\go exists; and the three files of kArchives.
const char kEndingArchivers[] = R"(; archives
:An extraction that ends its host half-way
*.dies
&"{fixtool}" tree "%dst%" a.txt=alpha sub/b.txt=bravo
&"{fixtool}" endparent
:One that ends it before it writes anything
*.empty
&"{fixtool}" endparent
:One that waits while its host lives on
*.waits
&"{fixtool}" tree "%dst%" w.txt=waiting
&"{fixtool}" tree "{case}" waiting=1
&"{fixtool}" await "{case}\go" exit 0
:Three files in two folders
*.arc
&"{fixtool}" tree "%dst%" a.txt=alpha sub/b.txt=bravo sub/deeper/c.txt=charlie
)";
// The converters of the same kinds, each writing its bitmap first.
const char kEndingConverters[] = R"(; pictures
:A conversion that ends its host half-way
*.dies
&"{fixtool}" copy "%src%" "%dst%"
&"{fixtool}" endparent
:One that waits while its host lives on
*.waits
&"{fixtool}" copy "%src%" "%dst%"
&"{fixtool}" tree "{case}" waiting=1
&"{fixtool}" await "{case}\go" exit 0
*.src
&"{fixtool}" copy "%src%" "%dst%"
)";
// A host started in the background with a command on the case's file c.waits, its process
// id in waits.pid, and the wait until its archiver or converter waits.
const Argv kLivingHost = {"sh", "-c", "{plugin-host} %s >waits.out 2>&1 & echo $! >waits.pid"};
const Argv kHostWaits = {"sh", "-c", "for i in $(seq 600); do [ -e waiting ] && exit 0; sleep 0.1; done; exit 1"};
// The living host let go and waited for: its unload removes what it has in the temporary folder.
const Argv kLetTheHostGo = {"sh", "-c",
                            "touch go && p=$(cat waits.pid) && for i in $(seq 600); do "
                            "kill -0 \"$p\" 2>/dev/null || exit 0; sleep 0.1; done; exit 1"};

Argv Printf(const Argv& argv, const char* word) {
    Argv out = argv;
    for (std::string& arg : out) {
        size_t at = arg.find("%s");
        if (at != std::string::npos) arg.replace(at, 2, word);
    }
    return out;
}

const Argv kFourThreadsAsAlone = {"thread 1: 0 Success, as alone", "thread 2: 0 Success, as alone",
                                  "thread 3: 0 Success, as alone", "thread 4: 0 Success, as alone"};
const char kThreadsNotEmulated[] = "--threads calls the plug-in from several threads; the emulator takes one";

// A converter that writes the bitmap and then hangs, with a child of its own, under a
// deadline of 2 seconds: the block fails, both processes are ended, and the bitmap it
// wrote is gone. Without "&" the same line would be left running.
const char kHangingConverter[] = R"(CommandTimeout=2
:A converter that hangs
*.hang
>"{fixtool}" copy "%src%" "%dst%"
&"{fixtool}" spawn "{case}\child.pid" 600000
)";
// The child's process id, natively: it must be gone (or a zombie, gone but not reaped).
const Argv kChildGone = {"sh", "-c",
                         "p=$(cat '{case}/child.pid') && { ! kill -0 \"$p\" 2>/dev/null || "
                         "grep -q '^[0-9]* ([^)]*) Z' /proc/\"$p\"/stat; }"};

// A converter that leaves its bitmap read-only, as a copy of a read-only source is.
const char kReadOnlyBitmap[] = R"(*.src
&"{fixtool}" copy "%src%" "%dst%"
&"{fixtool}" readonly "%dst%"
)";

// A converter that hands its work to a child and ends at once, having written nothing:
// the request fails as one whose converter wrote nothing, and the child, which would
// write the bitmap once {case}\go exists (an after step makes it, once the host has
// ended), has ended with its "&" command.
const char kWriterLeftBehind[] = R"(:A converter that leaves a writer behind
*.late
&"{fixtool}" later "{case}\go" copy "%src%" "%dst%"
)";

// Run from a terminal: an "&" command runs in a process group of its own, outside the
// terminal's foreground, where its first read of the terminal would stop it (SIGTTIN)
// until its deadline. It gets no terminal input: cat reads an empty input and ends, and
// the converter behind it runs.
const char kReadsItsInput[] = R"(CommandTimeout=5
*.tty
&cat
&"{fixtool}" copy "%src%" "%dst%"
)";

// ---- The trace (morvhost --trace) ----

// A converter that fails with two lines on its error output, hidden; one that succeeds;
// one that fails where its error output is not hidden; and one that writes a megabyte
// of error output (far more than a pipe holds) before the converter runs.
const char kTracedPictures[] = R"(CommandTimeout=30
:Pictures whose converter fails
*.fail
&>"{fixtool}" fail 3 "cannot decode the picture" "giving up"
*.src
&>"{fixtool}" copy "%src%" "%dst%"
*.loud
&"{fixtool}" fail 4 "said aloud"
*.chat
&>"{fixtool}" chatter 1048576
&>"{fixtool}" copy "%src%" "%dst%"
)";
// A converter without "&" that outlives its deadline, writes on its error output only
// then, and marks its end (one that finds its error output gone stops there). The
// commands behind it keep the host running meanwhile, as a viewer runs on.
const char kLingering[] = R"(CommandTimeout=1
*.linger
>"{fixtool}" linger 1500 "{case}\done.txt"
&>"{fixtool}" sleep 900
&>"{fixtool}" sleep 900
&>"{fixtool}" copy "%src%" "%dst%"
)";
// With no deadline, a converter without "&" that leaves behind a child writing on its
// error output without pause, and ends: its end is seen while the pipe still has bytes, and
// the next line stops the child.
const char kChanting[] = R"(CommandTimeout=0
*.chant
>"{fixtool}" babble "{case}\stop"
&>"{fixtool}" tree "{case}" stop=stop
&>"{fixtool}" copy "%src%" "%dst%"
)";
const char kTracedDefinition[] =
    "morvimg: definition file {dir}\\morvimg.cfg: 4 types; settings: CommandTimeout (deadline 30000 ms)";

// ---- Archives (morvarc) ----

// {counter} runs behind the extraction, so that a block that does not get that far counts 0.
const char kArchives[] = R"(; archives
:Three files in two folders
*.arc
&"{fixtool}" tree "%dst%" a.txt=alpha sub/b.txt=bravo sub/deeper/c.txt=charlie
{counter}
:An archiver that fails half-way
*.fail
&"{fixtool}" tree "%dst%" partial.txt=partial
{counter}
&"{fixtool}" exit 3
"{fixtool}" args "{case}\never.txt" ran
:An archive that its own extraction replaces
*.swap
&"{fixtool}" tree "%dst%" a.txt=alpha sub/b.txt=bravo sub/deeper/c.txt=charlie
{counter}
&"{fixtool}" copy "{case}\other.bin" "%src%"
)";

const Argv kArchiveFile = {"{native-fixtool}", "tree", "{case}", "in.arc=not read by the commands",
                           "in.fail=not read either"};
const Argv kOutFolder = {"mkdir", "-p", "{case}/out"};
const Argv kArchiveMembers = {"# 5 * a.txt", "# 5 * sub\\b.txt", "# 7 * sub\\deeper\\c.txt"};
const Argv kFetched = {"GetFileW 0: 0 Success, progress 0 100", "GetFileW 1: 0 Success, progress 0 100",
                       "GetFileW 2: 0 Success, progress 0 100"};

// A deep tree and long names: sixty levels of "level", a name of 250 units at the top,
// and at the depth where a member's folder still fits in its record (33 levels, 198
// units) a file whose full path is far beyond 260 units.
std::string Levels(int count) {
    std::string folder;
    for (int i = 0; i < count; i++) folder += "level/";
    return folder;
}
const std::string kFarName = std::string(96, 'f') + ".txt";
const std::string kDeepArchives = ":A deep tree and long names\n*.deep\n&\"{fixtool}\" tree \"%dst%\" a.txt=alpha " +
                                  std::string(250, 'n') + "=long " + Levels(33) + kFarName + "=far " + Levels(60) +
                                  "bottom.txt=bottom\n";
std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Archives that reach out of the work folder, natively, with the system's ln.
const char kLinkArchives[] = R"(; archives that reach outside the work folder
:Links to outside, to the root and in loops
*.links
&"{fixtool}" tree "%dst%" a.txt=alpha sub/b.txt=bravo
&ln -s .. "%dst%\sub\up1"
&ln -s .. "%dst%\sub\up2"
&ln -s / "%dst%\root"
&ln -s "{case}\outside" "%dst%\out"
&ln -s "{case}\outside\secret.txt" "%dst%\secret.txt"
:A work folder replaced by a link
*.swap
&"{fixtool}" tree "%dst%" a.txt=alpha
&rm -r "%dst%"
&ln -s "{case}\outside" "%dst%"
:A listed archive whose member command replaces its folder by a link
*.lswap
!tabs &"{fixtool}" print "%src%"
!member &sh -c "rmdir \"$0\" && ln -s \"$1\" \"$0\"" "%dst%" "{case}\outside"
)";
const Argv kOutside = {"{native-fixtool}", "tree", "{case}/outside", "secret.txt=precious", "in/deep.txt=kept"};
const std::vector<FileCheck> kOutsideKept = {{"outside/secret.txt", "precious"}, {"outside/in/deep.txt", "kept"}};

// A tgz of a folder and a file named with backslashes that climb two levels, from the work
// folder to the case's own folder, where a decoy folder waits.
const Argv kClimbingTgz = {
    "sh", "-c",
    R"(mkdir -p "$0/src/..\\..\\decoy" "$0/decoy" && printf inner > "$0/src/..\\..\\decoy/inner.txt" && )"
    R"(printf note > "$0/src/..\\..\\note.txt" && printf alpha > "$0/src/a.txt" && )"
    R"(printf precious > "$0/decoy/secret.txt" && tar -czf "$0/in.tgz" -C "$0/src" .)",
    "{case}"};
// A folder of the extraction that its owner may neither list, enter nor change. GNU tar
// run by root (without root's power over permissions) could not write into it once
// locked, so the block locks it after the extraction.
const char kLockedFolderTgz[] = R"(*.tgz
&>tar -x -f "%src%" -C "%dst%"
&chmod 000 "%dst%\sub\locked"
)";
const std::vector<FileCheck> kDecoyKept = {{"decoy/secret.txt", "precious"}, {"decoy/inner.txt", nullptr},
                                           {"note.txt", nullptr}};

// ---- The bundled samples, through the definition files of examples/native ----

const std::vector<FileCheck> kSampleTarFiles = {
    {"out/sample/readme.txt", "A small archive bundled with the examples of morvarc.\n"},
    {"out/sample/colours/red.txt", "red #FF0000\n"},
    {"out/sample/colours/blue.txt", "blue #0000FF\n"}};

// ---- Debian's converter and archiver (native only) ----

// 2021-06-01 12:00:00 UTC.
const char kZipTime[] = "@1622548800";
// Archives whose members tell the processors apart: sizes, time stamps, names.
const char kProcessorArchives[] = R"(; archives
*.big
&"{fixtool}" tree "%dst%" small.txt=abc
&"{fixtool}" size "%dst%\big.bin" 4294967296
*.times
&"{fixtool}" tree "%dst%" y2000.txt=a y2038.txt=b y2099.txt=c y2110.txt=d
&"{fixtool}" stamp "%dst%\y2000.txt" 946684800
&"{fixtool}" stamp "%dst%\y2038.txt" 2147483648
&"{fixtool}" stamp "%dst%\y2099.txt" 4102444799
&"{fixtool}" stamp "%dst%\y2110.txt" 4417977600
*.names
&"{fixtool}" tree "%dst%" été.txt=abc
)";

const Argv kProcessorArchive = {"{native-fixtool}", "tree", "{case}", "in.big=x", "in.times=x", "in.names=x"};

const std::vector<Argv> kZipSetup = {
    {"{native-fixtool}", "tree", "{case}/src", "a.txt=alpha", "sub/b.txt=bravo", "sub/deeper/c.txt=charlie"},
    {"{native-fixtool}", "bmp", "{case}/src/sub/pic.bmp", "5", "5", "24"},
    {"touch", "-d", kZipTime, "{case}/src/a.txt", "{case}/src/sub/b.txt", "{case}/src/sub/deeper/c.txt",
     "{case}/src/sub/pic.bmp"},
    {"bsdtar", "-a", "-cf", "{case}/in.zip", "-C", "{case}/src", "a.txt", "sub"},
    {"mkdir", "-p", "{case}/out"}};

// Archives listed by a listing command (fixtool prints the "archive", a listing kept in a
// file) and fetched member by member; each member command misbehaves in its own way.
const char kListings[] = R"(CommandTimeout=20
:Listed, fetched right
*.lst
&"{fixtool}" exit 9
!tabs &>"{fixtool}" print "%src%"
!member &>"{fixtool}" tree "%dst%" "%member%=hello"
:Listed, fetched into nothing
*.nothing
!tabs &>"{fixtool}" print "%src%"
!member &>"{fixtool}" exit 0
:Listed, fetched beside the archive's folder
*.elsewhere
!tabs &>"{fixtool}" print "%src%"
!member &>"{fixtool}" tree "{case}" "%member%=hello"
:Listed, without end
*.endless
!tabs >"{fixtool}" endless
!member &>"{fixtool}" exit 0
:Listed, many
*.many
!tabs &>"{fixtool}" members 25000
!member &>"{fixtool}" tree "%dst%" "%member%=hello"
:Listing lines of another section: the block extracts
*.notes
&"{fixtool}" tree "%dst%" a.txt=alpha
[notes]
!tabs &>"{fixtool}" print "%src%"
!member &>"{fixtool}" tree "%dst%" "%member%=hello"
)";

// A member command without "&" that outlives its deadline and writes only then, making
// its folders as it goes (as 7-Zip's -o does): it is ended with the request, and never
// makes the work folder again once the unload has removed it. It would write once
// {case}\go exists, which an after step makes once the host has ended.
const char kLateMember[] = R"(CommandTimeout=1
:Listed, fetched past the deadline
*.late
!tabs &>"{fixtool}" print "%src%"
!member >"{fixtool}" await "{case}\go" unpack "%dst%" "%member%=hello"
)";
// A folder of archives that a file manager lists and draws a cover of, twice: each listing
// and each member command adds a line to {case}\tally.txt, so that the file tells which ran.
const char kTalliedListings[] = R"(:Listed, each command tallied
*.lst
!tabs &>"{fixtool}" tally "{case}\tally.txt" listed print "%src%"
!member &>"{fixtool}" tally "{case}\tally.txt" fetched tree "%dst%" "%member%=hello"
)";
const int kFolderOfListings = 50;

// A listed archive whose type's block extracts it whole, each command tallied: the block
// writes other bytes than the member command (of the same size), so that a member's file
// tells which command left it. in.bad's block fails; in.short's leaves page2.txt shorter
// than listed.
const char kTalliedWhole[] = R"(:Listed, extracted whole once the host reads on
*.lst
&>"{fixtool}" tally "{case}\tally.txt" whole tree "%dst%" cover.txt=HELLO sub/page1.txt=alpha page2.txt=bravo
!tabs &>"{fixtool}" tally "{case}\tally.txt" listed print "%src%"
!member &>"{fixtool}" tally "{case}\tally.txt" fetched tree "%dst%" "%member%=hello"
:A block that fails
*.bad
&>"{fixtool}" tally "{case}\tally.txt" whole exit 3
!tabs &>"{fixtool}" tally "{case}\tally.txt" listed print "%src%"
!member &>"{fixtool}" tally "{case}\tally.txt" fetched tree "%dst%" "%member%=hello"
:A block that leaves a member short
*.short
&>"{fixtool}" tally "{case}\tally.txt" whole tree "%dst%" cover.txt=HELLO sub/page1.txt=alpha page2.txt=brav
!tabs &>"{fixtool}" tally "{case}\tally.txt" listed print "%src%"
!member &>"{fixtool}" tally "{case}\tally.txt" fetched tree "%dst%" "%member%=hello"
)";
// A listed archive whose member command takes a second, so that a fetch is still running
// when another thread asks for another member; each command tallied. The block and the
// member command copy the members from {case}\src, so that what a thread gets, from
// whichever command, is its source.
const char kSlowMemberWhole[] = R"(:Listed, a member command of a second
*.lst
&>"{fixtool}" tally "{case}\tally.txt" whole copy "{case}\src\a.txt" "%dst%\a.txt"
&>"{fixtool}" copy "{case}\src\b.txt" "%dst%\b.txt"
&>"{fixtool}" copy "{case}\src\c.txt" "%dst%\c.txt"
!tabs &>"{fixtool}" tally "{case}\tally.txt" listed print "%src%"
!member &>"{fixtool}" tally "{case}\tally.txt" fetching sleep 1000 tally "{case}\tally.txt" fetched copy "{case}\src\%member%" "%dst%\%member%"
)";
const char kWholeListing[] =
    "cover.txt\t5\t2024-01-02 03:04:05\nsub/page1.txt\t5\t2024-01-02 03:04:05\npage2.txt\t5\t2024-01-02 03:04:05\n";

// Archives 1.lst ... 50.lst, each of one member, its cover.
Argv FolderOfListings() {
    Argv setup = {"{native-fixtool}", "tree", "{case}"};
    for (int n = 1; n <= kFolderOfListings; n++)
        setup.push_back(std::to_string(n) + ".lst=cover.txt\t5\t2024-01-02 03:04:05\n");
    return setup;
}

// The folder gone round twice, a listing and the cover of each archive.
Argv FolderOfListingsTwice() {
    Argv command = {"list"};
    for (int round = 0; round < 2; round++)
        for (int n = 1; n <= kFolderOfListings; n++) command.push_back("{case}/" + std::to_string(n) + ".lst");
    return command;
}
Argv FolderOfListingsTwiceOut() {
    Argv out;
    for (int k = 0; k < 2 * kFolderOfListings; k++)
        out = Join(out, {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 * cover.txt",
                         "GetFileW 0: 0 Success, progress 0 100"});
    return out;
}
// The first round's commands, a listing and a fetch for each archive; the second ran none.
std::string FolderOfListingsTally() {
    std::string tally;
    for (int n = 1; n <= kFolderOfListings; n++) tally += "listed\nfetched\n";
    return tally;
}
const std::string kFolderOfListingsTally = FolderOfListingsTally();

// Nothing of the plug-in's is left in the temporary folder.
const Argv kNoPluginLeftovers = {"sh", "-c", "! ls -A '{temp}' | grep -i '^mv'"};

// Names that could reach outside the archive's folder or name another member's file, among
// two good ones; wrong.txt is listed longer than what its member command writes.
const Argv kHostileListing = {
    "{native-fixtool}", "tree", "{case}",
    "in.lst=a.txt\t5\t2024-01-02 03:04:05\n"
    "sub/b.txt\t5\t2024-01-02 03:04:06\n"
    "sub/\t0\t2024-01-02 03:04:06\n"
    "../evil.txt\t5\t2024-01-02 03:04:05\n"
    "/abs.txt\t5\t2024-01-02 03:04:05\n"
    "C:\\x.txt\t5\t2024-01-02 03:04:05\n"
    "\\\\srv\\share\\x.txt\t5\t2024-01-02 03:04:05\n"
    "a.txt:stream\t5\t2024-01-02 03:04:05\n"
    "ctl\x01.txt\t5\t2024-01-02 03:04:05\n"
    "q\"uote.txt\t5\t2024-01-02 03:04:05\n"
    "A.TXT\t5\t2024-01-02 03:04:05\n"
    "-oevil\t5\t2024-01-02 03:04:05\n"
    "nul.txt\t5\t2024-01-02 03:04:05\n"
    "wrong.txt\t7\t2024-01-02 03:04:05\n"};
// a.txt and A.TXT name one file of the folder: neither is listed.
const Argv kHostileMembers = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 2024-01-02 03:04:06 sub\\b.txt",
                              "# 7 2024-01-02 03:04:05 wrong.txt"};
// x86 rounds the halves of the file time apart, listed times as those of files: one second early.
const Argv kHostileMembersX86 = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 2024-01-02 03:04:05 sub\\b.txt",
                                 "# 7 2024-01-02 03:04:04 wrong.txt"};

// Types as a user writes them before an edit: the setup writes the file as edited (a
// corrected command, the listing lines taken out) to {case}/after.cfg, which the host puts
// in its place before it asks for the reload.
const char kBeforeTheEdit[] = R"(:Extracted by a command that writes the wrong member
*.arc
&"{fixtool}" tree "%dst%" a.txt=wrong
:Listed until the edit
*.lst
&"{fixtool}" tree "%dst%" a.txt=whole
!tabs &>"{fixtool}" print "%src%"
!member &>"{fixtool}" exit 0
)";
const Argv kTheEdit = {"sh", "-c", "sed -e 's/=wrong/=right/' -e '/^!/d' \"$0/morvarc.cfg\" > \"$1/after.cfg\"", "{dir}",
                       "{case}"};

// A zip whose stored member has a bad CRC: 7-Zip extracts it at its full size and exits with 2.
const Argv kBadCrcZip = {
    "sh", "-c",
    "cd \"$0\" && mkdir -p src && printf 'ALPHA, the member\\n' > src/a.txt && (cd src && 7zz a -tzip -mx=0 -bso0 "
    "-bsp0 ../in.zip a.txt) && at=$(grep -obUa ALPHA in.zip | head -n 1 | cut -d: -f1) && printf X | dd of=in.zip "
    "bs=1 seek=\"$at\" conv=notrunc status=none",
    "{case}"};
const Argv kBadCrcFetchedTwice = {"IsSupported: 1", "GetArchiveInfoW: 0 Success",
                                  "GetFileW 0: 3 BrokenData, progress 0 50", "GetFileW 0: 3 BrokenData, progress 0 50"};

// 7-Zip listing a zip archive (examples/native lists 7z archives the same way).
const char kSevenZipListing[] = R"(:7-Zip, listing
*.zip
!slt &>7zz l -slt -ba -sccUTF-8 "%src%"
!member &>7zz x -y -bso0 -bsp0 "%src%" -o"%dst%" -- "%member%"
)";

const std::vector<Case> kCases = {
    // info: index 0, the title, then pattern and description of each type.
    {.name = "info_worked_example",
     .tool = kArchive,
     .beside = kWorkedExample,
     .command = {"info"},
     .out = Join(kArchiveHead, {"2: *.tar;*.tgz", "3: Tape archives", "4: *.cab", "5: Cabinet files",
                                "6: *.*", "7: Morvane convert"})},
    {.name = "info_blank_line_ends_list",
     .tool = kArchive,
     .beside = kWorkedExampleBlankLine,
     .command = {"info"},
     .out = Join(kArchiveHead, {"2: *.tar;*.tgz", "3: Tape archives"})},
    {.name = "info_pictures",
     .tool = kImage,
     .beside = kPictures,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.psd", "3: Photoshop images", "4: *.webp;*.avif", "5: Morvane convert"})},
    {.name = "info_layout",
     .tool = kImage,
     .beside = kLayout,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.sig", "3: Signed", "4: *.aaa;*.bbb", "5:   Two blanks stay",
                              "6:   *.ccc", "7: second", "8: *.ddd", "9: Morvane convert", "10: *.eee",
                              "11: Morvane convert"})},
    {.name = "info_leading_line_break",
     .tool = kArchive,
     .beside = kLeadingLineBreak,
     .command = {"info"},
     .out = kArchiveHead},

    // supports: the extension after the last dot, letters in either case.
    {.name = "supports_patterns",
     .tool = kArchive,
     .beside = kPatterns,
     .command = {"supports", "X.TaR", "C:\\x\\a.TGZ", "y.gz", "d.tar.gz", "x.png", "x.jpg", "f.A{", "f.tg",
                 "f.tgzz", "x.", "noext", "C:\\Data.tar\\README"},
     .out = {"1 X.TaR", "1 C:\\x\\a.TGZ", "1 y.gz", "1 d.tar.gz", "1 x.png", "0 x.jpg", "1 f.A{", "0 f.tg",
             "0 f.tgzz", "1 x.", "0 noext", "0 C:\\Data.tar\\README"}},
    {.name = "supports_everything",
     .tool = kImage,
     .beside = kEverything,
     .command = {"supports", "photo.JPG", "x.", "README", "C:\\Data.old\\README", ".hidden"},
     .out = {"1 photo.JPG", "1 x.", "0 README", "1 C:\\Data.old\\README", "1 .hidden"}},
    {.name = "supports_leading_line_break",
     .tool = kImage,
     .beside = kLeadingLineBreak,
     .command = {"supports", "a.abc"},
     .out = {"0 a.abc"}},

    // No definition file: the load error box at every need, and no types.
    {.name = "missing_info",
     .tool = kImage,
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadError},
    {.name = "missing_info_japanese",
     .tool = kImage,
     .options = {"--lcid", "411"},
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadErrorJapanese},
    {.name = "missing_info_japanese_sort_order",
     .tool = kImage,
     .options = {"--lcid", "10411"},
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadErrorJapanese},
    {.name = "missing_info_english_locale",
     .tool = kImage,
     .options = {"--lcid", "804"},
     .command = {"info"},
     .out = kImageHead,
     .err = kImageLoadError},
    {.name = "missing_supports_every_call",
     .tool = kArchive,
     .command = {"supports", "a.tar", "b.zip"},
     .out = {"0 a.tar", "0 b.zip"},
     .err = std::string(kArchiveLoadError) + kArchiveLoadError},
    {.name = "missing_with_per_user_folder",
     .tool = kArchive,
     .perUserFolder = true,
     .command = {"info"},
     .out = kArchiveHead,
     .err = kArchiveLoadError},

    // The per-user folder: its file wins; without the file the one beside the module counts.
    {.name = "per_user_file_wins",
     .tool = kImage,
     .beside = kBesideModule,
     .perUser = kPerUser,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.user", "3: Per user"})},
    {.name = "per_user_file_wins_supports",
     .tool = kArchive,
     .beside = kBesideModule,
     .perUser = kPerUser,
     .command = {"supports", "a.user", "a.beside"},
     .out = {"1 a.user", "0 a.beside"}},
    {.name = "per_user_file_alone",
     .tool = kArchive,
     .perUser = kPerUser,
     .command = {"info"},
     .out = Join(kArchiveHead, {"2: *.user", "3: Per user"})},
    {.name = "per_user_folder_without_file",
     .tool = kImage,
     .beside = kBesideModule,
     .perUserFolder = true,
     .command = {"info"},
     .out = Join(kImageHead, {"2: *.beside", "3: Beside the module"})},

    // config: the reload question, answered either way. Between two requests for a picture,
    // a Yes lets go of the definitions and of what was kept under them: the converter runs
    // again; a No keeps both, and the picture kept is handed over.
    {.name = "config_yes",
     .tool = kImage,
     .beside = kCountedPictures,
     .answer = "yes",
     .setup = {kSmallBitmap},
     .options = {"--reload", "--repeat", "2"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = Join(Join(kConverted, {"ConfigurationDlg: 0 Success"}),
                 {"progress 0 10 50 75 100", "GetPictureW: 0 Success", kSmallBitmapLine}),
     .err = "morvimg: Reload config file ?\n",
     .runs = 2},
    {.name = "config_no",
     .tool = kImage,
     .beside = kCountedPictures,
     .answer = "no",
     .setup = {kSmallBitmap},
     .options = {"--reload", "--repeat", "2"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = Join(Join(kConverted, {"ConfigurationDlg: 0 Success"}), kKept),
     .err = "morvimg: Reload config file ?\n",
     .runs = 1},
    {.name = "config_archive",
     .tool = kArchive,
     .beside = kWorkedExample,
     .answer = "no",
     .command = {"config"},
     .out = {"ConfigurationDlg: 0 Success"},
     .err = "morvarc: Reload config file ?\n"},
    {.name = "config_japanese",
     .tool = kArchive,
     .beside = kWorkedExample,
     .answer = "yes",
     .options = {"--lcid", "411"},
     .command = {"config"},
     .out = {"ConfigurationDlg: 0 Success"},
     .err = "morvarc: 定義ファイルを読み込み直しますか？\n"},
    {.name = "config_reads_nothing",
     .tool = kImage,
     .answer = "yes",
     .command = {"config"},
     .out = {"ConfigurationDlg: 0 Success"},
     .err = "morvimg: Reload config file ?\n"},
    // A Yes reads nothing itself: the definition file is read again by the next request
    // that needs it, after the answer (a No would keep the first reading, and the trace would
    // say it once).
    {.name = "config_yes_reads_at_the_next_request",
     .tool = kImage,
     .beside = kCountedPictures,
     .answer = "yes",
     .setup = {kSmallBitmap},
     .options = {"--trace", "--reload", "--repeat", "2"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = Join(Join(kConverted, {"ConfigurationDlg: 0 Success"}),
                 {"progress 0 10 50 75 100", "GetPictureW: 0 Success", kSmallBitmapLine}),
     .errLines = {"morvimg: definition file {any}morvimg.cfg: 1 type{any}", "morvimg: Reload config file ?",
                  "morvimg: ConfigurationDlg(1): 0 Success", "morvimg: definition file {any}morvimg.cfg: 1 type{any}",
                  "morvimg: GetPictureW {any}: 0 Success"},
     .runs = 2},

    // morvhost itself.
    {.name = "host_missing_plugin",
     .tool = kImage,
     .pluginPresent = false,
     .command = {"info"},
     .status = 3,
     .err = "morvhost: cannot load {plugin}: ",
     .errPrefix = true},
    {.name = "host_unknown_command",
     .tool = kArchive,
     .beside = kWorkedExample,
     .command = {"frobnicate"},
     .status = 2,
     .err = "morvhost: unknown command frobnicate\n",
     .errPrefix = true},
    // An option after the command is refused, not taken for a member position or a path;
    // so is a position that is no whole number. Nothing is extracted.
    {.name = "host_option_after_command",
     .tool = kArchive,
     .beside = kWorkedExample,
     .command = {"extract", "{examples}/sample.tar", "out", "--to-memory"},
     .status = 2,
     .err = "morvhost: options come before the plug-in: --to-memory\n",
     .errPrefix = true,
     .files = {{"out", nullptr}}},
    {.name = "host_position_not_a_number",
     .tool = kArchive,
     .beside = kWorkedExample,
     .command = {"extract", "{examples}/sample.tar", "out", "1x"},
     .status = 2,
     .err = "morvhost: extract takes member positions as whole numbers, not 1x\n",
     .errPrefix = true,
     .files = {{"out", nullptr}}},

    // ---- Command blocks, through blockrun ----

    // Two commands; the arguments arrive as written: quoted paths with blanks (the program's
    // own path too), an unquoted %src% that holds a blank, backslashes, escaped quotes and an
    // empty argument.
    {.name = "block_arguments_as_written",
     .tool = kBlock,
     .beside = kBlocks,
     .setup = kToolInFolderWithBlank,
     .command = {"{dir}/block.cfg", "x.two", "C:\\in dir\\a.two", "C:\\out dir\\b.bmp"},
     .out = {"result 1"},
     .files = {{"first.txt",
                "one\ntwo words\nC:\\in\ndir\\a.two\nC:\\out dir\\b.bmp\nback\\slash\nq\"uote\na\\b c\n"},
               {"second.txt", "C:\\in dir\\a.two\n\nlast\n"}}},
    // A command without "&" may fail; the first failing "&" command ends the block.
    {.name = "block_failing_command_stops",
     .tool = kBlock,
     .beside = kBlocks,
     .command = {"{dir}/block.cfg", "x.stop", "C:\\in\\a.stop", "C:\\out\\b.bmp"},
     .status = 1,
     .out = {"result 0"},
     .files = {{"first.txt", "first\n"}, {"second.txt", "second\n"}, {"third.txt", nullptr}}},
    // Hidden lines run, and what they print does not reach the host.
    {.name = "block_hidden_lines",
     .tool = kBlock,
     .beside = kBlocks,
     .command = {"{dir}/block.cfg", "x.hid", "C:\\in\\a.hid", "C:\\out\\b.bmp"},
     .out = {"result 1"},
     .files = {{"hidden.txt", "hidden\nC:\\in\\a.hid\n"}, {"both.txt", "both\n"}}},
    // A program that does not exist: one box, the block ends with 0 although the line has no "&".
    {.name = "block_missing_program",
     .tool = kBlock,
     .beside = kBlocks,
     .command = {"{dir}/block.cfg", "x.miss", "C:\\in\\a.miss", "C:\\out\\b.bmp"},
     .status = 1,
     .out = {"result 0"},
     .err = kMissingProgramBox,
     .files = {{"after.txt", nullptr}}},
    {.name = "block_missing_program_japanese",
     .tool = kBlock,
     .beside = kBlocks,
     .options = {"--lcid", "411"},
     .command = {"{dir}/block.cfg", "x.miss", "C:\\in\\a.miss", "C:\\out\\b.bmp"},
     .status = 1,
     .out = {"result 0"},
     .err = kMissingProgramBoxJapanese,
     .files = {{"after.txt", nullptr}}},

    {.name = "block_program_planted_in_the_current_folder",
     .tool = kBlock,
     .beside = kPlanted,
     .setup = {{"cp", "{fixtool-file}", "{dir}/whoami{exe}"}},
     .command = {"{dir}/block.cfg", "x.plant", "C:\\in\\a.plant", "C:\\out\\b.bmp"},
     .out = {"result 1"},
     .files = {{"planted.txt", nullptr}, {"after.txt", "after\n"}}},

    {.name = "block_program_only_in_the_current_folder_with_dot_on_path",
     .tool = kBlock,
     .beside = kPlantedOnly,
     .setup = {{"cp", "{fixtool-file}", "{dir}/plantedtool{exe}"}},
     .command = {"{dir}/block.cfg", "x.plant", "C:\\in\\a.plant", "C:\\out\\b.bmp"},
     .status = 1,
     .out = {"result 0"},
     .err = kPlantedOnlyBox,
     .files = {{"planted.txt", nullptr}, {"after.txt", nullptr}},
     .pathInFront = "."},

    {.name = "block_command_line_longer_than_a_line",
     .tool = kBlock,
     .beside = kLongLines,
     .command = {"{dir}/block.cfg", "x.long", "C:\\in\\a.long", "C:\\out\\b.bmp"},
     .status = 1,
     .out = {"result 0"},
     .err = "blockrun: File execute error(206,&\"{fixtool}\" args \"{case}\\long.txt\" aaaa",
     .errPrefix = true,
     .files = {{"long.txt", nullptr}, {"after.txt", nullptr}}},
    {.name = "block_command_line_longer_than_the_system_takes",
     .tool = kBlock,
     .beside = kLongLines,
     .command = {"{dir}/block.cfg", "x.full", "C:\\in\\a.full", "C:\\out\\b.bmp"},
     .status = 1,
     .out = {"result 0"},
     .err = "blockrun: File execute error(206,\"{fixtool}\" args \"{case}\\full.txt\" aaaa",
     .errPrefix = true,
     .files = {{"full.txt", nullptr}, {"after.txt", nullptr}}},

    // ---- Pictures: morvhost picture and pictureinfo on morvimg, fixtool as converter ----

    // File input: the command gets the path and the first temporary name; the BMP that the
    // host receives is the one the command wrote.
    {.name = "picture_file_input",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {kSmallBitmap},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .files = {{"args.txt", "{case}\\in.src\n{temp}\\mvim1.bmp\n"}},
     .same = {{"in.src", "out.bmp"}}},
    // A definition file saved as UTF-16 is read as the same file in UTF-8.
    {.name = "picture_definition_file_in_utf16",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .besideUtf16 = true,
     .setup = {kSmallBitmap},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .same = {{"in.src", "out.bmp"}}},
    // A host ended by its converter once it wrote the bitmap leaves it, and the mark of
    // its number where the system leaves it (the stand-in): the next load's first request
    // removes them, and leaves alone a living host's, whose converter waits (number 1,
    // which makes the ended one's number 4).
    {.name = "picture_host_ended_mid_conversion",
     .tool = kImage,
     .beside = kEndingConverters,
     .setup = {kSmallBitmap,
               {"cp", "{case}/in.src", "{case}/a.dies"},
               {"cp", "{case}/in.src", "{case}/c.waits"},
               Printf(kLivingHost, "picture c.waits waits.bmp"),
               kHostWaits,
               {"sh", "-c", "{plugin-host} picture a.dies a.bmp >dies.out 2>&1; test -f {temp}/mvim4.bmp"}},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .same = {{"in.src", "out.bmp"}},
     .settle = {{"sh", "-c", "test -f {temp}/mvim1.bmp && test -f {temp}/mvim1 && ! ls {temp}/mvim4*"}, kLetTheHostGo}},
    // Memory input whose recorded file exists: that file is converted, nothing is spilled.
    {.name = "picture_memory_recorded_file",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {kSmallBitmap},
     .options = {"--memory"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .files = {{"args.txt", "{case}\\in.src\n{temp}\\mvim1119.bmp\n"}},
     .same = {{"in.src", "out.bmp"}}},
    // Memory input whose recorded file does not exist: the bytes go to a spill file with the
    // recorded suffix, which is gone afterwards.
    {.name = "picture_memory_spill_file",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {kSmallBitmap},
     .options = {"--bytes", "{case}/in.src"},
     .command = {"picture", "{case}/gone/photo.src", "{case}/out.bmp"},
     .out = kConverted,
     .files = {{"args.txt", "{temp}\\mvim1119.src\n{temp}\\mvim1119.bmp\n"}},
     .same = {{"in.src", "out.bmp"}}},
    // A source whose name holds "%dst%": the converter gets it as it is.
    {.name = "picture_source_named_with_a_placeholder",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {{"{native-fixtool}", "bmp", "{case}/a%dst%.src", "7", "5", "8"}},
     .command = {"picture", "{case}/a%dst%.src", "{case}/out.bmp"},
     .out = kConverted,
     .files = {{"args.txt", "{case}\\a%dst%.src\n{temp}\\mvim1.bmp\n"}},
     .same = {{"a%dst%.src", "out.bmp"}}},
    {.name = "picture_hanging_converter_ended_at_its_deadline",
     .tool = kImage,
     .beside = kHangingConverter,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.hang", "7", "5", "8"}},
     .command = {"picture", "{case}/in.hang", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10", "GetPictureW: 3 BrokenData"},
     .files = {{"out.bmp", nullptr}}},
    {.name = "picture_writer_left_behind_ends_with_its_command",
     .tool = kImage,
     .beside = kWriterLeftBehind,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.late", "7", "5", "8"}},
     .command = {"picture", "{case}/in.late", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10 50", "GetPictureW: 6 FileReadError"},
     .err = "morvimg: 変換したファイルを開けません。(2,{temp}\\mvim1.bmp)\n\n{error2}\n\n",
     .files = {{"{temp}/mvim1.bmp", nullptr}, {"out.bmp", nullptr}},
     // A writer still running reacts to the go file within 20 ms.
     .after = {{"{native-fixtool}", "tree", "{case}", "go=go"}, {"sleep", "1"}}},
    {.name = "picture_unknown_extension",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.xyz", "7", "5", "8"}},
     .command = {"picture", "{case}/in.xyz", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 0", "progress 0", "GetPictureW: 2 UnknownFormat"},
     .files = {{"out.bmp", nullptr}, {"args.txt", nullptr}}},
    // A failing "&" command: BrokenData, the spill file is gone, the line behind it never ran.
    {.name = "picture_failed_command",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {kSmallBitmap},
     .options = {"--bytes", "{case}/in.src"},
     .command = {"picture", "{case}/gone/photo.fail", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10", "GetPictureW: 3 BrokenData"},
     .files = {{"args.txt", "{temp}\\mvim1119.fail\n{temp}\\mvim1119.bmp\n"},
               {"never.txt", nullptr},
               {"out.bmp", nullptr}}},
    // The commands succeed but write no bitmap: the box (in Japanese whatever the locale)
    // and FileReadError.
    {.name = "picture_converter_writes_nothing",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.none", "7", "5", "8"}},
     .command = {"picture", "{case}/in.none", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10 50", "GetPictureW: 6 FileReadError"},
     .err = "morvimg: 変換したファイルを開けません。(2,{temp}\\mvim1.bmp)\n\n{error2}\n\n",
     .files = {{"args.txt", "{case}\\in.none\n{temp}\\mvim1.bmp\n"}, {"out.bmp", nullptr}}},
    // A program's path with a blank outside quotes runs as Windows runs it, and the program
    // gets its arguments as they are written.
    {.name = "picture_program_path_with_a_blank_outside_quotes",
     .tool = kImage,
     .beside = kBlankInProgramPath,
     .setup = {kSmallBitmap, kToolInProgramFiles},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .files = {{"args.txt", "{case}\\in.src\n{temp}\\mvim1.bmp\n"}},
     .same = {{"in.src", "out.bmp"}}},
    // A type without a command: its message shows, then a box that names its pattern line,
    // and UnknownFormat, with nothing left to read.
    {.name = "picture_type_without_command",
     .tool = kImage,
     .beside = kTypeWithoutCommand,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.bare", "7", "5", "8"}},
     .command = {"picture", "{case}/in.bare", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10", "GetPictureW: 2 UnknownFormat"},
     .err = "morvimg: ?the command was forgotten\nmorvimg: No command for the type on line 3 of the config file(0,*.bare)"
            "\n\n\n",
     .files = {{"out.bmp", nullptr}}},
    // A converter that writes a bitmap one byte shorter than its rows need: refused, and
    // no block reaches the host.
    {.name = "picture_bits_cut_short",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.src", "7", "5", "8", "1"}},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10 50 75", "GetPictureW: 3 BrokenData"},
     .files = {{"out.bmp", nullptr}}},
    // A read-only bitmap is read and deleted all the same: the temporary folder is clean
    // after it (each view used to leave one behind, until no name was left).
    {.name = "picture_read_only_bitmap",
     .tool = kImage,
     .beside = kReadOnlyBitmap,
     .setup = {kSmallBitmap},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .same = {{"in.src", "out.bmp"}}},
    // GetPictureInfo with the switch on converts: the real size (a top-down picture keeps its
    // negative height), density and depth.
    {.name = "pictureinfo_switch_on",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.src", "6", "-3", "24"}},
     .command = {"pictureinfo", "{case}/in.src"},
     .out = {"IsSupported: 1", "GetPictureInfoW: 0 Success", "left 0", "top 0", "width 6", "height -3",
             "xDensity 96", "yDensity 96", "colorDepth 24", "infoHandle null"},
     .files = {{"args.txt", "{case}\\in.src\n{temp}\\mvim1.bmp\n"}}},
    // With the switch off nothing runs: file input is not answered, memory input gets the
    // fixed record.
    {.name = "pictureinfo_switch_off_file",
     .tool = kImage,
     .beside = kPicturesSwitchOff,
     .setup = {kSmallBitmap},
     .command = {"pictureinfo", "{case}/in.src"},
     .status = 1,
     .out = {"IsSupported: 1", "GetPictureInfoW: -1 NotImplemented"},
     .files = {{"args.txt", nullptr}}},
    {.name = "pictureinfo_switch_off_memory",
     .tool = kImage,
     .beside = kPicturesSwitchOff,
     .setup = {kSmallBitmap},
     .options = {"--memory"},
     .command = {"pictureinfo", "{case}/in.src"},
     .out = {"IsSupported: 1", "GetPictureInfoW: 0 Success", "left 0", "top 0", "width 100", "height 100",
             "xDensity 96", "yDensity 96", "colorDepth 24", "infoHandle null"},
     .files = {{"args.txt", nullptr}}},

    // ---- Pictures kept, and previews ----

    // A viewer asks for the size, then for the picture, then comes back to it: the converter
    // runs once, and the picture it made is handed over each time.
    {.name = "picture_info_then_picture_converts_once",
     .tool = kImage,
     .beside = kCountedPictures,
     .setup = {kSmallBitmap},
     .options = {"--info", "--repeat", "3"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = Join(Join(Join({"IsSupported: 1", "GetPictureInfoW: 0 Success, 7x5, 8 bits"}, kKept), kKept), kKept),
     .same = {{"in.src", "out.bmp"}},
     .runs = 1},
    // A kept picture whose file was removed: a kept picture is the converter's BMP in the
    // plug-in's folder of kept pictures ({temp}/mvim0.tmp, its first file 0.bmp). Once the
    // user removed it, the next request converts again and keeps the new one (1.bmp), which
    // the third request reads: a miss, never a failure, and the right bytes each time.
    {.name = "picture_kept_file_removed_converts_again",
     .tool = kImage,
     .beside = kCountedPictures,
     .setup = {kSmallBitmap},
     .options = {"--remove", "{temp}/mvim0.tmp/0.bmp", "--repeat", "3"},
     .command = {"picture", "{case}/in.src", "{case}/out%n.bmp"},
     .out = Join(Join(kConverted, Argv(kConverted.begin() + 1, kConverted.end())), kKept),
     .same = {{"in.src", "out1.bmp"}, {"in.src", "out2.bmp"}, {"in.src", "out3.bmp"}},
     .runs = 2},
    // Bytes in memory that no file stands for are kept by their size and hash.
    {.name = "picture_memory_spilled_converts_once",
     .tool = kImage,
     .beside = kCountedPictures,
     .setup = {kSmallBitmap},
     .options = {"--bytes", "{case}/in.src", "--repeat", "2"},
     .command = {"picture", "{case}/gone/photo.src", "{case}/out.bmp"},
     .out = Join(kConverted, kKept),
     .same = {{"in.src", "out.bmp"}},
     .runs = 1},
    {.name = "picture_cache_off",
     .tool = kImage,
     .beside = std::string("PictureCache=0\n") + kCountedPictures,
     .setup = {kSmallBitmap},
     .options = {"--info", "--repeat", "2"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "GetPictureInfoW: 0 Success, 7x5, 8 bits", "progress 0 10 50 75 100",
             "GetPictureW: 0 Success", kSmallBitmapLine, "progress 0 10 50 75 100", "GetPictureW: 0 Success",
             kSmallBitmapLine},
     .runs = 3},
    // The type's preview block makes the preview, and the picture block does not run.
    {.name = "preview_block",
     .tool = kImage,
     .beside = kCountedPictures,
     .setup = {kSmallBitmap, kThumbBitmap},
     .command = {"preview", "{case}/in.src", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPreviewW: 0 Success", kThumbLine},
     .same = {{"thumb.bmp", "out.bmp"}},
     .runs = 0},
    {.name = "preview_block_from_memory",
     .tool = kImage,
     .beside = kCountedPictures,
     .setup = {kSmallBitmap, kThumbBitmap},
     .options = {"--bytes", "{case}/in.src"},
     .command = {"preview", "{case}/gone/photo.src", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPreviewW: 0 Success", kThumbLine},
     .same = {{"thumb.bmp", "out.bmp"}},
     .runs = 0},
    // A thumbnail view of three pictures whose preview block writes nothing: each request
    // fails and the host shows the picture instead, with not one box, alone or at once.
    {.name = "preview_not_written_shows_no_box",
     .tool = kImage,
     .beside = kEmptyPreview,
     .setup = {{"{native-fixtool}", "bmp", "{case}/p1.src", "3", "5", "24"},
               {"{native-fixtool}", "bmp", "{case}/p2.src", "4", "7", "24"},
               {"{native-fixtool}", "bmp", "{case}/p3.src", "5", "9", "8"}},
     .options = {"--threads", "3"},
     .command = {"preview", "{case}/p1.src", "{case}/p2.src", "{case}/p3.src"},
     .status = 1,
     .out = {"thread 1: 6 FileReadError, as alone", "thread 2: 6 FileReadError, as alone",
             "thread 3: 6 FileReadError, as alone"},
     .notEmulated = kThreadsNotEmulated},

    // ---- The trace: morvhost --trace, in every mode ----

    // The substituted command line, its exit code and its last error lines; the hidden
    // command's error output reaches the host's standard error only in the trace.
    {.name = "trace_failing_converter",
     .tool = kImage,
     .beside = kTracedPictures,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.fail", "7", "5", "8"}},
     .options = {"--trace"},
     .command = {"picture", "{case}/in.fail", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10", "GetPictureW: 3 BrokenData"},
     .errLines = {kTracedDefinition, "morvimg: {case}\\in.fail: type *.fail (line 3)",
                  "morvimg: IsSupportedW {case}\\in.fail: 1",
                  "morvimg: command &>\"{fixtool}\" fail 3 \"cannot decode the picture\" \"giving up\"",
                  "morvimg: command ended with exit code 3 after {any} ms",
                  "morvimg: error output: cannot decode the picture", "morvimg: error output: giving up",
                  "morvimg: GetPictureW {case}\\in.fail: 3 BrokenData"},
     .errAbsent = {"cannot decode the picture", "giving up"},
     .files = {{"out.bmp", nullptr}}},
    // The definition file, the type, the command as it ran and the bitmap that it wrote.
    {.name = "trace_passing_conversion",
     .tool = kImage,
     .beside = kTracedPictures,
     .setup = {kSmallBitmap},
     .options = {"--trace"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .errLines = {kTracedDefinition, "morvimg: {case}\\in.src: type *.src (line 5)",
                  "morvimg: command &>\"{fixtool}\" copy \"{case}\\in.src\" \"{temp}\\mvim1.bmp\"",
                  "morvimg: command ended with exit code 0 after {any} ms",
                  "morvimg: bitmap {temp}\\mvim1.bmp: 7x5, 8 bits, 1118 bytes (header block 1064, bits block 40)",
                  "morvimg: GetPictureW {case}\\in.src: 0 Success"},
     .errAbsent = {"morvimg: error output: none"},
     .same = {{"in.src", "out.bmp"}}},
    // Without ">" the error output goes where it went before, the host's standard error,
    // and into the trace.
    {.name = "trace_command_not_hidden_passes_its_error_output_on",
     .tool = kImage,
     .beside = kTracedPictures,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.loud", "7", "5", "8"}},
     .options = {"--trace"},
     .command = {"picture", "{case}/in.loud", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10", "GetPictureW: 3 BrokenData"},
     .errLines = {"morvimg: command &\"{fixtool}\" fail 4 \"said aloud\"", "said aloud",
                  "morvimg: command ended with exit code 4 after {any} ms", "morvimg: error output: said aloud"}},
    // A megabyte of error output while tracing: read as it comes, so the command never
    // waits on a full pipe (which would hold it to its deadline and fail the picture).
    {.name = "trace_chatty_command_runs_to_its_end",
     .tool = kImage,
     .beside = kTracedPictures,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.chat", "7", "5", "8"}},
     .options = {"--trace"},
     .command = {"picture", "{case}/in.chat", "{case}/out.bmp"},
     .out = kConverted,
     .errLines = {"morvimg: command &>\"{fixtool}\" chatter 1048576",
                  "morvimg: command ended with exit code 0 after {any} ms", "morvimg: GetPictureW {case}\\in.chat: 0 Success"},
     .errAbsent = {"chatter line 1"},
     .same = {{"in.chat", "out.bmp"}}},
    // With the trace on a command runs as it does without: one left running at its
    // deadline still writes on its error output, and runs to its end.
    {.name = "trace_command_left_running_runs_to_its_end",
     .tool = kImage,
     .beside = kLingering,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.linger", "7", "5", "8"}},
     .options = {"--trace"},
     .command = {"picture", "{case}/in.linger", "{case}/out.bmp"},
     .out = kConverted,
     .errLines = {"morvimg: command still running at its deadline, after {any} ms: left running",
                  "morvimg: GetPictureW {case}\\in.linger: 0 Success"},
     .errAbsent = {"lingered"},
     .files = {{"done.txt", "done"}},
     .same = {{"in.linger", "out.bmp"}},
     .notEmulated = "the emulator runs the host's thread alone, and the plug-in reads the pipe on in a thread of its own"},
    // A pipe that never runs dry does not hide the end of the command that left its writer.
    {.name = "trace_command_ended_while_its_child_writes_on",
     .tool = kImage,
     .beside = kChanting,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.chant", "7", "5", "8"}},
     .options = {"--trace"},
     .command = {"picture", "{case}/in.chant", "{case}/out.bmp"},
     .out = kConverted,
     .errLines = {"morvimg: command ended with exit code 0 after {any} ms",
                  "morvimg: GetPictureW {case}\\in.chant: 0 Success"},
     .files = {{"stop", "stop"}},
     .same = {{"in.chant", "out.bmp"}},
     .notEmulated = "the emulator runs the host's thread alone, and the plug-in reads the pipe on in a thread of its own"},
    // The members listed, then taken from the cache.
    {.name = "trace_archive_members",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .options = {"--trace"},
     .command = {"list", "{case}/in.arc", "{case}/in.arc"},
     .out = Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                 Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers)),
     .errLines = {"morvarc: {case}\\in.arc: type *.arc (line 3)", "morvarc: {case}\\in.arc: 3 members, listed",
                  "morvarc: GetArchiveInfoW {case}\\in.arc: 0 Success", "morvarc: {case}\\in.arc: 3 members, from the cache",
                  "morvarc: GetArchiveInfoW {case}\\in.arc: 0 Success"},
     .runs = 1},

    // ---- Archives: morvhost list, fileinfo and extract on morvarc, fixtool as archiver ----

    {.name = "archive_list",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .command = {"list", "{case}/in.arc"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
     .runs = 1},
    // A type without a command fails with the box (in Japanese under a Japanese locale),
    // never as an empty archive.
    {.name = "archive_type_without_command",
     .tool = kArchive,
     .beside = kTypeWithoutCommand,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.bare=bare"}},
     .options = {"--lcid", "411"},
     .command = {"list", "{case}/in.bare"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 2 UnknownFormat"},
     .err = "morvarc: ?the command was forgotten\nmorvarc: 定義ファイルの 3 行目の種類にはコマンドがありません(0,*.bare)\n\n\n"},
    {.name = "archive_definition_file_in_utf16",
     .tool = kArchive,
     .beside = kArchives,
     .besideUtf16 = true,
     .setup = {kArchiveFile},
     .command = {"list", "{case}/in.arc"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
     .runs = 1},
    // Hosts ended by their archiver in the middle of an extraction leave their work
    // directories: the next load of the plug-in removes them, in whatever process, at its
    // first request, and leaves alone the one of a host that still runs (waiting for its
    // archiver). One ended after its archiver wrote members; the next one's load removes
    // that, and it ends before its archiver writes anything: its archive's folder is
    // empty. The case's host removes that one.
    {.name = "archive_hosts_ended_mid_extraction",
     .tool = kArchive,
     .beside = kEndingArchivers,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.arc=x", "a.dies=x", "b.empty=x", "c.waits=x"},
               Printf(kLivingHost, "list c.waits"),
               kHostWaits,
               {"sh", "-c", "{plugin-host} list a.dies >dies.out 2>&1; test $(ls -d {temp}/mvar*.tmp | wc -l) = 2 && "
                            "test $(ls -d {temp}/mvar*.tmp/1/sub/b.txt | wc -l) = 1"},
               {"sh", "-c", "{plugin-host} list b.empty >empty.out 2>&1; test $(ls -d {temp}/mvar*.tmp | wc -l) = 2 && "
                            "test $(ls -d {temp}/mvar*.tmp/1 | wc -l) = 2 && ! ls -d {temp}/mvar*.tmp/1/sub"}},
     .command = {"list", "{case}/in.arc"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
     .settle = {{"sh", "-c", "test $(ls -d {temp}/mvar*.tmp | wc -l) = 1 && test -f {temp}/mvar*.tmp/1/w.txt"},
                kLetTheHostGo}},
    // List, then every member by position to disk (each by its name alone) and to memory
    // (the host writes it below its path): the commands run once for the whole run.
    {.name = "archive_extract_to_disk",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile, kOutFolder},
     .command = {"extract", "{case}/in.arc", "{case}/out"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kFetched),
     .files = {{"out/a.txt", "alpha"}, {"out/b.txt", "bravo"}, {"out/c.txt", "charlie"}},
     .runs = 1},
    {.name = "archive_extract_to_memory",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile, kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.arc", "{case}/out"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kFetched),
     .files = {{"out/a.txt", "alpha"}, {"out/sub/b.txt", "bravo"}, {"out/sub/deeper/c.txt", "charlie"}},
     .runs = 1},
    // DEST is made with every folder missing above it, for the plug-in's copies and for
    // what morvhost writes from memory alike; one that cannot be made (a file stands in
    // its way) is named, and no member is asked for.
    {.name = "archive_extract_makes_missing_folders",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .command = {"extract", "{case}/in.arc", "{case}/new/deeper/out"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kFetched),
     .files = {{"new/deeper/out/a.txt", "alpha"}, {"new/deeper/out/b.txt", "bravo"},
               {"new/deeper/out/c.txt", "charlie"}},
     .runs = 1},
    {.name = "archive_extract_to_memory_makes_missing_folders",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.arc", "{case}/new/deeper/out"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kFetched),
     .files = {{"new/deeper/out/a.txt", "alpha"}, {"new/deeper/out/sub/b.txt", "bravo"},
               {"new/deeper/out/sub/deeper/c.txt", "charlie"}},
     .runs = 1},
    {.name = "archive_extract_folder_cannot_be_made",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.arc", "{case}/in.arc/out"},
     .status = 2,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success"},
     .err = "morvhost: cannot make the folder ",
     .errPrefix = true,
     .runs = 1},
    {.name = "archive_fileinfo_letter_case",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .command = {"fileinfo", "{case}/in.arc", "SUB\\DEEPER\\C.TXT"},
     .out = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 7 * sub\\deeper\\c.txt"},
     .runs = 1},
    {.name = "archive_fileinfo_slash_is_no_separator",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .command = {"fileinfo", "{case}/in.arc", "sub/b.txt"},
     .status = 1,
     .out = {"IsSupported: 1", "GetFileInfoW: -1 NotImplemented"},
     .runs = 1},
    // ---- Archives listed by a listing command and fetched member by member ----

    // The listing runs alone (never the block's "exit 9"); hostile names, folders and a
    // name held twice are left out.
    {.name = "listing_hostile_names",
     .tool = kArchive,
     .beside = kListings,
     .setup = {kHostileListing},
     .command = {"list", "{case}/in.lst"},
     .out = kHostileMembers,
     .outX86 = kHostileMembersX86,
     .statusX86 = 0},
    // Each member is put in place by its own command and stays; a member whose command
    // writes another size than listed is a FileReadError, and nothing outside the
    // archive's folder is written by the plug-in or read by it.
    {.name = "listing_fetch_members",
     .tool = kArchive,
     .beside = kListings,
     .setup = {kHostileListing, kOutFolder},
     .command = {"extract", "{case}/in.lst", "{case}/out"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 6 FileReadError, progress 0 50"},
     .files = {{"out/a.txt", nullptr}, {"out/b.txt", "hello"}, {"out/wrong.txt", nullptr}, {"evil.txt", nullptr},
               {"oevil", nullptr}}},
    // A host that reads on: the cover is fetched alone, the second member has the block
    // extract the archive whole, once, and the third is read from there; the cover that a
    // request may be reading is never written again, and stays as its own command left it. A block that fails leaves the members to their own
    // commands, and every request still succeeds.
    {.name = "listing_second_member_extracts_whole",
     .tool = kArchive,
     .beside = kTalliedWhole,
     .setup = {{"{native-fixtool}", "tree", "{case}", std::string("in.lst=") + kWholeListing}, kOutFolder},
     .command = {"extract", "{case}/in.lst", "{case}/out", "0", "1", "2", "1", "0"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100", "GetFileW 2: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100", "GetFileW 0: 0 Success, progress 0 100"},
     .files = {{"tally.txt", "listed\nfetched\nwhole\n"},
               {"out/cover.txt", "hello"},
               {"out/page1.txt", "alpha"},
               {"out/page2.txt", "bravo"}}},
    {.name = "listing_whole_extraction_fails_one_by_one",
     .tool = kArchive,
     .beside = kTalliedWhole,
     .setup = {{"{native-fixtool}", "tree", "{case}", std::string("in.bad=") + kWholeListing}, kOutFolder},
     .options = {"--trace"},
     .command = {"extract", "{case}/in.bad", "{case}/out"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100", "GetFileW 2: 0 Success, progress 0 100"},
     .errLines = {"{any}in.bad: the whole extraction failed ({any}); its members are fetched one by one"},
     .files = {{"tally.txt", "listed\nfetched\nwhole\nfetched\nfetched\n"},
               {"out/cover.txt", "hello"},
               {"out/page1.txt", "hello"},
               {"out/page2.txt", "hello"}}},
    // A member that the whole extraction left at another size than listed is fetched alone,
    // once; the others are read where the block left them. The unload leaves nothing of
    // the plug-in's in the temporary folder, the block's folder included.
    {.name = "listing_whole_extraction_leaves_a_member_short",
     .tool = kArchive,
     .beside = kTalliedWhole,
     .setup = {{"{native-fixtool}", "tree", "{case}", std::string("in.short=") + kWholeListing}, kOutFolder},
     .command = {"extract", "{case}/in.short", "{case}/out", "0", "1", "2", "2"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100", "GetFileW 2: 0 Success, progress 0 100",
             "GetFileW 2: 0 Success, progress 0 100"},
     .files = {{"tally.txt", "listed\nfetched\nwhole\nfetched\n"},
               {"out/cover.txt", "hello"},
               {"out/page1.txt", "alpha"},
               {"out/page2.txt", "hello"}},
     .after = {kNoPluginLeftovers}},
    // Threads that page through one listed archive at once get what a request alone got:
    // the first alone extracted it whole after its cover, and no thread runs a command.
    {.name = "listing_whole_archive_read_by_threads",
     .tool = kArchive,
     .beside = kTalliedWhole,
     .setup = {{"{native-fixtool}", "tree", "{case}", std::string("in.lst=") + kWholeListing}},
     .options = {"--threads", "3"},
     .command = {"list", "{case}/in.lst"},
     .out = {"thread 1: 0 Success, as alone", "thread 2: 0 Success, as alone", "thread 3: 0 Success, as alone"},
     .files = {{"tally.txt", "listed\nfetched\nwhole\n"}},
     .notEmulated = kThreadsNotEmulated},
    // Three threads ask at once for three members of a listed archive that nothing was
    // fetched from: whichever comes first runs its member command, of a second; the next,
    // for another member, has the block extract the archive whole, which waits for that
    // fetch to end and does not run it again; the third waits for the whole extraction.
    // Whatever their order, the tally holds one fetch, ended before the whole extraction
    // began, and each thread gets its member's source.
    {.name = "listing_whole_extraction_waits_for_a_fetch_in_flight",
     .tool = kArchive,
     .beside = kSlowMemberWhole,
     .setup = {{"{native-fixtool}", "tree", "{case}", "src/a.txt=alpha", "src/b.txt=bravo", "src/c.txt=charlie",
                "in.lst=a.txt\t5\t2024-01-02 03:04:05\nb.txt\t5\t2024-01-02 03:04:05\nc.txt\t7\t2024-01-02 03:04:05\n"}},
     .options = {"--threads", "3"},
     .command = {"extract", "{case}/in.lst", "{case}/out", "0", "1", "2"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "thread 1: GetFileW 0: 0 Success",
             "thread 2: GetFileW 1: 0 Success", "thread 3: GetFileW 2: 0 Success"},
     .files = {{"tally.txt", "listed\nfetching\nfetched\nwhole\n"},
               {"out/a.txt", "alpha"},
               {"out/b.txt", "bravo"},
               {"out/c.txt", "charlie"}},
     .notEmulated = kThreadsNotEmulated},
    // Names that Windows opens as devices, with and without an extension, get no record.
    {.name = "listing_device_names",
     .tool = kArchive,
     .beside = kListings,
     .setup = {{"{native-fixtool}", "tree", "{case}",
                "in.lst=COM0\t5\t2024-01-02 03:04:05\nCONOUT$\t5\t2024-01-02 03:04:05\n"
                "sub/conin$.txt\t5\t2024-01-02 03:04:05\nlpt0.log\t5\t2024-01-02 03:04:05\n"
                "ok.txt\t5\t2024-01-02 03:04:05\n"}},
     .command = {"list", "{case}/in.lst"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 2024-01-02 03:04:05 ok.txt"},
     .outX86 = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 2024-01-02 03:04:04 ok.txt"},
     .statusX86 = 0},
    {.name = "listing_member_command_writes_nothing",
     .tool = kArchive,
     .beside = kListings,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.nothing=a.txt\t5\t2024-01-02 03:04:05\n"}, kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.nothing", "{case}/out"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 6 FileReadError, progress 0 50"},
     .files = {{"out/a.txt", nullptr}}},
    {.name = "listing_member_command_writes_elsewhere",
     .tool = kArchive,
     .beside = kListings,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.elsewhere=a.txt\t5\t2024-01-02 03:04:05\n"}, kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.elsewhere", "{case}/out"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 6 FileReadError, progress 0 50"},
     .files = {{"a.txt", "hello"}, {"out/a.txt", nullptr}}},
    {.name = "listing_member_command_past_its_deadline_ends_with_the_request",
     .tool = kArchive,
     .beside = kLateMember,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.late=sub/a.txt\t5\t2024-01-02 03:04:05\n"}, kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.late", "{case}/out"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 3 BrokenData, progress 0 50"},
     // A writer still running reacts to the go file within 20 ms.
     .after = {{"{native-fixtool}", "tree", "{case}", "go=go"}, {"sleep", "1"}, kNoPluginLeftovers}},
    // Output that never ends fails at the cap on what is kept, and the command is ended.
    {.name = "listing_without_end",
     .tool = kArchive,
     .beside = kListings,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.endless="}},
     .command = {"list", "{case}/in.endless"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 3 BrokenData"}},
    // 25,000 members, 1.15 MB of listing, more than the output pipe holds (1 MiB asked for):
    // a command that wrote it all before the plug-in read would wait on the full pipe until
    // its deadline. Its last member is found: the listing was read to its end.
    {.name = "listing_many_members",
     .tool = kArchive,
     .beside = kListings,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.many="}},
     .command = {"fileinfo", "{case}/in.many", "FOLDER24\\member24999.txt"},
     .out = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 5 2024-01-02 03:04:05 folder24\\member24999.txt"},
     .outX86 = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 5 2024-01-02 03:04:04 folder24\\member24999.txt"},
     .statusX86 = 0},
    // A section line ends the type's block: the listing lines below it list nothing, and the
    // block extracts its own member.
    {.name = "listing_lines_below_a_section_extract",
     .tool = kArchive,
     .beside = kListings,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.notes=b.txt\t5\t2024-01-02 03:04:05\n"}, kOutFolder},
     .command = {"extract", "{case}/in.notes", "{case}/out"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100"},
     .files = {{"out/a.txt", "alpha"}, {"out/b.txt", nullptr}}},
    // The cache answers the same path text while the archive is unchanged; another text for
    // the same file, or the archive replaced since (here by its own block), extracts again.
    {.name = "archive_list_twice_runs_once",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .command = {"list", "{case}/in.arc", "{case}/in.arc"},
     .out = Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                 Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers)),
     .runs = 1},
    // Archives that a host comes back to are kept, each in its own folder: alternating
    // between two runs each archive's block once. ArchiveCache=0 keeps the last one only,
    // so every change of archive extracts again. Nothing stays in the temporary folder.
    {.name = "archive_alternating_runs_each_once",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile, {"{native-fixtool}", "tree", "{case}", "b.arc=another archive"}},
     .command = {"list", "{case}/in.arc", "{case}/b.arc", "{case}/in.arc", "{case}/b.arc"},
     .out = Join(Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                      Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers)),
                 Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                      Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers))),
     .runs = 2},
    {.name = "archive_cache_0_keeps_the_last_only",
     .tool = kArchive,
     .beside = std::string("ArchiveCache=0\r\n") + kArchives,
     .setup = {kArchiveFile, {"{native-fixtool}", "tree", "{case}", "b.arc=another archive"}},
     .command = {"list", "{case}/in.arc", "{case}/b.arc", "{case}/in.arc", "{case}/in.arc"},
     .out = Join(Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                      Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers)),
                 Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                      Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers))),
     .runs = 3},
    // A folder of 50 listed archives browsed twice: the listings and the covers fetched
    // are all kept, and the second round runs no command.
    {.name = "listing_50_archives_twice",
     .tool = kArchive,
     .beside = kTalliedListings,
     .setup = {FolderOfListings()},
     .options = {"--fetch", "{case}/got"},
     .command = FolderOfListingsTwice(),
     .out = FolderOfListingsTwiceOut(),
     .files = {{"tally.txt", kFolderOfListingsTally.c_str()}, {"got/100/cover.txt", "hello"}}},
    // --fetch makes every folder missing above the one it is given, as extract makes its
    // DEST, and below it the member's folders two deep.
    {.name = "list_fetch_makes_the_missing_folders",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .options = {"--fetch", "{case}/not/yet/got"},
     .command = {"list", "{case}/in.arc"},
     .out = Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers), kFetched),
     .files = {{"not/yet/got/1/a.txt", "alpha"}, {"not/yet/got/1/sub/deeper/c.txt", "charlie"}}},
    {.name = "archive_other_path_text_extracts_again",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .command = {"list", "{case}/in.arc", "{case}/./in.arc"},
     .out = Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                 Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers)),
     .runs = 2},
    {.name = "archive_replaced_extracts_again",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.swap=first", "other.bin=second, and longer"}},
     .command = {"list", "{case}/in.swap", "{case}/in.swap"},
     .out = Join(Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers),
                 Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kArchiveMembers)),
     .runs = 2},
    // A kept archive belongs to the definitions that made it: once the user corrected the
    // command and had the file reloaded, the archive is extracted again by the new one.
    {.name = "reload_runs_the_corrected_command",
     .tool = kArchive,
     .beside = kBeforeTheEdit,
     .answer = "yes",
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.arc=x"}, kTheEdit, kOutFolder},
     .command = {"extract", "{case}/in.arc", "{case}/out", "0", "config={case}/after.cfg", "0"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "ConfigurationDlg: 0 Success", "GetFileW 0: 0 Success, progress 0 100"},
     .err = "morvarc: Reload config file ?\n",
     .files = {{"out/a.txt", "right"}}},
    // A type whose listing lines were taken out extracts its kept archive whole after the
    // reload, where the member command of the listing no longer runs.
    {.name = "reload_without_the_listing_lines_extracts",
     .tool = kArchive,
     .beside = kBeforeTheEdit,
     .answer = "yes",
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.lst=a.txt\t5\t2024-01-02 03:04:05\n"}, kTheEdit, kOutFolder},
     .command = {"extract", "{case}/in.lst", "{case}/out", "config={case}/after.cfg", "0"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "ConfigurationDlg: 0 Success",
             "GetFileW 0: 0 Success, progress 0 100"},
     .err = "morvarc: Reload config file ?\n",
     .files = {{"out/a.txt", "whole"}}},
    // Memory input extracts the file that IsSupported recorded, every time: a list and three
    // fetches run the commands four times.
    {.name = "archive_memory_input",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile, kOutFolder},
     .options = {"--memory", "--to-memory"},
     .command = {"extract", "{case}/in.arc", "{case}/out"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kFetched),
     .files = {{"out/a.txt", "alpha"}, {"out/sub/b.txt", "bravo"}, {"out/sub/deeper/c.txt", "charlie"}},
     .runs = 4},
    // Memory input whose recorded file does not exist: nothing runs.
    {.name = "archive_memory_input_recorded_file_missing",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .options = {"--bytes", "{case}/in.arc"},
     .command = {"list", "{case}/gone/in.arc"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 6 FileReadError"},
     .runs = 0},
    {.name = "archive_missing_path",
     .tool = kArchive,
     .beside = kArchives,
     .command = {"list", "{case}/nothere.arc"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 6 FileReadError"},
     .runs = 0},
    {.name = "archive_unknown_type",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.xyz=x"}},
     .command = {"list", "{case}/in.xyz"},
     .status = 1,
     .out = {"IsSupported: 0", "GetArchiveInfoW: 2 UnknownFormat"},
     .runs = 0},
    // A failing command: BrokenData; what the commands wrote before it goes with the unload.
    {.name = "archive_failing_command",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile},
     .command = {"list", "{case}/in.fail"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 3 BrokenData"},
     .files = {{"never.txt", nullptr}},
     .runs = 1},

    // A deep tree and long names: members whose folder and name fit in their records are
    // listed and delivered, wherever their full path ends; the others are not; after the
    // unload nothing of the work folder is left (the runner checks the temporary folder).
    {.name = "archive_deep_tree_and_long_names",
     .tool = kArchive,
     .beside = kDeepArchives,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.deep=not read"}, kOutFolder},
     .command = {"extract", "{case}/in.deep", "{case}/out"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100"},
     .files = {{"out/a.txt", "alpha"}, {"out/" + kFarName, "far"}}},
    {.name = "archive_deep_tree_listed",
     .tool = kArchive,
     .beside = kDeepArchives,
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.deep=not read"}},
     .command = {"list", "{case}/in.deep"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 * a.txt",
             "# 3 * " + Backslashed(Levels(33)) + kFarName}},

    // ---- The bundled samples through examples/native/morvimg.cfg and morvarc.cfg ----

    {.name = "sample_picture",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .setup = {{"{native-fixtool}", "ppm2bmp", "{examples}/sample.ppm", "{case}/expected.bmp"}},
     .command = {"picture", "{examples}/sample.ppm", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPictureW: 0 Success",
             "picture 24x16, 24 bits, header 40 bytes, bits 1152 bytes"},
     .same = {{"expected.bmp", "out.bmp"}}},
    // The definition file turns the switch on: the real size, at 72 dots per inch.
    {.name = "sample_pictureinfo",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .command = {"pictureinfo", "{examples}/sample.ppm"},
     .out = {"IsSupported: 1", "GetPictureInfoW: 0 Success", "left 0", "top 0", "width 24", "height 16",
             "xDensity 72", "yDensity 72", "colorDepth 24", "infoHandle null"}},
    {.name = "sample_archive_list",
     .tool = kArchive,
     .example = "native/morvarc.cfg",
     .command = {"list", "{examples}/sample.tar"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 54 * sample\\readme.txt",
             "# 12 * sample\\colours\\red.txt", "# 13 * sample\\colours\\blue.txt"}},
    {.name = "sample_archive_extract",
     .tool = kArchive,
     .example = "native/morvarc.cfg",
     .setup = {kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{examples}/sample.tar", "{case}/out"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kFetched),
     .files = kSampleTarFiles},

    // ---- What tells the processors apart, in every mode ----

    // A member of 4 GiB (a file with a hole): its size in full, or on x86, where the
    // record's fields have 32 bits, 0xFFFFFFFF.
    {.name = "processor_member_of_4_gib",
     .tool = kArchive,
     .beside = kProcessorArchives,
     .setup = {kProcessorArchive},
     .command = {"list", "{case}/in.big"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 3 * small.txt", "# 4294967296 * big.bin"},
     .outX86 = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 3 * small.txt", "# 4294967295 * big.bin"},
     .statusX86 = 0},
    {.name = "processor_fileinfo_of_4_gib",
     .tool = kArchive,
     .beside = kProcessorArchives,
     .setup = {kProcessorArchive},
     .command = {"fileinfo", "{case}/in.big", "BIG.BIN"},
     .out = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 4294967296 * big.bin"},
     .outX86 = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 4294967295 * big.bin"},
     .statusX86 = 0},
    // Time stamps: x86 rounds the two halves of the file time apart (2000-01-01 comes out
    // one second early) and has 32 unsigned bits (2038 passes, 2110 wraps).
    {.name = "processor_time_stamps",
     .tool = kArchive,
     .beside = kProcessorArchives,
     .setup = {kProcessorArchive},
     .command = {"list", "{case}/in.times"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 1 2000-01-01 00:00:00 y2000.txt",
             "# 1 2038-01-19 03:14:08 y2038.txt", "# 1 2099-12-31 23:59:59 y2099.txt",
             "# 1 2110-01-01 00:00:00 y2110.txt"},
     .outX86 = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 1 1999-12-31 23:59:59 y2000.txt",
                "# 1 2038-01-19 03:14:08 y2038.txt", "# 1 2099-12-31 23:59:59 y2099.txt",
                "# 1 1973-11-24 17:31:44 y2110.txt"},
     .statusX86 = 0},
    // Member names: x86 folds a file name through the system's upper case, the others fold
    // ASCII letters only.
    {.name = "processor_member_name_folding",
     .tool = kArchive,
     .beside = kProcessorArchives,
     .setup = {kProcessorArchive},
     .command = {"fileinfo", "{case}/in.names", "ÉTÉ.TXT"},
     .status = 1,
     .out = {"IsSupported: 1", "GetFileInfoW: -1 NotImplemented"},
     .outX86 = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 3 * été.txt"},
     .statusX86 = 0},
    {.name = "processor_member_name_ascii_folding",
     .tool = kArchive,
     .beside = kProcessorArchives,
     .setup = {kProcessorArchive},
     .command = {"fileinfo", "{case}/in.names", "éTé.TXT"},
     .out = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 3 * été.txt"}},
    // A progress callback that asks to stop is not heard: the request runs to its end.
    {.name = "processor_progress_asks_to_stop_picture",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {kSmallBitmap},
     .options = {"--stop"},
     .command = {"picture", "{case}/in.src", "{case}/out.bmp"},
     .out = kConverted,
     .same = {{"in.src", "out.bmp"}}},
    {.name = "processor_progress_asks_to_stop_extract",
     .tool = kArchive,
     .beside = kArchives,
     .setup = {kArchiveFile, kOutFolder},
     .options = {"--stop", "--to-memory"},
     .command = {"extract", "{case}/in.arc", "{case}/out"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kFetched),
     .files = {{"out/a.txt", "alpha"}, {"out/sub/b.txt", "bravo"}, {"out/sub/deeper/c.txt", "charlie"}},
     .runs = 1},
    // GetPreview is not provided; a host that asks first for a preview gets NotImplemented.
    {.name = "preview_not_provided",
     .tool = kImage,
     .beside = kPicturesSwitchOn,
     .setup = {kSmallBitmap},
     .command = {"preview", "{case}/in.src", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress", "GetPreviewW: -1 NotImplemented"},
     .files = {{"out.bmp", nullptr}, {"args.txt", nullptr}}},

    // ---- Threads: morvhost --threads, four requests at once, each on its own input ----

    // Four pictures of four sizes converted at once: each thread gets its own picture, as
    // it got it alone, and no temporary name is shared or left behind.
    {.name = "threads_pictures",
     .tool = kImage,
     .beside = kThreadPictures,
     .setup = {{"{native-fixtool}", "bmp", "{case}/p1.src", "3", "5", "24"},
               {"{native-fixtool}", "bmp", "{case}/p2.src", "4", "7", "24"},
               {"{native-fixtool}", "bmp", "{case}/p3.src", "5", "9", "8"},
               {"{native-fixtool}", "bmp", "{case}/p4.src", "6", "11", "32"}},
     .options = {"--threads", "4"},
     .command = {"picture", "{case}/p1.src", "{case}/p2.src", "{case}/p3.src", "{case}/p4.src"},
     .out = kFourThreadsAsAlone,
     .notEmulated = kThreadsNotEmulated},
    // Four archives listed and fetched member by member at once: each thread gets its own
    // members (one of them a copy of its archive), as it got them alone.
    {.name = "threads_archives",
     .tool = kArchive,
     .beside = kThreadArchives,
     .setup = {{"{native-fixtool}", "tree", "{case}", "a1.arc=first", "a2.arc=second archive",
                "a3.arc=third one", "a4.arc=and the fourth"}},
     .options = {"--threads", "4"},
     .command = {"list", "{case}/a1.arc", "{case}/a2.arc", "{case}/a3.arc", "{case}/a4.arc"},
     .out = kFourThreadsAsAlone,
     .notEmulated = kThreadsNotEmulated},
    // Members whose names end in a dot or a blank are read and removed like any other: the
    // next archive lists only its own members, and nothing stays in the temporary folder.
    {.name = "trailing_dot_and_blank_names",
     .tool = kArchive,
     .beside = kTrailingDots,
     .setup = {{"{native-fixtool}", "tree", "{case}", "a.one=x", "b.two=y"}},
     .command = {"list", "{case}/a.one", "{case}/b.two", "{case}/a.one"},
     .out = Join(Join(kTrailingDotMembers, {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 * other.txt"}),
                 kTrailingDotMembers)},
    {.name = "trailing_dot_and_blank_names_fetched",
     .tool = kArchive,
     .beside = kTrailingDots,
     .setup = {{"{native-fixtool}", "tree", "{case}", "a.one=x"}, kOutFolder},
     .command = {"extract", "{case}/a.one", "{case}/out"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100", "GetFileW 2: 0 Success, progress 0 100"},
     .files = {{"out/dot.", "dot"}, {"out/space ", "space"}, {"out/inner.txt", "inner"}}},
};

// Cases with Debian's programs, which exist on the Linux side only.
const std::vector<Case> kNativeOnlyCases = {
    // Names that Windows names cannot hold are plain names, never paths: a folder and a file
    // whose names climb out with backslashes are members below the work folder, under
    // names whose backslashes are carried by U+F05C; the decoy folder that they would reach
    // is neither listed, read nor removed.
    {.name = "backslash_names_stay_inside",
     .tool = kArchive,
     .example = "native/morvarc.cfg",
     .setup = {kClimbingTgz},
     .command = {"list", "{case}/in.tgz"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 * ..\uF05C..\uF05Cdecoy\\inner.txt",
             "# 4 * ..\uF05C..\uF05Cnote.txt", "# 5 * a.txt"},
     .files = kDecoyKept},
    {.name = "backslash_names_fetched_as_themselves",
     .tool = kArchive,
     .example = "native/morvarc.cfg",
     .setup = {kClimbingTgz, kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.tgz", "{case}/out"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100", "GetFileW 2: 0 Success, progress 0 100"},
     .files = {{"decoy/secret.txt", "precious"},
               {"decoy/inner.txt", nullptr},
               {"out/..\uF05C..\uF05Cdecoy/inner.txt", "inner"},
               {"out/..\uF05C..\uF05Cnote.txt", "note"},
               {"out/a.txt", "alpha"}}},
    // A name that is not UTF-8 (Latin-1 here) is listed through the characters that carry
    // its bytes, read as itself and removed: nothing of it stays for the next archive.
    {.name = "latin1_name_listed_and_removed",
     .tool = kArchive,
     .example = "native/morvarc.cfg",
     .setup = {{"sh", "-c",
                "mkdir -p \"$0/src\" && printf latin > \"$0/src/caf$(printf '\\351').txt\" && "
                "tar -czf \"$0/in.tgz\" -C \"$0/src\" .",
                "{case}"},
               kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.tgz", "{case}/out"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100"},
     .files = {{"out/caf\uF7E9.txt", "latin"}}},
    // A FIFO is no member (reading it would wait for a writer); a folder that its owner may
    // not read, as a user who is not root meets one, cannot be listed: the list would lack
    // its members, so the listing fails. It still goes at unload.
    {.name = "fifo_and_locked_folder",
     .tool = kArchive,
     .beside = kLockedFolderTgz,
     .setup = {{"sh", "-c",
                "mkdir -p \"$0/src/sub/locked\" && printf alpha > \"$0/src/a.txt\" && "
                "printf hidden > \"$0/src/sub/locked/hidden.txt\" && mkfifo \"$0/src/pipe\" && "
                "tar -czf \"$0/in.tgz\" -C \"$0/src\" .",
                "{case}"}},
     .command = {"list", "{case}/in.tgz"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 6 FileReadError"},
     .asUser = true},
    // The child that the hanging converter started is ended with it.
    {.name = "hanging_converter_ended_with_its_child",
     .tool = kImage,
     .beside = kHangingConverter,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.hang", "7", "5", "8"}},
     .command = {"picture", "{case}/in.hang", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10", "GetPictureW: 3 BrokenData"},
     .files = {{"out.bmp", nullptr}},
     .after = {kChildGone}},
    {.name = "terminal_input_is_not_read_by_an_ampersand_command",
     .tool = kImage,
     .beside = kReadsItsInput,
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.tty", "7", "5", "8"}},
     .command = {"picture", "{case}/in.tty", "{case}/out.bmp"},
     .out = kConverted,
     .same = {{"in.tty", "out.bmp"}},
     .terminal = true},
    // Links are never members and are never walked: the listing ends, and what they point
    // to is neither listed nor deleted.
    {.name = "links_are_never_members",
     .tool = kArchive,
     .beside = kLinkArchives,
     .setup = {kOutside, {"{native-fixtool}", "tree", "{case}", "in.links=not read"}},
     .command = {"list", "{case}/in.links"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 * a.txt", "# 5 * sub\\b.txt"},
     .files = kOutsideKept},
    // A work folder that its commands replaced by a link: the request fails as a failed
    // block does, nothing behind the link is read or deleted, and the link goes.
    {.name = "work_folder_replaced_by_a_link",
     .tool = kArchive,
     .beside = kLinkArchives,
     .setup = {kOutside, {"{native-fixtool}", "tree", "{case}", "in.swap=not read"}},
     .command = {"list", "{case}/in.swap"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 3 BrokenData"},
     .files = kOutsideKept},
    // So with a member command of a listed archive: the file of the listed size behind the
    // link is neither handed over nor removed.
    {.name = "listed_archive_folder_replaced_by_a_link",
     .tool = kArchive,
     .beside = kLinkArchives,
     .setup = {kOutside, {"{native-fixtool}", "tree", "{case}", "in.lswap=secret.txt\t8\t2024-01-02 03:04:05\n"},
               kOutFolder},
     .command = {"extract", "{case}/in.lswap", "{case}/out"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 3 BrokenData, progress 0 50"},
     .files = {{"outside/secret.txt", "precious"}, {"outside/in/deep.txt", "kept"}, {"out/secret.txt", nullptr}}},

    // ImageMagick converts a PNG made from a fixtool bitmap: the host receives what convert
    // writes, and its pixels are those of the bitmap. With more than 256 colours convert
    // keeps 24 bits.
    {.name = "imagemagick_png",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .setup = {{"{native-fixtool}", "bmp", "{case}/in.bmp", "23", "13", "24"},
               {"convert", "{case}/in.bmp", "{case}/in.png"},
               {"convert", "{case}/in.png", "BMP3:{case}/expected.bmp"}},
     .command = {"picture", "{case}/in.png", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPictureW: 0 Success",
             "picture 23x13, 24 bits, header 40 bytes, bits 936 bytes"},
     .same = {{"expected.bmp", "out.bmp"}, {"in.ppm", "out.ppm"}},
     .after = {{"convert", "{case}/in.bmp", "{case}/in.ppm"}, {"convert", "{case}/out.bmp", "{case}/out.ppm"}}},
    // bsdtar extracts a zip that it made: members with path, size and time, bytes unchanged.
    {.name = "bsdtar_zip_list",
     .tool = kArchive,
     .example = "native/morvarc.cfg",
     .setup = kZipSetup,
     .command = {"list", "{case}/in.zip"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 2021-06-01 12:00:00 a.txt",
             "# 5 2021-06-01 12:00:00 sub\\b.txt", "# 7 2021-06-01 12:00:00 sub\\deeper\\c.txt",
             "# 134 2021-06-01 12:00:00 sub\\pic.bmp"},
     // x86 rounds the halves of the file time apart: here one second early.
     .outX86 = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "# 5 2021-06-01 11:59:59 a.txt",
                "# 5 2021-06-01 11:59:59 sub\\b.txt", "# 7 2021-06-01 11:59:59 sub\\deeper\\c.txt",
                "# 134 2021-06-01 11:59:59 sub\\pic.bmp"},
     .statusX86 = 0},
    {.name = "bsdtar_zip_extract",
     .tool = kArchive,
     .example = "native/morvarc.cfg",
     .setup = kZipSetup,
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.zip", "{case}/out"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100", "GetFileW 2: 0 Success, progress 0 100",
             "GetFileW 3: 0 Success, progress 0 100"},
     .same = {{"src/a.txt", "out/a.txt"},
              {"src/sub/b.txt", "out/sub/b.txt"},
              {"src/sub/deeper/c.txt", "out/sub/deeper/c.txt"},
              {"src/sub/pic.bmp", "out/sub/pic.bmp"}}},
};

// ---- morvhost check ----

// What check learns from the system: the file's bytes as they lie on disk (a byte that is
// not UTF-8, of which the decoded text holds only U+FFFD), and a program named with a folder
// that is not there. Every rule is tested over its findings in tests/unit/check_rules_test.cpp.
const std::string kFromTheSystem = std::string(
    ":Pictures\r\n"
    "*.ppm\r\n"
    "&>\"{fixtool}\" ppm2bmp \"%src%\" \"%dst%\"\r\n"
    "; caf\xE9\r\n"                                              // 4 not UTF-8
    "*.tile\r\n"
    "&>\"{case}\\none\\tool\" \"%src%\" \"%dst%\"\r\n");       // 6 no such program

const char kClean[] =
    "; pictures\r\n"
    "EnableGetPictureInfo\r\n"
    ":Portable pixmaps\r\n"
    "*.ppm;*.pnm\r\n"
    "!l\r\n"
    "&>\"{fixtool}\" ppm2bmp \"%src%\" \"%dst%\"\r\n"
    "*.*\r\n"
    "?no converter for %src%\r\n"
    "&\"{fixtool}\" copy \"%src%\" \"%dst%\"\r\n";

const std::vector<std::string> kCleanReport = {
    "plug-in: {plugin}",
    "definition file: {dir}/morvimg.cfg",
    "types: 2",
    "line 4: type *.ppm;*.pnm",
    "  line 3: description Portable pixmaps",
    "  line 5: directive !l: echo every command below",
    "  line 6: command {any}",
    "    program {fixtool}",
    "line 7: type *.*",
    "  no description: the host lists \"Morvane convert\"",
    "  line 8: message ?no converter for %src%",
    "  line 9: command {any}",
    "    program {fixtool}",
    "settings: 1",
    "line 2: EnableGetPictureInfo: the image plug-in converts a picture to report its size (the archive "
    "plug-in ignores the line)",
    "warnings: 0"};

const std::vector<Case> kCheckCases = {
    // The warnings that come of what the system says, with their line numbers and fixes.
    {.name = "check_from_the_system",
     .tool = kCheck,
     .beside = kFromTheSystem,
     .command = {"check", "{plugin}"},
     .status = 1,
     .outLines = {"line 2: type *.ppm", "  line 3: command {any}", "    program {fixtool}", "line 5: type *.tile",
                  "  line 6: command {any}", "warnings: 2",
                  "line 4: not UTF-8 (byte E9): the plug-ins read it as U+FFFD, a character that no file name or "
                  "program holds",
                  "  fix: save the file as UTF-8 (with or without signature)", "line 6: program {any}",
                  "  fix: correct the path"}},
    // A file without a fault, found through the plug-in, the per-user folder missing.
    {.name = "check_clean",
     .tool = kCheck,
     .beside = kClean,
     .command = {"check", "{plugin}"},
     .out = kCleanReport},
    // The plug-in first, as with every other command.
    {.name = "check_after_the_plugin",
     .tool = kCheck,
     .beside = kClean,
     .command = {"{plugin}", "check"},
     .out = kCleanReport},
    // Without an argument: the plug-ins in the current folder.
    {.name = "check_plugins_here",
     .tool = kCheck,
     .beside = kClean,
     .command = {"check"},
     .out = kCleanReport},
    // A definition file named directly; a first line that is empty hides every type.
    {.name = "check_definition_file",
     .tool = kCheck,
     .beside = kLeadingLineBreak,
     .command = {"check", "{dir}/morvimg.cfg"},
     .status = 1,
     .out = {"definition file: {dir}/morvimg.cfg", "types: 0", "settings: 0", "warnings: 1",
             "line 1: the file begins with a line break, which ends the list of types at once: it hides the types "
             "below it: line 3 *.abc",
             "  fix: delete the empty first line"}},
    // No file: the places tried, in order; status 2.
    {.name = "check_missing",
     .tool = kCheck,
     .command = {"check", "{plugin}"},
     .status = 2,
     .out = {"plug-in: {plugin}", "definition file: {dir}/morvimg.cfg", "no definition to read: looked for, in order:",
             "  {quental}: no such folder", "  {dir}/morvimg.cfg: not there"}},
    {.name = "check_missing_per_user_folder",
     .tool = kCheck,
     .perUserFolder = true,
     .command = {"check", "{plugin}"},
     .status = 2,
     .out = {"plug-in: {plugin}", "definition file: {dir}/morvimg.cfg", "no definition to read: looked for, in order:",
             "  {quental}/morvimg.cfg: not there", "  {dir}/morvimg.cfg: not there"}},
    // The per-user file wins over the one beside the plug-in, even one that holds only the
    // UTF-16 signature and a stray byte.
    {.name = "check_per_user_utf16",
     .tool = kCheck,
     .beside = kClean,
     .perUser = "\xFF\xFE*",
     .command = {"check", "{plugin}"},
     .status = 1,
     .out = {"plug-in: {plugin}", "definition file: {quental}/morvimg.cfg", "types: 0", "settings: 0", "warnings: 1",
             "line 1: the file defines no type",
             "  fix: add a pattern line such as *.ext, with its command below"}},
    // A program's path with a blank outside quotes: check names the program that runs and
    // the one that would run in its place.
    {.name = "check_program_path_with_a_blank_outside_quotes",
     .tool = kCheck,
     .beside = kBlankInProgramPath,
     .setup = {kToolInProgramFiles},
     .command = {"check", "{plugin}"},
     .status = 1,
     .outLines = {"  line 2: command {any}", "    program {case}/Program Files/zzconv.exe", "warnings: 1",
                  "line 2: the program's path holds a blank outside double quotes: the plug-ins start "
                  "{case}/Program Files/zzconv.exe, as Windows does, but a program {case}/Program.exe would run in "
                  "its place",
                  "  fix: write the path in double quotes: \"{any}\\Program Files\\zzconv.exe\""}},
    // Saved as UTF-16, the file reads as it does in UTF-8.
    {.name = "check_utf16",
     .tool = kCheck,
     .beside = kClean,
     .besideUtf16 = true,
     .command = {"check", "{plugin}"},
     .out = kCleanReport},
};

// ---- morvhost check against the plug-in ----

// What check says of a definition file must be what the plug-in does with it. Each fixture
// asks one question of both, in the same folder and environment: is the program of the
// command found (the plug-in: does the picture request start it), is the CommandTimeout=1
// line seen (the plug-in: does a command of 5 seconds fail at the deadline of 1 second),
// is the EnableGetPictureInfo line seen (the plug-in: does GetPictureInfoW answer), does
// the type list without extracting (the archive plug-in: does listing {case}/in.src give
// the member that the listing command names, or the one that the block extracts).
enum Question { kProgramFound, kTimeoutSeen, kSwitchSeen, kListed };

struct Agreement {
    const char* name;
    Question question;
    std::string definition;  // beside morvimg (kListed: morvarc); its type *.src converts,
                             // or extracts, {case}/in.src
    bool yes;                // the answer that both must give
    std::vector<Argv> setup = {};
    const char* pathInFront = nullptr;  // as in Case, placeholders allowed
};

// The type whose block starts the program named.
std::string Starting(const std::string& program) { return "*.src\r\n&>" + program + " copy \"%src%\" \"%dst%\"\r\n"; }
// Setting lines, then a type whose block runs for 2 seconds before it converts: twice the
// one second that CommandTimeout=1 allows, so a deadline that is kept never converts.
std::string Slow(const std::string& settings) {
    return settings + "*.src\r\n&\"{fixtool}\" sleep 2000\r\n&\"{fixtool}\" copy \"%src%\" \"%dst%\"\r\n";
}
// Setting lines, then a type that converts at once.
std::string Quick(const std::string& settings) {
    return settings + "*.src\r\n&\"{fixtool}\" copy \"%src%\" \"%dst%\"\r\n";
}

// The type *.src of the archive plug-in with these lines below its pattern line: the block's
// command extracts extracted.txt, the listing command names listed.txt.
std::string Listing(const std::string& lines) { return "*.src\r\n" + lines; }
const char kExtracting[] = "&\"{fixtool}\" tree \"%dst%\" extracted.txt=block\r\n";
const char kListingLine[] = "!tabs &>\"{fixtool}\" print \"{case}\\listing.txt\"\r\n";
const char kMemberLine[] = "!member &>\"{fixtool}\" tree \"%dst%\" \"%member%=fetch\"\r\n";
const Argv kListingFile = {"{native-fixtool}", "tree", "{case}", "listing.txt=listed.txt\t5\t2024-01-02 03:04:05\n"};

const Argv kToolInBin = {"sh", "-c", "mkdir -p \"$0\" && cp \"$1\" \"$0/zzconv$2\"", "{case}/bin", "{fixtool-file}",
                         "{exe}"};
const Argv kToolInPluginFolder = {"sh", "-c", "mkdir -p \"$0\" && cp \"$1\" \"$0/zzconv$2\"", "{dir}", "{fixtool-file}",
                                  "{exe}"};
const Argv kToolInPluginBin = {"sh", "-c", "mkdir -p \"$0\" && cp \"$1\" \"$0/zzconv$2\"", "{dir}/bin",
                               "{fixtool-file}", "{exe}"};

const std::vector<Agreement> kAgreements = {
    {"program_on_path", kProgramFound, Starting("zzconv"), true, {kToolInBin}, "{case}/bin"},
    {"program_nowhere", kProgramFound, Starting("zzconv"), false},
    // The host's current folder is never searched, whatever PATH names it by.
    {"program_in_the_current_folder_only", kProgramFound, Starting("zzconv"), false, {kToolInPluginFolder}},
    {"program_in_the_current_folder_with_an_empty_path_element", kProgramFound, Starting("zzconv"), false,
     {kToolInPluginFolder}, ""},
    {"program_in_the_current_folder_with_dot_on_path", kProgramFound, Starting("zzconv"), false,
     {kToolInPluginFolder}, "."},
    {"program_in_a_relative_path_folder", kProgramFound, Starting("zzconv"), false, {kToolInPluginBin}, "bin"},
    // A program named with its folder is taken as it stands (".exe" added on Windows).
    {"program_named_with_its_folder", kProgramFound, Starting("\"{case}\\bin\\zzconv\""), true, {kToolInBin}},
    {"program_named_with_a_missing_folder", kProgramFound, Starting("\"{case}\\none\\zzconv\""), false,
     {kToolInBin}},
    {"program_named_relative_to_the_current_folder", kProgramFound, Starting(".\\zzconv"), true,
     {kToolInPluginFolder}},

    // A path with a blank outside quotes: the first run of the line up to a blank that names
    // a program is the program, as Windows takes it.
    {"program_path_with_a_blank_outside_quotes", kProgramFound, Starting("{case}\\Program Files\\zzconv.exe"), true,
     {kToolInProgramFiles}},
    {"program_path_with_a_blank_outside_quotes_nowhere", kProgramFound,
     Starting("{case}\\Program Files\\zzconv.exe"), false},

    {"timeout_above_the_first_type", kTimeoutSeen, Slow("; slow\r\nCommandTimeout=1\r\n:Pictures\r\n"), true},
    {"timeout_on_the_first_line", kTimeoutSeen, Slow("CommandTimeout=1\r\n"), true},
    {"timeout_indented", kTimeoutSeen, Slow("; slow\r\n \tCommandTimeout=1\r\n"), true},
    {"timeout_behind_a_carriage_return_alone", kTimeoutSeen, Slow("; slow\rCommandTimeout=1\r\n"), true},
    {"timeout_below_the_description", kTimeoutSeen, Slow(":Pictures\r\nCommandTimeout=1\r\n"), false},
    {"timeout_below_the_first_type", kTimeoutSeen, Slow("") + "*.other\r\nCommandTimeout=1\r\n", false},

    {"switch_above_the_first_type", kSwitchSeen, Quick("; pictures\r\nEnableGetPictureInfo\r\n"), true},
    {"switch_before_the_description", kSwitchSeen, Quick("; pictures\r\nEnableGetPictureInfo\r\n:Pictures\r\n"),
     true},
    {"switch_behind_line_feeds_alone", kSwitchSeen, "; pictures\nEnableGetPictureInfo\n" + Quick(""), true},
    {"switch_on_the_first_line", kSwitchSeen, Quick("EnableGetPictureInfo\r\n"), false},
    {"switch_indented", kSwitchSeen, Quick("; pictures\r\n EnableGetPictureInfo\r\n"), false},
    {"switch_behind_a_carriage_return_alone", kSwitchSeen, Quick("; pictures\rEnableGetPictureInfo\r\n"), false},
    {"switch_below_the_description", kSwitchSeen, Quick(":Pictures\r\nEnableGetPictureInfo\r\n"), false},
    {"switch_below_the_first_type", kSwitchSeen, Quick("") + "EnableGetPictureInfo\r\n", false},

    // A section line ends the type's own block for the listing as for the runner.
    {"listing_lines_in_the_block", kListed, Listing(std::string(kExtracting) + kListingLine + kMemberLine), true,
     {kListingFile}},
    {"listing_lines_below_a_section", kListed,
     Listing(std::string(kExtracting) + "[notes]\r\n" + kListingLine + kMemberLine), false, {kListingFile}},
    {"listing_lines_in_a_preview_block", kListed,
     Listing(std::string(kExtracting) + "[preview]\r\n" + kListingLine + kMemberLine), false, {kListingFile}},
    {"member_line_below_a_section", kListed,
     Listing(std::string(kListingLine) + kExtracting + "[notes]\r\n" + kMemberLine), false, {kListingFile}},
    {"listing_lines_below_comments", kListed,
     Listing(std::string("; lists\r\n") + kListingLine + "; fetches\r\n" + kMemberLine + kExtracting), true,
     {kListingFile}},
};

// ---- Real converters and archivers, through the sample definition files ----

// The source of every picture case: a bitmap of more than 256 colours (so that converters
// keep 24 bits) as a PNG, from which each case's encoder makes its lossless input.
const std::vector<Argv> kPictureSource = {{"{native-fixtool}", "bmp", "{case}/src.bmp", "37", "19", "24"},
                                          {"convert", "{case}/src.bmp", "{case}/src.png"}};

// A picture case: the encoder's lossless input converted by the block of the example file that
// its extension selects, then compared with the source pixel for pixel.
Case PictureToolCase(const char* name, const char* example, const char* input, std::vector<Argv> prepare) {
    std::vector<Argv> setup = kPictureSource;
    setup.insert(setup.end(), prepare.begin(), prepare.end());
    return {.name = name,
            .tool = kImage,
            .example = example,
            .setup = setup,
            .command = {"picture", std::string("{case}/") + input, "{case}/out.bmp"},
            .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPictureW: 0 Success",
                    "picture 37x19, 24 bits, header 40 bytes, bits 2128 bytes"},
            .same = {{"expected.ppm", "actual.ppm"}},
            .after = {{"convert", "{case}/src.png", "-depth", "8", "ppm:{case}/expected.ppm"},
                      {"convert", "{case}/out.bmp", "-depth", "8", "ppm:{case}/actual.ppm"}}};
}

// Members with a unicode name, nested folders and an empty file, all from 2021-06-01 12:00:00
// UTC, below {case}/src.
const std::vector<Argv> kMemberSource = {
    {"{native-fixtool}", "tree", "{case}/src", "a.txt=alpha", "ünïcødé 日本/名前.txt=ユニコード",
     "nested/a/b/deep.txt=deep", "empty.txt="},
    {"touch", "-d", kZipTime, "{case}/src/a.txt", "{case}/src/ünïcødé 日本/名前.txt", "{case}/src/nested/a/b/deep.txt",
     "{case}/src/empty.txt"},
    kOutFolder};
const Argv kMemberList = {"# 5 2021-06-01 12:00:00 a.txt", "# 0 2021-06-01 12:00:00 empty.txt",
                          "# 4 2021-06-01 12:00:00 nested\\a\\b\\deep.txt",
                          "# 15 2021-06-01 12:00:00 ünïcødé 日本\\名前.txt"};

// An archive case: the archiver's archive of the members, extracted through the block of the
// example file that its extension selects (or listed), each member compared byte for byte.
Case ArchiveToolCase(const char* name, const char* example, const char* input, std::vector<Argv> prepare,
                     bool list = false) {
    std::vector<Argv> setup = kMemberSource;
    setup.insert(setup.end(), prepare.begin(), prepare.end());
    std::string archive = std::string("{case}/") + input;
    Case c = {.name = name, .tool = kArchive, .example = example, .wineAnsi = false, .setup = setup};
    c.out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success"};
    if (list) {
        c.command = {"list", archive};
        c.out.insert(c.out.end(), kMemberList.begin(), kMemberList.end());
        return c;
    }
    c.options = {"--to-memory"};
    c.command = {"extract", archive, "{case}/out"};
    for (int i = 0; i < 4; i++) c.out.push_back("GetFileW " + std::to_string(i) + ": 0 Success, progress 0 100");
    for (const char* member : {"a.txt", "empty.txt", "nested/a/b/deep.txt", "ünïcødé 日本/名前.txt"})
        c.same.push_back({std::string("src/") + member, std::string("out/") + member});
    return c;
}

// In the members' folder: sh -c "cd src && ...".
Argv InSource(const std::string& command) { return {"sh", "-c", "cd \"$0\"/src && " + command, "{case}"}; }

// The case with --trace, whose trace must say that the archive was listed by its listing
// command, without the block's extraction.
Case ListedByCommand(Case c, const char* input) {
    c.options.push_back("--trace");
    c.errLines = {std::string("morvarc: {case}\\") + input + ": 4 members, listed by its listing command"};
    return c;
}

// The listed case whose trace must also say that the archive was extracted whole once a
// second member was asked for.
Case ExtractedWholeAfterOne(Case c, const char* input) {
    c.errLines.push_back(std::string("morvarc: {case}\\") + input + ": extracted whole by its block, for a second member");
    return c;
}

// A zip archive listed by 7-Zip's technical listing, and its members fetched one by one.
Case SevenZipListingCase(const char* name, std::vector<Argv> prepare, bool list) {
    Case c = ArchiveToolCase(name, nullptr, "in.zip", prepare, list);
    c.beside = kSevenZipListing;
    return ListedByCommand(c, "in.zip");
}

// morvhost init into the image plug-in's folder, beside which a setup step puts the archive
// plug-in ({archive}): both files written and checked without a warning, then a zip listed
// and extracted and a PNG converted through what init wrote, member for member and pixel for
// pixel.
Case InitCase(const char* name, std::vector<Argv> prepare) {
    std::vector<Argv> setup = kMemberSource;
    setup.insert(setup.end(), kPictureSource.begin(), kPictureSource.end());
    setup.push_back(InSource("7zz a -tzip -bso0 -bsp0 ../in.zip ."));
    setup.push_back({"cp", "{archive-file}", "{dir}"});
    setup.insert(setup.end(), prepare.begin(), prepare.end());
    Case c = {.name = name, .tool = kCheck, .setup = setup, .command = {"init", "{dir}"}};
    c.outLines = {"wrote {dir}/morvarc.cfg", "wrote {dir}/morvimg.cfg", "definition file: {dir}/morvarc.cfg",
                  "warnings: 0", "definition file: {dir}/morvimg.cfg", "warnings: 0", "types enabled: {any}",
                  "morvarc.cfg: {any}*.zip{any}", "morvimg.cfg: {any}*.png{any}"};
    c.after = {{"{host}", "--answer", "no", "{archive}", "list", "{case}/in.zip"},
               {"{host}", "--answer", "no", "--to-memory", "{archive}", "extract", "{case}/in.zip", "{case}/out"},
               {"{host}", "--answer", "no", "{plugin}", "picture", "{case}/src.png", "{case}/out.bmp"},
               {"convert", "{case}/src.png", "-depth", "8", "ppm:{case}/expected.ppm"},
               {"convert", "{case}/out.bmp", "-depth", "8", "ppm:{case}/actual.ppm"}};
    c.same = {{"expected.ppm", "actual.ppm"}};
    for (const char* member : {"a.txt", "empty.txt", "nested/a/b/deep.txt", "ünïcødé 日本/名前.txt"})
        c.same.push_back({std::string("src/") + member, std::string("out/") + member});
    return c;
}

// Every line of both files that init wrote is a comment.
const Argv kOnlyComments = {"/bin/sh", "-c", "! /usr/bin/grep -v -h '^;' \"$0/morvarc.cfg\" \"$0/morvimg.cfg\"", "{dir}"};

// An existing definition file is kept, and init's own goes beside it; with --force it is
// replaced, and its copy kept.
Case InitKeepsCase(const char* name, std::vector<Argv> setup, bool force) {
    Case c = {.name = name, .tool = kCheck, .beside = "; mine\r\n", .setup = setup};
    c.command = force ? Argv{"init", "--force", "{dir}"} : Argv{"init", "{dir}"};
    c.outLines = {"wrote {dir}/morvarc.cfg",
                  force ? "{dir}/morvimg.cfg replaced: its copy is {dir}/morvimg.cfg.bak"
                        : "{dir}/morvimg.cfg exists and is kept: wrote {dir}/morvimg.cfg.new beside it (--force "
                          "replaces it, keeping a copy)",
                  force ? "definition file: {dir}/morvimg.cfg" : "definition file: {dir}/morvimg.cfg.new",
                  "warnings: 0"};
    if (force) {
        c.files = {{"plugin/morvimg.cfg.bak", "; mine\r\n"}, {"plugin/morvimg.cfg.new", nullptr}};
        c.after = {{"/bin/sh", "-c", "/usr/bin/grep -q 'written by \"morvhost init\"' \"$0\"", "{dir}/morvimg.cfg"}};
    } else {
        c.files = {{"plugin/morvimg.cfg", "; mine\r\n"}, {"plugin/morvimg.cfg.bak", nullptr}};
        c.after = {{"/bin/sh", "-c", "/usr/bin/grep -q 'written by \"morvhost init\"' \"$0\"", "{dir}/morvimg.cfg.new"}};
    }
    return c;
}

// A zip whose entries the listing leaves out, made by 7zz, among one good member: a name
// held twice (b.txt renamed a.txt in the archive's bytes, both of five bytes), two that
// differ in the case of a letter beyond ASCII, Windows devices and a link. The command
// for a name held twice puts both entries in one file, which the other would be read
// from; the link and the devices are no files to read.
const std::vector<Argv> kUnlistedMembersZip = {
    {"{native-fixtool}", "tree", "{case}/src", "ok.txt=fine", "a.txt=alpha", "b.txt=bravo", "É.txt=upper",
     "é.txt=lower", "COM0=com", "CONOUT$.txt=console", "lpt0.log=printer"},
    {"ln", "-s", "ok.txt", "{case}/src/link.txt"},
    InSource("7zz a -tzip -mx0 -snl -bso0 -bsp0 ../in.zip ok.txt a.txt b.txt É.txt é.txt COM0 CONOUT\\$.txt "
             "lpt0.log link.txt"),
    {"perl", "-0777", "-pi", "-e", "s/b\\.txt/a.txt/g", "{case}/in.zip"},
    kOutFolder};

// Every member of that zip, fetched: only the good one is listed, and it comes whole.
Case UnlistedMembersCase(const char* name, const char* example, const char* beside, std::vector<Argv> place) {
    std::vector<Argv> setup = kUnlistedMembersZip;
    setup.insert(setup.end(), place.begin(), place.end());
    Case c = {.name = name, .tool = kArchive, .wineAnsi = false, .setup = setup};
    if (example != nullptr) c.example = example;
    if (beside != nullptr) c.beside = beside;
    c.options = {"--to-memory"};
    c.command = {"extract", "{case}/in.zip", "{case}/out"};
    c.out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100"};
    c.files = {{"out/ok.txt", "fine"}, {"out/a.txt", nullptr}, {"out/link.txt", nullptr}};
    return c;
}

// One case per tool block of examples/native; each tool makes its own input where it can.
const std::vector<Case> kNativeToolCases = {
    // morvhost init with Debian's programs on the PATH, and with a PATH that holds none.
    InitCase("init_debian_tools", {}),
    {.name = "init_nothing_found",
     .tool = kCheck,
     .setup = {{"mkdir", "{case}/none"}},
     .command = {"init", "{dir}"},
     .status = 1,
     .outLines = {"wrote {dir}/morvarc.cfg", "wrote {dir}/morvimg.cfg", "types enabled: 0",
                  "no program of the sample files was found: the files hold comments only"},
     .after = {kOnlyComments},
     .pathOnly = "{case}/none"},
    InitKeepsCase("init_keeps_a_file", {}, false),
    InitKeepsCase("init_force", {}, true),
    PictureToolCase("dwebp_webp", "native/morvimg.cfg", "in.webp",
                    {{"cwebp", "-quiet", "-lossless", "-exact", "{case}/src.png", "-o", "{case}/in.webp"}}),
    PictureToolCase("djxl_jxl", "native/morvimg.cfg", "in.jxl", {{"cjxl", "-d", "0", "{case}/src.png", "{case}/in.jxl"}}),
    PictureToolCase("avifdec_avif", "native/morvimg.cfg", "in.avif",
                    {{"avifenc", "--lossless", "{case}/src.png", "{case}/in.avif"}}),
    // libheif's own encoder (heif-enc -L) changes some pixels by one on the way through YCbCr;
    // libavif's lossless encoder writes the HEIF file (an AVIF is one) that heif-convert reads.
    PictureToolCase("heif_convert_heif", "native/morvimg.cfg", "in.heif",
                    {{"avifenc", "--lossless", "{case}/src.png", "{case}/in.avif"},
                     {"mv", "{case}/in.avif", "{case}/in.heif"}}),
    PictureToolCase("ffmpeg_qoi", "native/morvimg.cfg", "in.qoi",
                    {{"ffmpeg", "-v", "error", "-nostdin", "-i", "{case}/src.png", "{case}/in.qoi"}}),
    // Previews: the type's [preview] block with each tool, scaled to fit 256 x 256 pixels.
    {.name = "convert_preview_png",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .setup = {{"convert", "-size", "600x300", "plasma:", "{case}/in.png"}},
     .command = {"preview", "{case}/in.png", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPreviewW: 0 Success",
             "picture 256x128, 24 bits, header 40 bytes, bits 98304 bytes"},
     .needs = "convert"},
    // The first frame of a video, scaled.
    {.name = "ffmpeg_preview_video",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .setup = {{"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-t", "1",
                "-c:v", "mpeg4", "{case}/in.mp4"}},
     .command = {"preview", "{case}/in.mp4", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPreviewW: 0 Success",
             "picture 256x144, 24 bits, header 40 bytes, bits 110592 bytes"},
     .needs = "ffmpeg"},
    // The thumbnail that a camera writes into its photo, taken out by exiftool: 160 x 120
    // pixels, as written, whatever the photo's own size.
    {.name = "exiftool_preview_jpg",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .setup = {{"convert", "-size", "640x480", "plasma:", "{case}/in.jpg"},
               {"convert", "{case}/in.jpg", "-thumbnail", "160x120", "{case}/thumb.jpg"},
               {"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<={case}/thumb.jpg", "{case}/in.jpg"}},
     .command = {"preview", "{case}/in.jpg", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPreviewW: 0 Success",
             "picture 160x120, 24 bits, header 40 bytes, bits 57600 bytes"},
     .needs = "exiftool"},
    // A photo without one: no preview, and no box; the host asks for the picture.
    {.name = "exiftool_preview_jpg_without_thumbnail",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .setup = {{"convert", "-size", "640x480", "plasma:", "{case}/in.jpg"}},
     .command = {"preview", "{case}/in.jpg", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10 50", "GetPreviewW: 6 FileReadError"},
     .files = {{"out.bmp", nullptr}},
     .needs = "exiftool"},
    // A decoder that fails: no bitmap, the box, and the helper PNG gone with the rest.
    {.name = "djxl_broken",
     .tool = kImage,
     .example = "native/morvimg.cfg",
     .setup = {{"{native-fixtool}", "tree", "{case}", "in.jxl=not a picture"}},
     .command = {"picture", "{case}/in.jxl", "{case}/out.bmp"},
     .status = 1,
     .out = {"IsSupported: 1", "progress 0 10 50", "GetPictureW: 6 FileReadError"},
     .err = "morvimg: 変換したファイルを開けません。(2,{temp}\\mvim1.bmp)\n\n{error2}\n\n",
     .files = {{"out.bmp", nullptr}}},
    ArchiveToolCase("7zip_7z_list", "native/morvarc.cfg", "in.7z", {InSource("7zz a -bso0 -bsp0 ../in.7z .")}, true),
    SevenZipListingCase("7zip_zip_listing", {InSource("7zz a -tzip -bso0 -bsp0 ../in.zip .")}, true),
    SevenZipListingCase("7zip_zip_listing_fetch", {InSource("7zz a -tzip -bso0 -bsp0 ../in.zip .")}, false),
    UnlistedMembersCase("7zip_zip_listing_leaves_out", nullptr, kSevenZipListing, {}),
    // A member with a bad CRC fails each time it is asked for: what 7-Zip leaves of it is
    // never handed over.
    {.name = "7zip_zip_listing_bad_crc",
     .tool = kArchive,
     .beside = kSevenZipListing,
     .setup = {kBadCrcZip, kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.zip", "{case}/out", "0", "0"},
     .status = 1,
     .out = kBadCrcFetchedTwice,
     .files = {{"out/a.txt", nullptr}}},
    // A tar's hard link, which 7-Zip lists with a size of 0: alone its command cannot make
    // the link and fails; once the archive is extracted whole it holds the target's bytes,
    // which are not the size listed. Neither is handed over.
    {.name = "7zip_tar_listing_hard_link",
     .tool = kArchive,
     .beside = std::string(":7-Zip, listing tars\r\n*.tar\r\n&>7zz x -y -bso0 -bsp0 \"%src%\" -o\"%dst%\"\r\n") +
               "!slt &>7zz l -slt -ba -sccUTF-8 \"%src%\"\r\n" +
               "!member &>7zz x -y -bso0 -bsp0 \"%src%\" -o\"%dst%\" -- \"%member%\"\r\n",
     .setup = {{"sh", "-c",
                "cd \"$0\" && mkdir -p src && printf 'the target\\n' > src/a.txt && ln src/a.txt src/b.txt && "
                "tar -cf in.tar -C src a.txt b.txt",
                "{case}"},
               kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.tar", "{case}/out", "1", "0", "1"},
     .status = 1,
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 1: 3 BrokenData, progress 0 50",
             "GetFileW 0: 0 Success, progress 0 100", "GetFileW 1: 6 FileReadError, progress 0 50"},
     .files = {{"out/a.txt", "the target\n"}, {"out/b.txt", nullptr}}},
    // Every member asked for: the second has the block extract the archive whole, and the
    // members read where it left them are those of the source, folders and names as they were.
    ExtractedWholeAfterOne(
        ListedByCommand(ArchiveToolCase("7zip_7z", "native/morvarc.cfg", "in.7z", {InSource("7zz a -bso0 -bsp0 ../in.7z .")}),
                        "in.7z"),
        "in.7z"),
    ArchiveToolCase("7zip_iso", "native/morvarc.cfg", "in.iso",
                    {{"bsdtar", "--format", "iso9660", "-cf", "{case}/in.iso", "-C", "{case}/src", "."}}),
    ArchiveToolCase("7zip_pipe_txz", "native/morvarc.cfg", "in.txz",
                    {{"tar", "-cJf", "{case}/in.txz", "-C", "{case}/src", "."}}),
    ArchiveToolCase("gnu_tar_tgz", "native/morvarc.cfg", "in.tgz",
                    {{"tar", "-czf", "{case}/in.tgz", "-C", "{case}/src", "."}}),
    ArchiveToolCase("bsdtar_cpio", "native/morvarc.cfg", "in.cpio",
                    {{"bsdtar", "--format", "cpio", "-cf", "{case}/in.cpio", "-C", "{case}/src", "."}}),
    // GNU tar writes the "./" entry that makes unar stop without -f.
    ArchiveToolCase("unar_cbt", "native/morvarc.cfg", "in.cbt",
                    {{"tar", "-cf", "{case}/in.cbt", "-C", "{case}/src", "."}}),
    ArchiveToolCase("unar_cbz", "native/morvarc.cfg", "in.cbz", {InSource("7zz a -tzip -bso0 -bsp0 ../in.cbz .")}),
};

// The Windows programs of the npm packages, placed where the sample files of examples/ expect
// them: 7za.exe as C:\Program Files\7-Zip\7z.exe, ffmpeg.exe in C:\windows (on the PATH).
const Argv kPlace7Zip = {"sh", "-c", "mkdir -p \"$0/Program Files/7-Zip\" && ln -sf \"$1\" \"$0/Program Files/7-Zip/7z.exe\"",
                         "{drive-c}", "{7za-exe}"};
const Argv kPlaceFfmpeg = {"ln", "-sf", "{ffmpeg-exe}", "{drive-c}/windows/ffmpeg.exe"};

// The registry of the wine prefix without 7-Zip's keys, and no 7-Zip nor ffmpeg where the
// cases put them: the prefix is shared by the cases.
const Argv kNoWindowsTools = {
    "sh", "-c",
    "for key in 'HKLM\\Software\\7-Zip' 'HKCU\\Software\\7-Zip'; do bash \"$0\" run \"$1\" reg delete \"$key\" /f "
    ">/dev/null 2>&1; done; rm -rf \"$2/Program Files/7-Zip\" \"$2/Tools\" \"$2/windows/ffmpeg.exe\"",
    "{wine-script}", "{wine-root}", "{drive-c}"};

// 7-Zip's key as its installer writes it: the folder of 7z.exe.
Argv SevenZipKey(const char* key, const char* folder) {
    return {"bash", "{wine-script}", "run", "{wine-root}", "reg", "add", key, "/v", "Path", "/t", "REG_SZ", "/d", folder, "/f"};
}

const std::vector<Case> kWineToolCases = {
    // morvhost init: 7-Zip where its installer puts it and named by its key, ffmpeg on the PATH.
    InitCase("init_windows_tools", {kNoWindowsTools, kPlace7Zip, kPlaceFfmpeg,
                                    SevenZipKey("HKLM\\Software\\7-Zip", "C:\\Program Files\\7-Zip")}),
    // 7-Zip in a folder of its own that only its key names.
    {.name = "init_7zip_by_its_key",
     .tool = kCheck,
     .setup = {kNoWindowsTools,
               {"sh", "-c", "mkdir -p \"$0/Tools/7-Zip\" && ln -sf \"$1\" \"$0/Tools/7-Zip/7z.exe\"", "{drive-c}",
                "{7za-exe}"},
               SevenZipKey("HKCU\\Software\\7-Zip", "C:\\Tools\\7-Zip")},
     .command = {"init", "{dir}"},
     .outLines = {"definition file: {dir}/morvarc.cfg", "    program C:\\Tools\\7-Zip\\7z.exe", "warnings: 0",
                  "types enabled: 1", "morvarc.cfg: Archives that 7-Zip reads {any}"},
     .after = {{"grep", "-qF", ";   7z            C:\\Tools\\7-Zip\\7z.exe (the registry: HKCU\\Software\\7-Zip, Path)",
                "{dir}/morvarc.cfg"}}},
    {.name = "init_nothing_installed",
     .tool = kCheck,
     .setup = {kNoWindowsTools},
     .command = {"init", "{dir}"},
     .status = 1,
     .outLines = {"wrote {dir}/morvarc.cfg", "wrote {dir}/morvimg.cfg", "types enabled: 0",
                  "no program of the sample files was found: the files hold comments only"},
     .after = {kOnlyComments}},
    InitKeepsCase("init_keeps_a_file", {kNoWindowsTools, kPlaceFfmpeg}, false),
    ArchiveToolCase("7za_zip_list", "morvarc.cfg", "in.zip", {InSource("7zz a -tzip -bso0 -bsp0 ../in.zip ."), kPlace7Zip},
                    true),
    ListedByCommand(
        ArchiveToolCase("7za_zip", "morvarc.cfg", "in.zip", {InSource("7zz a -tzip -bso0 -bsp0 ../in.zip ."), kPlace7Zip}),
        "in.zip"),
    ArchiveToolCase("7za_7z_list", "morvarc.cfg", "in.7z", {InSource("7zz a -bso0 -bsp0 ../in.7z ."), kPlace7Zip}, true),
    UnlistedMembersCase("7za_zip_listing_leaves_out", "morvarc.cfg", nullptr, {kPlace7Zip}),
    // 7za.exe lists the zip and fetches a member with a bad CRC, asked for twice.
    {.name = "7za_zip_bad_crc",
     .tool = kArchive,
     .example = "morvarc.cfg",
     .setup = {kBadCrcZip, kPlace7Zip, kOutFolder},
     .options = {"--to-memory"},
     .command = {"extract", "{case}/in.zip", "{case}/out", "0", "0"},
     .status = 1,
     .out = kBadCrcFetchedTwice,
     .files = {{"out/a.txt", nullptr}}},
    ListedByCommand(ArchiveToolCase("7za_7z", "morvarc.cfg", "in.7z", {InSource("7zz a -bso0 -bsp0 ../in.7z ."), kPlace7Zip}),
                    "in.7z"),
    PictureToolCase("ffmpeg_png", "morvimg.cfg", "src.png", {kPlaceFfmpeg}),
    PictureToolCase("ffmpeg_webp", "morvimg.cfg", "in.webp",
                    {{"cwebp", "-quiet", "-lossless", "-exact", "{case}/src.png", "-o", "{case}/in.webp"}, kPlaceFfmpeg}),
    // The first frame of a video, scaled by ffmpeg.exe in the type's [preview] block with the
    // sample file's line; the video is made by Debian's ffmpeg.
    {.name = "ffmpeg_preview_video",
     .tool = kImage,
     .beside = ":Videos: the first frame\r\n*.mp4\r\n"
               "&>ffmpeg -v error -y -i \"%src%\" -frames:v 1 -pix_fmt bgr24 \"%dst%\"\r\n"
               "[preview]\r\n"
               "&>ffmpeg -v error -y -i \"%src%\" -frames:v 1 -vf scale=256:256:force_original_aspect_ratio=decrease "
               "-pix_fmt bgr24 \"%dst%\"\r\n",
     .setup = {{"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-t", "1",
                "-c:v", "mpeg4", "{case}/in.mp4"},
               kPlaceFfmpeg},
     .command = {"preview", "{case}/in.mp4", "{case}/out.bmp"},
     .out = {"IsSupported: 1", "progress 0 10 50 75 100", "GetPreviewW: 0 Success",
             "picture 256x144, 24 bits, header 40 bytes, bits 110592 bytes"},
     .needs = "ffmpeg"},
};

// ---- The 8-bit exports under the Japanese code page ----

// The wine-932 mode's prefix runs in a Japanese locale (wine.sh start ROOT ja_JP.UTF-8), so
// that its ANSI code page is 932, Shift_JIS: with --ansi, morvhost hands these names over
// and reads the records back in it. Every name holds a character whose second byte is 0x5C,
// the byte of a backslash (表 95 5C, ソ 83 5C), which code that looks for separators byte by
// byte takes for one; ア (83 41) has an ASCII capital for its second byte, which byte-wise
// case folding changes. The arguments that the commands get are written to args.txt, in
// UTF-8, as the commands got them.
const char kJapaneseArchives[] = R"(*.arc
&"{fixtool}" args "{case}\args.txt" "%src%"
&"{fixtool}" tree "%dst%" 表.txt=hyou ソフト/アイ表.txt=ai
)";
const char kJapanesePictures[] = R"(; pictures
EnableGetPictureInfo
*.src
&"{fixtool}" args "{case}\args.txt" "%src%"
&"{fixtool}" copy "%src%" "%dst%"
)";
const Argv kJapaneseArchive = {"{native-fixtool}", "tree", "{case}", "書庫ソ.arc=not read by the commands"};
const Argv kJapaneseMembers = {"# 4 * 表.txt", "# 2 * ソフト\\アイ表.txt"};

const std::vector<Case> kCodePage932Cases = {
    {.name = "cp932_list",
     .tool = kArchive,
     .beside = kJapaneseArchives,
     .setup = {kJapaneseArchive},
     .command = {"list", "{case}/書庫ソ.arc"},
     .out = Join({"IsSupported: 1", "GetArchiveInfoW: 0 Success"}, kJapaneseMembers),
     .files = {{"args.txt", "{case}\\書庫ソ.arc\n"}}},
    // The member asked for by its name in other letter case: folded as text, not as bytes.
    {.name = "cp932_fileinfo",
     .tool = kArchive,
     .beside = kJapaneseArchives,
     .setup = {kJapaneseArchive},
     .command = {"fileinfo", "{case}/書庫ソ.arc", "ソフト\\アイ表.TXT"},
     .out = {"IsSupported: 1", "GetFileInfoW: 0 Success", "# 2 * ソフト\\アイ表.txt"}},
    // Copied into a folder whose name ends in the byte 0x5C: the member goes into it, with a
    // separator of its own.
    {.name = "cp932_extract",
     .tool = kArchive,
     .beside = kJapaneseArchives,
     .setup = {kJapaneseArchive},
     .command = {"extract", "{case}/書庫ソ.arc", "{case}/出力表"},
     .out = {"IsSupported: 1", "GetArchiveInfoW: 0 Success", "GetFileW 0: 0 Success, progress 0 100",
             "GetFileW 1: 0 Success, progress 0 100"},
     .files = {{"出力表/表.txt", "hyou"}, {"出力表/アイ表.txt", "ai"}, {"出力表表.txt", nullptr},
               {"出力表アイ表.txt", nullptr}}},
    // IsSupported, GetPictureInfo (which converts) and GetPicture (which hands over the
    // picture kept) on a picture in a folder of such a name.
    {.name = "cp932_picture",
     .tool = kImage,
     .beside = kJapanesePictures,
     .setup = {{"mkdir", "{case}/画像表"}, {"{native-fixtool}", "bmp", "{case}/画像表/写真ソ.src", "7", "5", "8"}},
     .options = {"--info"},
     .command = {"picture", "{case}/画像表/写真ソ.src", "{case}/out.bmp"},
     .out = Join({"IsSupported: 1", "GetPictureInfoW: 0 Success, 7x5, 8 bits"}, kKept),
     .files = {{"args.txt", "{case}\\画像表\\写真ソ.src\n"}},
     .same = {{"画像表/写真ソ.src", "out.bmp"}}},
};

struct Rig {
    std::string mode;
    std::string host;
    std::string archive;
    std::string image;
    std::string blockrun;
    std::string fixtool;
    std::string nativeFixtool;
    std::string examples;
    std::string scratch;
    std::string wineScript;
    std::string wineRoot;
    std::string callLog;
    std::string sevenZipExe;
    std::string ffmpegExe;
    bool wine() const { return mode == "wine"; }
    bool emulated() const { return mode == "emu-x86" || mode == "emu-arm64"; }
    bool x86() const { return mode == "emu-x86"; }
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

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// "\r\n" counts as "\n"; so does "\r\r\n", which a Windows program's text-mode output makes
// of a system text that ends in "\r\n".
std::string Normalized(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r') {
            size_t next = text.find_first_not_of('\r', i);
            if (next != std::string::npos && text[next] == '\n') {
                i = next - 1;
                continue;
            }
        }
        out += text[i];
    }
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

// The wine prefix's folder of the user: its name is the user's, beside "Public".
fs::path WineUserFolder() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(gRig.wineRoot) / "prefix/drive_c/users", error))
        if (entry.is_directory() && entry.path().filename() != "Public") return entry.path();
    return {};
}

// The per-user folder as it lies on the Linux side.
fs::path PerUserFolder(const fs::path& appData) {
    if (!gRig.wine()) return appData / "QUENTAL";
    fs::path user = WineUserFolder();
    return user.empty() ? user : user / "AppData/Roaming/QUENTAL";
}

// Where one run of a case lives, and how its placeholders read.
struct Places {
    fs::path root;     // the case's folder
    fs::path folder;   // the plug-in's folder in it
    fs::path temp;     // the temporary folder, Linux side
    std::string pluginArg;
};

// The temporary folder as the plug-in gets it from GetTempPathW.
std::string TempForPlugin(const Places& places) {
    if (!gRig.wine()) return WindowsPath(places.temp) + "\\";
    return "C:\\users\\" + WineUserFolder().filename().string() + "\\Temp\\";
}

enum View { kLinux, kHostArg, kPluginText };

// Lines that count the runs of a block: each run moves the marks runs\1 to runs\4 one up
// and writes runs\1. Hidden, and without "&": a missing mark does not stop the block.
const char kCounterLines[] =
    ">\"{fixtool}\" copy \"{case}\\runs\\4\" \"{case}\\runs\\5\"\n"
    ">\"{fixtool}\" copy \"{case}\\runs\\3\" \"{case}\\runs\\4\"\n"
    ">\"{fixtool}\" copy \"{case}\\runs\\2\" \"{case}\\runs\\3\"\n"
    ">\"{fixtool}\" copy \"{case}\\runs\\1\" \"{case}\\runs\\2\"\n"
    ">\"{fixtool}\" tree \"{case}\\runs\" 1=ran";

// The UTF-16 units of UTF-8 text: one per sequence, two for one of four bytes.
size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (unsigned char byte : text) units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    return units;
}

// UTF-8 text as little-endian UTF-16 behind its signature FF FE.
std::string Utf16LittleEndian(const std::string& text) {
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t value) {
        out.push_back((char)(value & 0xFF));
        out.push_back((char)(value >> 8));
    };
    for (size_t at = 0; at < text.size();) {
        unsigned char lead = (unsigned char)text[at];
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && at + k < text.size(); k++) code = code << 6 | ((unsigned char)text[at + k] & 0x3F);
        at += 1 + extra;
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// Each "{fill-to:N}" as many "a" as make its line (between line breaks) N units long.
std::string FillLines(std::string text) {
    const std::string mark = "{fill-to:";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        size_t close = text.find('}', at);
        size_t start = text.find_last_of("\r\n", at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = text.find_first_of("\r\n", close);
        if (end == std::string::npos) end = text.size();
        size_t wanted = std::stoul(text.substr(at + mark.size(), close - at - mark.size()));
        size_t rest = Utf16Units(text.substr(start, at - start)) + Utf16Units(text.substr(close + 1, end - close - 1));
        text.replace(at, close + 1 - at, std::string(wanted > rest ? wanted - rest : 0, 'a'));
    }
    return text;
}

std::string Quoted(const std::vector<std::string>& argv);
Argv StartProgram(const std::string& program, bool asUser);

std::string Expand(std::string text, View view, const Places& places) {
    text = Replace(text, "{counter}", kCounterLines);
    auto path = [&](const fs::path& linux) {
        if (view == kLinux || (view == kHostArg && !gRig.wine())) return linux.string();
        return WindowsPath(linux);
    };
    std::string before = text;
    text = Replace(text, "{case}", path(places.root));
    text = Replace(text, "{dir}", path(places.folder));
    text = Replace(text, "{examples}", path(gRig.examples));
    text = Replace(text, "{fixtool}", path(gRig.fixtool));
    text = Replace(text, "{native-fixtool}", gRig.nativeFixtool);
    text = Replace(text, "{fixtool-file}", gRig.fixtool);
    text = Replace(text, "{exe}", gRig.wine() ? ".exe" : "");
    text = Replace(text, "{temp}", view == kPluginText ? TempForPlugin(places) : path(places.temp));
    text = Replace(text, "{plugin}", places.pluginArg);
    text = Replace(text, "{7za-exe}", gRig.sevenZipExe);
    text = Replace(text, "{ffmpeg-exe}", gRig.ffmpegExe);
    text = Replace(text, "{drive-c}", (fs::path(gRig.wineRoot) / "prefix/drive_c").string());
    text = Replace(text, "{wine-script}", gRig.wineScript);
    text = Replace(text, "{wine-root}", gRig.wineRoot);
    text = Replace(text, "{archive-file}", gRig.archive);
    text = Replace(text, "{archive}", path(places.folder / fs::path(gRig.archive).filename()));
    if (text.find("{quental}") != std::string::npos)
        text = Replace(text, "{quental}",
                       gRig.wine() ? "C:\\users\\" + WineUserFolder().filename().string() + "\\AppData\\Roaming\\QUENTAL"
                                   : (places.root / "appdata" / "QUENTAL").string());
    text = Replace(text, "{error2}",
                   gRig.wine() ? "File not found." : "The system cannot find the file specified.");
    // An argument that names a place takes the separators of the program that reads it.
    if (view == kLinux && text != before) text = Replace(text, "\\", "/");
    if (view == kHostArg && text != before) text = gRig.wine() ? Replace(text, "/", "\\") : Replace(text, "\\", "/");
    // After that: the plug-in's path is the host's argument, as the host takes it.
    if (view == kLinux && text.find("{plugin-host}") != std::string::npos)
        text = Replace(text, "{plugin-host}", Quoted(Join(StartProgram(gRig.host, false), {"--answer", "no", places.pluginArg})));
    return FillLines(text);
}

Argv ExpandAll(const Argv& args, View view, const Places& places) {
    Argv out;
    for (const std::string& arg : args) out.push_back(Expand(arg, view, places));
    return out;
}

// The expected contents of a file that a command wrote: natively the stand-in has turned
// every "\" of the arguments into "/".
std::string ExpectedContents(const char* contents, const Places& places) {
    std::string text = Expand(contents, kPluginText, places);
    return gRig.wine() ? text : Replace(text, "\\", "/");
}

// The environment of the programs: the caller's, without what would change the answers.
std::vector<std::string> ChildEnvironment(const fs::path& appData, const fs::path& temp,
                                          const std::optional<std::string>& pathInFront,
                                          const std::optional<std::string>& pathOnly = std::nullopt) {
    std::vector<std::string> env;
    std::string path = "/usr/bin:/bin";
    for (char** entry = environ; *entry != nullptr; entry++) {
        std::string item = *entry;
        std::string name = item.substr(0, item.find('='));
        if (name == "PATH") path = item.substr(5);
        if (name == "APPDATA" || name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0 ||
            name.rfind("MORVANE_", 0) == 0 || name.rfind("WINE", 0) == 0 || name == "TMPDIR" ||
            name == "TZ" || name == "PATH")
            continue;
        env.push_back(item);
    }
    env.push_back("LANG=C.UTF-8");
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("TZ=UTC");
    // Natively the definition files of examples/native name fixtool without a path.
    std::string front = pathInFront && !gRig.wine() ? *pathInFront + ":" : "";
    if (pathOnly && !gRig.wine())
        env.push_back("PATH=" + *pathOnly);
    else
        env.push_back("PATH=" + front + fs::path(gRig.nativeFixtool).parent_path().string() + ":" + path);
    if (pathInFront && gRig.wine()) env.push_back("WINEPATH=" + *pathInFront);
    if (!gRig.wine()) {
        env.push_back("APPDATA=" + appData.string());
        env.push_back("TMPDIR=" + temp.string());
    }
    if (!gRig.callLog.empty()) env.push_back("MORVEMU_CALL_LOG=" + gRig.callLog);
    return env;
}

// Runs the command in the folder with its output in files, so that no process left behind
// (wine's helpers) can hold a pipe open. Its standard input is /dev/null, or with terminal
// a pseudo-terminal that is its controlling terminal, in a session of its own whose
// foreground it is; nothing is ever typed into it.
Result RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const fs::path& folder, const fs::path& outPath, const fs::path& errPath,
                  bool terminal = false) {
    int master = -1;
    if (terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
            if (master >= 0) close(master);
            return Result{};
        }
    }
    std::string terminalName = terminal ? ptsname(master) : "";
    pid_t child = fork();
    if (child == 0) {
        int in = -1;
        if (terminal) {
            if (setsid() < 0) _exit(126);
            in = open(terminalName.c_str(), O_RDWR);
            if (in < 0 || ioctl(in, TIOCSCTTY, 0) != 0) _exit(126);
        } else {
            in = open("/dev/null", O_RDONLY);
        }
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
    if (master >= 0) close(master);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

std::string Quoted(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "'" : " '") + arg + "'";
    return line;
}

// Entries of the temporary folder that a plug-in made: "mvim..." and "mvar...".
std::vector<std::string> PluginLeftovers(const fs::path& temp) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temp, error)) {
        std::string name = entry.path().filename().string();
        std::string head = name.substr(0, 4);
        for (char& c : head) c = (char)std::tolower((unsigned char)c);
        if (head == "mvim" || head == "mvar") names.push_back(name);
    }
    return names;
}

// A definition file of examples/: under wine, "fixtool" at the front of a command becomes
// the path of fixtool.exe; natively it is found through PATH.
std::string ExampleDefinition(const char* name) {
    std::string text = ReadFile(fs::path(gRig.examples) / name);
    if (!gRig.wine()) return text;
    static const std::regex kFixtoolCommand(R"((^|\n)([ \t]*[&>]*)fixtool )");
    return std::regex_replace(text, kFixtoolCommand, "$1$2\"{fixtool}\" ");
}

// For the 8-bit exports the export names in standard output lose their "W".
std::string ForAnsi(const std::string& line) {
    static const std::regex kWideExport(R"(\b(Get[A-Za-z]+)W\b)");
    return std::regex_replace(line, kWideExport, "$1");
}

// An expected line of standard error as a pattern: the text as it is, "{any}" any text.
std::regex LinePattern(const std::string& line) {
    static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern;
    const std::string any = "{any}";
    size_t from = 0;
    for (size_t at = line.find(any); ; at = line.find(any, from)) {
        std::string literal = line.substr(from, at == std::string::npos ? std::string::npos : at - from);
        pattern += std::regex_replace(literal, kSpecial, "\\$&");
        if (at == std::string::npos) break;
        pattern += ".*";
        from = at + any.size();
    }
    return std::regex(pattern);
}

// The lines, in order, among the lines of standard error; the first that is not there.
void ExpectLinesInOrder(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                        const char* stream = "standard error") {
    size_t next = 0;
    for (const std::string& want : expected) {
        std::regex pattern = LinePattern(want);
        while (next < actual.size() && !std::regex_match(actual[next], pattern)) next++;
        if (next == actual.size()) {
            ADD_FAILURE() << stream << " lacks, in its order, the line\n  " << want;
            return;
        }
        next++;
    }
}

// Member lines, "POSITION SIZE DATE TIME PATH" as morvhost prints them, or "# SIZE TIME PATH"
// as a case expects them: taken out of the lines, in a map by path; "<member>" stays in
// their place.
const std::regex kActualMember(R"(^(\d+) (\d+) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.+)$)");
const std::regex kExpectedMember(R"(^# (\d+) (\*|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.+)$)");

struct Members {
    std::vector<std::string> lines;
    std::map<std::string, std::pair<std::string, std::string>> byPath;  // size, time
    // The position that each listed member got, and the one it should get: lists number
    // their members from 0 in the order they give them, each list anew.
    std::vector<std::pair<std::string, std::string>> positions;
};

Members TakeMembers(const std::vector<std::string>& lines, const std::regex& pattern, bool actual) {
    Members members;
    size_t inList = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, pattern)) {
            members.lines.push_back(line);
            inList = 0;
            continue;
        }
        members.lines.push_back("<member>");
        size_t first = actual ? 2 : 1;
        members.byPath[match[first + 2]] = {match[first], match[first + 1]};
        if (actual) members.positions.emplace_back(match[1], std::to_string(inList++));
    }
    return members;
}

void CompareOutput(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                   bool listed) {
    Members got = TakeMembers(actual, kActualMember, true);
    Members want = TakeMembers(expected, kExpectedMember, false);
    EXPECT_EQ(got.lines, want.lines) << "standard output, member lines as <member>";
    EXPECT_EQ(got.byPath.size(), want.byPath.size()) << "number of members";
    for (const auto& [path, sizeTime] : want.byPath) {
        auto found = got.byPath.find(path);
        if (found == got.byPath.end()) {
            ADD_FAILURE() << "no member " << path;
            continue;
        }
        EXPECT_EQ(found->second.first, sizeTime.first) << "size of " << path;
        if (sizeTime.second != "*") {
            EXPECT_EQ(found->second.second, sizeTime.second) << "time of " << path;
        }
    }
    if (listed) {
        for (const auto& [position, expected] : got.positions) EXPECT_EQ(position, expected);
    }
}

// Makes the case's folder anew: the plug-in's folder with a copy of the plug-in (none for
// an empty plugin, or when it is not present), the folder that APPDATA names, and the
// temporary folder, rid of what a plug-in left in it. The per-user folder is removed; its
// path goes to perUser.
void LayOutCase(const std::string& name, const std::string& plugin, bool pluginPresent, Places* places,
                fs::path* perUser) {
    places->root = fs::path(gRig.scratch) / name;
    fs::remove_all(places->root);
    places->folder = places->root / "plugin";
    fs::create_directories(places->folder);
    fs::create_directories(places->root / "appdata");
    places->temp = gRig.wine() ? WineUserFolder() / "Temp" : places->root / "tmp";
    ASSERT_FALSE(places->temp.empty()) << "no user folder in the wine prefix " << gRig.wineRoot;
    fs::create_directories(places->temp);
    for (const std::string& leftover : PluginLeftovers(places->temp)) fs::remove_all(places->temp / leftover);
    if (!plugin.empty()) {
        fs::path pluginCopy = places->folder / fs::path(plugin).filename();
        if (pluginPresent) fs::copy_file(plugin, pluginCopy);
        places->pluginArg = gRig.wine() ? WindowsPath(pluginCopy) : pluginCopy.string();
    }
    *perUser = PerUserFolder(places->root / "appdata");
    ASSERT_FALSE(perUser->empty()) << "no user folder in the wine prefix " << gRig.wineRoot;
    fs::remove_all(*perUser);
}

// The programs' environment for the case; pathInFront may name places of the case.
std::vector<std::string> CaseEnvironment(const Places& places, const char* pathInFront,
                                         const char* pathOnly = nullptr) {
    std::optional<std::string> front, only;
    if (pathInFront != nullptr) front = Expand(pathInFront, kHostArg, places);
    if (pathOnly != nullptr) only = Expand(pathOnly, kLinux, places);
    return ChildEnvironment(places.root / "appdata", places.temp, front, only);
}

Argv StartProgram(const std::string& program, bool asUser);

// Runs the Linux commands of a setup or after step in the case's folder; false at the first
// that fails.
bool RunSteps(const std::vector<Argv>& steps, const char* what, const std::vector<std::string>& env,
              const Places& places) {
    for (const Argv& step : steps) {
        Argv argv = ExpandAll(step, kLinux, places);
        if (!step.empty() && step[0] == "{host}") {
            argv = StartProgram(gRig.host, false);
            Argv args = ExpandAll(Argv(step.begin() + 1, step.end()), kHostArg, places);
            argv.insert(argv.end(), args.begin(), args.end());
        }
        Result result = RunCommand(argv, env, places.root, places.root / "step.out", places.root / "step.err");
        EXPECT_EQ(result.status, 0) << what << " step " << Quoted(argv) << " failed:\n" << result.err;
        if (result.status != 0) return false;
    }
    return true;
}

// The command line that starts a program of the mode: under wine through wine.sh, natively
// with a time limit (and asUser without root's power over permissions).
Argv StartProgram(const std::string& program, bool asUser) {
    if (gRig.wine()) return {"bash", gRig.wineScript, "run", gRig.wineRoot, program};
    Argv argv = {"timeout", "-k", "10", "60", program};
    if (asUser) argv.insert(argv.end() - 1, {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"});
    return argv;
}

class Cases : public testing::TestWithParam<Case> {};

// GoogleTest shows a case by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Whether a program of that name is in a folder of PATH.
bool OnPath(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

TEST_P(Cases, Run) {
    const Case& c = GetParam();
    ASSERT_TRUE(gRig.mode == "native" || gRig.mode == "wine" || gRig.emulated())
        << "the runner needs --mode, --host, --archive, --image, --blockrun, --fixtool, --native-fixtool, "
           "--examples and --scratch";
    if (gRig.emulated() && c.tool == kBlock) GTEST_SKIP() << "blockrun is a Linux program: the native mode runs it";
    if (gRig.emulated() && c.notEmulated != nullptr) GTEST_SKIP() << c.notEmulated;
    if (c.needs != nullptr && !OnPath(c.needs)) {
        const char* ci = getenv("CI");
        ASSERT_TRUE(ci == nullptr || *ci == 0) << c.needs << " is not on PATH: scripts/setup.sh installs it";
        GTEST_SKIP() << c.needs << " is not on PATH (bash scripts/setup.sh installs it): the case is left out";
    }
    const bool apart = gRig.x86() && c.statusX86 >= 0;
    const int expectedStatus = apart ? c.statusX86 : c.status;
    const Argv& expectedLines = apart ? c.outX86 : c.out;
    std::string program = c.tool == kBlock ? gRig.blockrun : gRig.host;
    std::string plugin = c.tool == kArchive ? gRig.archive : c.tool == kBlock ? "" : gRig.image;
    for (const std::string& file : {program, plugin, gRig.fixtool, gRig.nativeFixtool})
        if (!file.empty()) {
            ASSERT_TRUE(fs::is_regular_file(file)) << file << " is missing: build all presets first";
        }
    // The Windows programs from npm that a case puts in place.
    for (const Argv& step : c.setup)
        for (const std::string& arg : step)
            for (const auto& [mark, file] : {std::pair<std::string, std::string>{"{7za-exe}", gRig.sevenZipExe},
                                             {"{ffmpeg-exe}", gRig.ffmpegExe}})
                if (arg == mark) {
                    ASSERT_TRUE(fs::is_regular_file(file)) << file << " is missing: bash scripts/setup.sh fetches it";
                }

    std::vector<bool> widths = {false};
    if (c.tool != kBlock && c.tool != kCheck && (c.wineAnsi || !gRig.wine())) widths.push_back(true);
    for (bool ansi : widths) {
        SCOPED_TRACE(std::string(gRig.mode) + (ansi ? ", 8-bit exports (--ansi)" : ", wide exports"));
        Places places;
        fs::path perUser;
        ASSERT_NO_FATAL_FAILURE(LayOutCase(c.name, c.tool == kBlock ? "" : plugin, c.pluginPresent, &places, &perUser));
        std::string base = c.tool == kBlock ? "block" : fs::path(plugin).stem().string();
        std::string definition = c.example != nullptr ? ExampleDefinition(c.example) : c.beside;
        if (!definition.empty()) {
            std::string text = Expand(definition, kPluginText, places);
            WriteFile(places.folder / (base + ".cfg"), c.besideUtf16 ? Utf16LittleEndian(text) : text);
        }
        if (c.perUserFolder || c.perUser != nullptr) fs::create_directories(perUser);
        if (c.perUser != nullptr) WriteFile(perUser / (base + ".cfg"), c.perUser);

        std::vector<std::string> env = CaseEnvironment(places, c.pathInFront, c.pathOnly);
        auto runSteps = [&](const std::vector<Argv>& steps, const char* what) {
            return RunSteps(steps, what, env, places);
        };
        ASSERT_TRUE(runSteps(c.setup, "setup"));

        Argv argv = StartProgram(program, c.asUser);
        if (c.tool != kBlock && c.tool != kCheck) {
            if (ansi) argv.push_back("--ansi");
            argv.insert(argv.end(), {"--answer", c.answer});
        }
        Argv options = ExpandAll(c.options, kHostArg, places);
        argv.insert(argv.end(), options.begin(), options.end());
        if (c.tool != kBlock && c.tool != kCheck) argv.push_back(places.pluginArg);
        Argv command = ExpandAll(c.command, kHostArg, places);
        argv.insert(argv.end(), command.begin(), command.end());
        SCOPED_TRACE("command: " + Quoted(argv));

        Result result =
            RunCommand(argv, env, places.folder, places.root / "stdout", places.root / "stderr", c.terminal);
        fs::remove_all(perUser);

        std::string err = Expand(c.err, kPluginText, places);
        std::string actualErr = Normalized(result.err);
        EXPECT_EQ(result.status, expectedStatus) << "standard error:\n" << actualErr;
        std::vector<std::string> expectedOut;
        for (const std::string& line : expectedLines) {
            std::string expanded = Expand(line, c.tool == kCheck ? kHostArg : kPluginText, places);
            expectedOut.push_back(ansi ? ForAnsi(expanded) : expanded);
        }
        std::vector<std::string> actualOut = Lines(result.out);
        for (size_t i = 0; i < expectedOut.size() && i < actualOut.size(); i++) {
            const std::string any = "{any}";
            std::string& want = expectedOut[i];
            if (want.size() >= any.size() && want.compare(want.size() - any.size(), any.size(), any) == 0 &&
                actualOut[i].compare(0, want.size() - any.size(), want, 0, want.size() - any.size()) == 0)
                want = actualOut[i];
        }
        if (!c.outLines.empty()) {
            std::vector<std::string> outLines;
            for (const std::string& line : c.outLines) outLines.push_back(Expand(line, kHostArg, places));
            SCOPED_TRACE("whole standard output:\n" + result.out);
            ExpectLinesInOrder(actualOut, outLines, "standard output");
        } else {
            CompareOutput(actualOut, expectedOut, !c.command.empty() && c.command[0] == "list");
        }
        if (!c.errLines.empty()) {
            auto separators = [](const std::string& line) { return gRig.wine() ? line : Replace(line, "/", "\\"); };
            std::vector<std::string> errLines;
            for (const std::string& line : c.errLines) {
                std::string expanded = Expand(line, kPluginText, places);
                errLines.push_back(separators(ansi ? Replace(ForAnsi(expanded), "IsSupportedW", "IsSupported") : expanded));
            }
            std::vector<std::string> actualErrLines = Lines(result.err);
            for (std::string& line : actualErrLines) line = separators(line);
            SCOPED_TRACE("whole standard error:\n" + actualErr);
            ExpectLinesInOrder(actualErrLines, errLines);
            for (const std::string& line : c.errAbsent)
                EXPECT_EQ(std::count(actualErrLines.begin(), actualErrLines.end(), Expand(line, kPluginText, places)), 0)
                    << "standard error holds the line " << line;
        } else if (c.errPrefix) {
            EXPECT_EQ(actualErr.substr(0, err.size()), err) << "whole standard error:\n" << actualErr;
        } else {
            EXPECT_EQ(actualErr, err);
        }

        runSteps(c.settle, "settle");
        EXPECT_EQ(PluginLeftovers(places.temp), std::vector<std::string>())
            << "left in the temporary folder " << places.temp;

        runSteps(c.after, "after");
        for (const FileCheck& check : c.files) {
            fs::path file = places.root / Expand(check.path, kLinux, places);
            if (check.contents == nullptr) {
                EXPECT_FALSE(fs::exists(file)) << file << " should not exist";
            } else {
                EXPECT_TRUE(fs::is_regular_file(file)) << file << " is missing";
                EXPECT_EQ(ReadFile(file), ExpectedContents(check.contents, places)) << "contents of " << file;
            }
        }
        for (const auto& [first, second] : c.same) {
            fs::path a = places.root / first, b = places.root / second;
            EXPECT_TRUE(fs::is_regular_file(a) && fs::is_regular_file(b)) << a << " or " << b << " is missing";
            EXPECT_TRUE(ReadFile(a) == ReadFile(b)) << a << " and " << b << " differ";
        }
        if (c.runs >= 0) {
            std::string counted;
            for (int mark = 1; mark <= 5; mark++)
                if (fs::exists(places.root / "runs" / std::to_string(mark))) counted = std::to_string(mark);
            EXPECT_EQ(counted.empty() ? 0 : std::stoi(counted), c.runs) << "runs of the command block";
            for (int mark = 1; mark <= c.runs; mark++)
                EXPECT_TRUE(fs::exists(places.root / "runs" / std::to_string(mark))) << "mark " << mark;
        }
    }
}

class CheckAgreesWithPlugin : public testing::TestWithParam<Agreement> {};

void PrintTo(const Agreement& a, std::ostream* out) { *out << a.name; }

// check's answer, read from its report: the program's path below the command, or the
// setting among the settings.
bool CheckAnswer(Question question, const std::vector<std::string>& report) {
    auto settings = std::find_if(report.begin(), report.end(),
                                 [](const std::string& line) { return line.rfind("settings: ", 0) == 0; });
    auto warnings = std::find_if(settings, report.end(),
                                 [](const std::string& line) { return line.rfind("warnings: ", 0) == 0; });
    const char* setting = question == kTimeoutSeen ? ": CommandTimeout: " : ": EnableGetPictureInfo: ";
    if (question == kProgramFound || question == kListed) {
        const char* head = question == kProgramFound ? "    program " : "  lists without extracting: ";
        return std::any_of(report.begin(), settings, [&](const std::string& line) { return line.rfind(head, 0) == 0; });
    }
    return std::any_of(settings, warnings,
                       [&](const std::string& line) { return line.find(setting) != std::string::npos; });
}

// The plug-in's answer, from the request that the question makes.
bool PluginAnswer(Question question, const std::vector<std::string>& out) {
    auto has = [&](const char* line) { return std::find(out.begin(), out.end(), line) != out.end(); };
    if (question == kSwitchSeen) return has("GetPictureInfoW: 0 Success");
    if (question == kListed) {
        // Listed: the member that the listing names; extracted: the one that the block writes.
        auto member = [&](const std::string& name) {
            return std::any_of(out.begin(), out.end(), [&](const std::string& line) {
                return line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
            });
        };
        bool listed = member(" listed.txt"), extracted = member(" extracted.txt");
        EXPECT_NE(listed, extracted) << "the archive is listed, or extracted by its block";
        return listed;
    }
    bool converted = has("GetPictureW: 0 Success");
    return question == kProgramFound ? converted : !converted;
}

TEST_P(CheckAgreesWithPlugin, SameAnswer) {
    const Agreement& a = GetParam();
    const std::string& plugin = a.question == kListed ? gRig.archive : gRig.image;
    for (const std::string& file : {gRig.host, plugin, gRig.fixtool, gRig.nativeFixtool}) {
        ASSERT_TRUE(fs::is_regular_file(file)) << file << " is missing: build all presets first";
    }
    SCOPED_TRACE(gRig.mode);
    Places places;
    fs::path perUser;
    ASSERT_NO_FATAL_FAILURE(LayOutCase(a.name, plugin, true, &places, &perUser));
    WriteFile(places.folder / (fs::path(plugin).stem().string() + ".cfg"), Expand(a.definition, kPluginText, places));
    std::vector<std::string> env = CaseEnvironment(places, a.pathInFront);
    ASSERT_TRUE(RunSteps(a.setup, "setup", env, places));
    ASSERT_TRUE(RunSteps({kSmallBitmap}, "setup", env, places));

    Argv check = StartProgram(gRig.host, false);
    check.insert(check.end(), {"check", places.pluginArg});
    Result checked = RunCommand(check, env, places.folder, places.root / "check.out", places.root / "check.err");
    ASSERT_TRUE(checked.status == 0 || checked.status == 1) << Quoted(check) << "\n" << checked.err;

    Argv request = StartProgram(gRig.host, false);
    std::string source = Expand("{case}/in.src", kHostArg, places);
    request.insert(request.end(), {"--answer", "no", places.pluginArg});
    if (a.question == kSwitchSeen)
        request.insert(request.end(), {"pictureinfo", source});
    else if (a.question == kListed)
        request.insert(request.end(), {"list", source});
    else
        request.insert(request.end(), {"picture", source, Expand("{case}/out.bmp", kHostArg, places)});
    Result requested = RunCommand(request, env, places.folder, places.root / "stdout", places.root / "stderr");

    bool checkSays = CheckAnswer(a.question, Lines(checked.out));
    bool pluginDoes = PluginAnswer(a.question, Lines(requested.out));
    EXPECT_EQ(checkSays, pluginDoes) << "morvhost check:\n" << checked.out << "\nthe plug-in:\n" << requested.out
                                     << requested.err;
    EXPECT_EQ(pluginDoes, a.yes) << "the plug-in:\n" << requested.out << requested.err;
    EXPECT_EQ(PluginLeftovers(places.temp), std::vector<std::string>()) << "left in " << places.temp;
}

// The cases that the emulated modes can run (emulable), or the others: blockrun's, a Linux
// program that the native mode runs, and those that say why in notEmulated.
std::vector<Case> Emulable(const std::vector<Case>& cases, bool emulable) {
    std::vector<Case> chosen;
    for (const Case& c : cases)
        if ((c.tool != kBlock && c.notEmulated == nullptr) == emulable) chosen.push_back(c);
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckAgreesWithPlugin, testing::ValuesIn(kAgreements),
                         [](const testing::TestParamInfo<Agreement>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(, Cases, testing::ValuesIn(Emulable(kCases, true)),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// Those that the emulated modes cannot run (e2e.cmake leaves them out there).
INSTANTIATE_TEST_SUITE_P(HostOnly, Cases, testing::ValuesIn(Emulable(kCases, false)),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Check, Cases, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// Debian's real tools, natively (left out under wine), and Windows' real tools under wine
// (left out natively); e2e.cmake filters them.
INSTANTIATE_TEST_SUITE_P(NativeTools, Cases, testing::ValuesIn(kNativeToolCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(WineTools, Cases, testing::ValuesIn(kWineToolCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// Only in the wine-932 mode (e2e.cmake filters them).
INSTANTIATE_TEST_SUITE_P(CodePage932, Cases, testing::ValuesIn(kCodePage932Cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
// Left out under wine (e2e.cmake filters them).
INSTANTIATE_TEST_SUITE_P(NativeOnly, Cases, testing::ValuesIn(Emulable(kNativeOnlyCases, true)),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NativeHostOnly, Cases, testing::ValuesIn(Emulable(kNativeOnlyCases, false)),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string name = arg.substr(0, arg.find('='));
        std::string value = arg.find('=') == std::string::npos ? "" : arg.substr(arg.find('=') + 1);
        std::string* field = name == "--mode"             ? &gRig.mode
                             : name == "--host"           ? &gRig.host
                             : name == "--archive"        ? &gRig.archive
                             : name == "--image"          ? &gRig.image
                             : name == "--blockrun"       ? &gRig.blockrun
                             : name == "--fixtool"        ? &gRig.fixtool
                             : name == "--native-fixtool" ? &gRig.nativeFixtool
                             : name == "--examples"       ? &gRig.examples
                             : name == "--scratch"        ? &gRig.scratch
                             : name == "--wine-script"    ? &gRig.wineScript
                             : name == "--wine-root"      ? &gRig.wineRoot
                             : name == "--call-log"       ? &gRig.callLog
                             : name == "--7za-exe"        ? &gRig.sevenZipExe
                             : name == "--ffmpeg-exe"     ? &gRig.ffmpegExe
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
    if (!gRig.examples.empty()) gRig.examples = fs::weakly_canonical(gRig.examples).string();
    return RUN_ALL_TESTS();
}
