#!/usr/bin/env python3
"""Checks the images of kelor-hex with an independent, widely used tool: srecord.

For each located module below, every image kelor-hex makes (Intel HEX with linear and segment
addresses, S-records of the chosen and of a forced width, raw binary, filled images) must be read
by srec_cat without a complaint and be equal, by srec_cmp, to the module's contents as kelor-dump
shows them, assembled into a reference image by srec_cat itself from one binary piece per Content
record. One module is the output of a real link of kelor.

  check_images.py --tool=NAME=PATH ...   (kelor-as, kelor-dump, kelor-hex and kelor are needed)
Exits with 77 (reported as skipped) when srec_cat or srec_cmp is not installed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77

MODULES = {
    # code and constants with gaps between them, 16-bit addresses
    "app16.abs": """
Mod_Hdr name=APP16 translator=0xE9
Seg_Def
  seg CONST base=0x2000 size=0x0008
  seg CODE base=0x2080 size=0x0014
  seg CODE base=0xFFF0 size=0x0010
Content seg=CONST offset=0x2000
  data 80 20 80 20 80 20 80 20
Content seg=CODE offset=0x2080
  data A1 00 01 18 EF 0B 00 A1 34 12 1C C7 1C 00 02 27
  data FE FD FC FB
Content seg=CODE offset=0xFFF0
  data 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F
Mod_End main=1
""",
    # 24-bit addresses: constants across two 64 KB boundaries, code at the top of memory
    "far24.abs": """
Mod_Hdr name=FAR24 translator=0xE9
Seg_Def
  seg FARCONST base=0x1FFFA size=0x10010
  seg FARCODE base=0xFFFFF0 size=0x0010
Content seg=FARCONST offset=0x1FFFA
  data 00 11 22 33 44 55 66 77 88 99 AA BB
Content seg=FARCONST offset=0x2FFFE
  data C0 C1 C2 C3 C4 C5 C6 C7
Content seg=FARCODE offset=0xFFFFF0
  data E7 FD 00 F0 E7 FD 00 F0 E7 FD 00 F0 E7 FD 00 F0
Mod_End main=1
""",
    # contents below 1 MB only, so that segment addresses reach them
    "seg20.abs": """
Mod_Hdr name=SEG20 translator=0xE9
Seg_Def
  seg FARCODE base=0xEFFF8 size=0x10010
Content seg=FARCODE offset=0xEFFF8
  data 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F
Content seg=FARCODE offset=0xFFFF8
  data 20 21 22 23 24 25 26 27
Mod_End
""",
    "empty.abs": """
Mod_Hdr name=EMPTY translator=0xE9
Mod_End
""",
}

# object modules that kelor links and locates; its output is converted like the others: its
# contents hold a call and a word operand that the link patched
LINKED_INPUTS = {
    "main.obj": """
module  MAIN main
segment CODE relocatable size=6 bytes=EF 00 00 C8 00 00
segment CONST base=0x2000 size=4 bytes=DE AD BE EF
segment DATA relocatable size=2
extern  PUTCH
public  START CODE+0
public  COUNT DATA+0
fixup   CODE+1 rel16 PUTCH
fixup   CODE+4 word DATA
end
""",
    "io.obj": """
module  IO
segment CODE relocatable size=2 bytes=F0 00
public  PUTCH CODE+0
end
""",
}


class Failure(Exception):
    pass


def run(args, cwd, expect_status=0):
    proc = subprocess.run(args, cwd=cwd, capture_output=True)
    if proc.returncode != expect_status:
        raise Failure("%s: status %d\n%s%s" % (" ".join(args), proc.returncode, proc.stdout.decode("latin-1"),
                                               proc.stderr.decode("latin-1")))
    return proc


def dump_of(tools, work, module):
    return run([tools["kelor-dump"], module], work).stdout.decode("latin-1")


def module_name(tools, work, module):
    m = re.search(r"^Mod_Hdr name=(\S+)", dump_of(tools, work, module), re.M)
    return m.group(1) if m else ""


def dumped_contents(tools, work, module):
    """The Content records of the dump: (address, bytes) in file order."""
    contents = []
    for line in dump_of(tools, work, module).split("\n"):
        m = re.match(r"Content seg=(\S+) offset=0x([0-9A-F]+)", line)
        if m:
            if m.group(1).startswith("rel:"):
                raise Failure("%s: relocatable contents in a located module" % module)
            contents.append([int(m.group(2), 16), bytearray()])
        elif line.startswith("  data ") and contents:
            contents[-1][1] += bytes(int(b, 16) for b in line.split()[1:])
    return contents


def reference(tools, work, module):
    """srec_cat assembles the dumped contents into a reference S-record file; its arguments."""
    contents = dumped_contents(tools, work, module)
    if not contents:
        return None, None
    args = ["srec_cat"]
    for k, (address, data) in enumerate(contents):
        piece = "%s.piece%d" % (module, k)
        with open(os.path.join(work, piece), "wb") as f:
            f.write(data)
        args += [piece, "-binary", "-offset", "0x%X" % address]
    ref = module + ".ref.srec"
    run(args + ["-o", ref, "-motorola"], work)
    low = min(a for a, _ in contents)
    high = max(a + len(d) for a, d in contents)
    return [ref, "-motorola"], (low, high)


def check_read(work, image, fmt):
    """srec_cat reads the image with checksums checked and says nothing about it."""
    proc = run(["srec_cat", image, fmt, "-o", "/dev/null", "-motorola"], work)
    if proc.stderr:
        raise Failure("srec_cat complains about %s:\n%s" % (image, proc.stderr.decode("latin-1")))


def check_read_empty(work, image, fmt):
    """An image of no contents: srec_cat finds valid records and no data in them, and says only that."""
    proc = subprocess.run(["srec_cat", image, fmt, "-o", "/dev/null", "-motorola"], cwd=work, capture_output=True)
    complaints = [l for l in proc.stderr.decode("latin-1").split("\n") if l]
    if not complaints or not all(l.endswith("file contains no data") for l in complaints):
        raise Failure("srec_cat on the empty image %s:\n%s" % (image, "\n".join(complaints)))


def check_equal(work, left, right, what):
    proc = subprocess.run(["srec_cmp"] + left + right, cwd=work, capture_output=True)
    if proc.returncode != 0:
        raise Failure("%s: %s and %s differ\n%s%s" % (what, " ".join(left), " ".join(right),
                                                        proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")))


def images_of(module, extent):
    """(file, kelor-hex options, srecord format and filters, filled range or None)."""
    stem = module[:-4]
    out = [
        (stem + ".hex", [], ["-intel"], None),
        (stem + ".s28", ["--format=srec", "--record-size=32"], ["-motorola"], None),
        (stem + ".s37", ["--format=srec", "--srec-type=3"], ["-motorola"], None),
        (stem + ".w.hex", ["--record-size=255"], ["-intel"], None),
    ]
    if extent is None or extent[1] <= 0x100000:
        out.append((stem + ".seg.hex", ["--ihex-address=segment"], ["-intel"], None))
    if extent is not None:
        low, high = extent
        out.append((stem + ".bin", [], ["-binary", "-offset", "0x%X" % low], (low, high, 0xFF)))
        wide = (max(low - 0x10, 0), min(high + 0x10, 0x1000000), 0x5A)
        out.append((stem + ".range.bin", ["--range=0x%X-0x%X" % (wide[0], wide[1] - 1), "--fill=5AH"],
                    ["-binary", "-offset", "0x%X" % wide[0]], wide))
        out.append((stem + ".fill.hex", ["--range=0x%X-0x%X" % (wide[0], wide[1] - 1), "--fill=5AH"], ["-intel"], wide))
    return out


def check_module(tools, work, module):
    ref, extent = reference(tools, work, module)
    first = None
    for image, options, fmt, filled in images_of(module, extent):
        run([tools["kelor-hex"]] + options + ["-o", image, module], work)
        if extent is None:
            check_read_empty(work, image, fmt[0])
            continue
        if not fmt[0] == "-binary":
            check_read(work, image, fmt[0])
        expected = ref if filled is None else ref + ["-fill", "0x%02X" % filled[2], "0x%X" % filled[0], "0x%X" % filled[1]]
        check_equal(work, [image] + fmt, expected, module)
        if filled is None:
            if first is None:
                first = [image] + fmt
            else:
                check_equal(work, first, [image] + fmt, module)
    if extent is not None:
        info = run(["srec_info", module[:-4] + ".s28", "-motorola"], work).stdout.decode("latin-1")
        name = module_name(tools, work, module)
        if 'Header: "%s"' % name not in info:
            raise Failure("%s: the S0 header does not name the module:\n%s" % (module, info))


def link(tools, work):
    for name, text in LINKED_INPUTS.items():
        with open(os.path.join(work, name + ".o96"), "w") as f:
            f.write(text)
        run([tools["kelor-as"], name + ".o96"], work)
    env = dict(os.environ, COPYRIGHT="QUORIST", TMPDIR=work, SOURCE_DATE_EPOCH="0", VANCLIB="")
    proc = subprocess.run([tools["kelor"], "main.obj,", "io.obj", "TO", "linked.abs", "NOPRINT"], cwd=work, env=env,
                          capture_output=True)
    if proc.returncode != 0:
        raise Failure("the link failed:\n%s%s" % (proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")))
    if not dumped_contents(tools, work, "linked.abs"):
        raise Failure("the link wrote no contents")
    return "linked.abs"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", action="append", default=[])
    ap.add_argument("--kelor")
    args = ap.parse_args()
    tools = dict(t.split("=", 1) for t in args.tool)
    if args.kelor:
        tools["kelor"] = args.kelor
    missing = [p for p in ("srec_cat", "srec_cmp", "srec_info") if shutil.which(p) is None]
    if missing:
        print("skipped: %s not installed (Debian package srecord)" % ", ".join(missing))
        return SKIPPED
    work = tempfile.mkdtemp(prefix="kelor-hex-")
    checked = 0
    try:
        for name, text in MODULES.items():
            with open(os.path.join(work, name + ".o96"), "w") as f:
                f.write(text)
            run([tools["kelor-as"], name + ".o96"], work)
        names = list(MODULES) + [link(tools, work)]
        for name in names:
            check_module(tools, work, name)
            checked += 1
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d modules: every image read by srec_cat and equal to the dumped contents" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
