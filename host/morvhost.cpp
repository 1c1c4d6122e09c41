// morvhost: a command-line host that loads a plug-in and drives its exports the way
// image viewers and file managers do. The commands run over a LoadedPlugin, so that the
// same code drives a plug-in in this process (morvhost) and one in the CPU emulator
// (morvemu).
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../core/host_interface.h"
#include "../core/little_endian.h"
#include "../core/text.h"
#include "check.h"
#include "host_platform.h"
#include "init.h"
#include "loaded_plugin.h"
#include "whole_file.h"
#include "utf.h"

namespace {

// Drives one plug-in through one command and turns what its exports answer into printed lines and
// an exit status. HostMain parses the options into Options, checks the command, loads the plug-in
// with OpenPlugin and hands it to one Run function. The commands that read a source prepare it
// first, which asks IsSupported, then make their data request, copy or write the returned blocks
// and free them. RecordProgress and its two globals serve the requests made on the main thread.
// Threaded requests pass no callback; each stores its Outcome in a slot of its own, and printing
// waits until all threads have ended.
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
    "  picture SRC OUT    IsSupported, then GetPictureW: writes the picture as the BMP\n"
    "                     file OUT and prints its size, depth and the progress points;\n"
    "                     a %n in OUT becomes the request's number (--repeat)\n"
    "  pictureinfo SRC    IsSupported, then GetPictureInfoW: prints the record's fields\n"
    "  preview SRC OUT    as picture, through GetPreviewW\n"
    "  list ARCHIVE...    IsSupported, then GetArchiveInfoW, for each archive in turn in\n"
    "                     one run: one line per member: position, size, last write\n"
    "                     (UTC), path and name; with --fetch, every member's bytes too\n"
    "  fileinfo ARCHIVE NAME  IsSupported, then GetFileInfoW for the member NAME\n"
    "  extract ARCHIVE DEST [POSITION...]  IsSupported, GetArchiveInfoW, then GetFileW\n"
    "                     for the given positions (all by default) into the folder DEST,\n"
    "                     which is made when missing, with the folders above it (one\n"
    "                     that cannot be made ends the run: status 2); \"config\" among\n"
    "                     them calls ConfigurationDlg(0, 1) there, as a host's user asks\n"
    "                     for a reload between two requests, and \"config=FILE\" first\n"
    "                     writes FILE's bytes over the definition file beside PLUGIN (its\n"
    "                     path with \".cfg\" for its extension), as the user who edited it\n"
    "\n"
    "Options:\n"
    "  --ansi             use the 8-bit exports (GetPluginInfo, IsSupported, ...)\n"
    "  --answer yes|no    headless: every message box is printed to standard error as\n"
    "                     \"caption: text\" and question boxes are answered as told\n"
    "  --lcid HEX         the user locale that the plug-in sees (411 is Japanese)\n"
    "  --memory           picture, pictureinfo: read SRC into memory and hand the bytes\n"
    "                     over (memory input), after IsSupported on the same thread\n"
    "  --bytes FILE       with --memory: the bytes come from FILE instead of SRC (so that\n"
    "                     SRC, which IsSupported records, need not exist)\n"
    "  --offset N         picture, pictureinfo, list, fileinfo: the size argument of\n"
    "                     file input\n"
    "  --to-memory        extract: fetch each member into memory (GetFileW with memory\n"
    "                     output) and write it below DEST itself\n"
    "  --threads N        picture SRC..., preview SRC... or list ARCHIVE...: each source\n"
    "                     is first asked for alone; then N threads make the same request\n"
    "                     at once, thread k on source k (the sources in turn when there\n"
    "                     are fewer), and each result must equal the one made alone\n"
    "                     (pictures and previews: header and bits; archives: the listing\n"
    "                     and every member's bytes, fetched into memory, the result that\n"
    "                     of the listing or of the first member that failed). One line per\n"
    "                     thread, \"thread K: RESULT, as alone\" or \"..., not as alone\".\n"
    "                     extract ARCHIVE DEST [POSITION...]: the listing once, then N\n"
    "                     threads at once, thread k fetching the k-th position (in turn\n"
    "                     when there are fewer) into memory, nothing asked for alone first;\n"
    "                     each member is then written below DEST and one line printed per\n"
    "                     thread, \"thread K: GetFileW POSITION: RESULT\".\n"
    "                     Needs the plug-in loaded in this process; file input only\n"
    "  --info             picture, preview: GetPictureInfoW first, as viewers ask for the\n"
    "                     size before the picture; prints its result and size\n"
    "  --repeat N         picture, preview: the request is made N times in turn (a host\n"
    "                     coming back to the picture), each printed\n"
    "  --remove PATH      picture, preview: PATH is deleted before each request but the\n"
    "                     first, as a user or another program could delete a file that\n"
    "                     the plug-in keeps (nothing when it is not there)\n"
    "  --reload           picture, preview: ConfigurationDlg(0, 1) before each request\n"
    "                     but the first, answered as --answer tells, its result printed\n"
    "  --fetch FOLDER     list: after each listing, GetFileW fetches every member into\n"
    "                     memory, printed as extract prints it, and writes it below\n"
    "                     FOLDER/K, K the archive's place on the command line from 1\n"
    "  --stop             the progress callback answers 1, asking the plug-in to stop\n"
    "  --trace            the plug-in's debug trace on standard error, one line per\n"
    "                     event: the definition file loaded, the type matched, each\n"
    "                     command as it runs and how it ended (with the last lines of\n"
    "                     its error output when it failed), what was read, each\n"
    "                     export's result; standard output is unbuffered, so that both\n"
    "                     come in order (2>&1)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 done, 1 the plug-in reported a failure, 2 bad command line (also an\n"
    "output file or folder that morvhost cannot make), 3 the plug-in cannot be loaded or\n"
    "lacks an export.\n"
    "\n"
    "usage: morvhost init [--force] [FOLDER]\n"
    "\n"
    "  init [--force] [FOLDER]\n"
    "                     looks for the archivers and converters that the sample\n"
    "                     definition files name (7-Zip, tar, ffmpeg, ImageMagick, the\n"
    "                     decoders of libwebp, libjxl, libavif and libheif, exiftool,\n"
    "                     unar) and writes morvarc.cfg and morvimg.cfg into FOLDER (the\n"
    "                     folder of morvhost by default) with the sample blocks of the\n"
    "                     programs found, each named by its full path; a head comment\n"
    "                     says what was found where and what was left out. An existing\n"
    "                     file is kept: NAME.cfg.new is written beside it (--force\n"
    "                     replaces it, keeping a copy NAME.cfg.bak). Then check runs on\n"
    "                     each file written and the types enabled are listed; exit\n"
    "                     status 0 when a type was written, 1 when no program was found\n"
    "                     (the files hold comments only), 2 for a bad command line, a\n"
    "                     missing FOLDER or a file that cannot be written\n";

// These values are the process's exit status. kUsageError also stands for files and folders that
// the host itself cannot read or write, so the loops over several members or archives let it
// outrank kPluginFailed.
enum Exit { kDone = 0, kPluginFailed = 1, kUsageError = 2, kLoadError = 3 };

// Filled by HostMain before the plug-in is loaded and only read afterwards, so the request threads
// can share it by reference. The defaults describe one wide-text request from a file at offset 0.
struct Options {
    bool ansi = false;
    bool memory = false;
    // Set by --bytes, which also turns memory on. Empty means that the bytes for memory input come
    // from the source path itself.
    std::string bytesFrom;
    bool toMemory = false;
    bool stop = false;
    // Passed as the size argument of file input. Memory input ignores it, since that argument then
    // carries the byte count.
    long long offset = 0;
    int threads = 0;  // 0: the command runs once, on this thread
    bool info = false;
    // From 1 to 100, as HostMain enforces, so RunPicture makes at least one request.
    int repeat = 1;
    bool reload = false;
    std::string remove;     // --remove: empty for none
    std::string fetchInto;  // list --fetch: empty for none
    HeadlessOptions headless;
};


// The whole text as a number of the base from low to high: true and *number, or false.
bool ReadNumber(const std::string& text, int base, long long low, long long high, long long* number) {
    // strtoll reports overflow through errno but does not clear it on success. Without the reset,
    // an ERANGE left by an earlier call would reject a valid number.
    char* end = nullptr;
    errno = 0;
    long long read = strtoll(text.c_str(), &end, base);
    // An empty text needs its own test, because strtoll then returns 0 with end on the terminator,
    // just as for a real number. The test of *end rejects trailing text: "12x" stops at the x. In
    // base 16, "411" gives 1041. On failure *number keeps its old value.
    if (text.empty() || *end != 0 || errno == ERANGE || read < low || read > high) return false;
    *number = read;
    return true;
}

// Returns the status as well as printing, so that a caller can leave with "return Usage(...)" in
// one step.
int Usage(const std::string& problem) {
    fprintf(stderr, "morvhost: %s\n(morvhost --help lists the commands and options)\n", problem.c_str());
    return kUsageError;
}

// Whether the plug-in has the export; prints what is missing.
bool HasExport(LoadedPlugin& plugin, const char* name) {
    // The calls of LoadedPlugin expect the export to exist, so a command asks here before its
    // first call to it and ends with kLoadError when the answer is no.
    if (plugin.HasExport(name)) return true;
    fprintf(stderr, "morvhost: the plug-in has no export %s\n", name);
    return false;
}

// The plug-in does not tell how many texts it has, so the loop asks for index 0, 1, 2 and so on
// until an answer is 0 or negative. A plug-in that answers 0 for index 0 prints nothing and still
// counts as done.
int RunInfo(LoadedPlugin& plugin, const Options& options) {
    if (options.ansi) {
        if (!HasExport(plugin, "GetPluginInfo")) return kLoadError;
        for (int32 index = 0;; index++) {
            char text[1024];
            if (plugin.GetPluginInfo(index, text, sizeof text) <= 0) break;
            printf("%d: %s\n", index, HostAnsiToUtf8(text).c_str());
        }
    } else {
        if (!HasExport(plugin, "GetPluginInfoW")) return kLoadError;
        for (int32 index = 0;; index++) {
            char16_t text[1024];
            // The wide form takes the room in char16_t units, not bytes. Passing sizeof text here
            // would promise the plug-in 2048 units in an array of 1024.
            if (plugin.GetPluginInfoW(index, text, 1024) <= 0) break;
            printf("%d: %s\n", index, ToUtf8(text).c_str());
        }
    }
    return kDone;
}

// Prints the raw answer for each path. An answer of 0 is a result like any other, so the status
// stays kDone however many paths are turned down.
int RunSupports(LoadedPlugin& plugin, const Options& options, const std::vector<std::string>& paths) {
    if (paths.empty()) return Usage("supports needs at least one path");
    if (!HasExport(plugin, options.ansi ? "IsSupported" : "IsSupportedW")) return kLoadError;
    for (const std::string& path : paths) {
        int32 answer = options.ansi ? plugin.IsSupported(HostUtf8ToAnsi(path).c_str())
                                    : plugin.IsSupportedW(ToUtf16(path).c_str());
        printf("%d %s\n", answer, path.c_str());
    }
    return kDone;
}

// Gives the name for printing only; the number is printed beside it, so a code outside this list
// can still be told from the others.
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

// Shared by the config command and by the "config" arguments of extract, so both print the same
// line. Any result but Success becomes kPluginFailed.
int RunConfig(LoadedPlugin& plugin) {
    if (!HasExport(plugin, "ConfigurationDlg")) return kLoadError;
    int32 result = plugin.ConfigurationDlg(1);
    printf("ConfigurationDlg: %d %s\n", result, ResultName(result));
    return result == Success ? kDone : kPluginFailed;
}

// The progress points of the request now running. RequestPicture and RequestMember clear the list
// before the call and print it afterwards. It has no lock, which is why the threaded requests pass
// a null callback instead of RecordProgress.
std::vector<int32> gProgress;
// Set once by HostMain before a command runs; the callback returns it at each progress point.
int32 gProgressAnswer = 0;  // 1 with --stop

int32 PLUGIN_CALL RecordProgress(int32 numerator, int32 denominator, intptr) {
    // The points are printed as bare percentages, so a numerator is kept only when its denominator
    // is 100. A call with 50 of 100 is recorded as 50, one with 1 of 2 as -1, which makes the
    // other scale visible in the output.
    gProgress.push_back(denominator == 100 ? numerator : -1);
    return gProgressAnswer;
}

// Appends the value with its low byte first, as BMP files store numbers, whatever the byte order
// of the machine. 1254, which is 0x4E6, becomes the bytes E6 04 00 00.
void Put32(std::string* out, uint32 value) {
    for (int i = 0; i < 4; i++) out->push_back((char)((value >> (8 * i)) & 0xFF));
}

// The source argument of a data request: the path in the export's text width, or
// the file's bytes for memory input. IsSupported has been asked first, on this thread,
// as hosts do.
struct Source {
    std::u16string wide;
    std::string narrow;
    std::string bytes;
    // Its address points into one of the three strings above. The Source therefore has to outlive
    // the requests made with it, and neither be copied or moved nor have those strings changed
    // after PrepareSource filled it.
    RequestSource request;
};

// Fills the caller's Source in place, so that the addresses stored in its request stay valid after
// the return. Anything but kDone means that the request is not ready, and the caller must end with
// that status.
int PrepareSource(LoadedPlugin& plugin, const Options& options, const std::string& path,
                         Source* source) {
    source->wide = ToUtf16(path);
    source->narrow = HostUtf8ToAnsi(path);
    if (!HasExport(plugin, options.ansi ? "IsSupported" : "IsSupportedW")) return kLoadError;
    int32 supported = options.ansi ? plugin.IsSupported(source->narrow.c_str())
                                   : plugin.IsSupportedW(source->wide.c_str());
    // The answer is printed but does not decide anything: the data request follows even after a 0,
    // so that its own result can be seen too.
    printf("IsSupported: %d\n", supported);
    if (options.memory) {
        // IsSupported was asked with the source path in either case. Only the bytes change their
        // origin here, which lets them differ from the file that the path names.
        const std::string& from = options.bytesFrom.empty() ? path : options.bytesFrom;
        if (!ReadWholeFile(from, &source->bytes)) {
            fprintf(stderr, "morvhost: cannot read %s\n", from.c_str());
            return kUsageError;
        }
        source->request.address = source->bytes.data();
        source->request.addressBytes = source->bytes.size();
        source->request.size = (int64)source->bytes.size();
        source->request.flags = InputMemory;
    } else if (options.ansi) {
        source->request.address = source->narrow.c_str();
        // The count includes the terminator, because addressBytes tells how much the request may
        // read. For "a.zip" that is 6 bytes here and 12 in the wide form below.
        source->request.addressBytes = source->narrow.size() + 1;
        source->request.size = (int64)options.offset;
        source->request.flags = InputFile;
    } else {
        source->request.address = source->wide.c_str();
        source->request.addressBytes = (source->wide.size() + 1) * sizeof(char16_t);
        source->request.size = (int64)options.offset;
        source->request.flags = InputFile;
    }
    return kDone;
}

// Prints a failed call in one form and returns kPluginFailed, so that a command can report and
// leave in one statement.
int Failed(const char* call, int32 result) {
    printf("%s: %d %s\n", call, result, ResultName(result));
    return kPluginFailed;
}

// One request of the picture (or preview) through the export name; the picture goes to out.
int RequestPicture(LoadedPlugin& plugin, const char* name, const Source& source, const std::string& out) {
    // Without this, a repeated request would print the points of the one before it as well.
    gProgress.clear();
    PluginBlock header;
    PluginBlock bits;
    int32 result = plugin.GetPicture(name, source.request, &header, &bits, RecordProgress, 7);
    printf("progress");
    for (int32 point : gProgress) printf(" %d", point);
    // The progress line is printed before the result is looked at, so a request that failed or was
    // stopped still shows how far it came.
    printf("\n");
    if (result != Success) return Failed(name, result);

    size_t headerBytes = header.size;
    size_t bitsBytes = bits.size;
    const uint8* info = static_cast<const uint8*>(header.bytes);
    // Both readers check the offset against the block's size and give 0 for a field that lies
    // outside it. A header block that is empty or too short thus prints zeros instead of being
    // read past its end.
    auto field32 = [&](size_t at) -> int32 {
        return at + 4 <= headerBytes ? (int32)ReadLittle32(info + at) : 0;
    };
    auto field16 = [&](size_t at) -> int32 {
        return at + 2 <= headerBytes ? (int32)ReadLittle16(info + at) : 0;
    };
    // The first field of a bitmap header is its own size. The 12-byte core header has 16-bit width
    // and height at 4 and 6 and the depth at 10; the longer headers have 32-bit width and height
    // at 4 and 8 and the depth at 14. Reading one kind with the other's offsets would print
    // nonsense, though the file written below would be the same.
    bool core = field32(0) == 12;
    int32 width = core ? field16(4) : field32(4);
    int32 height = core ? field16(6) : field32(8);
    int32 depth = core ? field16(10) : field16(14);
    printf("%s: 0 Success\npicture %dx%d, %d bits, header %zu bytes, bits %zu bytes\n", name, width,
           height, depth, headerBytes, bitsBytes);

    // The file header, then the two blocks as the plug-in handed them over.
    std::string fileHeader = "BM";
    // The file header has 14 bytes: "BM", the file's size, four zero bytes and the offset of the
    // pixels. For a 20x20 picture of 24 bits, with a 40-byte header and rows of 60 bytes, bits has
    // 1200 bytes; the size is then 1254 and the offset 54. A colour table counts as part of the
    // header block, so the pixels follow that block directly.
    Put32(&fileHeader, (uint32)(14 + headerBytes + bitsBytes));
    Put32(&fileHeader, 0);
    Put32(&fileHeader, (uint32)(14 + headerBytes));
    bool written = WriteWholeFile(out, {{fileHeader.data(), fileHeader.size()}, {header.bytes, headerBytes},
                                        {bits.bytes, bitsBytes}});
    // The blocks are written before they are freed, since their bytes are readable only until
    // Free. They are freed before the write's outcome is tested, so the error return does not
    // leave them behind.
    plugin.Free(bits);
    plugin.Free(header);
    if (!written) {
        fprintf(stderr, "morvhost: cannot write %s\n", out.c_str());
        return kUsageError;
    }
    return kDone;
}

// picture, or preview through GetPreview(W), which takes the same arguments.
int RunPicture(LoadedPlugin& plugin, const Options& options, const std::vector<std::string>& args, bool preview) {
    if (args.size() != 2) return Usage("picture and preview take a source and an output file");
    const char* name = preview ? (options.ansi ? "GetPreview" : "GetPreviewW") : (options.ansi ? "GetPicture" : "GetPictureW");
    if (!HasExport(plugin, name)) return kLoadError;
    // Prepared once for all rounds: IsSupported is asked, and memory input read, a single time,
    // and the repeated requests below use the same path or bytes.
    Source source;
    int status = PrepareSource(plugin, options, args[0], &source);
    if (status != kDone) return status;
    if (options.info) {
        const char* infoName = options.ansi ? "GetPictureInfo" : "GetPictureInfoW";
        if (!HasExport(plugin, infoName)) return kLoadError;
        PictureInfo info;
        // Filled with a pattern so that a field the plug-in leaves alone does not pass for a
        // plausible 0. An untouched 32-bit width would print as -286331154.
        memset(&info, 0xEE, sizeof info);
        int32 result = plugin.GetPictureInfo(infoName, source.request, &info);
        if (result != Success) return Failed(infoName, result);
        printf("%s: 0 Success, %dx%d, %d bits\n", infoName, info.width, info.height, (int)info.colorDepth);
    }
    // The reload and the removal come before a request but not before the first, so round 0 shows
    // the plug-in's fresh state and the later rounds what it kept. The reload runs before the
    // removal, so the file is still there while the definition file is being reloaded. The first
    // failure ends the loop.
    for (int round = 0; round < options.repeat; round++) {
        if (round > 0 && options.reload) {
            if (!HasExport(plugin, "ConfigurationDlg")) return kLoadError;
            int32 result = plugin.ConfigurationDlg(1);
            printf("ConfigurationDlg: %d %s\n", result, ResultName(result));
            if (result != Success) return kPluginFailed;
        }
        if (round > 0 && !options.remove.empty()) HostRemoveFile(options.remove);
        // Each request may write a file of its own: %n is its number.
        std::string out = args[1];
        // Only the first %n is replaced. With "p%n.bmp" the second round writes p2.bmp; a name
        // without %n is written again in each round, and the last picture stays.
        size_t number = out.find("%n");
        if (number != std::string::npos) out.replace(number, 2, std::to_string(round + 1));
        status = RequestPicture(plugin, name, source, out);
        if (status != kDone) return status;
    }
    return kDone;
}

int RunPictureInfo(LoadedPlugin& plugin, const Options& options, const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("pictureinfo takes a source");
    const char* name = options.ansi ? "GetPictureInfo" : "GetPictureInfoW";
    if (!HasExport(plugin, name)) return kLoadError;
    Source source;
    int status = PrepareSource(plugin, options, args[0], &source);
    if (status != kDone) return status;
    PictureInfo info;
    // The same fill as for --info: a field that the call did not store shows up in the printed
    // record as an odd value instead of a 0.
    memset(&info, 0xEE, sizeof info);
    int32 result = plugin.GetPictureInfo(name, source.request, &info);
    if (result != Success) return Failed(name, result);
    printf("%s: 0 Success\nleft %d\ntop %d\nwidth %d\nheight %d\nxDensity %u\nyDensity %u\n"
           "colorDepth %d\ninfoHandle %s\n",
           name, info.left, info.top, info.width, info.height, (unsigned)info.xDensity,
           (unsigned)info.yDensity, (int)info.colorDepth, info.infoHandle == nullptr ? "null" : "set");
    return kDone;
}

// One member as both record kinds give it, texts in UTF-8.
struct Member {
    // The number that names the member in a GetFile request. It comes from the plug-in's own
    // record and is not the member's index in the listing.
    uint64 position;
    uint64 size;
    uint64 timestamp;
    std::string path;
    std::string name;
};

// Counts in years that begin on 1 March, so that the leap day is the last day of its year and does
// not shift the months before it. For 951782400 seconds the result is 2000-02-29 00:00:00; the
// comments below follow that number.
std::string FormatUtc(uint64 seconds) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    int64_t days = (int64_t)(seconds / 86400);
    uint64 rest = seconds % 86400;
    // Moves the day count from 1970-01-01 to 0000-03-01. In the example 11016 days become 730484.
    days += 719468;
    // The calendar repeats after 400 years, which are 146097 days. 730484 lies in era 4, at its
    // last day, 146096.
    int64_t era = days / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365: one for 1460 days, less the one that most
    // centuries skip, and a correction for the last day of the era. For day 146096 this is (146096
    // - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year outside the era.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, each run of five months has 153 days, so this linear formula finds the month
    // with March as 0. Day 365 of the year gives (1825 + 2) / 153 = 11, which is February, and the
    // next line gives 365 - 337 + 1 = 29.
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the year that began the March before, so the civil year is
    // one higher for them: 399 + 4 * 400 + 1 = 2000.
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02u:%02u:%02u", (long long)year, (long long)month,
             (long long)day, (unsigned)(rest / 3600), (unsigned)(rest / 60 % 60), (unsigned)(rest % 60));
    return text;
}

// A template because the 8-bit and the wide record share these field names but not their text
// types. The caller converts the texts to UTF-8 first; the numbers are widened to 64 bits here.
template <typename Record>
Member TakeMember(const Record& record, std::string path, std::string name) {
    return Member{(uint64)record.position, (uint64)record.fileSize, (uint64)record.timestamp, path, name};
}

void PrintMember(const Member& member) {
    printf("%llu %llu %s %s%s\n", (unsigned long long)member.position, (unsigned long long)member.size,
           FormatUtc(member.timestamp).c_str(), member.path.c_str(), member.name.c_str());
}

// The members, through GetArchiveInfo(W); the call's result.
int32 ListMembers(LoadedPlugin& plugin, const Options& options, const Source& source,
                  std::vector<Member>* members, bool* missing) {
    const char* name = options.ansi ? "GetArchiveInfo" : "GetArchiveInfoW";
    // A missing export is told through *missing, because the return value is the plug-in's result
    // and a 0 there would read as one of its codes. Callers must look at *missing before the
    // result.
    if (!HasExport(plugin, name)) {
        *missing = true;
        return 0;
    }
    PluginBlock listing;
    int32 result = plugin.GetArchiveInfo(name, source.request, &listing);
    printf("%s: %d %s\n", name, result, ResultName(result));
    // Success with a null handle is an archive without a listing: members stays empty, the result
    // is still Success, and there is no block to free.
    if (result != Success || listing.handle == 0) return result;
    if (options.ansi) {
        for (const ArchiveFileInfo& record : plugin.Listing(listing))
            members->push_back(TakeMember(record, HostAnsiToUtf8(record.path), HostAnsiToUtf8(record.fileName)));
    } else {
        for (const ArchiveFileInfoW& record : plugin.ListingW(listing))
            members->push_back(TakeMember(record, ToUtf8(record.path), ToUtf8(record.fileName)));
    }
    // The members hold their own copies of the texts by now, so nothing refers to the block any
    // more.
    plugin.Free(listing);
    return result;
}

// Makes the folder with every folder missing above it, at either separator; true when it
// is a folder then. A prefix that names no folder to make ("C:", "\\server") just fails.
bool MakeFolders(const std::string& path) {
    // Starts at 1 so that a leading separator does not ask for a folder with an empty name. For
    // "out/a/b" it makes "out" and "out/a", and the line after the loop makes the whole path. The
    // outcome of each attempt is ignored, since a folder may already be there; only the final test
    // decides.
    for (size_t at = 1; at < path.size(); at++)
        if (path[at] == '/' || path[at] == '\\') HostMakeFolder(path.substr(0, at));
    HostMakeFolder(path);
    return HostIsFolder(path);
}

// Writes a member that came into memory below the folder, making its subfolders and any
// folder missing above it. A name from a plug-in is not trusted to stay below the folder:
// one with an empty, "." or ".." part, or a drive, is not written.
bool WriteMember(const std::string& folder, const Member& member, const void* bytes, size_t size) {
    std::string relative = member.path + member.name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    // The bound is inclusive, so that a trailing separator yields one more, empty part and is
    // refused; with a plain "less than", "sub/" would pass. An empty name is refused in the same
    // way, and so is a leading separator, whose first part is empty. "sub\a.txt" was turned into
    // "sub/a.txt" above and passes as "sub" and "a.txt".
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
        start = end + 1;
    }
    std::string path = folder + "/" + relative;
    // The text before the last separator is the folder that the file needs. There is always one to
    // find, because path was joined with a "/" just above.
    if (!MakeFolders(path.substr(0, path.find_last_of('/')))) return false;
    return WriteWholeFile(path, {{bytes, size}});
}

// Writes the member at the position, as the listing names it, below the folder: kDone, or
// kUsageError (said on standard error) when it is not listed or cannot be written there.
int WriteFetchedMember(const std::string& folder, const std::vector<Member>& members, uint64 position,
                       const void* bytes, size_t size) {
    const Member* member = nullptr;
    for (const Member& m : members)
        if (m.position == position) member = &m;
    if (member != nullptr && WriteMember(folder, *member, bytes, size)) return kDone;
    fprintf(stderr, "morvhost: cannot write member %llu below %s\n", (unsigned long long)position, folder.c_str());
    return kUsageError;
}

// One GetFile(W) request for the member at the position, into the folder or into memory
// (then written below the folder by its listed path), printed with its progress points.
int RequestMember(LoadedPlugin& plugin, const Source& source, uint64 position, const std::vector<Member>& members,
                  const std::string& into, bool toMemory, const Options& options) {
    // The folder is prepared in both text widths and the export's own is chosen below. Both
    // strings are locals that live until the call has returned, since folder points into one of
    // them.
    const char* name = options.ansi ? "GetFile" : "GetFileW";
    std::u16string wideFolder = ToUtf16(into);
    std::string narrowFolder = HostUtf8ToAnsi(into);
    gProgress.clear();
    PluginBlock block;
    const void* folder = options.ansi ? (const void*)narrowFolder.c_str() : (const void*)wideFolder.c_str();
    size_t folderBytes = options.ansi ? narrowFolder.size() + 1 : (wideFolder.size() + 1) * sizeof(char16_t);
    // One flag word carries both kinds: the source's in the low byte, the destination's shifted up
    // by 8 bits. Output into a folder adds nothing to it.
    uint32 flags = source.request.flags | (toMemory ? OutputMemory << 8 : 0);
    // The folder is passed even for memory output, while a null block tells LoadedPlugin that no
    // memory is to be handed back.
    int32 result = plugin.GetFile(name, source.request, position, folder, folderBytes, toMemory ? &block : nullptr,
                                  flags, RecordProgress, 7);
    printf("%s %llu: %d %s, progress", name, (unsigned long long)position, result, ResultName(result));
    for (int32 point : gProgress) printf(" %d", point);
    printf("\n");
    if (result != Success) return kPluginFailed;
    // Into a folder, the plug-in has written the file itself. Nothing was handed over, so there is
    // nothing to look up in the listing or to free.
    if (!toMemory) return kDone;
    int written = WriteFetchedMember(into, members, position, block.bytes, block.size);
    // Freed whether or not the file could be written; written keeps that outcome for the return.
    plugin.Free(block);
    return written;
}

// Lists each archive in turn, in one run, so that a later request meets what an
// earlier one left: the cached list, or an archive changed since.
int RunList(LoadedPlugin& plugin, const Options& options, const std::vector<std::string>& args) {
    if (args.empty()) return Usage("list takes one or more archives");
    // Asked before the first archive, so that a plug-in without the export fails at once and not
    // after a listing was printed.
    if (!options.fetchInto.empty() && !HasExport(plugin, options.ansi ? "GetFile" : "GetFileW")) return kLoadError;
    int exit = kDone;
    for (size_t k = 0; k < args.size(); k++) {
        Source source;
        int status = PrepareSource(plugin, options, args[k], &source);
        if (status != kDone) return status;
        std::vector<Member> members;
        bool missing = false;
        int32 result = ListMembers(plugin, options, source, &members, &missing);
        if (missing) return kLoadError;
        for (const Member& member : members) PrintMember(member);
        // A failed listing does not end the run, and the archives after it are still asked for. A
        // kUsageError noted earlier stays, as it does for the members below.
        if (result != Success && exit != kUsageError) exit = kPluginFailed;
        if (options.fetchInto.empty()) continue;
        // A folder of its own for each archive, so that what each one gave stays apart.
        std::string into = options.fetchInto + "/" + std::to_string(k + 1);
        if (!MakeFolders(into)) {
            fprintf(stderr, "morvhost: cannot make the folder %s\n", into.c_str());
            return kUsageError;
        }
        // After a failed listing members is empty, so this loop fetches nothing, though the
        // archive's folder has been made.
        for (const Member& member : members) {
            status = RequestMember(plugin, source, member.position, members, into, true, options);
            if (status != kDone && exit != kUsageError) exit = status;
        }
    }
    return exit;
}

int RunFileInfo(LoadedPlugin& plugin, const Options& options, const std::vector<std::string>& args) {
    if (args.size() != 2) return Usage("fileinfo takes an archive and a member name");
    Source source;
    int status = PrepareSource(plugin, options, args[0], &source);
    if (status != kDone) return status;
    int32 result;
    // Has no values until a request succeeds. It is read only after the test of result below, so
    // it must not be printed on the failure path.
    Member member;
    if (options.ansi) {
        if (!HasExport(plugin, "GetFileInfo")) return kLoadError;
        ArchiveFileInfo info;
        result = plugin.GetFileInfo(source.request, HostUtf8ToAnsi(args[1]).c_str(), &info);
        if (result == Success) member = TakeMember(info, HostAnsiToUtf8(info.path), HostAnsiToUtf8(info.fileName));
    } else {
        if (!HasExport(plugin, "GetFileInfoW")) return kLoadError;
        ArchiveFileInfoW info;
        result = plugin.GetFileInfoW(source.request, ToUtf16(args[1]).c_str(), &info);
        if (result == Success) member = TakeMember(info, ToUtf8(info.path), ToUtf8(info.fileName));
    }
    if (result != Success) return Failed(options.ansi ? "GetFileInfo" : "GetFileInfoW", result);
    printf("%s: 0 Success\n", options.ansi ? "GetFileInfo" : "GetFileInfoW");
    PrintMember(member);
    return kDone;
}

// "config" or "config=FILE" among the positions of extract: the new definition file, if
// any, written beside the plug-in at pluginPath, then the reload question. True when it is
// such an argument, with *status set.
bool RunReload(LoadedPlugin& plugin, const std::string& pluginPath, const std::string& arg, int* status) {
    // rfind with position 0 matches at the start only, so this is a prefix test. The empty text
    // that stands for a listed member passes neither comparison and is left to the caller.
    if (arg != "config" && arg.rfind("config=", 0) != 0) return false;
    if (arg != "config") {
        std::string bytes;
        size_t slash = pluginPath.find_last_of("/\\");
        size_t dot = pluginPath.find_last_of('.');
        // A dot counts as the start of an extension only when it stands in the last part of the
        // path. "plug/morvarc.spi" gives "plug/morvarc.cfg", but "/opt/v1.2/morvarc" has its last
        // dot in a folder name, so the end of the path is used and the result is
        // "/opt/v1.2/morvarc.cfg".
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = pluginPath.size();
        std::string definition = pluginPath.substr(0, dot) + ".cfg";
        // The new definition is read completely before the old one is opened for writing, so a
        // FILE that cannot be read leaves the old one as it is. On either failure the reload is
        // skipped.
        if (!ReadWholeFile(arg.substr(7), &bytes) || !WriteWholeFile(definition, {{bytes.data(), bytes.size()}})) {
            fprintf(stderr, "morvhost: cannot write %s over %s\n", arg.substr(7).c_str(), definition.c_str());
            *status = kUsageError;
            return true;
        }
    }
    *status = RunConfig(plugin);
    return true;
}

int RunExtract(LoadedPlugin& plugin, const Options& options, const std::string& pluginPath,
               const std::vector<std::string>& args) {
    if (args.size() < 2) return Usage("extract takes an archive, a folder and member positions");
    // Each position with the argument that it came from; a reload's argument has none.
    std::vector<std::pair<uint64, std::string>> positions;
    // The arguments are all checked before the plug-in is first called, so a mistyped position
    // ends the run without any request made. A reload keeps position 0 as a filler that is never
    // used.
    for (size_t i = 2; i < args.size(); i++) {
        const std::string& text = args[i];
        long long position = 0;
        bool reload = text == "config" || text.rfind("config=", 0) == 0;
        if (!reload && !ReadNumber(text, 10, 0, LLONG_MAX, &position))
            return Usage("extract takes member positions as whole numbers, not " + text);
        positions.push_back({(uint64)position, text});
    }
    Source source;
    int status = PrepareSource(plugin, options, args[0], &source);
    if (status != kDone) return status;
    std::vector<Member> members;
    bool missing = false;
    int32 result = ListMembers(plugin, options, source, &members, &missing);
    if (missing) return kLoadError;
    if (result != Success) return kPluginFailed;
    // The number of arguments decides, so "extract A DEST config" only reloads and does not go on
    // to fetch all members.
    if (args.size() == 2)
        for (const Member& member : members) positions.push_back({member.position, ""});

    if (!HasExport(plugin, options.ansi ? "GetFile" : "GetFileW")) return kLoadError;
    // DEST is the host's to give: a folder that cannot be made is no failure of the plug-in.
    if (!MakeFolders(args[1])) {
        fprintf(stderr, "morvhost: cannot make the folder %s\n", args[1].c_str());
        return kUsageError;
    }
    // A usage error stays the exit status; any other failure gives way to a later one.
    int exit = kDone;
    // Requests and reloads run strictly in the order given: "3 config 3" fetches member 3 under
    // the old definition, reloads, and fetches it again. The listing is not made anew after a
    // reload. A failure is noted in exit and the loop goes on.
    for (const auto& [position, arg] : positions) {
        int reloaded = kDone;
        if (RunReload(plugin, pluginPath, arg, &reloaded)) {
            if (reloaded != kDone && exit != kUsageError) exit = reloaded;
            continue;
        }
        int status = RequestMember(plugin, source, position, members, args[1], options.toMemory, options);
        if (status != kDone && exit != kUsageError) exit = status;
    }
    return exit;
}

// What one request gave, in a form that two of them can be compared in.
struct Outcome {
    // The default has to be set by the request before it is compared. A picture that failed leaves
    // bytes empty, so two failures are equal when their codes are.
    int32 result = 0;
    std::string bytes;
};

// The texts of a source path as the exports take them, kept alive for the requests.
struct SourceTexts {
    std::u16string wide;
    std::string narrow;
    RequestSource request;
};

// The counterpart of PrepareSource for the threaded comparison: it makes the same request for file
// input but neither prints nor asks IsSupported, since it also runs on the request threads, where
// printed lines would mix.
SourceTexts TextsOf(const Options& options, const std::string& path) {
    SourceTexts texts;
    texts.wide = ToUtf16(path);
    texts.narrow = HostUtf8ToAnsi(path);
    texts.request.size = (int64)options.offset;
    texts.request.flags = InputFile;
    if (options.ansi) {
        texts.request.address = texts.narrow.c_str();
        texts.request.addressBytes = texts.narrow.size() + 1;
    } else {
        texts.request.address = texts.wide.c_str();
        texts.request.addressBytes = (texts.wide.size() + 1) * sizeof(char16_t);
    }
    return texts;
}

// name: the export, GetPicture(W) or GetPreview(W).
Outcome PictureOutcome(LoadedPlugin& plugin, const char* name, const Options& options, const std::string& path) {
    SourceTexts texts = TextsOf(options, path);
    PluginBlock header;
    PluginBlock bits;
    Outcome outcome;
    // The null callback keeps this request away from gProgress, which the threads would otherwise
    // change at the same time.
    outcome.result = plugin.GetPicture(name, texts.request, &header, &bits, nullptr, 0);
    if (outcome.result != Success) return outcome;
    outcome.bytes.assign(static_cast<const char*>(header.bytes), header.size);
    // Marks where the header ends, so that the same bytes split differently do not compare as
    // equal: "AB" and "C" give "AB|C", "A" and "BC" give "A|BC".
    outcome.bytes += '|';
    outcome.bytes.append(static_cast<const char*>(bits.bytes), bits.size);
    plugin.Free(bits);
    plugin.Free(header);
    return outcome;
}

template <typename Record>
void AddMember(LoadedPlugin& plugin, const Options& options, const SourceTexts& texts, const Record& record,
               const std::string& name, Outcome* outcome) {
    // The name, the size and the result go into the compared bytes along with the content. Two
    // runs that differ only in which member failed are therefore not equal.
    outcome->bytes += name + " " + std::to_string((unsigned long long)record.fileSize) + "\n";
    PluginBlock block;
    int32 result = plugin.GetFile(options.ansi ? "GetFile" : "GetFileW", texts.request, (uint64)record.position,
                                  nullptr, 0, &block, InputFile | OutputMemory << 8, nullptr, 0);
    outcome->bytes += "GetFile " + std::to_string(result) + "\n";
    // The first member that could not be had is the request's result: a Success is then
    // a listing with every member's bytes.
    if (result != Success && outcome->result == Success) outcome->result = result;
    // A failed member adds no content and has no block to free; the caller goes on with the next
    // one.
    if (result != Success) return;
    outcome->bytes.append(static_cast<const char*>(block.bytes), block.size);
    plugin.Free(block);
}

Outcome ArchiveOutcome(LoadedPlugin& plugin, const Options& options, const std::string& path) {
    SourceTexts texts = TextsOf(options, path);
    PluginBlock listing;
    Outcome outcome;
    outcome.result = plugin.GetArchiveInfo(options.ansi ? "GetArchiveInfo" : "GetArchiveInfoW", texts.request,
                                           &listing);
    if (outcome.result != Success || listing.handle == 0) return outcome;
    if (options.ansi) {
        std::vector<ArchiveFileInfo> records = plugin.Listing(listing);
        // The records are copies in the host's layout, so the listing can go back before the
        // members are fetched, and no block of the listing is held during those requests.
        plugin.Free(listing);
        for (const ArchiveFileInfo& record : records)
            AddMember(plugin, options, texts, record, std::string(record.path) + record.fileName, &outcome);
    } else {
        std::vector<ArchiveFileInfoW> records = plugin.ListingW(listing);
        plugin.Free(listing);
        for (const ArchiveFileInfoW& record : records)
            AddMember(plugin, options, texts, record, ToUtf8(record.path) + ToUtf8(record.fileName), &outcome);
    }
    return outcome;
}

// --threads with extract: the listing once, on this thread; then the threads at once, thread
// k fetching the k-th position given (the positions in turn when there are fewer; every
// member's in turn when none is given) into memory. Once all have ended, each member is
// written below DEST and one line per thread is printed, in the threads' order. Nothing is
// asked for alone first: the threads meet the archive as the listing left it.
int RunThreadedExtract(LoadedPlugin& plugin, const Options& options, const std::vector<std::string>& args) {
    if (args.size() < 2) return Usage("extract takes an archive, a folder and member positions");
    std::vector<uint64> positions;
    for (size_t i = 2; i < args.size(); i++) {
        long long position = 0;
        // Only numbers are taken here, so "config" is refused with this message: a reload has its
        // place between two requests, and the threads make theirs at once.
        if (!ReadNumber(args[i], 10, 0, LLONG_MAX, &position))
            return Usage("extract with --threads takes member positions as whole numbers, not " + args[i]);
        positions.push_back((uint64)position);
    }
    Source source;
    int status = PrepareSource(plugin, options, args[0], &source);
    if (status != kDone) return status;
    std::vector<Member> members;
    bool missing = false;
    int32 listed = ListMembers(plugin, options, source, &members, &missing);
    if (missing) return kLoadError;
    if (listed != Success) return kPluginFailed;
    if (positions.empty())
        for (const Member& member : members) positions.push_back(member.position);
    const char* name = options.ansi ? "GetFile" : "GetFileW";
    if (!HasExport(plugin, name)) return kLoadError;
    // An archive without members ends here as done. Below, the position is chosen modulo
    // positions.size(), which would divide by zero.
    if (positions.empty()) return kDone;
    if (!MakeFolders(args[1])) {
        fprintf(stderr, "morvhost: cannot make the folder %s\n", args[1].c_str());
        return kUsageError;
    }
    // Sized before the threads start, so that each one writes to its own element and the vector
    // never moves under them. The request and the positions are only read.
    std::vector<Outcome> fetched((size_t)options.threads);
    HostRunOnThreads(options.threads, [&](int k) {
        PluginBlock block;
        Outcome& outcome = fetched[(size_t)k];
        // With positions 4 and 9 and three threads, the threads fetch 4, 9 and 4 again. Two of
        // them then ask for the same member at once, and its file is written twice below.
        outcome.result = plugin.GetFile(name, source.request, positions[(size_t)k % positions.size()], nullptr, 0,
                                        &block, source.request.flags | OutputMemory << 8, nullptr, 0);
        if (outcome.result != Success) return;
        // The bytes are copied out on the thread itself, so that its block can be freed right
        // there and the file written later without the plug-in.
        outcome.bytes.assign(static_cast<const char*>(block.bytes), block.size);
        plugin.Free(block);
    });
    int exit = kDone;
    for (size_t k = 0; k < fetched.size(); k++) {
        uint64 position = positions[k % positions.size()];
        printf("thread %zu: %s %llu: %d %s\n", k + 1, name, (unsigned long long)position, fetched[k].result,
               ResultName(fetched[k].result));
        if (fetched[k].result != Success) {
            // Does not replace a kUsageError from a thread before it, while the failed write below
            // replaces a kPluginFailed. The status is thus the same in whatever order the two
            // occur.
            if (exit == kDone) exit = kPluginFailed;
            continue;
        }
        if (WriteFetchedMember(args[1], members, position, fetched[k].bytes.data(), fetched[k].bytes.size()) != kDone)
            exit = kUsageError;
    }
    return exit;
}

// --threads: every source alone, then the threads at once, each checked against its source alone.
int RunThreads(LoadedPlugin& plugin, const Options& options, const std::string& command,
               const std::vector<std::string>& sources) {
    if (command == "extract") return RunThreadedExtract(plugin, options, sources);
    if (command != "picture" && command != "preview" && command != "list")
        return Usage("--threads serves picture, preview, list and extract");
    if (sources.empty()) return Usage("--threads needs one source or more");
    // The threaded requests are built by TextsOf, which knows only paths.
    if (options.memory) return Usage("--threads takes file input only");
    const char* needed = command == "picture"   ? (options.ansi ? "GetPicture" : "GetPictureW")
                         : command == "preview" ? (options.ansi ? "GetPreview" : "GetPreviewW")
                                                : (options.ansi ? "GetFile" : "GetFileW");
    if (!HasExport(plugin, needed)) return kLoadError;
    // The same function makes the request alone and on the threads, so a difference between two
    // outcomes comes from the plug-in or the files and not from how it was asked.
    auto request = [&](const std::string& path) {
        return command == "list" ? ArchiveOutcome(plugin, options, path) : PictureOutcome(plugin, needed, options, path);
    };
    std::vector<Outcome> alone;
    // All sources are asked for before any thread starts: these outcomes are the measure for the
    // threads. One that fails alone is kept as well, with its code.
    for (const std::string& source : sources) alone.push_back(request(source));
    std::vector<Outcome> together((size_t)options.threads);
    // With three sources and five threads, the threads take sources 1, 2, 3, 1 and 2. The check
    // below finds the expected outcome by the same remainder, so the two must stay alike.
    HostRunOnThreads(options.threads, [&](int k) { together[(size_t)k] = request(sources[(size_t)k % sources.size()]); });
    int exit = kDone;
    for (size_t k = 0; k < together.size(); k++) {
        const Outcome& expected = alone[k % sources.size()];
        bool same = together[k].result == expected.result && together[k].bytes == expected.bytes;
        printf("thread %zu: %d %s, %s\n", k + 1, together[k].result, ResultName(together[k].result),
               same ? "as alone" : "not as alone");
        // A request that fails alone and on the thread alike is printed "as alone" but still
        // counts as a failure.
        if (!same || together[k].result != Success) exit = kPluginFailed;
    }
    return exit;
}

}  // namespace

int HostMain(const std::vector<std::string>& args) {
    // Here check stands as the first word and takes what follows as its own arguments. Neither it
    // nor init goes through the option loop below.
    if (!args.empty() && args[0] == "check") return RunCheck(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "init") return RunInit(std::vector<std::string>(args.begin() + 1, args.end()));
    Options options;
    size_t i = 0;
    // Ends at the first argument that does not begin with "--", which is then the plug-in. An
    // option with a value moves i on to that value, so the loop's own step passes both.
    for (; i < args.size() && args[i].compare(0, 2, "--") == 0; i++) {
        const std::string& option = args[i];
        if (option == "--help") {
            fputs(kUsage, stdout);
            fputs(kCheckUsage, stdout);
            return kDone;
        } else if (option == "--ansi") {
            options.ansi = true;
        } else if (option == "--memory") {
            options.memory = true;
        } else if (option == "--to-memory") {
            options.toMemory = true;
        } else if (option == "--info") {
            // An option that needs a value tests that one follows. As the last argument it matches
            // no branch and ends in the message about an unknown or incomplete option.
            options.info = true;
        } else if (option == "--repeat" && i + 1 < args.size()) {
            long long repeat = 0;
            if (!ReadNumber(args[++i], 10, 1, 100, &repeat)) return Usage("--repeat takes a number from 1 to 100");
            options.repeat = (int)repeat;
        } else if (option == "--reload") {
            options.reload = true;
        } else if (option == "--remove" && i + 1 < args.size()) {
            options.remove = args[++i];
        } else if (option == "--fetch" && i + 1 < args.size()) {
            options.fetchInto = args[++i];
        } else if (option == "--stop") {
            options.stop = true;
        } else if (option == "--trace") {
            options.headless.trace = true;
        } else if (option == "--bytes" && i + 1 < args.size()) {
            // Bytes from another file make sense only as memory input, so the option turns that on
            // by itself.
            options.memory = true;
            options.bytesFrom = args[++i];
        } else if (option == "--threads" && i + 1 < args.size()) {
            long long threads = 0;
            if (!ReadNumber(args[++i], 10, 1, 64, &threads)) return Usage("--threads takes a number from 1 to 64");
            options.threads = (int)threads;
        } else if (option == "--offset" && i + 1 < args.size()) {
            if (!ReadNumber(args[++i], 10, LLONG_MIN, LLONG_MAX, &options.offset))
                return Usage("--offset takes a whole number");
        } else if (option == "--answer" && i + 1 < args.size() &&
                   (args[i + 1] == "yes" || args[i + 1] == "no")) {
            // Any other word than yes or no fails the test above and is reported as an incomplete
            // option. 6 and 7 are the values that a Windows message box returns for Yes and No.
            options.headless.answer = args[++i] == "yes" ? 6 : 7;
        } else if (option == "--lcid" && i + 1 < args.size()) {
            long long lcid = 0;
            if (!ReadNumber(args[++i], 16, 0, 0xFFFFFFFFLL, &lcid))
                return Usage("--lcid takes a hexadecimal locale identifier, such as 411");
            options.headless.lcid = lcid;
        } else {
            return Usage("unknown or incomplete option " + option);
        }
    }
    // i stands on the plug-in, so i + 2 is the least number of arguments for a plug-in and a
    // command.
    if (i + 2 > args.size()) return Usage("a plug-in and a command are needed");
    const std::string& path = args[i];
    const std::string& command = args[i + 1];
    std::vector<std::string> rest(args.begin() + (long)i + 2, args.end());
    // Options go before the plug-in: one written after the command would otherwise be taken
    // as a path or a member position ("extract A DEST --to-memory" fetching member 0 to disk).
    for (const std::string& arg : rest)
        if (arg.compare(0, 2, "--") == 0) return Usage("options come before the plug-in: " + arg);
    // Written after the plug-in like every other command.
    if (command == "check") {
        if (!rest.empty()) return Usage("check after a plug-in takes no arguments");
        // Handed over as a path, before OpenPlugin is reached, so the options read above have no
        // effect on it.
        return RunCheck({path});
    }
    static const char* const kCommands[] = {"info", "supports", "config",   "picture", "pictureinfo",
                                            "preview", "list",  "fileinfo", "extract"};
    bool known = false;
    // The name is checked before the plug-in is loaded, so a typing error does not run any of its
    // code. The last branch of the dispatch below takes whatever is left as config and relies on
    // this check: a new command needs an entry here and a branch there.
    for (const char* name : kCommands) known = known || command == name;
    if (!known) return Usage("unknown command " + command);
    if ((command == "info" || command == "config") && !rest.empty())
        return Usage(command + " takes no arguments");

    // The trace reaches standard error as the plug-in writes it: what this program
    // prints goes out at once too, so that the two stay in order on one stream.
    if (options.headless.trace) setvbuf(stdout, nullptr, _IONBF, 0);
    std::string error;
    // morvhost's or morvemu's loader, whichever this program was linked with.
    std::unique_ptr<LoadedPlugin> loaded = OpenPlugin(path, options.headless, &error);
    if (loaded == nullptr) {
        fprintf(stderr, "morvhost: %s\n", error.c_str());
        return kLoadError;
    }
    LoadedPlugin& plugin = *loaded;
    // Has to be set before the first request, because the callback has no access to Options.
    gProgressAnswer = options.stop ? 1 : 0;
    int status;
    // Comes before the tests of the command, so with --threads every command goes to RunThreads,
    // which refuses those that it does not serve.
    if (options.threads > 0)
        status = RunThreads(plugin, options, command, rest);
    else if (command == "info")
        status = RunInfo(plugin, options);
    else if (command == "supports")
        status = RunSupports(plugin, options, rest);
    else if (command == "picture" || command == "preview")
        status = RunPicture(plugin, options, rest, command == "preview");
    else if (command == "pictureinfo")
        status = RunPictureInfo(plugin, options, rest);
    else if (command == "list")
        status = RunList(plugin, options, rest);
    else if (command == "fileinfo")
        status = RunFileInfo(plugin, options, rest);
    else if (command == "extract")
        status = RunExtract(plugin, options, path, rest);
    else
        status = RunConfig(plugin);
    // Pushes out buffered lines while the plug-in is still loaded; it is released when loaded goes
    // out of scope at the return.
    fflush(stdout);
    return status;
}
