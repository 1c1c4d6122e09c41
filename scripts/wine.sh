#!/usr/bin/env bash
# A scratch wine64 installation in a folder of its own, for running morvhost.exe and the
# x86-64 plug-ins on Linux.
#
#   wine.sh start ROOT [LOCALE]   a new prefix in ROOT/prefix (ROOT is emptied first), with
#                                 wineserver kept running and the prefix booted; with LOCALE
#                                 (for example ja_JP.UTF-8) the prefix runs in that Unix
#                                 locale, compiled into ROOT/locale, for every later call
#   wine.sh run ROOT [--seconds N] EXE ARGS...
#                                 runs a Windows program in it, under a time limit of N
#                                 seconds (120 by default)
#   wine.sh stop ROOT             ends the wineserver and everything started in the prefix
#   wine.sh env ROOT              prints the environment that the calls above use
#
# /usr/lib/wine/wine64 is called directly (wine32 is never needed). wineserver and wineboot
# start with their output on /dev/null: the helper programs that wine leaves running would
# otherwise hold a caller's output pipe open and make it wait for ever.
set -euo pipefail

wine_bin=/usr/lib/wine
command=${1:?usage: wine.sh start|run|stop|env ROOT [LOCALE | EXE ARGS...]}
root=${2:?usage: wine.sh start|run|stop|env ROOT [LOCALE | EXE ARGS...]}
shift 2

case $root in
    /*) ;;
    *) root=$PWD/$root ;;
esac
export WINEPREFIX=$root/prefix
export HOME=$root/home
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset WINEARCH WINESERVER WINELOADER DISPLAY WAYLAND_DISPLAY

# A prefix started with a locale runs every program in it: wine takes its ANSI and OEM code
# pages and the user's locale from the Unix locale of each process (and writes them into
# the prefix's registry at each start, so the registry alone cannot choose them). The
# locale is compiled into the root, found through LOCPATH: the machine needs only the
# locale sources of Debian's "locales", none of its locales generated. It is handed to the
# programs through env, never set in this shell, which cannot load it and would say so.
locale_env=()
use_locale() {
    locale_env=(env -u LANGUAGE "LOCPATH=$root/locale" "LANG=$1" "LC_ALL=$1")
}
if [[ $command != start && -f $root/locale/name ]]; then
    use_locale "$(cat "$root/locale/name")"
fi

# Every wine64 process runs without address-space randomisation (setarch -R, inherited by
# the processes it starts). Debian's wine64 8.0 has no preloader: its loader is a fixed
# executable at 0x7d000000, and the kernel puts the start of its brk heap anywhere in the
# 1 GiB above it. About one start in several thousand, the heap's first pages cover
# 0x7ffe0000, where wine maps the shared user data page; that process then dies before
# its program runs ("failed to map the shared user data: c0000018" under WINEDEBUG=err):
# status 1 and no output for a program started here, CreateProcessW failing with 1359 for
# a program that it starts. Unrandomised, the heap starts right after the loader.
wine64=(setarch "$(uname -m)" -R "$wine_bin/wine64")

stop_server() {
    timeout 30 "${locale_env[@]}" "$wine_bin/wineserver" -k </dev/null >/dev/null 2>&1 || true
    timeout 60 "${locale_env[@]}" "$wine_bin/wineserver" -w </dev/null >/dev/null 2>&1 || true
}

case $command in
    start)
        # A server left over from an earlier run of the same folder goes first.
        if [[ -d $WINEPREFIX ]]; then
            stop_server
        fi
        rm -rf "$root"
        mkdir -p "$HOME" "$WINEPREFIX"
        if [[ $# -gt 0 ]]; then
            locale=$1
            mkdir -p "$root/locale"
            if ! localedef -i "${locale%%.*}" -f "${locale#*.}" "$root/locale/$locale" >"$root/locale/localedef.log" 2>&1; then
                echo "wine.sh: cannot compile the locale $locale (Debian's locales holds its sources):" >&2
                cat "$root/locale/localedef.log" >&2
                exit 1
            fi
            echo "$locale" >"$root/locale/name"
            use_locale "$locale"
        fi
        # The persistent server first, and waited for: it gives up at once when the prefix
        # folder does not exist yet, and it returns once it serves. Without it, the server
        # that wineboot starts ends a few seconds after each program, and a program that
        # starts just as it ends can fail before it runs.
        if ! timeout 60 "${locale_env[@]}" "$wine_bin/wineserver" -p </dev/null >/dev/null 2>&1; then
            echo "wine.sh: wineserver does not start in $WINEPREFIX" >&2
            exit 1
        fi
        if ! timeout 300 "${locale_env[@]}" "${wine64[@]}" wineboot </dev/null >/dev/null 2>&1; then
            echo "wine.sh: wineboot failed in $WINEPREFIX" >&2
            exit 1
        fi
        if [[ ! -d $WINEPREFIX/drive_c/users ]]; then
            echo "wine.sh: wineboot made no user folders in $WINEPREFIX" >&2
            exit 1
        fi
        ;;
    run)
        seconds=120
        if [[ ${1:-} == --seconds ]]; then
            seconds=${2:?usage: wine.sh run ROOT [--seconds N] EXE ARGS...}
            shift 2
        fi
        exe=${1:?usage: wine.sh run ROOT [--seconds N] EXE ARGS...}
        shift
        # wine 8.0 on this glibc sometimes ends a process with ld.so's complaint
        # "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion ..." on
        # standard error, after the program's own exit (status and output as the program
        # left them): a race between wine's threads and glibc's exit, not the program's
        # output. That one line is taken out of standard error; everything else passes.
        err=$(mktemp "$root/stderr.XXXXXX")
        status=0
        timeout -k 10 "$seconds" "${locale_env[@]}" "${wine64[@]}" "$exe" "$@" </dev/null 2>"$err" || status=$?
        grep -v '^Inconsistency detected by ld\.so: dl-fini\.c: [0-9]*: _dl_fini: Assertion' "$err" >&2 || true
        rm -f "$err"
        exit "$status"
        ;;
    stop)
        stop_server
        ;;
    env)
        echo "WINEPREFIX=$WINEPREFIX"
        echo "HOME=$HOME"
        echo "WINEDEBUG=$WINEDEBUG"
        echo "WINEDLLOVERRIDES=$WINEDLLOVERRIDES"
        if [[ ${#locale_env[@]} -gt 0 ]]; then
            printf '%s\n' "${locale_env[@]:3}"
        fi
        ;;
    *)
        echo "wine.sh: unknown command $command" >&2
        exit 2
        ;;
esac
