#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the end-to-end fixtures.

  make_seeds.py --as PATH/kelor-as [--out tests/fuzz/corpus]

corpus/o96_reader  every object file and library of the fixtures, assembled
corpus/asm         the fixtures' text forms
corpus/link        one byte choosing the controls, then up to two object files and a library of
                   one fixture, separated by "KLSP" (the layout fuzz_link.cpp reads)
corpus/invocation  the words of a fixture's command line, one per line, then NUL and its command
                   file, if it has one (the layout fuzz_invocation.cpp reads)
corpus/invocation_long is not written here: its few seeds, in the compact runs of
fuzz_invocation_long.cpp, were written by hand.
Files are named by the hash of their contents, so running it again adds nothing twice.
"""
import argparse
import hashlib
import os
import shlex
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "e2e")
SEPARATOR = b"KLSP"
COMMAND_FILES = (".lnk", ".cmd", ".txt")


def save(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def assemble(tool, source, scratch):
    target = os.path.join(scratch, os.path.basename(source)[:-4])
    if subprocess.run([tool, source, "-o", target], capture_output=True).returncode != 0:
        return None
    with open(target, "rb") as f:
        return f.read()


def run_words(case):
    words = []
    with open(os.path.join(case, "run"), encoding="latin-1") as f:
        for line in f:
            if line.strip() and not line.lstrip().startswith("#"):
                words += shlex.split(line)
    if words and words[0] == "kelor":
        words = words[1:]
    return words


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--as", dest="assembler", required=True)
    ap.add_argument("--out", default=os.path.join(HERE, "corpus"))
    args = ap.parse_args()
    cases = sorted(os.path.join(E2E, a, c) for a in os.listdir(E2E) if os.path.isdir(os.path.join(E2E, a))
                   for c in os.listdir(os.path.join(E2E, a)) if os.path.isdir(os.path.join(E2E, a, c)))
    with tempfile.TemporaryDirectory() as scratch:
        for number, case in enumerate(cases):
            if not os.path.exists(os.path.join(case, "run")):
                continue
            objects, libraries = [], []
            for name in sorted(os.listdir(case)):
                if not name.endswith(".o96"):
                    continue
                source = os.path.join(case, name)
                with open(source, "rb") as f:
                    save(os.path.join(args.out, "asm"), f.read())
                data = assemble(args.assembler, source, scratch)
                if data is None:
                    continue
                save(os.path.join(args.out, "o96_reader"), data)
                (libraries if name.endswith(".lib.o96") else objects).append(data)
            if objects and not os.path.exists(os.path.join(case, "tool")):
                parts = objects[:2] + [b""] * (2 - len(objects[:2])) + libraries[:1]
                save(os.path.join(args.out, "link"), bytes([number % 8]) + SEPARATOR.join(parts))
            if os.path.basename(os.path.dirname(case)) == "invocation":
                text = "\n".join(w for w in run_words(case) if w not in ("&", "@") and not w.startswith("-f"))
                data = text.encode("latin-1")
                for name in sorted(os.listdir(case)):
                    if name.endswith(COMMAND_FILES):
                        with open(os.path.join(case, name), "rb") as f:
                            data += b"\0" + f.read()
                        break
                save(os.path.join(args.out, "invocation"), data)


if __name__ == "__main__":
    main()
