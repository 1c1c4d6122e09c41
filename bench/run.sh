#!/usr/bin/env bash
# Benchmarks of the plug-ins, natively on the Linux builds and under wine64 on the x86-64
# DLLs, each measure against a baseline in the same process (bench/morvbench.cpp says how).
# Prints one table per platform: each measure's time and its baseline's in milliseconds
# (minimum and median over alternating runs) and the ratio ours / baseline of each pair
# (minimum and median), then the peak memory of a 50 MB picture request (converted, and
# with the plug-in that keeps converted pictures), then what the debug trace costs a request
# with nobody listening and with a listener. Figures only: nothing here passes or fails.
# Needs the builds of the README's first command.
#
#   bash bench/run.sh [--runs N] [--native-only] [MEASURE...]
#
# Measures: picture-100k picture-50m picture-cache preview list-fetch-1000 list-fetch-100x1m
# list-100000 list-page-7z list-cover-200m threads-4 type-query (all by default); --runs N
# counted runs of each side (default 7). After the peak memory, the bytes that a cover leaves
# in the work folder, and a table of its own: the commands that a host going round 8 archives
# extracted whole (and 9), and folders of 50 and 512 listed archives, runs in each round, and
# the memory that its first round grew. list-page-7z (every member of 7z archives read one by
# one) and list-cover-200m (the listing and the first member of a 200 MB zip and of a solid
# 7z) go through the 7-Zip type of the sample definition file with the default settings:
# examples/native/morvarc.cfg natively (its 7-Zip type given *.zip too), with 7zz, and
# examples/morvarc.cfg under wine, with build/npm-tools/7za.exe standing as its 7z.exe (both
# installed by scripts/setup.sh). The zip of 200 members of 1 MiB and the 7z archives are
# made with 7zz once and kept in build/bench.
# Last, a table of what a command costs through the plug-in over the same command run
# directly (a tiny archive listed, a tiny picture converted), with both plug-ins keeping
# nothing (ArchiveCache=0, PictureCache=0), so that every request runs its command.
# list-7z-100000 lists a zip of 100,000 empty members (made with 7zz once and kept in
# build/bench) against 7-Zip's listing alone, and after the cover comes the peak memory of
# 100,000 members listed, against the host's block.
# Everything it writes lies below build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=7
native_only=0
measures=()
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) runs=${2:?--runs takes a number}; shift 2 ;;
        --native-only) native_only=1; shift ;;
        -*) echo "usage: bash bench/run.sh [--runs N] [--native-only] [MEASURE...]" >&2; exit 2 ;;
        *) measures+=("$1"); shift ;;
    esac
done
if [[ ${#measures[@]} -eq 0 ]]; then
    measures=(picture-100k picture-50m picture-cache preview list-fetch-1000 list-fetch-100x1m list-100000
              list-7z-100000 list-page-7z list-cover-200m threads-4 type-query)
fi

for file in build/native/morvbench build/native/morvimg.so build/native/morvarc.so build/native/fixtool; do
    if [[ ! -e $file ]]; then
        echo "bench/run.sh: $file is missing: build first (bash scripts/build.sh)" >&2
        exit 2
    fi
done

scratch=$repo/build/bench

# A zip of 200 members of 1 MiB each, stored (7-Zip's listing and one member's extraction
# then read what they need of it, as with any zip of pictures), made once: the two copies
# that each side takes in turn are links to it.
listed_zip=$scratch/listed.zip
if [[ ! -e $listed_zip ]] && command -v 7zz >/dev/null; then
    members=$scratch/listed-members
    rm -rf "$members"
    mkdir -p "$members/d0" "$members/d1"
    for n in $(seq 0 199); do
        head -c 1048576 /dev/urandom >"$members/d$((n / 100))/f$n.bin"
    done
    (cd "$members" && 7zz a -tzip -mx0 -bso0 -bsp0 "$listed_zip.part" d0 d1 >/dev/null)
    mv "$listed_zip.part" "$listed_zip"
    rm -rf "$members"
fi
# 7z archives of text members of 500 KB each (base64 of random bytes, which LZMA packs to
# about three quarters): solid ones of 50 and of 200 members (one solid block each), and a
# non-solid one of 200, made once with 7zz as a user's 7-Zip makes them (-mx=5, its default).
paged_members=$scratch/paged-members
for archive in solid-50 solid-200 flat-200; do
    [[ -e $scratch/$archive.7z ]] || ! command -v 7zz >/dev/null && continue
    if [[ ! -d $paged_members ]]; then
        mkdir -p "$paged_members.part"
        for n in $(seq 0 199); do
            head -c 375000 /dev/urandom | base64 -w 76 >"$paged_members.part/m$(printf %03d "$n").txt"
        done
        mv "$paged_members.part" "$paged_members"
    fi
    count=${archive#*-}
    solid=on
    [[ $archive == flat-* ]] && solid=off
    files=$(cd "$paged_members" && ls | head -n "$count")
    (cd "$paged_members" && 7zz a -t7z -mx=5 "-ms=$solid" -bso0 -bsp0 "$scratch/$archive.7z.part" $files >/dev/null)
    mv "$scratch/$archive.7z.part" "$scratch/$archive.7z"
done
rm -rf "$paged_members"
# A zip of 100,000 empty members d0/f0 ... d99/f999, made once; the requests take links to it.
many_zip=$scratch/many.zip
if [[ ! -e $many_zip ]] && command -v 7zz >/dev/null; then
    members=$scratch/many-members
    rm -rf "$members"
    mkdir -p "$members"
    (cd "$members" && for d in $(seq 0 99); do mkdir "d$d"; done &&
        for d in $(seq 0 99); do seq -f "d$d/f%.0f" 0 999; done | xargs touch &&
        7zz a -tzip -bso0 -bsp0 "$many_zip.part" d* >/dev/null)
    mv "$many_zip.part" "$many_zip"
    rm -rf "$members"
fi
native_sevenzip=$(command -v 7zz || true)

# The plug-ins, each in its own folder with the definition file that morvbench writes.
# shipped/: the archive plug-in with the sample definition file of the platform (its
# settings at their defaults), which the measures of 7-Zip's archives go through.
lay_out() {  # FOLDER SUFFIX FROM SAMPLE
    local folder=$1 suffix=$2 from=$3 sample=$4
    rm -rf "$folder"
    mkdir -p "$folder/image" "$folder/archive" "$folder/cache" "$folder/shipped" "$folder/types" "$folder/tmp" \
        "$folder/appdata" "$folder/gone" "$folder/command" "$folder/lean"
    cp "$from/morvimg$suffix" "$folder/image/"
    cp "$from/morvimg$suffix" "$folder/cache/"
    cp "$from/morvarc$suffix" "$folder/archive/"
    cp "$from/morvarc$suffix" "$folder/cache/"
    cp "$from/morvarc$suffix" "$folder/shipped/"
    cp "$sample" "$folder/shipped/morvarc.cfg"
    cp "$from/morvarc$suffix" "$folder/command/"
    for archive in "$listed_zip" "$scratch"/solid-50.7z "$scratch"/solid-200.7z "$scratch"/flat-200.7z; do
        [[ -e $archive ]] && ln -f "$archive" "$folder/"
    done
    # The names that the covers take, one for each run and the warm-up.
    local name n
    for archive in "$listed_zip" "$scratch"/solid-200.7z; do
        [[ -e $archive ]] || continue
        name=$(basename "$archive")
        for n in $(seq 0 "$runs"); do
            ln -f "$archive" "$folder/${name%.*}-cover-$n.${name##*.}"
        done
    done
    cp "$from/morvarc$suffix" "$folder/lean/"
    # The names that list-7z-100000 takes, one for each run and the warm-up.
    if [[ -e $many_zip ]]; then
        for n in $(seq 0 "$runs"); do ln -f "$many_zip" "$folder/many-$n.zip"; done
    fi
    cp "$from/morvimg$suffix" "$folder/types/"
}

table_head() {
    echo
    echo "$1"
    echo
    echo "| Measure | Ours min (ms) | Ours median (ms) | Baseline min (ms) | Baseline median (ms) | Ratio min | Ratio median |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
}

# "plugin GROWTH PEAK BITMAP" and "baseline GROWTH PEAK BITMAP" into one line.
peak_line() {  # PLUGIN_LINE BASELINE_LINE
    read -r _ grown peak bitmap <<<"$1"
    read -r _ base_grown _ _ <<<"$2"
    awk -v g="$grown" -v p="$peak" -v b="$bitmap" -v bg="$base_grown" 'BEGIN {
        mib = 1048576
        printf "Peak memory of one 50 MB picture request (file input): the request raised the process peak by %.1f MiB (process peak %.1f MiB) for a bitmap of %.1f MiB: %.2f x the bitmap; the baseline (converter and one read) raised it by %.1f MiB.\n", g / mib, p / mib, b / mib, g / b, bg / mib
    }'
}

# "cached GROWTH PEAK BITMAP BUDGET" into one line.
cached_peak_line() {  # CACHED_LINE
    read -r _ grown peak bitmap budget <<<"$1"
    awk -v g="$grown" -v p="$peak" -v b="$bitmap" -v k="$budget" 'BEGIN {
        mib = 1048576
        printf "With converted pictures kept (PictureCache=%d, the default), the same request raised the process peak by %.1f MiB (process peak %.1f MiB): %.2f x the bitmap, %.2f x (1.1 x the bitmap + 8 MiB); the kept picture is its file on disk.\n", k / mib, g / mib, p / mib, g / b, g / (1.1 * b + 8 * mib)
    }'
}

# The four "listpeak" lines into one paragraph.
list_peak_lines() {  # WIDE ANSI WALK BASELINE
    local wide=$1 ansi=$2 walk=$3 baseline=$4
    awk -v w="$wide" -v a="$ansi" -v k="$walk" -v b="$baseline" 'BEGIN {
        mib = 1048576
        n = split(w, W, " "); split(a, A, " "); split(k, K, " "); split(b, B, " ")
        if (W[2] == "no-7-Zip" || W[2] == "failed") {
            printf "100,000 members listed through 7-Zip: %s\n", W[2]
        } else {
            printf "100,000 members listed through 7-Zip'"'"'s listing, GetArchiveInfoW: the request raised the process peak by %.1f MiB for a host block of %.1f MiB: %.2f x the block, %.2f x (1.1 x the block + 16 MiB).\n", W[2] / mib, W[4] / mib, W[2] / W[4], W[2] / (1.1 * W[4] + 16 * mib)
            printf "The same through GetArchiveInfo (8-bit records): raised by %.1f MiB for a host block of %.1f MiB: %.2f x the block, %.2f x (1.1 x the block + 16 MiB).\n", A[2] / mib, A[4] / mib, A[2] / A[4], A[2] / (1.1 * A[4] + 16 * mib)
            printf "7-Zip'"'"'s listing alone, read through a pipe by the baseline: raised by %.1f MiB for %.1f MiB of listing", B[2] / mib, B[4] / mib
            if (B[5] > 0) printf "; 7-Zip itself peaked at %.1f MiB", B[5] / mib
            printf ".\n"
        }
        if (K[2] == "failed") printf "100,000 members extracted whole and listed: failed\n"
        else printf "100,000 files extracted whole and listed (walk of the folder), GetArchiveInfoW: raised by %.1f MiB for a host block of %.1f MiB: %.2f x the block, %.2f x (1.1 x the block + 16 MiB).\n", K[2] / mib, K[4] / mib, K[2] / K[4], K[2] / (1.1 * K[4] + 16 * mib)
    }'
}

echo "morvbench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load average $(cut -d' ' -f1-3 /proc/loadavg), $runs runs of each side"

# ---- natively ----
native_dir=$scratch/native
# The native sample gives zips to bsdtar, which extracts them whole: here its 7-Zip type
# covers them too, so that the cover of the zip goes through 7-Zip's listing as under wine,
# where the sample's 7-Zip type lists zips itself.
native_sample=$scratch/native-morvarc.cfg
sed 's/^\*\.7z;\*\.iso;\*\.wim$/*.7z;*.iso;*.wim;*.zip/' examples/native/morvarc.cfg >"$native_sample"
if ! grep -qx '\*\.7z;\*\.iso;\*\.wim;\*\.zip' "$native_sample"; then
    echo "bench/run.sh: the 7-Zip type of examples/native/morvarc.cfg has other extensions than it expects" >&2
    exit 2
fi
lay_out "$native_dir" .so build/native "$native_sample"
native() {
    env -u MORVANE_LCID -u MORVANE_ANSWER -u MORVANE_TRACE TMPDIR="$native_dir/tmp" APPDATA="$native_dir/appdata" \
        MORVBENCH_SEVENZIP="$native_sevenzip" "$repo/build/native/morvbench" "$@"
}
native prepare "$native_dir" "$repo/build/native/fixtool"
table_head "Natively (Linux builds over the stand-in)"
native --runs "$runs" "$native_dir" "$repo/build/native/fixtool" "${measures[@]}"
echo
peak_line "$(native peak "$native_dir" "$repo/build/native/fixtool" plugin)" \
          "$(native peak "$native_dir" "$repo/build/native/fixtool" baseline)"
cached_peak_line "$(native peak "$native_dir" "$repo/build/native/fixtool" cached)"
echo
native cover "$native_dir" "$repo/build/native/fixtool"
echo
list_peak_lines "$(native listpeak "$native_dir" "$repo/build/native/fixtool" wide)" \
                "$(native listpeak "$native_dir" "$repo/build/native/fixtool" ansi)" \
                "$(native listpeak "$native_dir" "$repo/build/native/fixtool" walk)" \
                "$(native listpeak "$native_dir" "$repo/build/native/fixtool" baseline)"
echo
echo "Archives a host comes back to, natively: the commands of each round, and its time over $runs later rounds"
echo
native --runs "$runs" revisit "$native_dir" "$repo/build/native/fixtool"
echo
echo "The debug trace, natively: per request, the median of $runs runs"
echo
native --runs "$runs" trace "$native_dir" "$repo/build/native/fixtool"
echo
echo "What a command costs through the plug-in over running it directly, natively: $((runs * 8)) runs of each side"
echo
native --runs "$runs" cost "$native_dir" "$repo/build/native/fixtool"

if [[ $native_only -eq 1 ]]; then
    exit 0
fi

# ---- under wine64 ----
for file in build/win-x64/morvbench.exe build/win-x64/morvimg.sph build/win-x64/morvarc.sph build/win-x64/fixtool.exe; do
    if [[ ! -e $file ]]; then
        echo "bench/run.sh: $file is missing: build first (bash scripts/build.sh)" >&2
        exit 2
    fi
done
wine_root=$scratch/wine-root
wine_dir=$scratch/wine
stop_wine() { bash "$repo/scripts/wine.sh" stop "$wine_root"; }
trap stop_wine EXIT
bash scripts/wine.sh start "$wine_root" >/dev/null
lay_out "$wine_dir" .sph build/win-x64 examples/morvarc.cfg
cp build/win-x64/fixtool.exe "$wine_dir/"
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
# 7za.exe stands where the sample's 7-Zip type names 7-Zip, as its installer puts it.
wine_sevenzip=
if [[ -e build/npm-tools/7za.exe ]]; then
    wine_sevenzip=$(windows_path "$repo/build/npm-tools/7za.exe")
    mkdir -p "$wine_root/prefix/drive_c/Program Files/7-Zip"
    ln -sf "$repo/build/npm-tools/7za.exe" "$wine_root/prefix/drive_c/Program Files/7-Zip/7z.exe"
fi
# Through wine.sh run, whose wine64 runs without address-space randomisation: started
# directly, about one process in several thousand dies before its program runs, and the
# revisit table alone starts more than a thousand commands. With a longer time limit than
# its default: listing 100,000 files takes minutes there.
wine() {
    MORVBENCH_SEVENZIP="$wine_sevenzip" bash "$repo/scripts/wine.sh" run "$wine_root" --seconds 3000 \
        "$repo/build/win-x64/morvbench.exe" "$@"
}
wine_scratch=$(windows_path "$wine_dir")
wine_fixtool=$(windows_path "$wine_dir/fixtool.exe")
# The inputs are written natively: the same bytes, faster.
MORVBENCH_SEVENZIP="$wine_sevenzip" "$repo/build/native/morvbench" prepare "$wine_dir" "$wine_fixtool"
table_head "Under wine64 (x86-64 DLLs)"
wine --runs "$runs" "$wine_scratch" "$wine_fixtool" "${measures[@]}" | tr -d '\r'
echo
peak_line "$(wine peak "$wine_scratch" "$wine_fixtool" plugin | tr -d '\r')" \
          "$(wine peak "$wine_scratch" "$wine_fixtool" baseline | tr -d '\r')"
cached_peak_line "$(wine peak "$wine_scratch" "$wine_fixtool" cached | tr -d '\r')"
echo
wine cover "$wine_scratch" "$wine_fixtool" | tr -d '\r'
echo
list_peak_lines "$(wine listpeak "$wine_scratch" "$wine_fixtool" wide | tr -d '\r')" \
                "$(wine listpeak "$wine_scratch" "$wine_fixtool" ansi | tr -d '\r')" \
                "$(wine listpeak "$wine_scratch" "$wine_fixtool" walk | tr -d '\r')" \
                "$(wine listpeak "$wine_scratch" "$wine_fixtool" baseline | tr -d '\r')"
echo
echo "Archives a host comes back to, under wine64: the commands of each round, and its time over $runs later rounds"
echo
wine --runs "$runs" revisit "$wine_scratch" "$wine_fixtool" | tr -d '\r'
echo
echo "The debug trace, under wine64: per request, the median of $runs runs"
echo
wine --runs "$runs" trace "$wine_scratch" "$wine_fixtool" | tr -d '\r'
echo
echo "What a command costs through the plug-in over running it directly, under wine64: $((runs * 8)) runs of each side"
echo
wine --runs "$runs" cost "$wine_scratch" "$wine_fixtool" | tr -d '\r'
