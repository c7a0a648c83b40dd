#!/usr/bin/env bash
# Installs what building and testing gz.fmt needs on a Debian machine.
#
#   scripts/install-deps.sh native   the native gz.fmt and fmthost (make run)
#   scripts/install-deps.sh          everything: also the test suites, the
#                                    Windows cross compilers and Wine (make test)
#
# As root it installs the missing packages with apt-get; otherwise it prints
# the command to run.  Safe to run again: it does nothing when all is there.
# GZ_DEPS_EXTRA names further packages (benchmarks, fuzzing).
set -euo pipefail

# fmthost's CRC-32 comes from ISA-L where Debian packages it, from
# libdeflate elsewhere.
case "$(dpkg --print-architecture 2>/dev/null || true)" in
  amd64) crc_lib=libisal-dev ;;
  *) crc_lib=libdeflate-dev ;;
esac
native=(
  cmake make g++ gcc          # native build
  zlib1g-dev                  # fmthost's listing; tests: fixtures and the reference decoder
  "$crc_lib"                  # fmthost: CRC-32
  libcli11-dev                # fmthost's command line (header-only; the Windows build uses it too)
)
suites=(
  googletest                  # GoogleTest sources, built for every preset
  g++-mingw-w64-x86-64        # Windows cross compilers (posix variant)
  libz-mingw-w64-dev          # zlib for the Windows test programs
  wine64                      # runs the Windows suites
  gzip                        # fixtures in tests
)
case "${1:-all}" in
  native) packages=("${native[@]}") ;;
  all) packages=("${native[@]}" "${suites[@]}") ;;
  *) echo "usage: $0 [native]" >&2; exit 2 ;;
esac
[ "${GZ_DEPS_EXTRA:-}" ] && read -r -a extra <<<"$GZ_DEPS_EXTRA" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  [[ $p == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
