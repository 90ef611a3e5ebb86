#!/usr/bin/env bash
# Deletes a 100,000-file tree with delete_items and with `rm -rf`, and trashes 1,000 files with trash_items,
# `trash-put` (package trash-cli) and `gio trash` (package libglib2.0-bin); prints the times and the ratios.
# Everything runs in a temporary folder with its own trash, removed after the run. Builds the release build
# with benchmarks in build/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
build_bench bench_commands_files
command -v trash-put >/dev/null || { echo "trash-put is missing: install trash-cli" >&2; exit 1; }
command -v gio >/dev/null || { echo "gio is missing: install libglib2.0-bin" >&2; exit 1; }

json=$("$build/bench/commands/bench_commands_files" --benchmark_format=json 2>/dev/null)

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
times = {b["run_name"].split("/")[0]: b["real_time"] for b in report["benchmarks"]}
print(f"delete 100,000 files: delete_items {times['BM_DeleteItemsTree']:9.1f} ms   rm -rf {times['BM_RmTree']:9.1f} ms"
      f"   ratio rm / ours {times['BM_RmTree'] / times['BM_DeleteItemsTree']:.2f}")
print(f"trash 1,000 files:    trash_items  {times['BM_TrashItems']:9.1f} ms   trash-put {times['BM_TrashPut']:9.1f} ms"
      f"   gio trash {times['BM_GioTrash']:9.1f} ms")
print(f"ratio trash-put / ours {times['BM_TrashPut'] / times['BM_TrashItems']:.1f}"
      f"   gio trash / ours {times['BM_GioTrash'] / times['BM_TrashItems']:.1f}")
PY
