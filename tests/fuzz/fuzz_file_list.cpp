// The member list over a tree that a stranger's archive may leave: files, folders, links
// to folders and files inside and outside the work directory, loops, deep folders and
// long names, in the fake file system. The listing must end, list only real files below
// the work directory that fit in a record, number them in order, find each one again by
// its name, and the removal must take the whole tree and nothing outside it.
#include <stdint.h>

#include <string>
#include <vector>

#include "../../archive/file_list.h"
#include "../../archive/folder_walk.h"
#include "../../archive/member_name.h"
#include "../../archive/work_directory.h"
#include "fake_sys.h"
#include "text.h"

namespace {

const char16_t kWork[] = u"C:\\Temp\\\\mvar0.tmp";
const char16_t kOutside[] = u"C:\\Outside";

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

// Reads the input as a list of entries to make: kind, parent (an index into the folders
// made so far), and a name.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

std::u16string Name(Reader* in) {
    uint8_t head = in->next();
    static const char16_t kUnits[] = u"abAB.~ \u00e9\u4e00x";
    std::u16string name;
    if (head & 0x80) {
        // A long name: one unit repeated.
        name.assign(100 + (head & 0x7F) * 2 > 255 ? 255 : 100 + (head & 0x7F) * 2, kUnits[in->next() % 10]);
    } else {
        for (uint8_t i = 0; i < (head & 0x0F) + 1; i++) name += kUnits[in->next() % 10];
    }
    if (name == u"." || name == u"..") name += u"x";
    return name;
}

bool IsLinkOrBelowOne(const std::u16string& path) {
    for (size_t at = std::u16string(kWork).size(); at <= path.size(); at++) {
        if (at < path.size() && path[at] != u'\\') continue;
        FakeFile* entry = FakeFind(path.substr(0, at));
        if (entry == nullptr || !entry->linkTarget.empty()) return true;
    }
    return false;
}

size_t EntriesOutside() {
    size_t count = 0;
    std::u16string work = FakeKey(kWork);
    for (const auto& entry : Fake().files)
        if (entry.first.compare(0, work.size(), work) != 0) count++;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    ResetFake();
    FakeAddFolder(u"C:\\Temp");
    FakeAddFolder(kWork);
    FakeAddFolder(kOutside);
    FakeAddFile(u"C:\\Outside\\secret.txt", "outside");
    TextCopy(gArchiveState.workDirectory, kPathUnits, kWork);

    std::vector<std::u16string> folders = {kWork, kOutside};
    Reader in = {data, size, 0};
    size_t files = 0;
    while (in.more() && folders.size() < 400) {
        uint8_t kind = in.next() % 5;
        std::u16string parent = folders[in.next() % folders.size()];
        std::u16string path = parent + u"\\" + Name(&in);
        if (FakeFind(path) != nullptr) continue;
        if (kind == 0) {
            FakeAddFile(path, std::string(in.next() % 8, 'x'));
            files++;
        } else if (kind == 1) {
            FakeAddFolder(path);
            folders.push_back(path);
        } else {
            // A link to a folder made so far (loops included), to a file, or to nothing.
            std::u16string target = kind == 4 ? u"C:\\Nowhere" : folders[in.next() % folders.size()];
            if (kind == 3) target = u"C:\\Outside\\secret.txt";
            FakeAddLink(path, target, kind != 3);
        }
    }
    size_t outside = EntriesOutside();

    FileList list;
    BuildFileList(kWork, &list);
    Check(list.members != nullptr);
    // The host's view: the block of records made from the list.
    usize blockBytes = 0;
    ArchiveFileInfoW* block = (ArchiveFileInfoW*)FileListToLocalMemory(&list, &blockBytes);
    Check(block != nullptr && blockBytes == ((usize)FileListCount(list) + 1) * sizeof(ArchiveFileInfoW));
    uint64 position = 0;
    for (const ArchiveFileInfoW* member = block; member->method[0] != 0; member++) {
        Check(member->position == position++);
        uint32 pathLength = TextLength(member->path), nameLength = TextLength(member->fileName);
        Check(pathLength < 200 && nameLength < 200 && nameLength > 0);
        Check(pathLength == 0 || member->path[pathLength - 1] == u'\\');
        std::u16string full = std::u16string(kWork) + u"\\" + member->path + member->fileName;
        FakeFile* file = FakeFind(full);
        Check(file != nullptr && !file->folder && file->linkTarget.empty());
        Check(!IsLinkOrBelowOne(full));
        Check(member->fileSize == file->bytes.size());
        // Each member is found again by its own name.
        std::u16string name = std::u16string(member->path) + member->fileName;
        Check(MatchMemberName(name.c_str(), *member, kMemberNameFolding));
    }
    Check(position <= files);
    SysLocalFree(block);
    FileListFree(&list);

    Check(RemoveDirectoryTree(kWork) == 1);
    Check(FakeFind(kWork) == nullptr);
    Check(EntriesOutside() == outside);
    Check(Fake().openHandles == 0 && Fake().heapBlocks.empty() && Fake().badFrees == 0 && Fake().badLockUses == 0);
    gArchiveState.workDirectory[0] = 0;
    return 0;
}
