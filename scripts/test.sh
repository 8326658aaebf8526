#!/usr/bin/env bash
# Builds the suite twice, plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
unset TERM LINES COLUMNS
# A sanitizer report makes the program fail with status 86, which the tests
# see; the curses library's own allocations kept until exit are not leaks.
export ASAN_OPTIONS=abort_on_error=0:exitcode=86:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
export LSAN_OPTIONS=suppressions=$PWD/testing/lsan.supp:print_suppressions=0
jobs=$(nproc)

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

echo "== plain build"
run_suite build -DQM_SANITIZE=OFF -DQM_WERROR=ON
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
run_suite build-asan -DQM_SANITIZE=ON -DQM_WERROR=ON
