#!/usr/bin/env bash
# Checks the tables of one plug-in DLL built for Windows:
#   - it is a DLL for the processor of its extension: .spi i386 (0x14C), .sph AMD64 (0x8664),
#     .spha ARM64 (0xAA64);
#   - it exports plain names only (no "@" decoration, no leading underscore, no export by
#     ordinal alone), each among the eleven names of its plug-in, the five that both
#     plug-ins share always present;
#   - it imports from KERNEL32.dll and USER32.dll and nothing else;
#   - on x86-64 and ARM64 it carries unwind tables (an exception directory), without which
#     the system cannot walk the stack through the plug-in.
# A missing file is a failure.
#
# usage: check_exports.sh LLVM_READOBJ DLL
set -euo pipefail

# Set to 1 once a plug-in's data exports exist: then all eleven of its names are required.
require_all_morvarc=1
require_all_morvimg=1

readobj=${1:?usage: check_exports.sh LLVM_READOBJ DLL}
dll=${2:?usage: check_exports.sh LLVM_READOBJ DLL}

common=(GetPluginInfo GetPluginInfoW IsSupported IsSupportedW ConfigurationDlg)
archive=(GetArchiveInfo GetArchiveInfoW GetFileInfo GetFileInfoW GetFile GetFileW)
image=(GetPictureInfo GetPictureInfoW GetPicture GetPictureW GetPreview GetPreviewW)

file=${dll##*/}
base=${file%.*}
extension=${file##*.}
case $base in
    morvarc) own=("${archive[@]}"); require_all=$require_all_morvarc ;;
    morvimg) own=("${image[@]}"); require_all=$require_all_morvimg ;;
    *) echo "FAIL: $dll is not a plug-in of this project"; exit 1 ;;
esac
case $extension in
    spi) machine=0x14C ;;
    sph) machine=0x8664 ;;
    spha) machine=0xAA64 ;;
    *) echo "FAIL: $dll has no plug-in extension"; exit 1 ;;
esac
if [[ ! -f $dll ]]; then
    echo "FAIL: $dll is missing: build its preset (bash scripts/presets.sh)"
    exit 1
fi

dump=$("$readobj" --file-headers --coff-exports --coff-imports "$dll")

# One line per fact: "machine|HEX", "dll", "export|NAME|RVA", "import|DLL", "delay|DLL".
facts=$(awk '
    /^ImageFileHeader \{/ { block = "header"; next }
    /^Export \{/          { block = "export"; name = ""; rva = ""; next }
    /^Import \{/          { block = "import"; next }
    /^DelayImport \{/     { block = "delay"; next }
    /^\}/ {
        if (block == "export") print "export|" name "|" rva
        block = ""
        next
    }
    block == "header" && /^  Machine:/ {
        hex = $0; sub(/.*\(/, "", hex); sub(/\).*/, "", hex); print "machine|" hex
    }
    block == "header" && /IMAGE_FILE_DLL / { print "dll" }
    /^    ExceptionTableSize:/ { print "unwind|" $2 }
    block == "export" && /^  Name:/ { name = $0; sub(/^  Name: ?/, "", name); sub(/ +$/, "", name) }
    block == "export" && /^  RVA:/  { rva = $2 }
    (block == "import" || block == "delay") && /^  Name:/ {
        lib = $0; sub(/^  Name: ?/, "", lib); print block "|" lib
    }
' <<<"$dump")

failures=()

found_machine=$(awk -F'|' '$1 == "machine" { print $2 }' <<<"$facts")
if [[ ${found_machine^^} != "${machine^^}" ]]; then
    failures+=("machine type is ${found_machine:-unknown}, $extension needs $machine")
fi
if ! grep -qx dll <<<"$facts"; then
    failures+=("the file is not marked as a DLL (IMAGE_FILE_DLL)")
fi

unwind=$(awk -F'|' '$1 == "unwind" { print $2 }' <<<"$facts")
if [[ $extension != spi && ( -z $unwind || $unwind == 0x0 ) ]]; then
    failures+=("no unwind tables (exception directory): $extension needs them")
fi

allowed=("${common[@]}" "${own[@]}")
exported=()
while IFS='|' read -r kind name rva; do
    [[ $kind == export ]] || continue
    if [[ -z $name ]]; then
        # An unused slot of the address table (RVA 0) is no export.
        [[ $rva == 0x0 ]] || failures+=("an export by ordinal only, at $rva")
        continue
    fi
    exported+=("$name")
    if [[ $name == *@* || $name == _* ]]; then
        failures+=("export $name is decorated: plain names only")
    elif ! printf '%s\n' "${allowed[@]}" | grep -qxF -- "$name"; then
        failures+=("export $name is not one of the $base exports")
    fi
done <<<"$facts"

required=("${common[@]}")
if [[ $require_all == 1 ]]; then
    required+=("${own[@]}")
fi
for name in "${required[@]}"; do
    if ! printf '%s\n' "${exported[@]}" | grep -qxF -- "$name"; then
        failures+=("export $name is missing")
    fi
done

imports=$(awk -F'|' '$1 == "import" || $1 == "delay" { print $2 }' <<<"$facts")
while read -r lib; do
    [[ -n $lib ]] || continue
    case ${lib^^} in
        KERNEL32.DLL | USER32.DLL) ;;
        *) failures+=("imports from $lib: only KERNEL32.dll and USER32.dll are allowed") ;;
    esac
done <<<"$imports"

if [[ ${#failures[@]} -ne 0 ]]; then
    echo "FAIL: $dll"
    printf '  %s\n' "${failures[@]}"
    exit 1
fi
echo "ok: $dll: $machine, exports ${exported[*]}, imports $(tr '\n' ' ' <<<"$imports")"
