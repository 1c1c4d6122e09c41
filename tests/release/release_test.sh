#!/usr/bin/env bash
# The release zip, opened as a Windows user would: scripts/release.sh makes it twice (the
# same bytes both times, and its SHA-256 list holds); it is unpacked; the members are
# those a user expects, the read-mes are UTF-8 with a signature and CRLF lines; every
# program and DLL in it carries the version of core/version.h, read under wine64 the way
# Explorer reads it; and the unpacked morvhost.exe runs the unpacked x86-64 plug-ins with
# the definition files of the zip, English and Japanese alike, on the repository's sample
# picture and archive, with 7za.exe standing where the sample names 7-Zip and ffmpeg.exe
# on the PATH.
#
#   release_test.sh REPO SCRATCH VERINFO-EXE 7ZA-EXE FFMPEG-EXE
set -euo pipefail
repo=$1 scratch=$2 verinfo=$3 sevenzip=$4 ffmpeg=$5

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
version=$(sed -n 's/^#define MORVANE_VERSION "\(.*\)"$/\1/p' "$repo/core/version.h")
name=morvane-$version-windows

echo "-- made twice"
bash "$repo/scripts/release.sh" "$scratch/first"
bash "$repo/scripts/release.sh" "$scratch/second"
cmp "$scratch/first/$name.zip" "$scratch/second/$name.zip" || fail "two runs gave different zips"
(cd "$scratch/first" && sha256sum --quiet -c "$name.sha256") || fail "the SHA-256 list does not hold"

echo "-- unpacked"
unpacked=$scratch/unpacked
unzip -q "$scratch/first/$name.zip" -d "$unpacked"
expected="README-ja.txt README.txt ja/morvarc.cfg ja/morvimg.cfg morvarc.cfg morvarc.sph morvarc.spha morvarc.spi morvhost.exe morvimg.cfg morvimg.sph morvimg.spha morvimg.spi"
members=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[[ $members == "$expected" ]] || fail "members: $members"
for text in README.txt README-ja.txt; do
    [[ $(head -c 3 "$unpacked/$text" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "$text has no signature"
    if LC_ALL=C grep -q $'[^\r]$' "$unpacked/$text" || LC_ALL=C grep -q '^$' "$unpacked/$text"; then
        fail "$text has a line that does not end in CR LF"
    fi
    iconv -f UTF-8 -t UTF-8 "$unpacked/$text" >/dev/null || fail "$text is not UTF-8"
done
# The Japanese definition files differ from the English ones in their comments only.
for plugin in morvarc morvimg; do
    diff <(grep -v '^;' "$unpacked/$plugin.cfg") <(grep -v '^;' "$unpacked/ja/$plugin.cfg") >/dev/null ||
        fail "ja/$plugin.cfg holds other lines than $plugin.cfg"
done

wine_root=$scratch/wine
stop_wine() { bash "$repo/scripts/wine.sh" stop "$wine_root" >/dev/null 2>&1 || true; }
trap stop_wine EXIT
bash "$repo/scripts/wine.sh" start "$wine_root"
wine() { bash "$repo/scripts/wine.sh" run "$wine_root" "$@" | tr -d '\r'; }
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
drive_c=$wine_root/prefix/drive_c
mkdir -p "$drive_c/Program Files/7-Zip"
ln -sf "$sevenzip" "$drive_c/Program Files/7-Zip/7z.exe"
ln -sf "$ffmpeg" "$drive_c/windows/ffmpeg.exe"

echo "-- version resources"
for file in morvarc.spi morvimg.spi morvarc.sph morvimg.sph morvarc.spha morvimg.spha morvhost.exe; do
    case $file in
        *.spi) processor=x86 ;;
        *.sph | *.exe) processor=x86-64 ;;
        *.spha) processor=ARM64 ;;
    esac
    info=$(wine "$verinfo" "$(windows_path "$unpacked/$file")") || fail "$file: $info"
    echo "$info"
    major=${version%%.*}
    minor=$((10#${version#*.}))
    for line in "fixed file version: $major.$minor.0.0" "fixed product version: $major.$minor.0.0" \
                "FileVersion: $version" "ProductVersion: $version" "ProductName: Morvane" \
                "OriginalFilename: $file" "InternalName: ${file%.*}"; do
        grep -qxF "$line" <<<"$info" || fail "$file: no line \"$line\""
    done
    grep -qx "FileDescription: Morvane .* ($processor)" <<<"$info" || fail "$file: description"
done

echo "-- morvhost.exe with the zip's definition files"
# A PNG and a zip made of the repository's samples.
convert "$repo/examples/sample.ppm" "$scratch/sample.png"
mkdir -p "$scratch/tree"
tar -xf "$repo/examples/sample.tar" -C "$scratch/tree"
(cd "$scratch/tree" && bsdtar -a -cf "$scratch/sample.zip" .)
(cd "$scratch/tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/members.expected"
for language in en ja; do
    folder=$scratch/plugins-$language
    mkdir -p "$folder"
    cp "$unpacked/morvarc.sph" "$unpacked/morvimg.sph" "$folder/"
    if [[ $language == en ]]; then
        cp "$unpacked/morvarc.cfg" "$unpacked/morvimg.cfg" "$folder/"
    else
        cp "$unpacked/ja/morvarc.cfg" "$unpacked/ja/morvimg.cfg" "$folder/"
    fi
    host() { wine "$unpacked/morvhost.exe" --answer no "$@"; }
    plugins=$(windows_path "$folder")
    for plugin in morvarc morvimg; do
        host "$plugins\\$plugin.sph" info >"$scratch/info-$plugin-$language.txt"
        # check's report, with the file's path left out: its line numbers must be the same
        # for both languages, as a user who reads one and runs the other expects.
        (wine "$unpacked/morvhost.exe" check "$plugins\\$plugin.sph" || true) |
            sed -e 's/^plug-in: .*/plug-in:/' -e 's/^definition file: .*/definition file:/' \
            >"$scratch/check-$plugin-$language.txt"
        grep -qx "types: 2" "$scratch/check-$plugin-$language.txt" || fail "$language: check $plugin.sph"
    done
    host "$plugins\\morvimg.sph" picture "$(windows_path "$scratch/sample.png")" \
         "$(windows_path "$scratch/sample-$language.bmp")"
    difference=$(compare -metric AE "$repo/examples/sample.ppm" "$scratch/sample-$language.bmp" null: 2>&1 || true)
    [[ $difference == 0 ]] || fail "$language: the converted picture differs from the sample in $difference pixels"
    host "$plugins\\morvarc.sph" list "$(windows_path "$scratch/sample.zip")" >"$scratch/list-$language.txt"
    for member in $(cat "$scratch/members.expected"); do
        grep -qF "${member//\//\\}" "$scratch/list-$language.txt" || fail "$language: $member not listed"
    done
done
cat "$scratch/info-morvimg-en.txt" "$scratch/info-morvarc-en.txt" "$scratch/list-en.txt"
for report in info-morvarc info-morvimg check-morvarc check-morvimg list; do
    diff "$scratch/$report-en.txt" "$scratch/$report-ja.txt" ||
        fail "$report: the Japanese definition file gives another result"
done
grep -qx "1: Morvane image converter  $version" "$scratch/info-morvimg-en.txt" || fail "title of morvimg"
grep -qx "1: Morvane archive converter  $version" "$scratch/info-morvarc-en.txt" || fail "title of morvarc"
echo "ok: $name.zip"
