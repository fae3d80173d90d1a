#!/usr/bin/env python3
"""Renders kelor-map's pages of the example firmware and of its 16 MB variant in a real browser,
headless Chromium (Debian package chromium), and checks what the browser made of them:

- the DOM after the page's script ran (--dump-dom): the script marked the page ready; there is one
  box per segment of the print file's segment map with its module, type and address; a segment
  named in the location's fragment (#seg=N) is selected and its module, type, addresses and size
  are shown; the module table named there (#sort=modules.COLUMN.desc) is sorted by that column;
- the screenshot (--screenshot): it is not blank, and the colour the page gives each segment type
  of the link is on the screen.

  check_browser.py --kelor PATH --tool=NAME=PATH ...   (kelor-as, kelor-map)
Chromium is found as $KELOR_CHROMIUM, or as chromium or chromium-browser on PATH, or as
/usr/bin/chromium. Exits with 77 (reported as skipped) when there is none.
"""
import collections
import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True  # the helper beside this script stays as it is in the source tree
import mapcheck as mc  # noqa: E402

WIDTH, HEIGHT = 1200, 900


def find_chromium():
    given = os.environ.get("KELOR_CHROMIUM")
    if given:
        return given if os.access(given, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return "/usr/bin/chromium" if os.access("/usr/bin/chromium", os.X_OK) else None


def chromium(program, work, url, *what):
    """One headless run with a profile of its own; its standard output."""
    profile = mc.scratch("kelor-chromium-")
    args = [program, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--hide-scrollbars",
            "--force-color-profile=srgb", "--window-size=%d,%d" % (WIDTH, HEIGHT)]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.append("--no-sandbox")  # a root process cannot have the browser's sandbox
    try:
        proc = subprocess.run(args + list(what) + [url], cwd=work, capture_output=True, timeout=120)
    finally:
        mc.remove(profile)
    if proc.returncode != 0:
        raise mc.Failure("chromium ended with status %d:\n%s" % (proc.returncode, proc.stderr.decode("latin-1")[-2000:]))
    return proc.stdout.decode("utf-8", "replace")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def unfilter(kind, row, prior, bpp):
    out = bytearray(row)
    if kind == 1:
        for i in range(bpp, len(out)):
            out[i] = (out[i] + out[i - bpp]) & 0xFF
    elif kind == 2:
        for i in range(len(out)):
            out[i] = (out[i] + prior[i]) & 0xFF
    elif kind == 3:
        for i in range(len(out)):
            left = out[i - bpp] if i >= bpp else 0
            out[i] = (out[i] + ((left + prior[i]) >> 1)) & 0xFF
    elif kind == 4:
        for i in range(len(out)):
            left = out[i - bpp] if i >= bpp else 0
            corner = prior[i - bpp] if i >= bpp else 0
            out[i] = (out[i] + paeth(left, prior[i], corner)) & 0xFF
    elif kind != 0:
        raise mc.Failure("PNG filter type %d" % kind)
    return out


def pixel_counts(path):
    """Counts of the (r, g, b) colours of an 8-bit RGB or RGBA PNG file, and its size."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise mc.Failure("the screenshot is no PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise mc.Failure("the screenshot is a PNG file of depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    counts, prior = collections.Counter(), bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        row = unfilter(raw[start], raw[start + 1:start + 1 + stride], prior, bpp)
        counts.update(zip(row[0::bpp], row[1::bpp], row[2::bpp]))
        prior = row
    return counts, width, height


def rgb(colour):
    return tuple(int(colour[k:k + 2], 16) for k in (1, 3, 5))


def check_screenshot(program, work, url, page, listed, what):
    shot = os.path.join(work, "shot.png")
    chromium(program, work, url, "--screenshot=" + shot)
    counts, width, height = pixel_counts(shot)
    if (width, height) != (WIDTH, HEIGHT):
        raise mc.Failure("%s: the screenshot is %dx%d" % (what, width, height))
    commonest = counts.most_common(1)[0][1]
    if len(counts) < 10 or commonest > 0.97 * width * height:
        raise mc.Failure("%s: the screenshot is blank (%d colours)" % (what, len(counts)))
    types = sorted({s["type"] for s in listed if s["type"] != "NULL"})
    colours = {t: page.colours.get(t) for t in types}
    if None in colours.values() or len(set(colours.values())) != len(types):
        raise mc.Failure("%s: the page gives no distinct colour to each type: %s" % (what, colours))
    missing = ["%s %s (%d pixels)" % (t, c, counts[rgb(c)]) for t, c in colours.items() if counts[rgb(c)] < 20]
    if missing:
        raise mc.Failure("%s: colours not on the screen: %s" % (what, ", ".join(missing)))
    return len(types)


def address(value, digits):
    return "%0*XH" % (digits, value)


def check_dom(program, work, page_file, listed, what):
    saved = mc.Page(mc.read(page_file))
    mc.compare_segments(saved.segments(), listed, what + " (the file)")
    pick = max(range(len(listed)), key=lambda k: (listed[k]["size"], -k))
    chosen = listed[pick]
    column = saved.table("modules")["head"][0].index("TOTAL")
    url = "file://%s#seg=%d&sort=modules.%d.desc" % (page_file, saved.segments()[pick]["seg"], column)
    page = mc.Page(chromium(program, work, url, "--dump-dom"))
    if page.root.get("data-ready") != "1":
        raise mc.Failure("%s: the page's script did not run to its end" % what)
    mc.compare_segments(page.segments(), listed, what + " (the browser's DOM)")
    d = chosen["digits"]
    last = chosen["base"] + max(chosen["size"], 1) - 1
    shown = {k: page.texts.get("info-" + k) for k in ("module", "type", "range", "size")}
    wanted = {"module": mc.label(chosen["module"], chosen["type"]), "type": chosen["type"],
              "range": address(chosen["base"], d) + "-" + address(last, d),
              "size": "%d bytes (%s)" % (chosen["size"], address(chosen["size"], d))}
    if shown != wanted:
        raise mc.Failure("%s: the selected segment shows %s, not %s" % (what, shown, wanted))
    selected = [b for b in page.boxes if "sel" in b["class"].split()]
    if [int(b["data-seg"]) for b in selected] != [saved.segments()[pick]["seg"]]:
        raise mc.Failure("%s: selected boxes %s" % (what, [b.get("data-seg") for b in selected]))
    table = page.table("modules")
    totals = [int(r[column]) for r in table["body"]]
    if totals != sorted(totals, reverse=True) or table["sort"] != {column: "descending"}:
        raise mc.Failure("%s: the module table is not sorted by TOTAL, descending: %s %s" % (what, totals, table["sort"]))
    if sorted(totals) != sorted(int(r[column]) for r in saved.table("modules")["body"]):
        raise mc.Failure("%s: sorting changed the rows of the module table" % what)
    return url


def main():
    tools = mc.tools_from_arguments()
    program = find_chromium()
    if program is None:
        print("skipped: no chromium (Debian package chromium; or set KELOR_CHROMIUM)")
        return mc.SKIPPED
    work = mc.scratch("kelor-map-browser-")
    done = []
    try:
        for variant in ("", "far"):
            what = "examples/firmware/" + variant if variant else "examples/firmware"
            folder = os.path.join(work, variant or "near")
            command = mc.link_example(tools, variant, folder)
            mc.run([tools["kelor-map"], "firmware.abs", "-f", command], folder)
            listed = mc.print_segment_map(mc.read(os.path.join(folder, "firmware.m96")))
            page_file = os.path.join(folder, "firmware.html")
            url = check_dom(program, folder, page_file, listed, what)
            types = check_screenshot(program, folder, url, mc.Page(mc.read(page_file)), listed, what)
            done.append("%s: %d segments, %d types" % (what, len(listed), types))
    except mc.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        mc.remove(work)
    print("rendered in Chromium: " + "; ".join(done))
    return 0


if __name__ == "__main__":
    sys.exit(main())
