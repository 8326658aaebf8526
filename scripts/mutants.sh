#!/usr/bin/env bash
# Applies each deliberate fault of scripts/mutants.txt alone to a scratch copy
# of the checkout, rebuilds it and runs the plain suite against it; prints
# every fault that no test caught, and ends non-zero if there is one, or if a
# fault's text is no longer in the code (stale) or its change does not build;
# ends with 2 at once when the unchanged copy already fails a test.
# usage: mutants.sh [-t REGEX | -o] [-l] [NAME|NUMBER...]
#   NAME|NUMBER  only these faults (by name or by number in the list)
#   -t REGEX     run only the tests whose names match REGEX
#   -o           run only each fault's own tests (its "tests:" pattern)
#   -l           list the faults and end
# -t and -o are for development: a fault their tests miss may still be
# caught by the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
list=$root/scripts/mutants.txt

only_tests='' own_only=0
list_only=0
while getopts t:ol opt; do
    case $opt in
    t) only_tests=$OPTARG ;;
    o) own_only=1 ;;
    l) list_only=1 ;;
    *) sed -n '7,14s/^# \?//p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

# The list: blocks of "key: value" lines, one block per fault, blank lines
# between; '#' starts a comment line.
names=() files=() texts=() intos=() breaks=() hints=()
add_fault() {
    [ -n "$name" ] || return 0
    names+=("$name") files+=("$file") texts+=("$text") intos+=("$into")
    breaks+=("$breaks_") hints+=("$hint")
    name='' file='' text='' into='' breaks_='' hint=''
}
name='' file='' text='' into='' breaks_='' hint=''
while IFS= read -r line || [ -n "$line" ]; do
    case $line in
    '#'*) ;;
    '') add_fault ;;
    name:*) name=${line#name: } ;;
    file:*) file=${line#file: } ;;
    text:*) text=${line#text: } ;;
    into:*) into=${line#into: } ;;
    breaks:*) breaks_=${line#breaks: } ;;
    tests:*) hint=${line#tests: } ;;
    *) echo "mutants.txt: can't read: $line" >&2; exit 2 ;;
    esac
done <"$list"
add_fault

if [ "$list_only" = 1 ]; then
    for i in "${!names[@]}"; do
        printf '%2d %-28s %s\n' $((i + 1)) "${names[$i]}" "${breaks[$i]}"
    done
    exit 0
fi

# Which faults to run: all, or those named.
picked=()
if [ $# -eq 0 ]; then
    picked=("${!names[@]}")
else
    for want in "$@"; do
        found=
        for i in "${!names[@]}"; do
            if [ "$want" = "${names[$i]}" ] || [ "$want" = $((i + 1)) ]; then
                picked+=("$i") found=1
            fi
        done
        [ -n "$found" ] || { echo "mutants.sh: no fault $want" >&2; exit 2; }
    done
fi

# The scratch copy: build-mutants/src holds the checkout's files (committed
# or not), build-mutants/build its plain build. A file is written there only
# when its content differs, so the build after a run recompiles only what
# changed; a file a fault changed is put back with a new time, so the next
# build recompiles it too.
scratch=$root/build-mutants
src=$scratch/src
logs=$scratch/logs
mkdir -p "$src" "$logs"
echo "copying the checkout to $src"
new=()
while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    if [ ! -e "$src/$f" ]; then
        new+=("$f")
    elif ! cmp -s "$f" "$src/$f"; then
        cat "$f" >"$src/$f"
    fi
done < <(git ls-files -z -co --exclude-standard)
# Files new to the copy go in one archive.
if [ ${#new[@]} -gt 0 ]; then
    printf '%s\0' "${new[@]}" | tar --null -T - -cf - | tar -xf - -C "$src"
fi
# Files the checkout no longer has go from the copy too: a source file moved
# or removed must not build there still.
comm -13 <(git ls-files -co --exclude-standard | sort) \
    <(cd "$src" && find . -type f -not -path './build*' | sed 's|^\./||' | sort) |
    while IFS= read -r gone; do rm -f "$src/$gone"; done

cd "$src"
source scripts/suite.sh
build=$scratch/build
echo "building the unchanged copy"
suite_build "$build" -O2 -DQM_SANITIZE=OFF

# Replaces the one place where the text stands; 1 when it is not there, 2
# when it stands more than once.
apply_fault() {
    local path=$1 text=$2 into=$3 content rest
    IFS= read -rd '' content <"$path" || true
    case $content in *"$text"*) ;; *) return 1 ;; esac
    rest=${content#*"$text"}
    case $rest in *"$text"*) return 2 ;; esac
    printf '%s' "${content%%"$text"*}$into$rest" >"$path"
}

# The names of the tests that failed in a ctest log, the first three of them.
failed_tests() {
    local names
    mapfile -t names < <(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$1" |
        sed 's/  *#.*//')
    printf '%s ' "${names[@]:0:3}"
    [ ${#names[@]} -le 3 ] || printf 'and %d more' $((${#names[@]} - 3))
}

# Runs tests of the mutated build: 0 when one of them failed (the fault is
# caught). The fault's own tests go first; the rest of the suite runs only
# when they missed it.
run_tests() {
    local log=$1 hint=$2
    if [ -n "$only_tests" ]; then
        suite_run "$build" "$plain_jobs" -R "$only_tests" >"$log" 2>&1 && return 1
        return 0
    fi
    if [ -n "$hint" ]; then
        suite_run "$build" "$plain_jobs" -R "$hint" >"$log" 2>&1 || return 0
        [ "$own_only" = 1 ] && return 1
        suite_run "$build" "$plain_jobs" -E "$hint" >>"$log" 2>&1 || return 0
        return 1
    fi
    suite_run "$build" "$plain_jobs" >"$log" 2>&1 && return 1
    return 0
}

# A fault counts as caught when a test fails, so the unchanged copy must
# pass first: a test that fails without any fault would catch them all.
echo "running the tests of the unchanged copy"
baseline=(${only_tests:+-R "$only_tests"})
if ! suite_run "$build" "$plain_jobs" "${baseline[@]}" >"$logs/unchanged.log" 2>&1; then
    echo "mutants.sh: the unchanged copy fails its tests: $(failed_tests "$logs/unchanged.log")" >&2
    echo "logs: $logs/unchanged.log" >&2
    exit 2
fi

missed=() stale=() broken=()
start_all=$SECONDS
for i in "${picked[@]}"; do
    n=$((i + 1)) name=${names[$i]} path=$src/${files[$i]}
    log=$logs/$n-$name.log
    label=$(printf '%2d %s' "$n" "$name")
    if [ ! -f "$path" ]; then
        echo "STALE   $label: no file ${files[$i]}"
        stale+=("$n $name")
        continue
    fi
    cp "$path" "$scratch/original"
    rc=0
    apply_fault "$path" "${texts[$i]}" "${intos[$i]}" || rc=$?
    if [ $rc -ne 0 ]; then
        [ $rc -eq 1 ] && why="text not in ${files[$i]}" || why="text more than once in ${files[$i]}"
        echo "STALE   $label: $why"
        stale+=("$n $name")
        continue
    fi
    start=$SECONDS
    if ! cmake --build "$build" -j "$(nproc)" >"$log" 2>&1; then
        echo "BROKEN  $label: does not build (see $log)"
        broken+=("$n $name")
    elif run_tests "$log" "${hints[$i]}"; then
        echo "caught  $label ($((SECONDS - start)) s) by: $(failed_tests "$log")"
    else
        echo "MISSED  $label ($((SECONDS - start)) s): ${breaks[$i]}"
        missed+=("$n $name")
    fi
    # Back with a new time, so that the next build recompiles the file.
    cat "$scratch/original" >"$path"
done

echo "== ${#picked[@]} faults in $((SECONDS - start_all)) s: ${#missed[@]} missed," \
    "${#stale[@]} stale, ${#broken[@]} not building${only_tests:+ (tests: $only_tests)}$([ "$own_only" = 1 ] && echo " (own tests only)")"
for m in "${missed[@]}"; do echo "missed: $m"; done
for m in "${stale[@]}"; do echo "stale: $m"; done
for m in "${broken[@]}"; do echo "not building: $m"; done
echo "logs: $logs"
[ ${#missed[@]} -eq 0 ] && [ ${#stale[@]} -eq 0 ] && [ ${#broken[@]} -eq 0 ]
