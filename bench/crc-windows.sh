#!/usr/bin/env bash
# The CRC-32 services of fmthost.exe side by side under wine64: ntdll's
# RtlComputeCrc32 and zlib's crc32.  Prints a table (bench/crc_bench.cpp).
# Usage: bench/crc-windows.sh [MiB per run [runs]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target crc_bench >/dev/null
exec scripts/wine-run.sh build/windows/crc_bench.exe "${1:-256}" "${2:-7}"
