#!/usr/bin/env bash
# Two builds of one commit give one download. One builds the checkout, the
# other a copy of its files outside git, every one dated 1990, as a source
# unpacked from an archive is, given the commit's time as SOURCE_DATE_EPOCH;
# their fresh build folders lie at different depths, and they run in
# different time zones and under different umasks, with the options of the
# first build and one key pair. They make the same tar.gz, SHA256SUMS and
# SHA256SUMS.sig byte for byte; sha256sum -c SHA256SUMS passes, and the demo
# archive stores each of its files at the commit's time. The tests of the
# suite are not built.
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
# here that is the folder of the two build folders, and the sources keep
# their absolute names, which the compiler's maps take out. It leaves the
# build folder out of its hash only where those maps are given (hash_dir).
export CCACHE_BASEDIR=$tmp/builds
unset CCACHE_NOHASHDIR

# The copy: the checkout's files, committed or not, as they stand; where the
# source is no checkout of its own (a copy of one), all but build folders.
sources() {
    if [ -e "$src/.git" ]; then
        git -C "$src" ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
            [ ! -f "$src/$f" ] || printf '%s\0' "$f"
        done
    else
        (cd "$src" && find . \( -path './build*' -o -path ./.git \) -prune -o -type f -print0)
    fi
}
copy=$tmp/source/of/the/commit
mkdir -p "$copy"
sources | tar -C "$src" --null -T - -cf - | tar -xf - -C "$copy"
find "$copy" -exec touch -h -d @631152000 {} +

# make_tree SOURCE DIR UMASK NAME=VALUE...: configures DIR to build SOURCE,
# builds it and packs it with cpack -G TGZ into DIR/out, all under the umask
# and in the environment given.
make_tree() (
    local source=$1 dir=$2 log
    log=$tmp/$(basename "$dir").log
    umask "$3"
    shift 3
    mkdir -p "$dir"
    {
        env "$@" cmake -S "$source" -B "$dir" "${options[@]}" &&
            env "$@" cmake --build "$dir" -j "$(nproc)" --target dist &&
            (cd "$dir" && env "$@" cpack -G TGZ -B "$dir/out")
    } >"$log" 2>&1 || { cat "$log"; fail "the build in $dir"; }
)
epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 946684800)
one=$tmp/builds/one
two=$tmp/builds/second/build/of/the/commit
start=$SECONDS
# The first takes the commit's time from git, the second is given it.
make_tree "$src" "$one" 022 -u SOURCE_DATE_EPOCH TZ=UTC0
make_tree "$copy" "$two" 027 SOURCE_DATE_EPOCH="$epoch" TZ=QMT-3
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

# Each file of the demo archive, the reader made a moment ago and the
# language files of the checkout alike, is stored at the commit's time in
# UTC, to the two-second step below it. After the 7-byte marker and the
# 13-byte archive header, each file's header holds its size 5 bytes in, the
# size of its data 7 bytes in, its DOS time 20 bytes in, the length of its
# name 26 bytes in and the name 32 bytes in.
rar=$one/dist/quillma.rar
number() { od -An -tu"$1" -j"$2" -N"$1" "$rar" | tr -d ' '; }
want=$(date -u -d "@$((epoch - epoch % 2))" '+%Y-%m-%d %H:%M:%S')
at=20
for member in qml language.eng language.fin; do
    name=$(tail -c +$((at + 33)) "$rar" | head -c "$(number 2 $((at + 26)))")
    [ "$name" = "$member" ] || fail "quillma.rar holds $name where $member was looked for"
    dos=$(number 4 $((at + 20)))
    stored=$(printf '%04d-%02d-%02d %02d:%02d:%02d' $((1980 + (dos >> 25))) $((dos >> 21 & 15)) \
        $((dos >> 16 & 31)) $((dos >> 11 & 31)) $((dos >> 5 & 63)) $((dos % 32 * 2)))
    [ "$stored" = "$want" ] || fail "quillma.rar stores $member at $stored, not at the commit's $want"
    at=$((at + $(number 2 $((at + 5))) + $(number 4 $((at + 7)))))
done
echo "ok"
