#!/usr/bin/env python3
"""Prints pairs of google-benchmark medians side by side with their ratio.

Usage: print_ratios.py REPORT.json "OURS THEIRS LABEL" ...

Each pair names two benchmarks of the report (their run names up to the first "/") and a label. Pairs that
report bytes per second are printed as MiB/s (a ratio above 1: ours is faster); the others as median real
times in ms (a ratio below 1: ours is faster). A benchmark that failed prints its error instead.
"""
import json
import sys

report = json.load(open(sys.argv[1]))
medians, errors = {}, {}
for bench in report["benchmarks"]:
    name = bench["run_name"].split("/")[0]
    if "error_occurred" in bench:
        errors[name] = bench.get("error_message", "failed")
    elif bench.get("aggregate_name", "median") == "median":
        medians[name] = bench
for pair in sys.argv[2:]:
    ours, theirs, label = pair.split(" ", 2)
    missing = [name for name in (ours, theirs) if name not in medians]
    if missing:
        print(f"{label:40} not measured: " + "; ".join(f"{n}: {errors.get(n, 'not run')}" for n in missing))
        continue
    a, b = medians[ours], medians[theirs]
    if "bytes_per_second" in a and "bytes_per_second" in b:
        x, y = a["bytes_per_second"] / 2**20, b["bytes_per_second"] / 2**20
        print(f"{label:40} {x:9.1f} MiB/s vs {y:9.1f} MiB/s   ratio {x / y:5.2f}")
    else:
        x, y = a["real_time"], b["real_time"]
        print(f"{label:40} {x:9.1f} ms    vs {y:9.1f} ms      ratio {x / y:5.2f}")
