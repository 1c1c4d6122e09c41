// fixtool: the only converter that the end-to-end cases rely on. Each command does one
// plain thing that a real converter or archiver would do, so that a case can say exactly
// what its commands leave behind.
//
//   fixtool copy SRC DST                  copy a file
//   fixtool bmp DST WIDTH HEIGHT DEPTH [CUT]  write a BMP (depth 8, 24 or 32) with a known
//                                         pattern, its last CUT bytes left off (default 0)
//   fixtool exit CODE                     exit with that code
//   fixtool fail CODE LINE...             write each LINE on standard error, then exit with CODE
//   fixtool chatter BYTES                 write BYTES bytes of numbered lines on standard
//                                         error, then exit 0: more than a pipe holds
//   fixtool sleep MILLISECONDS [COMMAND...]  wait, then run COMMAND... as fixtool would, when
//                                         given (exit 0 otherwise): a slow command
//   fixtool spawn PIDFILE MILLISECONDS    start "fixtool sleep MILLISECONDS", write its process
//                                         id into PIDFILE, then sleep as long itself
//   fixtool later GOFILE COMMAND...       start "fixtool await GOFILE COMMAND..." and exit 0 at
//                                         once, leaving it running: a writer left behind
//   fixtool await GOFILE COMMAND...       wait until GOFILE exists (at most a minute), then
//                                         run COMMAND... as fixtool would
//   fixtool babble STOPFILE               start "fixtool chant STOPFILE" three times on this
//                                         one's error output, let them write for 300 ms,
//                                         then exit 0, leaving them running
//   fixtool chant STOPFILE                write lines on standard error without pause until
//                                         STOPFILE exists (ten minutes at most, or until a
//                                         write fails): a pipe that never runs dry
//   fixtool endparent                     end the process that started it at once, as a
//                                         crash would (status 137 on Windows), then exit 0
//   fixtool tree FOLDER NAME=TEXT...      write files below FOLDER, making subfolders ("/" or "\")
//   fixtool unpack FOLDER NAME=TEXT...    as tree, making FOLDER first with every folder
//                                         above it that is missing, as 7-Zip's -o does
//   fixtool linger MILLISECONDS FILE      wait, write a line on standard error, then write
//                                         FILE; a write on standard error that fails ends
//                                         it first with status 1, as a program that finds
//                                         its error output gone
//   fixtool args OUT ARG...               write each ARG on its own line into OUT
//   fixtool tally FILE LINE [COMMAND...]  add LINE as a line at the end of FILE (made when
//                                         missing): a count of the commands that ran; then
//                                         run COMMAND... as fixtool would, when given
//   fixtool ppm2bmp SRC DST               convert a binary PPM (P6, maxval 255) to a 24-bit BMP
//   fixtool untar SRC FOLDER              extract the files of a ustar archive below FOLDER
//   fixtool size PATH BYTES               make the file that long without writing its bytes
//                                         (a hole where the file system has them)
//   fixtool stamp PATH SECONDS            set the file's last write time (seconds since
//                                         1970-01-01 UTC)
//   fixtool readonly PATH                 make the file read-only, as a copy of a read-only
//                                         file is on Windows
//   fixtool print FILE                    write the file's bytes on standard output (a
//                                         listing kept in a file, as a listing command prints it)
//   fixtool members COUNT                 print a listing of COUNT members, one a line: its
//                                         path, 5 (bytes) and a time, apart by tabs
//   fixtool endless                       print listing lines on standard output until it
//                                         can no more: output that never ends
//
// A first argument --mark=WORD is passed over, and handed on to every fixtool that this one
// starts: a word in the command line of each process that a test's commands leave, by which
// the test finds those still running (the fault sweep does).
//
// Exit status 0 on success, 1 on a failure it reports on standard error, 2 on bad usage.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../host/whole_file.h"

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#include <tlhelp32.h>

#include "../../host/utf.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// The --mark=WORD argument that this process was started with, or empty.
std::string gMark;

#if defined(_WIN32)
// A full path is given in its long form, as archivers that keep names exactly do: it has
// no length limit (deep trees go beyond MAX_PATH) and keeps names that end in a dot or a
// blank. It takes every unit as it stands, so its separators are made single backslashes
// first.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = WideText(path);
    if (wide.size() < 3 || wide[1] != L':') return wide;
    std::wstring form = L"\\\\?\\";
    for (wchar_t unit : wide) {
        if (unit == L'/') unit = L'\\';
        if (unit == L'\\' && !form.empty() && form.back() == L'\\' && form.size() > 4) continue;
        form += unit;
    }
    return form;
}
FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(SystemPath(path).c_str(), WideText(mode).c_str());
}
void MakeFolder(const std::string& path) { CreateDirectoryW(SystemPath(path).c_str(), nullptr); }
// An argument as the C runtime splits it back: quoted when it holds a blank, a tab or a
// quote, with the backslashes in front of a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t unit : arg) {
        if (unit == L'\\') {
            backslashes++;
            continue;
        }
        out.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += unit;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}
// Starts "fixtool ARGS..." without waiting for it and gives its process id, 0 on failure.
// With errorOutput it writes on this one's error output (a pipe too), else it has none.
unsigned long StartSelf(const std::vector<std::string>& args, bool errorOutput = false) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 0;
    std::wstring line = L"fixtool";
    if (!gMark.empty()) line += L" " + Quoted(WideText(gMark));
    for (const std::string& arg : args) line += L" " + Quoted(WideText(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (errorOutput && error != nullptr && error != INVALID_HANDLE_VALUE) {
        SetHandleInformation(error, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = error;
    }
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(self, &line[0], nullptr, nullptr, startup.dwFlags != 0, 0, nullptr, nullptr, &startup,
                        &started))
        return 0;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return started.dwProcessId;
}
void Pause(long milliseconds) { Sleep((DWORD)milliseconds); }
// The bytes in one write on the error output as they are, without the C runtime's text
// mode, which would hand them over in small pieces.
bool WriteErrorOutput(const std::string& bytes) {
    DWORD put = 0;
    return WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), (DWORD)bytes.size(), &put, nullptr) &&
           put == bytes.size();
}
const char kSeparator = '\\';

bool SetSize(const std::string& path, unsigned long long bytes) {
    HANDLE file = CreateFileW(WideText(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)bytes;
    bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    return CloseHandle(file) && ok;
}

bool SetLastWrite(const std::string& path, long long seconds) {
    HANDLE file = CreateFileW(WideText(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned long long ticks = (unsigned long long)(seconds + 11644473600LL) * 10000000ULL;
    FILETIME time = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    bool ok = SetFileTime(file, nullptr, nullptr, &time);
    return CloseHandle(file) && ok;
}

bool SetReadOnly(const std::string& path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           SetFileAttributesW(SystemPath(path).c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}
bool Exists(const std::string& path) { return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
// Ends the process that started this one at once, as a crash would end it.
bool EndParent() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    DWORD self = GetCurrentProcessId(), parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    HANDLE process = parent != 0 ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent) : nullptr;
    if (process == nullptr) return false;
    bool ended = TerminateProcess(process, 137) && WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}
#else
FILE* OpenFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }
void MakeFolder(const std::string& path) { mkdir(path.c_str(), 0777); }
// Its child holds this one's descriptors: its error output among them.
unsigned long StartSelf(const std::vector<std::string>& args, bool = false) {
    std::vector<char*> argv = {const_cast<char*>("fixtool")};
    if (!gMark.empty()) argv.push_back(const_cast<char*>(gMark.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    return child > 0 ? (unsigned long)child : 0;
}
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
bool EndParent() { return kill(getppid(), SIGKILL) == 0; }
bool WriteErrorOutput(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t put = write(2, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return false;
        done += (size_t)put;
    }
    return true;
}
void Pause(long milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}
const char kSeparator = '/';

bool SetSize(const std::string& path, unsigned long long bytes) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (file < 0) return false;
    bool ok = ftruncate(file, (off_t)bytes) == 0;
    return close(file) == 0 && ok;
}

bool SetLastWrite(const std::string& path, long long seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)seconds, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// What the plug-ins' seam on Linux reads as the read-only attribute: no write permission.
bool SetReadOnly(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && chmod(path.c_str(), st.st_mode & 07555) == 0;
}
#endif

int Fail(const std::string& what) {
    fprintf(stderr, "fixtool: %s\n", what.c_str());
    return 1;
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    return WriteWholeStream(OpenFile(path, "wb"), {{bytes.data(), bytes.size()}});
}

bool ReadAll(const std::string& path, std::string* bytes) { return ReadWholeStream(OpenFile(path, "rb"), bytes); }

void Put16(std::string* out, unsigned value) {
    out->push_back((char)(value & 0xFF));
    out->push_back((char)((value >> 8) & 0xFF));
}

void Put32(std::string* out, unsigned long value) {
    Put16(out, (unsigned)(value & 0xFFFF));
    Put16(out, (unsigned)((value >> 16) & 0xFFFF));
}

// The pixel at (x, y) of the pattern, as blue, green, red.
void Pattern(long x, long y, unsigned char* bgr) {
    bgr[0] = (unsigned char)(x * 7 + y);
    bgr[1] = (unsigned char)(x + y * 5);
    bgr[2] = (unsigned char)(x * 3 ^ y * 11);
}

std::string Bitmap(long width, long height, int depth) {
    long rows = height < 0 ? -height : height;
    long stride = ((width * depth + 31) / 32) * 4;
    unsigned long colours = depth == 8 ? 256 : 0;
    unsigned long offset = 14 + 40 + colours * 4;
    std::string out = "BM";
    Put32(&out, offset + (unsigned long)(stride * rows));
    Put32(&out, 0);
    Put32(&out, offset);
    Put32(&out, 40);
    Put32(&out, (unsigned long)width);
    Put32(&out, (unsigned long)height);
    Put16(&out, 1);
    Put16(&out, (unsigned)depth);
    Put32(&out, 0);                           // BI_RGB
    Put32(&out, (unsigned long)(stride * rows));
    Put32(&out, 3780);                        // 96 dots per inch
    Put32(&out, 3780);
    Put32(&out, colours);
    Put32(&out, 0);
    for (unsigned long i = 0; i < colours; i++) {  // a grey ramp
        out.append(3, (char)i);
        out.push_back(0);
    }
    for (long y = 0; y < rows; y++) {
        std::string row;
        for (long x = 0; x < width; x++) {
            unsigned char bgr[3];
            Pattern(x, y, bgr);
            if (depth == 8) {
                row.push_back((char)bgr[0]);
            } else {
                row.append((const char*)bgr, 3);
                if (depth == 32) row.push_back((char)0xFF);
            }
        }
        row.resize((size_t)stride, '\0');
        out += row;
    }
    return out;
}

typedef std::vector<std::pair<std::string, std::string>> Files;  // name, bytes

// Writes the files below the folder, making the folders on the way.
int WriteTree(const std::string& folder, const Files& files) {
    MakeFolder(folder);
    for (const auto& file : files) {
        const std::string& name = file.first;
        std::string path = folder;
        size_t start = 0;
        for (;;) {
            size_t slash = name.find_first_of("/\\", start);
            if (slash == std::string::npos) break;
            path += kSeparator + name.substr(start, slash - start);
            MakeFolder(path);
            start = slash + 1;
        }
        path += kSeparator + name.substr(start);
        if (!WriteAll(path, file.second)) return Fail("cannot write " + path);
    }
    return 0;
}

int Tree(const std::string& folder, const std::vector<std::string>& entries) {
    Files files;
    for (const std::string& entry : entries) {
        size_t equals = entry.find('=');
        if (equals == std::string::npos) return Fail("tree entries are NAME=TEXT: " + entry);
        files.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return WriteTree(folder, files);
}

// A PPM header token: digits after blanks and comments.
bool PpmNumber(const std::string& bytes, size_t* at, long* value) {
    for (;;) {
        while (*at < bytes.size() && isspace((unsigned char)bytes[*at])) ++*at;
        if (*at < bytes.size() && bytes[*at] == '#') {
            while (*at < bytes.size() && bytes[*at] != '\n') ++*at;
            continue;
        }
        break;
    }
    size_t start = *at;
    *value = 0;
    while (*at < bytes.size() && isdigit((unsigned char)bytes[*at]) && *value < 100000)
        *value = *value * 10 + (bytes[(*at)++] - '0');
    return *at > start;
}

int PpmToBmp(const std::string& from, const std::string& to) {
    std::string ppm;
    if (!ReadAll(from, &ppm)) return Fail("cannot read " + from);
    size_t at = 2;
    long width, height, maxval;
    if (ppm.compare(0, 2, "P6") != 0 || !PpmNumber(ppm, &at, &width) || !PpmNumber(ppm, &at, &height) ||
        !PpmNumber(ppm, &at, &maxval) || maxval != 255 || width <= 0 || height <= 0)
        return Fail(from + " is not a binary PPM with 8-bit samples");
    at++;  // the one blank after maxval
    if (ppm.size() < at + (size_t)(width * height * 3)) return Fail(from + " is cut short");
    long stride = (width * 3 + 3) / 4 * 4;
    std::string out = "BM";
    Put32(&out, (unsigned long)(54 + stride * height));
    Put32(&out, 0);
    Put32(&out, 54);
    Put32(&out, 40);
    Put32(&out, (unsigned long)width);
    Put32(&out, (unsigned long)height);
    Put16(&out, 1);
    Put16(&out, 24);
    Put32(&out, 0);
    Put32(&out, (unsigned long)(stride * height));
    Put32(&out, 2835);  // 72 dots per inch
    Put32(&out, 2835);
    Put32(&out, 0);
    Put32(&out, 0);
    for (long y = height - 1; y >= 0; y--) {  // bottom-up
        std::string row;
        for (long x = 0; x < width; x++) {
            const char* rgb = &ppm[at + (size_t)((y * width + x) * 3)];
            row.push_back(rgb[2]);
            row.push_back(rgb[1]);
            row.push_back(rgb[0]);
        }
        row.resize((size_t)stride, '\0');
        out += row;
    }
    return WriteAll(to, out) ? 0 : Fail("cannot write " + to);
}

int Untar(const std::string& from, const std::string& folder) {
    std::string tar;
    if (!ReadAll(from, &tar)) return Fail("cannot read " + from);
    Files files;
    for (size_t at = 0; at + 512 <= tar.size();) {
        const char* header = &tar[at];
        if (header[0] == 0) break;  // the end blocks
        std::string name(header, strnlen(header, 100));
        std::string prefix(header + 345, strnlen(header + 345, 155));
        if (!prefix.empty()) name = prefix + "/" + name;
        unsigned long size = strtoul(std::string(header + 124, 12).c_str(), nullptr, 8);
        char type = header[156];
        at += 512;
        if (at + size > tar.size()) return Fail(from + " is cut short");
        if (name.find("..") != std::string::npos || name[0] == '/') return Fail("refusing the name " + name);
        if (type == '0' || type == 0) files.emplace_back(name, tar.substr(at, size));
        at += (size + 511) / 512 * 512;
    }
    return WriteTree(folder, files);
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    const std::string& command = args[0];
    size_t count = args.size() - 1;
    if (command == "copy" && count == 2) {
        std::string bytes;
        if (!ReadAll(args[1], &bytes)) return Fail("cannot read " + args[1]);
        return WriteAll(args[2], bytes) ? 0 : Fail("cannot write " + args[2]);
    }
    if (command == "bmp" && (count == 4 || count == 5)) {
        int depth = atoi(args[4].c_str());
        if (depth != 8 && depth != 24 && depth != 32) return Fail("depth is 8, 24 or 32");
        std::string bytes = Bitmap(atol(args[2].c_str()), atol(args[3].c_str()), depth);
        size_t cut = count == 5 ? strtoul(args[5].c_str(), nullptr, 10) : 0;
        bytes.resize(cut < bytes.size() ? bytes.size() - cut : 0);
        return WriteAll(args[1], bytes) ? 0 : Fail("cannot write " + args[1]);
    }
    if (command == "exit" && count == 1) return atoi(args[1].c_str());
    if (command == "fail" && count >= 1) {
        for (size_t i = 2; i < args.size(); i++) fprintf(stderr, "%s\n", args[i].c_str());
        return atoi(args[1].c_str());
    }
    if (command == "chatter" && count == 1) {
        unsigned long long wanted = strtoull(args[1].c_str(), nullptr, 10);
        std::string text;
        for (unsigned long long line = 1; text.size() < wanted; line++)
            text += "chatter line " + std::to_string(line) + "\n";
        text.resize((size_t)wanted);
        // Unbuffered standard error: one write, which a full pipe would hold up.
        return fwrite(text.data(), 1, text.size(), stderr) == text.size() ? 0 : 1;
    }
    if (command == "sleep" && count >= 1) {
        Pause(atol(args[1].c_str()));
        return count == 1 ? 0 : Run(std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (command == "spawn" && count == 2) {
        unsigned long child = StartSelf({"sleep", args[2]});
        if (child == 0) return Fail("cannot start a child");
        if (!WriteAll(args[1], std::to_string(child) + "\n")) return Fail("cannot write " + args[1]);
        Pause(atol(args[2].c_str()));
        return 0;
    }
    if (command == "babble" && count == 1) {
        // Three, each writing more than a pipe holds at once: one of them has always put
        // bytes in while the reader takes them, so that the pipe never runs dry.
        for (int child = 0; child < 3; child++)
            if (StartSelf({"chant", args[1]}, true) == 0) return Fail("cannot start a child");
        Pause(300);  // they write by then: the pipe has bytes when this one ends
        return 0;
    }
    if (command == "chant" && count == 1) {
        // Blocks of 1 MiB, more than a pipe holds: the writes rarely pause.
        std::string block;
        for (int line = 1; block.size() < 1048576; line++) block += "chant line " + std::to_string(line) + "\n";
        // At most ten minutes: longer than any test waits for the host.
        auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!Exists(args[1]) && std::chrono::steady_clock::now() < end)
            if (!WriteErrorOutput(block)) return 1;
        return 0;
    }
    if (command == "endparent" && count == 0) return EndParent() ? 0 : Fail("cannot end the process that started it");
    if (command == "later" && count >= 2) {
        std::vector<std::string> waiting = args;
        waiting[0] = "await";
        return StartSelf(waiting) != 0 ? 0 : Fail("cannot start a child");
    }
    if (command == "await" && count >= 2) {
        for (int tries = 0; tries < 3000 && !Exists(args[1]); tries++) Pause(20);
        if (!Exists(args[1])) return 0;
        return Run(std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (command == "tally" && count >= 2) {
        FILE* file = fopen(args[1].c_str(), "ab");
        if (file == nullptr) return Fail("cannot open " + args[1]);
        std::string line = args[2] + "\n";
        bool written = fwrite(line.data(), 1, line.size(), file) == line.size();
        if (fclose(file) != 0 || !written) return Fail("cannot write " + args[1]);
        return count == 2 ? 0 : Run(std::vector<std::string>(args.begin() + 3, args.end()));
    }
    if (command == "tree" && count >= 1) return Tree(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (command == "unpack" && count >= 1) {
        for (size_t slash = args[1].find_first_of("/\\", 1); slash != std::string::npos;
             slash = args[1].find_first_of("/\\", slash + 1))
            MakeFolder(args[1].substr(0, slash));
        return Tree(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    if (command == "linger" && count == 2) {
        Pause(atoi(args[1].c_str()));
        if (fputs("lingered\n", stderr) < 0 || fflush(stderr) != 0) return 1;
        return WriteAll(args[2], "done") ? 0 : Fail("cannot write " + args[2]);
    }
    if (command == "ppm2bmp" && count == 2) return PpmToBmp(args[1], args[2]);
    if (command == "untar" && count == 2) return Untar(args[1], args[2]);
    if (command == "size" && count == 2)
        return SetSize(args[1], strtoull(args[2].c_str(), nullptr, 10)) ? 0 : Fail("cannot size " + args[1]);
    if (command == "stamp" && count == 2)
        return SetLastWrite(args[1], strtoll(args[2].c_str(), nullptr, 10)) ? 0 : Fail("cannot stamp " + args[1]);
    if (command == "readonly" && count == 1)
        return SetReadOnly(args[1]) ? 0 : Fail("cannot make " + args[1] + " read-only");
    if (command == "print" && count == 1) {
        std::string bytes;
        if (!ReadAll(args[1], &bytes)) return Fail("cannot read " + args[1]);
        return fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0 ? 0 : 1;
    }
    if (command == "members" && count == 1) {
        unsigned long members = strtoul(args[1].c_str(), nullptr, 10);
        std::string text;
        for (unsigned long k = 0; k < members; k++)
            text += "folder" + std::to_string(k / 1000) + "/member" + std::to_string(k) + ".txt\t5\t2024-01-02 03:04:05\n";
        return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0 ? 0 : 1;
    }
    if (command == "endless" && count == 0) {
        std::string lines;
        for (int k = 0; k < 1000; k++) lines += "again/and/again.txt\t5\t2024-01-02 03:04:05\n";
        while (fwrite(lines.data(), 1, lines.size(), stdout) == lines.size()) {
        }
        return 1;
    }
    if (command == "args" && count >= 1) {
        std::string lines;
        for (size_t i = 2; i < args.size(); i++) lines += args[i] + "\n";
        return WriteAll(args[1], lines) ? 0 : Fail("cannot write " + args[1]);
    }
    fprintf(stderr, "fixtool: unknown command or wrong number of arguments\n");
    return 2;
}

int Main(std::vector<std::string> args) {
    if (!args.empty() && args[0].compare(0, 7, "--mark=") == 0) {
        gMark = args[0];
        args.erase(args.begin());
    }
    return Run(args);
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    return Main(Utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
