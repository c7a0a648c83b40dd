#!/usr/bin/env python3
"""Extraction with writer threads: `fmthost x` with GZ_FMT_THREADS 1, 2, 4
and 8 beside `tar -xzf`, `tar -xf` of the plain tar and `bsdtar -xf`.

Each round runs every command once, in a fixed order, each into a fresh
folder on the same disk (under build/); the folder is made before and
removed after the timed run.  For each command: wall seconds, CPU seconds
(user + system, the command's children included) and peak memory (the
largest resident set of the process and the children it waited for), each
as min / median / max over the rounds; and each fmthost run's wall time
divided by the same round's `tar -xf` and `tar -xzf` times.

    bench/threads.py [--rounds N] [--threads 1,2,4,8] [--fmthost PATH] [--corpus DIR] [--big] [ARCHIVE-6.tar.gz ...]

Without archives: bench/corpus/{text,mixed,binaries}-6.tar.gz (bench/bench.py
makes them).  --big adds build/bench/many-1g-6.tar.gz: about 1 GB in some
42,000 entries, the three corpus trees three times over under r0/ r1/ r2/,
made by this script when it is missing (never kept in the repository).
Writes bench/results/threads.md.  The machine is shared: read the spread.
"""
import argparse, datetime, os, platform, re, shutil, statistics, subprocess, sys, tarfile, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "bench", "corpus")
sys.path.insert(0, os.path.join(ROOT, "bench"))


def plain_tar(path):
    m = re.match(r"^(.*?)(-\d+|-pigz)?\.tar\.gz$", os.path.basename(path))
    candidate = os.path.join(os.path.dirname(path), (m.group(1) if m else "") + ".tar")
    return candidate if m and os.path.exists(candidate) else None


def make_big():
    """build/bench/many-1g.tar and many-1g-6.tar.gz from the three corpus tars."""
    where = os.path.join(ROOT, "build", "bench")
    os.makedirs(where, exist_ok=True)
    tar_path = os.path.join(where, "many-1g.tar")
    gz_path = os.path.join(where, "many-1g-6.tar.gz")
    if not os.path.exists(tar_path):
        with tarfile.open(tar_path + ".part", "w", format=tarfile.GNU_FORMAT) as out:
            for copy in range(3):
                for name in ("text", "binaries", "mixed"):
                    with tarfile.open(os.path.join(CORPUS, name + ".tar")) as src:
                        for member in src:
                            data = src.extractfile(member) if member.isfile() else None
                            member.name = f"r{copy}/{member.name}"
                            if member.islnk():  # a hard link names another member
                                member.linkname = f"r{copy}/{member.linkname}"
                            out.addfile(member, data)
        os.rename(tar_path + ".part", tar_path)
    if not os.path.exists(gz_path):
        with open(gz_path + ".part", "wb") as f:
            subprocess.run(["gzip", "-6", "-n", "-c", tar_path], stdout=f, check=True)
        os.rename(gz_path + ".part", gz_path)
    return gz_path


def timed(cmd, env, scratch):
    """(wall s, cpu s, peak MiB) of one run into a fresh folder."""
    out = os.path.join(scratch, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cmd = [out if a == "{out}" else a for a in cmd]
    # GNU time reports the peak: a child forked from this Python process
    # would count Python's own pages before its exec.
    peak_file = os.path.join(scratch, "peak")
    start = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed ({p.returncode}): {err.decode(errors='replace')[-500:]}")
    with open(peak_file) as f:
        peak_kib = int(f.read().split()[-1])
    shutil.rmtree(out, ignore_errors=True)
    return seconds, usage.ru_utime + usage.ru_stime, peak_kib / 1024.0


def spread(values, fmt="{:.3f}"):
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--fmthost", default=os.path.join(ROOT, "build", "native", "fmthost"))
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--corpus", default=None, help="the folder of the corpus (default bench/corpus)")
    ap.add_argument("archives", nargs="*")
    args = ap.parse_args()
    global CORPUS
    CORPUS = args.corpus or CORPUS
    archives = args.archives or [os.path.join(CORPUS, n + "-6.tar.gz") for n in ("text", "mixed", "binaries")]
    if not args.archives and not all(os.path.exists(a) for a in archives):
        import bench  # bench/bench.py: the corpus of make bench
        bench.make_corpus()
    if args.big:
        archives.append(make_big())
    threads = [int(t) for t in args.threads.split(",")]
    os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="threads-", dir=os.path.join(ROOT, "build"))
    lines = [
        "# Extraction with writer threads", "",
        f"- machine: {platform.node()}, {platform.machine()}, {os.cpu_count()} processors, {platform.platform()}",
        f"- date: {datetime.datetime.now().isoformat(timespec='seconds')}",
        f"- command: bench/threads.py {' '.join(sys.argv[1:])}",
        f"- method: {args.rounds} interleaved rounds, every command once a round into a fresh folder; "
        "figures are min / median / max; CPU is user + system of the command and its children; "
        "peak is the largest resident set of the process and the children it waited for (GNU time's %M)", "",
    ]
    try:
        for arc in archives:
            floor = plain_tar(arc)
            if not floor:
                raise SystemExit(f"no plain tar beside {arc}")
            commands = []
            for t in threads:
                env = dict(os.environ, GZ_FMT_THREADS=str(t))
                commands.append((f"fmthost x, {t} thread{'s' if t > 1 else ''}",
                                 [args.fmthost, "x", "-q", "-y", "--no-progress", arc, "-o", "{out}"], env))
            commands += [
                ("tar -xzf", ["tar", "-xzf", arc, "-C", "{out}"], None),
                ("tar -xf (plain tar)", ["tar", "-xf", floor, "-C", "{out}"], None),
                ("bsdtar -xf", ["bsdtar", "-xf", arc, "-C", "{out}"], None),
            ]
            results = {label: [] for label, _, _ in commands}
            for cmd in commands:  # one warm-up run each: the page cache holds the archive
                timed(cmd[1], cmd[2], scratch)
            for _ in range(args.rounds):
                for label, cmd, env in commands:
                    results[label].append(timed(cmd, env, scratch))
            with tarfile.open(floor) as t:
                entries = sum(1 for _ in t)
            lines += [f"## {os.path.basename(arc)}: {entries} entries, {os.path.getsize(floor) / 1e6:.0f} MB unpacked", "",
                      "| command | wall s | CPU s | peak MiB | wall / tar -xf | wall / tar -xzf |",
                      "|---|---|---|---|---|---|"]
            base_xf = [r[0] for r in results["tar -xf (plain tar)"]]
            base_xzf = [r[0] for r in results["tar -xzf"]]
            for label, _, _ in commands:
                rs = results[label]
                walls = [r[0] for r in rs]
                row = f"| {label} | {spread(walls)} | {spread([r[1] for r in rs])} | {spread([r[2] for r in rs], '{:.1f}')} |"
                if label.startswith("fmthost"):
                    row += f" {spread([w / b for w, b in zip(walls, base_xf)], '{:.2f}')} |"
                    row += f" {spread([w / b for w, b in zip(walls, base_xzf)], '{:.2f}')} |"
                else:
                    row += " | |"
                lines.append(row)
            lines.append("")
            print("\n".join(lines[-(len(commands) + 4):]), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(ROOT, "bench", "results"), exist_ok=True)
    with open(os.path.join(ROOT, "bench", "results", "threads.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
