#!/usr/bin/env python3
"""Side-by-side timings of fmthost and its peers, interleaved, medians.

The corpus is built once into bench/corpus from files installed on this
machine: text (C headers), binaries (executables and shared libraries) and
mixed (documentation, Python sources, message catalogs, icons), each a tar
compressed with gzip -6, -1, -9 and pigz.  Only ratios measured in the same
run mean anything; differences under about 15 % are noise.
"""
import argparse, datetime, os, platform, shutil, statistics, subprocess, sys, tarfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "bench", "corpus")
BUILD = os.path.join(ROOT, "build", "native")
FMTHOST = os.path.join(BUILD, "fmthost")
LIMIT = 120 << 20  # bytes of input per corpus

SOURCES = {
    "text": ["/usr/include"],
    "binaries": ["/usr/bin", "/usr/lib/x86_64-linux-gnu"],
    "mixed": ["/usr/share/doc", "/usr/lib/python3", "/usr/lib/python3.11", "/usr/share/locale", "/usr/share/icons"],
}


def collect(paths):
    total, out = 0, []
    for top in paths:
        for d, dirs, files in os.walk(top):
            dirs.sort()
            for f in sorted(files):
                p = os.path.join(d, f)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                try:
                    s = os.path.getsize(p)
                    with open(p, "rb"):
                        pass
                except OSError:
                    continue
                if total + s > LIMIT:
                    return out
                out.append(p)
                total += s
    return out


def make_corpus():
    os.makedirs(CORPUS, exist_ok=True)
    for name, paths in SOURCES.items():
        tar_path = os.path.join(CORPUS, name + ".tar")
        if not os.path.exists(tar_path):
            files = collect(paths)
            with tarfile.open(tar_path + ".part", "w", format=tarfile.GNU_FORMAT) as t:
                for p in files:
                    t.add(p, arcname=p.lstrip("/"), recursive=False)
            os.rename(tar_path + ".part", tar_path)
        for tag, cmd in (("6", ["gzip", "-6", "-n", "-c"]), ("1", ["gzip", "-1", "-n", "-c"]),
                         ("9", ["gzip", "-9", "-n", "-c"]), ("pigz", ["pigz", "-6", "-n", "-c"])):
            gz = os.path.join(CORPUS, f"{name}-{tag}.tar.gz")
            if not os.path.exists(gz):
                with open(gz + ".part", "wb") as f:
                    subprocess.run(cmd + [tar_path], stdout=f, check=True)
                os.rename(gz + ".part", gz)
            plain = os.path.join(CORPUS, f"{name}-{tag}.gz")  # same bytes, read as one plain file
            if not os.path.exists(plain):
                os.link(gz, plain)


def make_limits_corpus():
    """A 1 GiB tar.gz and deflate bombs (4 GiB of zeros), plain and inside tar."""
    import io, zlib
    big = os.path.join(CORPUS, "big-1g.tar.gz")
    if not os.path.exists(big):
        with open(os.path.join(CORPUS, "text.tar"), "rb") as f:
            chunk = f.read(128 << 20)
        with open(big + ".tar.part", "wb") as out:
            with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as t:
                for i in range(8):
                    info = tarfile.TarInfo(f"big/part{i}.bin")
                    info.size = len(chunk)
                    info.mtime = 1700000000
                    t.addfile(info, io.BytesIO(chunk))
        with open(big + ".part", "wb") as f:
            subprocess.run(["gzip", "-1", "-n", "-c", big + ".tar.part"], stdout=f, check=True)
        os.remove(big + ".tar.part")
        os.rename(big + ".part", big)
    zeros = bytes(1 << 20)
    for name, tar in (("bomb-4g.gz", False), ("bomb-4g.tar.gz", True)):
        path = os.path.join(CORPUS, name)
        if os.path.exists(path):
            continue
        z = zlib.compressobj(9, zlib.DEFLATED, 31)
        with open(path + ".part", "wb") as f:
            if tar:
                info = tarfile.TarInfo("bomb/zeros.bin")
                info.size = 4 << 30
                f.write(z.compress(info.tobuf(format=tarfile.GNU_FORMAT)))
            for _ in range(4096):
                f.write(z.compress(zeros))
            if tar:
                f.write(z.compress(bytes(1024)))
            f.write(z.flush())
        os.rename(path + ".part", path)
    return big


def run(cmd, cwd=None, stdout=subprocess.DEVNULL):
    """Wall time and peak RSS (KiB) of one command."""
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=stdout,
                       stderr=subprocess.PIPE, text=True)
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {p.stderr[-500:]}")
    rss = int(p.stderr.strip().splitlines()[-1])
    return dt, rss


def syscalls(cmd, out):
    """System calls of one run (all threads), from strace's summary."""
    fresh(out)
    log = os.path.join(os.path.dirname(out), "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", log] + cmd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    calls = {}
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit():
                calls[parts[-1]] = int(parts[3])
    return calls


def entries(tar_path):
    with tarfile.open(tar_path) as t:
        return sum(1 for _ in t)


def fresh(d):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def bench_group(cases, reps):
    """cases: list of (label, setup or None, cmd, cwd).  Interleaved runs."""
    times = {c[0]: [] for c in cases}
    rss = {c[0]: 0 for c in cases}
    for _ in range(reps):
        for label, setup, cmd, cwd in cases:
            if setup:
                setup()
            dt, m = run(cmd, cwd)
            times[label].append(dt)
            rss[label] = max(rss[label], m)
    return {k: (statistics.median(v), rss[k]) for k, v in times.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="text and mixed at -6 only")
    args = ap.parse_args()
    make_corpus()
    rows = []  # (section, archive, tool, seconds, MB/s, rss MiB, ratio text)
    sysrows = []  # (archive, tool, entries, system calls, per entry, the most frequent)
    which = ["text", "mixed", "binaries"]
    tags = ["6"] if args.quick else ["6", "1", "9", "pigz"]
    igzip = shutil.which("igzip")
    for name in which:
        tar_size = os.path.getsize(os.path.join(CORPUS, name + ".tar"))
        for tag in tags:
            gz = os.path.join(CORPUS, f"{name}-{tag}.gz")
            cases = [("fmthost t", None, [FMTHOST, "t", "-q", "--no-progress", gz], None),
                     ("gzip -dc", None, ["gzip", "-dc", gz], None),
                     ("pigz -p 1 -dc", None, ["pigz", "-p", "1", "-dc", gz], None),
                     ("libdeflate-gunzip -c", None, ["libdeflate-gunzip", "-c", gz], None)]
            if igzip:
                cases.append(("igzip -dc", None, [igzip, "-dc", gz], None))
            res = bench_group(cases, args.reps)
            base = res["fmthost t"][0]
            for tool, (sec, m) in res.items():
                rows.append(("decode", f"{name}-{tag}", tool, sec, tar_size / sec / 1e6, m / 1024, sec / base))
    # Extraction and listing of the -6 tar.gz, into fresh folders on the same disk.
    scratch = os.path.join(ROOT, "build", "bench-scratch")
    for name in ["text", "mixed"]:
        tgz = os.path.join(CORPUS, f"{name}-6.tar.gz")
        tar = os.path.join(CORPUS, f"{name}.tar")
        out = os.path.join(scratch, "out")
        cases = [("fmthost x", lambda: fresh(out), [FMTHOST, "x", "-q", "--no-progress", "-y", tgz, "-o", out], None),
                 ("tar xzf", lambda: fresh(out), ["tar", "xzf", tgz, "-C", out], None),
                 ("bsdtar xf", lambda: fresh(out), ["bsdtar", "xf", tgz, "-C", out], None),
                 ("tar xf (plain tar: floor)", lambda: fresh(out), ["tar", "xf", tar, "-C", out], None),
                 ("fmthost l", None, [FMTHOST, "l", tgz], None),
                 ("tar tzf", None, ["tar", "tzf", tgz], None)]
        res = bench_group(cases, args.reps)
        tar_size = os.path.getsize(tar)
        for tool, (sec, m) in res.items():
            ref = res["fmthost x"][0] if " x" in tool or "xf" in tool or "xzf" in tool else res["fmthost l"][0]
            rows.append(("extract/list", f"{name}-6", tool, sec, tar_size / sec / 1e6, m / 1024, sec / ref))
        # System calls per entry, one traced run each.
        if shutil.which("strace"):
            n = entries(tar)
            for tool, cmd in (("fmthost x", [FMTHOST, "x", "-q", "--no-progress", "-y", tgz, "-o", out]),
                              ("tar xzf", ["tar", "xzf", tgz, "-C", out]),
                              ("tar xf (plain tar: floor)", ["tar", "xf", tar, "-C", out])):
                calls = syscalls(cmd, out)
                total = calls.pop("total", sum(calls.values()))
                top = ", ".join(f"{k} {v / n:.2f}" for k, v in sorted(calls.items(), key=lambda kv: -kv[1])[:6])
                sysrows.append((f"{name}-6", tool, n, total, total / n, top))
        shutil.rmtree(scratch, ignore_errors=True)

    # Limits: memory held does not grow with the archive or its expansion.
    big = make_limits_corpus()
    scratch_out = os.path.join(scratch, "out")
    limit_cases = [
        ("1 GiB tar.gz", "fmthost l", [FMTHOST, "l", big], None),
        ("1 GiB tar.gz", "fmthost t", [FMTHOST, "t", "-q", "--no-progress", big], None),
        ("1 GiB tar.gz", "fmthost x", [FMTHOST, "x", "-q", "--no-progress", "-y", big, "-o", scratch_out], scratch_out),
        ("bomb: 4 MiB gz -> 4 GiB", "fmthost t", [FMTHOST, "t", "-q", "--no-progress", os.path.join(CORPUS, "bomb-4g.gz")], None),
        ("bomb: 4 MiB tar.gz -> 4 GiB entry", "fmthost t", [FMTHOST, "t", "-q", "--no-progress", os.path.join(CORPUS, "bomb-4g.tar.gz")], None),
        ("bomb: 4 MiB tar.gz -> 4 GiB entry", "fmthost l", [FMTHOST, "l", os.path.join(CORPUS, "bomb-4g.tar.gz")], None),
    ]
    limits = []
    for arc, tool, cmd, out in limit_cases:
        if out:
            fresh(out)
        sec, m = run(cmd)
        limits.append((arc, tool, sec, m / 1024, os.path.getsize(cmd[-3] if out else cmd[-1])))
        if out:
            shutil.rmtree(out, ignore_errors=True)

    core = ""
    bench_bin = os.path.join(BUILD, "decoder_bench")
    if os.path.exists(bench_bin):
        p = subprocess.run([bench_bin, "--benchmark_min_time=0.5", f"--corpus={CORPUS}"],
                           capture_output=True, text=True)
        core = p.stdout

    lines = [f"# Benchmark results", "",
             f"- machine: {platform.node()}, {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}",
             f"- date: {datetime.datetime.now().isoformat(timespec='seconds')}",
             f"- command: bench/run.sh {' '.join(sys.argv[1:])}",
             f"- method: whole processes, {args.reps} interleaved repetitions, medians; decoding to /dev/null; "
             "MB/s counts uncompressed bytes", "",
             "Last column: the command's time divided by fmthost's in the same group (above 1: fmthost is faster).", "",
             "| section | archive | command | median s | MB/s | peak MiB | peer time / fmthost time |",
             "|---|---|---|---:|---:|---:|---:|"]
    for sec, arc, tool, s, mbs, m, r in rows:
        lines.append(f"| {sec} | {arc} | {tool} | {s:.3f} | {mbs:.0f} | {m:.1f} | {r:.2f} |")
    if sysrows:
        lines += ["", "## System calls of extraction (strace -f -c, one run each)", "",
                  "| archive | command | entries | system calls | per entry | most frequent, per entry |",
                  "|---|---|---:|---:|---:|---|"]
        for arc, tool, n, total, per, top in sysrows:
            lines.append(f"| {arc} | {tool} | {n} | {total} | {per:.2f} | {top} |")
    lines += ["", "## Limits: peak memory against archive size", "",
              "| archive | command | archive MiB | s | peak MiB |", "|---|---|---:|---:|---:|"]
    for arc, tool, sec, m, size in limits:
        lines.append(f"| {arc} | {tool} | {size / (1 << 20):.1f} | {sec:.2f} | {m:.1f} |")
    if core:
        lines += ["", "## Decoder core (Google Benchmark, in-process)", "", "```", core.strip(), "```"]
    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.join(ROOT, "bench", "results"), exist_ok=True)
    with open(os.path.join(ROOT, "bench", "results", "latest.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
