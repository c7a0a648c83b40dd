#!/bin/sh
# Makes the sparse-file and several-pax-header archives of tests/corpus/tar
# and their listings.  Every listing is what GNU tar makes of the archive:
# the names and real sizes it lists, and the CRC-32 of each file as it
# extracts it.  "stored" is the number of data bytes the archive holds for
# the file (what a test of the archive reads).
#
# Needs GNU tar, bsdtar (Debian: libarchive-tools), python3.
set -eu
out="$(cd "$(dirname "$0")/.." && pwd)/tests/corpus/tar"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for tool in tar bsdtar python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

mkdir -p "$work/src"
python3 - "$work/src" <<'PY'
import os, sys
src = sys.argv[1]
def piece(n, seed):
    return bytes((seed * 31 + i * 7) % 251 for i in range(n))
# Data at the start, in the middle and before the end; a hole at the end.
with open(f"{src}/holes.bin", "wb") as f:
    for off, n in ((0, 700), (100000, 1500), (600000, 4096)):
        f.seek(off); f.write(piece(n, off))
    f.truncate(1 << 20)
# Nothing but a hole.
with open(f"{src}/empty-hole.bin", "wb") as f:
    f.truncate(65536)
# 30 pieces: an old GNU header holds 4, so extension blocks follow it.
with open(f"{src}/many.bin", "wb") as f:
    for i in range(30):
        f.seek(i * 8192); f.write(piece(100, i))
    f.truncate(30 * 8192 + 4096)
with open(f"{src}/plain.txt", "wb") as f:
    f.write(b"not sparse\n")
PY
for f in holes.bin empty-hole.bin many.bin plain.txt; do touch -d @1600000000 "$work/src/$f"; done
cd "$work/src"
files="holes.bin empty-hole.bin many.bin plain.txt"
own="--owner=0 --group=0 --numeric-owner"
tar --format=gnu -S $own -cf "$work/sparse-gnu.tar" $files
tar --format=posix --sparse-version=0.0 -S $own --pax-option=delete=atime,delete=ctime -cf "$work/sparse-pax00.tar" $files
tar --format=posix --sparse-version=0.1 -S $own --pax-option=delete=atime,delete=ctime -cf "$work/sparse-pax01.tar" $files
tar --format=posix --sparse-version=1.0 -S $own --pax-option=delete=atime,delete=ctime -cf "$work/sparse-pax10.tar" $files
bsdtar --format=pax --uid 0 --gid 0 -cf "$work/sparse-bsdtar-pax.tar" $files

# Hand-made with Python: pax 0.0 records as Python's tarfile reads them
# (a piece of length 0 at the real size ends the map), and Go's "several pax headers" case (each 'x' replaces the one
# before; the last one's path names the entry).
python3 - "$work" <<'PY'
import io, sys, tarfile
work = sys.argv[1]
def header(name, size, typ=b"0"):
    t = tarfile.TarInfo(name); t.size = size; t.type = typ; t.mtime = 1600000000
    return t.tobuf(format=tarfile.USTAR_FORMAT)
def record(key, value):
    body = b" " + key + b"=" + value + b"\n"
    n = len(body) + 1
    while len(str(n).encode()) + len(body) != n:
        n += 1
    return str(n).encode() + body
def pax(records, name=b"PaxHeader/x"):
    return header(name.decode(), len(records), tarfile.XHDTYPE) + records + b"\0" * (-len(records) % 512)
def data(b):
    return b + b"\0" * (-len(b) % 512)
pieces = [(4096, b"A" * 1024), (20000, b"B" * 700), (70000, b"")]  # whole blocks but the last, as every tar stores them
real = 70000
stored = b"".join(p for _, p in pieces)
r00 = record(b"GNU.sparse.size", str(real).encode()) + record(b"GNU.sparse.numblocks", str(len(pieces)).encode())
for off, p in pieces:
    r00 += record(b"GNU.sparse.offset", str(off).encode()) + record(b"GNU.sparse.numbytes", str(len(p)).encode())
out = (pax(r00) + header("dir/sparse00.bin", len(stored)) + data(stored) +
       header("dir/after.txt", 6) + data(b"after\n") + b"\0" * 1024)
open(f"{work}/sparse-python-pax.tar", "wb").write(out)
several = (pax(record(b"path", b"first/name.txt") + record(b"mtime", b"1600000111")) +
           pax(record(b"path", b"second/name.txt")) +
           header("short.txt", 5) + data(b"data\n") +
           header("after.txt", 3) + data(b"abc") + b"\0" * 1024)
open(f"{work}/pax-several.tar", "wb").write(several)
PY

python3 - "$work" "$out" <<'PY'
import gzip, os, subprocess, sys, tarfile, zlib
work, out = sys.argv[1], sys.argv[2]
labels = ("sparse-gnu", "sparse-pax00", "sparse-pax01", "sparse-pax10", "sparse-bsdtar-pax",
          "sparse-python-pax", "pax-several")
env = dict(os.environ, LC_ALL="C")
for label in labels:
    path = f"{work}/{label}.tar"
    names = [n for n in subprocess.run(["tar", "-tf", path], check=True, capture_output=True, env=env).stdout
             .decode().split("\n") if n]
    dest = f"{work}/x-{label}"
    os.mkdir(dest)
    subprocess.run(["tar", "-xf", path, "-C", dest], check=True, env=env)
    # The stored bytes of each entry, from Python's view of the archive, in
    # order (Python names an entry after several pax headers otherwise).
    members = tarfile.open(path).getmembers()
    assert len(members) == len(names), (label, len(members), len(names))
    stored = {}
    for n, m in zip(names, members):
        stored[n] = sum(s for _, s in m.sparse) if m.sparse is not None else m.size
    with open(f"{out}/{label}.tar.gz", "wb") as f:
        f.write(gzip.compress(open(path, "rb").read(), compresslevel=9, mtime=0))
    with open(f"{out}/{label}.list", "w", newline="\n") as f:
        f.write("# name\tsize\tstored\tcrc   (GNU tar's names, sizes and extracted contents)\n")
        for n in names:
            content = open(f"{dest}/{n}", "rb").read()
            f.write("\t".join([n.replace("/", "\\"), str(len(content)), str(stored[n]),
                               "%08x" % (zlib.crc32(content) & 0xFFFFFFFF)]) + "\n")
    print(f"{label}: {len(names)} entries, {os.path.getsize(f'{out}/{label}.tar.gz')} bytes")
PY
