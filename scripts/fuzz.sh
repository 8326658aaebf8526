#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS (default 180), one
# after the other. New corpus entries are kept in fuzz/TARGET/corpus (cut to
# a minimal set after each run) and crashes, hangs and memory blow-ups in
# fuzz/TARGET/crashes; the test command replays both, and the seeds.
# usage: scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-180}
[ $# -gt 0 ] && shift
all=(aoutfix_filter aoutfix_convert partlist_reader key_decoder line_editor name_match defgen_args
     checksum_reader archive_unpack signature_reader)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

bash scripts/deps.sh suite fuzz

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF -DQM_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null
mkdir -p "$build/logs"

for t in "${targets[@]}"; do
    dir=fuzz/$t
    work=$build/corpus/$t
    min=$build/corpus/$t.min
    rm -rf "$work" "$min"
    mkdir -p "$dir/corpus" "$dir/crashes" "$work" "$min"
    dict=()
    [ -f "fuzz/$t.dict" ] && dict=("-dict=fuzz/$t.dict")
    # A target's own options, one a line, in fuzz/TARGET.options.
    opts=()
    [ -f "fuzz/$t.options" ] && mapfile -t opts <"fuzz/$t.options"
    # Fork mode goes on after a crash or a hang, saving each one.
    "$build/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
        -artifact_prefix="$dir/crashes/" "${dict[@]}" "${opts[@]}" "$work" "$dir/corpus" "$dir/seeds" \
        >"$build/logs/$t.log" 2>&1 || true
    # What the corpus held and what this run found, cut to a minimal set.
    "$build/fuzz/fuzz_$t" -merge=1 -timeout=10 -close_fd_mask=3 "${opts[@]}" "$min" "$dir/corpus" "$work" \
        >"$build/logs/$t.merge.log" 2>&1 || true
    if [ -n "$(ls -A "$min")" ]; then
        find "$dir/corpus" -type f ! -name .gitkeep -delete
        cp "$min"/* "$dir/corpus/"
    fi
    runs=$(grep -o '^#[0-9]*' "$build/logs/$t.log" | tail -1 | tr -d '#')
    found=$(find "$dir/crashes" -type f ! -name .gitkeep | wc -l)
    echo "$t: ${runs:-0} executions in ${secs}s, $(find "$dir/corpus" -type f ! -name .gitkeep | wc -l) corpus entries, $found saved crash files (log $build/logs/$t.log)"
done
