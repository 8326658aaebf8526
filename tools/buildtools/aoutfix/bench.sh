#!/usr/bin/env bash
# Measures the source filter beside cat on the same generated assembler
# source: throughput of each, their ratio, and the filter's peak memory.
# usage: bench.sh path/to/aoutfix [megabytes, default 100]
set -euo pipefail

tool=${1:?usage: bench.sh path/to/aoutfix [megabytes]}
mb=${2:-100}
runs=7
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# One megabyte of source of each kind, then as many copies as asked for.
# typical: instructions, a "!" comment on every fourth line, a "!!!" break
# every twentieth, an upper-case label now and then, a repeat block every
# five hundred lines. dense: "!!!" breaks, comments and T's on every line,
# about one character in ten that the filter must look at closely.
python3 - "$dir" <<'PY'
import sys
ops = ["mov ax,#0x{:04x}", "add bx,cx", "push ds", "pop es", "inc si", "cmp al,#{}",
       "jne near L{}", "lodsb", "stosw", "mov [bx+si],dl"]
def typical(n):
    s = "  " + ops[n % len(ops)].format(n & 0xffff)
    if n % 4 == 0:
        s += " ! keep the flags"
    if n % 20 == 0:
        s += " !!! nop"
    if n % 50 == 0:
        s = f"INT_TABLE_{n}:\n" + s
    if n % 500 == 0:
        s += "\n.REPT 4\n  nop\n.ENDR"
    return s + "\n"
def dense(n):
    s = f"label{n}:\n  mov ax,#0x{n & 0xffff:04x} ; Load the Register\n"
    s += "  push ax !!! pop ax !!! nop\n"
    if n % 50 == 0:
        s += ".REPT 2\n  inc bx\n.ENDR\n"
    return s + "  TEST al,#1 ! a comment\n"
for name, line in (("typical", typical), ("dense", dense)):
    out, size, n = [], 0, 0
    while size < 1024 * 1024 - 200:
        out.append(line(n))
        size += len(out[-1])
        n += 1
    open(f"{sys.argv[1]}/{name}.chunk", "w").write("".join(out))
PY
for kind in typical dense; do
    for _ in $(seq "$mb"); do cat "$dir/$kind.chunk"; done >"$dir/$kind.s"
done

# Best wall time in seconds of a command over the runs, input warm in cache.
best() {
    local t0 t1 t b=""
    for _ in $(seq $runs); do
        t0=$(date +%s%N)
        "$@" <"$in" >/dev/null
        t1=$(date +%s%N)
        t=$((t1 - t0))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    awk -v n="$b" 'BEGIN { printf "%.4f", n / 1e9 }'
}

# Peak resident memory in KiB: from GNU time where it is installed, else
# sampled from /proc while the program runs.
peak_kib() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f %M "$@" <"$in" 2>&1 >/dev/null | tail -1
        return
    fi
    "$@" <"$in" >/dev/null &
    local pid=$! hwm=0 v
    while v=$(awk '/VmHWM/{print $2}' "/proc/$pid/status" 2>/dev/null) && [ -n "$v" ]; do
        hwm=$v
    done
    wait "$pid"
    echo "$hwm"
}

for kind in typical dense; do
    in=$dir/$kind.s
    cat "$in" >/dev/null
    tc=$(best cat)
    tf=$(best "$tool" -E)
    awk -v k="$kind" -v b="$(stat -c %s "$in")" -v tc="$tc" -v tf="$tf" 'BEGIN {
        printf "%s source, %d bytes\n", k, b
        printf "  cat         %.4f s  %5.0f MB/s\n", tc, b / tc / 1e6
        printf "  aoutfix -E  %.4f s  %5.0f MB/s\n", tf, b / tf / 1e6
        printf "  ratio       %.2f of cat\n", tc / tf
    }'
    echo "  peak memory $(peak_kib "$tool" -E) KiB (aoutfix -E), $(peak_kib cat) KiB (cat)"
done
