// Whole files in and out of memory, for the hosts and tools (UTF-8 paths, through
// HostOpenFile).
#ifndef MORVANE_HOST_WHOLE_FILE_H
#define MORVANE_HOST_WHOLE_FILE_H

#include <stddef.h>

#include <initializer_list>
#include <string>

// Appends the file's bytes to bytes; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* bytes);

// A stretch of bytes that goes into a file as it lies, uncopied.
struct Piece {
    const void* bytes;
    size_t size;
};

// Writes the pieces one after the other as the whole file; false when any of it could
// not be written.
bool WriteWholeFile(const std::string& path, std::initializer_list<Piece> pieces);

#endif
