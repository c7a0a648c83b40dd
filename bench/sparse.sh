#!/usr/bin/env bash
# Extraction of a 12 GiB sparse file holding 1 KiB of data (two 512-byte
# pieces), archived by GNU tar -S in the gnu and posix formats: wall time and
# peak memory of fmthost x and of GNU tar -x, RUNS runs each (default 5), and
# the disk space the extracted file takes.  Wall times include starting the
# process (and /usr/bin/time around it).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target gzfmt fmthost >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/sparse-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
python3 - "$work/src/big.img" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.seek(5 << 30); f.write(b"\x5a" * 512)
    f.seek((12 << 30) - 512); f.write(b"\xa5" * 512)
    f.truncate(12 << 30)
PY
tar --format=gnu -S -czf "$work/big-gnu.tar.gz" -C "$work/src" big.img
tar --format=posix -S -czf "$work/big-posix.tar.gz" -C "$work/src" big.img
rm -f "$work/src/big.img"
python3 - "$work" "$runs" <<'PY'
import os, shutil, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
for form in ("gnu", "posix"):
    arc = f"{work}/big-{form}.tar.gz"
    for tool in ("fmthost", "tar"):
        ms, peaks = [], []
        for _ in range(runs):
            out = f"{work}/out"
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            cmd = (["build/native/fmthost", "x", "-q", arc, "-o", out] if tool == "fmthost"
                   else ["tar", "-xzf", arc, "-C", out])
            t = time.perf_counter()
            r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f"{work}/peak"] + cmd, check=True)
            ms.append((time.perf_counter() - t) * 1000)
            peaks.append(open(f"{work}/peak").read().strip())
        st = os.stat(f"{work}/out/big.img")
        print(f"{form:6} {tool:8} size {st.st_size}  disk {st.st_blocks // 2} KiB  "
              f"wall ms {' '.join('%.1f' % m for m in ms)}  peak KiB {' '.join(peaks)}")
PY
