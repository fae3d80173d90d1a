#!/usr/bin/env python3
"""Runs the marked command blocks of README.md and examples/README.md on a fresh copy of the
repository: the commands must work as written, from the folder they say.

A line before a code block (indented by four blanks, or fenced with ```) marks it:
  <!-- runnable -->            the block is a shell script, run with `bash -e` from the copy's root
  <!-- runnable in FOLDER -->  the same, from FOLDER below the root (made when missing)
  <!-- file: PATH -->          the block is the text of the file PATH below the root, written into
                               the copy before the blocks after it run

The copy is made of the repository's tracked files (`git ls-files`; a plain copy without the
build folders where there is no git) in a scratch folder. The copy's build/ comes first on PATH,
so bare tool names are the tools its own blocks built: the first block builds the copy once
(about a minute), every later block reuses that build. A block that runs the test suite runs
the copy's, in which this check skips itself (KELOR_README_CHECK is set for it). The blocks of
README.md run first, then those of examples/README.md, in the order they stand.

  check_readme_blocks.py [--kelor PATH --tool=...] [--keep] [--list]
(--kelor and --tool are accepted as CTest passes them to every check, and not used.)
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
READMES = ["README.md", "examples/README.md"]
MARKER = re.compile(r"^<!--\s*(runnable(?:\s+in\s+(\S+))?|file:\s*(\S+))\s*-->\s*$")
SKIP = 77


def blocks_of(path):
    """The marked blocks of one README: (kind, folder or file path, text, line of the marker)."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    k = 0
    while k < len(lines):
        m = MARKER.match(lines[k])
        if not m:
            k += 1
            continue
        marker_line = k + 1
        k += 1
        while k < len(lines) and lines[k].strip() == "":
            k += 1
        body = []
        if k < len(lines) and lines[k].startswith("```"):
            k += 1
            while k < len(lines) and not lines[k].startswith("```"):
                body.append(lines[k])
                k += 1
            k += 1
        else:
            while k < len(lines) and (lines[k].startswith("    ") or lines[k].strip() == ""):
                body.append(lines[k][4:])
                k += 1
        while body and body[-1].strip() == "":
            body.pop()
        if not body:
            raise SystemExit("%s:%d: a marker without a code block after it" % (path, marker_line))
        if m.group(3):
            found.append(("file", m.group(3), "\n".join(body) + "\n", marker_line))
        else:
            found.append(("run", m.group(2) or ".", "\n".join(body) + "\n", marker_line))
    return found


def tracked_files():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True, check=True).stdout
        return [n for n in out.decode().split("\0") if n and os.path.isfile(os.path.join(ROOT, n))]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith("build") and d != ".git"]
            names += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files]
        return names


def copy_repository(target):
    for name in tracked_files():
        dest = os.path.join(target, name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), dest, follow_symlinks=False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelor")
    ap.add_argument("--tool", action="append", default=[])
    ap.add_argument("--keep", action="store_true", help="keep the scratch copy")
    ap.add_argument("--list", action="store_true", help="only list the marked blocks")
    args = ap.parse_args()
    blocks = [(readme,) + b for readme in READMES for b in blocks_of(os.path.join(ROOT, readme))]
    if args.list:
        for readme, kind, where, text, line in blocks:
            print("%s:%d: %s %s\n%s" % (readme, line, kind, where, text))
        return 0
    if os.environ.get("KELOR_README_CHECK"):
        print("skipped: this is the test suite of a copy that the check itself runs")
        return SKIP
    for program in ("bash", "cmake", "make"):
        if shutil.which(program) is None:
            print("skipped: the README's commands need %s, which is not installed" % program)
            return SKIP
    scratch = tempfile.mkdtemp(prefix="kelor-readme-")
    # the copy's own tests run some cases as an unprivileged user, in folders below this one
    os.chmod(scratch, 0o755)
    copy = os.path.join(scratch, "kelor")
    problems = []
    try:
        copy_repository(copy)
        env = dict(os.environ, KELOR_README_CHECK="1", TMPDIR=scratch)
        env["PATH"] = os.path.join(copy, "build") + os.pathsep + env.get("PATH", "")
        for readme, kind, where, text, line in blocks:
            if kind == "file":
                path = os.path.join(copy, where)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                continue
            folder = os.path.join(copy, where)
            os.makedirs(folder, exist_ok=True)
            p = subprocess.run(["bash", "-e", "-c", text], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=1200)
            if p.returncode != 0:
                problems.append("%s:%d: the block (in %s) ended with status %d:\n%s\n--- output:\n%s%s" % (
                    readme, line, where, p.returncode, text, p.stdout.decode("latin-1")[-4000:],
                    p.stderr.decode("latin-1")[-4000:]))
                break  # later blocks build on this one
    finally:
        if args.keep:
            print("scratch copy: " + copy)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if problems:
        print("\n".join(problems))
        return 1
    print("ran %d marked block(s) of %s" % (sum(1 for b in blocks if b[1] == "run"), ", ".join(READMES)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
