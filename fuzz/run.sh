#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for FUZZ_SECONDS (default 60),
# all at once, seeded from tests/corpus (which holds a sparse file of each
# GNU form: sparse-gnu, sparse-pax00, -pax01, -pax10) and a few generated
# streams.
# A crash, leak, sanitizer report or file outside the destination folder
# fails the run; the reproducer is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
GZ_DEPS_EXTRA_NAME="fuzzing (clang, libFuzzer)" GZ_DEPS_EXTRA="clang libclang-rt-14-dev" scripts/install-deps.sh
seconds=${FUZZ_SECONDS:-60}
# fuzz_tgz_threads is fuzz_tgz with four writer threads; every other run
# extracts with one (GZ_FMT_THREADS=1), as the targets always have.
targets=(${FUZZ_TARGETS:-fuzz_gz fuzz_tgz fuzz_tar fuzz_inflate fuzz_parallel_inflate fuzz_tgz_small fuzz_tgz_threads})
programs=()
for t in "${targets[@]}"; do
  p=${t%_threads}
  [[ " ${programs[*]} " == *" $p "* ]] || programs+=("$p")
done

# A private temp folder: the harness checks that nothing appears beside its workspace.
export TMPDIR="$PWD/build/fuzz/tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
scripts/build.sh fuzz "$(nproc)" "${programs[@]}"

work=fuzz/corpus-work
art=build/fuzz/artifacts
mkdir -p "$art"
seed() {  # seed TARGET FILE...
  mkdir -p "$work/$1"
  shift
  for f in "$@"; do [ -f "$f" ] && cp -f "$f" "$work/$1/" 2>/dev/null || true; done
}
mapfile -t gzs < <(find tests/corpus -name '*.gz' -o -name '*.tgz' 2>/dev/null)
for t in fuzz_gz fuzz_tgz fuzz_tgz_small fuzz_tgz_threads; do mkdir -p "$work/$t"; for f in "${gzs[@]}"; do cp -f "$f" "$work/$t/"; done; done
# A tar.gz whose method byte is 0 (decoded as deflate all the same).
for t in fuzz_tgz fuzz_tgz_small fuzz_tgz_threads; do
  src=tests/corpus/tar/gnu-gnu.tar.gz
  { head -c 2 "$src"; printf '\0'; tail -c +4 "$src"; } > "$work/$t/method-zero.tgz"
done
mkdir -p "$work/fuzz_tar" "$work/fuzz_inflate"
for f in "${gzs[@]}"; do
  b=$(basename "$f")
  gzip -dc "$f" > "$work/fuzz_tar/$b.tar" 2>/dev/null || rm -f "$work/fuzz_tar/$b.tar"
done
i=0
for src in README.md FormatSrc/include/gz_fmt/abi.h /etc/services; do
  [ -f "$src" ] || continue
  for level in 1 6 9; do
    gzip -n -$level -c "$src" | tail -c +11 | head -c -8 > "$work/fuzz_inflate/seed$i.deflate"; i=$((i+1))
  done
done

# The parallel decoder's target: a mode byte and a flip byte, then a
# deflate stream as it is, or data zlib compresses first.
mkdir -p "$work/fuzz_parallel_inflate"
for src in README.md FormatSrc/include/gz_fmt/abi.h /etc/services; do
  [ -f "$src" ] || continue
  b=$(basename "$src")
  { printf '\001\000'; cat "$src"; } > "$work/fuzz_parallel_inflate/$b.text"
  { printf '\063\007'; cat "$src"; } > "$work/fuzz_parallel_inflate/$b.flipped"
  { printf '\000\000'; gzip -n -6 -c "$src" | tail -c +11 | head -c -8; } > "$work/fuzz_parallel_inflate/$b.deflate"
done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  threads=1
  [ "$t" != "${t%_threads}" ] && threads=4
  ( GZ_FMT_THREADS=$threads build/fuzz/${t%_threads} "$work/$t" -max_total_time="$seconds" -max_len=262144 -timeout=30 \
      -rss_limit_mb=4096 -artifact_prefix="$art/$t-" -print_final_stats=1 > "build/fuzz/$t.log" 2>&1 ) &
  pids+=($!)
done
status=0
for idx in "${!pids[@]}"; do
  t=${targets[$idx]}
  if wait "${pids[$idx]}"; then
    echo "fuzz: $t ok ($(grep -E 'stat::number_of_executed_units' build/fuzz/$t.log | awk '{print $2}') runs in ${seconds}s)"
  else
    echo "fuzz: $t FAILED, see build/fuzz/$t.log and $art/" >&2
    tail -30 "build/fuzz/$t.log" >&2
    status=1
  fi
done
exit $status
