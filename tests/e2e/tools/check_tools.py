#!/usr/bin/env python3
"""Checks the conventions every program of the tool set keeps, for every program CTest passes in
(kelor and each --tool, so a tool added later is checked without an edit here):

  --help and --version    text on standard output, nothing on standard error, status 0;
  a usage error           status 2 from every tool (an unknown option, no arguments at all), the
                          tool's name and the hint to --help on standard error;
  a missing input         status 1;
  a file that is no OMF-96 (text, an ELF header, an empty file, a stub): every reader among the
                          tools says so ("not an OMF-96 object or library: first record ...") with
                          status 1 and writes nothing, while kelor keeps its numbered messages;
  an extracted member     links as the library member it came from, byte for byte;
  a link that gave errors writes a module that kelor-hex refuses (status 1, nothing written)
                          unless --allow-errors, which converts it with a warning.

  check_tools.py --kelor PATH --tool=NAME=PATH...
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

NOT_OMF = "not an OMF-96 object or library: first record "

# Files that are no OMF-96; the names suit the file layer's rules for object names.
NOT_OMF_FILES = {
    "text.obj": b"hello, this is a text file\n",
    "elf.obj": b"\x7fELF\x02\x01\x01\x00" + bytes(56),
    "empty.obj": b"",
    "stub.obj": b"\x02\x05",
}

# How each reader among the tools is given one input file: (tool, arguments before it, after it,
# a file the run must not leave behind).
READERS = [
    ("kelor-dump", [], [], None),
    ("kelor-dump", ["-h"], [], None),
    ("kelor-hex", ["-o", "image.hex"], [], "image.hex"),
    ("kelor-lib", ["-t"], [], None),
    ("kelor-lib", ["t"], [], None),
    ("kelor-lib", ["--publics"], [], None),
    ("kelor-lib", ["-o", "out.lib"], [], "out.lib"),
    ("kelor-lib", ["r", "out.lib"], [], "out.lib"),
]

LIBRARY = """library
module MAIN main
segment CODE relocatable size=4 bytes=EF 00 00 F0
extern  HELPER
public  START CODE+0
fixup   CODE+1 rel16 HELPER
end
module HELPER
segment CODE relocatable size=2 bytes=F0 F0
public  HELPER CODE+0
end
"""


# An SJMP (11-bit displacement) to a target beyond its reach: error 112, the module is written
# marked erroneous.
OUT_OF_REACH = """module MAIN main
segment CODE base=0x2080 size=2 bytes=20 00
extern  FAR
fixup   CODE+0 sjmp FAR
end
module FAR
segment CODE base=0x7000 size=1 bytes=F0
public  FAR CODE+0x7000
end
"""


def run(program, args, cwd, env):
    return subprocess.run([program] + args, cwd=cwd, env=env, capture_output=True, timeout=60)


def text(b):
    return b.decode("latin-1")


class Checker:
    def __init__(self, programs, scratch):
        self.programs = programs
        self.scratch = scratch
        self.problems = []
        self.env = dict(os.environ, SOURCE_DATE_EPOCH="0", VANCLIB="", TMPDIR=scratch)
        self.env.pop("COPYRIGHT", None)  # the banner would show: --help and --version must not show it

    def expect(self, condition, what):
        if not condition:
            self.problems.append(what)

    def informational(self):
        for name, program in self.programs.items():
            for word in ("--help", "--version"):
                p = run(program, [word], self.scratch, self.env)
                out = text(p.stdout)
                label = "%s %s" % (name, word)
                self.expect(p.returncode == 0, "%s: status %d, not 0" % (label, p.returncode))
                self.expect(p.stderr == b"", "%s: standard error is not empty: %r" % (label, text(p.stderr)))
                if word == "--help":
                    self.expect(out.startswith("Usage: " + name + " "), "%s: no usage line of %s: %r" % (label, name, out[:80]))
                else:
                    first = out.split("\n")[0]
                    self.expect(" v" in first and "Build" in first, "%s: no version line: %r" % (label, first))
                    if name != "kelor":
                        self.expect(first.startswith(name + " "), "%s: the version line does not name the tool: %r" % (label, first))

    def usage_errors(self):
        for name, program in self.programs.items():
            if name == "kelor":
                continue  # the linker's statuses are its own: 1 for every failure
            for args in (["--no-such-option"], []):
                p = run(program, args, self.scratch, self.env)
                label = "%s %s" % (name, " ".join(args) or "(no arguments)")
                err = text(p.stderr)
                self.expect(p.returncode == 2, "%s: status %d, not 2" % (label, p.returncode))
                self.expect(p.stdout == b"", "%s: standard output is not empty" % label)
                self.expect(err.startswith(name + ": ") and "--help" in err, "%s: no message naming the tool and --help: %r" % (label, err))

    def missing_inputs(self):
        cases = [("kelor-as", ["nosuch.o96"]), ("kelor-dump", ["nosuch.obj"]), ("kelor-hex", ["nosuch.abs"]),
                 ("kelor-lib", ["-t", "nosuch.lib"]), ("kelor-lib", ["x", "nosuch.lib"]), ("kelor", ["nosuch.obj"])]
        for name, args in cases:
            if name not in self.programs:
                continue
            p = run(self.programs[name], args, self.scratch, self.env)
            self.expect(p.returncode == 1, "%s %s: status %d, not 1" % (name, " ".join(args), p.returncode))

    def not_omf(self):
        for file_name, data in NOT_OMF_FILES.items():
            for tool, before, after, product in READERS:
                if tool not in self.programs:
                    continue
                work = tempfile.mkdtemp(dir=self.scratch)
                with open(os.path.join(work, file_name), "wb") as f:
                    f.write(data)
                args = before + [file_name] + after
                p = run(self.programs[tool], args, work, self.env)
                label = "%s %s (%s)" % (tool, " ".join(args), file_name)
                err = text(p.stderr)
                self.expect(p.returncode == 1, "%s: status %d, not 1" % (label, p.returncode))
                self.expect(err.startswith("%s: %s: %s" % (tool, file_name, NOT_OMF)), "%s: not said so: %r" % (label, err))
                self.expect(p.stdout == b"", "%s: standard output is not empty" % label)
                self.expect(product is None or not os.path.exists(os.path.join(work, product)),
                            "%s: %s was written" % (label, product))
            # the linker keeps its own numbered messages for the same files
            p = run(self.programs["kelor"], [file_name], work, self.env)
            err = text(p.stderr)
            self.expect(p.returncode == 1 and "FATAL" in err and NOT_OMF not in err,
                        "kelor %s: status %d, %r" % (file_name, p.returncode, err))

    def extracted_links_the_same(self):
        work = tempfile.mkdtemp(dir=self.scratch)
        with open(os.path.join(work, "rt.lib.o96"), "w") as f:
            f.write(LIBRARY)
        steps = [
            ("kelor-as", ["rt.lib.o96"]),
            ("kelor-lib", ["x", "rt.lib"]),
            ("kelor", ["rt.lib(MAIN,HELPER)", "TO", "lib.abs", "NOPRINT"]),
            ("kelor", ["MAIN.obj,", "HELPER.obj", "TO", "obj.abs", "NOPRINT"]),
        ]
        for name, args in steps:
            p = run(self.programs[name], args, work, self.env)
            if p.returncode != 0:
                self.problems.append("%s %s: status %d: %s" % (name, " ".join(args), p.returncode, text(p.stderr)))
                return
        with open(os.path.join(work, "lib.abs"), "rb") as a, open(os.path.join(work, "obj.abs"), "rb") as b:
            self.expect(a.read() == b.read(), "the link of the extracted members differs from the link of the library's")

    def erroneous_link_refused(self):
        work = tempfile.mkdtemp(dir=self.scratch)
        with open(os.path.join(work, "app.obj.o96"), "w") as f:
            f.write(OUT_OF_REACH)
        run(self.programs["kelor-as"], ["app.obj.o96"], work, self.env)
        p = run(self.programs["kelor"], ["app.obj", "TO", "app.abs", "NOPRINT"], work, self.env)
        self.expect(p.returncode == 1 and "ERROR 112" in text(p.stderr), "the out-of-reach link: %r" % text(p.stderr))
        p = run(self.programs["kelor-hex"], ["app.abs"], work, self.env)
        self.expect(p.returncode == 1 and "marks the link erroneous" in text(p.stderr),
                    "kelor-hex of an erroneous link: status %d, %r" % (p.returncode, text(p.stderr)))
        self.expect(not os.path.exists(os.path.join(work, "app.hex")), "kelor-hex wrote an image of an erroneous link")
        p = run(self.programs["kelor-hex"], ["--allow-errors", "app.abs"], work, self.env)
        self.expect(p.returncode == 0 and "warning" in text(p.stderr) and os.path.exists(os.path.join(work, "app.hex")),
                    "kelor-hex --allow-errors: status %d, %r" % (p.returncode, text(p.stderr)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelor", required=True)
    ap.add_argument("--tool", action="append", default=[])
    args = ap.parse_args()
    programs = {"kelor": args.kelor}
    programs.update(dict(t.split("=", 1) for t in args.tool))
    for needed in ("kelor-as", "kelor-dump", "kelor-lib", "kelor-hex"):
        if needed not in programs:
            print("skipped: no %s given (--tool=%s=PATH)" % (needed, needed))
            return 77
    scratch = tempfile.mkdtemp(prefix="kelor-tools-")
    try:
        c = Checker(programs, scratch)
        c.informational()
        c.usage_errors()
        c.missing_inputs()
        c.not_omf()
        c.extracted_links_the_same()
        c.erroneous_link_refused()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if c.problems:
        print("\n".join(c.problems))
        return 1
    print("checked: %s" % ", ".join(sorted(programs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
