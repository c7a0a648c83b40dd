#!/usr/bin/env python3
"""Whole-process time of `fmthost x` beside GNU tar, in interleaved rounds.

Each round runs every command once, in a fixed order, each into a fresh
folder on the same disk (under build/), and divides each fmthost time by the
`tar xf` time of the plain tar in the same round (the floor) and by the
`tar xzf` time (and, with several builds, by the first build's time).
Prints min / median / max of those ratios over the rounds, and the median
wall and CPU (user + system) seconds of each command.

    bench/extract_pairs.py [--rounds N] [--fmthost LABEL=PATH ...] [ARCHIVE-6.tar.gz ...]

Without archives: bench/corpus/text-6.tar.gz and mixed-6.tar.gz (make them
with bench/bench.py or bench/syscalls.sh).  Without --fmthost:
build/native/fmthost.  Several --fmthost options compare builds in the same
rounds.  The machine is shared: read the spread, not one figure.
"""
import argparse, os, re, resource, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def plain_tar(path):
    m = re.match(r"^(.*?)(-\d+|-pigz)?\.tar\.gz$", os.path.basename(path))
    candidate = os.path.join(os.path.dirname(path), (m.group(1) if m else "") + ".tar")
    return candidate if m and os.path.exists(candidate) else None


def timed(cmd, scratch):
    out = os.path.join(scratch, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cmd = [out if a == "{out}" else a for a in cmd]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed: {p.stderr.decode(errors='replace')[-500:]}")
    shutil.rmtree(out, ignore_errors=True)
    return seconds, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--fmthost", action="append", default=[])
    ap.add_argument("archives", nargs="*")
    args = ap.parse_args()
    hosts = [tuple(h.split("=", 1)) for h in args.fmthost] or [("fmthost", os.path.join(ROOT, "build/native/fmthost"))]
    archives = args.archives or [os.path.join(ROOT, "bench/corpus", n + "-6.tar.gz") for n in ("text", "mixed")]
    os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="extract-pairs-", dir=os.path.join(ROOT, "build"))
    try:
        for arc in archives:
            floor = plain_tar(arc)
            if not floor:
                raise SystemExit(f"no plain tar beside {arc}")
            cmds = [("tar xf", ["tar", "xf", floor, "-C", "{out}"]), ("tar xzf", ["tar", "xzf", arc, "-C", "{out}"])]
            cmds += [(label, [path, "x", "-q", "--no-progress", "-y", arc, "-o", "{out}"]) for label, path in hosts]
            for _, cmd in cmds:  # one warm-up round: the files are in the page cache from here on
                timed(cmd, scratch)
            times = {label: [] for label, _ in cmds}
            cpus = {label: [] for label, _ in cmds}
            for _ in range(args.rounds):
                for label, cmd in cmds:
                    seconds, cpu = timed(cmd, scratch)
                    times[label].append(seconds)
                    cpus[label].append(cpu)
            print(f"## {os.path.basename(arc)}: {args.rounds} rounds")
            print()
            bases = ["tar xf", "tar xzf"] + ([hosts[0][0]] if len(hosts) > 1 else [])
            print("| command | median s | median cpu s |" + "".join(f" / {b}: min | median | max |" for b in bases))
            print("|---|---:|---:|" + "---:|---:|---:|" * len(bases))
            for label, _ in cmds:
                t = times[label]
                row = f"| {label} | {statistics.median(t):.3f} | {statistics.median(cpus[label]):.3f} |"
                for base in bases:
                    r = [a / b for a, b in zip(t, times[base])]
                    row += f" {min(r):.2f} | {statistics.median(r):.2f} | {max(r):.2f} |"
                print(row)
            print()
            sys.stdout.flush()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
