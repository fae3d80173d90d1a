"""What the checks of kelor-map share: the example firmware linked in a scratch folder, the segment
map of its print file, and the facts a map page holds (its boxes and tables), read with the
standard library only.

The expectations come from the print file of the link made in the run, never from numbers kept
here: the example's sources change.
"""
import argparse
import html.parser
import os
import re
import shutil
import subprocess
import tempfile

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "..", "examples", "firmware"))

# The segment map names some types as pass 1 knew them; the located module writes them as the
# output type of the same memory (overlay registers, overlay data).
OUTPUT_TYPE = {"OVERLAY": "OVRLY", "ODATA": "DATA", "OFARDATA": "FARDATA"}


class Failure(Exception):
    pass


def label(module, seg_type):
    """A segment's owner as the page and the summary name it: the stack and unowned segments have
    no module of their own."""
    return module or ("(stack)" if seg_type == "STACK" else "(unknown)")


def tools_from_arguments():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", action="append", default=[])
    ap.add_argument("--kelor")
    args = ap.parse_args()
    tools = dict(t.split("=", 1) for t in args.tool)
    if args.kelor:
        tools["kelor"] = args.kelor
    return tools


def run(args, cwd, expect_status=0):
    env = dict(os.environ, COPYRIGHT="QUORIST", TMPDIR=cwd, SOURCE_DATE_EPOCH="0", VANCLIB="")
    proc = subprocess.run(args, cwd=cwd, capture_output=True, env=env, timeout=180)
    if proc.returncode != expect_status:
        raise Failure("%s: status %d\n%s%s" % (" ".join(args), proc.returncode, proc.stdout.decode("latin-1"),
                                               proc.stderr.decode("latin-1")))
    return proc


def link_example(tools, variant, work, command_text=None):
    """Assembles the example's sources of folder VARIANT ("" or "far") into WORK and links them
    there with its command file (or with COMMAND_TEXT instead). Returns the command file's path."""
    source = os.path.join(EXAMPLE, variant)
    os.makedirs(work, exist_ok=True)
    for name in sorted(os.listdir(source)):
        if name.endswith(".o96"):
            run([tools["kelor-as"], os.path.join(source, name), "-o", os.path.join(work, name[:-4])], work)
    command = os.path.join(source, "firmware.cmd")
    if command_text is not None:
        command = os.path.join(work, "variant.cmd")
        with open(command, "w") as f:
            f.write(command_text)
    run([tools["kelor"], "-f", command], work)
    return command


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def print_segment_map(print_text):
    """The segments of the print file's segment map, in its order: dicts of type, base, size and
    module (the marker lines for the reserved area, gaps and a relocatable stack are left out)."""
    start = print_text.find("SEGMENT MAP FOR ")
    if start < 0:
        raise Failure("the print file has no segment map")
    segments = []
    for line in print_text[start:].split("\n")[1:]:
        if line.startswith("\f") or line.startswith("UNALLOCATED") or line.startswith("UNRESOLVED"):
            break
        marker, rest = line[:12], line[12:]
        if marker.strip() not in ("", "**OVERLAP**") or not rest.strip() or rest.startswith("TYPE") or rest.startswith("----"):
            continue
        m = re.match(r"(\S+)\s+([0-9A-F]+)H\s+([0-9A-F]+)H\s+(ABSOLUTE|BYTE|WORD|DOUBLE WORD|QUAD WORD)\s*(.*)$", rest)
        if not m:
            raise Failure("unexpected segment map line: %r" % line)
        segments.append({"type": OUTPUT_TYPE.get(m.group(1), m.group(1)), "base": int(m.group(2), 16),
                         "size": int(m.group(3), 16), "module": m.group(5).strip(), "digits": len(m.group(2))})
    if not segments:
        raise Failure("the segment map lists no segment")
    return segments


class Page(html.parser.HTMLParser):
    """The facts of a map page: its boxes (every rect of class seg, with its attributes), the
    rows of its tables by id, the colour of each segment type in its style sheet, the texts of
    elements by id, and the attributes of its root element."""

    def __init__(self, text):
        super().__init__()
        self.boxes, self.tables, self.texts, self.root = [], {}, {}, {}
        self.colours, self._styles = {}, []
        self._table, self._row, self._cell, self._text_id, self._style = None, None, None, None, False
        self._section = ""
        self.feed(text)
        for name, colour in re.findall(r"\.t-([A-Z]+)\{fill:(#[0-9a-f]{6})\}", "".join(self._styles)):
            self.colours[name] = colour

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "html":
            self.root = a
        elif tag == "style":
            self._style, self._styles = True, []
        elif tag == "section":
            self._section = a.get("id", "")
        elif tag == "rect" and "seg" in a.get("class", "").split():
            a["section"] = self._section
            self.boxes.append(a)
        elif tag == "table":
            self._table = a.get("id", "")
            self.tables[self._table] = {"head": [], "body": [], "sort": {}}
        elif tag == "tr" and self._table is not None:
            self._row = []
        elif tag in ("td", "th") and self._row is not None:
            self._cell = ""
            if tag == "th" and a.get("aria-sort"):
                self.tables[self._table]["sort"][len(self._row)] = a["aria-sort"]
        if a.get("id") and tag in ("dd", "p"):
            self._text_id = a["id"]
            self.texts[self._text_id] = ""

    def handle_endtag(self, tag):
        if tag == "style":
            self._style = False
        elif tag in ("td", "th") and self._cell is not None:
            self._row.append(self._cell.strip())
            self._cell = None
        elif tag == "tr" and self._row is not None:
            t = self.tables[self._table]
            (t["head"] if not t["head"] else t["body"]).append(self._row)
            self._row = None
        elif tag == "table":
            self._table = None
        elif tag in ("dd", "p"):
            self._text_id = None

    def handle_data(self, data):
        if self._style:
            self._styles.append(data)
        if self._cell is not None:
            self._cell += data
        if self._text_id is not None:
            self.texts[self._text_id] += data

    def segments(self, section="map"):
        """The segments of the page's primary boxes in the order of their numbers."""
        primary = [b for b in self.boxes if "echo" not in b["class"].split() and b["section"] == section]
        primary.sort(key=lambda b: int(b["data-seg"]))
        return [{"type": b["data-type"], "base": int(b["data-base"][:-1], 16), "size": int(b["data-size"][:-1], 16),
                 "module": b["data-module"], "seg": int(b["data-seg"])} for b in primary]

    def table(self, name):
        if name not in self.tables:
            raise Failure("the page has no table %s" % name)
        return self.tables[name]


def compare_segments(page_segments, map_segments, what):
    """Each segment of the map has exactly one box, in the same order, with its type, address,
    size and module."""
    keys = ("type", "base", "size", "module")
    drawn = [{k: s[k] for k in keys} for s in page_segments]
    listed = [{k: s[k] for k in keys} for s in map_segments if s["type"] != "NULL"]
    if [s["seg"] for s in page_segments] != sorted(set(s["seg"] for s in page_segments)):
        raise Failure("%s: a segment has more than one primary box" % what)
    if drawn != listed:
        lines = ["%s: the page's boxes differ from the segment map of the print file" % what]
        for k in range(max(len(drawn), len(listed))):
            d = drawn[k] if k < len(drawn) else None
            l = listed[k] if k < len(listed) else None
            if d != l:
                lines.append("  #%d page %s, print file %s" % (k, d, l))
        raise Failure("\n".join(lines))


def scratch(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)
