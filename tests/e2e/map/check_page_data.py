#!/usr/bin/env python3
"""Compares what kelor-map's pages say with what the link itself printed, for the example firmware
and its 16 MB variant (examples/firmware, examples/firmware/far), linked in the run:

- one box per segment of the print file's segment map, in its order, with its type, base,
  length and module;
- the totals per range exactly as kelor-hex --usage prints them for the same module and ranges;
- the bytes per module and segment type, and the largest ten segments, as the segment map adds
  them up;
- the page replaces a symbolic link in its place instead of writing through it;
- for a comparison of the example with a link of it whose stack and heap differ: the changes on
  standard output and in the page's table, as the two print files add them up, and the totals
  per range of both links as kelor-hex --usage prints them.

  check_page_data.py --kelor PATH --tool=NAME=PATH ...   (kelor-as, kelor-hex, kelor-map)
"""
import collections
import os
import re
import sys

sys.dont_write_bytecode = True  # the helper beside this script stays as it is in the source tree
import mapcheck as mc  # noqa: E402


def usage_rows(tools, work, module, command):
    """The rows of kelor-hex --usage, split into fields, and its outside line (or None)."""
    text = mc.run([tools["kelor-hex"], "--usage", module, "-f", command], work).stdout.decode("latin-1")
    lines = text.split("\n")
    rows = [l.split() for l in lines[3:] if l.strip() and not l.startswith("OUTSIDE")]
    outside = [l for l in lines if l.startswith("OUTSIDE")]
    return rows, outside[0] if outside else None


def bytes_per_module(listed):
    totals = collections.Counter()
    counts = collections.Counter()
    for s in listed:
        if s["type"] != "NULL":
            totals[(mc.label(s["module"], s["type"]), s["type"])] += s["size"]
            counts[mc.label(s["module"], s["type"])] += 1
    return totals, counts


def check_module_table(page, listed, what):
    expected, counts = bytes_per_module(listed)
    table = page.table("modules")
    head = table["head"][0]
    types = head[1:-2]
    if head[0] != "MODULE" or head[-2:] != ["TOTAL", "SEGMENTS"]:
        raise mc.Failure("%s: unexpected heading of the module table: %s" % (what, head))
    got, got_counts = collections.Counter(), {}
    for row in table["body"]:
        cells = [int(c) for c in row[1:]]
        for t, n in zip(types, cells):
            if n:
                got[(row[0], t)] = n
        if cells[-2] != sum(cells[:-2]):
            raise mc.Failure("%s: the total of %s is not the sum of its types: %s" % (what, row[0], row))
        got_counts[row[0]] = cells[-1]
    if got != expected or got_counts != dict(counts):
        raise mc.Failure("%s: bytes per module and type differ from the segment map:\n  page  %s\n  print %s"
                         % (what, sorted(got.items()), sorted(expected.items())))


def check_largest(page, listed, what):
    body = page.table("largest")["body"]
    expected = sorted((s["size"] for s in listed if s["type"] != "NULL"), reverse=True)[:10]
    got = [int(r[4]) for r in body]
    if got != expected:
        raise mc.Failure("%s: the largest segments %s, the segment map's %s" % (what, got, expected))
    for r in body:
        if not any(mc.label(s["module"], s["type"]) == r[1] and s["type"] == r[2] and s["size"] == int(r[4]) for s in listed):
            raise mc.Failure("%s: the largest segment %s is not in the segment map" % (what, r))


def check_map(tools, variant, work):
    what = "examples/firmware/" + variant if variant else "examples/firmware"
    command = mc.link_example(tools, variant, work)
    # a symbolic link where the page goes is replaced, never written through
    victim = os.path.join(work, "victim.txt")
    with open(victim, "w") as f:
        f.write("not a page\n")
    os.symlink(victim, os.path.join(work, "firmware.html"))
    mc.run([tools["kelor-map"], "firmware.abs", "-f", command], work)
    if mc.read(victim) != "not a page\n" or os.path.islink(os.path.join(work, "firmware.html")):
        raise mc.Failure("%s: the page was written through the symbolic link in its place" % what)
    page = mc.Page(mc.read(os.path.join(work, "firmware.html")))
    listed = mc.print_segment_map(mc.read(os.path.join(work, "firmware.m96")))
    mc.compare_segments(page.segments(), listed, what)
    rows, outside = usage_rows(tools, work, "firmware.abs", command)
    if page.table("totals")["body"] != rows:
        raise mc.Failure("%s: totals per range\n  page  %s\n  usage %s" % (what, page.table("totals")["body"], rows))
    if page.texts.get("outside") != outside:
        raise mc.Failure("%s: outside the ranges: page %r, usage %r" % (what, page.texts.get("outside"), outside))
    check_module_table(page, listed, what)
    check_largest(page, listed, what)
    return len(listed)


# A module of the variant link that the example does not have: constants and data, types that
# every model allows.
EXTRA_MODULE = """module  EXTRA
segment CONST relocatable size=16 bytes=00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F
segment DATA relocatable size=4
end
"""


def variant_command(tools, work, command_text, listed):
    """The example's command file with another stack size and one more module, EXTRA."""
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "extra.obj.o96"), "w") as f:
        f.write(EXTRA_MODULE)
    mc.run([tools["kelor-as"], "extra.obj.o96", "-o", "extra.obj"], work)
    stack = sum(s["size"] for s in listed if s["type"] == "STACK")
    new_size = stack // 2 & ~1 if stack >= 16 else stack + 16
    lines = command_text.split("\n")
    first = next(k for k, l in enumerate(lines) if l.strip() and l.lstrip()[0] not in "#!")
    lines[first] = "extra.obj, " + lines[first]
    text = "\n".join(lines)
    if re.search(r"(?i)STACKSIZE\(", text):
        return re.sub(r"(?i)STACKSIZE\([^)]*\)", "STACKSIZE(%XH)" % new_size, text)
    return text + "\nSTACKSIZE(%XH)\n" % new_size


def expected_changes(old_listed, new_listed):
    old, _ = bytes_per_module(old_listed)
    new, _ = bytes_per_module(new_listed)
    rows = []
    for key in set(old) | set(new):
        o, n = old.get(key), new.get(key)
        kind = "appeared" if o is None else "vanished" if n is None else "grew" if n > o else "shrank" if n < o else "unchanged"
        rows.append((key[0], key[1], o or 0, n or 0, kind))
    rows.sort(key=lambda r: (r[4] == "unchanged", -abs(r[3] - r[2]), r[0], r[1]))
    return rows


def summary_changes(text):
    """The change lines of the summary: (module, type, old, new, kind); '-' counts as 0."""
    lines = text.split("\n")
    start = next(k for k, l in enumerate(lines) if l.startswith("MODULE"))
    out = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        f = line.split()
        out.append((f[0], f[1], int(f[2]) if f[2] != "-" else 0, int(f[3]) if f[3] != "-" else 0, f[5]))
        if int(f[4]) != out[-1][3] - out[-1][2]:
            raise mc.Failure("the delta of %s is not new minus old" % line)
    return out


def check_comparison(tools, work, command, old, new):
    """kelor-map --diff of two links, each (folder, segment map); returns the number of changes."""
    (old_dir, old_listed), (new_dir, new_listed) = old, new
    old_abs, new_abs = old_dir + "/firmware.abs", new_dir + "/firmware.abs"
    proc = mc.run([tools["kelor-map"], "--diff", "-o", "diff.html", old_abs, new_abs, "-f", command], work)
    text = proc.stdout.decode("latin-1")
    expected = expected_changes(old_listed, new_listed)
    changed = [r for r in expected if r[4] != "unchanged"]
    if summary_changes(text) != changed:
        raise mc.Failure("the summary's changes differ from the print files':\n%s\nexpected %s" % (text, changed))
    old_total, new_total = sum(r[2] for r in expected), sum(r[3] for r in expected)
    if not re.search(r"(?m)^TOTAL\s+%d\s+%d\s+%s$" % (old_total, new_total, re.escape("%+d" % (new_total - old_total))), text):
        raise mc.Failure("the summary's TOTAL line is not %d %d:\n%s" % (old_total, new_total, text))
    old_rows, _ = usage_rows(tools, work, old_abs, command)
    new_rows, _ = usage_rows(tools, work, new_abs, command)
    lines = text.split("\n")
    heading = next(k for k, l in enumerate(lines) if re.match(r"MEMORY\s+RANGE\s", l))
    usage = [l.split() for l in lines[heading + 1:] if l.strip()]
    want = [[n[0], n[1], o[3], n[3], "%+d" % (int(n[3]) - int(o[3])) if n[3] != o[3] else "0", n[4], n[5]]
            for o, n in zip(old_rows, new_rows)]
    if usage != want:
        raise mc.Failure("the summary's ranges\n  %s\ndiffer from kelor-hex --usage of both links\n  %s" % (usage, want))
    page = mc.Page(mc.read(os.path.join(work, "diff.html")))
    table = [(r[0], r[1], int(r[2]), int(r[3]), r[5]) for r in page.table("changes")["body"]]
    if table != expected:
        raise mc.Failure("the page's changes\n  %s\ndiffer from the print files'\n  %s" % (table, expected))
    mc.compare_segments(page.segments("new"), new_listed, "the new link in the comparison")
    mc.compare_segments(page.segments("old"), old_listed, "the old link in the comparison")
    marked = {(b["data-module"], b["data-type"]) for b in page.boxes if re.search(r"\bc-", b["class"])}
    want_marked = {(r[0] if not r[0].startswith("(") else "", r[1]) for r in changed}
    if marked != want_marked:
        raise mc.Failure("the boxes marked as changed %s, the changes %s" % (sorted(marked), sorted(want_marked)))
    return len(changed)


def check_diff(tools, work):
    """The example against a variant of it, both ways round: what appeared one way vanished the other."""
    command = mc.link_example(tools, "", os.path.join(work, "old"))
    old = ("old", mc.print_segment_map(mc.read(os.path.join(work, "old", "firmware.m96"))))
    mc.link_example(tools, "", os.path.join(work, "new"), variant_command(tools, os.path.join(work, "new"), mc.read(command), old[1]))
    new = ("new", mc.print_segment_map(mc.read(os.path.join(work, "new", "firmware.m96"))))
    forward = check_comparison(tools, work, command, old, new)
    if forward == 0:
        raise mc.Failure("the variant of the example changed nothing; the comparison shows nothing")
    return forward + check_comparison(tools, work, command, new, old)


def main():
    tools = mc.tools_from_arguments()
    work = mc.scratch("kelor-map-data-")
    try:
        near = check_map(tools, "", os.path.join(work, "near"))
        far = check_map(tools, "far", os.path.join(work, "far"))
        changes = check_diff(tools, os.path.join(work, "diff"))
    except mc.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        mc.remove(work)
    print("the pages agree with the print files: %d and %d segments, %d changes between two links" % (near, far, changes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
