#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks that the installed fmthost
# runs from there: it finds the installed gz.fmt, tests the sample archive,
# and its man page and bash completion are in place.  A fmthost copied alone
# names the places it looked in and --module.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
fmthost="$work/prefix/bin/fmthost"
[ -x "$fmthost" ] || fail "no bin/fmthost under the prefix"
[ -f "$work/prefix/share/man/man1/fmthost.1" ] || fail "no man page under share/man/man1"
[ -f "$work/prefix/share/bash-completion/completions/fmthost" ] || fail "no bash completion"
[ -n "$(find "$work/prefix" -path '*/lib*/fmthost/gz.fmt')" ] || fail "no gz.fmt in the library folder"

"$fmthost" t "$source/examples/sample.tar.gz" >/dev/null || fail "the installed fmthost cannot test the sample"
if command -v man >/dev/null; then
  MANPATH="$work/prefix/share/man" man -w fmthost >/dev/null || fail "man does not find the page"
fi

# The completion offers each command's options.
offered=$(bash -c 'shopt -s extglob; source "$1"; COMP_WORDS=(fmthost x --str); COMP_CWORD=2; _fmthost; echo "${COMPREPLY[*]}"' _ \
  "$work/prefix/share/bash-completion/completions/fmthost")
[ "$offered" = "--strip-components" ] || fail "bash completion offers '$offered' for x --str"

# fmthost alone, away from any module.
mkdir "$work/alone"
cp "$fmthost" "$work/alone/fmthost"
set +e
message=$("$work/alone/fmthost" l "$source/examples/sample.tar.gz" 2>&1)
code=$?
set -e
[ "$code" = 2 ] || fail "a fmthost without a module exited with $code"
case $message in
  *"$work/alone/gz.fmt"*--module*) ;;
  *) fail "the load error does not name the places and --module: $message" ;;
esac
echo "check-install: installed fmthost runs from $work/prefix"
