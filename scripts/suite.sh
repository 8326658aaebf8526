# suite.sh -- sourced by test.sh and stress.sh: the tests' environment and
# the two builds of the suite, plain in build/ and under AddressSanitizer
# and UndefinedBehaviorSanitizer in build-asan/.

unset TERM LINES COLUMNS
# A sanitizer report makes the program fail with status 86, which the tests
# see. Leak checking at every process exit would triple the cost of each of
# the suite's hundreds of processes; it is on only for the tests that the
# build marks as leak-checked (qm_add_gtest ... LEAKCHECK), and there for the
# test process and every program it runs.
export ASAN_OPTIONS=abort_on_error=0:exitcode=86:detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
# The curses library's own allocations kept until exit are not leaks.
export LSAN_OPTIONS=suppressions=$PWD/testing/lsan.supp:print_suppressions=0

# ccache, when there, shares compiled objects between runs and between
# clones in other folders (paths below the checkout count from it).
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The tests mostly wait on programs in terminals rather than compute, so
# more of them run at once than there are processors.
plain_jobs=$(($(nproc) * 3))
asan_jobs=$(($(nproc) * 2))

# suite_build DIR OPT CMAKE-OPTIONS...: configures and builds one build at
# optimisation level OPT. Line tables are all the debug information the
# tests use (a sanitizer report names files and lines), and -g1 compiles a
# third faster than -g.
suite_build() {
    local dir=$1 flags="$2 -g1 -DNDEBUG"
    shift 2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON "${launcher[@]}" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" "$@" \
        >/dev/null
    cmake --build "$dir" -j "$(nproc)" >/dev/null
}

# suite_run DIR JOBS [CTEST-OPTIONS...]: runs every test of one build.
suite_run() {
    local dir=$1 jobs=$2
    shift 2
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 "$@"
}
