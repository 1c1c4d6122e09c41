#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those that are
# missing: "apt-get update" runs once, and only when something has to be installed.
#
#   cmake, g++, libgtest-dev              the Linux build and the tests
#   g++-mingw-w64-i686-win32              the 32-bit x86 DLLs (.spi)
#   g++-mingw-w64-x86-64-win32            the x86-64 DLLs (.sph) and morvhost.exe; its MinGW
#                                         headers serve the ARM64 build too
#   clang, lld, llvm                      the ARM64 DLLs (.spha), llvm-dlltool, llvm-readobj
#   wine64                                runs morvhost.exe and the .sph DLLs on Linux
#   imagemagick                           "convert": the picture converter of
#                                         examples/native/morvimg.cfg and of a test case
#   libarchive-tools                      "bsdtar": the archiver of examples/native/morvarc.cfg
#                                         and of a test case
#   libunicorn-dev                        the CPU emulator under morvemu, which runs the x86
#                                         and ARM64 DLLs
#
# wine32 is never installed: /usr/lib/wine/wine64 is called directly.
set -euo pipefail

packages=(cmake g++ libgtest-dev g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
          clang lld llvm wine64 imagemagick libarchive-tools libunicorn-dev)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
