#!/usr/bin/env python3
"""Checks that Ninja reads kelor's dependency file as its depfile and links again when a file the
link read changes, and only then.

1. A build.ninja for a copy of examples/firmware whose runtime library is "installed" in lib/,
   with the rule read as a depfile of its own and through Ninja's deps log ("deps = gcc"): no
   work right after the build; a touched lib/rtl.lib (which only kelor's rule names) is work for
   one link; a library gone from the link and from the disk does not stop the build.
2. A library in a folder with a blank and '#', named with '$', below a folder with ':': Ninja
   parses the escaped names and links again when that library is touched.
3. The README's CMake snippet (section "Build systems", the cmake block as it stands there) on a
   copy of examples/firmware, configured with -G Ninja: a touched lib/rtl.lib is work for one
   link. Reported as skipped within the check when cmake is not installed.

  check_ninja.py --kelor PATH --tool=kelor-as=PATH
Exits with 77 (reported as skipped) when ninja is not installed.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_make import (Failure, firmware_copy, main_of, odd_tree, readme_block, rename_library, run,  # noqa: E402
                        touch)


NINJA_FILE = """kelor = {kelor}
rule link
  command = $kelor -f firmware.cmd -L lib --dependency-file=firmware.d
  depfile = firmware.d
{deps}
build firmware.abs firmware.m96: link firmware.cmd cstart.obj main.obj adc.obj
"""


def no_work(cwd, env):
    _, out = run(["ninja", "-n"], cwd, env)
    return "no work to do" in out


def relinks_after_touch(cwd, env, touched, output, what):
    touch(touched)
    if no_work(cwd, env):
        raise Failure("%s: Ninja has no work after %s was touched" % (what, touched))
    before = os.path.getmtime(output)
    run(["ninja"], cwd, env)
    if os.path.getmtime(output) <= before:
        raise Failure("%s: Ninja did not link %s again" % (what, output))
    if not no_work(cwd, env):
        raise Failure("%s: Ninja has work left after linking again" % what)


def check_build_ninja(tools, kelor, env, scratch):
    for deps in ("", "  deps = gcc"):
        what = "build.ninja with " + ("the deps log" if deps else "the depfile read each time")
        work = os.path.join(scratch, "deps" if deps else "depfile")
        firmware_copy(tools, env, work, True)
        open(os.path.join(work, "build.ninja"), "w").write(NINJA_FILE.format(kelor=kelor, deps=deps))
        run(["ninja"], work, env)
        if not no_work(work, env):
            raise Failure(what + ": work left right after the build")
        relinks_after_touch(work, env, os.path.join(work, "lib", "rtl.lib"), os.path.join(work, "firmware.abs"), what)
        rename_library(work)
        run(["ninja"], work, env)
        if not no_work(work, env):
            raise Failure(what + ": work left after the library was renamed")


def check_escaped_names(tools, kelor, env, scratch):
    _, build, library = odd_tree(tools, env, scratch)
    open(os.path.join(build, "build.ninja"), "w").write(
        "rule link\n  command = %s -f link.cmd --dependency-file=app.d\n  depfile = app.d\n  deps = gcc\n"
        "build app.abs app.m96: link link.cmd main.obj\n" % kelor)
    run(["ninja"], build, env)
    if not no_work(build, env):
        raise Failure("names needing escapes: work left right after the build")
    _, deps = run(["ninja", "-t", "deps", "app.abs"], build, env)
    if library not in deps:
        raise Failure("names needing escapes: Ninja's deps log lacks the library\n" + deps)
    relinks_after_touch(build, env, library, os.path.join(build, "app.abs"), "names needing escapes")


def check_readme_cmake(tools, kelor, env, scratch):
    if shutil.which("cmake") is None:
        print("skipped within the check: cmake is not installed, the README's CMake snippet is not tried")
        return
    source = os.path.join(scratch, "cmake-source")
    firmware_copy(tools, env, source, False)
    open(os.path.join(source, "CMakeLists.txt"), "w").write(readme_block("cmake"))
    out = os.path.join(scratch, "cmake-build")
    run(["cmake", "-G", "Ninja", "-S", source, "-B", out, "-DKELOR=" + kelor, "-DKELOR_AS=" + tools["kelor-as"]],
        scratch, env)
    _, built = run(["ninja"], out, env)
    if "Memory region" not in built:
        raise Failure("the README's CMake snippet: the link printed no memory usage\n" + built)
    if not no_work(out, env):
        raise Failure("the README's CMake snippet: work left right after the build")
    relinks_after_touch(out, env, os.path.join(source, "lib", "rtl.lib"), os.path.join(out, "firmware.abs"),
                        "the README's CMake snippet")


if __name__ == "__main__":
    sys.exit(main_of("ninja", "ninja-build", (check_build_ninja, check_escaped_names, check_readme_cmake), "kelor-ninja-"))
