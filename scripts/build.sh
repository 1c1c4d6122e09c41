#!/usr/bin/env bash
# Builds everything and shows the plug-ins at work.
#
# 1. Installs what is missing (scripts/setup.sh demo: all but npm and the Windows programs
#    of the wine tests, which scripts/test.sh fetches).
# 2. Builds what the demo runs (scripts/presets.sh demo): natively the plug-ins, morvhost,
#    morvemu and fixtool; the three Windows presets whole. The tests build in scripts/test.sh.
# 3. Gathers into dist/ what a Windows user copies (scripts/release.sh): the six plug-in
#    DLLs, morvhost.exe, the sample definition files in English and in Japanese and the
#    read-mes, and packs them into the release zip dist/morvane-VERSION-windows.zip, with
#    the SHA-256 list beside it.
# 4. Runs morvhost natively on the Linux builds of the plug-ins, with the definition files
#    of examples/native: "info" and "supports", then the bundled samples: the picture
#    examples/sample.ppm converted through morvimg into a BMP file (and a PNG made from it
#    through ImageMagick), its size, and the archive examples/sample.tar listed and
#    extracted through morvarc.
# 5. Runs morvemu (morvhost's commands over the CPU emulator) on the x86 and ARM64 DLLs of
#    dist/ with the definition files of examples/native: the sample picture converted and the
#    sample archive listed, as natively.
# 6. Runs morvhost.exe under wine64 on the x86-64 DLLs of dist/: "info" and "supports" with
#    the sample definition files of dist/, then the same samples with the definition files
#    of examples/native, where "fixtool" becomes the Z:\ path of build/win-x64/fixtool.exe.
# Everything it writes lies below build/demo/: native/ and wine/, each with sample.bmp and
# the extracted archive in archive/, and emu-spi/ and emu-spha/ with sample.bmp. It prints
# one line per step and per result, with where the result is, and ends with the zip's name
# and SHA-256. What the package manager and the compilers say goes to build/logs/, and all
# that morvhost printed to build/logs/demo.log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/setup.sh demo
bash scripts/presets.sh demo

step_log=$repo/build/logs/release.log
source scripts/steps.sh
version=$(sed -n 's/^#define MORVANE_VERSION "\(.*\)"$/\1/p' core/version.h)
zip_name=morvane-$version-windows.zip
run_step "release: dist/ and dist/$zip_name" bash scripts/release.sh dist

# Sample file names for "supports": some that the definition files cover, some not.
archive_names=('C:\Downloads\photos.zip' 'backup.TAR.GZ' 'D:\Setup\disk1.cab' 'notes.txt' 'README')
image_names=('C:\Pictures\layers.psd' 'scan.WEBP' 'phone\IMG_0001.heic' 'letter.pdf' 'README')

demo=$repo/build/demo
rm -rf "$demo"
demo_log=$repo/build/logs/demo.log
: >"$demo_log"
# shown WHAT COMMAND...: runs the command with its output appended to the demo log, under
# a heading that names it; prints WHAT when it succeeds, with {picture} standing for the
# picture's size and depth and {members} for the count of members that the command printed;
# otherwise the log's last lines.
shown() {
    local what=$1 last=$demo/last.out
    shift
    printf '\n-- %s\n' "$*" >>"$demo_log"
    local status=0
    "$@" >"$last" 2>&1 </dev/null || status=$?
    cat "$last" >>"$demo_log"
    if [[ $status -ne 0 ]]; then
        echo "$what: failed (status $status); the last lines of $demo_log:"
        tail -n 30 "$demo_log" | sed 's/^/    /'
        exit 1
    fi
    local picture members
    picture=$(sed -n 's/^picture \([0-9]*x[0-9]*, [0-9]* bits\).*/\1/p;s/^width \([0-9]*\)\r*$/\1 wide/p;s/^height \([0-9]*\)\r*$/\1 high/p;s/^colorDepth \([0-9]*\)\r*$/\1 bits/p' "$last" | paste -sd ' ')
    members=$(grep -c -E '^[0-9]+ [0-9]+ ' "$last" || true)
    what=${what//\{picture\}/$picture}
    echo "${what//\{members\}/$members}"
}
# A path below the repository as the lines show it.
here() { echo "${1#"$repo/"}"; }

native_dir=$demo/native
mkdir -p "$native_dir/plugins" "$native_dir/appdata" "$native_dir/archive"
cp build/native/morvarc.so build/native/morvimg.so examples/native/morvarc.cfg \
   examples/native/morvimg.cfg "$native_dir/plugins/"
# The definition files name fixtool (build/native), convert and bsdtar without a path.
native() {
    (cd "$native_dir" &&
     env -u MORVANE_LCID -u MORVANE_ANSWER APPDATA="$native_dir/appdata" \
         PATH="$repo/build/native:$PATH" "$repo/build/native/morvhost" --answer no "$@")
}
native_all() {
    for plugin in morvarc morvimg; do native "plugins/$plugin.so" info; done
    native plugins/morvarc.so supports "${archive_names[@]}"
    native plugins/morvimg.so supports "${image_names[@]}"
}
shown "native: morvarc.so and morvimg.so: info, and supports on ${#archive_names[@]} names each" native_all
shown "native: examples/sample.ppm converted by morvimg.so ({picture}): $(here "$native_dir")/sample.bmp" \
    native plugins/morvimg.so picture "$repo/examples/sample.ppm" "$native_dir/sample.bmp"
shown "native: its size by pictureinfo: {picture}" \
    native plugins/morvimg.so pictureinfo "$repo/examples/sample.ppm"
convert "$repo/examples/sample.ppm" "$native_dir/sample.png"
shown "native: a PNG of it (ImageMagick) converted by morvimg.so: $(here "$native_dir")/sample-png.bmp" \
    native plugins/morvimg.so picture "$native_dir/sample.png" "$native_dir/sample-png.bmp"
shown "native: examples/sample.tar listed by morvarc.so: {members} members" native plugins/morvarc.so list "$repo/examples/sample.tar"
shown "native: examples/sample.tar extracted by morvarc.so into memory: $(here "$native_dir")/archive" \
    native --to-memory plugins/morvarc.so extract "$repo/examples/sample.tar" "$native_dir/archive"

for ext in spi spha; do
    emu_dir=$demo/emu-$ext
    mkdir -p "$emu_dir/plugins" "$emu_dir/appdata"
    cp "dist/morvarc.$ext" "dist/morvimg.$ext" examples/native/morvarc.cfg examples/native/morvimg.cfg \
       "$emu_dir/plugins/"
    emu() {
        (cd "$emu_dir" &&
         env -u MORVANE_LCID -u MORVANE_ANSWER APPDATA="$emu_dir/appdata" \
             PATH="$repo/build/native:$PATH" "$repo/build/native/morvemu" --answer no "$@")
    }
    shown "emulated: examples/sample.ppm converted by morvimg.$ext in morvemu: $(here "$emu_dir")/sample.bmp" \
        emu "plugins/morvimg.$ext" picture "$repo/examples/sample.ppm" "$emu_dir/sample.bmp"
    shown "emulated: examples/sample.tar listed by morvarc.$ext in morvemu: {members} members" \
        emu "plugins/morvarc.$ext" list "$repo/examples/sample.tar"
    cmp "$native_dir/sample.bmp" "$emu_dir/sample.bmp"
done

wine_dir=$demo/wine
wine_root=$wine_dir/root
stop_wine() { bash "$repo/scripts/wine.sh" stop "$wine_root" >>"$demo_log" 2>&1; }
trap stop_wine EXIT
run_step "wine64: a prefix started" bash scripts/wine.sh start "$wine_root"
# A Linux path /x/y is Z:\x\y to a Windows program under wine.
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
wine() { bash "$repo/scripts/wine.sh" run "$wine_root" "$repo/dist/morvhost.exe" --answer no "$@"; }

# The sample definition files of dist/, as a Windows user gets them.
mkdir -p "$wine_dir/dist-plugins"
cp dist/morvarc.sph dist/morvimg.sph dist/morvarc.cfg dist/morvimg.cfg "$wine_dir/dist-plugins/"
dist_folder=$(windows_path "$wine_dir/dist-plugins")
wine_all() {
    for plugin in morvarc morvimg; do wine "$dist_folder\\$plugin.sph" info; done
    wine "$dist_folder\\morvarc.sph" supports "${archive_names[@]}"
    wine "$dist_folder\\morvimg.sph" supports "${image_names[@]}"
}
shown "wine64: morvarc.sph and morvimg.sph with the definition files of dist/: info, and supports" wine_all

# The definition files of examples/native with fixtool.exe named by its path.
fixtool_exe=$(windows_path "$repo/build/win-x64/fixtool.exe")
mkdir -p "$wine_dir/plugins" "$wine_dir/archive"
cp dist/morvarc.sph dist/morvimg.sph "$wine_dir/plugins/"
for plugin in morvarc morvimg; do
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ $line =~ ^([[:blank:]]*[\&\>]*)fixtool\ (.*)$ ]]; then
            line="${BASH_REMATCH[1]}\"$fixtool_exe\" ${BASH_REMATCH[2]}"
        fi
        printf '%s\r\n' "$line"
    done <"examples/native/$plugin.cfg" >"$wine_dir/plugins/$plugin.cfg"
done
plugins_folder=$(windows_path "$wine_dir/plugins")
shown "wine64: examples/sample.ppm converted by morvimg.sph: $(here "$wine_dir")/sample.bmp" \
    wine "$plugins_folder\\morvimg.sph" picture "$(windows_path "$repo/examples/sample.ppm")" \
         "$(windows_path "$wine_dir/sample.bmp")"
shown "wine64: its size by pictureinfo: {picture}" \
    wine "$plugins_folder\\morvimg.sph" pictureinfo "$(windows_path "$repo/examples/sample.ppm")"
shown "wine64: examples/sample.tar listed by morvarc.sph: {members} members" \
    wine "$plugins_folder\\morvarc.sph" list "$(windows_path "$repo/examples/sample.tar")"
shown "wine64: examples/sample.tar extracted by morvarc.sph into memory: $(here "$wine_dir")/archive" \
    wine --to-memory "$plugins_folder\\morvarc.sph" extract "$(windows_path "$repo/examples/sample.tar")" \
         "$(windows_path "$wine_dir/archive")"

# Both ways of converting the sample give the same picture, and both extractions the same files.
cmp "$native_dir/sample.bmp" "$wine_dir/sample.bmp"
diff -r "$native_dir/archive" "$wine_dir/archive" >/dev/null

member_count=$(cd "$native_dir/archive" && find . -type f | wc -l)
file_count=$(unzip -Z1 "dist/$zip_name" | wc -l)
echo
echo "== done"
echo "zip:     dist/$zip_name ($file_count files; README.md tells how to install what it holds)"
echo "SHA-256: $(sha256sum "dist/$zip_name" | cut -d' ' -f1) (every file's in dist/${zip_name%.zip}.sha256)"
echo "demo:    examples/sample.ppm converted into the same BMP natively, in morvemu through the"
echo "         .spi and .spha DLLs and under wine64 through the .sph DLL (build/demo/*/sample.bmp);"
echo "         examples/sample.tar listed and its $member_count files extracted natively and under"
echo "         wine64 (build/demo/native/archive, build/demo/wine/archive); all that morvhost"
echo "         printed is in build/logs/demo.log"
