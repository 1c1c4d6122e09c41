// Whole files in and out of memory, for the hosts and tools (UTF-8 paths, through
// HostOpenFile). The stream forms serve a tool that opens its files in its own way
// (fixtool, which links nothing of the host's).
#ifndef MORVANE_HOST_WHOLE_FILE_H
#define MORVANE_HOST_WHOLE_FILE_H

#include <stddef.h>
#include <stdio.h>

#include <initializer_list>
#include <string>

// A stretch of bytes that goes into a file as it lies, uncopied.
struct Piece {
    const void* bytes;
    size_t size;
};

// Appends the rest of an open file's bytes to bytes and closes it; false when in is
// null, the file that could not be opened.
inline bool ReadWholeStream(FILE* in, std::string* bytes) {
    if (in == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) bytes->append(chunk, got);
    fclose(in);
    return true;
}

// Writes the pieces one after the other into an open file and closes it; false when out
// is null or any of it could not be written.
inline bool WriteWholeStream(FILE* out, std::initializer_list<Piece> pieces) {
    bool written = out != nullptr;
    for (const Piece& piece : pieces)
        written = written && (piece.size == 0 || fwrite(piece.bytes, 1, piece.size, out) == piece.size);
    if (out != nullptr && fclose(out) != 0) written = false;
    return written;
}

// Appends the file's bytes to bytes; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* bytes);

// Writes the pieces one after the other as the whole file; false when any of it could
// not be written.
bool WriteWholeFile(const std::string& path, std::initializer_list<Piece> pieces);

#endif
