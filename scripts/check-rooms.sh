#!/usr/bin/env bash
# Checks that every room of the module includes only rooms drawn below it
# (the published interface <gz_fmt/abi.h> stands outside them all).  Rooms
# from the top:
rooms=(interface tar gzip inflate input extract core platform)
set -euo pipefail
src=${1:-$(dirname "$0")/../FormatSrc/gz}
rank() {
  local i
  for i in "${!rooms[@]}"; do [ "${rooms[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
bad=0
for dir in "$src"/*/; do
  room=$(basename "$dir")
  own=$(rank "$room")
  if [ "$own" -lt 0 ]; then echo "unknown room: $room" >&2; bad=1; continue; fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's|.*#include "\.\./([^/]+)/([^"]+)".*|\1 \2|' <<<"$text")
    other=${target% *}
    header=${target#* }
    their=$(rank "$other")
    if [ "$their" -lt 0 ] || [ "$their" -lt "$own" ]; then
      echo "$file:$line: $room includes $other/$header, a room above it" >&2
      bad=1
    fi
  done < <(grep -n '#include "\.\./' "$dir"*.h "$dir"*.cpp 2>/dev/null | sed -E 's|^([^:]+):([0-9]+):|\1:\2:|' || true)
done
[ "$bad" -eq 0 ] && echo "every include of $src reaches only rooms below its own"
exit "$bad"
