#!/usr/bin/env bash
# Presses real keys in a real xterm at the destination prompt: the installer
# runs in xterm (TERM=xterm, UTF-8) on a virtual X server, and xdotool sends
# End, x, Ctrl-Left, F1, y, Home, Ctrl-Right, Shift-F1, End, Left three
# times, Delete, Insert, z and Enter, as a person's key presses. The field
# must end as "/usr/local/bizy": the editing keys edit, the others change
# nothing and type nothing. The installation then goes on with a stand-in
# unpacker, and the directory it creates tells what the field held. The
# program runs in a private mount namespace where /usr/local is a scratch
# folder and every other folder of the machine is read-only, so nothing of
# the machine's own is touched. Pictures of the prompt before and after the
# keys go to OUT_DIR (a new temporary folder when none is given).
# usage: scripts/xterm_keys.sh [OUT_DIR]   (BUILD_DIR: the build folder, "build")
set -euo pipefail
out=${1:-$(mktemp -d)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

bash scripts/deps.sh suite screenshot
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target install_program >/dev/null
install=$(readlink -f "$build/installer/install")

window=
fail() {
    echo "xterm_keys: $*" >&2
    if [ -n "$window" ] && import -window "$window" "$out/xterm-keys-failed.png" 2>/dev/null; then
        echo "xterm_keys: the screen then: $out/xterm-keys-failed.png" >&2
    fi
    exit 1
}
source scripts/xsession.sh

# The stand-in unpacker writes what the real archive holds.
mkdir -p "$work/dist" "$work/home" "$work/usrlocal/bin" "$work/bin"
cat >"$work/bin/unrar" <<'EOF'
#!/bin/sh
mkdir -p "$3" && printf 'reader\n' >"$3/qml" && printf 'english\n' >"$3/language.eng" &&
    printf 'finnish\n' >"$3/language.fin"
EOF
chmod 755 "$work/bin/unrar"
start_xvfb

# The folder of the run stays writable, /usr/local is its scratch folder, and
# the rest of the root is read-only for the installer (the shell expands the
# positional parameters, not this script).
# shellcheck disable=SC2016
jail='set -e
mount --make-rprivate /
mount --bind "$1" "$1"
mount --bind "$1/usrlocal" /usr/local
mount -o remount,bind,ro /
cd "$1/dist"
exec "$0"'
env -u LANGUAGE LC_ALL=C.UTF-8 LANG=C.UTF-8 HOME="$work/home" SHELL=/bin/sh \
    PATH="$work/bin:$PATH" \
    xterm -geometry 80x25+0+0 -fa 'DejaVu Sans Mono' -fs 13 -tn xterm \
    -xrm 'XTerm*allowSendEvents: true' \
    -e unshare -m sh -c "$jail" "$install" "$work" 2>"$work/xterm.log" &
xterm_pid=$!
pids+=("$xterm_pid")

# Waits until a condition (a command) holds, up to a deadline in tenths of
# a second.
wait_for() {
    local what=$1 tenths=$2
    shift 2
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    fail "gave up waiting: $what"
}

# The installer is the xterm's child once unshare and the shell have become it.
installer_pid() {
    local p
    p=$(pgrep -P "$xterm_pid" | head -n 1) || return 1
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$install" ] || return 1
    echo "$p"
}
started() { pid=$(installer_pid); }
wait_for "the installer to start" 300 started

found_window() { window=$(xdotool search --class xterm 2>/dev/null | head -n 1) && [ -n "$window" ]; }
wait_for "the xterm window" 300 found_window

# The bytes the installer has read so far.
read_count() { awk '/^rchar/ { print $2 }' "/proc/$pid/io"; }
# True once the window shows the same picture twice in a row.
last=
steady() {
    local now
    now=$(import -window "$window" rgb:- 2>/dev/null | md5sum)
    [ "$now" = "$last" ] && return 0
    last=$now
    return 1
}
# True once the installer has read more than it had.
read_more() { [ "$(read_count)" -gt "$before" ]; }

# Presses one key, waits until the installer has read it and its screen
# stands still.
press() {
    before=$(read_count)
    xdotool key --window "$window" "$1" 2>/dev/null
    wait_for "the installer to read $1" 100 read_more
    last=
    wait_for "the screen after $1" 100 steady
}

# The prompt stands once the installer waits for keys on a still screen.
at_prompt() { grep -q '^State:.*S' "/proc/$pid/status" && steady; }
wait_for "the destination prompt" 300 at_prompt
import -window "$window" "$out/xterm-keys-before.png"

for key in End x ctrl+Left F1 y Home ctrl+Right shift+F1 End Left Left Left Delete Insert z; do
    press "$key"
done
import -window "$window" "$out/xterm-keys-after.png"

# Enter takes the field; any key starts the unpacking; Enter takes English.
press Return
home_made() { [ -d "$work/home/.quillmate" ]; }
wait_for "the installation to go on (the field was refused?)" 100 home_made
press space
# The reader's copy, wherever the field sent it: /usr/local/..., or a folder
# of the distribution folder for a path that lost its leading '/'.
copy() { find "$work/usrlocal" "$work/dist" -name qml -type f | head -n 1; }
copied() { [ -n "$(copy)" ]; }
wait_for "the reader's copy" 100 copied
xdotool key --window "$window" Return 2>/dev/null || true
gone() { ! kill -0 "$xterm_pid" 2>/dev/null; }
wait_for "the installer to end" 100 gone

made=$(dirname "$(copy)")
case $made in
"$work/usrlocal"*) made=/usr/local${made#"$work/usrlocal"} ;;
*) made="${made#"$work/dist/"} (a relative path)" ;;
esac
echo "pictures: $out/xterm-keys-before.png $out/xterm-keys-after.png"
echo "the field ended as: $made"
[ "$made" = /usr/local/bizy ] || fail "expected the field to end as /usr/local/bizy"
echo "the keys edited the field as a PC's keys do"
