#!/usr/bin/env python3
"""Checks kelor's memory usage summary (--print-memory-usage) against the segment map.

Each link below is made in a scratch folder with the summary asked for. Its print file's segment
map gives the segments placed (type, base, length; under INST the code side apart); the case gives
the memory ranges of the link. The used bytes of a range are counted here from the map alone, as
the union of the segments' addresses inside it (NULL segments occupy nothing; with INST, ROM and
ROMCODE ranges count the code side, the others the data side), and each summary line must be the
one this count gives: the range named ROM, ROM#2, ..., the sizes in B, KB or MB (KB or MB when a
whole number of them, 0 as "0 B"), the share with two decimals, rounded half up. The numbers of
kelor-hex --usage on the same output and the same controls must be the same.

  check_usage_against_map.py --kelor PATH --tool=kelor-as=PATH --tool=kelor-hex=PATH
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "..", "examples", "firmware"))
HEADING = "Memory region         Used Size  Region Size  %age Used"

SMALL = {
    "main.obj": """
module  MAIN main
segment REG relocatable size=4 align=1
segment OVRLY relocatable size=6 align=1
segment CODE relocatable size=0x30
segment CONST relocatable size=0x0A
segment DATA relocatable size=0x20 align=1
end
""",
    "lib.obj": """
module  LIB
segment OVRLY relocatable size=4 align=1
segment CODE base=0x2400 size=0x400
segment DATA base=0x1000 size=0x0400
end
""",
}

# code and data at the same addresses: separate spaces under INST
INST_MODULES = {
    "main.obj": """
module  MAIN main
segment CODE base=0x2000 size=0x100
segment CONST base=0x2100 size=0x10
segment DATA base=0x2000 size=0x40
segment REG relocatable size=8 align=1
end
""",
}

FAR = {
    "far.obj": """
module  FAR main
segment FARCODE relocatable size=0x400
segment FARCONST relocatable size=0x10
segment FARDATA relocatable size=0x100000
segment DATA relocatable size=0x10 align=1
end
""",
}


def firmware(folder):
    sources = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".o96"):
            sources[name[:-4]] = open(path, encoding="latin-1").read()
        elif name.endswith(".cmd"):
            sources[name] = open(path, encoding="latin-1").read()
    return sources


# (what, sources, kelor words, ranges as (kind, start, end) in the order of the summary)
CASES = [
    ("the firmware: overlays sharing registers, the stack and the heap in demanded ranges",
     firmware(EXAMPLE), ["-f", "firmware.cmd"],
     [("ROM", 0x2000, 0x7FFF), ("RAM", 0x400, 0x4FF), ("RAM", 0x600, 0x1EFF), ("REGISTERS", 0x1A, 0x1FF)]),
    ("the firmware's 16 MB variant: far code, data and constants",
     firmware(os.path.join(EXAMPLE, "far")), ["-f", "firmware.cmd"],
     [("ROM", 0xFF2000, 0xFFFFFF), ("RAM", 0x400, 0x4FF), ("RAM", 0x600, 0x1EFF), ("RAM", 0x10000, 0x17FFF),
      ("REGISTERS", 0x1A, 0xFF)]),
    ("the default map: register segments lie inside RAM too",
     SMALL, ["main.obj,", "lib.obj", "TO", "app.abs"],
     [("ROM", 0x2000, 0xFFFF), ("RAM", 0x1A, 0x1FFF), ("REGISTERS", 0x1A, 0xFF)]),
    ("ranges of every ROM kind, adjacent ranges as one, an unused range",
     SMALL, ["main.obj,", "lib.obj", "TO", "app.abs", "ROMCODE(2400H-27FFH)", "ROMDATA(3000H-33FFH)",
             "ROM(2000H-23FFH,2800H-2BFFH,2C00H-2FFFH,8000H-0FFFFH)", "RAM(100H-3FFH,1000H-17FFH)",
             "REGISTERS(1AH-0FFH)"],
     [("ROM", 0x2000, 0x23FF), ("ROM", 0x2800, 0x2FFF), ("ROM", 0x8000, 0xFFFF), ("ROMCODE", 0x2400, 0x27FF),
      ("ROMDATA", 0x3000, 0x33FF), ("RAM", 0x100, 0x3FF), ("RAM", 0x1000, 0x17FF), ("REGISTERS", 0x1A, 0xFF)]),
    ("INST: code and data in separate spaces at the same addresses",
     INST_MODULES, ["main.obj", "TO", "app.abs", "INST", "ROM(2000H-7FFFH)", "RAM(1AH-1FFFH,2000H-3FFFH)"],
     [("ROM", 0x2000, 0x7FFF), ("RAM", 0x1A, 0x3FFF), ("REGISTERS", 0x1A, 0xFF)]),
    ("a 24-bit model: ranges of whole megabytes",
     FAR, ["far.obj", "TO", "app.abs", "MODEL(NT-EF)", "ROM(0FF0000H-0FFFFFFH)", "RAM(1AH-1FFFH,100000H-1FFFFFH)"],
     [("ROM", 0xFF0000, 0xFFFFFF), ("RAM", 0x1A, 0x1FFF), ("RAM", 0x100000, 0x1FFFFF), ("REGISTERS", 0x1A, 0xFF)]),
]


class Failure(Exception):
    pass


def run(args, cwd, env):
    proc = subprocess.run(args, cwd=cwd, env=env, capture_output=True)
    if proc.returncode != 0:
        raise Failure("%s: status %d\n%s%s" % (" ".join(args), proc.returncode, proc.stdout.decode("latin-1"),
                                               proc.stderr.decode("latin-1")))
    return proc.stdout.decode("latin-1")


def print_name(words):
    """The print file: PRINT(name) of the command file, else the output's name with m96."""
    return "firmware.m96" if "firmware.cmd" in words else "app.m96"


def map_segments(print_text):
    """(type, base, length, code_side) of every segment line of the segment map."""
    lines = print_text.split("\n")
    start = next(k for k, line in enumerate(lines) if line.startswith("SEGMENT MAP FOR"))
    segments, code_side, empty = [], False, 0
    for line in lines[start + 1:]:
        empty = empty + 1 if line.strip() == "" else 0
        if empty == 2:
            break
        if line.strip() == "INST Segments:":
            code_side = True
            continue
        marker = line[:12].strip()
        m = re.match(r"\s*(\w+)\s+([0-9A-F]+)H\s+([0-9A-F]+)H", line[12:])
        if not m or marker not in ("", "**OVERLAP**") or m.group(1) == "TYPE":
            continue
        segments.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16), code_side))
    return segments


def used_bytes(segments, start, end, side):
    intervals = sorted((max(b, start), min(b + n - 1, end)) for t, b, n, c in segments
                       if t != "NULL" and n > 0 and (side is None or c == side) and b <= end and b + n - 1 >= start)
    used, last = 0, -1
    for first, final in intervals:
        first = max(first, last + 1)
        if first <= final:
            used += final - first + 1
            last = final
    return used


def size_text(n):
    if n and n % (1024 * 1024) == 0:
        return "%10d MB" % (n // (1024 * 1024))
    if n and n % 1024 == 0:
        return "%10d KB" % (n // 1024)
    return "%10d B " % n


def expected_lines(segments, ranges, inst):
    lines, seen = [], {}
    for kind, start, end in ranges:
        seen[kind] = seen.get(kind, 0) + 1
        name = kind if seen[kind] == 1 else "%s#%d" % (kind, seen[kind])
        side = (kind in ("ROM", "ROMCODE")) if inst else None
        used, size = used_bytes(segments, start, end, side), end - start + 1
        hundredths = (used * 10000 + size // 2) // size
        lines.append("%16s: %s%s%7d.%02d%%" % (name, size_text(used), size_text(size), hundredths // 100,
                                               hundredths % 100))
    return lines


def hex_usage_numbers(tools, work, env, words):
    """(used, size) per line of kelor-hex --usage with the link's own controls."""
    controls = words[words.index("TO") + 2:] if "TO" in words else words
    text = run([tools["kelor-hex"], "--usage", "app.abs" if "TO" in words else "firmware.abs"] + controls, work, env)
    return [(int(m.group(2)), int(m.group(1))) for m in re.finditer(r"^\w+\s+\S+\s+(\d+)\s+(\d+)\s+\d+\s+", text, re.M)]


def check_case(what, sources, words, ranges, kelor, tools, env):
    work = tempfile.mkdtemp(prefix="kelor-usage-")
    try:
        for name, text in sources.items():
            if name.endswith(".cmd"):
                open(os.path.join(work, name), "w", encoding="latin-1").write(text)
                continue
            open(os.path.join(work, name + ".o96"), "w", encoding="latin-1").write(text)
            run([tools["kelor-as"], name + ".o96", "-o", name], work, env)
        stdout = run([kelor] + words + ["--print-memory-usage"], work, env)
        summary = stdout.split("\n")
        start = summary.index(HEADING)
        printed = summary[start + 1:start + 1 + len(ranges)]
        segments = map_segments(open(os.path.join(work, print_name(words)), encoding="latin-1").read())
        inst = "INST" in words
        expected = expected_lines(segments, ranges, inst)
        if printed != expected or summary[start + 1 + len(ranges):] != [""]:
            raise Failure("%s: the summary differs from the segment map's count\nexpected:\n%s\nprinted:\n%s" %
                          (what, "\n".join(expected), "\n".join(summary[start:])))
        numbers = [(used_bytes(segments, s, e, (k in ("ROM", "ROMCODE")) if inst else None), e - s + 1)
                   for k, s, e in ranges]
        if "kelor-hex" in tools and hex_usage_numbers(tools, work, env, words) != numbers:
            raise Failure("%s: kelor-hex --usage counts otherwise: %s, not %s" %
                          (what, hex_usage_numbers(tools, work, env, words), numbers))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelor", required=True)
    ap.add_argument("--tool", action="append", default=[])
    args = ap.parse_args()
    tools = dict(t.split("=", 1) for t in args.tool)
    env = dict(os.environ, COPYRIGHT="QUORIST", SOURCE_DATE_EPOCH="0", VANCLIB="")
    failures = []
    for what, sources, words, ranges in CASES:
        try:
            check_case(what, sources, words, ranges, args.kelor, tools, env)
            print("ok: " + what)
        except Failure as f:
            failures.append(str(f))
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
