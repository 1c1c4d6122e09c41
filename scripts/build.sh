#!/usr/bin/env bash
# Builds everything and shows the plug-ins at work.
#
# 1. Installs what is missing (scripts/setup.sh).
# 2. Builds the four presets (scripts/presets.sh).
# 3. Gathers into dist/ what a Windows user copies: the six plug-in DLLs, morvhost.exe and
#    the sample definition files.
# 4. Runs morvhost on the sample definition files: "info" and "supports", natively on the
#    Linux builds of the plug-ins and under wine64 on the x86-64 DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/setup.sh
bash scripts/presets.sh

echo "== dist/"
rm -rf dist
mkdir dist
for plugin in morvarc morvimg; do
    cp "build/win-x86/$plugin.spi" "build/win-x64/$plugin.sph" "build/win-arm64/$plugin.spha" \
       "examples/$plugin.cfg" dist/
done
cp build/win-x64/morvhost.exe dist/
ls -l dist

# Sample file names for "supports": some that the sample definition files cover, some not.
archive_names=('C:\Downloads\photos.zip' 'backup.TAR.GZ' 'D:\Setup\disk1.cab' 'notes.txt' 'README')
image_names=('C:\Pictures\layers.psd' 'scan.WEBP' 'phone\IMG_0001.heic' 'letter.pdf' 'README')

demo=$repo/build/demo

echo "== native: build/native/morvhost on morvarc.so and morvimg.so with the sample definition files"
rm -rf "$demo/native"
mkdir -p "$demo/native/appdata"
cp build/native/morvarc.so build/native/morvimg.so examples/morvarc.cfg examples/morvimg.cfg \
   "$demo/native/"
native() {
    (cd "$demo/native" &&
     env -u MORVANE_LCID -u MORVANE_ANSWER APPDATA="$demo/native/appdata" \
         "$repo/build/native/morvhost" --answer no "$@")
}
for plugin in morvarc morvimg; do
    echo "-- morvhost $plugin.so info"
    native "./$plugin.so" info
done
echo "-- morvhost morvarc.so supports ${archive_names[*]}"
native ./morvarc.so supports "${archive_names[@]}"
echo "-- morvhost morvimg.so supports ${image_names[*]}"
native ./morvimg.so supports "${image_names[@]}"

echo "== wine64: morvhost.exe on morvarc.sph and morvimg.sph with the sample definition files"
wine_root=$demo/wine
stop_wine() { bash "$repo/scripts/wine.sh" stop "$wine_root"; }
trap stop_wine EXIT
bash scripts/wine.sh start "$wine_root"
mkdir -p "$wine_root/plugins"
cp dist/morvarc.sph dist/morvimg.sph dist/morvarc.cfg dist/morvimg.cfg "$wine_root/plugins/"
# A Linux path /x/y is Z:\x\y to a Windows program under wine.
windows_folder="Z:${wine_root//\//\\}\\plugins"
wine() { bash "$repo/scripts/wine.sh" run "$wine_root" "$repo/dist/morvhost.exe" --answer no "$@"; }
for plugin in morvarc morvimg; do
    echo "-- morvhost.exe $windows_folder\\$plugin.sph info"
    wine "$windows_folder\\$plugin.sph" info
done
echo "-- morvhost.exe morvarc.sph supports ${archive_names[*]}"
wine "$windows_folder\\morvarc.sph" supports "${archive_names[@]}"
echo "-- morvhost.exe morvimg.sph supports ${image_names[*]}"
wine "$windows_folder\\morvimg.sph" supports "${image_names[@]}"

echo "== done: the files for Windows are in dist/ (README.md tells how to install them)"
