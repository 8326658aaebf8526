#!/usr/bin/env bash
# The tools' Debian package as a user meets it: made by cpack from the build,
# passed by lintian with no error and no warning, installed with dpkg -i,
# their manual pages found by man, and removed cleanly with dpkg -r. The
# package is installed only in a private mount namespace whose /usr and /var
# are overlays on scratch folders, /usr/local an empty one: the machine's own
# stay untouched.
# usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "${1:?usage: deb_test.sh BUILD_DIR VERSION}" && pwd)
version=${2:?usage: deb_test.sh BUILD_DIR VERSION}
package=quillmate-tools
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} = 1 ] || fail "one .deb expected: ${debs[*]}"
deb=${debs[0]}
echo "made $(basename "$deb")"
# Named as Debian names a package's file, from the build's version.
name=${package}_${version}_$(dpkg --print-architecture).deb
[ "$(basename "$deb")" = "$name" ] || fail "the package is not named $name"

# The control fields a user and apt see.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[[ "$(field Maintainer)" == "the Quillmate developers <"*@*">" ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends, from the shared libraries, lacks libc6: $(field Depends)"
[ -n "$(field Description)" ] || fail "no Description"

# Exactly the tools, their pages and Debian's files; no installer.
want="./usr/bin/aoutfix
./usr/bin/blankvol
./usr/bin/defgen
./usr/bin/partlist
./usr/sbin/vbload
./usr/share/doc/$package/changelog.gz
./usr/share/doc/$package/copyright
./usr/share/man/man1/aoutfix.1.gz
./usr/share/man/man1/blankvol.1.gz
./usr/share/man/man1/defgen.1.gz
./usr/share/man/man1/partlist.1.gz
./usr/share/man/man8/vbload.8.gz"
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got"); fail "package contents"; }

# lintian: no error and no warning (informational tags are shown, not failed).
lintian_status=0
lintian --fail-on error,warning --display-level '>=info' "$deb" >"$tmp/lintian.log" 2>&1 ||
    lintian_status=$?
grep -v 'root privileges' "$tmp/lintian.log" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings"

# dpkg -i, man, dpkg -r, behind overlays.
if ! unshare -m true 2>/dev/null; then
    echo "SKIP: no private mount namespaces here"
    exit 0
fi
before=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
cat >"$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
tmp=$1 deb=$2 package=$3
fail() { echo "FAIL (inside): $*"; exit 1; }
mount --make-rprivate /
for d in usr var; do
    mkdir -p "$tmp/$d.upper" "$tmp/$d.work"
    mount -t overlay "qm$d" -o "lowerdir=/$d,upperdir=$tmp/$d.upper,workdir=$tmp/$d.work" "/$d"
    [ "$(findmnt -n -o FSTYPE "/$d")" = overlay ] || fail "/$d is not an overlay"
done
# What the machine holds in /usr/local (tools installed by hand, their pages)
# comes first on the search paths: an empty one, so that man and the shell
# find the package's own files.
mount -t tmpfs qmlocal /usr/local
dpkg -i "$deb" >"$tmp/dpkg-i.log" 2>&1 || { cat "$tmp/dpkg-i.log"; fail "dpkg -i"; }
[ "$(dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] || fail "not installed"
for f in /usr/bin/blankvol /usr/bin/partlist /usr/bin/aoutfix /usr/bin/defgen /usr/sbin/vbload; do
    [ -x "$f" ] || fail "$f missing"
done
[ "$(man -w partlist)" = /usr/share/man/man1/partlist.1.gz ] || fail "man -w partlist: $(man -w partlist)"
page=$(MANWIDTH=80 man -P cat partlist 2>&1 | col -b)
grep -q '^NAME' <<<"$page" && grep -q 'partlist -h disk.img' <<<"$page" || { echo "$page"; fail "man partlist"; }
[ "$(man -w 8 vbload)" = /usr/share/man/man8/vbload.8.gz ] || fail "man -w 8 vbload"
blankvol -h 16 -s 63 -c 100 2>/dev/null | cmp -s - <(/usr/bin/blankvol -h 16 -s 63 -c 100 2>/dev/null) ||
    fail "blankvol from the search path"
echo "installed: man partlist shows $(grep -c . <<<"$page") lines"
dpkg -r "$package" >"$tmp/dpkg-r.log" 2>&1 || { cat "$tmp/dpkg-r.log"; fail "dpkg -r"; }
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "after dpkg -r: $status"
for f in /usr/bin/blankvol /usr/sbin/vbload /usr/share/man/man1/partlist.1.gz "/usr/share/doc/$package"; do
    [ ! -e "$f" ] || fail "$f left behind"
done
[ -z "$(dpkg --audit)" ] || fail "dpkg --audit: $(dpkg --audit)"
echo "removed cleanly"
INSIDE
unshare -m bash "$tmp/inside.sh" "$tmp" "$deb" "$package"

# The machine's own package database never saw it.
after=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
[ "$after" = "$before" ] || fail "the machine's dpkg database changed: '$before' -> '$after'"
echo "ok"
