#!/usr/bin/env bash
# Two builds of one commit give one download: two fresh build folders of the
# source, at different places and depths, built in different time zones with
# the first build's options and one key pair, make the same tar.gz,
# SHA256SUMS and SHA256SUMS.sig byte for byte; sha256sum -c SHA256SUMS
# passes, and the demo archive stores its freshly built reader at the
# commit's time. Only what the distribution needs is built.
# usage: repro_test.sh BUILD_DIR VERSION SIGNIFY
set -euo pipefail
usage="usage: repro_test.sh BUILD_DIR VERSION SIGNIFY"
build=$(cd "${1:?$usage}" && pwd)
version=${2:?$usage}
signify=${3:?$usage}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# cache NAME: NAME's value in the first build's cache.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# The options the first build was configured with, so that the comparison
# is of the programs it makes; the pair for both, made here.
"$signify" -G -n -c "reproducibility test key" -p "$tmp/key.pub" -s "$tmp/key.sec"
type=$(cache CMAKE_BUILD_TYPE)
options=(-G "$(cache CMAKE_GENERATOR)" -DBUILD_TESTING=OFF
    -DQM_SIGNING_KEY="$tmp/key.sec" -DQM_RELEASE_PUBKEY="$tmp/key.pub")
for option in CMAKE_BUILD_TYPE CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_C_COMPILER_LAUNCHER \
    CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_FLAGS CMAKE_CXX_FLAGS "CMAKE_C_FLAGS_${type^^}" \
    "CMAKE_CXX_FLAGS_${type^^}" CMAKE_EXE_LINKER_FLAGS QM_WERROR QM_SANITIZE \
    QM_STATIC_INSTALLER QM_UTF8_CTYPE; do
    if grep -q "^$option:" "$build/CMakeCache.txt"; then
        options+=("-D$option=$(cache "$option")")
    fi
done
# ccache names the files below its base folder relative to the build folder:
# here that is the two build folders, and the source keeps its absolute
# names, which the compiler's maps take out. It leaves the build folder out
# of its hash only where those maps are given (hash_dir), so the second build
# shares the first one's objects only where they name no folder of it.
export CCACHE_BASEDIR=$tmp
unset CCACHE_NOHASHDIR

# make_tree DIR NAME=VALUE...: configures and builds DIR and packs it with
# cpack -G TGZ into DIR/out, all in the environment given.
make_tree() {
    local dir=$1 log
    log=$tmp/$(basename "$dir").log
    shift
    mkdir -p "$dir"
    {
        env "$@" cmake -S "$src" -B "$dir" "${options[@]}" &&
            env "$@" cmake --build "$dir" -j "$(nproc)" --target dist &&
            (cd "$dir" && env "$@" cpack -G TGZ -B "$dir/out")
    } >"$log" 2>&1 || { cat "$log"; fail "the build in $dir"; }
}
epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 946684800)
one=$tmp/one
two=$tmp/second/build/of/the/commit
start=$SECONDS
# The first takes the commit's time itself, the second is given it.
make_tree "$one" -u SOURCE_DATE_EPOCH TZ=UTC0
make_tree "$two" SOURCE_DATE_EPOCH="$epoch" TZ=QMT-3
echo "two builds in $((SECONDS - start)) s"

# What differs, file by file, when the archives do.
explain() {
    local f
    for f in "$one"/dist/*; do
        cmp -s "$f" "$two/dist/${f##*/}" ||
            echo "dist/${f##*/}: $(cmp -l "$f" "$two/dist/${f##*/}" 2>&1 | wc -l) bytes differ"
    done
    readelf -n "$one/dist/install" "$two/dist/install" | grep 'Build ID' || true
}
name=quillmate-$version-linux-$(uname -m)
for f in "$name.tar.gz" SHA256SUMS SHA256SUMS.sig; do
    [ -f "$one/out/$f" ] || fail "no $f in: $(ls "$one/out")"
    cmp "$one/out/$f" "$two/out/$f" || { explain; fail "$f differs between the two builds"; }
done
(cd "$one/out" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
"$signify" -V -q -p "$tmp/key.pub" -m "$one/out/SHA256SUMS" || fail "signify -V of SHA256SUMS"

# The reader, made a moment ago, is the demo archive's first file (after the
# 7-byte marker and the 13-byte archive header); its DOS time, 20 bytes into
# its header, is the commit's in UTC, to the two-second step below it.
rar=$one/dist/quillma.rar
[ "$(tail -c +53 "$rar" | head -c 3)" = qml ] || fail "quillma.rar does not begin with qml"
dos=$(od -An -tu4 -j40 -N4 "$rar" | tr -d ' ')
stored=$(printf '%04d-%02d-%02d %02d:%02d:%02d' $((1980 + (dos >> 25))) $((dos >> 21 & 15)) \
    $((dos >> 16 & 31)) $((dos >> 11 & 31)) $((dos >> 5 & 63)) $((dos % 32 * 2)))
want=$(date -u -d "@$((epoch - epoch % 2))" '+%Y-%m-%d %H:%M:%S')
[ "$stored" = "$want" ] || fail "quillma.rar stores qml at $stored, not at the commit's $want"
echo "ok"
