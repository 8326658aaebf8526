#!/usr/bin/env python3
"""Times the source filter, the file layer and the installer beside the system's tools.

For each measure it makes its inputs, runs our command and the peer's in
turn (A B, then B A, so that a drift of the machine's speed falls on both),
and prints the median of the pairwise ratios, our wall time over the
peer's, with their spread, and the peak memory of each side. Inputs are
read once first, so that both sides read them from the page cache.

    bench/bench.py [--build DIR] [--dir DIR] [--mb N] [--install-mb N]
                   [--only NAME,...] [--scan NAME]

DIR must hold a Release or RelWithDebInfo build with the targets aoutfix,
fileops, install_program and mkrar (cmake --build DIR --target aoutfix
fileops install_program mkrar); a measure needs only its own. --scan runs
the filter with AOUTFIX_SCAN=NAME (bytes, sse2, avx2 or avx512), so that
each of its scans can be timed on one machine. The install measure also
needs sha256sum, bsdtar (libarchive-tools) and unrar (unrar-free).
"""
import argparse
import ctypes
import hashlib
import os
import shlex
import shutil
import signal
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


PR_SET_CHILD_SUBREAPER = 36


def reap_orphans():
    """Makes the bench the parent of each process whose own parent ends
    before it, so that it can wait for the commands that setsid starts."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"bench: prctl: {os.strerror(ctypes.get_errno())}")


def children():
    """The processes the bench is the parent of now."""
    with open(f"/proc/self/task/{os.getpid()}/children") as f:
        return [int(pid) for pid in f.read().split()]


def spawn(cmd, stdin, out, err, env, cwd):
    """Runs cmd and waits for it: its exit code, its wall time in seconds
    and its peak memory in KB.

    The memory is ru_maxrss of the rusage that wait4 gives for the command:
    the largest resident size of the process and of every descendant that
    was waited for, since the kernel, at each wait, folds the child's figure
    (its own and its own children's) into its parent's. So the shell of the
    peer's pipeline counts each command it ran and waited for, and the
    installer counts the shell of system() and the unrar under it. It is
    the largest single process, not the sum of those alive at one time.

    A process forked from the bench would start with the bench's resident
    size as its peak (fork copies the address space, and exec keeps the peak
    of the image it replaces): some 14 MB of Python, more than the figures
    measured. So setsid -f, small, forks the command and ends at once; the
    command, left without its parent, comes to the bench, which waits for it."""
    t0 = time.perf_counter()
    launcher = subprocess.Popen(["setsid", "-f", *cmd], stdin=stdin, stdout=out, stderr=err,
                                env=env, cwd=cwd)
    got = None
    try:
        while launcher.returncode is None or (got is None and launcher.returncode == 0):
            pid, status, usage = os.wait4(-1, 0)
            code = os.waitstatus_to_exitcode(status)
            if pid == launcher.pid:
                launcher.returncode = code
            else:
                got = (code, time.perf_counter() - t0, usage.ru_maxrss)
    except BaseException:
        # Interrupted: the command is in a session of its own, where the
        # terminal's Ctrl-C doesn't reach; it ends with the bench.
        for pid in children():
            if pid != launcher.pid:
                try:
                    os.killpg(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        raise
    return got or (launcher.returncode, 0.0, 0)


def tail(log):
    """The last lines of a run's output, for its failure's message."""
    if not log:
        return ""
    with open(log, errors="replace") as f:
        return "\n" + "".join(f.readlines()[-10:]).rstrip()


def run(cmd, stdin=None, setup=None, env=None, cwd=None, log=None, check=None, first=False):
    """Wall time in seconds and peak memory in KB of one run; the setup, if
    any, is not timed. With log, the command's output goes there (else its
    standard output to /dev/null); after the first run, check, if any,
    looks at what it did."""
    if setup:
        setup()
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        code, t, kb = spawn(cmd, fin, out, out if log else None, env, cwd)
    finally:
        for f in (fin, out):
            if f != subprocess.DEVNULL:
                f.close()
    if code != 0:
        sys.exit(f"bench: {' '.join(cmd)} ended with status {code}{tail(log)}")
    if first and check:
        check()
    return t, kb


def measure(a, b, minpairs, maxpairs, budget):
    """Runs a and b (each a dict of run's arguments) in turn until the ratios
    settle, the pairs run out or the time budget is spent; returns the
    ratios and both sides' times and peak memories."""
    run(**a, first=True)
    run(**b, first=True)
    ta, tb, ma, mb, ratios = [], [], [], [], []
    start = time.monotonic()
    while len(ratios) < maxpairs:
        if len(ratios) % 2 == 0:
            x, mx = run(**a)
            y, my = run(**b)
        else:
            y, my = run(**b)
            x, mx = run(**a)
        ta.append(x)
        tb.append(y)
        ma.append(mx)
        mb.append(my)
        ratios.append(x / y)
        if len(ratios) >= minpairs:
            q = statistics.quantiles(ratios, n=4)
            if (q[2] - q[0]) / statistics.median(ratios) <= 0.06:
                break
            if time.monotonic() - start > budget:
                break
    return ratios, ta, tb, ma, mb


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def sha256(path):
    """The SHA-256 of a file, in hexadecimal."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(MB):
            digest.update(block)
    return digest.hexdigest()


def must(result, what):
    """Ends the bench when a command that makes an input failed."""
    if result.returncode != 0:
        sys.exit(f"bench: {what} ended with status {result.returncode}")


def make_distribution(work, dist, mkrar, mb):
    """Writes in dist quillma.rar, made by mkrar of a qml of mb MB of random
    bytes (which no packer shrinks) and the demo's two language files, and
    quillma.sha256 as sha256sum writes it; returns the SHA-256 of qml."""
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "installer", "demo")
    qml, rar = os.path.join(work, "qml"), os.path.join(dist, "quillma.rar")
    os.makedirs(dist, exist_ok=True)
    digest = hashlib.sha256()
    with open(qml, "wb") as f:
        for _ in range(mb):
            block = os.urandom(MB)
            digest.update(block)
            f.write(block)
    os.chmod(qml, 0o755)
    langs = [os.path.join(demo, name) for name in ("language.eng", "language.fin")]
    must(subprocess.run([mkrar, rar, qml, *langs]), "mkrar")
    os.unlink(qml)
    with open(os.path.join(dist, "quillma.sha256"), "wb") as f:
        must(subprocess.run(["sha256sum", "quillma.rar"], cwd=dist, stdout=f), "sha256sum")
    return digest.hexdigest()


def path_without(folder, name):
    """Fills folder with a link to each command of the search path but name
    (the first of each name, as the shell finds it): a search path that
    lacks that one command and nothing else."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for d in map(os.path.abspath, os.get_exec_path()):
        for entry in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            src, link = os.path.join(d, entry), os.path.join(folder, entry)
            if entry != name and not os.path.lexists(link) and os.path.isfile(src) \
                    and os.access(src, os.X_OK):
                os.symlink(src, link)
    return folder


def unrar_on(env):
    """Where the installer's own test finds unrar (command -v through
    /bin/sh) with that environment; None when it finds none."""
    r = subprocess.run(["/bin/sh", "-c", "command -v unrar"], env=env, capture_output=True,
                       text=True)
    return r.stdout.strip() if r.returncode == 0 else None


# What each measure runs of the build, as the build's targets name them.
NEEDS = {"typical": ["aoutfix"], "dense": ["aoutfix"], "pipe": ["aoutfix"], "copy": ["fileops"],
         "replace": ["fileops"], "make": ["fileops"], "delete": ["fileops"],
         "install": ["install_program", "mkrar"]}
# Where the build puts each target's program.
PROGRAMS = {"aoutfix": "tools/buildtools/aoutfix/aoutfix", "fileops": "bench/fileops",
            "install_program": "installer/install", "mkrar": "installer/demo/mkrar"}
# The system's commands that every run, and the install measure, need,
# with their Debian packages.
LAUNCHER = {"setsid": "util-linux"}
INSTALL_PEERS = {"sha256sum": "coreutils", "bsdtar": "libarchive-tools", "unrar": "unrar-free"}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory (default: build)")
    ap.add_argument("--dir", default=None, help="where the inputs go (default: a fresh one in /tmp)")
    ap.add_argument("--mb", type=int, default=1024, help="size of the filter and copy inputs")
    ap.add_argument("--space-mb", type=int, default=256, help="size of the file of the moves")
    ap.add_argument("--install-mb", type=int, default=50, help="size of the installed reader")
    ap.add_argument("--only", default="", help="comma-separated measures to run")
    ap.add_argument("--min-pairs", type=int, default=None,
                    help="pairs before the ratios may settle (default: 11, install 7)")
    ap.add_argument("--max-pairs", type=int, default=41)
    ap.add_argument("--budget", type=float, default=40, help="seconds per measure, about")
    ap.add_argument("--scan", default=None, help="the filter's scan (AOUTFIX_SCAN), for measuring each")
    args = ap.parse_args()

    only = set(filter(None, args.only.split(",")))
    if only - NEEDS.keys():
        sys.exit(f"bench: no measure {', '.join(sorted(only - NEEDS.keys()))}; "
                 f"the measures: {', '.join(NEEDS)}")
    need = only or set(NEEDS)
    prog = {t: os.path.abspath(os.path.join(args.build, p)) for t, p in PROGRAMS.items()}
    targets = sorted({t for m in need for t in NEEDS[m]})
    for t in targets:
        if not os.access(prog[t], os.X_OK):
            sys.exit(f"bench: {prog[t]} missing; build it: cmake --build {args.build} "
                     f"--target {' '.join(targets)}")
    for cmd, package in (LAUNCHER | (INSTALL_PEERS if "install" in need else {})).items():
        if not shutil.which(cmd):
            sys.exit(f"bench: {cmd} missing (Debian package {package})")
    reap_orphans()
    work = args.dir or tempfile.mkdtemp(prefix="qmbench.")
    os.makedirs(work, exist_ok=True)
    try:
        bench(args, need, prog, work)
    finally:
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)


def bench(args, need, prog, work):
    """Makes the inputs of the measures needed in work, runs them and
    prints a line each."""
    scanenv = dict(os.environ, AOUTFIX_SCAN=args.scan) if args.scan else None
    tool, fileops = prog["aoutfix"], prog["fileops"]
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

    # The installation: a distribution folder, a home and a destination, all
    # in the one scratch folder on one disk, the same for both sides.
    inst = os.path.join(work, "install")
    dist, home, dest = (os.path.join(inst, n) for n in ("dist", "home", "dest"))
    rar, quillmate = os.path.join(dist, "quillma.rar"), os.path.join(home, ".quillmate")
    ourlog, peerlog = os.path.join(inst, "ours.log"), os.path.join(inst, "peer.log")
    homeenv = dict(os.environ, HOME=home)
    builtinenv = dict(homeenv, PATH=os.path.join(inst, "path"))
    digest = None

    # Each run starts from a home and a destination as before any
    # installation (~/.quillmate made for the peer, as its commands need
    # it), with nothing left to write of the run before, and the archive
    # whole in the page cache: read again, since the machine may drop pages
    # of a file left alone for a while.
    def fresh(made):
        def setup():
            for d in (home, dest):
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)
            if made:
                os.mkdir(quillmate)
            os.sync()
            warm(rar)
        return setup

    # After the first run of a side: the reader in the destination is the
    # archive's and, for the installer, its log says it took the road
    # measured ("unrar" or "built-in").
    def installed(road=None):
        def check():
            qml = os.path.join(dest, "qml")
            if not os.path.isfile(qml) or sha256(qml) != digest:
                sys.exit(f"bench: {dest}/qml is not the archive's qml")
            if road:
                with open(ourlog, errors="replace") as f:
                    ran = "Running: unrar" in f.read()
                if ran != (road == "unrar"):
                    sys.exit(f"bench: the installer {'ran' if ran else 'did not run'} unrar "
                             f"on the {road} road{tail(ourlog)}")
        return check

    def ours(env, road):
        return dict(cmd=[prog["install_program"], "--batch", f"--dest={dest}"], cwd=dist, env=env,
                    log=ourlog, setup=fresh(False), check=installed(road))

    def peer(unpack):
        line = (f"sha256sum -c quillma.sha256 && {unpack} && cp ~/.quillmate/qml "
                f"{shlex.quote(dest)} && sync -f {shlex.quote(dest + '/qml')}")
        return dict(cmd=["sh", "-c", line], cwd=dist, env=homeenv, log=peerlog, setup=fresh(True),
                    check=installed())

    pipe = 'exec {} <"$0" | cat >/dev/null'
    imb = args.install_mb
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
        # The batch installation of a qml of --install-mb MB, on each of the
        # installer's roads: its own unpacking, with a search path on which
        # the shell finds no unrar, and unrar's; each against the pipeline
        # that checks, unpacks, copies and syncs the same.
        ("install", f"install --batch, built-in road, {imb} MB, vs bsdtar",
         ours(builtinenv, "built-in"), peer("bsdtar -xf quillma.rar -C ~/.quillmate")),
        ("install", f"install --batch, unrar road, {imb} MB, vs unrar",
         ours(homeenv, "unrar"), peer("unrar x quillma.rar ~/.quillmate/")),
    ]
    rows = [r for r in rows if r[0] in need]

    scan = f"; scan {args.scan}" if args.scan else ""
    print(f"machine: {os.cpu_count()} cores, load average {loadavg()}; inputs in {work}{scan}")
    if need & {"typical", "pipe", "copy", "replace"} and not os.path.exists(typ):
        make_source(typ, typical, args.mb)
    if "dense" in need and not os.path.exists(den):
        make_source(den, dense, args.mb)
    if need & {"make", "delete"}:
        make_file(moved, space)
    if "install" in need:
        digest = make_distribution(inst, dist, prog["mkrar"], imb)
        path_without(builtinenv["PATH"], "unrar")
        if unrar_on(builtinenv):
            sys.exit(f"bench: the shell still finds unrar on {builtinenv['PATH']}")
        found = unrar_on(homeenv)
        print(f"install: in {dist}, HOME={home}, standard input /dev/null; "
              f"unrar is {found} ({os.path.realpath(found)})")
        print(f"  ours: {shlex.join(rows[-1][2]['cmd'])}, on the built-in road with "
              f"PATH={builtinenv['PATH']} (every command but unrar)")
        for r in rows[-2:]:
            print(f"  peer: {shlex.join(r[3]['cmd'])}")
    # Every input is written out and then read once: both sides of each pair
    # find it in the page cache, clean, as the other side did.
    os.sync()
    for p in (typ, den, moved, rar):
        if os.path.exists(p):
            warm(p)

    print(f"{'measure':<58} {'pairs':>5} {'ours s':>7} {'peer s':>7} {'ratio':>6}"
          f"  {'q1-q3':>11}  {'min-max':>11}  {'ours MB':>7} {'peer MB':>7}")
    for name, title, a, b in rows:
        minpairs = args.min_pairs or (7 if name == "install" else 11)
        ratios, ta, tb, ma, mb = measure(a, b, minpairs, args.max_pairs, args.budget)
        q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
        print(f"{title:<58} {len(ratios):>5} {statistics.median(ta):>7.3f} "
              f"{statistics.median(tb):>7.3f} {statistics.median(ratios):>6.2f}  "
              f"{q[0]:>5.2f}-{q[2]:<5.2f}  {min(ratios):>5.2f}-{max(ratios):<5.2f}  "
              f"{max(ma) / 1024:>7.1f} {max(mb) / 1024:>7.1f}", flush=True)
    rm(dst1, dst2, os.path.join(work, "replaced1"), os.path.join(work, "replaced2"))()
    for d in (home, dest):
        shutil.rmtree(d, ignore_errors=True)
    print(f"load average after: {loadavg()}")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
