// morvhost init's plain logic: the programs of a command line, the blocks of the sample
// files (compiled in from examples/, as morvhost has them) and the definition file made of
// the blocks whose programs were found.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../host/init_plan.h"
#include "sample_definitions.h"

namespace {

struct SpanCase {
    const char* line;
    // Each program as "name@place:text", place c (command), a (after cmd /c), s (script).
    std::vector<std::string> spans;
};

const SpanCase kSpanCases[] = {
    {"&>\"C:\\Program Files\\7-Zip\\7z.exe\" x -y \"%src%\"", {"7z@c:\"C:\\Program Files\\7-Zip\\7z.exe\""}},
    {"!slt &>7zz l -slt -ba \"%src%\"", {"7zz@c:7zz"}},
    {"!member &>7zz x \"%src%\" -- \"%member%\"", {"7zz@c:7zz"}},
    {"!tabs lister.EXE \"%src%\"", {"lister@c:lister.EXE"}},
    {"&>tar -xf \"%src%\" -C \"%dst%\"", {"tar@c:tar"}},
    {">cmd /c exiftool -b -ThumbnailImage \"%src%\" > \"%dst%.jpg\"", {"cmd@c:cmd", "exiftool@a:exiftool"}},
    // The shell's own command is no program to look for.
    {">cmd /c del \"%dst%.png\"", {"cmd@c:cmd"}},
    {"&>sh -c \"7zz x -so \\\"$0\\\" | 7zz x -si -o\\\"$1\\\"\" \"%src%\" \"%dst%\"",
     {"sh@c:sh", "7zz@s:7zz", "7zz@s:7zz"}},
    {"ffmpeg", {"ffmpeg@c:ffmpeg"}},
    // No command: comment, description, pattern line, section, message, directives.
    {"; &>7zz x", {}},
    {":Archives", {}},
    {"*.zip;*.7z", {}},
    {"[preview]", {}},
    {"?Extracting %src%", {}},
    {"!c", {}},
    {"!slt", {}},
    {"&>", {}},
};

TEST(InitPlan, ProgramSpans) {
    for (const SpanCase& c : kSpanCases) {
        std::string line = c.line;
        std::vector<std::string> got;
        for (const ProgramSpan& span : ProgramSpans(line)) {
            const char* place = span.place == kCommandStart ? "c" : span.place == kAfterCmd ? "a" : "s";
            got.push_back(span.name + "@" + place + ":" + line.substr(span.start, span.length));
        }
        EXPECT_EQ(got, c.spans) << c.line;
    }
}

// The programs that the sample files name, the test equipment left out.
TEST(InitPlan, ProgramsOfTheSamples) {
    struct {
        const char* sample;
        std::vector<std::string> programs;
    } cases[] = {
        {kWindowsArchiveSample, {"7z", "tar", "unar"}},
        {kWindowsImageSample, {"ffmpeg", "magick", "dwebp", "djxl", "cmd", "avifdec", "heif-convert", "exiftool"}},
        {kLinuxArchiveSample, {"tar", "7zz", "sh", "bsdtar", "unar"}},
        {kLinuxImageSample, {"dwebp", "djxl", "convert", "rm", "avifdec", "heif-convert", "ffmpeg", "exiftool"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgramsOfBlocks(SampleBlocks(c.sample)), c.programs);
}

std::vector<ProgramFound> Found(const std::vector<std::pair<std::string, std::string>>& paths) {
    std::vector<ProgramFound> found;
    for (const auto& [name, path] : paths) found.push_back({name, path, path.empty() ? "in the folders of the PATH" : "on the PATH"});
    return found;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

struct PlanCase {
    const char* name;
    const char* sample;
    bool windows;
    std::vector<std::pair<std::string, std::string>> found;  // name, path ("": not found)
    std::vector<std::string> enabled;
    std::vector<std::string> holds;   // texts the file holds (lines joined by "\n")
    std::vector<std::string> lacks;   // and texts it does not
};

const char kSevenZip[] = "C:\\Program Files\\7-Zip\\7z.exe";

const PlanCase kPlanCases[] = {
    // 7-Zip where its installer puts it: the block as the sample has it, its listing lines
    // and comment lines with it; tar not found leaves out its types.
    {"seven_zip_only", kWindowsArchiveSample, true, {{"7z", kSevenZip}, {"tar", ""}, {"unar", ""}},
     {"Archives that 7-Zip reads (*.zip;*.7z;*.rar;*.lzh;*.cab;*.iso;*.arj;*.wim)"},
     {"; 7-Zip, as its installer puts it.",
      ":Archives that 7-Zip reads\n*.zip;*.7z;*.rar;*.lzh;*.cab;*.iso;*.arj;*.wim\n"
      "&>\"C:\\Program Files\\7-Zip\\7z.exe\" x -y \"%src%\" -o\"%dst%\"\n"
      "!slt &>\"C:\\Program Files\\7-Zip\\7z.exe\" l -slt -ba -sccUTF-8 \"%src%\"\n"
      "!member &>\"C:\\Program Files\\7-Zip\\7z.exe\" x -y \"%src%\" -o\"%dst%\" -- \"%member%\"\n",
      "; Found:\n;   7z            C:\\Program Files\\7-Zip\\7z.exe (on the PATH)\n",
      ";   tar           looked for in the folders of the PATH\n"
      ";                 leaves out Tape archives (*.tar;*.tgz;*.gz;*.tbz2;*.bz2;*.txz;*.xz)\n"},
     {":Tape archives", "; :Comic"}},
    // 7-Zip found elsewhere: every line of its block names the folder found.
    {"seven_zip_elsewhere", kWindowsArchiveSample, true,
     {{"7z", "D:\\Tools\\7z.exe"}, {"tar", "C:\\windows\\system32\\tar.exe"}, {"unar", ""}},
     {"Archives that 7-Zip reads (*.zip;*.7z;*.rar;*.lzh;*.cab;*.iso;*.arj;*.wim)",
      "Tape archives (*.tar;*.tgz;*.gz;*.tbz2;*.bz2;*.txz;*.xz)"},
     {"!slt &>\"D:\\Tools\\7z.exe\" l -slt", "&>\"C:\\windows\\system32\\tar.exe\" -xf \"%src%\" -C \"%dst%\""},
     {"Program Files"}},
    // A block that the sample offers commented comes uncommented; the unar block stands
    // after the others, as in the sample.
    {"commented_block", kWindowsArchiveSample, true, {{"7z", ""}, {"tar", ""}, {"unar", "C:\\bin\\unar.exe"}},
     {"Comic book archives (unar) (*.cbz;*.cbr;*.cb7;*.cbt)"},
     {";   unar (The Unarchiver's command-line tool): -D keeps it from wrapping everything in a\n",
      "stop with exit code 1).\n:Comic book archives (unar)\n*.cbz;*.cbr;*.cb7;*.cbt\n&>\"C:\\bin\\unar.exe\" -q -f -D -o \"%dst%\" \"%src%\"\n"},
     {"; :Comic", "GNU tar"}},
    // ffmpeg takes *.webp first: the dwebp block would never run, and is left out.
    {"taken_by_an_earlier_type", kWindowsImageSample, true,
     {{"ffmpeg", "C:\\ff\\ffmpeg.exe"}, {"magick", ""}, {"dwebp", "C:\\w\\dwebp.exe"}, {"djxl", ""},
      {"cmd", "C:\\windows\\system32\\cmd.exe"}, {"avifdec", ""}, {"heif-convert", ""}, {"exiftool", ""}},
     {"Pictures that ffmpeg reads (*.webp;*.png;*.qoi;*.dpx;*.exr)"},
     {"&>\"C:\\ff\\ffmpeg.exe\" -v error -y -i \"%src%\" -pix_fmt bgr24 \"%dst%\"\n"
      "; The preview: the picture scaled to fit in 256 x 256 pixels (-frames:v 1: the first frame of\n"
      "; an animated picture).\n[preview]\n&>\"C:\\ff\\ffmpeg.exe\" -v error -y -i \"%src%\" -frames:v 1",
      "; Left out, since every extension of the type is taken by a type written above it:\n"
      ";   WebP pictures (dwebp) (*.webp): taken by the types above it\n"},
     {":WebP"}},
    // Without ffmpeg, dwebp serves *.webp.
    {"single_decoder", kWindowsImageSample, true,
     {{"ffmpeg", ""}, {"magick", ""}, {"dwebp", "C:\\w\\dwebp.exe"}, {"djxl", ""}, {"cmd", ""},
      {"avifdec", ""}, {"heif-convert", ""}, {"exiftool", ""}},
     {"WebP pictures (dwebp) (*.webp)"},
     {":WebP pictures (dwebp)\n*.webp\n&>\"C:\\w\\dwebp.exe\" -quiet -bmp \"%src%\" -o \"%dst%\"\n",
      ";   ffmpeg        looked for in the folders of the PATH\n"
      ";                 leaves out Pictures that ffmpeg reads (*.png;*.qoi;*.dpx;*.exr)\n"},
     {}},
    // exiftool behind cmd /c: its path as it is, or its name where the path holds a blank,
    // which cmd would split.
    {"behind_cmd", kWindowsImageSample, true,
     {{"ffmpeg", ""}, {"magick", "C:\\IM\\magick.exe"}, {"dwebp", ""}, {"djxl", ""},
      {"cmd", "C:\\windows\\system32\\cmd.exe"}, {"avifdec", ""}, {"heif-convert", ""},
      {"exiftool", "C:\\tools\\exiftool.exe"}},
     {"Pictures that ImageMagick reads (*.psd;*.heic;*.heif;*.avif;*.jxl;*.tga;*.pcx;*.xcf)",
      "Camera raw files (*.cr2;*.nef;*.arw;*.dng)"},
     {">\"C:\\windows\\system32\\cmd.exe\" /c C:\\tools\\exiftool.exe -b -ThumbnailImage \"%src%\" > \"%dst%.jpg\"\n",
      ">\"C:\\windows\\system32\\cmd.exe\" /c del \"%dst%.jpg\"\n",
      "&>\"C:\\IM\\magick.exe\" \"%src%[0]\" -thumbnail \"256x256>\" BMP3:\"%dst%\"\n"},
     {}},
    {"behind_cmd_blank", kWindowsImageSample, true,
     {{"ffmpeg", ""}, {"magick", "C:\\IM\\magick.exe"}, {"dwebp", ""}, {"djxl", ""},
      {"cmd", "C:\\windows\\system32\\cmd.exe"}, {"avifdec", ""}, {"heif-convert", ""},
      {"exiftool", "C:\\Program Files\\exiftool.exe"}},
     {"Pictures that ImageMagick reads (*.psd;*.heic;*.heif;*.avif;*.jxl;*.tga;*.pcx;*.xcf)",
      "Camera raw files (*.cr2;*.nef;*.arw;*.dng)"},
     {"/c exiftool -b -ThumbnailImage"},
     {}},
    // Nothing found: comments only, each program with the types it leaves out.
    {"nothing_found", kWindowsImageSample, true, {},
     {},
     {"; Not found:\n;   ffmpeg        not found\n;                 leaves out Pictures that ffmpeg reads "
      "(*.webp;*.png;*.qoi;*.dpx;*.exr)\n",
      "; No type: none of the programs that the types need was found.\n"},
     {"; Found:"}},
    // Linux: the native sample's blocks, without the test equipment's.
    {"linux_everything", kLinuxImageSample, false,
     {{"dwebp", "/usr/bin/dwebp"}, {"djxl", "/usr/bin/djxl"}, {"convert", "/usr/bin/convert"},
      {"rm", "/usr/bin/rm"}, {"avifdec", "/usr/bin/avifdec"}, {"heif-convert", "/usr/bin/heif-convert"},
      {"ffmpeg", "/usr/bin/ffmpeg"}, {"exiftool", "/usr/bin/exiftool"}},
     {"WebP pictures (dwebp) (*.webp)", "JPEG XL pictures (djxl) (*.jxl)", "AVIF pictures (avifdec) (*.avif)",
      "HEIF pictures (heif-convert) (*.heic;*.heif)", "Pictures that ffmpeg reads (*.qoi;*.dpx;*.sgi;*.exr)",
      "Videos (ffmpeg): the first frame (*.mp4;*.mkv;*.webm;*.avi)",
      "Photos (ImageMagick; preview: the camera's thumbnail, by exiftool) (*.jpg;*.jpeg)",
      "Pictures that ImageMagick reads (*.png;*.gif;*.tif;*.tiff;*.psd;*.tga;*.pcx)"},
     {">\"/usr/bin/exiftool\" -q -b -ThumbnailImage -W \"%dst%.%s\" \"%src%\"\n>\"/usr/bin/convert\" \"%dst%.jpg\""},
     {"fixtool", "EnableGetPictureInfo"}},
    // A program of a shell script is named by its path too, quoted inside the script.
    {"linux_script", kLinuxArchiveSample, false,
     {{"tar", ""}, {"7zz", "/opt/7-Zip/7zz"}, {"sh", "/bin/sh"}, {"bsdtar", ""}, {"unar", ""}},
     {"Archives that 7-Zip reads (*.7z;*.iso;*.wim)", "xz tape archives (7-Zip through a pipe) (*.txz;*.xz)"},
     {"&>\"/bin/sh\" -c \"\\\"/opt/7-Zip/7zz\\\" x -so \\\"$0\\\" | \\\"/opt/7-Zip/7zz\\\" x -si -ttar -y -bso0 "
      "-bsp0 -o\\\"$1\\\"\" \"%src%\" \"%dst%\"\n"},
     {"fixtool"}},
};

TEST(InitPlan, DefinitionFiles) {
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(c.name);
        DefinitionPlan plan = PlanDefinitionFile("morvxxx.cfg", "the-sample.cfg", c.sample, Found(c.found), c.windows);
        EXPECT_EQ(plan.enabled, c.enabled);
        // Every line ends as the platform's files do; compared with "\n" below.
        std::string text;
        for (size_t start = 0; start < plan.text.size();) {
            size_t end = plan.text.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "the last line has no line end";
            std::string line = plan.text.substr(start, end - start);
            EXPECT_EQ(!line.empty() && line.back() == '\r', c.windows) << line;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_EQ(line.find('\r'), std::string::npos) << line;
            text += line + "\n";
            start = end + 1;
        }
        EXPECT_TRUE(Contains(text, "; morvxxx.cfg, written by \"morvhost init\""));
        EXPECT_TRUE(Contains(text, "the sample file the-sample.cfg"));
        for (const std::string& part : c.holds) EXPECT_TRUE(Contains(text, part)) << "lacks:\n" << part << "\nin:\n" << text;
        for (const std::string& part : c.lacks) EXPECT_FALSE(Contains(text, part)) << "holds " << part << "\nin:\n" << text;
        if (c.enabled.empty()) {
            for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1)
                EXPECT_EQ(text[start], ';') << "a line that is no comment: " << text.substr(start, 40);
        }
    }
}

// Found where the sample names it, the block written is the sample's text, comments and all.
TEST(InitPlan, BlockAsTheSampleWritesIt) {
    DefinitionPlan plan = PlanDefinitionFile("x.cfg", "x.cfg", kWindowsArchiveSample, Found({{"7z", kSevenZip}}), true);
    size_t block = plan.text.rfind("\r\n;\r\n");
    ASSERT_NE(block, std::string::npos);
    std::string written = WithoutCarriageReturns(plan.text.substr(block + 5));
    EXPECT_TRUE(Contains(WithoutCarriageReturns(kWindowsArchiveSample), written + ";\n; tar.exe")) << written;
}

}  // namespace
