#!/usr/bin/env bash
# Runs the test suite the way a busy two-core machine would: the whole ctest suite held to two cores
# (taskset -c 0,1, two tests at a time) beside two busy loops on the same cores, then the window suites three
# more times the same way. PLOVIK_STRESS_CPUS names two other cores (e.g. 4,5) when 0 and 1 are taken;
# PLOVIK_STRESS_ONLY=whole or =windows runs one of the two halves, so that both can run side by side on two
# pairs of cores. Builds nothing: it takes a test build folder that is built already. Prints every
# test that failed in any run, with the runs it failed in; the exit status is 1 when any did.
# Usage: tests/stress.sh <test build folder> [ctest arguments, e.g. -R 'e2e\.(webview|rename)|base']
set -euo pipefail
if [ $# -lt 1 ] || [ ! -f "$1/CTestTestfile.cmake" ]; then
  echo "usage: $0 <test build folder> [ctest arguments]" >&2
  echo "the folder must hold a configured and built test build (CTestTestfile.cmake)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
cpus=${PLOVIK_STRESS_CPUS:-0,1}
slots="$build/window_slots.json"
[ -f "$slots" ] || { echo "stress: $slots is missing; configure the test build again" >&2; exit 2; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

logs=$(mktemp -d "${TMPDIR:-/tmp}/plovik-stress.XXXXXX")
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

for _ in 1 2; do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  busy+=("$!")
done

failed="$logs/failed"
: >"$failed"
# One ctest run on the two cores; `name` labels it in the summary. Its failed tests are added to $failed.
run() {
  local name=$1
  shift
  local status=0
  echo "=== stress run: $name"
  (cd "$build" && taskset -c "$cpus" ctest --parallel 2 --resource-spec-file "$slots" --output-on-failure "$@") \
    >"$logs/$name.log" 2>&1 || status=$?
  grep -E '% tests passed|^Total Test time' "$logs/$name.log" || tail -n 5 "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    if [ -s "$build/Testing/Temporary/LastTestsFailed.log" ]; then
      sed "s/^[0-9]*:/$name /" "$build/Testing/Temporary/LastTestsFailed.log" >>"$failed"
    else
      # ctest ended before it named a failed test.
      echo "$name ctest-ended-with-status-$status" >>"$failed"
    fi
  fi
}

parts=${PLOVIK_STRESS_ONLY:-all}
[ "$parts" = windows ] || run whole "$@"
if [ "$parts" != whole ]; then
  for round in 1 2 3; do run "window-$round" -L '^e2e$' "$@"; done
fi
stop_busy

echo "=== logs: $logs"
if [ -s "$failed" ]; then
  echo "Tests that failed, with the runs they failed in:"
  awk '{ runs[$2] = runs[$2] " " $1 } END { for (test in runs) print "  " test ":" runs[test] }' "$failed" | sort
  exit 1
fi
echo "No test failed in any run."
