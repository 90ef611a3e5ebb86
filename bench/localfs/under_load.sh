#!/usr/bin/env bash
# Runs a command while the machine is loaded the way other work loads it (compilers of other builds): on the
# processors CORES, WORKERS processes that take turns at three kinds of work, each ended by its pid when the
# command ends:
#   cpu     a busy loop
#   memory  copies a 64 MiB buffer over and over (the shared cache and the memory bus)
#   files   looks up and stats every entry below /usr/include (the kernel's name cache and its locks)
# The load (/proc/loadavg) is printed before the load starts and after the command ends.
# Usage: under_load.sh CORES WORKERS COMMAND [ARG...], e.g. under_load.sh 8-14 21 taskset -c 4,5 bench ...
# The command itself is run as given: pin it to other processors than CORES.
set -euo pipefail
if (($# < 3)); then
  echo "usage: $0 CORES WORKERS COMMAND [ARG...]" >&2
  exit 2
fi
cores=$1
workers=$2
shift 2

pids=()
stop_load() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((i = 0; i < workers; i++)); do
  case $((i % 3)) in
    0) taskset -c "$cores" python3 -c 'while True: pass' & ;;
    1) taskset -c "$cores" python3 -c '
buffer = bytearray(64 << 20)
while True:
    copy = bytes(buffer)' & ;;
    2) taskset -c "$cores" python3 -c '
import os
while True:
    for top, folders, files in os.walk("/usr/include"):
        for name in files:
            try:
                os.lstat(os.path.join(top, name))
            except OSError:
                pass' & ;;
  esac
  pids+=($!)
done
# The load average follows the running processes with a delay: a minute at full load gives about 63% of it.
sleep "${PLOVIK_LOAD_WARMUP:-0}"
status=0
"$@" || status=$?
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exit "$status"
