#!/usr/bin/env python3
"""The benchmark of large links.

For each size it generates a synthetic link (kelor-bench-gen), links it with kelor several times,
measures the I/O floor of the same inputs (kelor-bench-io) and the lower bound of a link of that
shape (kelor-bench-bound), links the ELF workload of the same shape with ld.lld --threads=1, and
prints one table. The checksums of the output module and of the print file are compared with
bench/checksums.txt, so that an optimisation that changes a single byte of either shows.

    python3 bench/run.py                      # all three sizes, 5 runs each
    python3 bench/run.py --sizes small --runs 3
    python3 bench/run.py --record             # store the checksums of this run
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SIZES = {"small": 200, "medium": 2000, "large": 10000}
CHECKSUMS = os.path.join(HERE, "checksums.txt")
EPOCH = "1700000000"  # fixed date text in the output module: checksums stay comparable


def run_timed(command, cwd, env=None):
    """Runs a command under /usr/bin/time -v; returns (wall seconds, peak RSS bytes, stdout, stderr)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    rss = int(match.group(1)) * 1024 if match else 0
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s\n%s" % (done.returncode, " ".join(command), done.stdout[-2000:],
                                             done.stderr[-2000:]))
    return wall, rss, done.stdout, done.stderr


def generate(build, work, name, modules, with_elf):
    out = os.path.join(work, name)
    shutil.rmtree(out, ignore_errors=True)
    command = [os.path.join(build, "bench", "kelor-bench-gen"), "--modules", str(modules), "--out", out]
    if with_elf:
        command.append("--elf")
    subprocess.run(command, check=True)
    with open(os.path.join(out, "shape.json")) as f:
        shape = json.load(f)
    if with_elf:
        assemble(os.path.join(out, "elf"))
    # the inputs stay in the page cache, but their write-back must not run beside the measurements
    os.sync()
    return out, shape


def assemble(elf):
    sources = sorted(f for f in os.listdir(elf) if f.endswith(".s"))
    members = sorted(os.path.join("lib", f) for f in os.listdir(os.path.join(elf, "lib")) if f.endswith(".s"))

    def batch(names):
        for n in names:
            subprocess.run(["as", "-o", n[:-2] + ".o", n], cwd=elf, check=True)
            os.remove(os.path.join(elf, n))

    everything = sources + members
    pieces = [everything[k:k + 100] for k in range(0, len(everything), 100)]
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        list(pool.map(batch, pieces))
    objects = [m[:-2] + ".o" for m in members]
    if objects:
        subprocess.run(["ar", "rcs", "libbench.a"] + objects, cwd=elf, check=True)
    with open(os.path.join(elf, "link.rsp"), "w") as f:
        f.write("\n".join(s[:-2] + ".o" for s in sources) + "\nlibbench.a\n")


def input_bytes(directory, names):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in names)


def run_kelor(kelor, omf):
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, COPYRIGHT="QUORIST")
    wall, peak, out, err = run_timed([kelor, "-f", "link.cmd"], omf, env)
    if "0 WARNING(S),   0 ERROR(S)" not in out:
        sys.exit("kelor reported messages:\n" + out[-2000:] + err[-2000:])
    return wall, peak


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def floor_command(build, sizes):
    return [os.path.join(build, "bench", "kelor-bench-io"), "inputs.txt", str(sizes[0]), "floor.out"]


def bound_command(build, shape, sizes):
    """The least a link of this shape costs: the floor's reading plus the work no link can skip."""
    modules = shape["modules"] + shape["library_modules"]
    return [os.path.join(build, "bench", "kelor-bench-bound"), "inputs.txt", str(sizes[0]), "bound.out",
            str(sizes[1]), "bound.prt", str(modules), str(shape["publics"]), str(shape["externals"]),
            str(shape["fixups_per_module"]), str(shape["code"])]


def lld_command(elf):
    with open(os.path.join(elf, "entry.txt")) as f:
        entry = f.read().strip()
    return ["ld.lld", "--threads=1", "-e", entry, "-o", "out.elf", "@link.rsp"]


def measure(build, kelor, out, shape, runs, with_elf):
    """Links and measures in turns, run by run, so that a change of the machine's load falls on all
    of them alike and their ratios stay comparable. Returns medians, peak and the output's facts."""
    omf = os.path.join(out, "omf")
    run_kelor(kelor, omf)  # the output's sizes, for the floor and the bound
    digest = " ".join(sha256(os.path.join(omf, name)) for name in ("out.abs", "out.m96"))
    sizes = tuple(os.path.getsize(os.path.join(omf, name)) for name in ("out.abs", "out.m96"))
    walls = {"kelor": [], "floor": [], "bound": [], "lld": []}
    rss = 0
    for _ in range(runs):
        wall, peak = run_kelor(kelor, omf)
        walls["kelor"].append(wall)
        rss = max(rss, peak)
        walls["floor"].append(run_timed(floor_command(build, sizes), omf)[0])
        walls["bound"].append(run_timed(bound_command(build, shape, sizes), omf)[0])
        if with_elf:
            walls["lld"].append(run_timed(lld_command(os.path.join(out, "elf")), os.path.join(out, "elf"))[0])
    for name in ("floor.out", "bound.out", "bound.prt"):
        os.remove(os.path.join(omf, name))
    medians = {k: statistics.median(v) if v else None for k, v in walls.items()}
    return medians, rss, digest


def read_checksums():
    sums = {}
    if os.path.exists(CHECKSUMS):
        with open(CHECKSUMS) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    sums[parts[0]] = parts[1] + " " + parts[2]
    return sums


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder (Release)")
    parser.add_argument("--work", default=os.path.join(HERE, "work"), help="folder for the generated links")
    parser.add_argument("--sizes", default="small,medium,large")
    parser.add_argument("--runs", type=int, default=5, help="links per measurement; the median counts")
    parser.add_argument("--no-elf", action="store_true", help="skip the ld.lld comparison")
    parser.add_argument("--record", action="store_true", help="store this run's output checksums")
    parser.add_argument("--keep", action="store_true", help="keep the generated links")
    parser.add_argument("--kelor", help="the linker to measure (default: BUILD/kelor)")
    args = parser.parse_args()
    with_elf = not args.no_elf and shutil.which("ld.lld") is not None and shutil.which("as") is not None
    os.makedirs(args.work, exist_ok=True)
    recorded, measured, rows = read_checksums(), {}, []
    for name in args.sizes.split(","):
        out, shape = generate(args.build, args.work, name, SIZES[name], with_elf)
        omf = os.path.join(out, "omf")
        with open(os.path.join(omf, "inputs.txt")) as f:
            inputs = [line.strip() for line in f if line.strip()]
        size = input_bytes(omf, inputs)
        medians, rss, digest = measure(args.build, args.kelor or os.path.join(args.build, "kelor"), out, shape,
                                       args.runs, with_elf)
        wall, floor, bound, lld = medians["kelor"], medians["floor"], medians["bound"], medians["lld"]
        measured[name] = digest
        rows.append(dict(size=name, modules=shape["modules"] + shape["library_modules"], files=len(inputs),
                         input_mb=size / 1e6, wall=wall, rss_mb=rss / 1e6, rss_ratio=rss / size,
                         ns_fixup=wall * 1e9 / shape["fixups"], mb_s=size / 1e6 / wall, floor=floor,
                         floor_ratio=wall / floor, bound=bound, bound_ratio=bound / floor, lld=lld,
                         lld_ratio=(wall / lld) if lld else None,
                         lld_ns=(lld * 1e9 / shape["fixups"]) if lld else None, digest=digest,
                         same=recorded.get(name) == digest if name in recorded else None))
        if not args.keep:
            shutil.rmtree(out, ignore_errors=True)
    report(rows)
    if args.record:
        recorded.update(measured)
        with open(CHECKSUMS, "w") as f:
            for name in SIZES:
                if name in recorded:
                    f.write("%s %s\n" % (name, recorded[name]))


def report(rows):
    print("| size | modules | files | input MB | kelor s (median) | peak MB | peak/input | ns/fixup | MB/s |"
          " I/O floor s | kelor/floor | bound s | bound/floor | lld s | lld ns/reloc | kelor/lld |"
          " sha256 of output, print file |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for r in rows:
        lld = "%.3f | %.0f | %.2f" % (r["lld"], r["lld_ns"], r["lld_ratio"]) if r["lld"] else "- | - | -"
        same = {None: "(none recorded)", True: "(same)", False: "(DIFFERS from recorded)"}[r["same"]]
        print("| %s | %d | %d | %.1f | %.3f | %.1f | %.2f | %.0f | %.1f | %.3f | %.2f | %.3f | %.2f | %s | %s %s |" % (
            r["size"], r["modules"], r["files"], r["input_mb"], r["wall"], r["rss_mb"], r["rss_ratio"],
            r["ns_fixup"], r["mb_s"], r["floor"], r["floor_ratio"], r["bound"], r["bound_ratio"], lld,
            " ".join(d[:12] for d in r["digest"].split()), same))
    walls = {r["size"]: r["wall"] for r in rows}
    if "medium" in walls and "large" in walls:
        print("\nlarge / medium: %.2f (linear growth: 5.0)" % (walls["large"] / walls["medium"]))


if __name__ == "__main__":
    main()
