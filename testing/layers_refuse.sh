#!/usr/bin/env bash
# Shows that layers.sh refuses what it is there to refuse: on copies of the
# source tree, a layer that includes a header of a layer above it, a layer
# that links a layer above it, and a lower file of the installer that
# includes its top, install.h.
# usage: layers_refuse.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: layers_refuse.sh SOURCE_DIR}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# copy NAME: a copy of the sources (no build folders) in $dir/NAME.
copy() {
    mkdir "$dir/$1"
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$dir/$1" -xf -
}

# refused NAME WHAT: layers.sh must fail on the copy and say WHAT.
refused() {
    if bash "$here/layers.sh" "$dir/$1" >"$dir/$1.out" 2>&1; then
        echo "$1: layers.sh accepted it"
        exit 1
    fi
    grep -qF "$2" "$dir/$1.out" || { echo "$1: no '$2' in:"; cat "$dir/$1.out"; exit 1; }
    echo "$1: refused: $(grep -F "$2" "$dir/$1.out" | head -1)"
}

copy include
sed -i '0,/^#include "keyb_lnx.h"/s//#include "keyb_lnx.h"\n#include "screen.h"/' \
    "$dir/include/keydecode/keyb_lnx.cpp"
refused include "includes textscreen/screen.h, a layer that keydecode does not link"

copy link
sed -i 's/^qm_layer(keydecode \(.*\) LINKS state)/qm_layer(keydecode \1 LINKS state textscreen)/' \
    "$dir/link/keydecode/CMakeLists.txt"
refused link "keydecode (layer 1) links textscreen (layer 2)"

copy top
sed -i '0,/^#include "record.h"/s//#include "record.h"\n#include "install.h"/' "$dir/top/installer/record.cpp"
refused top "installer/record.cpp:"
grep -q "includes install.h, the installer's top, from below it" "$dir/top.out" ||
    { echo "top: not refused for install.h:"; cat "$dir/top.out"; exit 1; }
