#!/usr/bin/env bash
# Checks every #include of the module, its published interface, fmthost, the
# tests, the fuzz targets and the benchmarks against the house of rooms:
#
# - Each quoted include is resolved as the compiler resolves it (the
#   including file's folder, then the include folders CMake gives that
#   target) and must name a file of the tree: a bare name that resolves
#   nowhere would fall through to a system header of that name.
# - A room of the module includes only its own room and the rooms drawn
#   below it, never a file outside the module (host/, tests/); from the top:
rooms=(interface tar gzip inflate input extract core platform)
# - The published interface (FormatSrc/include/gz_fmt) stands outside the
#   rooms: anything may include it, and it includes only the C++ standard
#   library, as the rooms do outside platform/ (the only room that includes
#   system headers).
# - No circle among the files, in the module (in one room: between rooms
#   the order already forbids one), fmthost, the tests, the fuzz targets or
#   the benchmarks; a header and the source file of the same name count as
#   one file.  A circle that stands today and is being mended is named in
#   known_circles, and the check fails once it is gone, so that the line is
#   taken out with it.
known_circles=(
)
# - Outside the module, the internals of a room are included only where the
#   table below says so: the unit tests and the fuzz targets link the
#   module's objects and call internal operations; fmthost builds a few of
#   the module's files into itself on purpose (CMakeLists.txt), and includes
#   those headers alone.  A header built into fmthost is named here too.
allowed=(
  # including files      module headers they may include
  "tests/unit/*           *"
  "fuzz/*                 *"
  "tests/support/accounting.cpp core/module_state.h"  # the platform layer's counts
  "host/*                 extract/names.h"            # the rules of item names
  "host/*                 tar/tar_header_core.h"      # the tar header core
  "host/*                 gzip/member_stream.h"       # the member stream and its decoder
  "host/*                 input/archive_reader.h"     # the reader the member stream reads
  "host/*                 gzip/member_fields.h"       # gzip header flags (no code)
  "host/*                 platform/windows_file_names.h"  # names Windows cannot hold
  "host/host_system_win32.cpp platform/win32_paths.h" # long names, hidden links
)
#
# Usage: check-rooms.sh [ROOT]            check the tree at ROOT (default: this checkout)
#        check-rooms.sh --self-test [ROOT] plant one fault of each kind in a
#                                          copy of ROOT and fail unless each is caught
set -euo pipefail
self_test=0
if [ "${1:-}" = "--self-test" ]; then self_test=1; shift; fi
root=${1:-$(dirname "$0")/..}
root=$(cd "$root" && pwd)

check() {
  ROOMS="${rooms[*]}" ALLOWED="$(printf '%s\n' "${allowed[@]}")" KNOWN="$(printf '%s\n' "${known_circles[@]}")" python3 - "$1" <<'EOF'
import fnmatch, os, re, sys

root = sys.argv[1]
rooms = os.environ["ROOMS"].split()
allowed = [line.split(None, 1) for line in os.environ["ALLOWED"].splitlines() if line.strip()]
known = [sorted(line.split()) for line in os.environ["KNOWN"].splitlines() if line.strip()]
module = "FormatSrc/gz"
public = "FormatSrc/include"

STD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp
csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception
execution expected filesystem format forward_list fstream functional future initializer_list iomanip
ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource mutex new
numbers numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
shared_mutex source_location span sstream stack stdexcept stop_token streambuf string string_view
syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
utility valarray variant vector version
""".split())

include_re = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')

def rel(path):
    return os.path.relpath(path, root).replace(os.sep, "/")

def sources(folder, recursive):
    top = os.path.join(root, folder)
    if not os.path.isdir(top):
        return []
    found = []
    for d, subdirs, files in os.walk(top):
        subdirs.sort()
        for f in sorted(files):
            if f.endswith((".h", ".hpp", ".cpp", ".cc")):
                found.append(rel(os.path.join(d, f)))
        if not recursive:
            break
    return found

# Where each kind of file looks for a quoted include, after its own folder
# (the include folders CMake gives its target).
def search_path(path):
    if path.startswith(module + "/") or path.startswith(public + "/"):
        return [module, public]
    if path.startswith("host/"):
        return ["host", module, module + "/platform", public]
    if path.startswith("tests/"):
        return ["tests/support", module, public, "host"]
    if path.startswith("bench/") or path.startswith("fuzz/"):
        return [module, public, "host"]
    return [module, public]

def kind(path):
    """('room', name) / ('public',) / ('outside',)"""
    if path.startswith(public + "/"):
        return ("public",)
    if path.startswith(module + "/"):
        return ("room", path.split("/")[2])
    return ("outside",)

def unit(path):
    return os.path.splitext(path)[0]

files = []
for room in sorted(os.listdir(os.path.join(root, module))):
    files += sources(module + "/" + room, False)
files += sources(public, True)
for folder in ("host", "tests", "fuzz", "bench"):
    files += sources(folder, True)

faults = []
edges = {}
for path in files:
    k = kind(path)
    if k[0] == "room" and k[1] not in rooms:
        faults.append(f"{path}: {k[1]}/ is no room of the module")
        continue
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for no, text in enumerate(lines, 1):
        m = include_re.match(text)
        if not m:
            continue
        quote, name = m.groups()
        where = f"{path}:{no}"
        if quote == "<":
            if name.startswith("gz_fmt/"):
                if not os.path.isfile(os.path.join(root, public, name)):
                    faults.append(f"{where}: <{name}> is not in the published interface")
                continue
            if k[0] == "public" or (k[0] == "room" and k[1] != "platform"):
                if name not in STD:
                    faults.append(f"{where}: <{name}> is no header of the C++ standard library")
            continue
        # A quoted include: the including file's folder first.
        target = None
        for base in [os.path.dirname(path)] + search_path(path):
            candidate = os.path.normpath(os.path.join(root, base, name))
            if os.path.isfile(candidate):
                target = rel(candidate)
                break
        if target is None:
            faults.append(f'{where}: "{name}" names no file of the tree')
            continue
        t = kind(target)
        if unit(target) != unit(path):
            edges.setdefault(unit(path), set()).add(unit(target))
        if t[0] == "public":
            continue
        if k[0] in ("room", "public"):
            if t[0] != "room":
                faults.append(f'{where}: "{name}" reaches {target}, outside the module')
            elif k[0] == "public":
                faults.append(f'{where}: the published interface includes {target}')
            elif rooms.index(t[1]) < rooms.index(k[1]):
                faults.append(f'{where}: {k[1]} includes {target}, a room above it')
            continue
        if t[0] == "room":
            header = target[len(module) + 1:]
            if not any(fnmatch.fnmatch(path, who) and fnmatch.fnmatch(header, what) for who, what in allowed):
                faults.append(f'{where}: includes the module\'s {header}, which it is not given')

# Circles: strongly connected groups of more than one file (Tarjan).
index, low, stack, on, order = {}, {}, [], set(), [0]
circles = []
def visit(v):
    work = [(v, iter(sorted(edges.get(v, ()))))]
    index[v] = low[v] = order[0]; order[0] += 1
    stack.append(v); on.add(v)
    while work:
        node, it = work[-1]
        for w in it:
            if w not in index:
                index[w] = low[w] = order[0]; order[0] += 1
                stack.append(w); on.add(w)
                work.append((w, iter(sorted(edges.get(w, ())))))
                break
            if w in on:
                low[node] = min(low[node], index[w])
        else:
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    w = stack.pop(); on.discard(w); group.append(w)
                    if w == node:
                        break
                if len(group) > 1:
                    circles.append(sorted(group))
for v in sorted(edges):
    if v not in index:
        visit(v)
for group in circles:
    if group not in known:
        faults.append("a circle of includes: " + " -> ".join(group + [group[0]]))
for group in known:
    if group not in circles:
        faults.append("the known circle " + " ".join(group) + " no longer stands: take it out of known_circles")

for fault in faults:
    print(fault, file=sys.stderr)
if faults:
    sys.exit(1)
print(f"{len(files)} files: every include reaches only what its room may use; no circle"
      + (f" but the {len(known)} known" if known else ""))
EOF
}

if [ "$self_test" -eq 0 ]; then
  check "$root"
  exit $?
fi

# The self-test: the tree as it stands must pass, and each planted fault
# must fail it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy() {
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  local d
  for d in FormatSrc host tests fuzz bench; do
    [ -d "$root/$d" ] && cp -R "$root/$d" "$work/tree/$d"
  done
  # The corpus is data, not code: left behind.
  rm -rf "$work/tree/tests/corpus"
}
plant() {  # plant FILE LINE DESCRIPTION [FILE2 LINE2]: the lines appended (files made)
  copy
  printf '%s\n' "$2" >> "$work/tree/$1"
  if [ $# -ge 5 ]; then printf '%s\n' "$5" >> "$work/tree/$4"; fi
  if check "$work/tree" >"$work/out" 2>&1; then
    echo "not caught: $3 ($2 in $1)" >&2
    return 1
  fi
  echo "caught: $3: $(head -n 1 "$work/out")"
}
copy
if ! check "$work/tree" >"$work/out" 2>&1; then
  echo "the unplanted copy fails:" >&2; cat "$work/out" >&2; exit 1
fi
failed=0
plant FormatSrc/gz/inflate/huffman.cpp '#include "../gzip/member_header.h"' "an upward include" || failed=1
plant FormatSrc/gz/core/limits.h '#include "tar/tar_stream.h"' "an upward include through the module's include folder" || failed=1
plant FormatSrc/gz/inflate/huffman.h '#include "block_decoder.h"' "a circle in one room" || failed=1
plant FormatSrc/gz/tar/tar_stream.cpp '#include "limits.h"' "a bare name that resolves nowhere" || failed=1
plant FormatSrc/gz/gzip/member_header.cpp '#include <unistd.h>' "a system header outside platform/" || failed=1
plant FormatSrc/gz/input/archive_reader.cpp '#include "../../../host/printing.h"' "the module reaching into host/" || failed=1
plant FormatSrc/include/gz_fmt/abi.h '#include "../../gz/core/limits.h"' "the published interface including a room" || failed=1
plant host/fmthost.cpp '#include "core/module_state.h"' "fmthost including a module internal" || failed=1
plant tests/abi/spine_test.cpp '#include "inflate/huffman.h"' "an ABI test including a module internal" || failed=1
plant host/planted_a.h '#include "planted_b.h"' "a circle in fmthost" host/planted_b.h '#include "planted_a.h"' || failed=1
[ "$failed" -eq 0 ] && echo "every planted fault was caught"
exit "$failed"
