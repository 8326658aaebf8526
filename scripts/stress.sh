#!/usr/bin/env bash
# Runs the whole suite, both builds, N times in a row at four tests at once
# while a CPU load runs beside it, and prints the failures per test.
# usage: stress.sh N
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:?usage: stress.sh N}

bash scripts/deps.sh
source scripts/suite.sh
echo "building"
suite_build build -O2 -DQM_SANITIZE=OFF
suite_build build-asan -O1 -DQM_SANITIZE=ON

# The load: stress-ng when installed, else busy loops of our own; one per
# processor either way. Ended on any exit, Ctrl-C included.
load=()
stop_load() {
    if [ ${#load[@]} -gt 0 ]; then
        kill "${load[@]}" 2>/dev/null || true
        wait "${load[@]}" 2>/dev/null || true
    fi
    load=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
cpus=$(nproc)
if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$cpus" --quiet &
    load+=($!)
    what="stress-ng --cpu $cpus"
else
    for _ in $(seq "$cpus"); do
        bash -c 'while :; do :; done' &
        load+=($!)
    done
    what="$cpus busy loops"
fi
echo "load: $what"

logs=$(mktemp -d)
declare -A failed=()
total=0
for run in $(seq "$runs"); do
    for dir in build build-asan; do
        log=$logs/$run-$dir.log
        start=$SECONDS
        suite_run "$dir" 4 >"$log" 2>&1 || true
        n=0
        # ctest lists each failed test as "  NN - Name (Failed)" at the end.
        while read -r name; do
            key="$dir: $name"
            failed[$key]=$((${failed[$key]:-0} + 1))
            n=$((n + 1))
        done < <(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log")
        if ! grep -qE '^[0-9]+% tests passed' "$log"; then
            failed["$dir: (no test summary)"]=$((${failed["$dir: (no test summary)"]:-0} + 1))
            n=$((n + 1))
        fi
        total=$((total + n))
        summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary")
        echo "run $run/$runs $dir: $summary ($((SECONDS - start)) s)"
    done
done
stop_load

echo "== $runs runs of both builds at -j 4 under $what: $total failures"
for key in "${!failed[@]}"; do
    echo "${failed[$key]}  $key"
done | sort -rn
echo "logs: $logs"
[ "$total" -eq 0 ]
