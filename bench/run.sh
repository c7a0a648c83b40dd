#!/usr/bin/env bash
# Benchmarks fmthost against its peers on a corpus made from files on this
# machine.  Prints one table and writes bench/results/latest.md.
set -euo pipefail
cd "$(dirname "$0")/.."
GZ_DEPS_EXTRA="pigz libdeflate-tools libdeflate-dev isal libarchive-tools tar time python3 libbenchmark-dev strace" scripts/install-deps.sh
cmake --preset native >/dev/null
cmake -S . -B build/native -DGZ_BENCH=ON >/dev/null
cmake --build --preset native -j "$(nproc)" --target gzfmt fmthost decoder_bench >/dev/null
exec python3 bench/bench.py "$@"
