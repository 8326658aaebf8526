# xsession.sh -- sourced by the scripts that run the installer in a real xterm:
# a scratch folder, the processes to end on exit, and a virtual X server.
# The sourcing script defines fail() first.

work=$(mktemp -d)
pids=()
# Ends every process started here and removes the scratch folder.
finish() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    for p in "${pids[@]}"; do
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT

# Starts Xvfb on a free display, which it names once it takes connections,
# and sets DISPLAY to it.
start_xvfb() {
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    local display
    read -r -t 30 display <"$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=:$display
}
