#!/bin/sh
# Regenerates tests/corpus/gz: small .gz files made by GNU gzip, pigz and
# libdeflate-gzip, and listing.txt, the listing each should give.
#
# listing.txt is written from the inputs, not from the archives: one line per
# archive, tab-separated:
#   file  name  size  crc  mtime  os  total_size  total_crc
# name is "*" when the archive stores no name (the item is then named after
# the archive file); size and crc are the last member's ISIZE and CRC-32;
# mtime is Unix seconds, or "file" when the member carries MTIME 0 (the
# listing then shows the archive file's own time); total_size and total_crc
# describe everything the archive decompresses to.
#
# Needs gzip, pigz, libdeflate-gzip (Debian: gzip pigz libdeflate-tools) and
# python3.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/tests/corpus/gz"
for tool in gzip pigz libdeflate-gzip python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.gz "$out"/listing.txt

# Inputs: reproducible text and bytes.
python3 - "$work" <<'PY'
import random, sys, os
d = sys.argv[1]
words = ("gzip deflate window member the of tar block header stream data and "
         "bytes file name length distance code table").split()
def text(n, seed):
    r = random.Random(seed)
    out = []
    size = 0
    while size < n:
        if out and r.random() < 0.1:
            w = " ".join(out[-r.randint(2, 12):])
        else:
            w = r.choice(words)
        out.append(w)
        size += len(w) + 1
    return (" ".join(out) + "\n").encode()[:n]
open(os.path.join(d, "hello.txt"), "wb").write(b"hello, world\n")
open(os.path.join(d, "notes.txt"), "wb").write(text(70000, 7))
open(os.path.join(d, "part1.txt"), "wb").write(text(3000, 11))
open(os.path.join(d, "part2.txt"), "wb").write(text(5000, 12))
open(os.path.join(d, "random.bin"), "wb").write(random.Random(3).randbytes(5000))
open(os.path.join(d, "empty.txt"), "wb").write(b"")
PY

cd "$work"
touch -d @1700000000 hello.txt
touch -d @1234567890 notes.txt
touch -d @1600000000 part1.txt
touch -d @1600000100 part2.txt
touch -d @1500000000 random.bin
touch -d @1400000000 empty.txt

gzip -N -9 -c hello.txt >"$out/hello-gzip.gz"
gzip -N -6 -c notes.txt >"$out/notes-gzip.gz"
# pigz: 32 KiB blocks, each ended by an empty stored block (sync marker).
pigz -N -9 -b 32 -p 2 -c notes.txt >"$out/notes-pigz.gz"
# libdeflate-gzip stores neither name nor time (MTIME 0) and OS 255.
libdeflate-gzip -12 -c notes.txt >"$out/notes-libdeflate.gz"
gzip -N -c part1.txt >"$work/p1.gz"
gzip -N -c part2.txt >"$work/p2.gz"
cat "$work/p1.gz" "$work/p2.gz" >"$out/two-members-gzip.gz"
pigz -N -c random.bin >"$out/random-pigz.gz"
gzip -N -c empty.txt >"$out/empty-gzip.gz"
# A member as zlib's deflateSetHeader writes it with a name, a comment and a
# header CRC (FLG 0x1A): the CRC's two bytes, the low half of the CRC-32 of
# the header before them, follow the comment.  gzip and pigz never write one.
python3 - "$work/hello.txt" "$out/hello-hcrc-zlib.gz" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
head = b"\x1f\x8b\x08\x1a" + struct.pack("<I", 1700000000) + b"\x00\x03" + b"hello.txt\0" + b"made by zlib\0"
head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
c = zlib.compressobj(6, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
open(sys.argv[2], "wb").write(head + body + struct.pack("<II", zlib.crc32(data), len(data)))
PY

python3 - "$work" "$out" <<'PY'
import sys, os, zlib
w, out = sys.argv[1], sys.argv[2]
def crc(b): return "%08x" % (zlib.crc32(b) & 0xFFFFFFFF)
def rd(n): return open(os.path.join(w, n), "rb").read()
rows = [
    # file, name, last member's input, mtime, os, all inputs
    ("hello-gzip.gz", "hello.txt", "hello.txt", "1700000000", 3, ["hello.txt"]),
    ("notes-gzip.gz", "notes.txt", "notes.txt", "1234567890", 3, ["notes.txt"]),
    ("notes-pigz.gz", "notes.txt", "notes.txt", "1234567890", 3, ["notes.txt"]),
    ("notes-libdeflate.gz", "*", "notes.txt", "file", 255, ["notes.txt"]),
    ("two-members-gzip.gz", "part1.txt", "part2.txt", "1600000000", 3, ["part1.txt", "part2.txt"]),
    ("random-pigz.gz", "random.bin", "random.bin", "1500000000", 3, ["random.bin"]),
    ("empty-gzip.gz", "empty.txt", "empty.txt", "1400000000", 3, ["empty.txt"]),
    ("hello-hcrc-zlib.gz", "hello.txt", "hello.txt", "1700000000", 3, ["hello.txt"]),
]
with open(os.path.join(out, "listing.txt"), "w") as f:
    for file, name, last, mtime, os_code, parts in rows:
        data = rd(last)
        total = b"".join(rd(p) for p in parts)
        f.write("\t".join([file, name, str(len(data)), crc(data), mtime, str(os_code),
                           str(len(total)), crc(total)]) + "\n")
PY
echo "wrote $out"
