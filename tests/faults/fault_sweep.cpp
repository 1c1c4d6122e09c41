// fault_sweep: every failure path of the plug-ins, one system call at a time. A scenario
// (a picture request, an archive listing, ...) runs once without a fault, which gives the
// result that every run must give when it succeeds and the count of fallible calls that
// it makes; then it runs again once for every N from 1 to that count, with the N-th call
// failed as the system would fail it (the stand-in's fault injection,
// core/sys_posix_faults.cpp), on plug-ins and morvhost built with AddressSanitizer and
// UndefinedBehaviorSanitizer. Each run, in a fresh temporary folder of its own, must:
//
//   - end by itself within the time limit, with morvhost's status 0 (done) or 1 (the
//     plug-in reported a failure), and no sanitizer report;
//   - leave no process of its commands running: every command line of the definition
//     files holds the sweep's word, which fixtool hands on to what it starts;
//   - make the N-th call, the N-th of the run without a fault by name and by site: the
//     calls up to it are the same from run to run (while threads run at once, it is one
//     of the calls that they made then). Inside the wait for a command and its pipes only
//     the first call from each site is counted (core/sys_posix_faults.cpp), for how often
//     that loop turns is the command's timing;
//   - give exactly the fault-free result for every request that answers Success (the
//     same BMP bytes, the same member list, the same members' bytes and extracted files,
//     each request's own; after a reload that answered Success, a picture converted anew,
//     never one kept from before it), and for every other request either the fault-free
//     failure or a failure that says what failed:
//       OutOfMemory    the failed call was an allocation, or failed for want of memory;
//       FileReadError  it was a call on files or folders;
//       InternalError  it was a call that waits for, ends or asks about a process, the
//                      copy of a member to disk (whose failure the interface has always
//                      answered so), or the conversion of a text of the 8-bit exports
//                      (whose IsSupported answers 0 to a path it could not convert); or
//                      ConfigurationDlg's question box, which could not be shown;
//       BrokenData     a command could not be started, with the box that says so
//                      carrying the failed call's own error;
//       UnknownFormat, NotImplemented, an IsSupported answer of 0
//                      the definition file could not be loaded, with the box that says
//                      so; that is tried again at the next need, so only one answer of
//                      a run may be lost to it. Through the 8-bit exports also after a
//                      path that could not be converted: an IsSupported answer of 0, and
//                      NotImplemented for the memory request that then has no path;
//   - show no "File execute error" box with another error than the failed call's;
//   - put no temporary name (mvar*, mvim*) anywhere in the scenario's folder but in the
//     temporary folder;
//   - leave the temporary folder empty once the plug-in is unloaded. One exception, and
//     only one: a call that fails during the unload, the last chance to remove anything,
//     may leave the one item it could not remove: an entry of the folder's tree with what
//     is inside it, and the folders that hold it (the entry that the call named, when it
//     names one).
//
//   fault_sweep --scenario=NAME --host=MORVHOST --archive=PLUGIN --image=PLUGIN
//               --fixtool=FIXTOOL --scratch=FOLDER [--first=N] [--last=N] [--seconds=S]
//               [--ansi]
//   fault_sweep --list      the scenarios' names, one a line
//
// --first and --last choose the calls to fail (all by default); --seconds is the time
// limit of one run (30 by default); --ansi drives the 8-bit exports. Everything is made
// below FOLDER/NAME, which is emptied first; the folder of each failing run is kept there
// as fail-N. Exit status 0 when every run was right, 1 otherwise, 2 on bad usage or when
// the scenario cannot be prepared or its fault-free run is already wrong.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum Plugin { kImage, kArchive };

// The definition files. The commands are found through PATH: fixtool of this repository
// converts, GNU tar extracts (it keeps the members' times and modes, so a list is the same
// from run to run and read-only entries are met). A deadline that no run reaches keeps a
// command that is never ended from holding the sweep. Every command line carries the
// sweep's word ({word}: fixtool's --mark, tar's --exclude of a name that no archive
// holds), which each fixtool hands on to the ones it starts: a process left running
// after a run is found by it. {in} is the scenario's folder of inputs.
const char kImageDefinition[] =
    "; the fault sweep's picture types\n"
    "EnableGetPictureInfo\n"
    "CommandTimeout=20\n"
    ":Portable pixmaps\n"
    "*.ppm\n"
    "&>fixtool --mark={word} ppm2bmp \"%src%\" \"%dst%\"\n"
    "[preview]\n"
    "&>fixtool --mark={word} ppm2bmp \"%src%\" \"%dst%\"\n"
    ":Portable pixmaps, without the exit code\n"
    "*.pnm\n"
    ">fixtool --mark={word} ppm2bmp \"%src%\" \"%dst%\"\n";

// The first command leaves a child waiting for a file that never comes, as a converter
// that starts a helper does: it ends with the command, in the command's job.
const char kChildDefinition[] =
    "CommandTimeout=20\n"
    ":Portable pixmaps, with a helper left behind\n"
    "*.ppm\n"
    "&>fixtool --mark={word} later \"{in}/never\" exit 0\n"
    "&>fixtool --mark={word} ppm2bmp \"%src%\" \"%dst%\"\n";

// A converter still running at its deadline, with a child of its own: both are ended.
const char kDeadlineDefinition[] =
    "CommandTimeout=1\n"
    ":Portable pixmaps, converted too slowly\n"
    "*.ppm\n"
    "&>fixtool --mark={word} spawn \"{in}/child.pid\" 30000\n";

// Pictures of about 700 KB each, with room for one of them.
const char kSmallCacheDefinition[] =
    "PictureCache=1\n"
    "CommandTimeout=20\n"
    ":Portable pixmaps\n"
    "*.ppm\n"
    "&>fixtool --mark={word} ppm2bmp \"%src%\" \"%dst%\"\n";

// The directives: a console, the echo of each command, a line shown, a pause; without the
// console the line and the pause are boxes.
const char kConsoleDefinition[] =
    "CommandTimeout=20\n"
    ":Portable pixmaps, in a console\n"
    "*.ppm\n"
    "!c\n"
    "!l\n"
    "?converting\n"
    "&>fixtool --mark={word} ppm2bmp \"%src%\" \"%dst%\"\n"
    "!p\n"
    ":Portable pixmaps, with boxes\n"
    "*.pnm\n"
    "!l\n"
    "?converting\n"
    "&>fixtool --mark={word} ppm2bmp \"%src%\" \"%dst%\"\n"
    "!p\n";

const char kArchiveDefinition[] =
    "CommandTimeout=20\n"
    ":Tape archives\n"
    "*.tar\n"
    "&>tar --exclude={word} -x -f \"%src%\" -C \"%dst%\"\n";

// Only the archive used last is kept.
const char kNoArchiveCacheDefinition[] =
    "ArchiveCache=0\n"
    "CommandTimeout=20\n"
    ":Tape archives\n"
    "*.tar\n"
    "&>tar --exclude={word} -x -f \"%src%\" -C \"%dst%\"\n";

const char kTwoTypeDefinition[] =
    ":First type\n"
    "*.one\n"
    "&fixtool --mark={word} copy \"%src%\" \"%dst%\"\n"
    ":Second type\n"
    "*.two\n"
    "&fixtool --mark={word} copy \"%src%\" \"%dst%\"\n";

// Listed by a listing command that prints the archive (a listing kept in a file), each
// member then put in place by its own command; one name is one that must be left out.
const char kListingDefinition[] =
    "CommandTimeout=20\n"
    ":Listed archives\n"
    "*.lst\n"
    "&fixtool --mark={word} exit 9\n"
    "!tabs &>fixtool --mark={word} print \"%src%\"\n"
    "!member &>fixtool --mark={word} tree \"%dst%\" \"%member%=hello\"\n";
const char kListing[] =
    "a.txt\t5\t2024-01-02 03:04:05\n"
    "sub/b.txt\t5\t2024-01-02 03:04:06\n"
    "../evil.txt\t5\t2024-01-02 03:04:07\n";

// morvhost's options and command; they may hold {in} (the scenario's inputs) and {out}
// (the run's output folder). A request made more than once writes a file of its own each
// time (morvhost's %n), and the members of a listed archive are fetched (--fetch), so that
// every result that a run hands over can be compared with the one without a fault.
struct Scenario {
    const char* name;
    Plugin plugin;
    const char* definition;  // null: the plug-in has no definition file
    std::vector<std::string> options;
    std::vector<std::string> command;
    int status;  // of the fault-free run
    // morvhost --threads: the requests made alone come first, on the first thread; the
    // order of the calls that the threads make at once changes from run to run.
    bool threads = false;
};

const Scenario kScenarios[] = {
    {"picture-file", kImage, kImageDefinition, {}, {"picture", "{in}/pic.ppm", "{out}/pic.bmp"}, 0},
    {"picture-memory", kImage, kImageDefinition, {"--memory"}, {"picture", "{in}/pic.ppm", "{out}/pic.bmp"}, 0},
    // The recorded path is gone: the bytes go through a spill file, and the type's command
    // has no "&".
    {"picture-spill", kImage, kImageDefinition, {"--bytes", "{in}/pic.ppm"},
     {"picture", "{in}/gone/pic.pnm", "{out}/pic.bmp"}, 0},
    {"picture-info", kImage, kImageDefinition, {}, {"pictureinfo", "{in}/pic.ppm"}, 0},
    // The size, then the picture twice: converted once and kept, when nothing fails.
    {"picture-revisit", kImage, kImageDefinition, {"--info", "--repeat", "2"},
     {"picture", "{in}/pic.ppm", "{out}/pic%n.bmp"}, 0},
    {"picture-revisit-spill", kImage, kImageDefinition, {"--bytes", "{in}/pic.ppm", "--repeat", "2"},
     {"picture", "{in}/gone/pic.ppm", "{out}/pic%n.bmp"}, 0},
    {"preview", kImage, kImageDefinition, {"--repeat", "2"}, {"preview", "{in}/pic.ppm", "{out}/pic%n.bmp"}, 0},
    // A command whose child would outlive it.
    {"picture-child", kImage, kChildDefinition, {}, {"picture", "{in}/pic.ppm", "{out}/pic.bmp"}, 0},
    // A converter that is ended at its deadline: the request fails without a fault too.
    {"picture-deadline", kImage, kDeadlineDefinition, {}, {"picture", "{in}/pic.ppm", "{out}/pic.bmp"}, 1},
    // Yes to the reload question between the two requests: the second converts anew.
    {"picture-reload", kImage, kImageDefinition, {"--answer", "yes", "--reload", "--repeat", "2"},
     {"picture", "{in}/pic.ppm", "{out}/pic%n.bmp"}, 0},
    // With the trace on, the error output of each command is caught.
    {"picture-trace", kImage, kImageDefinition, {"--trace", "--info"}, {"picture", "{in}/pic.ppm", "{out}/pic.bmp"}, 0},
    // Two pictures alone, then three threads at once on them, from those kept.
    {"picture-threads", kImage, kImageDefinition, {"--threads", "3"}, {"picture", "{in}/pic.ppm", "{in}/pic2.ppm"}, 0,
     true},
    // Two archives listed alone, then three threads at once listing them and fetching every
    // member, from the cache.
    {"archive-threads", kArchive, kArchiveDefinition, {"--threads", "3"}, {"list", "{in}/one.tar", "{in}/two.tar"}, 0,
     true},
    // Room for one big picture: the second drives the first out, which is converted anew.
    {"picture-evict", kImage, kSmallCacheDefinition, {"--threads", "1"}, {"picture", "{in}/big1.ppm", "{in}/big2.ppm"},
     0, true},
    {"console", kImage, kConsoleDefinition, {}, {"picture", "{in}/pic.ppm", "{out}/pic.bmp"}, 0},
    {"console-boxes", kImage, kConsoleDefinition, {}, {"picture", "{in}/pic.pnm", "{out}/pic.bmp"}, 0},
    // Two archives in one run, each extracted into a folder of its own, with every member
    // fetched from there.
    {"archive-list", kArchive, kArchiveDefinition, {"--fetch", "{out}"}, {"list", "{in}/one.tar", "{in}/two.tar"}, 0},
    // Both kept, and both come back: answered from the cache, and let go at unload.
    {"archive-revisit", kArchive, kArchiveDefinition, {"--fetch", "{out}"},
     {"list", "{in}/one.tar", "{in}/two.tar", "{in}/one.tar", "{in}/two.tar"}, 0},
    // Only the last kept: each archive drives the other out, and is extracted anew.
    {"archive-evict", kArchive, kNoArchiveCacheDefinition, {"--fetch", "{out}"},
     {"list", "{in}/one.tar", "{in}/two.tar", "{in}/one.tar"}, 0},
    {"extract-folder", kArchive, kArchiveDefinition, {}, {"extract", "{in}/one.tar", "{out}"}, 0},
    {"extract-memory", kArchive, kArchiveDefinition, {"--to-memory"}, {"extract", "{in}/one.tar", "{out}"}, 0},
    {"listing-extract", kArchive, kListingDefinition, {"--to-memory"}, {"extract", "{in}/one.lst", "{out}"}, 0},
    {"definition-missing", kImage, nullptr, {}, {"picture", "{in}/pic.ppm", "{out}/pic.bmp"}, 1},
    {"definition-two-types", kImage, kTwoTypeDefinition, {}, {"supports", "a.one", "b.two", "c.three"}, 0},
};

// The archives: members in folders, read-only members and a read-only folder (which
// the removal must make writable first); the second shares no name with the first, so
// that what the first leaves behind would show among its members.
struct Member {
    const char* name;
    const char* bytes;
    mode_t mode;
};
const Member kFirstArchive[] = {{"a.txt", "alpha\n", 0644},
                                {"sub/b.txt", "beta beta\n", 0644},
                                {"sub/deeper/c.txt", "gamma\n", 0444},
                                {"ro/d.txt", "delta\n", 0444}};
const Member kSecondArchive[] = {{"x.txt", "ex\n", 0644}, {"sub/y.txt", "why\n", 0644}};

// Calls by what their failure means (the calls of core/sys.h that the stand-in counts).
// A call that fails for want of memory (ERROR_NOT_ENOUGH_MEMORY) counts as an allocation.
const unsigned long kErrorNotEnoughMemory = 8;
const std::set<std::string> kMemoryCalls = {"SysHeapAlloc", "SysHeapReAlloc", "SysLocalAlloc"};
const std::set<std::string> kFileCalls = {
    "SysGetFileAttributes", "SysGetFileAttributesEx", "SysGetTempPath", "SysDeleteFile", "SysCreateFile",
    "SysGetFileSize",       "SysReadFile",        "SysWriteFile",     "SysCloseHandle",
    "SysCreateDirectory",   "SysRemoveDirectory", "SysSetFileAttributes", "SysCopyFile", "SysMoveFile",
    "SysFindFirstFile",     "SysFindNextFile",    "SysFindClose"};
const std::set<std::string> kProcessCalls = {"SysWaitForInputIdle", "SysWaitForSingleObject", "SysWaitForProcessOrPipes",
                                             "SysGetExitCodeProcess",
                                             "SysResumeThread",     "SysTerminateProcess",    "SysCreateJobObject",
                                             "SysAssignProcessToJobObject", "SysTerminateJobObject"};

struct Options {
    std::string host, archive, image, fixtool, scratch;
    const Scenario* scenario = nullptr;
    unsigned long first = 1, last = 0;
    int seconds = 30;
    bool ansi = false;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return (bool)out;
}

// Removes a tree whatever its entries' modes (read-only folders that a command left).
void RemoveTree(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
    chmod(path.c_str(), 0755);
    fs::remove_all(path, error);
}

// Every entry below the folder, as paths relative to it ("a", "a/b"), in sorted order.
std::vector<std::string> EntriesBelow(const fs::path& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        entries.push_back(fs::relative(it->path(), folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) text.replace(at, what.size(), with);
    return text;
}

// Runs a program in a folder with exactly this environment; its output into files of the
// folder. -1 when it did not end within the limit (it is ended then), else its wait status.
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const fs::path& folder, int seconds) {
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (chdir(folder.c_str()) != 0) _exit(120);
        int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(121);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv, envp;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(122);
    }
    if (child < 0) return -1;
    setpgid(child, child);
    const long kPollNanoseconds = 2 * 1000 * 1000;
    for (long waited = 0;; waited += kPollNanoseconds) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return status;
        if (waited >= (long)seconds * 1000 * 1000 * 1000) {
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        struct timespec pause = {0, kPollNanoseconds};
        nanosleep(&pause, nullptr);
    }
}

// One line of the fault log.
struct LoggedCall {
    unsigned long number = 0;
    std::string call;
    std::string site;    // where in the module it was made from
    unsigned thread = 0;  // from 1, in the order of the threads' first calls
    std::string item;  // empty: none
    bool fails = false;
    unsigned long error = 0;
    bool duringUnload = false;
};

struct FaultLog {
    std::vector<LoggedCall> calls;
    unsigned long count = 0;  // the last number
    unsigned long aloneCalls = 0;  // those before the first call of a second thread
};

FaultLog ReadFaultLog(const fs::path& path) {
    FaultLog log;
    std::istringstream lines(ReadFile(path));
    std::string line;
    bool unloading = false;
    while (std::getline(lines, line)) {
        if (line == "unload") {
            unloading = true;
            continue;
        }
        LoggedCall call;
        std::istringstream words(line);
        words >> call.number >> call.call >> call.site >> call.thread;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        size_t fails = rest.rfind(" fails ");
        if (fails != std::string::npos) {
            call.fails = true;
            call.error = strtoul(rest.c_str() + fails + 7, nullptr, 10);
            rest.erase(fails);
        }
        call.item = rest == "-" ? std::string() : rest;
        call.duringUnload = unloading;
        if (call.thread == 1 && log.aloneCalls == log.calls.size()) log.aloneCalls++;
        log.count = std::max(log.count, call.number);
        log.calls.push_back(call);
    }
    return log;
}

// What one request or question in morvhost's output answered, and the lines that belong to
// it (members, the picture's size, the progress points).
struct Answer {
    std::string key;     // the export, the member position or the path asked about, and
                         // which occurrence ("IsSupported#2", "GetFileW 3#1")
    long code = 0;       // the result; for a question 1 (yes) or 0
    bool question = false;
    std::string text;    // the line itself
    std::vector<std::string> lines;
};

// GetFile or GetFileW, not GetFileInfo.
bool IsMemberRequest(const std::string& key) {
    return key.compare(0, 7, "GetFile") == 0 && key.compare(0, 11, "GetFileInfo") != 0;
}

// A picture handed over from those kept reports progress 0 and 100; converted, it reports
// 0, 10, 50, 75 and 100. A failure may leave a picture unkept that was kept without it, or
// convert one that the run without a fault had kept already: either is the same success.
std::vector<std::string> AsConverted(std::vector<std::string> lines) {
    for (std::string& line : lines)
        if (line == "progress 0 100") line = "progress 0 10 50 75 100";
    return lines;
}

// Splits morvhost's standard output into answers. A result line reads "EXPORT[ N]: CODE
// NAME[, progress ...]", with the progress points before it on a line of their own for a
// picture; the lines after it (members, the picture's size) belong to it. A question is
// "IsSupported: 1", or for the supports command "1 PATH". A member's request is keyed by
// the listing that it follows too ("GetFileW 3 of 2"), so that one archive's members are
// never taken for another's when a listing before them failed.
std::vector<Answer> ReadAnswers(const std::string& output) {
    static const std::regex kResult("^([A-Za-z]+( [0-9]+)?): (-?[0-9]+) .*");
    static const std::regex kSupports("^([01]) (.*)");
    std::vector<Answer> answers;
    std::map<std::string, int> seen;
    int listings = 0;
    std::vector<std::string> progress;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        Answer answer;
        answer.text = line;
        // "progress" alone: a request that failed before its first point.
        if (line == "progress" || line.compare(0, 9, "progress ") == 0) {
            progress.push_back(line);
            continue;
        } else if (line.compare(0, 13, "IsSupported: ") == 0) {
            answer.key = "IsSupported";
            answer.code = atol(line.c_str() + 13);
            answer.question = true;
        } else if (std::regex_match(line, match, kResult)) {
            answer.key = match[1];
            answer.code = atol(match[3].str().c_str());
            answer.lines = progress;
            progress.clear();
            if (answer.key.compare(0, 14, "GetArchiveInfo") == 0) listings++;
            if (IsMemberRequest(answer.key)) answer.key += " of " + std::to_string(listings);
        } else if ((answers.empty() || answers.back().question) && std::regex_match(line, match, kSupports)) {
            answer.key = "supports " + match[2].str();
            answer.code = match[1] == "1";
            answer.question = true;
        } else if (!answers.empty()) {
            answers.back().lines.push_back(line);
            continue;
        } else {
            answer.key = "line " + line;
        }
        answer.key += "#" + std::to_string(++seen[answer.key]);
        answers.push_back(answer);
    }
    return answers;
}

// What a run left behind and printed.
struct RunResult {
    int status = 0;  // wait status, -1 when it was ended at the time limit
    std::string out, err;
    FaultLog log;
    std::vector<std::string> temporary;                // entries left in the temporary folder
    std::map<std::string, std::string> files;          // below the output folder: path, bytes
    std::vector<std::string> leftovers;                // command lines of processes left running
    std::vector<std::string> strays;                   // temporary names elsewhere in the scratch folder
};

// The command line of a process, its arguments apart by blanks; empty for one that has
// ended (a zombie has none) or is gone.
std::string CommandLineOf(const std::string& pid) {
    std::string line;
    int file = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return line;
    char chunk[4096];
    for (ssize_t got; (got = read(file, chunk, sizeof chunk)) > 0;) line.append(chunk, (size_t)got);
    close(file);
    while (!line.empty() && line.back() == '\0') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// The processes whose command line holds the word, by process id.
std::map<pid_t, std::string> ProcessesWith(const std::string& word) {
    std::map<pid_t, std::string> found;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = CommandLineOf(name);
        if (line.find(word) != std::string::npos) found[(pid_t)atol(name.c_str())] = line;
    }
    return found;
}

// The processes of a run's commands still running once morvhost has ended, each ended
// then so that the sweep goes on. A process that the plug-in has just ended may take a
// moment to go: only one still there after a second counts.
std::vector<std::string> EndLeftovers(const std::string& word) {
    std::map<pid_t, std::string> found = ProcessesWith(word);
    for (int tries = 0; tries < 50 && !found.empty(); tries++) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        found = ProcessesWith(word);
    }
    std::vector<std::string> lines;
    for (const auto& process : found) {
        lines.push_back(process.second);
        kill(process.first, SIGKILL);
    }
    for (int tries = 0; tries < 250 && !found.empty() && !ProcessesWith(word).empty(); tries++) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return lines;
}

class Sweep {
public:
    explicit Sweep(const Options& options)
        : options_(options),
          root_(fs::path(options.scratch) / options.scenario->name),
          word_(std::string("morvane-sweep-") + options.scenario->name + "-" + std::to_string(getpid())) {}

    // 0 when every run was right; 1 when one was not; 2 when the sweep could not run.
    int Run() {
        if (!Prepare()) return 2;
        RunResult free1 = RunOnce(0);
        RunResult free2 = RunOnce(0);
        std::vector<std::string> problems = CheckFaultFree(free1);
        if (free2.log.count != free1.log.count || free2.out != free1.out)
            problems.push_back("two runs without a fault differ: " + std::to_string(free1.log.count) + " and " +
                               std::to_string(free2.log.count) + " fallible calls");
        else if (!options_.scenario->threads && CallsOf(free1.log) != CallsOf(free2.log))
            problems.push_back("two runs without a fault make other calls, or from other sites");
        if (!problems.empty()) {
            Report(0, problems);
            KeepRun(0);
            return 2;
        }
        reference_ = free1;
        referenceAnswers_ = ReadAnswers(free1.out);
        unsigned long last = options_.last != 0 ? std::min(options_.last, free1.log.count) : free1.log.count;
        unsigned long failed = 0, runs = 0, same = 0, leftItem = 0;
        for (unsigned long n = options_.first; n <= last; n++) {
            RunResult run = RunOnce(n);
            runs++;
            std::vector<std::string> found = Check(n, run);
            if (found.empty()) {
                same += run.out == reference_.out && run.files == reference_.files;
                leftItem += !run.temporary.empty();
                continue;
            }
            failed++;
            Report(n, found);
            if (failed <= 5) KeepRun(n);
        }
        printf("%s: %lu fallible calls without a fault; %lu runs, each with one of them failed: %lu right (%lu as "
               "without a fault, %lu with a failure that says what failed; %lu left the one item of a removal that "
               "failed during the unload), %lu wrong\n",
               options_.scenario->name, free1.log.count, runs, runs - failed, same, runs - failed - same, leftItem,
               failed);
        return failed == 0 ? 0 : 1;
    }

private:
    fs::path In() const { return root_ / "in"; }
    fs::path RunFolder() const { return root_ / "run"; }

    bool Prepare() {
        RemoveTree(root_);
        std::error_code error;
        fs::create_directories(In(), error);
        fs::create_directories(root_ / "plugin", error);
        const Scenario& s = *options_.scenario;
        const char* stem = s.plugin == kImage ? "morvimg" : "morvarc";
        fs::copy_file(s.plugin == kImage ? options_.image : options_.archive, root_ / "plugin" / (std::string(stem) + ".so"),
                      error);
        if (error) {
            fprintf(stderr, "fault_sweep: cannot copy the plug-in: %s\n", error.message().c_str());
            return false;
        }
        if (s.definition != nullptr &&
            !WriteFile(root_ / "plugin" / (std::string(stem) + ".cfg"),
                       Replace(Replace(s.definition, "{word}", word_), "{in}", In().string())))
            return false;
        // The programs that the definition files name: this fixtool, and the system's tar.
        fs::create_directories(root_ / "bin", error);
        fs::create_symlink(fs::absolute(options_.fixtool), root_ / "bin" / "fixtool", error);
        if (error) return false;
        return WriteFile(In() / "pic.ppm", Pixmap(5, 3, 3)) && WriteFile(In() / "pic.pnm", Pixmap(5, 3, 3)) &&
               WriteFile(In() / "pic2.ppm", Pixmap(4, 6, 11)) && WriteFile(In() / "big1.ppm", Pixmap(480, 500, 5)) &&
               WriteFile(In() / "big2.ppm", Pixmap(500, 480, 7)) && WriteFile(In() / "one.lst", kListing) &&
               MakeArchive("one", kFirstArchive, "ro") && MakeArchive("two", kSecondArchive, nullptr);
    }

    // A binary PPM of width x height pixels, its samples a pattern that the seed sets.
    static std::string Pixmap(int width, int height, int seed) {
        std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        for (int i = 0; i < width * height * 3; i++) ppm.push_back((char)(i * 17 + seed));
        return ppm;
    }

    // A ustar archive made by the system's tar, with fixed times, owners and modes; the
    // folder named read-only, if any, gets no write permission.
    template <size_t count>
    bool MakeArchive(const std::string& name, const Member (&members)[count], const char* readOnly) {
        fs::path tree = root_ / ("tree-" + name);
        std::error_code error;
        for (const Member& member : members) {
            fs::create_directories((tree / member.name).parent_path(), error);
            if (!WriteFile(tree / member.name, member.bytes)) return false;
            chmod((tree / member.name).c_str(), member.mode);
        }
        if (readOnly != nullptr) chmod((tree / readOnly).c_str(), 0555);
        std::string command = "tar --format=ustar --sort=name --mtime=@1000000000 --owner=0 --group=0 --numeric-owner -C '" +
                              tree.string() + "' -cf '" + (In() / (name + ".tar")).string() + "' .";
        bool made = system(command.c_str()) == 0;
        RemoveTree(tree);
        if (!made) fprintf(stderr, "fault_sweep: cannot make %s.tar\n", name.c_str());
        return made;
    }

    RunResult RunOnce(unsigned long n) {
        RemoveTree(RunFolder());
        std::error_code error;
        fs::create_directories(RunFolder() / "tmp", error);
        fs::create_directories(RunFolder() / "out", error);
        const Scenario& s = *options_.scenario;
        std::vector<std::string> args = {fs::absolute(options_.host).string(), "--answer", "no", "--lcid", "409"};
        if (options_.ansi) args.push_back("--ansi");
        const char* stem = s.plugin == kImage ? "morvimg" : "morvarc";
        auto expand = [&](const std::string& arg) {
            return Replace(Replace(arg, "{in}", In().string()), "{out}", (RunFolder() / "out").string());
        };
        for (const std::string& arg : s.options) args.push_back(expand(arg));
        args.push_back((root_ / "plugin" / (std::string(stem) + ".so")).string());
        for (const std::string& arg : s.command) args.push_back(expand(arg));
        fs::path log = RunFolder() / "faults.log";
        std::vector<std::string> environment = {
            "PATH=" + (root_ / "bin").string() + ":/usr/bin:/bin",
            "TMPDIR=" + (RunFolder() / "tmp").string(),
            "MORVANE_FAULT_LOG=" + log.string(),
            "MORVANE_FAULT_AT=" + std::to_string(n),
            "ASAN_OPTIONS=detect_leaks=1:exitcode=66:abort_on_error=0",
            "UBSAN_OPTIONS=halt_on_error=1:exitcode=66:print_stacktrace=1",
            "LC_ALL=C.UTF-8",
        };
        RunResult result;
        result.status = RunProgram(args, environment, RunFolder(), options_.seconds);
        result.out = ReadFile(RunFolder() / "stdout");
        result.err = ReadFile(RunFolder() / "stderr");
        result.log = ReadFaultLog(log);
        result.leftovers = EndLeftovers(word_);
        result.temporary = EntriesBelow(RunFolder() / "tmp");
        // The plug-ins' temporary names belong in the temporary folder, and nowhere else:
        // beside the plug-in, the inputs or the outputs. Kept failing runs are not looked at.
        for (const std::string& entry : EntriesBelow(root_)) {
            std::string name = fs::path(entry).filename().string();
            bool temporaryName = name.compare(0, 4, "mvar") == 0 || name.compare(0, 4, "mvim") == 0;
            bool looked = entry.compare(0, 5, "fail-") != 0 && entry.compare(0, 8, "run/tmp/") != 0;
            if (temporaryName && looked) result.strays.push_back(entry);
        }
        for (const std::string& entry : EntriesBelow(RunFolder() / "out"))
            if (fs::is_regular_file(RunFolder() / "out" / entry)) result.files[entry] = ReadFile(RunFolder() / "out" / entry);
        return result;
    }

    static std::vector<std::string> CommonProblems(const RunResult& run) {
        std::vector<std::string> problems;
        if (run.status == -1) {
            problems.push_back("did not end within the time limit");
        } else if (!WIFEXITED(run.status)) {
            problems.push_back("ended by signal " + std::to_string(WTERMSIG(run.status)));
        } else if (WEXITSTATUS(run.status) != 0 && WEXITSTATUS(run.status) != 1) {
            problems.push_back("exit status " + std::to_string(WEXITSTATUS(run.status)));
        }
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
            if (run.err.find(report) != std::string::npos) problems.push_back(std::string("sanitizer report: ") + report);
        for (const std::string& entry : run.strays) problems.push_back("a temporary name outside the temporary folder: " + entry);
        return problems;
    }

    std::vector<std::string> CheckFaultFree(const RunResult& run) const {
        std::vector<std::string> problems = CommonProblems(run);
        for (const std::string& line : run.leftovers) problems.push_back("a process left running: " + line);
        if (problems.empty() && WEXITSTATUS(run.status) != options_.scenario->status)
            problems.push_back("exit status " + std::to_string(WEXITSTATUS(run.status)) + " without a fault");
        if (!run.temporary.empty()) problems.push_back("the temporary folder holds " + run.temporary[0]);
        if (run.log.count == 0) problems.push_back("no fallible call was counted: is this the faults build?");
        return problems;
    }

    // Each call as its name and site, in order.
    static std::vector<std::string> CallsOf(const FaultLog& log) {
        std::vector<std::string> calls;
        for (const LoggedCall& call : log.calls) calls.push_back(call.call + " " + call.site);
        return calls;
    }

    // Whether the failed call was made before the first call of a second thread, by the
    // first: in a threads scenario, among the requests made alone.
    static bool Alone(const LoggedCall& failed, const RunResult& run) {
        return failed.thread == 1 && failed.number <= run.log.aloneCalls;
    }

    std::vector<std::string> Check(unsigned long n, const RunResult& run) const {
        std::vector<std::string> problems = CommonProblems(run);
        const LoggedCall* failed = nullptr;
        for (const LoggedCall& call : run.log.calls)
            if (call.number == n && call.fails) failed = &call;
        for (const std::string& line : run.leftovers)
            problems.push_back("a process left running: " + line + (failed != nullptr ? " (" + failed->call + " failed)" : ""));
        if (failed == nullptr) {
            problems.push_back("call " + std::to_string(n) + " was never made: the calls differ from run to run");
            return problems;
        }
        // The calls up to the failed one are those of the run without a fault, so the one
        // failed is the N-th of that run, from the same site; where threads run at once,
        // one of the calls that they made there.
        const std::vector<LoggedCall>& calls = reference_.log.calls;
        bool same = n <= calls.size() && calls[n - 1].call == failed->call && calls[n - 1].site == failed->site;
        if (!same && options_.scenario->threads && !Alone(*failed, run)) {
            for (size_t k = reference_.log.aloneCalls; k < calls.size() && !same; k++)
                same = calls[k].call == failed->call && calls[k].site == failed->site;
        }
        if (!same) {
            problems.push_back("call " + std::to_string(n) + " is " + failed->call + " at " + failed->site +
                               ", without a fault " +
                               (n <= calls.size() ? calls[n - 1].call + " at " + calls[n - 1].site : std::string("none")));
            return problems;
        }
        CheckAnswers(*failed, run, &problems);
        CheckTemporaryFolder(*failed, run, &problems);
        return problems;
    }

    // A box of the plug-in with this text in it.
    static bool HasBox(const RunResult& run, const std::string& text) { return run.err.find(text) != std::string::npos; }

    // Whether a failure result says what failed.
    static bool FailureFits(long code, const LoggedCall& failed, const RunResult& run) {
        switch (code) {
            case 4: return kMemoryCalls.count(failed.call) != 0 || failed.error == kErrorNotEnoughMemory;
            case 6: return kFileCalls.count(failed.call) != 0;
            // A text that the system could not convert (the 8-bit exports' names).
            case 8: return kProcessCalls.count(failed.call) != 0 || failed.call == "SysCopyFile" ||
                           failed.call == "SysWideCharToMultiByte" || failed.call == "SysMultiByteToWideChar";
            case 3: return HasBox(run, "File execute error(" + std::to_string(failed.error) + ",");
            case 2: return HasBox(run, "Config file load error(");
            // Or a memory request whose path the 8-bit IsSupported could not read: no path
            // was recorded, as when the host never asked.
            case -1: return HasBox(run, "Config file load error(") || failed.call == "SysMultiByteToWideChar";
            default: return false;
        }
    }

    void CheckAnswers(const LoggedCall& failed, const RunResult& run, std::vector<std::string>* problems) const {
        const std::string where = " (" + failed.call + " failed)";
        std::vector<Answer> answers = ReadAnswers(run.out);
        int lostAnswers = 0;
        bool anyFailure = false;
        unsigned long successfulCopies = 0;
        bool reloaded = false;  // the answer before was a reload that answered Success
        for (const Answer& answer : answers) {
            bool afterReload = reloaded;
            reloaded = answer.key.compare(0, 16, "ConfigurationDlg") == 0 && answer.code == 0;
            const Answer* expected = nullptr;
            for (const Answer& reference : referenceAnswers_)
                if (reference.key == answer.key) expected = &reference;
            // What a console showed, and when, is no result: the commands' echo and
            // the lines shown may be cut short by a failed write.
            if (answer.key.compare(0, 5, "line ") == 0) continue;
            if (expected == nullptr) {
                problems->push_back("a line that the run without a fault did not print: " + answer.text);
                continue;
            }
            if (answer.question) {
                if (answer.code == expected->code) continue;
                anyFailure = true;
                if (expected->code == 1 && answer.code == 0 && HasBox(run, "Config file load error("))
                    lostAnswers++;
                else if (expected->code == 1 && answer.code == 0 && failed.call == "SysMultiByteToWideChar")
                    continue;  // an 8-bit path that could not be read is no question the plug-in can answer
                else
                    problems->push_back("answered " + answer.text + " instead of " + expected->text + where);
                continue;
            }
            if (answer.code == 0) {
                if (IsMemberRequest(answer.key)) successfulCopies++;
                // A thread's request made at once with others is compared with the same one
                // made alone: when that failed, the two differ, and rightly so.
                if (answer.key.compare(0, 7, "thread ") == 0 && Alone(failed, run) &&
                    answer.text == Replace(expected->text, ", as alone", ", not as alone")) {
                    anyFailure = true;
                    continue;
                }
                // After a reload, a picture handed over from those kept would be one that
                // the definitions before it made: it is converted anew.
                std::vector<std::string> lines = afterReload ? answer.lines : AsConverted(answer.lines);
                if (expected->code != 0 || answer.text != expected->text ||
                    lines != (afterReload ? expected->lines : AsConverted(expected->lines)))
                    problems->push_back("Success with another result than without a fault: " + answer.text +
                                        (afterReload ? " after a reload that answered Success" : "") + where);
                continue;
            }
            anyFailure = true;
            if (answer.code == expected->code && answer.lines == expected->lines) continue;
            // The reload question that could not be asked: nothing was done.
            if (answer.key.compare(0, 16, "ConfigurationDlg") == 0 && answer.code == 8 && failed.call == "SysMessageBox")
                continue;
            if (!FailureFits(answer.code, failed, run)) problems->push_back("a result that does not say what failed: " + answer.text + where);
        }
        if (lostAnswers > 1) problems->push_back("more than one answer lost to one failed load of the definition file");
        // Answers that the run did not get to: only behind a failure.
        for (const Answer& reference : referenceAnswers_) {
            if (reference.key.compare(0, 5, "line ") == 0) continue;
            bool given = false;
            for (const Answer& answer : answers) given = given || answer.key == reference.key;
            if (!given && !anyFailure) problems->push_back("no answer for " + reference.text + " and no failure" + where);
        }
        // A box for a command that could not be started names the call's own error.
        for (size_t at = 0; (at = run.err.find("File execute error(", at)) != std::string::npos; at++) {
            long code = atol(run.err.c_str() + at + 19);
            if (code != (long)failed.error && reference_.err.find(run.err.substr(at, 40)) == std::string::npos)
                problems->push_back("a File execute error box with error " + std::to_string(code) + where);
        }
        // Files of the output folder: those of the successful requests, as without a fault.
        for (const auto& file : run.files) {
            auto expected = reference_.files.find(file.first);
            if (expected == reference_.files.end() || expected->second != file.second)
                problems->push_back("the output file " + file.first + " differs from the one without a fault" + where);
        }
        const std::vector<std::string>& scenarioOptions = options_.scenario->options;
        bool extracting = options_.scenario->command[0] == "extract" ||
                          std::find(scenarioOptions.begin(), scenarioOptions.end(), "--fetch") != scenarioOptions.end();
        if (extracting && run.files.size() != successfulCopies)
            problems->push_back(std::to_string(run.files.size()) + " files extracted for " + std::to_string(successfulCopies) +
                                " successful requests" + where);
        if (!extracting && !anyFailure && run.files.size() != reference_.files.size())
            problems->push_back("output files missing without a failure" + where);
    }

    // The temporary folder is empty after the unload, but for the one item that a call
    // failed during the unload could not remove.
    void CheckTemporaryFolder(const LoggedCall& failed, const RunResult& run, std::vector<std::string>* problems) const {
        if (run.temporary.empty()) return;
        std::string left = run.temporary[0] + (run.temporary.size() > 1 ? " and " + std::to_string(run.temporary.size() - 1) + " more" : "");
        if (!failed.duringUnload) {
            problems->push_back("the temporary folder holds " + left + " (" + failed.call + " failed before the unload)");
            return;
        }
        const std::string temporary = (RunFolder() / "tmp").string() + "/";
        std::vector<std::string> candidates = run.temporary;
        if (!failed.item.empty()) {
            // As the plug-in names it: the temporary folder ends in a separator, and the
            // names below it begin with one; a pattern's "/*" names its folder.
            std::string item = Replace(failed.item, "//", "/");
            if (item.size() >= 2 && item.compare(item.size() - 2, 2, "/*") == 0) item.resize(item.size() - 2);
            std::string relative = item.compare(0, temporary.size(), temporary) == 0 ? item.substr(temporary.size()) : item;
            candidates = {relative};
        }
        for (const std::string& x : candidates) {
            bool explained = std::find(run.temporary.begin(), run.temporary.end(), x) != run.temporary.end();
            for (const std::string& entry : run.temporary) {
                bool ancestor = x.compare(0, entry.size() + 1, entry + "/") == 0;
                bool inside = entry.compare(0, x.size() + 1, x + "/") == 0;
                explained = explained && (entry == x || ancestor || inside);
            }
            if (explained) return;
        }
        problems->push_back("the temporary folder holds " + left + ", more than the one item that " + failed.call + " " +
                            (failed.item.empty() ? std::string("-") : failed.item) + " could not remove during the unload");
    }

    void Report(unsigned long n, const std::vector<std::string>& problems) const {
        for (const std::string& problem : problems)
            printf("%s: %s %lu: %s\n", options_.scenario->name, n == 0 ? "without a fault, run" : "call", n, problem.c_str());
        fflush(stdout);
    }

    void KeepRun(unsigned long n) const {
        std::error_code error;
        fs::path kept = root_ / ("fail-" + std::to_string(n));
        RemoveTree(kept);
        fs::rename(RunFolder(), kept, error);
    }

    Options options_;
    fs::path root_;
    std::string word_;  // in every command line of the scenario's definition file
    RunResult reference_;
    std::vector<Answer> referenceAnswers_;
};

int Usage(const std::string& problem) {
    fprintf(stderr,
            "fault_sweep: %s\nusage: fault_sweep --scenario=NAME --host=MORVHOST --archive=PLUGIN --image=PLUGIN "
            "--fixtool=FIXTOOL --scratch=FOLDER [--first=N] [--last=N] [--seconds=S] [--ansi]\nscenarios:",
            problem.c_str());
    for (const Scenario& scenario : kScenarios) fprintf(stderr, " %s", scenario.name);
    fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const Scenario& scenario : kScenarios) printf("%s\n", scenario.name);
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        size_t equals = arg.find('=');
        std::string name = arg.substr(0, equals), value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if (name == "--scenario") {
            for (const Scenario& scenario : kScenarios)
                if (value == scenario.name) options.scenario = &scenario;
            if (options.scenario == nullptr) return Usage("no scenario " + value);
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--archive") {
            options.archive = value;
        } else if (name == "--image") {
            options.image = value;
        } else if (name == "--fixtool") {
            options.fixtool = value;
        } else if (name == "--scratch") {
            options.scratch = value;
        } else if (name == "--first") {
            options.first = strtoul(value.c_str(), nullptr, 10);
        } else if (name == "--last") {
            options.last = strtoul(value.c_str(), nullptr, 10);
        } else if (name == "--seconds") {
            options.seconds = atoi(value.c_str());
        } else if (name == "--ansi") {
            options.ansi = true;
        } else {
            return Usage("unknown argument " + arg);
        }
    }
    if (options.scenario == nullptr || options.host.empty() || options.archive.empty() || options.image.empty() ||
        options.fixtool.empty() || options.scratch.empty() || options.first == 0 || options.seconds <= 0)
        return Usage("missing or bad arguments");
    return Sweep(options).Run();
}
