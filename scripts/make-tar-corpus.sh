#!/usr/bin/env bash
# Regenerates tests/corpus/tar: small .tar.gz archives made by the tools
# people use, each with the listing a reader of tar headers should give for
# it (NAME.list beside NAME.tar.gz).
#
# The plain tree, made by GNU tar (v7, oldgnu, gnu, ustar, posix), bsdtar,
# Python's tarfile (USTAR and GNU) and busybox tar: a directory with a
# subdirectory, files with fixed times (even seconds, so that DOS times keep
# them), a name longer than 100 characters (left out of v7, which cannot
# store it), a hard link and a symbolic link.
#
# The pax tree, made by GNU tar --format=posix, bsdtar (its default, which
# writes pax records only where ustar falls short, and --format pax) and
# Python's tarfile (PAX_FORMAT): a directory name of 110 characters (no
# ustar field holds it), a file under it, a non-ASCII (UTF-8) name, a time
# with a fraction (1600000600.5: the listing has the whole seconds), and a
# hard and a symbolic link whose targets are longer than 100 characters.
# Paths stay short enough for Windows (MAX_PATH) under a temporary folder.
# Plus git archive of a tiny repository: a global pax header with the commit
# id, pax records for a long directory name and a long symbolic link target.
#
# A .list file has one tab-separated line per entry, in archive order:
#   name  dir  size  mtime  type  link  crc
# name   as a listing shows it: "\" between the components of a header's name
#        and prefix fields or of a pax path, a trailing "/" removed (dir is
#        then 1); a GNU long name byte for byte; a pax path overrides both.
#        Pax headers ('x', 'g') are never entries of their own.
# dir    1 for a directory (type '5', the mode's directory bit, or a trailing
#        "/" of a header name or pax path), else 0
# size   the size field, or the pax size; mtime: Unix seconds (pax: the whole
#        seconds of the record)
# type   the type flag character, or \0 for a zero byte
# link   the link target (pax linkpath for links) with "\" separators, or -
# crc    CRC-32 (8 hex digits) of the data an extraction writes for the entry
#        (its size's worth of bytes after its header), or - for directories
#        and for links that are made as links
#
# The listing is computed by a walk over the raw blocks; it is checked
# against what GNU tar lists (tar -tv) and against Python's tarfile.
#
# Needs GNU tar, bsdtar (Debian: libarchive-tools), busybox, gzip, git,
# python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/tests/corpus/tar"
for tool in tar bsdtar busybox gzip git python3; do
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

# ---- the pax tree ----
psrc="$work/paxsrc"
pax_dir=$(printf 'd%.0s' $(seq 110))
mkdir -p "$psrc/pax/$pax_dir"
printf 'deep inside\n' > "$psrc/pax/$pax_dir/deep.txt"
utf8_name=$(printf 'caf\xc3\xa9-\xc3\xb1and\xc3\xba.txt')
printf 'caf\xc3\xa9\n' > "$psrc/pax/$utf8_name"
printf 'a fraction of a second\n' > "$psrc/pax/frac.txt"
ln "$psrc/pax/$pax_dir/deep.txt" "$psrc/pax/hard-long"
ln -s "$pax_dir/deep.txt" "$psrc/pax/link-long"
touch -d @1600000600.5 "$psrc/pax/frac.txt"
touch -d @1600000700 "$psrc/pax/$pax_dir/deep.txt" "$psrc/pax/$utf8_name"
touch -h -d @1600000800 "$psrc/pax/link-long"
touch -d @1600000900 "$psrc/pax/$pax_dir" "$psrc/pax"
cd "$psrc"
find pax | LC_ALL=C sort > "$work/pax.txt"
tar --format=posix --owner=0 --group=0 --numeric-owner --no-recursion -T "$work/pax.txt" -cf "$work/gnu-posix-pax.tar"
bsdtar --uid 0 --gid 0 --uname root --gname root -n -T "$work/pax.txt" -cf "$work/bsdtar-pax-default.tar"
bsdtar --format pax --uid 0 --gid 0 --uname root --gname root -n -T "$work/pax.txt" -cf "$work/bsdtar-pax.tar"
python3 - "$work" <<'PY'
import os, sys, tarfile
work = sys.argv[1]
names = [os.fsdecode(n) for n in open(f"{work}/pax.txt", "rb").read().split(b"\n") if n]
def owner(info):
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info
with tarfile.open(f"{work}/python-pax.tar", "w", format=tarfile.PAX_FORMAT) as t:
    for n in names:
        t.add(n, recursive=False, filter=owner)
PY

# ---- git archive ----
repo="$work/repo"
mkdir -p "$repo/src/$pax_dir"
cd "$repo"
git init -q
printf 'top\n' > README
printf 'from git\n' > "src/$pax_dir/file.txt"
ln -s "src/$pax_dir/file.txt" longlink
git add -A
GIT_AUTHOR_DATE=@1600001000 GIT_COMMITTER_DATE=@1600001000 \
  git -c user.name=corpus -c user.email=corpus@example.invalid -c commit.gpgsign=false commit -qm corpus
git archive --format=tar --prefix=proj/ HEAD > "$work/git-archive.tar"
cd "$work"

# ---- compress and list ----
python3 - "$work" "$out" <<'PY'
import datetime, gzip, os, subprocess, sys, tarfile, zlib

work, out = sys.argv[1], sys.argv[2]
PAX_DATA_MAX = 1 << 20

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

def pax_records(data):
    """The records of an extended header: {key: value}, the last of a key winning."""
    records, pos = {}, 0
    while pos < len(data):
        space = data.find(b" ", pos)
        if space < 0 or not data[pos:space].isdigit():
            break
        length = int(data[pos:space])
        record = data[pos:pos + length]
        if length <= space - pos + 1 or len(record) < length or not record.endswith(b"\n") or b"=" not in record:
            break
        key, value = record[space - pos + 1:-1].split(b"=", 1)
        if value:
            records[key] = value
        else:
            records.pop(key, None)
        pos += length
    return records

def walk(raw):
    """The entries as a listing shows them, with the offset of each one's data."""
    entries, pos, pending, pax = [], 0, {}, {}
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
        size, mtime = number(b[124:136]), number(b[136:148])
        if typ in (b"x", b"g"):
            data = raw[pos + 512:pos + 512 + size]
            if typ == b"x" and size <= PAX_DATA_MAX:
                pax.update(pax_records(data))
            pos += 512 + (size + 511) // 512 * 512
            continue
        mode = number(b[100:108])
        is_dir = bool(mode & 0o40000) or typ == b"5"
        name = cstr(b[0:100])
        if ustar:
            prefix = cstr(b[345:500])
            name = prefix + (b"" if prefix[-1:] in (b"/", b"\\") else b"\\") + name
        link = cstr(b[157:257]) if typ in (b"1", b"2") else b""
        data_len = 0 if typ in (b"1", b"2") else size
        is_long = name == b"././@LongLink" or typ in (b"K", b"L")
        nested = bool(pending) or bool(pax)
        name, trailing = separators(name)
        if trailing and not nested:
            is_dir = True
        if is_dir and not is_long and typ in (b"5", b"0", b"\0"):
            data_len = 0
        data_is_size = data_len == size and typ not in (b"1", b"2")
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
        if b"path" in pax:
            name, trailing = separators(cstr(pax[b"path"])[:1023])
            is_dir = is_dir or trailing
        if b"linkpath" in pax and typ in (b"1", b"2"):
            link = cstr(pax[b"linkpath"])[:1023]
        if b"mtime" in pax:
            mtime = int(pax[b"mtime"].split(b".")[0])
        if b"size" in pax:
            size = int(pax[b"size"])
            if data_is_size:
                pos = data_at + (size + 511) // 512 * 512
        pending, pax = {}, {}
        entries.append(dict(name=name, dir=is_dir, size=size, mtime=mtime, type=typ,
                            link=link.replace(b"/", b"\\"), data_at=data_at))
    return entries

def crc_of(raw, e):
    if e["dir"] or (e["link"] and e["type"] in (b"1", b"2")):
        return "-"
    return "%08x" % (zlib.crc32(raw[e["data_at"]:e["data_at"] + e["size"]]) & 0xFFFFFFFF)

def slashed(name):
    return name.replace(b"\\", b"/")

def check_against_tarfile(path, entries):
    members = tarfile.open(path, encoding="utf-8", errors="surrogateescape").getmembers()
    assert len(members) == len(entries), (path, len(members), len(entries))
    for m, e in zip(members, entries):
        full = m.name.encode("utf-8", "surrogateescape").rstrip(b"/")
        assert slashed(e["name"]) == full, (path, m.name, e["name"])
        assert m.isdir() == e["dir"], (path, m.name)
        assert int(m.mtime) == e["mtime"], (path, m.name)
        if m.issym() or m.islnk():
            assert slashed(e["link"]) == m.linkname.encode("utf-8", "surrogateescape"), (path, m.name)
        else:
            assert m.size == e["size"], (path, m.name)

def check_against_gnu_tar(path, entries):
    """Names, kinds, sizes, whole seconds and link targets as GNU tar lists them."""
    listing = subprocess.run(["tar", "-tv", "--full-time", "--utc", "--numeric-owner", "--quoting-style=literal",
                              "-f", path], check=True, capture_output=True, env=dict(os.environ, LC_ALL="C")).stdout
    lines = [l for l in listing.split(b"\n") if l]
    assert len(lines) == len(entries), (path, len(lines), len(entries))
    for line, e in zip(lines, entries):
        mode, _owner, size, day, clock, rest = line.split(None, 5)
        link = b""
        if mode.startswith(b"l"):
            rest, link = rest.split(b" -> ", 1)
        elif mode.startswith(b"h"):
            rest, link = rest.split(b" link to ", 1)
        when = datetime.datetime.strptime((day + b" " + clock.split(b".")[0]).decode(), "%Y-%m-%d %H:%M:%S")
        seconds = int(when.replace(tzinfo=datetime.timezone.utc).timestamp())
        assert slashed(e["name"]) == rest.rstrip(b"/"), (path, rest, e["name"])
        assert (mode[:1] == b"d") == e["dir"], (path, rest)
        assert seconds == e["mtime"], (path, rest, seconds, e["mtime"])
        assert slashed(e["link"]) == link, (path, rest, link, e["link"])
        if not link:
            assert int(size) == e["size"], (path, rest, size, e["size"])

labels = ("gnu-v7", "gnu-oldgnu", "gnu-gnu", "gnu-ustar", "gnu-posix", "bsdtar", "busybox", "python-ustar",
          "python-gnu", "gnu-posix-pax", "bsdtar-pax-default", "bsdtar-pax", "python-pax", "git-archive")
for label in labels:
    raw = open(f"{work}/{label}.tar", "rb").read()
    entries = walk(raw)
    check_against_tarfile(f"{work}/{label}.tar", entries)
    check_against_gnu_tar(f"{work}/{label}.tar", entries)
    # Reproducible gzip: no name, MTIME 0.
    with open(f"{out}/{label}.tar.gz", "wb") as f:
        f.write(gzip.compress(raw, compresslevel=9, mtime=0))
    with open(f"{out}/{label}.list", "w", newline="\n", encoding="latin-1") as f:
        f.write("# name\tdir\tsize\tmtime\ttype\tlink\tcrc\n")
        for e in entries:
            typ = "\\0" if e["type"] in (b"\0", b"") else e["type"].decode()
            f.write("\t".join([e["name"].decode("latin-1"), "1" if e["dir"] else "0", str(e["size"]),
                               str(e["mtime"]), typ, e["link"].decode("latin-1") or "-", crc_of(raw, e)]) + "\n")
    print(f"{label}: {len(entries)} entries, {os.path.getsize(f'{out}/{label}.tar.gz')} bytes")
PY
