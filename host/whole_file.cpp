#include "whole_file.h"

#include <stdio.h>

#include "host_platform.h"

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    FILE* in = HostOpenFile(path, "rb");
    if (in == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) bytes->append(chunk, got);
    fclose(in);
    return true;
}

bool WriteWholeFile(const std::string& path, std::initializer_list<Piece> pieces) {
    FILE* out = HostOpenFile(path, "wb");
    bool written = out != nullptr;
    for (const Piece& piece : pieces)
        written = written && (piece.size == 0 || fwrite(piece.bytes, 1, piece.size, out) == piece.size);
    if (out != nullptr && fclose(out) != 0) written = false;
    return written;
}
