// morvbench: measures the plug-ins inside one host process, each measure against a
// baseline that does the same outside work without the plug-in: the same converter or
// archiver started and waited for by the plug-ins' own launcher (core/launcher.cpp, over
// the seam of core/sys.h), plus one read of what it wrote into memory (for archives: one
// enumeration, and one read of every file when the measure fetches them). Each pair runs
// alternately, after one warm-up of each, and the table gives each side's minimum and
// median and the ratio of each pair's times, as minimum and median. Figures only: nothing
// here passes or fails.
//
//   morvbench prepare SCRATCH FIXTOOL
//       writes the inputs and definition files below SCRATCH (the plug-ins are copied
//       there by bench/run.sh: image/, archive/ and types/ each hold one, cache/ both);
//   morvbench [--runs N] SCRATCH MEASURE...
//       runs the measures and prints one table row each;
//   morvbench peak SCRATCH FIXTOOL plugin|cached|baseline
//       one 50 MB picture request in a fresh process, and how far it raised the peak of
//       the process's memory (cached: with the plug-in that keeps converted pictures);
//   morvbench trace SCRATCH FIXTOOL
//       what the debug trace costs a request, with nobody listening and with a listener
//       (MORVANE_TRACE set; natively its lines go to /dev/null, under wine to wine's debug
//       channel, which prints nothing), and one trace point alone: a table of its own;
//   morvbench [--runs N] revisit SCRATCH FIXTOOL
//       a host that goes round 8 archives extracted whole (and then 9), and round folders
//       of 50 and 512 listed archives, for a listing and a cover each, through the archive
//       plug-in with the cache as it is by default: how many commands each round runs, how
//       long it takes and how far the first round grew the memory: a table of its own;
//   morvbench cover SCRATCH FIXTOOL
//       the bytes that a listing and a cover of the 200 MB zip leave in the plug-in's work
//       folder, against the cover's size;
//   morvbench [--runs N] cost SCRATCH FIXTOOL
//       what a command costs through the plug-in over the same command run directly, by
//       the system's own start and one blocking wait (posix_spawn and waitpid natively,
//       CreateProcessW and WaitForSingleObject under wine), without the plug-ins' launcher:
//       a tiny archive listed (its listing read from the command's standard output) and a
//       tiny picture converted (and read into memory): a table of its own. Both plug-ins
//       keep nothing there (ArchiveCache=0, PictureCache=0), so that every request runs its
//       command, as the direct side does; the default settings would answer all but the
//       first from what they keep.
//   morvbench listpeak SCRATCH FIXTOOL wide|ansi|walk|baseline
//       one listing of 100,000 members in a fresh process, and how far it raised the peak
//       of the process's memory, against the host's block (ListPeak says which listing).
//
// The measures list-page-7z and list-cover-200m and cover go through the 7-Zip type of the
// sample definition file (shipped/, which bench/run.sh lays out with the archives: the zip
// listed.zip and the 7z files solid-50.7z, solid-200.7z and flat-200.7z) with its settings
// at their defaults, and their baselines run 7-Zip directly: MORVBENCH_SEVENZIP names its
// program (7zz natively, 7za.exe under wine).
//
// The measures of kept pictures and previews compare the plug-in with itself: the
// baseline is one picture request that converts (but for the first request with the
// default settings, whose baseline is the floor). image/ keeps no pictures (PictureCache=0),
// so that every request of the other measures converts as its baseline does; cache/ keeps
// them within kCacheMegabytes, and is loaded afresh where a request must find none kept.
//
// Paths are in the form of the system that runs morvbench (Z:\... under wine).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "../core/host_interface.h"
#include "../core/command_output.h"
#include "../core/definition.h"
#include "../core/launcher.h"
#include "../core/plugin.h"
#include "../core/sys.h"
#include "../core/text.h"
#include "../core/trace.h"
#include "../host/host_platform.h"
#include "../host/wide_exports.h"
#include "../host/utf.h"
#include "../host/whole_file.h"

// The baselines start their commands through the core's launcher, whose boxes carry this caption.
const PluginIdentity kPluginIdentity = {"00IN", "morvbench", u"morvbench", nullptr, nullptr};

namespace {

#if defined(_WIN32)
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

// ---- Inputs ----

const uint32 kTypes = 10000;
const uint32 kCacheMegabytes = 128;  // the plug-in's default budget, written out
const uint32 kListedFiles = 100000;
const uint32 kSideMembers = 200;
const size_t kSideMemberBytes = 10000;
const uint32 kRevisited = 8;  // the archives extracted whole that the cache keeps by default
const uint32 kRevisitedListings[] = {50, 512};  // folders of listed archives; 512 are kept by default
const uint32 kRevisitedListingMembers = 100;  // each listed archive's members, a cover among them
// The tiny archive of the measure of a command's cost, as its listing command prints it.
const char kTinyListing[] = "a.txt\t5\t2024-01-02 03:04:05\nsub/b.txt\t5\t2024-01-02 03:04:05\nc.txt\t5\t2024-01-02 03:04:05\n";
const uint32 kTinyMembers = 3;

void Put16(std::string* out, uint32 value) {
    out->push_back((char)(value & 0xFF));
    out->push_back((char)((value >> 8) & 0xFF));
}
void Put32(std::string* out, uint32 value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    bool written = WriteWholeFile(path, {{bytes.data(), bytes.size()}});
    if (!written) fprintf(stderr, "morvbench: cannot write %s\n", path.c_str());
    return written;
}

// A 24-bit bitmap of width x height with a pattern in its bits.
std::string Bitmap24(uint32 width, uint32 height) {
    uint32 stride = (width * 3 + 3) / 4 * 4;
    std::string out = "BM";
    Put32(&out, 54 + stride * height);
    Put32(&out, 0);
    Put32(&out, 54);
    Put32(&out, 40);
    Put32(&out, width);
    Put32(&out, height);
    Put16(&out, 1);
    Put16(&out, 24);
    Put32(&out, 0);
    Put32(&out, stride * height);
    Put32(&out, 3780);
    Put32(&out, 3780);
    Put32(&out, 0);
    Put32(&out, 0);
    out.resize(54 + (size_t)stride * height);
    for (size_t i = 54; i < out.size(); i++) out[i] = (char)(i * 131 + i / 4099);
    return out;
}

// A ustar archive of the given files (name, size); each file holds a pattern.
std::string Tar(const std::vector<std::pair<std::string, size_t>>& files) {
    std::string out;
    for (const auto& file : files) {
        char header[512] = {};
        snprintf(header, 100, "%s", file.first.c_str());
        snprintf(header + 100, 8, "0000644");
        snprintf(header + 108, 8, "0000000");
        snprintf(header + 116, 8, "0000000");
        snprintf(header + 124, 12, "%011llo", (unsigned long long)file.second);
        snprintf(header + 136, 12, "%011o", 1600000000u);
        header[156] = '0';
        memcpy(header + 257, "ustar", 6);
        memcpy(header + 263, "00", 2);
        memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : std::string(header, 512)) sum += c;
        snprintf(header + 148, 8, "%06o", sum);
        out.append(header, 512);
        size_t start = out.size();
        out.resize(start + (file.second + 511) / 512 * 512, '\0');
        for (size_t i = 0; i < file.second; i++) out[start + i] = (char)('a' + (i + start / 512) % 26);
    }
    out.append(1024, '\0');
    return out;
}

// Members in folders of at most 1000 entries: d0/f0 ... d99/f999.
std::vector<std::pair<std::string, size_t>> Members(uint32 count, size_t size) {
    std::vector<std::pair<std::string, size_t>> files;
    for (uint32 i = 0; i < count; i++)
        files.emplace_back("d" + std::to_string(i / 1000) + "/f" + std::to_string(i % 1000), size);
    return files;
}

// The converter and archiver lines name fixtool; hidden, and their exit code checked.
int Prepare(const std::string& scratch, const std::string& fixtool) {
    const std::string s = scratch + kSeparator;
    const std::string convert = "&>\"" + fixtool + "\" copy \"%src%\" \"%dst%\"\r\n";
    // The preview: a tool that writes a 256 x 256 bitmap without decoding the picture, as
    // one that takes out the thumbnail a camera wrote does.
    const std::string preview = "[preview]\r\n&>\"" + fixtool + "\" bmp \"%dst%\" 256 256 24\r\n";
    bool ok = WriteFileBytes(s + "image" + kSeparator + "morvimg.cfg",
                             "PictureCache=0\r\n:Bitmaps copied as they are\r\n*.bench\r\n" + convert + preview) &&
              WriteFileBytes(s + "cache" + kSeparator + "morvimg.cfg",
                             // EnableGetPictureInfo: the size is the converted picture's, never
                             // its first line (the plug-in does not take it there).
                             "PictureCache=" + std::to_string(kCacheMegabytes) +
                                 "\r\nEnableGetPictureInfo\r\n:Bitmaps copied as they are\r\n*.bench\r\n" +
                                 convert +
                                 // A converter that takes a second, as a slow decoder does.
                                 ":Bitmaps copied after a second\r\n*.slow\r\n&>\"" + fixtool + "\" sleep 1000\r\n" +
                                 convert) &&
              // An extraction of 100,000 files may take longer than the default deadline.
              // The last archive alone is kept, so that every request of the measures
              // extracts, as the baselines do.
              WriteFileBytes(s + "archive" + kSeparator + "morvarc.cfg",
                             "CommandTimeout=0\r\nArchiveCache=0\r\n:Tape archives\r\n*.tar\r\n&>\"" + fixtool +
                                 "\" untar \"%src%\" \"%dst%\"\r\n") &&
              // A tiny archive listed by a command's standard output, listed afresh by every
              // request: what a command costs through the plug-in.
              WriteFileBytes(s + "command" + kSeparator + "morvarc.cfg",
                             "ArchiveCache=0\r\n:Listed archives\r\n*.lst\r\n!tabs &>\"" + fixtool +
                                 "\" print \"%src%\"\r\n!member &>\"" + fixtool + "\" tree \"%dst%\" \"%member%=hello\"\r\n") &&
              // The cache as it is by default. Each run of the block adds a line to
              // commands.txt in the temporary folder, two levels above the archive's folder.
              // Listed archives: the listing command and each member command add a line too.
              WriteFileBytes(s + "cache" + kSeparator + "morvarc.cfg",
                             ":Tape archives\r\n*.tar\r\n&>\"" + fixtool + "\" untar \"%src%\" \"%dst%\"\r\n>\"" +
                                 fixtool + "\" tally \"%dst%\\..\\..\\commands.txt\" \"%src%\"\r\n" +
                                 ":Listed archives\r\n*.lst\r\n!tabs &>\"" + fixtool +
                                 "\" tally \"%dst%\\..\\..\\commands.txt\" listed print \"%src%\"\r\n!member &>\"" +
                                 fixtool + "\" tally \"%dst%\\..\\..\\commands.txt\" fetched tree \"%dst%\" " +
                                 "\"%member%=hello\"\r\n");
    // The same zip type with the settings a user gets without writing any, for the zip of
    // 100,000 members: every request names another link to it (ManyMembersZip), so that
    // each lists, as the baseline does, with the cache as it is by default.
    const char* sevenZip = getenv("MORVBENCH_SEVENZIP");
    if (sevenZip != nullptr && sevenZip[0] != 0) {
        std::string program = std::string("\"") + sevenZip + "\"";
        ok = ok && WriteFileBytes(s + "lean" + kSeparator + "morvarc.cfg",
                                  ":Zip archives listed by 7-Zip\r\n*.zip\r\n!slt &>" + program +
                                      " l -slt -ba -sccUTF-8 \"%src%\"\r\n!member &>" + program +
                                      " x -y -bso0 -bsp0 \"%src%\" -o\"%dst%\" -- \"%member%\"\r\n");
    }
    std::string types;
    for (uint32 i = 1; i <= kTypes; i++) {
        std::string n = std::to_string(i);
        types += ":Pictures of kind " + n + "\r\n*.k" + n + ";*.kk" + n + "\r\n&>convert" + n +
                 " \"%src%\" \"%dst%\"\r\n";
    }
    ok = ok && WriteFileBytes(s + "types" + kSeparator + "morvimg.cfg", types);
    ok = ok && WriteFileBytes(s + "tiny-a.lst", kTinyListing) && WriteFileBytes(s + "tiny-b.lst", kTinyListing) &&
         WriteFileBytes(s + "picture-tiny.bench", Bitmap24(16, 16));
    ok = ok && WriteFileBytes(s + "picture-100k.bench", Bitmap24(184, 184)) &&
         WriteFileBytes(s + "picture-50m.bench", Bitmap24(4096, 4096)) &&
         WriteFileBytes(s + "picture-50m.slow", Bitmap24(4096, 4096));
    // Each archive twice, under two names, so that alternate requests miss the cache.
    const struct {
        const char* name;
        uint32 count;
        size_t size;
    } archives[] = {{"members-1000", 1000, 1000}, {"members-100x1m", 100, 1 << 20}, {"files-100000", kListedFiles, 0}};
    for (const auto& archive : archives) {
        std::string tar = Tar(Members(archive.count, archive.size));
        ok = ok && WriteFileBytes(s + archive.name + "-a.tar", tar) && WriteFileBytes(s + archive.name + "-b.tar", tar);
    }
    // Four archives extracted side by side, four copies of each: the threads take two of
    // them in turn and the baseline the other two, so that every request extracts.
    std::string side = Tar(Members(kSideMembers, kSideMemberBytes));
    for (uint32 n = 1; n <= 4; n++)
        for (const char* copy : {"a", "b", "c", "d"})
            ok = ok && WriteFileBytes(s + "side-" + std::to_string(n) + "-" + copy + ".tar", side);
    // The archives a host goes round: one more than the cache keeps.
    std::string revisited = Tar(Members(100, 1000));
    for (uint32 n = 1; n <= kRevisited + 1; n++)
        ok = ok && WriteFileBytes(s + "revisit-" + std::to_string(n) + ".tar", revisited);
    // A folder of listed archives, as many as the largest one gone round: each lists its
    // cover first (5 bytes, as its member command writes it) and pages after it.
    std::string listing = "cover.txt\t5\t2024-01-02 03:04:05\n";
    for (uint32 n = 1; n < kRevisitedListingMembers; n++)
        listing += "pages/" + std::to_string(n) + ".txt\t5\t2024-01-02 03:04:05\n";
    for (uint32 n = 1; n <= kRevisitedListings[1]; n++)
        ok = ok && WriteFileBytes(s + "revisit-" + std::to_string(n) + ".lst", listing);
    return ok ? 0 : 1;
}

// ---- Baselines, through the seam ----

// The deadlines of the two definition files that prepare writes.
const uint32 kPictureDeadline = kProcessEndWait;
const uint32 kArchiveDeadline = 0;

// Starts the command line as the plug-ins start it, as a hidden "&" command (the program
// named with its folder), through the plug-ins' own launcher.
bool RunCommand(const std::string& line, uint32 deadline) {
    std::u16string command = u"&>" + ToUtf16(line);
    return LaunchCommand(&command[0], deadline) == Success;
}

// One read of the whole file into a new block, as a host holds a picture or a member.
bool ReadIntoMemory(const std::u16string& path) {
    SysHandle file = SysCreateFile(path.c_str(), SysGenericRead, SysShareRead | SysShareWrite, SysOpenExisting,
                                   SysFlagSequentialScan);
    if (file == SYS_INVALID_HANDLE) return false;
    uint32 high = 0;
    uint32 size = SysGetFileSize(file, &high);
    void* block = SysLocalAlloc(size, 0);
    uint32 got = 0;
    bool read = block != nullptr && SysReadFile(file, block, size, &got) && got == size;
    SysCloseHandle(file);
    if (block != nullptr) SysLocalFree(block);
    return read;
}

bool WriteFromMemory(const std::u16string& path, const std::string& bytes) {
    SysHandle file = SysCreateFile(path.c_str(), SysGenericWrite, 0, SysCreateNew, SysAttrNormal);
    if (file == SYS_INVALID_HANDLE) return false;
    uint32 put = 0;
    bool written = SysWriteFile(file, bytes.data(), (uint32)bytes.size(), &put) && put == bytes.size();
    SysCloseHandle(file);
    return written;
}

// Calls onFile for every file below the folder, depth first; with removeFolders each
// folder, the top one included, is removed once its entries have been visited.
void WalkTree(const std::u16string& folder, const std::function<void(const std::u16string&)>& onFile,
              bool removeFolders) {
    SysFindData* entry = new SysFindData;
    SysHandle search = SysFindFirstFile((folder + u"\\*").c_str(), entry);
    if (search != SYS_INVALID_HANDLE) {
        do {
            std::u16string name = entry->name;
            if (name == u"." || name == u"..") continue;
            if (entry->attributes & SysAttrDirectory)
                WalkTree(folder + u"\\" + name, onFile, removeFolders);
            else
                onFile(folder + u"\\" + name);
        } while (SysFindNextFile(search, entry));
        SysFindClose(search);
    }
    delete entry;
    if (removeFolders) SysRemoveDirectory(folder.c_str());
}

// Every file below the folder: counted, and read into memory when asked.
uint32 Enumerate(const std::u16string& folder, bool read) {
    uint32 files = 0;
    WalkTree(folder, [&](const std::u16string& file) { files += !read || ReadIntoMemory(file); }, false);
    return files;
}

void RemoveTree(const std::u16string& folder) {
    WalkTree(folder, [](const std::u16string& file) { SysDeleteFile(file.c_str()); }, true);
}

std::u16string TempFolder() {
    char16_t folder[kPathUnits];
    uint32 length = SysGetTempPath(kPathUnits, folder);
    return std::u16string(folder, length < kPathUnits ? length : 0);
}

// ---- The plug-ins ----

#if defined(_WIN32)
std::string PluginFile(const char* name) { return std::string(name) + ".sph"; }
#else
std::string PluginFile(const char* name) { return std::string(name) + ".so"; }
#endif

struct Plugin : WideExports {
    void* module = nullptr;
};

bool Load(const std::string& path, Plugin* plugin) {
    std::string error;
    plugin->module = HostLoadPlugin(path, &error);
    if (plugin->module == nullptr || !HostApplyHeadless(plugin->module, HeadlessOptions(), &error)) {
        fprintf(stderr, "morvbench: cannot load %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    void* module = plugin->module;
    static_cast<WideExports&>(*plugin) = BindWideExports([=](const char* name) { return HostFindExport(module, name); });
    return plugin->isSupportedW != nullptr;
}

void Unload(Plugin* plugin) {
    if (plugin->module != nullptr) HostUnloadPlugin(plugin->module);
    plugin->module = nullptr;
}

// One picture request as a host makes it: the type query on the path, then the request
// with the path or the bytes (with info, GetPictureInfoW first, as a viewer asks for the
// size; with preview through GetPreviewW); the blocks are freed unread.
bool RequestPicture(const Plugin& plugin, const std::u16string& path, const std::string* bytes, bool info = false,
                    bool preview = false) {
    if (!plugin.isSupportedW(path.c_str(), 0)) return false;
    if (info) {
        PictureInfo size = {};
        if (plugin.getPictureInfoW == nullptr || plugin.getPictureInfoW(path.c_str(), 0, InputFile, &size) != Success)
            return false;
    }
    GetPictureFn get = preview ? plugin.getPreviewW : plugin.getPictureW;
    if (get == nullptr) return false;
    void* header = nullptr;
    void* bits = nullptr;
    int32 result = bytes != nullptr
                       ? get(bytes->data(), (intptr)bytes->size(), InputMemory, &header, &bits, nullptr, 0)
                       : get(path.c_str(), 0, InputFile, &header, &bits, nullptr, 0);
    if (result != Success) return false;
    HostLocalFree(plugin.module, header);
    HostLocalFree(plugin.module, bits);
    return true;
}

// The listing, and with fetch every member into memory.
bool RequestArchive(const Plugin& plugin, const std::u16string& path, bool fetch, uint32 members) {
    if (!plugin.isSupportedW(path.c_str(), 0)) return false;
    void* listing = nullptr;
    if (plugin.getArchiveInfoW(path.c_str(), 0, InputFile, &listing) != Success) return false;
    uint32 listed = (uint32)(HostLocalSize(plugin.module, listing) / sizeof(ArchiveFileInfoW)) - 1;
    HostLocalFree(plugin.module, listing);
    for (uint32 position = 0; fetch && position < listed; position++) {
        void* block = nullptr;
        if (plugin.getFileW(path.c_str(), position, &block, InputFile | OutputMemory << 8, nullptr, 0) != Success)
            return false;
        HostLocalFree(plugin.module, block);
    }
    return listed == members;
}

// ---- Timing ----

double Seconds(const std::function<bool()>& work, bool* failed) {
    auto start = std::chrono::steady_clock::now();
    if (!work()) *failed = true;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Runs ours and the baseline alternately, after one warm-up of each, and prints the row.
// Around each run of ours, setUp and tearDown (when given) are called out of the time;
// before each run of the baseline, baseSetUp likewise.
bool Compare(const char* measure, int runs, const std::function<bool()>& ours, const std::function<bool()>& baseline,
             const std::function<bool()>& setUp = nullptr, const std::function<void()>& tearDown = nullptr,
             const std::function<bool()>& baseSetUp = nullptr) {
    bool failed = false;
    auto timeOurs = [&] {
        if (setUp && !setUp()) {
            failed = true;
            return 0.0;
        }
        double seconds = Seconds(ours, &failed);
        if (tearDown) tearDown();
        return seconds;
    };
    auto timeBaseline = [&] {
        if (baseSetUp && !baseSetUp()) {
            failed = true;
            return 0.0;
        }
        return Seconds(baseline, &failed);
    };
    timeOurs();
    timeBaseline();
    std::vector<double> own, base, ratio;
    for (int i = 0; i < runs && !failed; i++) {
        own.push_back(timeOurs());
        base.push_back(timeBaseline());
        ratio.push_back(own.back() / base.back());
    }
    if (failed) {
        printf("| %s | failed | | | | | |\n", measure);
        fflush(stdout);
        return false;
    }
    printf("| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |\n", measure, 1000 * Min(own), 1000 * Median(own),
           1000 * Min(base), 1000 * Median(base), Min(ratio), Median(ratio));
    fflush(stdout);
    return true;
}

// ---- Measures ----

struct Bench {
    std::string scratch;  // with its separator at the end
    std::string fixtool;
    std::u16string temp;  // the temporary folder, ending in a backslash
    int runs = 7;
    Plugin image;
    Plugin archive;
    Plugin cached;  // cache/: keeps converted pictures
};

// The command line that the definition file gives for the same work.
std::string FixtoolLine(const Bench& bench, const char* verb, const std::u16string& from, const std::u16string& to) {
    return "\"" + bench.fixtool + "\" " + verb + " \"" + ToUtf8(from.c_str()) + "\" \"" + ToUtf8(to.c_str()) + "\"";
}

// The floor of a picture request of a file: the converter and one read of what it wrote.
bool ConvertAndRead(const Bench& bench, const std::u16string& path) {
    const std::u16string output = bench.temp + u"baseline.bmp";
    bool ok = RunCommand(FixtoolLine(bench, "copy", path, output), kPictureDeadline) && ReadIntoMemory(output);
    SysDeleteFile(output.c_str());
    return ok;
}

bool Picture(Bench& bench, const char* name, bool memory, bool spill) {
    const std::string file = bench.scratch + name + ".bench";
    const std::u16string path = ToUtf16(file);
    std::string bytes;
    if (memory && !ReadWholeFile(file, &bytes)) return false;
    // Memory input whose recorded path is gone: the plug-in spills the bytes to a file.
    const std::u16string recorded = spill ? ToUtf16(bench.scratch + "gone" + kSeparator + name + ".bench") : path;
    const std::u16string output = bench.temp + u"baseline.bmp";
    const std::u16string spilled = bench.temp + u"baseline.bench";
    auto ours = [&] { return RequestPicture(bench.image, recorded, memory ? &bytes : nullptr); };
    // The baseline writes the bytes into a file too where the plug-in must: a converter
    // reads files only.
    auto baseline = [&] {
        bool ok = !spill || WriteFromMemory(spilled, bytes);
        ok = ok && RunCommand(FixtoolLine(bench, "copy", spill ? spilled : path, output), kPictureDeadline);
        ok = ok && ReadIntoMemory(output);
        SysDeleteFile(output.c_str());
        if (spill) SysDeleteFile(spilled.c_str());
        return ok;
    };
    std::string measure = std::string("picture ") + name +
                          (!memory ? ", file input" : spill ? ", memory input, spill file" : ", memory input, recorded path");
    return Compare(measure.c_str(), bench.runs, ours, baseline);
}

// The plug-in of cache/ loaded afresh, keeping nothing, with its definition file read.
bool ReloadCached(Bench& bench, const std::u16string& path) {
    Unload(&bench.cached);
    return Load(bench.scratch + "cache" + kSeparator + PluginFile("morvimg"), &bench.cached) &&
           bench.cached.isSupportedW(path.c_str(), 0) == 1;
}

// Kept pictures with the default settings, file input:
// - the first request of the picture (nothing kept, so it is kept now) against the floor,
//   the converter and one read;
// - against that first request: the size, then the picture, as a viewer asks (with
//   EnableGetPictureInfo, so that the size is the converted picture's), and the picture
//   asked for again while it is kept; for picture-50m also with a converter that takes a
//   second.
bool PictureCache(Bench& bench, const char* name) {
    bool ok = true;
    for (const char* extension : {".bench", ".slow"}) {
        const bool slow = extension[1] == 's';
        if (slow && strcmp(name, "picture-50m") != 0) continue;
        const std::u16string path = ToUtf16(bench.scratch + name + extension);
        auto fresh = [&] { return ReloadCached(bench, path); };
        auto first = [&] { return RequestPicture(bench.cached, path, nullptr); };
        const std::string converter = slow ? ", a converter of a second" : "";
        std::string measure;
        if (!slow) {
            measure = std::string("picture ") + name + ", file input, default settings (kept), against the floor";
            ok = ok && Compare(measure.c_str(), bench.runs, first, [&] { return ConvertAndRead(bench, path); }, fresh);
            measure = std::string("info + picture ") + name + ", against the first picture request";
            ok = ok && Compare(measure.c_str(), bench.runs,
                               [&] { return RequestPicture(bench.cached, path, nullptr, true); }, first, fresh, nullptr,
                               fresh);
        }
        // Before each revisit the picture is asked for once, out of the time, so that it is
        // kept whatever the baseline's reload let go of.
        measure = std::string("revisit ") + name + converter + " within the budget, against the first picture request";
        ok = ok &&
             Compare(measure.c_str(), bench.runs, first, first, [&] { return fresh() && first(); }, nullptr, fresh);
    }
    Unload(&bench.cached);
    return ok;
}

// A preview by the type's [preview] block against the full picture, both converted (image/
// keeps nothing).
bool Preview(Bench& bench, const char* name) {
    const std::u16string path = ToUtf16(bench.scratch + name + ".bench");
    std::string measure = std::string("preview ") + name + " (256 x 256), against the picture request";
    return Compare(measure.c_str(), bench.runs, [&] { return RequestPicture(bench.image, path, nullptr, false, true); },
                   [&] { return RequestPicture(bench.image, path, nullptr); });
}

// Archives: each request takes the other copy of the archive, so that it misses the
// cache and extracts (removing the previous extraction first, as the plug-in does);
// the baseline removes its previous extraction likewise.
bool Archive(Bench& bench, const char* name, const char* measure, uint32 members, bool fetch) {
    const std::u16string copies[2] = {ToUtf16(bench.scratch + name + "-a.tar"), ToUtf16(bench.scratch + name + "-b.tar")};
    const std::u16string folder = bench.temp + u"baseline.tmp";
    int oursTurn = 0, baseTurn = 0;
    auto ours = [&] { return RequestArchive(bench.archive, copies[oursTurn++ % 2], fetch, members); };
    auto baseline = [&] {
        RemoveTree(folder);
        bool ok = SysCreateDirectory(folder.c_str()) &&
                  RunCommand(FixtoolLine(bench, "untar", copies[baseTurn++ % 2], folder), kArchiveDeadline);
        return ok && Enumerate(folder, fetch) == members;
    };
    bool done = Compare(measure, bench.runs, ours, baseline);
    RemoveTree(folder);
    return done;
}

// Four different archives listed by four threads at once, against one thread listing the
// same four in turn: both through the plug-in, which keeps the last archive only here, and
// each side on copies of its own, so that every request extracts.
bool SideBySide(Bench& bench) {
    auto copy = [&](uint32 n, const char* which) {
        return ToUtf16(bench.scratch + "side-" + std::to_string(n + 1) + "-" + which + ".tar");
    };
    int oursTurn = 0, baseTurn = 0;
    auto ours = [&] {
        const char* which = oursTurn++ % 2 == 0 ? "a" : "b";
        bool ok[4] = {false, false, false, false};
        HostRunOnThreads(4, [&](int k) { ok[k] = RequestArchive(bench.archive, copy((uint32)k, which), false, kSideMembers); });
        return ok[0] && ok[1] && ok[2] && ok[3];
    };
    auto baseline = [&] {
        const char* which = baseTurn++ % 2 == 0 ? "c" : "d";
        bool ok = true;
        for (uint32 n = 0; n < 4; n++) ok = ok && RequestArchive(bench.archive, copy(n, which), false, kSideMembers);
        return ok;
    };
    return Compare("4 archives of 200 members of 10,000 bytes: 4 threads at once, against one thread in turn",
                   bench.runs, ours, baseline);
}

// Lines of the temporary folder's commands.txt: the blocks that ran so far.
uint32 CommandsRun(const Bench& bench) {
    // Through the seam: the temporary folder is named as the plug-ins name it.
    SysHandle file = SysCreateFile((bench.temp + u"commands.txt").c_str(), SysGenericRead, SysShareRead | SysShareWrite,
                                   SysOpenExisting, SysAttrNormal);
    if (file == SYS_INVALID_HANDLE) return 0;
    uint32 high = 0;
    std::string text(SysGetFileSize(file, &high), '\0');
    uint32 got = 0;
    if (!text.empty() && !SysReadFile(file, &text[0], (uint32)text.size(), &got)) got = 0;
    SysCloseHandle(file);
    return (uint32)std::count(text.begin(), text.begin() + got, '\n');
}

// One round of a host over the archives revisit-1 ... revisit-N with the extension: for
// each, the listing and its first member (the cover) into memory. The commands it ran, or
// -1 when a request failed.
int RevisitRound(const Bench& bench, const Plugin& plugin, const char* extension, uint32 archives, double* seconds) {
    uint32 before = CommandsRun(bench);
    bool failed = false;
    *seconds = Seconds([&] {
        for (uint32 n = 1; n <= archives; n++) {
            std::u16string path = ToUtf16(bench.scratch + "revisit-" + std::to_string(n) + extension);
            void* listing = nullptr;
            void* cover = nullptr;
            // A failed request is named on standard error, with the export's result, so
            // that a round that fails now and then can be traced to its request.
            const char* call = "IsSupportedW";
            int result = plugin.isSupportedW(path.c_str(), 0) == 1 ? Success : UnknownFormat;
            if (result == Success) {
                call = "GetArchiveInfoW";
                result = plugin.getArchiveInfoW(path.c_str(), 0, InputFile, &listing);
            }
            if (result == Success) {
                call = "GetFileW";
                result = plugin.getFileW(path.c_str(), 0, &cover, InputFile | OutputMemory << 8, nullptr, 0);
            }
            if (result != Success) {
                if (listing != nullptr) HostLocalFree(plugin.module, listing);
                fprintf(stderr, "morvbench: revisit: archive %u of %u (%s): %s returned %d\n", n, archives,
                        ToUtf8(path.c_str()).c_str(), call, result);
                return false;
            }
            HostLocalFree(plugin.module, listing);
            HostLocalFree(plugin.module, cover);
        }
        return true;
    }, &failed);
    return failed ? -1 : (int)(CommandsRun(bench) - before);
}

uint64 CurrentMemory();

// A host going round 8 archives extracted whole, and then 9, and round folders of 50 and
// 512 listed archives, through the plug-in with the cache as it is by default, freshly
// loaded for each: the commands of its first round and of every later one, and how far the
// first round grew the process's memory (the lists that the plug-in keeps, mostly).
int Revisit(Bench& bench) {
    printf("| Host | Commands, first round | Commands, each later round | First round (ms) | Later round, median (ms) "
           "| Memory grown by the first round (MiB) |\n"
           "| --- | ---: | ---: | ---: | ---: | ---: |\n");
    const struct {
        uint32 archives;
        const char* extension;
        const char* what;
    } rows[] = {
        {kRevisited, ".tar", "archives in turn, extracted whole, a listing and a cover each"},
        {kRevisited + 1, ".tar", "archives in turn, extracted whole, a listing and a cover each"},
        {kRevisitedListings[0], ".lst", "listed archives of 100 members in turn, a listing and a cover each"},
        {kRevisitedListings[1], ".lst", "listed archives of 100 members in turn, a listing and a cover each"},
    };
    bool ok = true;
    for (const auto& row : rows) {
        Plugin cached;
        if (!Load(bench.scratch + "cache" + kSeparator + PluginFile("morvarc"), &cached)) return 1;
        double first = 0;
        uint64 before = CurrentMemory();
        int firstCommands = RevisitRound(bench, cached, row.extension, row.archives, &first);
        uint64 grown = CurrentMemory() - before;
        std::vector<double> later;
        std::vector<int> laterCommands;
        for (int run = 0; run < bench.runs; run++) {
            double seconds = 0;
            laterCommands.push_back(RevisitRound(bench, cached, row.extension, row.archives, &seconds));
            later.push_back(seconds);
        }
        Unload(&cached);
        int most = *std::max_element(laterCommands.begin(), laterCommands.end());
        int least = *std::min_element(laterCommands.begin(), laterCommands.end());
        ok = ok && firstCommands >= 0 && least >= 0;
        std::string each = most == least ? std::to_string(most) : std::to_string(least) + " to " + std::to_string(most);
        printf("| %u %s | %d | %s | %.1f | %.1f | %.1f |\n", row.archives, row.what, firstCommands, each.c_str(),
               1000 * first, 1000 * Median(later), (double)(int64_t)grown / 1048576);
    }
    fflush(stdout);
    return ok ? 0 : 1;
}

// ---- Archives through the shipped 7-Zip type ----
//
// shipped/ holds the archive plug-in with the sample definition file as a user gets it
// (bench/run.sh copies it from examples/), the settings all left at their defaults.

const uint32 kListedMembers = 200;  // bench/run.sh makes the zip

std::string SevenZip() {
    const char* program = getenv("MORVBENCH_SEVENZIP");
    return program != nullptr ? program : "";
}

// The plug-in of shipped/ loaded afresh, keeping nothing, its definition file read.
bool LoadShipped(Bench& bench, Plugin* plugin, const std::u16string& path) {
    Unload(plugin);
    return Load(bench.scratch + "shipped" + kSeparator + PluginFile("morvarc"), plugin) &&
           plugin->isSupportedW(path.c_str(), 0) == 1;
}

// The listing's members, each named as GetFileInfoW takes it ("folder\name").
bool ListedNames(const Plugin& plugin, const std::u16string& path, std::vector<std::u16string>* names) {
    void* listing = nullptr;
    if (plugin.getArchiveInfoW(path.c_str(), 0, InputFile, &listing) != Success) return false;
    const ArchiveFileInfoW* records = (const ArchiveFileInfoW*)listing;
    size_t count = HostLocalSize(plugin.module, listing) / sizeof(ArchiveFileInfoW) - 1;
    names->clear();
    for (size_t i = 0; i < count; i++) names->push_back(std::u16string(records[i].path) + records[i].fileName);
    HostLocalFree(plugin.module, listing);
    return true;
}

// The baseline's 7-Zip command line: the archive extracted whole into the folder, or with a
// member that member alone; quiet, so that 7-Zip does the least it can.
std::string SevenZipExtract(const std::string& archive, const std::u16string& folder, const std::u16string& member) {
    std::string line = "\"" + SevenZip() + "\" x -y -bso0 -bsp0 \"" + archive + "\" -o\"" + ToUtf8(folder.c_str()) + "\"";
    if (member.empty()) return line;
    std::u16string argument = member;
    std::replace(argument.begin(), argument.end(), u'\\', u'/');
    return line + " -- \"" + ToUtf8(argument.c_str()) + "\"";
}

// A host paging through a 7z that it never opened, through the shipped 7-Zip type: the
// listing, then for every member in turn the type query on the archive, the member's record
// by its name (GetFileInfoW) and the member into memory (GetFileW), as a viewer asks for each
// page. The plug-in is loaded afresh for each run, out of the time, so that it finds
// nothing kept (and the unload takes each run's extraction away). The baseline is 7-Zip
// extracting the whole archive, run directly; the members stay unread there, so that the
// baseline is the least that getting them all can cost.
bool PageThrough(Bench& bench, const char* file, const char* what, uint32 members) {
    std::string measure = std::string("every member in turn, ") + what + " (sample 7-Zip type), against 7-Zip x of the whole";
    if (SevenZip().empty()) {
        printf("| %s | no 7-Zip | | | | | |\n", measure.c_str());
        fflush(stdout);
        return true;
    }
    const std::u16string path = ToUtf16(bench.scratch + file);
    const std::u16string folder = bench.temp + u"baseline.tmp";
    Plugin shipped;
    GetFileInfoWFn fileInfo = nullptr;
    auto fresh = [&] {
        if (!LoadShipped(bench, &shipped, path)) return false;
        fileInfo = reinterpret_cast<GetFileInfoWFn>(HostFindExport(shipped.module, "GetFileInfoW"));
        return fileInfo != nullptr;
    };
    auto ours = [&] {
        std::vector<std::u16string> names;
        if (!ListedNames(shipped, path, &names) || names.size() != members) return false;
        for (const std::u16string& name : names) {
            ArchiveFileInfoW record = {};
            void* block = nullptr;
            if (shipped.isSupportedW(path.c_str(), 0) != 1 ||
                fileInfo(path.c_str(), 0, name.c_str(), InputFile, &record) != Success ||
                shipped.getFileW(path.c_str(), (intptr)record.position, &block, InputFile | OutputMemory << 8, nullptr,
                                 0) != Success)
                return false;
            bool whole = HostLocalSize(shipped.module, block) == record.fileSize;
            HostLocalFree(shipped.module, block);
            if (!whole) return false;
        }
        return true;
    };
    auto baseline = [&] {
        return SysCreateDirectory(folder.c_str()) &&
               RunCommand(SevenZipExtract(ToUtf8(path.c_str()), folder, u""), kArchiveDeadline);
    };
    bool done = Compare(measure.c_str(), bench.runs, ours, baseline, fresh, [&] { Unload(&shipped); }, [&] {
        RemoveTree(folder);
        return true;
    });
    Unload(&shipped);
    RemoveTree(folder);
    return done;
}

// A host drawing the cover of an archive that it never opened, through the shipped 7-Zip
// type: its listing, then its first member into memory. The plug-in stays loaded, as in a
// host that goes through a folder of archives: each run of ours takes a name of the archive
// that it never met (STEM-cover-K.EXT, links that bench/run.sh makes, K from 0 for the
// warm-up), so that nothing is served from the cache. The baseline runs the same listing
// (its output read through a pipe, as the plug-in reads it) and the extraction of that one
// member itself, and reads the member into memory.
bool ListAndCover(Bench& bench, const char* stem, const char* extension, const char* what, uint32 members) {
    std::string measure = std::string("list + first member to memory, ") + what + " (sample 7-Zip type)";
    if (SevenZip().empty()) {
        printf("| %s | no 7-Zip | | | | | |\n", measure.c_str());
        fflush(stdout);
        return true;
    }
    const std::u16string path = ToUtf16(bench.scratch + stem + extension);
    const std::u16string folder = bench.temp + u"baseline.tmp";
    Plugin shipped;
    std::vector<std::u16string> names;
    if (!LoadShipped(bench, &shipped, path) || !ListedNames(shipped, path, &names) || names.size() != members)
        return false;
    const std::u16string member = names[0];
    int oursTurn = 0;
    auto ours = [&] {
        const std::u16string fresh =
            ToUtf16(bench.scratch + stem + "-cover-" + std::to_string(oursTurn++) + extension);
        void* list = nullptr;
        if (!shipped.isSupportedW(fresh.c_str(), 0) ||
            shipped.getArchiveInfoW(fresh.c_str(), 0, InputFile, &list) != Success)
            return false;
        uint32 listed = (uint32)(HostLocalSize(shipped.module, list) / sizeof(ArchiveFileInfoW)) - 1;
        HostLocalFree(shipped.module, list);
        void* cover = nullptr;
        if (listed != members ||
            shipped.getFileW(fresh.c_str(), 0, &cover, InputFile | OutputMemory << 8, nullptr, 0) != Success)
            return false;
        HostLocalFree(shipped.module, cover);
        return true;
    };
    auto baseline = [&] {
        std::u16string line = u"&>" + ToUtf16("\"" + SevenZip() + "\" l -slt -ba -sccUTF-8 \"" + ToUtf8(path.c_str()) + "\"");
        CommandOutput output;
        if (LaunchCommandReading(&line[0], kArchiveDeadline, &output) != Success) return false;
        bool listed = output.count != 0;
        FreeCommandOutput(&output);
        bool ok = listed && SysCreateDirectory(folder.c_str()) &&
                  RunCommand(SevenZipExtract(ToUtf8(path.c_str()), folder, member), kArchiveDeadline);
        return ok && ReadIntoMemory(folder + u"\\" + member);
    };
    bool done = Compare(measure.c_str(), bench.runs, ours, baseline, nullptr, nullptr, [&] {
        RemoveTree(folder);
        return true;
    });
    Unload(&shipped);
    RemoveTree(folder);
    return done;
}

// ---- 100,000 members listed ----

// The K-th link to the zip of 100,000 members, many-K.zip: bench/run.sh makes one for the
// warm-up (K 0) and one for each run, so that no run of either side meets a link met before.
std::u16string ManyMembersZip(const Bench& bench, uint32 n) {
    return ToUtf16(bench.scratch + "many-" + std::to_string(n) + ".zip");
}

// The listing of 100,000 members through the type that lists zips with 7-Zip, with the
// settings a user gets (lean/), each request on another link to the zip so that it lists;
// the baseline runs the same listing command itself and reads its output through a pipe,
// as the plug-in reads it.
bool ManyMembers(Bench& bench) {
    const char* measure = "listing 100,000 members (7-Zip's listing of a zip), against 7-Zip's listing alone";
    Plugin lean;
    if (SevenZip().empty() || !Load(bench.scratch + "lean" + kSeparator + PluginFile("morvarc"), &lean)) {
        printf("| %s | no 7-Zip | | | | | |\n", measure);
        fflush(stdout);
        return true;
    }
    uint32 oursTurn = 0, baseTurn = 0;
    auto ours = [&] {
        const std::u16string path = ManyMembersZip(bench, oursTurn++);
        if (!lean.isSupportedW(path.c_str(), 0)) return false;
        void* list = nullptr;
        if (lean.getArchiveInfoW(path.c_str(), 0, InputFile, &list) != Success) return false;
        uint32 listed = (uint32)(HostLocalSize(lean.module, list) / sizeof(ArchiveFileInfoW)) - 1;
        HostLocalFree(lean.module, list);
        return listed == kListedFiles;
    };
    auto baseline = [&] {
        const std::string zip = ToUtf8(ManyMembersZip(bench, baseTurn++).c_str());
        std::u16string line = u"&>" + ToUtf16("\"" + SevenZip() + "\" l -slt -ba -sccUTF-8 \"" + zip + "\"");
        CommandOutput output;
        if (LaunchCommandReading(&line[0], kArchiveDeadline, &output) != Success) return false;
        bool listed = output.count != 0;
        FreeCommandOutput(&output);
        return listed;
    };
    bool done = Compare(measure, bench.runs, ours, baseline);
    Unload(&lean);
    return done;
}

// The bytes of every file below the plug-in's work folders in the temporary folder.
uint64 WorkFolderBytes(const Bench& bench) {
    uint64 bytes = 0;
    SysFindData* entry = new SysFindData;
    SysHandle search = SysFindFirstFile((bench.temp + u"*").c_str(), entry);
    if (search != SYS_INVALID_HANDLE) {
        do {
            if (!(entry->attributes & SysAttrDirectory) || std::u16string(entry->name).rfind(u"mvar", 0) != 0) continue;
            WalkTree(bench.temp + entry->name, [&](const std::u16string& file) {
                SysHandle opened = SysCreateFile(file.c_str(), SysGenericRead, SysShareRead | SysShareWrite,
                                                 SysOpenExisting, SysAttrNormal);
                if (opened == SYS_INVALID_HANDLE) return;
                uint32 high = 0;
                uint32 low = SysGetFileSize(opened, &high);
                bytes += ((uint64)high << 32) | low;
                SysCloseHandle(opened);
            }, false);
        } while (SysFindNextFile(search, entry));
        SysFindClose(search);
    }
    delete entry;
    return bytes;
}

// What a cover costs the disk: a freshly loaded plug-in lists the zip and fetches its first
// member; the work folder then holds what it wrote there (the listing itself comes through
// a pipe and is never written).
int CoverBytes(Bench& bench) {
    Plugin listing;
    if (SevenZip().empty()) {
        printf("Bytes in the work folder for a cover: no 7-Zip (MORVBENCH_SEVENZIP)\n");
        return 0;
    }
    const std::u16string path = ToUtf16(bench.scratch + "listed.zip");
    if (!LoadShipped(bench, &listing, path)) return 1;
    void* list = nullptr;
    void* cover = nullptr;
    uint64 before = WorkFolderBytes(bench);
    bool ok = listing.getArchiveInfoW(path.c_str(), 0, InputFile, &list) == Success &&
              listing.getFileW(path.c_str(), 0, &cover, InputFile | OutputMemory << 8, nullptr, 0) == Success;
    uint64 after = WorkFolderBytes(bench);
    size_t coverBytes = ok ? HostLocalSize(listing.module, cover) : 0;
    HostLocalFree(listing.module, list);
    HostLocalFree(listing.module, cover);
    Unload(&listing);
    if (!ok || coverBytes == 0) {
        printf("Bytes in the work folder for a cover: the requests failed\n");
        return 1;
    }
    printf("Bytes in the work folder for a cover of the 200 MB zip: %llu for a member of %llu bytes: %.2f x the member.\n",
           (unsigned long long)(after - before), (unsigned long long)coverBytes,
           (double)(after - before) / (double)coverBytes);
    fflush(stdout);
    return 0;
}

// The first type query after the plug-in is loaded reads and decodes the definition
// file of 10,000 types and matches the path against every type; the baseline reads and
// decodes the file once.
bool TypeQuery(Bench& bench) {
    const std::string plugin = bench.scratch + "types" + kSeparator + PluginFile("morvimg");
    const std::u16string definition = ToUtf16(bench.scratch + "types" + kSeparator + "morvimg.cfg");
    const std::u16string last = u"picture.kk" + ToUtf16(std::to_string(kTypes));
    Plugin types;
    auto ours = [&] { return types.isSupportedW(last.c_str(), 0) == 1; };
    auto baseline = [&] {
        SysHandle file = SysCreateFile(definition.c_str(), SysGenericRead, SysShareRead, SysOpenExisting,
                                       SysFlagSequentialScan);
        if (file == SYS_INVALID_HANDLE) return false;
        uint32 high = 0;
        uint32 size = SysGetFileSize(file, &high);
        char* text = (char*)SysHeapAlloc(size);
        uint32 got = 0;
        bool ok = text != nullptr && SysReadFile(file, text, size, &got) && got == size;
        SysCloseHandle(file);
        int32 units = ok ? SysMultiByteToWideChar(SysCodePageUtf8, 0, text, (int32)size, nullptr, 0) : 0;
        char16_t* wide = (char16_t*)SysHeapAlloc(((usize)units + 1) * sizeof(char16_t));
        ok = ok && wide != nullptr && SysMultiByteToWideChar(SysCodePageUtf8, 0, text, (int32)size, wide, units) == units;
        SysHeapFree(wide);
        SysHeapFree(text);
        return ok;
    };
    // Each query comes first after a load; the load and the unload stay out of the time.
    return Compare("first IsSupported, 10,000 types, against decoding the file once", bench.runs, ours, baseline,
                   [&] { return Load(plugin, &types); }, [&] { Unload(&types); });
}

uint64 PictureCacheBytes() { return (uint64)kCacheMegabytes << 20; }

// The process's memory in bytes: its working set (natively its resident set) now, or with
// peak the peak of it so far.
uint64 ProcessMemory(bool peak) {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
#else
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    unsigned long long kib = 0;
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, peak ? "VmHWM: %llu kB" : "VmRSS: %llu kB", &kib) == 1) break;
    if (status != nullptr) fclose(status);
    return (uint64)kib * 1024;
#endif
}

uint64 CurrentMemory() { return ProcessMemory(false); }
uint64 PeakMemory() { return ProcessMemory(true); }

// One 50 MB picture request (file input) in this fresh process: how far it raised the
// process's peak, against the bitmap's size. cached: with the plug-in of cache/, which
// keeps the picture (its BMP on disk) until the unload; the budget is printed after the
// bitmap.
int Peak(Bench& bench, const std::string& side) {
    const bool plugin = side != "baseline";
    const std::u16string path = ToUtf16(bench.scratch + "picture-50m.bench");
    const std::u16string output = bench.temp + u"baseline.bmp";
    const char* folder = side == "cached" ? "cache" : "image";
    if (plugin && !Load(bench.scratch + folder + kSeparator + PluginFile("morvimg"), &bench.image)) return 1;
    uint64 before = PeakMemory();
    bool ok = plugin ? RequestPicture(bench.image, path, nullptr)
                     : RunCommand(FixtoolLine(bench, "copy", path, output), kPictureDeadline) && ReadIntoMemory(output);
    uint64 after = PeakMemory();
    if (!plugin) SysDeleteFile(output.c_str());
    Unload(&bench.image);
    uint64 bitmap = 4096ull * 4096 * 3 + 54;
    if (!ok || after == 0) {
        printf("%s failed\n", side.c_str());
        return 1;
    }
    printf("%s %llu %llu %llu", side.c_str(), (unsigned long long)(after - before), (unsigned long long)after,
           (unsigned long long)bitmap);
    if (side == "cached") printf(" %llu", (unsigned long long)PictureCacheBytes());
    printf("\n");
    return 0;
}

// The peak of the child processes that ended so far (natively), in bytes; 0 where unknown.
uint64 ChildrenPeak() {
#if defined(_WIN32)
    return 0;
#else
    struct rusage usage = {};
    return getrusage(RUSAGE_CHILDREN, &usage) == 0 ? (uint64)usage.ru_maxrss * 1024 : 0;
#endif
}

// One listing of 100,000 members in this fresh process, and how far it raised the peak of
// the process's memory, against the host's block: wide and ansi through GetArchiveInfoW and
// GetArchiveInfo of the zip listed by 7-Zip (lean/), walk through GetArchiveInfoW of the tar
// extracted whole (archive/, whose deadline is off: the extraction of 100,000 files takes
// longer than the default one under wine; one request keeps its archive whatever the
// cache's setting); baseline: 7-Zip's listing read through a pipe, and (natively) the peak
// of 7-Zip itself. Prints "SIDE GROWTH PEAK BLOCK [CHILD]".
int ListPeak(Bench& bench, const std::string& side) {
    const bool walk = side == "walk";
    if (!walk && SevenZip().empty()) {
        printf("%s no-7-Zip\n", side.c_str());
        return 0;
    }
    Plugin plugin;
    const char* folder = walk ? "archive" : "lean";
    if (side != "baseline" && !Load(bench.scratch + folder + kSeparator + PluginFile("morvarc"), &plugin)) return 1;
    const std::u16string path = walk ? ToUtf16(bench.scratch + "files-100000-a.tar") : ManyMembersZip(bench, 0);
    uint64 before = PeakMemory();
    bool ok = false;
    size_t block = 0;
    uint64 child = 0;
    if (side == "baseline") {
        std::u16string line = u"&>" + ToUtf16("\"" + SevenZip() + "\" l -slt -ba -sccUTF-8 \"" + ToUtf8(path.c_str()) + "\"");
        CommandOutput output;
        ok = LaunchCommandReading(&line[0], kArchiveDeadline, &output) == Success;
        block = ok ? output.count : 0;
        if (ok) FreeCommandOutput(&output);
        child = ChildrenPeak();
    } else {
        void* list = nullptr;
        if (side == "ansi") {
            auto getArchiveInfo = reinterpret_cast<GetArchiveInfoFn>(HostFindExport(plugin.module, "GetArchiveInfo"));
            const std::string narrow = ToUtf8(path.c_str());
            ok = getArchiveInfo != nullptr && plugin.isSupportedW(path.c_str(), 0) &&
                 getArchiveInfo(narrow.c_str(), 0, InputFile, &list) == Success;
        } else {
            ok = plugin.isSupportedW(path.c_str(), 0) &&
                 plugin.getArchiveInfoW(path.c_str(), 0, InputFile, &list) == Success;
        }
        block = ok ? HostLocalSize(plugin.module, list) : 0;
        size_t record = side == "ansi" ? sizeof(ArchiveFileInfo) : sizeof(ArchiveFileInfoW);
        ok = ok && block == (kListedFiles + 1) * record;
        if (list != nullptr) HostLocalFree(plugin.module, list);
    }
    uint64 after = PeakMemory();
    Unload(&plugin);
    if (!ok || after == 0) {
        printf("%s failed\n", side.c_str());
        return 1;
    }
    printf("%s %llu %llu %llu %llu\n", side.c_str(), (unsigned long long)(after - before), (unsigned long long)after,
           (unsigned long long)block, (unsigned long long)child);
    return 0;
}

// ---- The trace ----

// Whether the plug-ins loaded from now on, and this program's own core, see a listener.
// Natively the lines that they write then go to /dev/null instead of standard error.
struct Listener {
    explicit Listener(bool on) : on_(on) {
        if (!on_) return;
#if defined(_WIN32)
        SetEnvironmentVariableW(L"MORVANE_TRACE", L"1");
#else
        fflush(stderr);
        savedError_ = dup(2);
        int none = open("/dev/null", O_WRONLY);
        dup2(none, 2);
        close(none);
        setenv("MORVANE_TRACE", "1", 1);
#endif
    }
    ~Listener() {
        if (!on_) return;
#if defined(_WIN32)
        SetEnvironmentVariableW(L"MORVANE_TRACE", nullptr);
#else
        unsetenv("MORVANE_TRACE");
        dup2(savedError_, 2);
        close(savedError_);
#endif
    }
    bool on_;
    int savedError_ = -1;
};

// Microseconds per call of work, the median of the runs, each of count calls; 0 when a
// call failed.
double MicrosecondsPerCall(int runs, int count, const std::function<bool()>& work) {
    std::vector<double> perCall;
    bool failed = false;
    for (int run = 0; run < runs && !failed; run++)
        perCall.push_back(1e6 * Seconds([&] {
            for (int i = 0; i < count; i++)
                if (!work()) return false;
            return true;
        }, &failed) / count);
    return failed ? 0 : Median(perCall);
}

// One request's cost in a plug-in loaded afresh (so that it asks anew whether anyone
// listens), with and without a listener.
double RequestCost(Bench& bench, bool listening, int count, const std::function<bool(const Plugin&)>& request) {
    Listener listener(listening);
    Plugin plugin;
    if (!Load(bench.scratch + "image" + kSeparator + PluginFile("morvimg"), &plugin)) return 0;
    request(plugin);  // the definition file's load stays out of the time
    double cost = MicrosecondsPerCall(bench.runs, count, [&] { return request(plugin); });
    Unload(&plugin);
    return cost;
}

int Trace(Bench& bench) {
    const std::u16string path = ToUtf16(bench.scratch + "picture-100k.bench");
    struct Row {
        const char* name;
        int count;
        std::function<bool(const Plugin&)> request;
    };
    const Row rows[] = {
        {"IsSupportedW on a path of a type", 20000,
         [&](const Plugin& plugin) { return plugin.isSupportedW(path.c_str(), 0) == 1; }},
        {"picture picture-100k, file input (IsSupportedW and GetPictureW)", 20,
         [&](const Plugin& plugin) { return RequestPicture(plugin, path, nullptr); }},
    };
    printf("| Request | Nobody listening (µs) | Listening (µs) |\n| --- | ---: | ---: |\n");
    // This program's own core: one trace point that nobody sees, as every request meets
    // several (a clock read and an interlocked load).
    double point = MicrosecondsPerCall(bench.runs, 1000000, [] {
        TraceLine(u"%s", u"unseen");
        return true;
    });
    printf("| one trace point, alone | %.4f | |\n", point);
    bool ok = point > 0;
    for (const Row& row : rows) {
        double quiet = RequestCost(bench, false, row.count, row.request);
        double heard = RequestCost(bench, true, row.count, row.request);
        printf("| %s | %.2f | %.2f |\n", row.name, quiet, heard);
        ok = ok && quiet > 0 && heard > 0;
    }
    fflush(stdout);
    return ok ? 0 : 1;
}

// Runs a program directly, as a host would without the plug-in: hidden, with nothing to
// read from; its standard output read to its end into output when output is not null. 1
// when it ended with exit code 0.
#if defined(_WIN32)
bool RunDirectly(const std::vector<std::string>& args, std::string* output) {
    std::wstring line;
    for (const std::string& arg : args) {
        std::u16string wide = ToUtf16(arg);
        line += (line.empty() ? L"\"" : L" \"") + std::wstring(wide.begin(), wide.end()) + L"\"";
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (output != nullptr) {
        if (!CreatePipe(&read, &write, &inherited, 65536)) return false;
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    PROCESS_INFORMATION started = {};
    BOOL created = CreateProcessW(nullptr, &line[0], nullptr, nullptr, output != nullptr, DETACHED_PROCESS | CREATE_DEFAULT_ERROR_MODE,
                                  nullptr, nullptr, &startup, &started);
    if (write != nullptr) CloseHandle(write);
    if (!created) {
        if (read != nullptr) CloseHandle(read);
        return false;
    }
    CloseHandle(started.hThread);
    if (output != nullptr) {
        char chunk[65536];
        DWORD got = 0;
        while (ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got != 0) output->append(chunk, got);
        CloseHandle(read);
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return code == 0;
}
#else
bool RunDirectly(const std::vector<std::string>& args, std::string* output) {
    int ends[2] = {-1, -1};
    if (output != nullptr && pipe2(ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (output != nullptr)
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) close(ends[1]);
    if (error != 0) {
        if (output != nullptr) close(ends[0]);
        return false;
    }
    if (output != nullptr) {
        char chunk[65536];
        for (;;) {
            ssize_t got = read(ends[0], chunk, sizeof chunk);
            if (got <= 0) break;
            output->append(chunk, (size_t)got);
        }
        close(ends[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// Through the plug-in against directly, alternately after one warm-up of each, many
// runs (a command of a millisecond or two varies much): the row of each side's minimum
// and median, and what the plug-in adds to the command, as their differences.
bool CostRow(const char* what, int runs, const std::function<bool()>& ours, const std::function<bool()>& direct) {
    bool failed = false;
    Seconds(ours, &failed);
    Seconds(direct, &failed);
    std::vector<double> own, base;
    for (int i = 0; i < runs && !failed; i++) {
        own.push_back(Seconds(ours, &failed));
        base.push_back(Seconds(direct, &failed));
    }
    if (failed) {
        printf("| %s | failed | | | | | |\n", what);
        return false;
    }
    printf("| %s | %.2f | %.2f | %.2f | %.2f | %+.2f | %+.2f |\n", what, 1000 * Min(own), 1000 * Median(own),
           1000 * Min(base), 1000 * Median(base), 1000 * (Min(own) - Min(base)), 1000 * (Median(own) - Median(base)));
    fflush(stdout);
    return true;
}

int Cost(Bench& bench) {
    Plugin lister;
    if (!Load(bench.scratch + "command" + kSeparator + PluginFile("morvarc"), &lister)) return 1;
    if (!Load(bench.scratch + "image" + kSeparator + PluginFile("morvimg"), &bench.image)) return 1;
    const int runs = bench.runs * 8;
    printf("| Command | Through the plug-in min (ms) | median (ms) | Run directly min (ms) | median (ms) | "
           "Cost min (ms) | Cost median (ms) |\n| --- | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    // Each request takes the other copy, so that it lists afresh (the last archive alone
    // is kept).
    const std::string archive = bench.scratch + "tiny-a.lst";
    const std::u16string copies[2] = {ToUtf16(archive), ToUtf16(bench.scratch + "tiny-b.lst")};
    int turn = 0;
    bool ok = CostRow("a tiny archive listed (3 members, fixtool print; ArchiveCache=0)", runs,
                      [&] { return RequestArchive(lister, copies[turn++ % 2], false, kTinyMembers); },
                      [&] {
                          // fixtool's standard output is in text mode on Windows: "\r\n".
                          std::string listing;
                          bool done = RunDirectly({bench.fixtool, "print", archive}, &listing);
                          listing.erase(std::remove(listing.begin(), listing.end(), '\r'), listing.end());
                          return done && listing == kTinyListing;
                      });
    const std::string picture = bench.scratch + "picture-tiny.bench";
    const std::u16string picturePath = ToUtf16(picture);
    const std::u16string output = bench.temp + u"direct.bmp";
    ok = CostRow("a tiny picture converted (16 x 16, fixtool copy; PictureCache=0)", runs,
                 [&] { return RequestPicture(bench.image, picturePath, nullptr); },
                 [&] {
                     std::string native = ToUtf8(output.c_str());
#if !defined(_WIN32)
                     std::replace(native.begin(), native.end(), '\\', '/');
#endif
                     bool done = RunDirectly({bench.fixtool, "copy", picture, native}, nullptr) &&
                                 ReadIntoMemory(output);
                     SysDeleteFile(output.c_str());
                     return done;
                 }) &&
         ok;
    Unload(&lister);
    Unload(&bench.image);
    return ok ? 0 : 1;
}

int Usage() {
    fprintf(stderr,
            "usage: morvbench prepare SCRATCH FIXTOOL\n"
            "       morvbench [--runs N] SCRATCH FIXTOOL MEASURE...\n"
            "       morvbench peak SCRATCH FIXTOOL plugin|cached|baseline\n"
            "       morvbench [--runs N] trace SCRATCH FIXTOOL\n"
            "       morvbench [--runs N] revisit SCRATCH FIXTOOL\n"
            "       morvbench cover SCRATCH FIXTOOL\n"
            "       morvbench [--runs N] cost SCRATCH FIXTOOL\n"
            "       morvbench listpeak SCRATCH FIXTOOL wide|ansi|walk|baseline\n"
            "measures: picture-100k picture-50m picture-cache preview list-fetch-1000 list-fetch-100x1m list-100000\n"
            "          list-7z-100000 list-page-7z list-cover-200m threads-4 type-query\n");
    return 2;
}

}  // namespace

int HostMain(const std::vector<std::string>& args) {
    std::vector<std::string> rest = args;
    int runs = 7;
    if (rest.size() >= 2 && rest[0] == "--runs") {
        runs = atoi(rest[1].c_str());
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    bool prepare = !rest.empty() && rest[0] == "prepare";
    bool peak = !rest.empty() && rest[0] == "peak";
    bool trace = !rest.empty() && rest[0] == "trace";
    bool revisit = !rest.empty() && rest[0] == "revisit";
    bool cover = !rest.empty() && rest[0] == "cover";
    bool cost = !rest.empty() && rest[0] == "cost";
    bool listPeak = !rest.empty() && rest[0] == "listpeak";
    if (prepare || peak || trace || revisit || cover || cost || listPeak) rest.erase(rest.begin());
    if (rest.size() < 2 || runs < 1 || (prepare && rest.size() != 2) || ((peak || listPeak) && rest.size() != 3) ||
        ((trace || revisit || cover || cost) && rest.size() != 2))
        return Usage();
    Bench bench;
    bench.scratch = rest[0] + kSeparator;
    bench.fixtool = rest[1];
    bench.runs = runs;
    if (prepare) return Prepare(rest[0], rest[1]);
    bench.temp = TempFolder();
    if (bench.temp.empty()) return 1;
#if !defined(_WIN32)
    // Every large block comes fresh from the system, for the plug-in and the baselines
    // alike, rather than from what the previous run freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    if (peak) {
        if (rest[2] != "plugin" && rest[2] != "cached" && rest[2] != "baseline") return Usage();
        return Peak(bench, rest[2]);
    }
    if (listPeak) {
        if (rest[2] != "wide" && rest[2] != "ansi" && rest[2] != "walk" && rest[2] != "baseline") return Usage();
        return ListPeak(bench, rest[2]);
    }
    if (trace) return Trace(bench);
    if (revisit) return Revisit(bench);
    if (cover) return CoverBytes(bench);
    if (cost) return Cost(bench);

    bool ok = Load(bench.scratch + "image" + kSeparator + PluginFile("morvimg"), &bench.image) &&
              Load(bench.scratch + "archive" + kSeparator + PluginFile("morvarc"), &bench.archive);
    for (size_t i = 2; ok && i < rest.size(); i++) {
        const std::string& measure = rest[i];
        if (measure == "picture-100k" || measure == "picture-50m") {
            const char* name = measure == "picture-100k" ? "picture-100k" : "picture-50m";
            ok = Picture(bench, name, false, false) && Picture(bench, name, true, false) &&
                 Picture(bench, name, true, true);
        } else if (measure == "picture-cache") {
            ok = PictureCache(bench, "picture-100k") && PictureCache(bench, "picture-50m");
        } else if (measure == "preview") {
            ok = Preview(bench, "picture-50m");
        } else if (measure == "list-fetch-1000") {
            ok = Archive(bench, "members-1000", "list + fetch to memory, 1,000 members of 1,000 bytes", 1000, true);
        } else if (measure == "list-fetch-100x1m") {
            ok = Archive(bench, "members-100x1m", "list + fetch to memory, 100 members of 1 MiB", 100, true);
        } else if (measure == "list-100000") {
            ok = Archive(bench, "files-100000", "listing 100,000 files", kListedFiles, false);
        } else if (measure == "list-page-7z") {
            ok = PageThrough(bench, "solid-50.7z", "solid 7z of 50 members of 500 KB", 50) &&
                 PageThrough(bench, "solid-200.7z", "solid 7z of 200 members of 500 KB", 200) &&
                 PageThrough(bench, "flat-200.7z", "non-solid 7z of 200 members of 500 KB", 200);
        } else if (measure == "list-cover-200m") {
            ok = ListAndCover(bench, "listed", ".zip", "200 MB zip of 200 members", kListedMembers) &&
                 ListAndCover(bench, "solid-200", ".7z", "solid 7z of 200 members of 500 KB", 200);
        } else if (measure == "list-7z-100000") {
            ok = ManyMembers(bench);
        } else if (measure == "threads-4") {
            ok = SideBySide(bench);
        } else if (measure == "type-query") {
            ok = TypeQuery(bench);
        } else {
            return Usage();
        }
    }
    Unload(&bench.image);
    Unload(&bench.archive);
    return ok ? 0 : 1;
}
