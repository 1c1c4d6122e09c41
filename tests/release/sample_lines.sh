#!/usr/bin/env bash
# The sample definition files line for line: a Japanese sample holds every line that its
# English twin reads, and every block line that it offers commented, at the same line
# number, so that what morvhost check and the trace say of one ("line 108") holds for the
# other. And the read-mes' trace example names the line that the shipped sample gives.
#
#   sample_lines.sh REPO
set -euo pipefail
repo=$1
status=0

# Definition lines with their numbers: every line that is no comment, and the commented
# lines of a block or a setting ("; :text", "; *.ext", "; &>cmd", "; [preview]",
# "; EnableGetPictureInfo", "; CommandTimeout=600"), told from prose by their form.
definition_lines() {
    tr -d '\r' <"$1" | grep -nE '^([^;]|; [:&>[]|; \*\.[^ ]*$|; [A-Z][a-z][A-Za-z]*(=[0-9]+)?$)'
}

for plugin in morvarc morvimg; do
    if ! diff <(definition_lines "$repo/examples/$plugin.cfg") <(definition_lines "$repo/examples/ja/$plugin.cfg"); then
        echo "FAIL: examples/ja/$plugin.cfg holds its definition lines at other line numbers than examples/$plugin.cfg" >&2
        status=1
    fi
done

# The trace example of each read-me: a picture of the ffmpeg type of examples/morvimg.cfg.
patterns='*.webp;*.png;*.qoi;*.dpx;*.exr'
line=$(grep -nxF "$patterns" "$repo/examples/morvimg.cfg" | cut -d: -f1)
for readme in README.md README.ja.md; do
    named=$(grep -o "type ${patterns//\*/\\*} (line [0-9]*)" "$repo/$readme" | grep -o '[0-9]*)$' | tr -d ')' |
            sort -u | tr '\n' ' ')
    if [[ $named != "$line " ]]; then
        echo "FAIL: $readme: its trace example names line ${named:-none}of the ffmpeg type, which examples/morvimg.cfg holds on line $line" >&2
        status=1
    fi
done
[[ $status == 0 ]] && echo "ok: the samples agree line for line, and the read-mes name line $line"
exit $status
