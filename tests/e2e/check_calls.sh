#!/usr/bin/env bash
# Reads the call log that morvemu wrote during the emulated end-to-end cases and checks that
# each DLL named was loaded and had every one of its exports called at least once.
#
# usage: check_calls.sh LOG DLL...   (DLL: a file name, such as morvarc.spi)
set -euo pipefail

log=${1:?usage: check_calls.sh LOG DLL...}
shift
if [[ ! -s $log ]]; then
    echo "FAIL: $log is missing or empty: no emulated case ran"
    exit 1
fi

failures=()
for dll in "$@"; do
    exported=$(awk -v dll="$dll" '$1 == dll && $2 == "exports" { for (i = 3; i <= NF; i++) print $i }' "$log" | sort -u)
    called=$(awk -v dll="$dll" '$1 == dll && $2 == "called" { print $3 }' "$log" | sort -u)
    if [[ -z $exported ]]; then
        failures+=("$dll was never loaded")
        continue
    fi
    never=$(comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$called") | tr '\n' ' ')
    if [[ -n ${never// /} ]]; then
        failures+=("$dll: never called: $never")
    else
        echo "ok: $dll: every export called: $(tr '\n' ' ' <<<"$exported")"
    fi
done

if [[ ${#failures[@]} -ne 0 ]]; then
    echo "FAIL:"
    printf '  %s\n' "${failures[@]}"
    exit 1
fi
