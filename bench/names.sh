#!/usr/bin/env bash
# Costs that grow with the names of an archive, fmthost beside GNU tar:
# - deep: t with the pattern '*.txt' over 20,000 names of 505 levels (pax
#   path records, 1,013 bytes a name, every second one a .txt), wall time
#   of RUNS runs each (default 5);
# - million: x of 1,000,000 empty files in 1,000 folders, peak memory
#   (/usr/bin/time %M) and wall time, RUNS_X runs each (default 1: each run
#   makes a million files).
# Wall times include starting the process (and /usr/bin/time around it).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
runsX=${RUNS_X:-1}
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target gzfmt fmthost >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/names-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import sys, tarfile, zlib
work = sys.argv[1]
with tarfile.open(f"{work}/deep.tar.gz", "w:gz", format=tarfile.PAX_FORMAT) as t:
    for i in range(20000):
        ti = tarfile.TarInfo("a/" * 504 + ("%d.txt" if i % 2 == 0 else "%d.dat") % i)
        ti.mtime = 1000000000
        t.addfile(ti)
# A million headers written directly: tarfile takes minutes over them.
def header(name, kind, mode):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = mode
    b[108:124] = b"0001750\x000001750\x00"
    b[124:148] = b"00000000000\x0014000000000\x00"
    b[156:157] = kind
    b[257:265] = b"ustar\x0000"
    b[148:156] = b" " * 8
    b[148:156] = b"%06o\x00 " % sum(b)
    return bytes(b)
z = zlib.compressobj(6, zlib.DEFLATED, 31)
with open(f"{work}/million.tar.gz", "wb") as f:
    for d in range(1000):
        block = [header(b"d%04d/" % d, b"5", b"0000755\x00")]
        block += [header(b"d%04d/file-%07d.txt" % (d, d * 1000 + i), b"0", b"0000644\x00") for i in range(1000)]
        f.write(z.compress(b"".join(block)))
    f.write(z.compress(b"\x00" * 1024) + z.flush())
PY
python3 - "$work" "$runs" "$runsX" <<'PY'
import os, shutil, subprocess, statistics, sys, time
work, runs, runsX = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def timed(cmd):
    t = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f"{work}/peak"] + cmd, check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - t), int(open(f"{work}/peak").read().strip())
def show(label, results):
    walls = sorted(w for w, _ in results)
    peaks = sorted(p for _, p in results)
    print(f"{label:32} wall s min {walls[0]:.3f} median {statistics.median(walls):.3f} max {walls[-1]:.3f}  "
          f"peak KiB {' '.join(map(str, peaks))}")
deep = f"{work}/deep.tar.gz"
pairs = {"fmthost t deep '*.txt'": ["build/native/fmthost", "t", "-q", deep, "*.txt"],
         "tar -t --wildcards deep '*.txt'": ["tar", "-tzf", deep, "--wildcards", "*.txt"]}
res = {k: [] for k in pairs}
for _ in range(runs):  # in turn, so that drift touches both alike
    for k, cmd in pairs.items():
        res[k].append(timed(cmd))
for k in pairs:
    show(k, res[k])
million = f"{work}/million.tar.gz"
for label, cmd in (("fmthost x million", lambda out: ["build/native/fmthost", "x", "-q", "-y", million, "-o", out]),
                   ("tar -x million", lambda out: ["tar", "-xzf", million, "-C", out])):
    results = []
    for _ in range(runsX):
        out = f"{work}/out"
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        results.append(timed(cmd(out)))
    shutil.rmtree(f"{work}/out", ignore_errors=True)
    show(label, results)
PY
