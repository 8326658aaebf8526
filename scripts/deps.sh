#!/usr/bin/env bash
# Installs, quietly and only when missing, the Debian packages that the suite
# needs: the one list of them, by what they are for.
# usage: scripts/deps.sh [GROUP...]    (default: suite)
#   suite       building, the demo and the tests
#   screenshot  a real xterm under Xvfb, driven and photographed
#   fuzz        clang's libFuzzer
set -euo pipefail

declare -A groups=(
    [suite]="cmake g++ make pkg-config libncurses-dev libvterm-dev libgtest-dev
             unrar-free libarchive-dev nettle-dev zlib1g-dev libarchive-tools bin86 binutils-djgpp fdisk util-linux ccache ncurses-term
             mandoc man-db lintian dpkg-dev busybox-static strace signify-openbsd"
    [screenshot]="xvfb xterm xdotool imagemagick fonts-dejavu-core"
    [fuzz]="clang"
)

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(suite)
missing=()
for g in "${wanted[@]}"; do
    [ -n "${groups[$g]+set}" ] || { echo "deps.sh: no group $g" >&2; exit 1; }
    for p in ${groups[$g]}; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
            missing+=("$p")
        fi
    done
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
