#!/usr/bin/env bash
# Extraction of a 12 GiB sparse file holding 1 KiB of data (two 512-byte
# pieces), archived by GNU tar -S in the gnu and posix formats: wall time and
# peak memory of fmthost x and of GNU tar -x, RUNS runs each (default 5), and
# the disk space the extracted file takes.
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
for form in gnu posix; do
  arc="$work/big-$form.tar.gz"
  for tool in fmthost tar; do
    times=()
    for i in $(seq "$runs"); do
      rm -rf "$work/out" && mkdir "$work/out"
      if [ "$tool" = fmthost ]; then cmd=(build/native/fmthost x -q "$arc" -o "$work/out")
      else cmd=(tar -xzf "$arc" -C "$work/out"); fi
      /usr/bin/time -f "%e %M" -o "$work/t" "${cmd[@]}"
      times+=("$(cat "$work/t")")
    done
    used=$(du -k "$work/out/big.img" | cut -f1)
    size=$(stat -c %s "$work/out/big.img")
    printf '%-6s %-8s size %s  disk %s KiB  runs (s, peak KiB): %s\n' "$form" "$tool" "$size" "$used" "${times[*]}"
  done
done
