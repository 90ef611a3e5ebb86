#!/usr/bin/env bash
# Sets up, builds the sanitizer test build and runs every test. The last lines are ctest's summary, and
# after a failure the reasons of the failed end-to-end cases.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --tests
# The interface's build and the tests run the Node.js the setup chose, found on PATH from here on, also by
# CMake when it configures.
# shellcheck source=scripts/node_path.sh
source "$root/scripts/node_path.sh"

build="$root/build/test"
# Cache hits across checkouts in other folders, and with precompiled headers.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVIK_SANITIZE=ON \
  -DPLOVIK_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
status=0
# The window suites run two at a time, each in one of the two slots this file names.
ctest --output-on-failure --parallel "$jobs" --resource-spec-file "$build/window_slots.json" "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
  # A failed window test's reason stands far above the summary, among thousands of lines: repeat the
  # reasons of the failed end-to-end cases (without their stack lines) where a reader of the end sees them.
  echo "Failed end-to-end cases and their reasons:"
  awk '/✖ failing tests:/ { on = 1; next } on && (/^--- / || /^<end of output>/) { on = 0 } on && !/^ +at / && NF' \
    Testing/Temporary/LastTest.log | head -n 120 || true
fi
exit "$status"
