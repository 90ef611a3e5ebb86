#!/usr/bin/env bash
# The two copy rows side by side with `cp -a`, as a user would copy: a 1 GiB mixed tree (a quarter in 64 MiB
# files, the rest in files of 4 KiB to 1 MiB in nested folders) and 100,000 files of 4 KiB (100 folders of
# 1,000), each copied on one ext4 file system and from it to tmpfs (/dev/shm). Every program copies the same
# fixed trees through `bench_localfs_copy_once` (the local location's `copy_entries`). PLOVIK_COPY_BEFORE may
# name the same program of another build, which then runs in the same rounds; PLOVIK_COPY_MEASURED=1 adds
# this build's copy with the measure that a copy run takes of its tree first (`--measured`), and
# PLOVIK_COPY_RUN=1 the copy through the whole transfer run of the copy command (`--run`), for both builds
# (the other build's program must know `--run`). Each round runs every program once, in an order that turns
# by one each round (A, B, C, then B, C, A, ...), $PLOVIK_BENCH_REPETITIONS rounds (default 5); each run is
# timed from outside, its copy removed and `sync` run before the next, so no run pays for the one before.
# Caches are warm for all alike: one untimed `cp -a` of each tree runs first. Timing runs are held to the
# cores in PLOVIK_BENCH_CORES (default 0-1) with taskset. Prints each row's medians, the ratios to `cp -a`
# and the load (uptime) before and after each row. The trees (about 1.5 GB on disk) are made in
# ${TMPDIR:-/tmp} and removed at the end; PLOVIK_COPY_ROWS picks rows (mixed, small). Builds the release
# build with benchmarks in build/bench unless PLOVIK_COPY_AFTER names the program.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
if [[ -z "${PLOVIK_COPY_AFTER:-}" ]]; then
  source "$here/../build_bench.sh"
  build_bench bench_localfs_copy_once
  export PLOVIK_COPY_AFTER="$build/bench/localfs/bench_localfs_copy_once"
fi
disk=$(mktemp -d "${TMPDIR:-/tmp}/plovik-copies.XXXXXX")
ram=$(mktemp -d /dev/shm/plovik-copies.XXXXXX)
trap 'rm -rf "$disk" "$ram"' EXIT
python3 - "$disk" "$ram" <<'PY'
import os, random, shutil, statistics, subprocess, sys, time
disk, ram = sys.argv[1], sys.argv[2]
rounds = int(os.environ.get("PLOVIK_BENCH_REPETITIONS", "5"))
cores = os.environ.get("PLOVIK_BENCH_CORES", "0-1")
rows = os.environ.get("PLOVIK_COPY_ROWS", "mixed small").split()
before, after = os.environ.get("PLOVIK_COPY_BEFORE"), os.environ["PLOVIK_COPY_AFTER"]
programs = []
if before:
    programs.append(("before", [before]))
programs.append(("after", [after]))
if os.environ.get("PLOVIK_COPY_MEASURED"):
    programs.append(("after, measured first", [after, "--measured"]))
if os.environ.get("PLOVIK_COPY_RUN"):
    if before:
        programs.append(("before, copy run", [before, "--run"]))
    programs.append(("after, copy run", [after, "--run"]))
programs.append(("cp -a", ["cp", "-a"]))

def write(path, size, rng):
    with open(path, "wb") as out:
        while size > 0:
            step = min(size, 1 << 20)
            out.write(rng.randbytes(step))
            size -= step

def make_mixed(top):
    rng = random.Random(7)
    total, made, i = 1 << 30, 0, 0
    os.makedirs(top)
    while made < total // 4:
        write(f"{top}/large{i}", 64 << 20, rng); made += 64 << 20; i += 1
    i = 0
    while made < total:
        folder = f"{top}/d{i % 16}/e{i % 7}"
        os.makedirs(folder, exist_ok=True)
        size = 4096 << rng.randrange(9)
        write(f"{folder}/f{i}", size, rng); made += size; i += 1

def make_small(top):
    rng = random.Random(11)
    for folder in range(100):
        os.makedirs(f"{top}/d{folder}")
        for i in range(1000):
            write(f"{top}/d{folder}/f{i}", 4096, rng)

def uptime():
    return open("/proc/loadavg").read().split()[:3]

makers = {"mixed": ("a 1 GiB mixed tree", make_mixed), "small": ("100,000 files of 4 KiB", make_small)}
for row in rows:
    label, make = makers[row]
    source = f"{disk}/{row}"
    make(source)
    subprocess.run(["sync"], check=True)
    for where, into in (("same ext4", disk), ("ext4 to tmpfs", ram)):
        target = f"{into}/copy"
        subprocess.run(["cp", "-a", source, target], check=True)  # warms the caches, untimed
        shutil.rmtree(target)
        subprocess.run(["sync"], check=True)
        load_before = uptime()
        times = {name: [] for name, _ in programs}
        measures = {}
        for r in range(rounds):
            turn = programs[r % len(programs):] + programs[:r % len(programs)]
            for name, command in turn:
                # The copy run copies into a folder, as the copy command does.
                if "--run" in command:
                    os.mkdir(target)
                start = time.perf_counter()
                done = subprocess.run(["taskset", "-c", cores] + command + [source, target],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                times[name].append((time.perf_counter() - start) * 1000)
                if done.returncode != 0:
                    sys.exit(f"{name} failed: {done.stderr}")
                for line in done.stderr.splitlines():
                    if line.startswith("measure "):
                        measures.setdefault(name, []).append(float(line.split()[1]))
                shutil.rmtree(target)
                subprocess.run(["sync"], check=True)
        load_after = uptime()
        anchor = statistics.median(times["cp -a"])
        print(f"{label}, {where}: load {' '.join(load_before)} -> {' '.join(load_after)}")
        for name, _ in programs:
            median = statistics.median(times[name])
            runs = " ".join(f"{t:.0f}" for t in times[name])
            measure = f"   (the measure {statistics.median(measures[name]):.1f} ms)" if name in measures else ""
            print(f"  {name:22} median {median:8.1f} ms  ratio to cp -a {median / anchor:5.2f}   runs {runs}{measure}")
        sys.stdout.flush()
    shutil.rmtree(source)
PY
