#!/usr/bin/env bash
# Regenerates tests/corpus/tar: small .tar.gz archives of one tree made by
# GNU tar (v7, oldgnu, gnu, ustar, posix), bsdtar, Python's tarfile (USTAR and
# GNU) and busybox tar, each with the listing a reader of tar headers should
# give for it (NAME.list beside NAME.tar.gz).
#
# The tree: a directory with a subdirectory, files with fixed times (even
# seconds, so that DOS times keep them), a name longer than 100 characters
# (left out of v7, which cannot store it), a hard link and a symbolic link.
#
# A .list file has one tab-separated line per entry, in archive order:
#   name  dir  size  mtime  type  link  crc
# name   as a listing shows it: "\" between the components of a header's name
#        and prefix fields, a trailing "/" removed (dir is then 1); a GNU long
#        name byte for byte.  Pax extended headers ('x', 'g') are entries of
#        their own, named by their header.
# dir    1 for a directory (type '5', the mode's directory bit, or a trailing
#        "/" of a header name), else 0
# size   the size field; mtime: Unix seconds
# type   the type flag character, or \0 for a zero byte
# link   the link target with "\" separators, or - when there is none
# crc    CRC-32 (8 hex digits) of the data an extraction writes for the entry
#        (its size field's worth of bytes after its header), or - for
#        directories and for links that are made as links
#
# The listing is computed by a walk over the raw blocks, and every entry that
# Python's tarfile also reports (all but pax headers) is checked against it.
#
# Needs GNU tar, bsdtar (Debian: libarchive-tools), busybox, gzip, python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/tests/corpus/tar"
for tool in tar bsdtar busybox gzip python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 1; }
done
tar --version | head -1 | grep -q 'GNU tar' || { echo "tar is not GNU tar" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.tar.gz "$out"/*.list

# ---- the tree ----
src="$work/src"
long_dir="a_rather_long_directory_name_for_testing_prefix_splitting"
long_file="and_a_long_file_name_that_pushes_the_whole_path_past_one_hundred.txt"
mkdir -p "$src/dir/sub" "$src/dir/$long_dir"
printf 'Hello, tar!\n' > "$src/dir/hard.txt"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 256) & 255 for i in range(3000)))' \
  > "$src/dir/sub/data.bin"
printf 'a long name\n' > "$src/dir/$long_dir/$long_file"
ln "$src/dir/hard.txt" "$src/dir/hello.txt"
ln -s hello.txt "$src/dir/link.txt"
touch -d @1600000000 "$src/dir/hard.txt"
touch -d @1600000100 "$src/dir/sub/data.bin"
touch -d @1600000200 "$src/dir/$long_dir/$long_file"
touch -h -d @1600000300 "$src/dir/link.txt"
touch -d @1600000400 "$src/dir/sub" "$src/dir/$long_dir"
touch -d @1600000500 "$src/dir"

cd "$src"
# Every name in order (directories before their content), and the same
# without the long name.
find dir | LC_ALL=C sort > "$work/all.txt"
grep -v "$long_file" "$work/all.txt" > "$work/short.txt"

gnu() {  # format, list
  tar --format="$1" --owner=0 --group=0 --numeric-owner --no-recursion -T "$2" -cf "$work/gnu-$1.tar"
}
gnu v7 "$work/short.txt"
for f in oldgnu gnu ustar posix; do gnu "$f" "$work/all.txt"; done
bsdtar --uid 0 --gid 0 --uname root --gname root -n -T "$work/all.txt" -cf "$work/bsdtar.tar"
busybox tar -c -f "$work/busybox.tar" dir
python3 - "$work" <<'PY'
import sys, tarfile
work = sys.argv[1]
names = open(f"{work}/all.txt").read().split()
def owner(info):
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info
for label, fmt in (("python-ustar", tarfile.USTAR_FORMAT), ("python-gnu", tarfile.GNU_FORMAT)):
    with tarfile.open(f"{work}/{label}.tar", "w", format=fmt) as t:
        for n in names:
            t.add(n, recursive=False, filter=owner)
PY

# ---- compress and list ----
python3 - "$work" "$out" <<'PY'
import gzip, os, sys, tarfile, zlib

work, out = sys.argv[1], sys.argv[2]

def cstr(b):
    return b.split(b"\0", 1)[0]

def number(field):
    if field[0] & 0x80:  # GNU base 256, two's complement
        v = int.from_bytes(field, "big")
        v &= (1 << (8 * len(field) - 1)) - 1
        if field[0] & 0x40:
            v -= 1 << (8 * len(field) - 1)
        return v
    digits = field.lstrip(b" \t")
    n = 0
    for c in digits:
        if not 0x30 <= c <= 0x37:
            break
        n = n * 8 + c - 0x30
    return n

def separators(name):
    """"/" between components becomes "\\", a trailing "/" goes; True when it went."""
    if not name:
        return name, False
    trailing = name.endswith(b"/")
    body = name[:-1] if trailing else name
    return body.replace(b"/", b"\\"), trailing

def walk(raw):
    """The entries as a listing shows them, with the offset of each one's data."""
    entries, pos, pending = [], 0, {}
    while pos + 512 <= len(raw):
        b = raw[pos:pos + 512]
        ustar = b[257:263] == b"ustar\0" and b[345] != 0
        if b[0] == 0 and b[345] == 0 and b[257:265] == b"ustar  \0":
            raise SystemExit("older GNU skip block: not expected in this corpus")
        if b[0] == 0 and not ustar:
            break
        chk = 256 + sum(b[:148]) + sum(b[156:])
        assert number(b[148:156]) == chk, "checksum"
        typ = b[156:157]
        mode = number(b[100:108])
        is_dir = bool(mode & 0o40000) or typ == b"5"
        name = cstr(b[0:100])
        if ustar:
            prefix = cstr(b[345:500])
            name = prefix + (b"" if prefix[-1:] in (b"/", b"\\") else b"\\") + name
        size, mtime = number(b[124:136]), number(b[136:148])
        link = cstr(b[157:257]) if typ in (b"1", b"2") else b""
        data_len = 0 if typ in (b"1", b"2") else size
        is_long = name == b"././@LongLink" or typ in (b"K", b"L")
        nested = bool(pending)
        name, trailing = separators(name)
        if trailing and not nested:
            is_dir = True
        if is_dir and not is_long and typ in (b"5", b"0", b"\0"):
            data_len = 0
        data_at = pos + 512
        pos = data_at + (data_len + 511) // 512 * 512
        if is_long:
            long_name = cstr(raw[data_at:data_at + min(size, 1023)])
            pending.setdefault(b"link" if typ == b"K" else b"name", long_name)
            continue
        if b"name" in pending:
            name = pending[b"name"]
        if b"link" in pending:
            link = pending[b"link"]
        pending = {}
        entries.append(dict(name=name, dir=is_dir, size=size, mtime=mtime, type=typ,
                            link=link.replace(b"/", b"\\"), data_at=data_at))
    return entries

def crc_of(raw, e):
    if e["dir"] or (e["link"] and e["type"] in (b"1", b"2")):
        return "-"
    return "%08x" % (zlib.crc32(raw[e["data_at"]:e["data_at"] + e["size"]]) & 0xFFFFFFFF)

def check_against_tarfile(path, entries):
    members = tarfile.open(path).getmembers()
    plain = [e for e in entries if e["type"] not in (b"x", b"g")]
    assert len(members) == len(plain), (path, len(members), len(plain))
    for m, e in zip(members, plain):
        assert m.size == e["size"] or m.islnk() or m.issym(), (path, m.name)
        assert int(m.mtime) == e["mtime"], (path, m.name)
        want_dir = m.isdir()
        assert want_dir == e["dir"], (path, m.name)
        if m.issym() or m.islnk():
            assert m.linkname.encode().replace(b"/", b"\\") == e["link"], (path, m.name)
        full = m.name.encode()
        assert e["name"].replace(b"\\", b"/").rstrip(b"/") == full or e["type"] not in (b"0", b"\0", b"5", b"1", b"2") \
            or len(full) > 100, (path, m.name, e["name"])

for label in ("gnu-v7", "gnu-oldgnu", "gnu-gnu", "gnu-ustar", "gnu-posix", "bsdtar", "busybox",
              "python-ustar", "python-gnu"):
    raw = open(f"{work}/{label}.tar", "rb").read()
    entries = walk(raw)
    check_against_tarfile(f"{work}/{label}.tar", entries)
    # Reproducible gzip: no name, MTIME 0.
    with open(f"{out}/{label}.tar.gz", "wb") as f:
        f.write(gzip.compress(raw, compresslevel=9, mtime=0))
    with open(f"{out}/{label}.list", "w", newline="\n") as f:
        f.write("# name\tdir\tsize\tmtime\ttype\tlink\tcrc\n")
        for e in entries:
            typ = "\\0" if e["type"] in (b"\0", b"") else e["type"].decode()
            f.write("\t".join([e["name"].decode("latin-1"), "1" if e["dir"] else "0", str(e["size"]),
                               str(e["mtime"]), typ, e["link"].decode("latin-1") or "-", crc_of(raw, e)]) + "\n")
    print(f"{label}: {len(entries)} entries, {os.path.getsize(f'{out}/{label}.tar.gz')} bytes")
PY
