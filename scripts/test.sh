#!/usr/bin/env bash
# Builds the suite twice, plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
source scripts/suite.sh

echo "== plain build"
suite_build build -O2 -DQM_SANITIZE=OFF
suite_run build "$plain_jobs"
# The sanitizer build is optimised at -O1, the level the sanitizers are made
# for, which compiles in a third of the time of -O2; the plain build keeps
# -O2 and the warnings that only its optimisation finds.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
suite_build build-asan -O1 -DQM_SANITIZE=ON
suite_run build-asan "$asan_jobs"
