#!/usr/bin/env python3
"""Runs the bundled example firmware (examples/firmware, and its 16 MB variant in far/) on the
simulator, as linked by kelor from its sources.

For each variant: the sources are assembled and linked with the example's command file; kelor-sim
runs the located module with a fixed list of A/D values, reporting every read of memory nothing
wrote, and the run must end in MAIN's main loop. Checked against expectations computed here, not by
the simulator:
  - the serial output, line by line: the banner, the free heap, then one line per block of
    samples with the block number and the block's CRC-16 (its sum for the 16 MB variant), the CRC
    computed here from the A/D values;
  - the memory after the start-up (stopped where MAIN begins): every byte of every initialised
    variable holds its initial value (the linked constants the initialisation table copies from),
    every cleared variable is zero, and nothing else was written but the start-up's own
    registers, SP and the stack;
  - MALLOC's result (the buffer MAIN keeps is the heap's start, the heap pointer moved by the
    size asked for);
  - the stack: the lowest SP of the whole run stays inside the stack segment.

  check_firmware_run.py --kelor PATH --tool=NAME=PATH ...   (kelor-as, kelor-dump, kelor-sim)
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

# A/D results (10 bits): two blocks of 64 samples for the 16-bit variant; the 16 MB variant sums
# blocks of 32 and gets the first 64 of them
ADC_VALUES = [(k * 37 + 5) % 1024 for k in range(128)]
ADC_TIME = 10000  # instructions per conversion: each block is reported before the next sample


class Failure(Exception):
    pass


def checked(args, cwd):
    proc = subprocess.run(args, cwd=cwd, capture_output=True, env=dict(os.environ, COPYRIGHT="QUORIST"))
    if proc.returncode != 0:
        raise Failure("%s failed (%d):\n%s%s" % (" ".join(args), proc.returncode, proc.stdout.decode("latin-1"),
                                                  proc.stderr.decode("latin-1")))
    return proc.stdout.decode("latin-1")


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def sample_word(value):
    return value << 6  # the A/D result register: the 10 bits at bits 15-6, channel 0, done


class Link:
    """The linked module of one variant: its segment map, symbols and contents."""

    def __init__(self, tools, source, work):
        self.work = work
        for name in os.listdir(source):
            if name.endswith(".o96") or name == "firmware.cmd":
                shutil.copy(os.path.join(source, name), work)
        for name in os.listdir(work):
            if name.endswith(".o96"):
                checked([tools["kelor-as"], name, "-o", name[:-4]], work)
        checked([tools["kelor"], "-f", "firmware.cmd"], work)
        self.print_file = open(os.path.join(work, "firmware.m96"), encoding="latin-1").read()
        self.segments = []  # (type, base, length, module)
        for m in re.finditer(r"^(?:\*\*OVERLAP\*\*)?\s+(\w+)\s+([0-9A-F]+)H\s+([0-9A-F]+)H\s+"
                             r"(?:BYTE|WORD|DOUBLE WORD|ABSOLUTE)\s*(\S*)\s*$", self.print_file, re.M):
            self.segments.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16), m.group(4)))
        self.symbols = {}  # (module or "", name) -> address
        module = ""
        for line in self.print_file.split("\n"):
            m = re.match(r"\s+MODULE: (\S+)", line)
            if m:
                module = m.group(1)
                continue
            m = re.match(r"^\w+\s+\w+\s+([0-9A-F]+)H\s+(\S+)\s*$", line)
            if m:
                self.symbols[(module, m.group(2))] = int(m.group(1), 16)
        self.contents = {}
        address = None
        for line in checked([tools["kelor-dump"], "firmware.abs"], work).split("\n"):
            m = re.match(r"Content seg=\S+ offset=0x([0-9A-F]+)", line)
            if m:
                address = int(m.group(1), 16)
                continue
            m = re.match(r"\s+data ((?:[0-9A-F]{2} ?)+)", line)
            if m and address is not None:
                for b in m.group(1).split():
                    self.contents[address] = int(b, 16)
                    address += 1
            else:
                address = None

    def public(self, name):
        return self.symbols[("", name)]

    def local(self, module, name):
        return self.symbols[(module, name)]

    def segment(self, module, seg_type):
        found = [(b, n) for t, b, n, m in self.segments if m == module and t == seg_type]
        if len(found) != 1:
            raise Failure("no single %s segment of %s in the map" % (seg_type, module))
        return found[0]

    def stack(self):
        return [(b, n) for t, b, n, m in self.segments if t == "STACK"][0]


def init_entries(source, link):
    """The copy and clear entries of every linked module's Init_Def, in absolute addresses."""
    entries = []
    for name in sorted(os.listdir(source)):
        if not name.endswith(".o96"):
            continue
        module = None
        for line in open(os.path.join(source, name), encoding="latin-1"):
            m = re.match(r"Mod_Hdr name=(\S+)", line)
            if m:
                module = m.group(1)
            m = re.match(r"\s+(copy|clear) dest=rel:(\w+) dest_offset=0x([0-9A-F]+)"
                         r"(?: src=rel:(\w+) src_offset=0x([0-9A-F]+))? length=0x([0-9A-F]+)", line)
            if not m or not any(s[3] == module for s in link.segments):
                continue
            dest = link.segment(module, m.group(2))[0] + int(m.group(3), 16)
            length = int(m.group(6), 16)
            if m.group(1) == "copy":
                src = link.segment(module, m.group(4))[0] + int(m.group(5), 16)
                values = [link.contents[src + k] for k in range(length)]
            else:
                values = [0] * length
            entries.append((module, m.group(1), dest, values))
    return entries


def simulate(tools, link, values, extra, dumps):
    args = [tools["kelor-sim"], "-f", "firmware.cmd", "firmware.abs", "--report-unwritten",
            "--adc", ",".join(str(v) for v in values), "--adc-time", str(ADC_TIME)] + extra
    for start, end in dumps:
        args += ["--dump", "%XH-%XH" % (start, end)]
    proc = subprocess.run(args, cwd=link.work, capture_output=True)
    report = proc.stderr.decode("latin-1")
    if proc.returncode != 0:
        raise Failure("kelor-sim ended with status %d:\n%s" % (proc.returncode, report))
    written = {}
    for line in report.split("\n"):
        m = re.match(r"([0-9A-F]{4,6}) ((?:(?: [0-9A-F]{2}| --|   )){16})$", line)
        if m:
            base = int(m.group(1), 16)
            cells = [m.group(2)[k:k + 3].strip() for k in range(0, 48, 3)]
            for k, cell in enumerate(cells):
                if cell and cell != "--":
                    written[base + k] = int(cell, 16)
    return proc.stdout.decode("latin-1"), report, written


def check_serial(output, expected, variant):
    lines = output.split("\r\n")
    if lines[-1] != "":
        raise Failure("%s: the output does not end with a line end: %r" % (variant, output))
    lines = lines[:-1]
    for k, (got, want) in enumerate(zip(lines, expected)):
        if got != want:
            raise Failure("%s: serial line %d is %r, expected %r" % (variant, k + 1, got, want))
    if len(lines) != len(expected):
        raise Failure("%s: %d serial lines, expected %d: %r" % (variant, len(lines), len(expected), output))


def check_startup(link, source, tools, variant, values, ram_ranges):
    """Stopped where MAIN begins: the initialised and cleared variables, and nothing else."""
    _, report, written = simulate(tools, link, values, ["--stop-at", "MAIN"], ram_ranges)
    if "stopped at %s" % hex_text(link.public("MAIN"), link) not in report:
        raise Failure("%s: the start-up did not reach MAIN:\n%s" % (variant, report))
    expected = {}
    entries = init_entries(source, link)
    kinds = set(e[1] for e in entries)
    if kinds != {"copy", "clear"}:
        raise Failure("%s: the initialisation table should hold copy and clear entries, not %s" % (variant, kinds))
    for module, kind, dest, values in entries:
        for k, v in enumerate(values):
            expected[dest + k] = v
    for address, value in expected.items():
        if written.get(address) != value:
            raise Failure("%s: after the start-up %XH holds %s, its source gives %02XH" %
                          (variant, address, "nothing" if address not in written else "%02XH" % written[address], value))
    scratch_base, scratch_size = link.segment("CSTART", "REG")
    stack_base, stack_size = link.stack()
    for address in written:
        if address in expected or scratch_base <= address < scratch_base + scratch_size:
            continue
        if stack_base <= address < stack_base + stack_size or address in (0x18, 0x19):
            continue
        raise Failure("%s: the start-up wrote %XH, which no variable of the table holds" % (variant, address))
    return len(expected)


def hex_text(address, link):
    digits = 6 if link.public("MAIN") > 0xFFFF else 4
    text = "%0*XH" % (digits, address)
    return "0" + text if text[0] in "ABCDEF" else text


def check_run(link, tools, variant, values, expected_lines, ram_ranges):
    output, report, written = simulate(tools, link, values, [], ram_ranges)
    check_serial(output, expected_lines, variant)
    m = re.search(r"the program idles in the loop at ([0-9A-F]+)H", report)
    code_base, code_size = link.segment("MAIN", "FARCODE" if link.public("MAIN") > 0xFFFF else "CODE")
    if not m or not code_base <= int(m.group(1), 16) < code_base + code_size:
        raise Failure("%s: the run did not end in MAIN's main loop:\n%s" % (variant, report))
    m = re.search(r"lowest SP ([0-9A-F]+)H", report)
    stack_base, stack_size = link.stack()
    top = link.public("_TOP_OF_STACK_")
    if not m or not stack_base <= int(m.group(1), 16) < top or top != stack_base + stack_size:
        raise Failure("%s: the stack left its segment %XH-%XH:\n%s" % (variant, stack_base, top - 1, report))
    return int(m.group(1), 16), written, int(re.search(r"in the loop at ([0-9A-F]+)H", report).group(1), 16)


def word(written, address):
    return written.get(address, 0) | written.get(address + 1, 0) << 8


def check_near(tools, work):
    source = EXAMPLE
    link = Link(tools, source, work)
    ram = [(0x1A, 0x1EFF)]
    variables = check_startup(link, source, tools, "16-bit", ADC_VALUES, ram)
    blocks = [ADC_VALUES[k:k + 64] for k in range(0, 128, 64)]
    lines = ["LOGGER 1.0", "%04X" % (link.public("_HEAP_END_") - link.public("_HEAP_START_") + 1)]
    for n, block in enumerate(blocks):
        data = b"".join(sample_word(v).to_bytes(2, "little") for v in block)
        lines.append("LOG%04X%04X" % (n + 1, crc16(data)))
    lowest, written, idle = check_run(link, tools, "16-bit", ADC_VALUES, lines, ram)
    if idle != link.local("MAIN", "WAIT"):
        raise Failure("16-bit: the run idles at %XH, not in MAIN's loop WAIT" % idle)
    heap = link.public("_HEAP_START_")
    buf = word(written, link.local("MAIN", "BUF"))
    heap_ptr = word(written, link.local("MALLOC", "HEAP_PTR"))
    if buf != heap or heap_ptr != heap + 64:
        raise Failure("16-bit: MALLOC(64) gave %04XH and left the heap pointer at %04XH; expected %04XH, %04XH" %
                      (buf, heap_ptr, heap, heap + 64))
    return "16-bit: %d serial lines, %d initialised bytes, MALLOC %04XH, lowest SP %04XH" % (
        len(lines), variables, buf, lowest)


def check_far(tools, work):
    source = os.path.join(EXAMPLE, "far")
    link = Link(tools, source, work)
    ram = [(0x1A, 0x1EFF), (0x10000, 0x17FFF)]
    values = ADC_VALUES[:64]
    variables = check_startup(link, source, tools, "16 MB", values, ram)
    lines = ["LOGGER 1.0", "%04X" % (link.public("_HEAP_END_") - link.public("_HEAP_START_") + 1)]
    total = 0  # the interrupt routine never clears the sum: each line shows the sum of all samples so far
    for n in range(2):
        total += sum(sample_word(v) for v in values[32 * n:32 * n + 32])
        lines.append("LOG%04X%04X" % (n + 1, total & 0xFFFF))
    lowest, _, _ = check_run(link, tools, "16 MB", values, lines, ram)
    return "16 MB: %d serial lines, %d initialised bytes, lowest SP %04XH" % (len(lines), variables, lowest)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", action="append", default=[])
    ap.add_argument("--kelor")
    args = ap.parse_args()
    tools = dict(t.split("=", 1) for t in args.tool)
    if args.kelor:
        tools["kelor"] = args.kelor
    results = []
    try:
        for check in (check_near, check_far):
            work = tempfile.mkdtemp(prefix="kelor-firmware-")
            try:
                results.append(check(tools, work))
            finally:
                shutil.rmtree(work, ignore_errors=True)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    for r in results:
        print(r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
