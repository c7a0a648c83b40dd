#!/usr/bin/env bash
# Runs a GoogleTest program and passes only when it ran to its end: the
# program exits with 0, prints its closing summary, writes its XML report,
# and both say that every test it lists ran.  A program that stops early
# (an exit from inside a test, a crash its runtime turns into status 0, an
# output that went dead half-way) fails here, whatever its exit status.
#
#   scripts/run-suite.sh [EMULATOR] PROGRAM [ARGS...]
#
# EMULATOR, a script (its name ends in .sh), runs PROGRAM: scripts/wine-run.sh
# for the Windows build.  The report is written as NAME.results.xml in the
# current folder, or where GZ_SUITE_REPORT names.
set -u
run=()
if [ $# -ge 2 ] && [[ $1 == *.sh ]]; then
  run=("$1")
  shift
fi
program=$1
shift
run+=("$program")
name=$(basename "$program")
name=${name%.exe}
xml=${GZ_SUITE_REPORT:-$name.results.xml}
# The program's output goes to files, then to ours: under Wine the helper
# processes that the first program of a prefix starts keep its standard
# streams open for as long as they live, which would hold a pipe (and the
# test reading it) open long after the program ended.
list=$(mktemp)
log=$(mktemp)
trap 'rm -f "$list" "$log"' EXIT

fail() {
  echo "run-suite: $name: $*" >&2
  exit 1
}

"${run[@]}" --gtest_list_tests "$@" </dev/null >"$list" 2>&1 || { cat "$list"; fail "cannot list its tests"; }
listing=$(cat "$list")
# Tests are the indented lines; disabled ones are listed but never run.
listed=$(grep -c '^  ' <<<"$listing")
disabled=$(awk '/^[^ ]/ { suite = $1 } /^  / { if (suite ~ /^DISABLED_/ || $1 ~ /^DISABLED_/) n++ } END { print n + 0 }' \
  <<<"$listing")
expected=$((listed - disabled))

rm -f "$xml"
"${run[@]}" --gtest_output="xml:$xml" "$@" </dev/null >"$log" 2>&1
status=$?
cat "$log"

# The closing summary, as GoogleTest prints it:
#   [==========] 250 tests from 35 test suites ran. (28276 ms total)
ran=$(sed -n -E 's/^\[==========\] ([0-9]+) tests? from [0-9]+ test suites? ran\..*/\1/p' "$log" | tail -n 1)
reported=$(grep -c '<testcase .*status="run"' "$xml" 2>/dev/null || true)

[ "$status" -eq 0 ] || fail "exited with status $status"
[ -n "$ran" ] || fail "stopped before its summary: $expected tests listed, no summary printed"
[ "$ran" -eq "$expected" ] || fail "ran $ran of the $expected tests it lists"
[ -s "$xml" ] || fail "wrote no report ($xml)"
[ "${reported:-0}" -eq "$expected" ] || fail "its report shows $reported of the $expected tests it lists as run"
echo "run-suite: $name: all $expected listed tests ran"
