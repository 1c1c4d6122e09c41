// The plain part of "morvhost init" (init_plan.h): sample blocks in, definition text out.
#include "init_plan.h"

#include <algorithm>

namespace {

const char* const kTestEquipment[] = {"fixtool"};
// The shell's own commands that a block runs through cmd /c: no program to look for.
const char* const kCmdBuiltins[] = {"del", "erase", "copy", "move", "type", "echo", "ren",
                                    "rename", "rd", "rmdir", "md", "mkdir"};

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return text;
}

template <typename List>
bool Holds(const List& list, const std::string& item) {
    return std::find(std::begin(list), std::end(list), item) != std::end(list);
}

// "C:\Program Files\7-Zip\7z.exe" (quotes and all) -> "7z"; "heif-convert" -> "heif-convert".
std::string ProgramName(std::string token) {
    if (!token.empty() && token.front() == '"') token = token.substr(1);
    if (!token.empty() && token.back() == '"') token.pop_back();
    size_t slash = token.find_last_of("\\/");
    if (slash != std::string::npos) token = token.substr(slash + 1);
    token = Lower(token);
    if (token.size() > 4 && token.compare(token.size() - 4, 4, ".exe") == 0) token.resize(token.size() - 4);
    return token;
}

// The end of the token that starts at from: its closing quote, or the next blank.
size_t TokenEnd(const std::string& line, size_t from) {
    if (from < line.size() && line[from] == '"') {
        size_t close = line.find('"', from + 1);
        return close == std::string::npos ? line.size() : close + 1;
    }
    size_t blank = line.find_first_of(" \t", from);
    return blank == std::string::npos ? line.size() : blank;
}

// "*.zip;*.7z": a pattern line, which holds no blank (a comment may begin with "*.").
bool IsPatternLine(const std::string& line) {
    return StartsWith(line, "*.") && line.find_first_of(" \t") == std::string::npos;
}

bool IsCommentedPatternLine(const std::string& line) { return StartsWith(line, "; ") && IsPatternLine(line.substr(2)); }

// A line that holds only ";" or nothing divides the sample's paragraphs.
bool IsDivider(const std::string& line) { return line.empty() || line == ";"; }

// "; :text", "; *.ext", "; &>cmd": a line of a block that the sample offers commented.
bool IsCommentedBlockLine(const std::string& line) {
    return line.size() > 2 && StartsWith(line, "; ") && std::string(":*&>[!?").find(line[2]) != std::string::npos;
}

std::vector<std::string> Entries(const std::string& patterns) {
    std::vector<std::string> entries;
    for (size_t start = 0; start <= patterns.size();) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) end = patterns.size();
        std::string entry = Lower(patterns.substr(start, end - start));
        if (!entry.empty()) entries.push_back(entry);
        start = end + 1;
    }
    return entries;
}

SampleBlock BlockOf(const std::vector<std::string>& paragraph) {
    bool commented = std::none_of(paragraph.begin(), paragraph.end(), IsPatternLine);
    SampleBlock block;
    for (const std::string& line : paragraph) {
        std::string text = commented && IsCommentedBlockLine(line) ? line.substr(2) : line;
        if (StartsWith(text, ":") && block.patterns.empty()) block.description = text.substr(1);
        if (IsPatternLine(text) && block.patterns.empty()) {
            block.patterns = text;
            block.extensions = Entries(text);
        }
        for (const ProgramSpan& span : ProgramSpans(text))
            if (!Holds(block.programs, span.name)) block.programs.push_back(span.name);
        block.lines.push_back(text);
    }
    return block;
}

// A block that runs this repository's test equipment, which no user has.
bool IsTestEquipment(const SampleBlock& block) {
    return std::any_of(block.programs.begin(), block.programs.end(),
                       [](const std::string& name) { return Holds(kTestEquipment, name); });
}

const ProgramFound* Lookup(const std::vector<ProgramFound>& found, const std::string& name) {
    for (const ProgramFound& program : found)
        if (program.name == name) return &program;
    return nullptr;
}

bool IsFound(const std::vector<ProgramFound>& found, const std::string& name) {
    const ProgramFound* program = Lookup(found, name);
    return program != nullptr && !program->path.empty();
}

// The line with every program it runs named by the path found for it.
std::string WithPaths(const std::string& line, const std::vector<ProgramFound>& found) {
    std::string out = line;
    std::vector<ProgramSpan> spans = ProgramSpans(line);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        const std::string& path = Lookup(found, span->name)->path;
        std::string written;
        if (span->place == kCommandStart)
            written = "\"" + path + "\"";
        else if (span->place == kInScript)
            written = "\\\"" + path + "\\\"";
        else  // cmd /c splits an unquoted path at its blanks: then cmd finds the name on the PATH
            written = path.find(' ') == std::string::npos ? path : span->name;
        out.replace(span->start, span->length, written);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : between) + item;
    return out;
}

std::string Padded(const std::string& name) {
    const size_t kColumn = 14;
    return name.size() < kColumn ? name + std::string(kColumn - name.size(), ' ') : name + " ";
}

// "Archives that 7-Zip reads (*.zip;*.7z)", or the patterns alone for a type without a description.
std::string TypeName(const SampleBlock& block, const std::vector<std::string>& extensions) {
    std::string list = Joined(extensions, ";");
    return block.description.empty() ? list : block.description + " (" + list + ")";
}

}  // namespace

std::vector<ProgramSpan> ProgramSpans(const std::string& line) {
    std::vector<ProgramSpan> spans;
    if (line.empty() || std::string(";:*[?").find(line[0]) != std::string::npos) return spans;
    size_t at = 0;
    if (line[0] == '!') {
        bool command = false;
        for (const char* head : {"!slt ", "!member ", "!tabs "})
            if (StartsWith(line, head)) {
                at = std::string(head).size();
                command = true;
            }
        if (!command) return spans;  // !c, !l, !p
    }
    while (at < line.size() && (line[at] == '&' || line[at] == '>')) at++;
    if (at >= line.size()) return spans;
    size_t end = TokenEnd(line, at);
    spans.push_back({at, end - at, ProgramName(line.substr(at, end - at)), kCommandStart});
    const std::string program = spans.back().name;
    if (program == "cmd" && line.compare(end, 4, " /c ") == 0) {
        size_t start = end + 4;
        size_t stop = TokenEnd(line, start);
        std::string name = ProgramName(line.substr(start, stop - start));
        if (stop > start && line[start] != '"' && !Holds(kCmdBuiltins, name))
            spans.push_back({start, stop - start, name, kAfterCmd});
    } else if (program == "sh" && line.compare(end, 5, " -c \"") == 0) {
        // The script ends at the first quote that no backslash escapes; its programs
        // stand at its start and behind each "| ".
        size_t start = end + 5;
        size_t close = start;
        while (close < line.size() && !(line[close] == '"' && line[close - 1] != '\\')) close++;
        for (size_t from = start; from < close;) {
            size_t stop = std::min(TokenEnd(line, from), close);
            if (stop > from) spans.push_back({from, stop - from, ProgramName(line.substr(from, stop - from)), kInScript});
            size_t pipe = line.find("| ", stop);
            if (pipe == std::string::npos || pipe >= close) break;
            from = pipe + 2;
        }
    }
    return spans;
}

std::vector<SampleBlock> SampleBlocks(const std::string& sample) {
    std::vector<SampleBlock> blocks;
    std::vector<std::string> paragraph;
    auto close = [&]() {
        bool type = std::any_of(paragraph.begin(), paragraph.end(), [](const std::string& line) {
            return IsPatternLine(line) || IsCommentedPatternLine(line);
        });
        if (type) blocks.push_back(BlockOf(paragraph));
        paragraph.clear();
    };
    for (size_t start = 0; start < sample.size();) {
        size_t end = sample.find('\n', start);
        if (end == std::string::npos) end = sample.size();
        std::string line = sample.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (IsDivider(line))
            close();
        else
            paragraph.push_back(line);
        start = end + 1;
    }
    close();
    return blocks;
}

std::vector<std::string> ProgramsOfBlocks(const std::vector<SampleBlock>& blocks) {
    std::vector<std::string> programs;
    for (const SampleBlock& block : blocks) {
        if (IsTestEquipment(block)) continue;
        for (const std::string& name : block.programs)
            if (!Holds(programs, name)) programs.push_back(name);
    }
    return programs;
}

DefinitionPlan PlanDefinitionFile(const std::string& fileName, const std::string& sampleName,
                                  const std::string& sample, const std::vector<ProgramFound>& found,
                                  bool windows) {
    std::vector<SampleBlock> blocks = SampleBlocks(sample);
    std::vector<std::string> programs = ProgramsOfBlocks(blocks);
    std::vector<const SampleBlock*> written, missing, unused;
    std::vector<std::string> covered;
    for (const SampleBlock& block : blocks) {
        if (IsTestEquipment(block)) continue;
        bool runs = std::all_of(block.programs.begin(), block.programs.end(),
                                [&](const std::string& name) { return IsFound(found, name); });
        if (!runs) {
            missing.push_back(&block);
            continue;
        }
        bool serves = std::any_of(block.extensions.begin(), block.extensions.end(),
                                  [&](const std::string& extension) { return !Holds(covered, extension); });
        if (!serves) {
            unused.push_back(&block);
            continue;
        }
        written.push_back(&block);
        covered.insert(covered.end(), block.extensions.begin(), block.extensions.end());
    }
    auto uncovered = [&](const SampleBlock& block) {
        std::vector<std::string> left;
        for (const std::string& extension : block.extensions)
            if (!Holds(covered, extension)) left.push_back(extension);
        return left;
    };

    std::vector<std::string> lines = {
        "; " + fileName + ", written by \"morvhost init\" for the programs found on this computer,",
        "; from the blocks of the sample file " + sampleName + ", whose comments explain every line.",
        "; Each program is named by its full path. \"morvhost check " + fileName + "\" shows what the",
        "; plug-in reads here, and what is wrong.",
        ";"};
    std::vector<std::string> foundLines, missingLines, unusedLines;
    for (const std::string& name : programs) {
        const ProgramFound* program = Lookup(found, name);
        std::string where = program != nullptr ? program->where : "";
        if (IsFound(found, name)) {
            foundLines.push_back(";   " + Padded(name) + program->path + (where.empty() ? "" : " (" + where + ")"));
            continue;
        }
        missingLines.push_back(";   " + Padded(name) + (where.empty() ? "not found" : "looked for " + where));
        for (const SampleBlock* block : missing) {
            if (!Holds(block->programs, name)) continue;
            std::vector<std::string> left = uncovered(*block);
            missingLines.push_back(";   " + Padded("") +
                                   (left.empty() ? "its type " + TypeName(*block, block->extensions) +
                                                       " is served by other types"
                                                 : "leaves out " + TypeName(*block, left)));
        }
    }
    for (const SampleBlock* block : unused)
        unusedLines.push_back(";   " + TypeName(*block, block->extensions) + ": taken by the types above it");
    if (!foundLines.empty()) {
        lines.push_back("; Found:");
        lines.insert(lines.end(), foundLines.begin(), foundLines.end());
    }
    if (!missingLines.empty()) {
        lines.push_back("; Not found:");
        lines.insert(lines.end(), missingLines.begin(), missingLines.end());
    }
    if (!unusedLines.empty()) {
        lines.push_back("; Left out, since every extension of the type is taken by a type written above it:");
        lines.insert(lines.end(), unusedLines.begin(), unusedLines.end());
    }
    if (written.empty()) lines.push_back("; No type: none of the programs that the types need was found.");

    DefinitionPlan plan;
    for (const SampleBlock* block : written) {
        lines.push_back(";");
        for (const std::string& line : block->lines) lines.push_back(WithPaths(line, found));
        plan.enabled.push_back(TypeName(*block, block->extensions));
    }
    const char* end = windows ? "\r\n" : "\n";
    for (const std::string& line : lines) plan.text += line + end;
    return plan;
}
