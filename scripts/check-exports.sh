#!/usr/bin/env bash
# Checks that a built gz.fmt exports exactly Prepare, Open, GetListItem,
# Extract and Close, undecorated, and nothing else.
set -euo pipefail
module=$1
expected="Close Extract GetListItem Open Prepare"
if head -c 2 "$module" | grep -q MZ; then
  actual=$(x86_64-w64-mingw32-objdump -p "$module" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\]' | awk '{print $NF}' | sort | xargs)
else
  actual=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -v '^$' | sort | xargs)
fi
if [ "$actual" != "$expected" ]; then
  echo "exports of $module: '$actual', expected '$expected'" >&2
  exit 1
fi
echo "exports of $module: $actual"
