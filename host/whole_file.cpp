/*
 * Opens by path; the stream forms take a failed open's null and close.
 */
#include "whole_file.h"

#include "host_platform.h"

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    return ReadWholeStream(HostOpenFile(path, "rb"), bytes);
}

bool WriteWholeFile(const std::string& path, std::initializer_list<Piece> pieces) {
    // "wb" empties an existing file before any piece is written.
    return WriteWholeStream(HostOpenFile(path, "wb"), pieces);
}
