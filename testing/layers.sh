#!/usr/bin/env bash
# Configures the project afresh, without its tests, and holds the installer's
# layers to one direction: each library may link only libraries of a lower
# layer, so no cycle can form, and each folder may include only its own
# headers and those of the libraries it links. A layer is a folder and a
# library of the same name; a new one must be given a rank here.
# usage: layers.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: layers.sh SOURCE_DIR}

# Rank of each layer, from the bottom up; the file layer and the shared
# helpers (common) stand alone. The tools' libraries rank above the helpers.
declare -A layer=([state]=0 [fileutil]=0 [common]=0 [keydecode]=1 [textscreen]=2 [shell]=3
                  [lineedit]=4 [installer]=5 [blankvollib]=1 [partlistlib]=1 [aoutfixlib]=1
                  [defgenlib]=1 [vbloadlib]=1)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake -S "$src" -B "$dir" -DBUILD_TESTING=OFF --graphviz="$dir/graph.dot" >"$dir/log" 2>&1 ||
    { cat "$dir/log"; exit 1; }

libs=$(sed -n 's/^ *"node[0-9]*" \[ label = "\([^"]*\)", shape = octagon \].*/\1/p' "$dir/graph.dot")
edges=$(sed -n 's|.*// \([^ ]*\) -> \([^ ]*\)$|\1 \2|p' "$dir/graph.dot")
bad=0
for l in $libs; do
    if [ -z "${layer[$l]+set}" ]; then
        echo "library $l has no layer in layers.sh"
        bad=1
    fi
done
while read -r from to; do
    [ -n "${layer[$from]+set}" ] && [ -n "${layer[$to]+set}" ] || continue
    if [ "${layer[$from]}" -le "${layer[$to]}" ]; then
        echo "$from (layer ${layer[$from]}) links $to (layer ${layer[$to]}): layers link downwards only"
        bad=1
    fi
done <<<"$edges"
# Whatever the layers say, the whole graph must have no cycle.
if ! tsort <<<"$edges" >/dev/null 2>"$dir/tsort"; then
    cat "$dir/tsort"
    bad=1
fi

# reach LIB: the layers LIB links, directly or through others.
reach() {
    local todo=("$1") seen=" $1 " l to
    while [ ${#todo[@]} -gt 0 ]; do
        l=${todo[0]}
        todo=("${todo[@]:1}")
        for to in $(awk -v l="$l" '$1 == l { print $2 }' <<<"$edges"); do
            case $seen in *" $to "*) continue ;; esac
            seen+="$to "
            todo+=("$to")
        done
    done
    echo "$seen"
}

# Every #include "..." of a layer's folder, tests too, names a header of its
# own folder, of a layer it links, or of no layer at all (the test kit).
for l in "${!layer[@]}"; do
    allowed=$(reach "$l")
    while IFS=: read -r file line text; do
        header=$(sed -n 's/^ *# *include *"\([^"]*\)".*/\1/p' <<<"$text")
        for owner in "${!layer[@]}"; do
            [ -f "$src/$owner/$header" ] || continue
            case $allowed in *" $owner "*) continue ;; esac
            echo "${file#"$src"/}:$line includes $owner/$header, a layer that $l does not link"
            bad=1
        done
    done < <(grep -Hn '^ *# *include *"' "$src/$l"/*.cpp "$src/$l"/*.h 2>/dev/null || true)
done

# Inside the installer, install.h is the top: the front ends and the
# sequence include it; the files below them (the archive's checks, the
# record, the locks, the file work) reach only what is below, and the exit
# statuses through status.h. Tests may include it.
installer_top=" main.cpp batch.cpp fullscreen.cpp title.cpp dialogs.cpp progress.cpp sequence.cpp
               commit.cpp run.h "
while IFS=: read -r file line text; do
    name=${file##*/}
    case $name in *_test.cpp) continue ;; esac
    case $installer_top in *" $name "*) continue ;; esac
    echo "${file#"$src"/}:$line includes install.h, the installer's top, from below it"
    bad=1
done < <(grep -Hn '^ *# *include *"install.h"' "$src/installer"/*.cpp "$src/installer"/*.h \
             2>/dev/null || true)

[ "$bad" = 0 ] && echo "libraries link one way: $(tsort <<<"$edges" | grep -xE "$(echo "${!layer[@]}" | tr ' ' '|')" | tr '\n' ' ')"
exit "$bad"
