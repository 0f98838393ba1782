#!/usr/bin/env python3
"""Archives a corpus with the project's lha and reads every archive back
with each LHA reader that is installed: lhasa, unar, 7-Zip (7zz), bsdtar
(libarchive) and jLHA (jlha, on every tenth input: it starts a JVM).

    tools/lha_reader_sweep.py BUILD_DIR [--count N] [--seed S] [--big]

The corpus is made from the seed: random sizes from 0 to 300 KB of random
bytes, of text-like bytes, of long runs and of repeated patterns, and with
--big also 16 and 64 MiB files. It prints one line a failure and the
counts per reader; the exit status is 1 when any reader failed.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile


def make_input(rng, size):
    kind = rng.randrange(4)
    if kind == 0:
        return bytes(rng.getrandbits(8) for _ in range(size)), "random"
    if kind == 1:
        words = [bytes(rng.choice(b"abcdefghij klmnop") for _ in range(rng.randrange(1, 9))) for _ in range(40)]
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words)
        return bytes(out[:size]), "text"
    if kind == 2:
        out = bytearray()
        while len(out) < size:
            out += bytes([rng.getrandbits(8)]) * rng.choice([1, 3, 255, 256, 257, 4000, 70000])
        return bytes(out[:size]), "runs"
    pattern = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 600)))
    out = bytearray()
    while len(out) < size:
        out += pattern
        if rng.random() < 0.1:
            out += bytes([rng.getrandbits(8)])
    return bytes(out[:size]), "pattern"


def readers(with_jlha):
    found = []
    if shutil.which("lhasa"):
        found.append(("lhasa", lambda a, d: run(["lhasa", "pq", a], d)))
    if shutil.which("unar"):
        found.append(("unar", lambda a, d: run(["unar", "-q", "-o", "-", a], d)))
    if shutil.which("7zz"):
        found.append(("7zz", lambda a, d: run(["7zz", "e", "-so", a], d)))
    if shutil.which("bsdtar"):
        found.append(("bsdtar", lambda a, d: run(["bsdtar", "-xOf", a], d)))
    if with_jlha and shutil.which("jlha"):
        def jlha(a, d):
            out = os.path.join(d, "jlha-out")
            os.mkdir(out)
            subprocess.run(["jlha", "xw=" + out, a], cwd=d, capture_output=True)
            path = os.path.join(out, "tonvex.bin")
            return open(path, "rb").read() if os.path.exists(path) else None
        found.append(("jlha", jlha))
    return found


def run(command, cwd):
    r = subprocess.run(command, cwd=cwd, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def check(lha, index, data, what):
    d = tempfile.mkdtemp(prefix="lha-sweep-")
    try:
        with open(os.path.join(d, "tonvex.bin"), "wb") as f:
            f.write(data)
        archive = os.path.join(d, "a.lzh")
        r = subprocess.run([lha, "m", "-h0", "-m", archive, "tonvex.bin"], cwd=d, capture_output=True)
        if r.returncode != 0:
            return [("lha", f"#{index} {what} {len(data)} bytes: lha failed: {r.stderr.decode().strip()}")], []
        failures, passed = [], []
        for name, read in readers(index % 10 == 0 or len(data) > 1 << 20):
            if read(archive, d) == data:
                passed.append(name)
            else:
                failures.append((name, f"#{index} {what} {len(data)} bytes: {name} gives other bytes"))
        return failures, passed
    finally:
        shutil.rmtree(d)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--big", action="store_true")
    p.add_argument("--keep", help="a directory that receives each failing input")
    args = p.parse_args()
    lha = os.path.abspath(os.path.join(args.build, "lha"))
    rng = random.Random(args.seed)
    inputs = []
    for i in range(args.count):
        size = rng.choice([rng.randrange(0, 64), rng.randrange(0, 4096), rng.randrange(0, 300 * 1024)])
        inputs.append(make_input(rng, size))
    if args.big:
        for mib in (16, 64):
            block = bytes(rng.getrandbits(8) for _ in range(4096))
            inputs.append((((block * 3 + bytes(4096)) * (mib * 256 // 4))[: mib << 20], f"{mib} MiB"))
    counts, failed = {}, []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for failures, passed in pool.map(lambda a: check(lha, a[0], *a[1]), enumerate(inputs)):
            for name in passed:
                counts.setdefault(name, [0, 0])[0] += 1
            for name, line in failures:
                counts.setdefault(name, [0, 0])[1] += 1
                failed.append(line)
    for line in failed:
        print(line)
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            index = int(line.split()[0][1:])
            with open(os.path.join(args.keep, f"input-{index}.bin"), "wb") as f:
                f.write(inputs[index][0])
    for name, (ok, bad) in sorted(counts.items()):
        print(f"{name}: {ok} read back, {bad} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
