#!/usr/bin/env bash
# Configures and builds one CMake preset, quietly: one line when it is done
# (and the compiler's warnings, if any); when configuring or building fails,
# everything they printed but the progress lines, and the status.  The whole
# output is kept in build/PRESET.log.  GZ_VERBOSE=1 shows it as it comes.
#
#   scripts/build.sh PRESET JOBS [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
preset=$1
jobs=$2
shift 2
targets=()
what=""
if [ $# -gt 0 ]; then
  targets=(--target "$@")
  what=" ($*)"
fi
mkdir -p build
log=build/$preset.log
start=$SECONDS

steps() {
  cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
}
if [ "${GZ_VERBOSE:-0}" != 0 ]; then
  steps 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
else
  steps >"$log" 2>&1
  status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "build: $preset FAILED (status $status); its output without the progress lines (all of it in $log):" >&2
  grep -v -E '^\[ *[0-9]+%\]|^g?make(\[[0-9]+\])?: (Entering|Leaving) directory' "$log" >&2
  exit "$status"
fi
warnings=$(grep -c 'warning:' "$log" || true)
if [ "$warnings" -gt 0 ]; then
  echo "build: $preset: $warnings compiler warnings:"
  grep -A3 'warning:' "$log"
fi
echo "build: $preset$what built in $((SECONDS - start)) s (output in $log)"
