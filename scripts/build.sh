#!/usr/bin/env bash
# Builds everything and shows the plug-ins at work.
#
# 1. Installs what is missing (scripts/setup.sh).
# 2. Builds the four presets (scripts/presets.sh).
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
# the extracted archive in archive/, and emu-spi/ and emu-spha/ with sample.bmp. It ends
# with the zip's listing, its name and SHA-256, and what the demo did. What the package
# manager and the compilers say goes to build/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/setup.sh
bash scripts/presets.sh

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

echo "== native: build/native/morvhost on morvarc.so and morvimg.so with examples/native"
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
for plugin in morvarc morvimg; do
    echo "-- morvhost $plugin.so info"
    native "plugins/$plugin.so" info
done
echo "-- morvhost morvarc.so supports ${archive_names[*]}"
native plugins/morvarc.so supports "${archive_names[@]}"
echo "-- morvhost morvimg.so supports ${image_names[*]}"
native plugins/morvimg.so supports "${image_names[@]}"
echo "-- morvhost morvimg.so picture examples/sample.ppm build/demo/native/sample.bmp"
native plugins/morvimg.so picture "$repo/examples/sample.ppm" "$native_dir/sample.bmp"
echo "-- morvhost morvimg.so pictureinfo examples/sample.ppm"
native plugins/morvimg.so pictureinfo "$repo/examples/sample.ppm"
echo "-- morvhost morvimg.so picture build/demo/native/sample.png (made by ImageMagick) build/demo/native/sample-png.bmp"
convert "$repo/examples/sample.ppm" "$native_dir/sample.png"
native plugins/morvimg.so picture "$native_dir/sample.png" "$native_dir/sample-png.bmp"
echo "-- morvhost morvarc.so list examples/sample.tar"
native plugins/morvarc.so list "$repo/examples/sample.tar"
echo "-- morvhost --to-memory morvarc.so extract examples/sample.tar build/demo/native/archive"
native --to-memory plugins/morvarc.so extract "$repo/examples/sample.tar" "$native_dir/archive"
(cd "$native_dir" && find archive -type f | sort)

for ext in spi spha; do
    echo "== emulated: build/native/morvemu on morvarc.$ext and morvimg.$ext with examples/native"
    emu_dir=$demo/emu-$ext
    mkdir -p "$emu_dir/plugins" "$emu_dir/appdata"
    cp "dist/morvarc.$ext" "dist/morvimg.$ext" examples/native/morvarc.cfg examples/native/morvimg.cfg \
       "$emu_dir/plugins/"
    emu() {
        (cd "$emu_dir" &&
         env -u MORVANE_LCID -u MORVANE_ANSWER APPDATA="$emu_dir/appdata" \
             PATH="$repo/build/native:$PATH" "$repo/build/native/morvemu" --answer no "$@")
    }
    echo "-- morvemu morvimg.$ext picture examples/sample.ppm build/demo/emu-$ext/sample.bmp"
    emu "plugins/morvimg.$ext" picture "$repo/examples/sample.ppm" "$emu_dir/sample.bmp"
    echo "-- morvemu morvarc.$ext list examples/sample.tar"
    emu "plugins/morvarc.$ext" list "$repo/examples/sample.tar"
    cmp "$native_dir/sample.bmp" "$emu_dir/sample.bmp"
done

echo "== wine64: morvhost.exe on morvarc.sph and morvimg.sph"
wine_dir=$demo/wine
wine_root=$wine_dir/root
stop_wine() { bash "$repo/scripts/wine.sh" stop "$wine_root"; }
trap stop_wine EXIT
bash scripts/wine.sh start "$wine_root"
# A Linux path /x/y is Z:\x\y to a Windows program under wine.
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
wine() { bash "$repo/scripts/wine.sh" run "$wine_root" "$repo/dist/morvhost.exe" --answer no "$@"; }

# The sample definition files of dist/, as a Windows user gets them.
mkdir -p "$wine_dir/dist-plugins"
cp dist/morvarc.sph dist/morvimg.sph dist/morvarc.cfg dist/morvimg.cfg "$wine_dir/dist-plugins/"
dist_folder=$(windows_path "$wine_dir/dist-plugins")
for plugin in morvarc morvimg; do
    echo "-- morvhost.exe $dist_folder\\$plugin.sph info"
    wine "$dist_folder\\$plugin.sph" info
done
echo "-- morvhost.exe morvarc.sph supports ${archive_names[*]}"
wine "$dist_folder\\morvarc.sph" supports "${archive_names[@]}"
echo "-- morvhost.exe morvimg.sph supports ${image_names[*]}"
wine "$dist_folder\\morvimg.sph" supports "${image_names[@]}"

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
echo "-- morvhost.exe morvimg.sph picture examples\\sample.ppm build\\demo\\wine\\sample.bmp"
wine "$plugins_folder\\morvimg.sph" picture "$(windows_path "$repo/examples/sample.ppm")" \
     "$(windows_path "$wine_dir/sample.bmp")"
echo "-- morvhost.exe morvimg.sph pictureinfo examples\\sample.ppm"
wine "$plugins_folder\\morvimg.sph" pictureinfo "$(windows_path "$repo/examples/sample.ppm")"
echo "-- morvhost.exe morvarc.sph list examples\\sample.tar"
wine "$plugins_folder\\morvarc.sph" list "$(windows_path "$repo/examples/sample.tar")"
echo "-- morvhost.exe --to-memory morvarc.sph extract examples\\sample.tar build\\demo\\wine\\archive"
wine --to-memory "$plugins_folder\\morvarc.sph" extract "$(windows_path "$repo/examples/sample.tar")" \
     "$(windows_path "$wine_dir/archive")"
(cd "$wine_dir" && find archive -type f | sort)

# Both ways of converting the sample give the same picture.
cmp "$native_dir/sample.bmp" "$wine_dir/sample.bmp"

member_count=$(cd "$native_dir/archive" && find . -type f | wc -l)
echo
echo "== done"
(cd dist && unzip -l "$zip_name")
echo "zip:     dist/$zip_name (README.md tells how to install what it holds)"
echo "SHA-256: $(sha256sum "dist/$zip_name" | cut -d' ' -f1) (every file's in dist/${zip_name%.zip}.sha256)"
echo "demo:    examples/sample.ppm converted into the same BMP natively, in morvemu through the"
echo "         .spi and .spha DLLs and under wine64 through the .sph DLL (build/demo/*/sample.bmp);"
echo "         examples/sample.tar listed and its $member_count files extracted natively and under"
echo "         wine64 (build/demo/native/archive, build/demo/wine/archive)"
