#!/usr/bin/env python3
"""Compares two builds of gz.fmt and fmthost over the same archives.

    scripts/diff-module.py --old OLD_BUILD --new NEW_BUILD --out RESULTS [options] INPUT...

OLD_BUILD and NEW_BUILD are native build folders, each holding gz.fmt and
fmthost.  INPUT is an archive or a folder of them (every file below it).
For each input, with each build:

  * module_trace (from --trace, default NEW_BUILD/module_trace) drives the
    build's gz.fmt through listing, test, extraction, overwrite answers 'N'
    and 'C', breaks, KeepBroken, a selection and a refused destination, and
    prints every host callback with its arguments and answer; the folders it
    extracted into are added to the trace as a manifest (each entry's type,
    size, SHA-256, permission bits, modification time, link target, and which
    entries share one file);
  * unless --no-fmthost, the build's fmthost runs l, l --json, t, x -o DIR,
    x again into the same DIR (existing files skipped), x -y again and x -c;
    stdout, stderr and the exit code of each, and the manifest of DIR.

The two builds' records are compared line by line.  Every input whose
records differ gets RESULTS/diffs/NNNN-<name>.diff (a unified diff, the
input's path on its first line); RESULTS/summary.txt lists them.  The exit
code is 1 when any input differs, 0 when none does.

--mutate N adds, for each input file, N truncated and N bit-flipped copies
(deterministic, from --seed), written under RESULTS/mutants.

Known differences can be filtered out with --ignore REGEX (repeatable): a
line matching it is left out of both records before they are compared.

Environment: GZ_DIFF_ENV_OLD / GZ_DIFF_ENV_NEW ("A=1 B=2") are added to the
environment of the old or the new build's runs.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile


# Times at or after the run's start were made by the system, not set from the
# archive (a folder the host made, a file kept without its time): they print
# as "now", so that two runs compare.
START_NS = 0


def when(ns):
    return "now" if ns >= START_NS else str(ns)


def manifest(root, label):
    """One line per entry below root, sorted by path."""
    lines = []
    if not os.path.lexists(root):
        return ["manifest %s: none" % label]
    inodes = {}
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            mode = "%04o" % stat.S_IMODE(st.st_mode)
            mtime = when(st.st_mtime_ns)
            if stat.S_ISLNK(st.st_mode):
                lines.append("%s L %s -> %r mtime=%s" % (rel, mode, os.readlink(path), mtime))
            elif stat.S_ISDIR(st.st_mode):
                lines.append("%s D %s mtime=%s" % (rel, mode, mtime))
            elif stat.S_ISREG(st.st_mode):
                h = hashlib.sha256()
                with open(path, "rb") as f:
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        h.update(chunk)
                key = (st.st_dev, st.st_ino)
                same = inodes.setdefault(key, rel)
                shared = "" if same == rel else " same-file-as=%s" % same
                lines.append("%s F %s size=%d sha256=%s mtime=%s nlink=%d%s"
                             % (rel, mode, st.st_size, h.hexdigest(), mtime, st.st_nlink, shared))
            else:
                lines.append("%s ? %o" % (rel, st.st_mode))
    return ["manifest %s: %d entries" % (label, len(lines))] + ["  " + l for l in lines]


def run(cmd, env, cwd, timeout):
    try:
        p = subprocess.run(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        return "timeout", e.stdout or b"", e.stderr or b""


def text(b, work):
    s = b.decode("utf-8", "backslashreplace")
    return s.replace(work, "<W>")


def record(build, trace, archive, work, env, timeout, fmthost):
    """Everything the build shows for one archive, as a list of lines."""
    out = []
    os.makedirs(work)
    module = os.path.join(build, "gz.fmt")
    t = os.path.join(work, "trace")
    rc, so, se = run([trace, module, archive, t], env, work, timeout)
    out.append("module_trace rc=%s" % rc)
    out += text(so, os.path.realpath(t)).splitlines()
    if se:
        out += ["stderr: " + l for l in text(se, t).splitlines()]
    if os.path.isdir(t):
        for name in sorted(os.listdir(t)):
            out += manifest(os.path.join(t, name), "trace/" + name)
    if not fmthost:
        return tagged(out)
    host = os.path.join(build, "fmthost")
    x = os.path.join(work, "x")
    commands = [
        ("l", [host, "l", archive]),
        ("l --json", [host, "l", "--json", archive]),
        ("t", [host, "t", archive]),
        ("x", [host, "x", archive, "-o", x]),
        ("x again", [host, "x", archive, "-o", x]),
        ("x -y", [host, "x", "-y", archive, "-o", x]),
        ("x -c", [host, "x", "-c", archive]),
    ]
    for label, cmd in commands:
        rc, so, se = run(cmd, env, work, timeout)
        out.append("fmthost %s rc=%s" % (label, rc))
        if label == "x -c":
            out.append("  stdout %d bytes sha256=%s" % (len(so), hashlib.sha256(so).hexdigest()))
        else:
            out += ["  out: " + l for l in text(so, os.path.realpath(x)).splitlines()]
        out += ["  err: " + l for l in text(se, os.path.realpath(x)).splitlines()]
        if label == "x":
            out += manifest(x, "x")
    out += manifest(x, "x at the end")
    return tagged(out)


def tagged(lines):
    """Each line with the part of the record it belongs to in front (the
    scenario of the trace, the fmthost command, the manifest), so that a
    difference shows where it arose even without its context."""
    out, part = [], ""
    for l in lines:
        if l.startswith("== "):
            part = l[3:]
        elif l.startswith("fmthost ") or l.startswith("manifest ") or l.startswith("module_trace "):
            part = l.split(" rc=")[0].split(":")[0]
        out.append("[%s] %s" % (part, l))
    return out


def mutants(path, count, seed, into):
    data = open(path, "rb").read()
    if not data:
        return []
    rnd = random.Random("%s:%s" % (seed, os.path.basename(path)))
    made = []
    base = os.path.basename(path)
    os.makedirs(into, exist_ok=True)
    for i in range(count):
        cut = rnd.randrange(0, len(data))
        p = os.path.join(into, "%s.cut%d" % (base, cut))
        with open(p, "wb") as f:
            f.write(data[:cut])
        made.append(p)
        flipped = bytearray(data)
        # Mostly in the first kilobytes, where the headers are.
        at = rnd.randrange(0, min(len(data), 4096) if rnd.random() < 0.7 else len(data))
        bit = rnd.randrange(8)
        flipped[at] ^= 1 << bit
        p = os.path.join(into, "%s.flip%d.%d" % (base, at, bit))
        with open(p, "wb") as f:
            f.write(flipped)
        made.append(p)
    return made


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--trace")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--mutate", type=int, default=0)
    ap.add_argument("--seed", default="1")
    ap.add_argument("--no-fmthost", action="store_true")
    ap.add_argument("--ignore", action="append", default=[])
    ap.add_argument("--keep", action="store_true", help="keep the work folders")
    ap.add_argument("inputs", nargs="+")
    a = ap.parse_args()
    global START_NS
    import time
    START_NS = time.time_ns() - 2 * 10**9

    a.old, a.new = os.path.abspath(a.old), os.path.abspath(a.new)
    trace = os.path.abspath(a.trace or os.path.join(a.new, "module_trace"))
    os.makedirs(a.out, exist_ok=True)
    shutil.rmtree(os.path.join(a.out, "diffs"), ignore_errors=True)
    os.makedirs(os.path.join(a.out, "diffs"))
    files = []
    for i in a.inputs:
        if os.path.isdir(i):
            for folder, _, names in os.walk(i):
                files += [os.path.join(folder, n) for n in sorted(names)]
        else:
            files.append(i)
    files = [os.path.abspath(f) for f in files]
    if a.mutate:
        extra = []
        for f in files:
            extra += mutants(f, a.mutate, a.seed, os.path.join(os.path.abspath(a.out), "mutants"))
        files += extra
    ignore = [re.compile(r) for r in a.ignore]

    def env_for(var):
        env = dict(os.environ)
        env["TZ"] = "UTC"
        env["LC_ALL"] = "C"
        for kv in os.environ.get(var, "").split():
            k, _, v = kv.partition("=")
            env[k] = v
        return env

    env_old, env_new = env_for("GZ_DIFF_ENV_OLD"), env_for("GZ_DIFF_ENV_NEW")
    scratch = tempfile.mkdtemp(prefix="diff-module-")

    def one(index, path):
        work = os.path.join(scratch, "%06d" % index)
        old = record(a.old, trace, path, work + "/old", env_old, a.timeout, not a.no_fmthost)
        new = record(a.new, trace, path, work + "/new", env_new, a.timeout, not a.no_fmthost)
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
        old = [l for l in old if not any(r.search(l) for r in ignore)]
        new = [l for l in new if not any(r.search(l) for r in ignore)]
        if old == new:
            return None
        # diff(1), not difflib, which takes quadratic time on long records
        # that differ in many places.
        with open(work + ".old", "w", errors="surrogateescape") as f:
            f.write("\n".join(old) + "\n")
        with open(work + ".new", "w", errors="surrogateescape") as f:
            f.write("\n".join(new) + "\n")
        p = subprocess.run(["diff", "-u", "--label", "old", "--label", "new", work + ".old", work + ".new"],
                           capture_output=True)
        os.remove(work + ".old")
        os.remove(work + ".new")
        d = p.stdout.decode("utf-8", "surrogateescape").splitlines()
        name = "%04d-%s.diff" % (index, re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(path))[:60])
        with open(os.path.join(a.out, "diffs", name), "w", errors="surrogateescape") as f:
            f.write(path + "\n" + "\n".join(d) + "\n")
        return name, path, sum(1 for l in d if l[:1] in "+-" and l[:3] not in ("+++", "---"))

    differing = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for r in pool.map(lambda ip: one(*ip), enumerate(files)):
            if r:
                differing.append(r)
    shutil.rmtree(scratch, ignore_errors=True)
    with open(os.path.join(a.out, "summary.txt"), "w") as f:
        f.write("%d inputs, %d differ\n" % (len(files), len(differing)))
        for name, path, n in differing:
            f.write("%s\t%d lines\t%s\n" % (name, n, path))
    print("diff-module: %d inputs, %d differ (%s)" % (len(files), len(differing),
                                                       os.path.join(a.out, "summary.txt")))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
