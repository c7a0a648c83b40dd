#!/usr/bin/env bash
# System calls per tar entry of `fmthost x`, beside GNU tar on the same
# archive: each command runs once under `strace -c -f` into a fresh folder,
# and every count is divided by the archive's number of entries.  `tar xzf`
# counts its gzip child too; `tar xf` of the plain tar (when it lies beside
# the archive as NAME.tar) is the floor.  Prints one table and writes
# bench/results/syscalls.md.
#
#   bench/syscalls.sh [ARCHIVE.tar.gz ...]
#
# Without arguments: bench/corpus/text-6.tar.gz and mixed-6.tar.gz, made by
# bench/bench.py's corpus builder when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
GZ_DEPS_EXTRA="strace tar python3" scripts/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target gzfmt fmthost >/dev/null
exec python3 - "$@" <<'PY'
import datetime, os, platform, re, shutil, subprocess, sys, tarfile, tempfile

ROOT = os.getcwd()
FMTHOST = os.path.join(ROOT, "build", "native", "fmthost")
CORPUS = os.path.join(ROOT, "bench", "corpus")

archives = sys.argv[1:]
if not archives:
    archives = [os.path.join(CORPUS, n + "-6.tar.gz") for n in ("text", "mixed")]
    if not all(os.path.exists(a) for a in archives):
        sys.path.insert(0, os.path.join(ROOT, "bench"))
        import bench  # bench/bench.py: the corpus of make bench
        bench.make_corpus()


def entries(path):
    with tarfile.open(path, "r:*") as t:
        return sum(1 for _ in t)


def plain_tar(path):
    """NAME.tar beside NAME-6.tar.gz or NAME.tar.gz, if there is one."""
    base = os.path.basename(path)
    for pattern in (r"^(.*)-\d+\.tar\.gz$", r"^(.*)\.tar\.gz$", r"^(.*)\.tgz$"):
        m = re.match(pattern, base)
        if m:
            candidate = os.path.join(os.path.dirname(path), m.group(1) + ".tar")
            if os.path.exists(candidate):
                return candidate
    return None


def counts(cmd_for_out):
    """{syscall: calls} of one run under strace -c -f, into a fresh folder."""
    work = tempfile.mkdtemp(prefix="syscalls-", dir=os.path.join(ROOT, "build"))
    try:
        out = os.path.join(work, "out")
        os.makedirs(out)
        summary = os.path.join(work, "strace.txt")
        p = subprocess.run(["strace", "-c", "-f", "-o", summary] + cmd_for_out(out),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            raise SystemExit(f"{' '.join(cmd_for_out(out))} failed: {p.stderr[-500:]}")
        result = {}
        for line in open(summary):
            f = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(f) >= 5 and re.match(r"^\d+\.\d+$", f[0]) and f[-1] != "total":
                result[f[-1]] = int(f[3])
        return result
    finally:
        shutil.rmtree(work, ignore_errors=True)


lines = ["# System calls per tar entry", "",
         f"- machine: {platform.node()}, {platform.machine()}, {platform.platform()}",
         f"- date: {datetime.datetime.now().isoformat(timespec='seconds')}",
         f"- command: bench/syscalls.sh {' '.join(sys.argv[1:])}",
         "- method: one run of each command under `strace -c -f` into a fresh folder; calls divided by the "
         "archive's entries; `tar xzf` includes its gzip child", ""]
for arc in archives:
    n = entries(arc)
    columns = [("fmthost x", lambda o, a=arc: [FMTHOST, "x", "-q", "--no-progress", "-y", a, "-o", o]),
               ("tar xzf", lambda o, a=arc: ["tar", "xzf", a, "-C", o])]
    floor = plain_tar(arc)
    if floor:
        columns.append(("tar xf (plain tar)", lambda o, t=floor: ["tar", "xf", t, "-C", o]))
    results = [(label, counts(cmd)) for label, cmd in columns]
    names = sorted({s for _, r in results for s in r}, key=lambda s: -max(r.get(s, 0) for _, r in results))
    lines += [f"## {os.path.basename(arc)}: {n} entries", "",
              "| system call | " + " | ".join(label for label, _ in results) + " |",
              "|---|" + "---:|" * len(results)]
    for s in names:
        if max(r.get(s, 0) for _, r in results) < n / 100:
            continue  # start-up calls, well under one per hundred entries
        lines.append(f"| {s} | " + " | ".join(f"{r.get(s, 0) / n:.2f}" for _, r in results) + " |")
    lines.append("| **all** | " + " | ".join(f"**{sum(r.values()) / n:.2f}**" for _, r in results) + " |")
    lines.append("")
text = "\n".join(lines)
os.makedirs(os.path.join(ROOT, "bench", "results"), exist_ok=True)
with open(os.path.join(ROOT, "bench", "results", "syscalls.md"), "w") as f:
    f.write(text)
print(text)
PY
