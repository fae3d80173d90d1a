#!/usr/bin/env python3
"""Checks that make reads kelor's dependency file back and links again when a file the link read
changes, and only then.

1. The README's Makefile (section "Build systems", the make block as it stands there) builds a
   copy of examples/firmware whose runtime library is "installed" in lib/: the rule kelor writes
   is exactly the expected one; the build is then up to date; a touched lib/rtl.lib (which only
   kelor's rule names) makes it out of date, and one make links again; a library that is gone
   from the link and from the disk does not stop make (each prerequisite has an empty rule).
2. A link whose library lies in a folder with a blank and '#', named with '$', below a folder
   with ':' (written as an absolute name, since it lies outside the build folder): make parses
   the escaped names and re-links when that library is touched.

  check_make.py --kelor PATH --tool=kelor-as=PATH
Exits with 77 (reported as skipped) when make is not installed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
EXAMPLE = os.path.join(ROOT, "examples", "firmware")

FIRMWARE_RULE = """firmware.abs firmware.m96: \\
  firmware.cmd \\
  cstart.obj \\
  main.obj \\
  adc.obj \\
  lib/rtl.lib

firmware.cmd:

cstart.obj:

main.obj:

adc.obj:

lib/rtl.lib:
"""

ODD_MAIN = """
module  MAIN main
segment CODE relocatable size=4 bytes=EF 00 00 F0
extern  HELPER
public  START CODE+0
fixup   CODE+1 rel16 HELPER
end
"""
ODD_LIB = """
library
module  HELPER
segment CODE relocatable size=1 bytes=F0
public  HELPER CODE+0
end
"""


class Failure(Exception):
    pass


def readme_block(language):
    """The first fenced block of that language in the README's "Build systems" section."""
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    section = text[text.index("\n## Build systems\n"):]
    m = re.search(r"^```" + language + r"\n(.*?)^```$", section, re.S | re.M)
    if not m:
        raise Failure("README.md has no %s block under \"Build systems\"" % language)
    return m.group(1)


def run(args, cwd, env, expect=0):
    proc = subprocess.run(args, cwd=cwd, env=env, capture_output=True)
    out = proc.stdout.decode("latin-1") + proc.stderr.decode("latin-1")
    if expect is not None and proc.returncode != expect:
        raise Failure("%s in %s: status %d, expected %d\n%s" % (" ".join(args), cwd, proc.returncode, expect, out))
    return proc.returncode, out


def touch(path):
    """A new time for the file, later than that of every file the last build wrote (file times may
    count whole seconds only)."""
    time.sleep(1.1)
    os.utime(path, None)


def up_to_date(make, cwd, env):
    status, out = run(make + ["-q"], cwd, env, expect=None)
    if status not in (0, 1):
        raise Failure("make -q in %s: status %d\n%s" % (cwd, status, out))
    return status == 0


def relinks_after_touch(make, cwd, env, touched, output, what):
    touch(touched)
    if up_to_date(make, cwd, env):
        raise Failure("%s: make takes the build as up to date after %s was touched" % (what, touched))
    before = os.path.getmtime(output)
    run(make, cwd, env)
    if os.path.getmtime(output) <= before:
        raise Failure("%s: make did not link %s again" % (what, output))
    if not up_to_date(make, cwd, env):
        raise Failure("%s: make is not up to date after linking again" % what)


def firmware_copy(tools, env, work, with_objects):
    """The example's sources in work (assembled too when asked), its library "installed" in lib/."""
    os.makedirs(os.path.join(work, "lib"))
    for name in os.listdir(EXAMPLE):
        if name.endswith(".obj.o96") or name == "firmware.cmd":
            shutil.copyfile(os.path.join(EXAMPLE, name), os.path.join(work, name))
            if with_objects and name.endswith(".o96"):
                run([tools["kelor-as"], name], work, env)
    run([tools["kelor-as"], os.path.join(EXAMPLE, "rtl.lib.o96"), "-o", os.path.join(work, "lib", "rtl.lib")], work, env)


def rename_library(work):
    """lib/rtl.lib becomes lib/rt2.lib, on disk and in the command file: the old name is gone."""
    os.rename(os.path.join(work, "lib", "rtl.lib"), os.path.join(work, "lib", "rt2.lib"))
    cmd = os.path.join(work, "firmware.cmd")
    text = open(cmd).read().replace("rtl.lib", "rt2.lib")
    open(cmd, "w").write(text)


def odd_tree(tools, env, scratch):
    """A build folder below a folder with ':', and a library with '$' in a folder with a blank and
    '#' beside it, which the command file reaches through SEARCHLIB. Returns (top, build, library)."""
    top = os.path.join(scratch, "odd:dir")
    build = os.path.join(top, "build")
    libdir = os.path.join(top, "lib dir#1")
    os.makedirs(build)
    os.makedirs(libdir)
    for name, text, where in (("main.obj", ODD_MAIN, build), ("rt$x.lib", ODD_LIB, libdir)):
        source = os.path.join(scratch, "source.o96")
        open(source, "w").write(text)
        # the folder's own ':' cannot stand in a name the tools are given, only in the current folder
        run([tools["kelor-as"], source, "-o", name], where, env)
    open(os.path.join(build, "link.cmd"), "w").write('main.obj, rt$x.lib TO app.abs\nSEARCHLIB("../lib dir#1")\n')
    return top, build, os.path.join(libdir, "rt$x.lib")


def check_readme_makefile(tools, kelor, env, scratch):
    work = os.path.join(scratch, "firmware")
    firmware_copy(tools, env, work, False)
    open(os.path.join(work, "Makefile"), "w").write(readme_block("make"))
    make = ["make", "KELOR=" + kelor, "KELOR_AS=" + tools["kelor-as"]]
    _, out = run(make, work, env)
    if "Memory region" not in out:
        raise Failure("the README's Makefile: the link printed no memory usage\n" + out)
    # what make does with the rule is checked first, its exact text at the end
    rule = open(os.path.join(work, "firmware.d")).read()
    if not up_to_date(make, work, env):
        raise Failure("the README's Makefile: not up to date right after the build")
    relinks_after_touch(make, work, env, os.path.join(work, "lib", "rtl.lib"), os.path.join(work, "firmware.abs"),
                        "the README's Makefile")
    relinks_after_touch(make, work, env, os.path.join(work, "firmware.cmd"), os.path.join(work, "firmware.abs"),
                        "the README's Makefile")
    rename_library(work)
    run(make, work, env)
    if "lib/rt2.lib" not in open(os.path.join(work, "firmware.d")).read():
        raise Failure("the README's Makefile: the rule does not name the renamed library")
    if rule != FIRMWARE_RULE:
        raise Failure("the README's Makefile: firmware.d differs:\n%s\nexpected:\n%s" % (rule, FIRMWARE_RULE))


def check_escaped_names(tools, kelor, env, scratch):
    top, build, library = odd_tree(tools, env, scratch)
    open(os.path.join(build, "Makefile"), "w").write(
        "app.abs: link.cmd main.obj\n\t$(KELOR) -f link.cmd --dependency-file=app.d\n\n-include app.d\n")
    make = ["make", "KELOR=" + kelor]
    run(make, build, env)
    rule = open(os.path.join(build, "app.d")).read()
    if not up_to_date(make, build, env):
        raise Failure("names needing escapes: not up to date right after the build\n" + rule)
    relinks_after_touch(make, build, env, library, os.path.join(build, "app.abs"), "names needing escapes")
    escaped = top.replace(":", "\\:") + "/lib\\ dir\\#1/rt$$x.lib"
    if "\n  %s\n\n" % escaped not in rule or "\n%s:\n" % escaped not in rule:
        raise Failure("names needing escapes: the rule does not name %s\n%s" % (escaped, rule))


def main_of(program, package, checks, prefix):
    """A check script's command line: skipped when the build program is missing, else the checks in
    turn in a scratch folder, each given (tools, kelor, env, scratch)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelor", required=True)
    ap.add_argument("--tool", action="append", default=[])
    args = ap.parse_args()
    tools = dict(t.split("=", 1) for t in args.tool)
    if shutil.which(program) is None:
        print("skipped: %s is not installed (Debian package %s)" % (program, package))
        return SKIPPED
    env = dict(os.environ, COPYRIGHT="QUORIST", SOURCE_DATE_EPOCH="0", VANCLIB="")
    env.pop("MAKEFLAGS", None)
    env.pop("MFLAGS", None)
    scratch = tempfile.mkdtemp(prefix=prefix)
    try:
        for check in checks:
            check(tools, os.path.abspath(args.kelor), env, scratch)
            print("ok: " + check.__name__)
    except Failure as f:
        print("FAILED: %s" % f)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main_of("make", "make", (check_readme_makefile, check_escaped_names), "kelor-make-"))
