#!/usr/bin/env bash
# Runs one end-to-end test file against the real program: one Xvfb and one WebKitWebDriver for the whole
# file, with a private HOME and XDG folders in a temporary folder. WebKitWebDriver starts the program
# itself with "--automation". Every process started here (and the program under the driver) is ended by
# its pid when the run ends, however it ends.
# Usage: run.sh <path to plovik> <test file>
set -euo pipefail
program=$(realpath "$1")
test_file=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ ! -d "$here/node_modules/webdriverio" ]; then
  echo "e2e: the test packages are missing; run scripts/setup.sh (npm ci in tests/e2e)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/plovik-e2e.XXXXXX")
xvfb_pid=""
driver_pid=""
node_pid=""

descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    descendants "$child"
    echo "$child"
  done
}

stop() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}

# Processes of this run that no longer hang under its driver: the web processes of a program that has ended,
# which go on writing their caches below the run's folders for a moment. They carry the run's own cache
# folder in their environment, as no other run's processes do.
left_in_run() {
  local entry
  for entry in /proc/[0-9]*; do
    if grep -qzxF "XDG_CACHE_HOME=$work/cache" "$entry/environ" 2>/dev/null; then echo "${entry#/proc/}"; fi
  done
}

cleanup() {
  local status=$?
  if [ -n "$node_pid" ]; then
    # Drivers and programs that a test file started itself, should it have ended without stopping them.
    # shellcheck disable=SC2046
    stop $(descendants "$node_pid") "$node_pid"
  fi
  if [ -n "$driver_pid" ]; then
    # The program and its web processes run under the driver; end them first, deepest first.
    # shellcheck disable=SC2046
    stop $(descendants "$driver_pid")
    stop "$driver_pid"
  fi
  [ -z "$xvfb_pid" ] || stop "$xvfb_pid"
  # shellcheck disable=SC2046
  stop $(left_in_run)
  # Large fixture folders the test file made on the shared-memory file system, named after this run.
  rm -rf "/dev/shm/$(basename "$work")-big."*
  if [ $status -ne 0 ]; then
    for log in "$work"/*.log; do
      [ -s "$log" ] || continue
      echo "--- $(basename "$log") (last lines)" >&2
      tail -n 40 "$log" >&2
    done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"

# Xvfb picks a free display itself and writes its number to the descriptor it is given.
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -nolisten tcp -screen 0 1600x1000x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "e2e: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
display=":$(tr -d '[:space:]' <"$work/display")"

# Whether process $1 holds a socket listening at loopback port $2: only the driver's own socket counts, never
# another program's on the same port (two suites run at once, each choosing free ports).
listens_on() {
  python3 - "$1" "$2" <<'PY'
import os, sys
pid, port = sys.argv[1], int(sys.argv[2])
inodes = set()
try:
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
except OSError:
    sys.exit(1)
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    with open(table) as lines:
        for line in list(lines)[1:]:
            fields = line.split()
            if fields[1].endswith(":%04X" % port) and fields[3] == "0A" and fields[9] in inodes:
                sys.exit(0)
sys.exit(1)
PY
}

# The program inherits the driver's environment: private folders, the display, no session bus of the
# machine's (a suite that needs a bus starts its own), and no leak report (WebKit and GTK keep
# process-lifetime allocations the leak checker would list). A port free a moment ago can be taken by
# another suite before the driver binds it: a driver that ends before it listens is started on another.
for start in 1 2 3; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" DISPLAY="$display" \
    ASAN_OPTIONS=detect_leaks=0 \
    WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
  driver_pid=$!
  for _ in $(seq 1800); do
    listens_on "$driver_pid" "$port" && break
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.1
  done
  listens_on "$driver_pid" "$port" && break
  stop "$driver_pid"
  driver_pid=""
  if [ "$start" -eq 3 ]; then
    echo "e2e: WebKitWebDriver did not listen on a port, 3 times: $(cat "$work/driver.log")" >&2
    exit 1
  fi
  echo "e2e: WebKitWebDriver did not listen on port $port; starting it on another" >&2
done

cd "$here"
env -u DBUS_SESSION_BUS_ADDRESS PLOVIK_BINARY="$program" PLOVIK_WORK="$work" PLOVIK_DRIVER_PORT="$port" PLOVIK_DISPLAY="$display" PLOVIK_HOME="$work/home" \
  PLOVIK_CONFIG_HOME="$work/config" \
  node --test --test-reporter=spec ${PLOVIK_E2E_ONLY:+--test-name-pattern="$PLOVIK_E2E_ONLY"} "$test_file" &
node_pid=$!
wait "$node_pid"
