#!/usr/bin/env bash
# `cat` of a 100 MB file in a terminal session that acknowledges at once, beside the same `cat` through
# util-linux `script` on a bare pseudo-terminal; prints both rates and their ratio. Builds the release build
# with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_terminal

"$build/bench/terminal/bench_terminal" --benchmark_format=json >"$build/terminal_bench.json"
python3 - "$build/terminal_bench.json" <<'PY'
import json, sys
rates = {b["name"].split("/")[0]: b["bytes_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
session, script = rates["BM_TerminalSessionCat"], rates["BM_ScriptCat"]
print(f"terminal session: {session / 1e6:.1f} MB/s")
print(f"script (bare pseudo-terminal): {script / 1e6:.1f} MB/s")
print(f"ratio session / script: {session / script:.3f}")
PY
