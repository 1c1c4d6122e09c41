// How the Linux stand-in of the seam turns Linux names into the UTF-16 names that the
// plug-ins work with, and back.
//
// A Linux name is any string of bytes but "/" and NUL; a Windows name is UTF-16 and holds
// no "\", none of : * ? " < > | and no control character. A name read from the file system
// must reach the plug-ins as a plain name that names the same file when it comes back:
// turned into a path separator, a "\" in it would lead the plug-in out of the folder that
// holds it. So, as other POSIX layers for Windows do, each byte that a Windows name cannot
// hold is carried by a private-use character:
//   a byte 1 to 31, or one of \ : * ? " < > |     U+F000 plus the byte
//   a byte that is not part of well-formed UTF-8   U+F700 plus the byte (U+F780 to U+F7FF)
// A well-formed character that is itself one of those private-use characters is carried
// byte by byte the second way, so that the bytes of every Linux name come back exactly.
// Plain code over strings: no system call here.
#ifndef MORVANE_CORE_POSIX_NAMES_H
#define MORVANE_CORE_POSIX_NAMES_H

#include <string>

// Linux bytes (a name, or a path when separators is true: "/" becomes "\") in UTF-16.
std::u16string PosixToWide(const std::string& bytes, bool separators);

// UTF-16 (a name or a path with "\" separators) in Linux bytes: every "\" is a "/", every
// private-use character above gives back its byte. A unit that is half of a surrogate pair
// alone becomes U+FFFD.
std::string WideToPosix(const char16_t* text);

#endif
