#!/usr/bin/env bash
# Takes pictures of a whole installation as a person sees it: the installer
# runs in a real xterm (UTF-8, the PC's colours) on a virtual X server, on the
# demo setup (a scratch distribution folder and home, "~/bin" as the
# destination), and the title screen with the destination prompt and the
# language question are saved as OUT_DIR/install-title.png and
# OUT_DIR/install-language.png.
# usage: scripts/screenshot.sh OUT_DIR
set -euo pipefail
out=${1:?usage: scripts/screenshot.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh suite screenshot
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target install_program demo_archive qmrelay >/dev/null

fail() {
    echo "screenshot: $*" >&2
    exit 1
}
source scripts/xsession.sh

mkdir -p "$work/dist" "$work/home"
cp build/demo/quillma.rar build/demo/quillma.sha256 build/demo/quillma.sha256.sig "$work/dist/"
mkfifo "$work/status" "$work/control"
start_xvfb

# Opened both ways, the FIFOs never block us; the relay reports and waits.
exec 4<>"$work/status" 5<>"$work/control"
# The PC's sixteen colours; bright shows as colour, not as a bolder face.
palette=(000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA
         555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF)
# xterm numbers its colours in the ANSI order: red is 1, blue 4.
ansi=(0 4 2 6 1 5 3 7 8 12 10 14 9 13 11 15)
res=(-xrm 'XTerm*allowBoldFonts: false' -xrm 'XTerm*boldColors: true')
for i in "${!palette[@]}"; do
    res+=(-xrm "XTerm*color${ansi[$i]}: #${palette[$i]}")
done
(cd "$work/dist" &&
    exec env -u LANGUAGE LC_ALL=C.UTF-8 HOME="$work/home" \
        xterm -geometry 80x25+0+0 -fa 'DejaVu Sans Mono' -fs 13 -bg black -fg '#AAAAAA' \
        "${res[@]}" -e "$root/build/testing/qmrelay" "$work/status" "$work/control" \
        "$root/build/installer/install") 2>"$work/xterm.log" &
pids+=($!)

# The relay's next report, within a deadline.
report() {
    read -r -t 90 -u 4 line || fail "no word from the relay: $(cat "$work/xterm.log")"
    case $line in
    failed*) fail "the installation stopped at: ${line#failed }" ;;
    esac
    echo "$line"
}

# Saves the xterm window once two captures in a row agree (the emulator has
# drawn everything the relay handed it).
shoot() {
    local window=$1 file=$2 last="" now
    for _ in $(seq 100); do
        now=$(import -window "$window" rgb:- | md5sum)
        if [ "$now" = "$last" ]; then
            import -window "$window" "$file"
            echo "wrote $file"
            return
        fi
        last=$now
    done
    fail "the window did not settle for $file"
}

state=$(report)
[ "${state%% *}" = title ] || fail "expected the title screen, got: $state"
window=${state#title }
[ -n "$window" ] || fail "xterm gave no window id"
shoot "$window" "$out/install-title.png"
echo go >&5

state=$(report)
[ "$state" = language ] || fail "expected the language question, got: $state"
shoot "$window" "$out/install-language.png"
echo go >&5

state=$(report)
[ "$state" = "done 0" ] || fail "the installation ended with: $state"
[ -x "$work/home/bin/qml" ] || fail "the reader was not installed into the demo home"
echo "installation complete"
