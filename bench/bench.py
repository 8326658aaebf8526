#!/usr/bin/env python3
"""Times the source filter and the file layer beside the system's own tools.

For each measure it makes its inputs, runs our command and the peer's in
turn (A B, then B A, so that a drift of the machine's speed falls on both),
and prints the median of the pairwise ratios, our wall time over the
peer's, with their spread. Inputs are read once first, so that both sides
read them from the page cache.

    bench/bench.py [--build DIR] [--dir DIR] [--mb N] [--only NAME,...] [--scan NAME]

DIR must hold a Release or RelWithDebInfo build with the targets aoutfix
and fileops (cmake --build DIR --target aoutfix fileops). --scan runs the
filter with AOUTFIX_SCAN=NAME (bytes, sse2, avx2 or avx512), so that each
of its scans can be timed on one machine.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1024 * 1024
OPS = ["mov ax,#0x{:04x}", "add bx,cx", "push ds", "pop es", "inc si", "cmp al,#{}",
       "jne near L{}", "lodsb", "stosw", "mov [bx+si],dl"]


def typical(n):
    """A line of ordinary source: a '!' comment on every fourth line, a
    '!!!' break every twentieth, a label now and then, a repeat block
    every five hundred lines."""
    s = "  " + OPS[n % len(OPS)].format(n & 0xffff)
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
    """Lines with a '!' or a 'T' about every eleven bytes: two '!!!'
    breaks, a comment and a TEST in every hundred bytes."""
    s = f"label{n}:\n  mov ax,#0x{n & 0xffff:04x} ; Load the Register\n"
    s += "  push ax !!! pop ax !!! nop\n"
    if n % 50 == 0:
        s += ".REPT 2\n  inc bx\n.ENDR\n"
    return s + "  TEST al,#1 ! a comment\n"


def make_source(path, line, mb):
    """Writes mb megabytes of one megabyte of source repeated."""
    out, size, n = [], 0, 0
    while size < MB - 200:
        out.append(line(n))
        size += len(out[-1])
        n += 1
    chunk = "".join(out).encode()
    with open(path, "wb") as f:
        for _ in range(mb):
            f.write(chunk)


def make_file(path, size):
    """Writes size bytes of varied data."""
    block = bytes(range(256)) * (MB // 256)
    with open(path, "wb") as f:
        for _ in range(size // MB):
            f.write(block)


def warm(path):
    """Reads a file once so that the runs find it in the page cache."""
    with open(path, "rb") as f:
        while f.read(MB):
            pass


def run(cmd, stdin=None, setup=None, env=None):
    """Wall time in seconds of one run; the setup, if any, is not timed."""
    if setup:
        setup()
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    try:
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdin=fin, stdout=subprocess.DEVNULL, env=env)
        t = time.perf_counter() - t0
    finally:
        if stdin:
            fin.close()
    if r.returncode != 0:
        sys.exit(f"bench: {' '.join(cmd)} ended with status {r.returncode}")
    return t


def measure(a, b, minpairs, maxpairs, budget):
    """Runs a and b (each a dict of run's arguments) in turn until the ratios
    settle, the pairs run out or the time budget is spent; returns the
    ratios and both sides' times."""
    run(**a)
    run(**b)
    ta, tb, ratios = [], [], []
    start = time.monotonic()
    while len(ratios) < maxpairs:
        if len(ratios) % 2 == 0:
            x = run(**a)
            y = run(**b)
        else:
            y = run(**b)
            x = run(**a)
        ta.append(x)
        tb.append(y)
        ratios.append(x / y)
        if len(ratios) >= minpairs:
            q = statistics.quantiles(ratios, n=4)
            if (q[2] - q[0]) / statistics.median(ratios) <= 0.06:
                break
            if time.monotonic() - start > budget:
                break
    return ratios, ta, tb


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory (default: build)")
    ap.add_argument("--dir", default=None, help="where the inputs go (default: a fresh one in /tmp)")
    ap.add_argument("--mb", type=int, default=1024, help="size of the filter and copy inputs")
    ap.add_argument("--space-mb", type=int, default=256, help="size of the file of the moves")
    ap.add_argument("--only", default="", help="comma-separated measures to run")
    ap.add_argument("--min-pairs", type=int, default=11)
    ap.add_argument("--max-pairs", type=int, default=41)
    ap.add_argument("--budget", type=float, default=40, help="seconds per measure, about")
    ap.add_argument("--scan", default=None, help="the filter's scan (AOUTFIX_SCAN), for measuring each")
    args = ap.parse_args()
    scanenv = dict(os.environ, AOUTFIX_SCAN=args.scan) if args.scan else None

    tool = os.path.abspath(os.path.join(args.build, "tools/buildtools/aoutfix/aoutfix"))
    fileops = os.path.abspath(os.path.join(args.build, "bench/fileops"))
    for p in (tool, fileops):
        if not os.access(p, os.X_OK):
            sys.exit(f"bench: {p} missing; build it: cmake --build {args.build} "
                     "--target aoutfix fileops")
    only = set(filter(None, args.only.split(",")))
    work = args.dir or tempfile.mkdtemp(prefix="qmbench.")
    os.makedirs(work, exist_ok=True)
    typ, den = os.path.join(work, "typical.s"), os.path.join(work, "dense.s")
    big, moved = os.path.join(work, "big.bin"), os.path.join(work, "moved.bin")
    dst1, dst2 = os.path.join(work, "copy1"), os.path.join(work, "copy2")
    space = args.space_mb * MB
    block = 16 * 1024

    # The file measures start each run with nothing of theirs waiting to be
    # written, so that one run's writing back does not fall on the next.
    def rm(*paths):
        def setup():
            for p in paths:
                if os.path.exists(p):
                    os.unlink(p)
            os.sync()
        return setup

    def cut():
        os.truncate(moved, space)
        os.sync()

    pipe = 'exec {} <"$0" | cat >/dev/null'
    rows = [
        ("typical", "aoutfix -E, typical source > /dev/null, vs cat",
         dict(cmd=[tool, "-E"], stdin=typ, env=scanenv), dict(cmd=["cat"], stdin=typ)),
        ("dense", "aoutfix -E, dense source > /dev/null, vs cat",
         dict(cmd=[tool, "-E"], stdin=den, env=scanenv), dict(cmd=["cat"], stdin=den)),
        ("pipe", "aoutfix -E, typical source | cat, vs cat | cat",
         dict(cmd=["sh", "-c", pipe.format('"$1" -E'), typ, tool], env=scanenv),
         dict(cmd=["sh", "-c", pipe.format("cat"), typ])),
        ("copy", f"copyfile, {args.mb} MB, vs cp",
         dict(cmd=[fileops, "copy", typ, dst1], setup=rm(dst1, dst2)),
         dict(cmd=["cp", typ, dst2], setup=rm(dst1, dst2))),
        # The installer's copy of the reader: a new file beside the old one,
        # synced, then renamed over it; the peer does the same with cp, sync
        # and mv.
        ("replace", f"replace_file, {args.mb} MB, vs cp + sync + mv",
         dict(cmd=[fileops, "replace", typ, work, "replaced1"], setup=rm(dst1, dst2)),
         dict(cmd=["sh", "-c", 'cp "$0" "$1.new" && sync "$1.new" && mv "$1.new" "$1"', typ,
                   os.path.join(work, "replaced2")], setup=rm(dst1, dst2))),
        ("make", f"make_space, 4 KiB at 0 of {args.space_mb} MB, vs dd bs=16k",
         dict(cmd=[fileops, "make", moved, "0", "4096", str(space)], setup=cut),
         dict(cmd=["dd", f"if={moved}", f"of={moved}", "bs=16k", f"count={space // block}",
                   "seek=4096", "oflag=seek_bytes", "conv=notrunc", "status=none"], setup=cut)),
        ("delete", f"delete_space, 4 KiB at 0 of {args.space_mb} MB, vs dd bs=16k",
         dict(cmd=[fileops, "delete", moved, "0", "4096", str(space)], setup=cut),
         dict(cmd=["dd", f"if={moved}", f"of={moved}", "bs=16k", "skip=4096",
                   "iflag=skip_bytes", "conv=notrunc", "status=none"], setup=cut)),
    ]
    rows = [r for r in rows if not only or r[0] in only]

    scan = f"; scan {args.scan}" if args.scan else ""
    print(f"machine: {os.cpu_count()} cores, load average {loadavg()}; inputs in {work}{scan}")
    need = {r[0] for r in rows}
    if need & {"typical", "pipe", "copy", "replace"} and not os.path.exists(typ):
        make_source(typ, typical, args.mb)
    if "dense" in need and not os.path.exists(den):
        make_source(den, dense, args.mb)
    if need & {"make", "delete"}:
        make_file(moved, space)
    os.sync()
    for p in (typ, den, moved):
        if os.path.exists(p):
            warm(p)

    print(f"{'measure':<58} {'pairs':>5} {'ours s':>7} {'peer s':>7} {'ratio':>6}"
          f"  {'q1-q3':>11}  {'min-max':>11}")
    for name, title, a, b in rows:
        ratios, ta, tb = measure(a, b, args.min_pairs, args.max_pairs, args.budget)
        q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
        print(f"{title:<58} {len(ratios):>5} {statistics.median(ta):>7.3f} "
              f"{statistics.median(tb):>7.3f} {statistics.median(ratios):>6.2f}  "
              f"{q[0]:>5.2f}-{q[2]:<5.2f}  {min(ratios):>5.2f}-{max(ratios):<5.2f}", flush=True)
    rm(dst1, dst2, os.path.join(work, "replaced1"), os.path.join(work, "replaced2"))()
    print(f"load average after: {loadavg()}")
    if not args.dir:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
