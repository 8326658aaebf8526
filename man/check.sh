#!/usr/bin/env bash
# Checks the manual pages as their readers' tools see them.
#   check.sh lint PAGE...            mandoc's lint and man's own warnings say
#                                    nothing, and every page has the sections
#                                    a reader looks for
#   check.sh synopsis PAGE CMD...    the page's SYNOPSIS holds the usage lines
#                                    that CMD prints, and nothing else
set -uo pipefail

sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO")

# The page as plain text, wide enough that no line is broken.
render() {
    mandoc -T ascii -O width=300 "$1" | sed 's/.\x08//g'
}

lint() {
    local bad=0 page out
    for page in "$@"; do
        out=$(mandoc -T lint "$page" 2>&1)
        [ -z "$out" ] || { echo "mandoc -T lint $page:"; echo "$out"; bad=1; }
        out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$out" ] || { echo "man --warnings -l $page:"; echo "$out"; bad=1; }
        local text s
        text=$(render "$page")
        for s in "${sections[@]}"; do
            grep -qx "$s" <<<"$text" || { echo "$page: no section $s"; bad=1; }
        done
    done
    return $bad
}

# Lines with runs of blanks made one blank and the ends trimmed.
squeeze() {
    sed 's/[[:space:]]\+/ /g; s/^ //; s/ $//' | grep -v '^$'
}

synopsis() {
    local page=$1
    shift
    local prog
    prog=$(basename "${page%.*}")
    local want got
    # The usage lines are those that name the program, after a "PROG: "
    # and a "usage: " in front of them.
    want=$("$@" 2>&1 </dev/null | squeeze |
        sed "s/^$prog: //; s/^[Uu][Ss][Aa][Gg][Ee]: *//" | grep -E "^$prog( |\$)")
    got=$(render "$page" | sed -n '/^SYNOPSIS$/,/^[A-Z]/{/^[A-Z]/!p}' | squeeze)
    if [ -z "$want" ] || [ "$want" != "$got" ]; then
        echo "$page: SYNOPSIS differs from the usage of: $*"
        diff <(echo "$want") <(echo "$got")
        return 1
    fi
    echo "$got"
}

case ${1:-} in
lint) shift; lint "$@" ;;
synopsis) shift; synopsis "$@" ;;
*) echo "usage: check.sh lint PAGE... | synopsis PAGE CMD..." >&2; exit 2 ;;
esac
