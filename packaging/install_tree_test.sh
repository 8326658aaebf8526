#!/usr/bin/env bash
# "cmake --install" as a user runs it: the tools under the prefix's bin/ and
# sbin/, their pages under share/man, nothing else; in particular no
# installer, whose name would hide the system's install(1). man finds the
# pages there.
# usage: install_tree_test.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install_tree_test.sh BUILD_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "cmake --install"; }
want="bin/aoutfix
bin/blankvol
bin/defgen
bin/partlist
sbin/vbload
share/man/man1/aoutfix.1
share/man/man1/blankvol.1
share/man/man1/defgen.1
share/man/man1/partlist.1
share/man/man8/vbload.8"
got=$(cd "$tmp/prefix" && find . -type f -printf '%P\n' | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got"); fail "installed files"; }
for f in bin/aoutfix bin/blankvol bin/defgen bin/partlist sbin/vbload; do
    [ -x "$tmp/prefix/$f" ] || fail "$f is not executable"
done
[ "$(MANPATH="$tmp/prefix/share/man" man -w partlist)" = "$tmp/prefix/share/man/man1/partlist.1" ] ||
    fail "man does not find partlist under the prefix"
[ "$(MANPATH="$tmp/prefix/share/man" man -w 8 vbload)" = "$tmp/prefix/share/man/man8/vbload.8" ] ||
    fail "man does not find vbload(8) under the prefix"
"$tmp/prefix/bin/blankvol" -h 16 -s 63 -c 100 2>/dev/null | cmp -s - <(
    printf 'KORVEX\0\020\0\0\0\077\0\0\0\144\0\0\0\200\0\0\0'
    head -c 105 /dev/zero
) || fail "the installed blankvol writes another header"
echo "ok"
