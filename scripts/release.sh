#!/usr/bin/env bash
# Gathers what a Windows user gets into one folder and packs it into one zip, named with
# the version of core/version.h:
#
#   morvarc.spi  morvimg.spi      x86 hosts             morvhost.exe   the command-line host
#   morvarc.sph  morvimg.sph      x86-64 hosts          morvarc.cfg    sample definition files,
#   morvarc.spha morvimg.spha     ARM64 hosts           morvimg.cfg    commented in English
#   README.txt                    the guide             ja/morvarc.cfg the same files,
#   README-ja.txt                 the guide in Japanese ja/morvimg.cfg commented in Japanese
#
# The read-mes are README.md and README.ja.md as UTF-8 with a signature and CRLF lines, as
# Notepad shows them; the definition files get CRLF lines too. The zip is the same byte
# for byte from the same commit: the files go in in a fixed order, with the commit's time
# (SOURCE_DATE_EPOCH when set) and fixed permissions, and without the extra fields that
# hold owners and access times. Beside it, NAME.sha256 lists the SHA-256 of the zip and
# of every file in it, as sha256sum -c reads it.
#
#   bash scripts/release.sh [FOLDER]    (default dist/; it is emptied first)
#
# Needs the three Windows presets built (scripts/presets.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=${1:-$repo/dist}

version=$(sed -n 's/^#define MORVANE_VERSION "\(.*\)"$/\1/p' core/version.h)
if [[ -z $version ]]; then
    echo "release: no MORVANE_VERSION in core/version.h" >&2
    exit 1
fi
name=morvane-$version-windows
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 1767225600)}

# The zip's members in the order they go in.
members=(README.txt README-ja.txt
         morvarc.spi morvimg.spi morvarc.sph morvimg.sph morvarc.spha morvimg.spha morvhost.exe
         morvarc.cfg morvimg.cfg ja/morvarc.cfg ja/morvimg.cfg)

rm -rf "$out"
mkdir -p "$out/ja"
for plugin in morvarc morvimg; do
    cp "build/win-x86/$plugin.spi" "build/win-x64/$plugin.sph" "build/win-arm64/$plugin.spha" "$out/"
done
cp build/win-x64/morvhost.exe "$out/"

# Text for Windows: CRLF line ends, a signature in front when asked for.
windows_text() {
    local from=$1 to=$2 signature=$3
    {
        if [[ $signature == yes ]]; then printf '\xef\xbb\xbf'; fi
        sed -e 's/\r$//' -e 's/$/\r/' "$from"
    } >"$to"
}
windows_text README.md "$out/README.txt" yes
windows_text README.ja.md "$out/README-ja.txt" yes
for plugin in morvarc morvimg; do
    windows_text "examples/$plugin.cfg" "$out/$plugin.cfg" no
    windows_text "examples/ja/$plugin.cfg" "$out/ja/$plugin.cfg" no
done

for member in "${members[@]}"; do
    chmod 644 "$out/$member"
    touch -d "@$epoch" "$out/$member"
done
(cd "$out" && TZ=UTC zip -q -X -D -9 "$name.zip" "${members[@]}")
(cd "$out" && sha256sum "$name.zip" "${members[@]}" >"$name.sha256")
