#!/usr/bin/env python3
"""Runs one end-to-end case of kelor: a folder of small text files.

A case folder holds:
  run             the arguments of kelor on one line (a leading "kelor" is optional);
                  lines starting with '#' say what the case proves
  tool            optional: the name of a tool to run instead of kelor (kelor-dump, ...)
  env             optional NAME=VALUE lines added to the environment ({{TMP}}: the scratch folder;
                  NAME={{UNSET}} removes it). COPYRIGHT=QUORIST is set unless a case removes it
  stdin           optional text fed to kelor's standard input
  setup           optional shell script run in the scratch folder just before kelor (to make
                  folders, take permissions away, generate large inputs with $KELOR_AS, the
                  object assembler, ...); when it exits with 77 the case is skipped, with the
                  script's output as the reason. Files it makes, in its folders too, count as
                  inputs too
  outputs         optional: files the setup makes that the run is to write (paths relative to the
                  scratch folder, one a line); they are not inputs
  unprivileged    when present and the runner is root, the setup and kelor run as the user
                  "nobody" (65534), for whom permissions are enforced
  NAME.o96        an object file (or library) in the object assembler's text form; it is
                  assembled into NAME in the scratch folder (main.obj.o96 -> main.obj)
  expect.status   the exit status (0 when the file is missing)
  expect.stdout   standard output (must be empty when the file is missing)
  expect.stderr   standard error (must be empty when the file is missing)
  expect.file.F   the text of file F after the run (a print file, say)
  expect.dump.F   the dump of the OMF-96 file F after the run
  expect.files    when present, exactly the files the scratch folder holds after the run
  any other file  copied into the scratch folder as it is (command files and so on)

Expected text is compared line by line; {{NAME}} in an expected line matches any text. After
every run the case also checks that no temporary file is left in the scratch folder (or a folder
in it) or in TMPDIR, and that every input file is byte-identical to what it was before the run,
except the inputs whose text or dump after the run the case expects (expect.file.F,
expect.dump.F: a tool that edits a file in place).

  run_e2e.py --kelor PATH [--tool=NAME=PATH ...] [--update] CASE_DIR
--update writes the actual results into the expect files (read the diff before committing).
"""
import argparse
import difflib
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

RESERVED = {"run", "env", "stdin", "tool", "setup", "outputs", "unprivileged", "README", "README.md"}
SKIP = 77


def mask_to_regex(line):
    parts = re.split(r"\{\{[A-Za-z0-9_]*\}\}", line)
    return re.compile(".*?".join(re.escape(p) for p in parts) + r"\Z", re.S)


def compare(label, expected, actual):
    """Returns a list of difference lines (empty when equal)."""
    exp_lines = expected.split("\n")
    act_lines = actual.split("\n")
    ok = len(exp_lines) == len(act_lines) and all(
        mask_to_regex(e).match(a) for e, a in zip(exp_lines, act_lines))
    if ok:
        return []
    diff = difflib.unified_diff(exp_lines, act_lines, "expected " + label, "actual " + label, lineterm="")
    return [label + " differs:"] + [repr(d)[1:-1] for d in diff]


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def files_below(folder):
    """The files in folder and in the folders below it, as paths relative to folder."""
    found = []
    for where, folders, names in os.walk(folder):
        folders.sort()
        for name in sorted(names):
            found.append(os.path.relpath(os.path.join(where, name), folder))
    return found


def leftover_temporaries(folder):
    found = []
    for path in files_below(folder):
        name = os.path.basename(path)
        if name.endswith(".err") or (name.startswith("xx") and name.endswith(".tmp")):
            found.append(os.path.join(folder, path))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelor", required=True)
    ap.add_argument("--tool", action="append", default=[])
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    ap.add_argument("case")
    args = ap.parse_args()
    tools = dict(t.split("=", 1) for t in args.tool)
    case = os.path.abspath(args.case)
    scratch = tempfile.mkdtemp(prefix="kelor-e2e-")
    tmpdir = os.path.join(scratch, ".tmpdir")
    work = os.path.join(scratch, "work")
    os.makedirs(tmpdir)
    os.makedirs(work)
    problems = []
    try:
        inputs = {}
        for name in sorted(os.listdir(case)):
            src = os.path.join(case, name)
            if name in RESERVED or name.startswith("expect.") or not os.path.isfile(src):
                continue
            if name.endswith(".o96"):
                target = name[:-4]
                proc = subprocess.run([tools["kelor-as"], src, "-o", os.path.join(work, target)],
                                      capture_output=True, text=True)
                if proc.returncode != 0:
                    print("assembling %s failed:\n%s%s" % (name, proc.stdout, proc.stderr))
                    return 1
            else:
                target = name
                shutil.copyfile(src, os.path.join(work, target))
            inputs[target] = digest(os.path.join(work, target))

        run_words = []
        for line in read_text(os.path.join(case, "run")).split("\n"):
            if line.strip() and not line.lstrip().startswith("#"):
                run_words += shlex.split(line)
        program = args.kelor
        tool_file = os.path.join(case, "tool")
        if os.path.exists(tool_file):
            tool_name = read_text(tool_file).strip()
            program = tools[tool_name]
            if run_words and run_words[0] == tool_name:
                run_words = run_words[1:]
        elif run_words and run_words[0] == "kelor":
            run_words = run_words[1:]
        env = dict(os.environ)
        # the banner is kept quiet unless a case asks for it (COPYRIGHT={{UNSET}} in its env file)
        env["COPYRIGHT"] = "QUORIST"
        env["TMPDIR"] = tmpdir
        env["SOURCE_DATE_EPOCH"] = "0"
        env["VANCLIB"] = ""
        env["KELOR_AS"] = tools.get("kelor-as", "")
        env_file = os.path.join(case, "env")
        if os.path.exists(env_file):
            for line in read_text(env_file).split("\n"):
                if "=" in line and not line.startswith("#"):
                    key, value = line.split("=", 1)
                    value = value.replace("{{TMP}}", work)
                    if value == "{{UNSET}}":
                        env.pop(key, None)
                    else:
                        env[key] = value
        as_user = {}
        if os.path.exists(os.path.join(case, "unprivileged")) and os.geteuid() == 0:
            as_user = {"user": 65534, "group": 65534, "extra_groups": []}
            os.chmod(scratch, 0o755)
            for folder, _, files in os.walk(scratch):
                for name in [folder] + [os.path.join(folder, f) for f in files]:
                    os.chown(name, 65534, 65534)
        setup_file = os.path.join(case, "setup")
        if os.path.exists(setup_file):
            setup = subprocess.run(["sh", setup_file], cwd=work, env=env, capture_output=True, text=True,
                                   **as_user)
            if setup.returncode == SKIP:
                print("skipped: " + (setup.stdout + setup.stderr).strip())
                return SKIP
            if setup.returncode != 0:
                print("setup failed:\n%s%s" % (setup.stdout, setup.stderr))
                return 1
            outputs_file = os.path.join(case, "outputs")
            outputs = read_text(outputs_file).split() if os.path.exists(outputs_file) else []
            for name in files_below(work):
                path = os.path.join(work, name)
                if name not in inputs and name not in outputs and os.path.isfile(path) and os.access(path, os.R_OK):
                    inputs[name] = digest(path)
        stdin_file = os.path.join(case, "stdin")
        stdin_data = open(stdin_file, "rb").read() if os.path.exists(stdin_file) else b""
        proc = subprocess.run([program] + run_words, cwd=work, env=env, input=stdin_data,
                              capture_output=True, timeout=120, **as_user)
        actual = {
            "status": "%d\n" % proc.returncode,
            "stdout": proc.stdout.decode("latin-1"),
            "stderr": proc.stderr.decode("latin-1"),
        }
        expected_names = [n for n in sorted(os.listdir(case)) if n.startswith("expect.")]
        for name in expected_names:
            kind = name[len("expect."):]
            if kind.startswith("file."):
                path = os.path.join(work, kind[len("file."):])
                actual[kind] = read_text(path) if os.path.exists(path) else "<missing>\n"
            elif kind.startswith("dump."):
                path = os.path.join(work, kind[len("dump."):])
                if os.path.exists(path):
                    d = subprocess.run([tools["kelor-dump"], path], capture_output=True)
                    actual[kind] = d.stdout.decode("latin-1") + d.stderr.decode("latin-1")
                else:
                    actual[kind] = "<missing>\n"
            elif kind == "files":
                actual[kind] = "".join(n + "\n" for n in sorted(os.listdir(work)))
        for kind in ("status", "stdout", "stderr"):
            path = os.path.join(case, "expect." + kind)
            expected = read_text(path) if os.path.exists(path) else ("0\n" if kind == "status" else "")
            if args.update and actual[kind] != expected and (os.path.exists(path) or actual[kind] not in ("", "0\n")):
                open(path, "wb").write(actual[kind].encode("latin-1"))
                continue
            problems += compare(kind, expected, actual[kind])
        for name in expected_names:
            kind = name[len("expect."):]
            if kind in ("status", "stdout", "stderr"):
                continue
            path = os.path.join(case, name)
            if args.update:
                open(path, "wb").write(actual[kind].encode("latin-1"))
                continue
            problems += compare(kind, read_text(path), actual[kind])

        for leftover in leftover_temporaries(work) + leftover_temporaries(tmpdir):
            problems.append("temporary file left behind: " + os.path.relpath(leftover, scratch))
        edited = {n[len("expect.file."):] for n in expected_names if n.startswith("expect.file.")}
        edited |= {n[len("expect.dump."):] for n in expected_names if n.startswith("expect.dump.")}
        for target, before in inputs.items():
            if target in edited:
                continue
            path = os.path.join(work, target)
            if not os.path.exists(path) or digest(path) != before:
                problems.append("input file changed by the run: " + target)
    finally:
        if args.keep:
            print("scratch folder: " + scratch)
        else:
            # a setup may have taken permissions away
            for folder, _, files in os.walk(scratch):
                for name in [folder] + [os.path.join(folder, f) for f in files]:
                    if not os.path.islink(name):
                        os.chmod(name, 0o700)
            shutil.rmtree(scratch, ignore_errors=True)
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
