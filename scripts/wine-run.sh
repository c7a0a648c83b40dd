#!/usr/bin/env bash
# Runs a Windows program under wine64 with a private prefix and quiet Wine.
# WINEPREFIX defaults to build/windows/wineprefix beside this script's repo.
#
# Many of these run at once (ctest -j).  The prefix is made once, by the
# first run, under a lock that every other run waits on; it counts as made
# when its marker file is there, so a run that was cut off half-way is
# redone.  The Wine server is started apart from the program, with no
# standard streams, so that it never holds the output of the run that
# happened to start it (a test's output would stay open until the server
# ends).  Wine turns Unix file names into Windows names through the
# locale's character set: without a UTF-8 locale it cannot make or find a
# non-ASCII name, so a run always gets one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build/windows/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine) || { echo "wine-run: wine64 is not installed" >&2; exit 1; }
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver) || { echo "wine-run: wineserver is not installed" >&2; exit 1; }

if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  if ! locale -a 2>/dev/null | grep -qix 'c\.utf-\?8'; then
    echo "wine-run: no UTF-8 locale (C.UTF-8) on this machine; Wine needs one for non-ASCII names" >&2
    exit 1
  fi
  export LC_ALL=C.UTF-8
fi

ready="$WINEPREFIX/.gz-prefix-ready"
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -e "$ready" ]; then
    log="$WINEPREFIX.log"
    mkdir -p "$WINEPREFIX"
    if ! "$wine" wineboot --init </dev/null >"$log" 2>&1 9>&- || ! "$wineserver" -w >>"$log" 2>&1 9>&-; then
      echo "wine-run: making the Wine prefix $WINEPREFIX failed:" >&2
      cat "$log" >&2
      exit 1
    fi
    touch "$ready"
  fi
  exec 9>&-
fi

# Start the server for the prefix unless one runs (it then says so and ends).
"$wineserver" -p10 </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
