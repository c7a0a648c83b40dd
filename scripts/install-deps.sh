#!/usr/bin/env bash
# Installs what building and testing gz.fmt needs on a Debian machine.
#
#   scripts/install-deps.sh native   the native gz.fmt and fmthost (make run)
#   scripts/install-deps.sh          everything: also the test suites, the
#                                    Windows cross compilers and Wine (make test)
#
# As root it installs the missing packages with apt-get, a group at a time,
# with a line for each group (how many packages it brings, dependencies
# included) and its progress; apt's own output goes to build/install-deps.log
# and is shown when apt fails.  Otherwise it prints the command to run.
# Safe to run again: it does nothing when all is there.
# GZ_DEPS_EXTRA names further packages (benchmarks, fuzzing), installed as a
# group named GZ_DEPS_EXTRA_NAME.
set -euo pipefail
cd "$(dirname "$0")/.."

# fmthost's CRC-32 comes from ISA-L where Debian packages it, from
# libdeflate elsewhere.
case "$(dpkg --print-architecture 2>/dev/null || true)" in
  amd64) crc_lib=libisal-dev ;;
  *) crc_lib=libdeflate-dev ;;
esac
# Groups, in the order they are installed: "name: package..."
native_groups=(
  # the native build: compilers, CMake, zlib (fmthost's listing; the tests'
  # fixtures and reference decoder), the CRC-32 library, CLI11 (fmthost's
  # command line, header-only; the Windows build uses it too)
  "native build: cmake make g++ gcc zlib1g-dev $crc_lib libcli11-dev"
)
suite_groups=(
  "test suites: googletest gzip"                                   # GoogleTest sources; gzip makes fixtures
  "Windows cross compilers: g++-mingw-w64-x86-64 libz-mingw-w64-dev" # posix variant; zlib for the test programs
  "Wine: wine64"                                                   # runs the Windows suites
)
case "${1:-all}" in
  native) groups=("${native_groups[@]}") ;;
  all) groups=("${native_groups[@]}" "${suite_groups[@]}") ;;
  *) echo "usage: $0 [native]" >&2; exit 2 ;;
esac
[ "${GZ_DEPS_EXTRA:-}" ] && groups+=("${GZ_DEPS_EXTRA_NAME:-extra}: $GZ_DEPS_EXTRA")

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The missing packages of each group.
declare -a want_names=() want_packages=()
all_missing=()
for g in "${groups[@]}"; do
  name=${g%%:*}
  missing=()
  for p in ${g#*:}; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && continue
  want_names+=("$name")
  want_packages+=("${missing[*]}")
  all_missing+=("${missing[@]}")
done
[ ${#all_missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-deps: missing packages: ${all_missing[*]}" >&2
  echo "install them with: sudo apt-get install -y ${all_missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
mkdir -p build
log=build/install-deps.log
: >"$log"
failed() {
  echo "install-deps: $1 failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
apt=(apt-get -y -o Dpkg::Use-Pty=0 -o APT::Color=0 --no-install-recommends)

start=$SECONDS
echo "install-deps: updating the package lists"
apt-get update >>"$log" 2>&1 || failed "apt-get update"
echo "install-deps: package lists updated ($((SECONDS - start)) s)"

for i in "${!want_names[@]}"; do
  name=${want_names[$i]}
  read -r -a packages <<<"${want_packages[$i]}"
  # How many packages the group brings, with the dependencies not yet there.
  count=$("${apt[@]}" -s install "${packages[@]}" 2>>"$log" | grep -c '^Inst ' || true)
  echo "install-deps: $name: installing ${packages[*]} ($count packages with their dependencies)"
  start=$SECONDS
  # A line at each quarter of the packages set up.
  { "${apt[@]}" install "${packages[@]}" 2>&1 || echo "install-deps-status: $?"; } | tee -a "$log" |
    awk -v total="$count" -v name="$name" '
      /^Setting up / { n++; q = total ? int(4 * n / total) : 0; if (q > shown && q < 4) { shown = q; printf "install-deps: %s: %d of %d set up\n", name, n, total; fflush() } }
      /^install-deps-status: / { bad = 1 }
      END { exit bad }' || failed "installing $name"
  echo "install-deps: $name: done ($((SECONDS - start)) s)"
done
