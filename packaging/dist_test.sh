#!/usr/bin/env bash
# The mail reader's distribution archive as a user meets it: made by cpack
# from the build, named quillmate-VERSION-linux-ARCH.tar.gz, holding exactly
# the installer, the demo archive, the README, the installer's manual page
# and the checksum file of all four with its signature in one folder; the
# same bytes each time it is made, with SHA256SUMS of it and that file's
# signature beside it; checked by hand as the README says, with the key it
# prints; unpacked, its installer installs the reader.
# usage: dist_test.sh BUILD_DIR VERSION PUBLIC_KEY SECRET_KEY SIGNIFY
set -euo pipefail
usage="usage: dist_test.sh BUILD_DIR VERSION PUBLIC_KEY SECRET_KEY SIGNIFY"
build=$(cd "${1:?$usage}" && pwd)
version=${2:?$usage}
pub=${3:?$usage}
sec=${4:?$usage}
signify=${5:?$usage}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# pack OUT [NAME=VALUE...]: cpack -G TGZ into OUT, with the environment given.
pack() {
    local out=$1
    shift
    env "$@" cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$out" >"$tmp/cpack.log" 2>&1 ||
        { cat "$tmp/cpack.log"; fail "cpack -G TGZ"; }
}
pack "$tmp/out" -u SOURCE_DATE_EPOCH
name=quillmate-$version-linux-$(uname -m)
tgz=$tmp/out/$name.tar.gz
[ -f "$tgz" ] || fail "no $name.tar.gz in: $(ls "$tmp/out")"
echo "made $name.tar.gz"

want="$name/README
$name/install
$name/install.1
$name/quillma.rar
$name/quillma.sha256
$name/quillma.sha256.sig"
got=$(tar tzf "$tgz" | grep -v '/$' | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got"); fail "archive contents"; }
! zcat "$tgz" | grep -qaF "$(sed -n 2p "$sec")" || fail "the secret key is in the archive"

# The same bytes again, whatever made the time stamps: the last commit's
# time (a fixed one outside git) or SOURCE_DATE_EPOCH; names in order,
# owner and group 0, every entry with that time.
epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 946684800)
pack "$tmp/again" SOURCE_DATE_EPOCH="$epoch"
cmp "$tgz" "$tmp/again/$name.tar.gz" || fail "the archive made twice differs"
listing() { tar --numeric-owner --full-time --utc -tvzf "$1"; }
names=$(tar tzf "$tgz")
[ "$names" = "$(LC_ALL=C sort <<<"$names")" ] || fail "names not in order: $names"
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
listing "$tgz" |
    awk -v s="$stamp" '$2 != "0/0" || $4 " " $5 != s { bad = 1; print } END { exit bad }' || fail "an entry whose owner is not 0/0 or whose time is not $stamp"
pack "$tmp/other" SOURCE_DATE_EPOCH=1234567890
listing "$tmp/other/$name.tar.gz" |
    awk '$4 " " $5 != "2009-02-13 23:31:30" { bad = 1 } END { exit bad }' || fail "SOURCE_DATE_EPOCH is not the archive's time: $(listing "$tmp/other/$name.tar.gz")"
[ "$(head -c 8 "$tgz" | od -An -tx1 | tr -d ' \n')" = "1f8b080000000000" ] ||
    fail "the gzip header holds a name or a time"
# Beside it, its checksum and that file's signature.
(cd "$tmp/out" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
grep -qx "[0-9a-f]\{64\}  $name.tar.gz" "$tmp/out/SHA256SUMS" ||
    fail "SHA256SUMS: $(cat "$tmp/out/SHA256SUMS")"
"$signify" -V -q -p "$pub" -m "$tmp/out/SHA256SUMS" || fail "signify -V of SHA256SUMS"

mkdir "$tmp/user" "$tmp/user/home"
tar xzf "$tgz" -C "$tmp/user"
dist=$tmp/user/$name
[ -x "$dist/install" ] || fail "install is not executable"
# The bytes the archive holds are those the build listed and signed.
for f in install quillma.rar README install.1 quillma.sha256 quillma.sha256.sig; do
    cmp "$dist/$f" "$build/dist/$f" || fail "$f in the archive is not the build's dist/$f"
done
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
# Checked by hand as the README says: every file listed, the list signed by
# the key the README prints (the one the installer carries: signature_test).
(cd "$dist" && sha256sum -c --quiet quillma.sha256) || fail "sha256sum -c quillma.sha256"
listed=$(sed 's/^[0-9a-f]*  //' "$dist/quillma.sha256")
[ "$listed" = "$(printf '%s\n' install quillma.rar README install.1)" ] ||
    fail "quillma.sha256 does not list the four files: $(cat "$dist/quillma.sha256")"
(cd "$dist" && "$signify" -V -q -p "$pub" -m quillma.sha256) || fail "signify -V of quillma.sha256"
grep -qF 'signify-openbsd -V -p quillmate.pub -m quillma.sha256' "$dist/README" ||
    fail "the README does not say how to check the signature"
while IFS= read -r line; do
    grep -qxF "$line" "$dist/README" || fail "the README does not print the key line: $line"
done <"$pub"
# The installer carries that very key.
grep -qaF "$(sed -n 2p "$pub")" "$dist/install" ||
    fail "the installer does not carry the key the README prints"
MANWIDTH=80 man -l "$dist/install.1" 2>&1 | grep -q '^NAME' || fail "man -l install.1"
[ "$(cd "$dist" && ./install --version)" = "Quillmate/Linux v$version" ] ||
    fail "install --version: $(cd "$dist" && ./install --version)"

# What the README tells a user to do, unattended, with the real unpacker.
out=$(cd "$dist" && env -u TERM HOME="$tmp/user/home" ./install --batch --dest='~/bin' \
    --language=finnish </dev/null 2>&1) || { echo "$out"; fail "install --batch"; }
[ "$(tail -n 1 <<<"$out")" = "Installation successful." ] || { echo "$out"; fail "last line"; }
grep -qx ' \* quillma.rar matches quillma.sha256.' <<<"$out" || { echo "$out"; fail "not checked"; }
grep -q '^ \* quillma.sha256 is signed by the Quillmate release key [0-9a-f]\{16\}\.$' <<<"$out" ||
    { echo "$out"; fail "the signature is not said"; }
"$tmp/user/home/bin/qml" | grep -q Quillmate || fail "the installed reader does not run"
[ -f "$tmp/user/home/.quillmate/language.dat" ] || fail "no language.dat"
echo "ok"
