#!/usr/bin/env bash
# Configures the project afresh, without its tests, and holds the link graph
# of its libraries to one direction: each library may link only libraries of
# a lower layer, so no cycle can form. A new library must be given a layer.
# usage: layers.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: layers.sh SOURCE_DIR}

# Layer of each library, from the bottom up; the file layer stands alone.
declare -A layer=([vars]=0 [fileutil]=0 [keydecode]=1 [textscreen]=2 [shell]=3
                  [lineedit]=4 [installer]=5)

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
[ "$bad" = 0 ] && echo "libraries link one way: $(tsort <<<"$edges" | grep -xE "$(echo "${!layer[@]}" | tr ' ' '|')" | tr '\n' ' ')"
exit "$bad"
