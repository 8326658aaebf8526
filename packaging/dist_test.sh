#!/usr/bin/env bash
# The mail reader's distribution archive as a user meets it: made by cpack
# from the build, named quillmate-VERSION-linux-ARCH.tar.gz, holding exactly
# the installer, the demo archive and its checksum, the README and the
# installer's manual page in one folder; unpacked, its installer installs the reader.
# usage: dist_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "${1:?usage: dist_test.sh BUILD_DIR VERSION}" && pwd)
version=${2:?usage: dist_test.sh BUILD_DIR VERSION}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack -G TGZ"; }
name=quillmate-$version-linux-$(uname -m)
[ -f "$tmp/out/$name.tar.gz" ] || fail "no $name.tar.gz in: $(ls "$tmp/out")"
echo "made $name.tar.gz"

want="$name/README
$name/install
$name/install.1
$name/quillma.rar
$name/quillma.sha256"
got=$(tar tzf "$tmp/out/$name.tar.gz" | grep -v '/$' | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got"); fail "archive contents"; }

mkdir "$tmp/user" "$tmp/user/home"
tar xzf "$tmp/out/$name.tar.gz" -C "$tmp/user"
dist=$tmp/user/$name
[ -x "$dist/install" ] || fail "install is not executable"
# The installer travels alone: statically linked, stripped, small enough to mail.
if [ -x "$build/installer/static_test" ]; then
    file "$dist/install" | grep -q 'statically linked' || fail "install: $(file "$dist/install")"
    readelf -d "$dist/install" | grep -q NEEDED && fail "install needs shared libraries"
    readelf -S "$dist/install" | grep -q '\.symtab' && fail "install is not stripped"
    size=$(stat -c %s "$dist/install")
    [ "$size" -le 3000000 ] || fail "install is $size bytes"
    echo "install: static, $size bytes"
    # Alone in an empty root, as the test of the static build runs it.
    QM_STATIC_INSTALL=$dist/install "$build/installer/static_test" --gtest_brief=1 \
        >"$tmp/static.log" 2>&1 || { cat "$tmp/static.log"; fail "the archive's installer alone"; }
fi
# The README is short plain text; the page is a manual page man can show.
LC_ALL=C grep -q '[^[:print:][:space:]]' "$dist/README" && fail "README is not plain text"
[ "$(wc -l <"$dist/README")" -le 60 ] || fail "README is not short"
(cd "$dist" && sha256sum -c --quiet quillma.sha256) || fail "sha256sum -c quillma.sha256"
MANWIDTH=80 man -l "$dist/install.1" 2>&1 | grep -q '^NAME' || fail "man -l install.1"
[ "$(cd "$dist" && ./install --version)" = "Quillmate/Linux v$version" ] ||
    fail "install --version: $(cd "$dist" && ./install --version)"

# What the README tells a user to do, unattended, with the real unpacker.
out=$(cd "$dist" && env -u TERM HOME="$tmp/user/home" ./install --batch --dest='~/bin' \
    --language=finnish </dev/null 2>&1) || { echo "$out"; fail "install --batch"; }
[ "$(tail -n 1 <<<"$out")" = "Installation successful." ] || { echo "$out"; fail "last line"; }
grep -qx ' \* quillma.rar matches quillma.sha256.' <<<"$out" || { echo "$out"; fail "not checked"; }
"$tmp/user/home/bin/qml" | grep -q Quillmate || fail "the installed reader does not run"
[ -f "$tmp/user/home/.quillmate/language.dat" ] || fail "no language.dat"
echo "ok"
