#!/usr/bin/env python3
"""Builds the example firmware with its Makefile (examples/firmware/Makefile) in a scratch copy of
examples/firmware, with the programs under test, and checks what a build relies on:

  1. make builds the module, the print file, the three images and the usage summary (status 0);
     the module is the one kelor makes from the same sources by hand, byte for byte;
  2. a second make has nothing to do;
  3. a link that gives an error (error 112 here) fails make, and the module it wrote is deleted
     (.DELETE_ON_ERROR), so a second make fails again instead of making images of it;
  4. a public defined twice is a warning: make succeeds, images and all, unless
     KELOR_FLAGS=WARNING, which fails the link and deletes its module;
  5. an unresolved external is a warning too: the link succeeds, and kelor-hex refuses the module
     (a fixup still waits), so make fails at the image; KELOR_FLAGS=WARNING fails it at the link.

  check_makefile.py --kelor PATH --tool=kelor-as=PATH --tool=kelor-hex=PATH ...
Exits with 77 when make is not installed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
FIRMWARE = os.path.join(ROOT, "examples", "firmware")

# An SJMP (11-bit displacement) to an absolute target beyond its reach: error 112, and the link
# goes on and writes its module marked erroneous.
OUT_OF_RANGE = """module FAR_JUMP
segment CODE relocatable size=2 bytes=20 00
extern  TARGET
fixup   CODE+0 sjmp TARGET
end
module TARGET_MOD
segment CODE base=0x7000 size=1 bytes=F0
public  TARGET CODE+0x7000
end
"""

# AX is a public of the start-up module already.
TWICE = """module TWICE
segment CODE relocatable size=1 bytes=F0
public  AX CODE+0
end
"""

UNRESOLVED = """module NEEDS
segment CODE relocatable size=3 bytes=EF 00 00
extern  NOWHERE
fixup   CODE+1 rel16 NOWHERE
end
"""


class Build:
    def __init__(self, args, scratch):
        self.folder = os.path.join(scratch, "firmware")
        shutil.copytree(FIRMWARE, self.folder, ignore=shutil.ignore_patterns("out"))
        tools = dict(t.split("=", 1) for t in args.tool)
        self.vars = ["KELOR=" + args.kelor, "KELOR_AS=" + tools["kelor-as"], "KELOR_HEX=" + tools["kelor-hex"]]
        self.env = dict(os.environ, COPYRIGHT="QUORIST", SOURCE_DATE_EPOCH="0", TMPDIR=scratch)
        self.kelor = args.kelor
        self.kelor_as = tools["kelor-as"]
        self.problems = []

    def make(self, *extra):
        return subprocess.run(["make", "-C", self.folder] + self.vars + list(extra), env=self.env,
                              capture_output=True, text=True, timeout=300)

    def out(self, name):
        return os.path.join(self.folder, "out", "make", name)

    def expect(self, condition, what, proc=None):
        if not condition:
            self.problems.append(what + ("" if proc is None else "\n" + proc.stdout + proc.stderr))

    def add_module(self, name, text):
        with open(os.path.join(self.folder, name + ".obj.o96"), "w") as f:
            f.write(text)
        cmd = os.path.join(self.folder, "firmware.cmd")
        lines = open(cmd).read().split("\n")
        for k, line in enumerate(lines):
            if line.strip() and not line.startswith("#"):
                lines[k] = line + ", " + name + ".obj"  # the input list is the first line that is no comment
                break
        open(cmd, "w").write("\n".join(lines))

    def by_hand(self):
        """The module kelor makes from the copy's sources without make."""
        work = os.path.join(self.folder, "by-hand")
        os.makedirs(work)
        for source in sorted(os.listdir(self.folder)):
            if source.endswith(".o96"):
                subprocess.run([self.kelor_as, os.path.join(self.folder, source), "-o",
                                os.path.join(work, source[:-4])], check=True, env=self.env)
        subprocess.run([self.kelor, "-f", os.path.join(self.folder, "firmware.cmd")], cwd=work, check=True,
                       env=self.env, capture_output=True)
        with open(os.path.join(work, "firmware.abs"), "rb") as f:
            return f.read()


def good_then_broken(b):
    p = b.make()
    b.expect(p.returncode == 0, "make: status %d" % p.returncode, p)
    for name in ("firmware.abs", "firmware.m96", "firmware.hex", "firmware.s19", "firmware.bin", "firmware.usage"):
        b.expect(os.path.exists(b.out(name)), "make left no " + name)
    if os.path.exists(b.out("firmware.abs")):
        with open(b.out("firmware.abs"), "rb") as f:
            b.expect(f.read() == b.by_hand(), "the module make built differs from the one linked by hand")
    b.expect("MEMORY USAGE OF" in p.stdout, "make did not show the usage summary", p)
    p = b.make()
    b.expect(p.returncode == 0 and "Nothing to be done" in p.stdout, "a second make did something", p)
    b.add_module("far_jump", OUT_OF_RANGE)
    p = b.make()
    b.expect(p.returncode != 0 and "ERROR 112" in p.stderr, "a link with error 112 did not fail make", p)
    b.expect(not os.path.exists(b.out("firmware.abs")), "the erroneous module was left for the next make")
    b.expect(os.path.exists(b.out("firmware.m96")), "the print file of the failed link is gone")
    p = b.make()
    b.expect(p.returncode != 0, "a second make after the failed link succeeded", p)


def public_twice(b):
    b.add_module("twice", TWICE)
    p = b.make()
    b.expect(p.returncode == 0 and "WARNING 3" in p.stderr, "a public defined twice failed make", p)
    b.expect(os.path.exists(b.out("firmware.hex")), "no image after a warning")
    p = b.make("-B", "KELOR_FLAGS=WARNING")
    b.expect(p.returncode != 0 and "WARNING 3" in p.stderr, "KELOR_FLAGS=WARNING did not fail make on the warning", p)
    b.expect(not os.path.exists(b.out("firmware.abs")), "the module of the link failed by WARNING was left")


def unresolved(b):
    b.add_module("needs", UNRESOLVED)
    p = b.make()
    b.expect(p.returncode != 0 and "WARNING 2" in p.stderr and "still wait for a fixup" in p.stderr,
             "an unresolved external did not stop make at the image", p)
    b.expect(os.path.exists(b.out("firmware.abs")) and not os.path.exists(b.out("firmware.hex")),
             "the link with an unresolved external left no module, or an image was made", p)
    p = b.make("-B", "KELOR_FLAGS=WARNING")
    b.expect(p.returncode != 0 and not os.path.exists(b.out("firmware.abs")),
             "KELOR_FLAGS=WARNING did not fail the link with an unresolved external", p)


def library_found_in_a_folder(b):
    """A library that only the command file names, found through a library folder: only the rule
    kelor writes tells make of it, so touching it must link again."""
    lib = os.path.join(b.folder, "lib")
    os.makedirs(lib)
    subprocess.run([b.kelor_as, os.path.join(b.folder, "rtl.lib.o96"), "-o", os.path.join(lib, "extra.lib")],
                   check=True, env=b.env)
    cmd = os.path.join(b.folder, "firmware.cmd")
    lines = open(cmd).read().split("\n")
    for k, line in enumerate(lines):
        if line.strip() and not line.startswith("#"):
            lines[k] = line + ", extra.lib"
            break
    open(cmd, "w").write("\n".join(lines))
    flags = "KELOR_FLAGS=-L " + lib
    p = b.make(flags)
    b.expect(p.returncode == 0, "make with a library in a library folder: status %d" % p.returncode, p)
    p = b.make(flags)
    b.expect(p.returncode == 0 and "Nothing to be done" in p.stdout, "a second make did something", p)
    later = os.stat(b.out("firmware.abs")).st_mtime + 5
    os.utime(os.path.join(lib, "extra.lib"), (later, later))
    p = b.make(flags)
    b.expect(p.returncode == 0 and "kelor" in p.stdout and "-f" in p.stdout,
             "touching a library found in a library folder did not link again", p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelor", required=True)
    ap.add_argument("--tool", action="append", default=[])
    args = ap.parse_args()
    if shutil.which("make") is None:
        print("skipped: make is not installed")
        return 77
    problems = []
    for scenario in (good_then_broken, public_twice, unresolved, library_found_in_a_folder):
        scratch = tempfile.mkdtemp(prefix="kelor-make-")
        try:
            b = Build(args, scratch)
            scenario(b)
            problems += b.problems
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    if problems:
        print("\n".join(problems))
        return 1
    print("the Makefile builds, rebuilds nothing when nothing changed, and fails on a broken link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
