#!/usr/bin/env bash
# Runs the searches of two builds' bench_search side by side on one tree: before, after, before, after, ...
# ($PLOVIK_BENCH_REPETITIONS rounds, default 5), each run timing its search and the tool it answers for,
# so that a change in the machine's load falls on both builds and on the tool alike; prints the medians of
# each build, its ratio to the tool's median in the same runs, after/before, and the load (`uptime`) before
# and after.
# Usage: compare_builds.sh BEFORE_BUILD AFTER_BUILD [TREE]. Both are configured build folders with
# benchmarks (-DPLOVIK_BENCH=ON, release builds), where bench_search is built first; the tree is made in
# TREE when missing there and kept (default: AFTER_BUILD/search-tree). PLOVIK_BENCH_FILTER picks the pair
# (default: the content search and rg); PLOVIK_BENCH_CPUS pins the runs to those processors (taskset -c).
set -euo pipefail
before=$(realpath "${1:?usage: compare_builds.sh BEFORE_BUILD AFTER_BUILD [TREE]}")
after=$(realpath "${2:?usage: compare_builds.sh BEFORE_BUILD AFTER_BUILD [TREE]}")
for build in "$before" "$after"; do cmake --build "$build" --target bench_search --parallel 2 >/dev/null; done
tree=$(realpath -m "${3:-$after/search-tree}")
filter=${PLOVIK_BENCH_FILTER:-BM_Content}
rounds=${PLOVIK_BENCH_REPETITIONS:-5}
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
if [[ -n "${PLOVIK_BENCH_CPUS:-}" ]]; then taskset -cp "$PLOVIK_BENCH_CPUS" $$ >/dev/null; fi
echo "before: $(uptime)"
for round in $(seq "$rounds"); do
  for side in before after; do
    build=$before
    [[ $side == after ]] && build=$after
    PLOVIK_BENCH_SEARCH_TREE="$tree" PLOVIK_BENCH_SEARCH_WORK="$tree-work" \
      "$build/bench/search/bench_search" --benchmark_filter="$filter" --benchmark_format=json \
      --benchmark_out="$reports/$side-$round.json" --benchmark_out_format=json >/dev/null
  done
done
echo "after:  $(uptime)"
python3 - "$reports" "$rounds" <<'EOF'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for side in ("before", "after"):
    for round in range(1, rounds + 1):
        for bench in json.load(open(f"{folder}/{side}-{round}.json"))["benchmarks"]:
            if "error_occurred" in bench:
                sys.exit(f"{side}, {bench['run_name']}: {bench.get('error_message', 'failed')}")
            times.setdefault((side, bench["run_name"]), []).append(bench["real_time"])
names = sorted({name for _, name in times})
ours = [name for name in names if not any(tool in name for tool in ("Rg", "Fdfind", "Find", "Plocate"))]
tools = [name for name in names if name not in ours]
for side in ("before", "after"):
    for name in names:
        values = times[(side, name)]
        print(f"{side:7} {name:24} median {statistics.median(values):9.1f} ms   runs " +
              " ".join(f"{value:.0f}" for value in values))
for name in ours:
    for tool in tools:
        b = statistics.median(times[("before", name)]) / statistics.median(times[("before", tool)])
        a = statistics.median(times[("after", name)]) / statistics.median(times[("after", tool)])
        pooled = statistics.median(times[("before", tool)] + times[("after", tool)])
        print(f"{name} / {tool}: before {b:.2f}x, after {a:.2f}x (to the tool's median of both sides: "
              f"{statistics.median(times[('before', name)]) / pooled:.2f}x, "
              f"{statistics.median(times[('after', name)]) / pooled:.2f}x)")
    print(f"{name} after / before: "
          f"{statistics.median(times[('after', name)]) / statistics.median(times[('before', name)]):.2f}x")
EOF
