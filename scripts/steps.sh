# One line per step for the scripts that set up and build: sourced, it gives
#
#   run_step "WHAT" COMMAND ARGS...
#
# which runs the command with all its output appended to $step_log (build/logs/setup.log
# unless the caller set another), then prints "WHAT (N s)"; when the command fails it prints
# "WHAT: failed after N s", the log's path and its last 40 lines, and exits with the
# command's status.
step_log=${step_log:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/logs/setup.log}
mkdir -p "$(dirname "$step_log")"

run_step() {
    local what=$1
    shift
    local start=$SECONDS status=0
    printf '\n== %s: %s\n' "$what" "$*" >>"$step_log"
    "$@" >>"$step_log" 2>&1 </dev/null || status=$?
    local took=$((SECONDS - start))
    if [[ $status -ne 0 ]]; then
        echo "$what: failed after $took s (status $status); the last lines of $step_log:"
        tail -n 40 "$step_log" | sed 's/^/    /'
        exit "$status"
    fi
    echo "$what ($took s)"
}
