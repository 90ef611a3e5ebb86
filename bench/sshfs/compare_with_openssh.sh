#!/usr/bin/env bash
# Runs the SFTP benchmarks against a private OpenSSH server on a loopback port (its own host and user keys
# in a temporary folder, ended by its pid): a 1 GiB file downloaded and uploaded through the program's
# client (through the cross-location copy, and through the location's streams alone) and with `sftp -b`
# get and put, a folder of 10,000 files of 4 KiB uploaded and downloaded through the transfer command and
# with `sftp -b` put -r and get -r, and a 100,000-entry tree listed through the client and with `ssh host find`. Prints the
# medians of the throughputs and times and their ratios: each benchmark runs $PLOVIK_BENCH_REPETITIONS
# times (default 5) in random interleaving, so a change in the machine's load falls on both sides alike.
# Builds the release build with benchmarks in build/bench. PLOVIK_BENCH_SFTP_MB sets the file size
# (default 1024); PLOVIK_BENCH_FILTER runs only the benchmarks whose names match it; PLOVIK_BENCH_PROGRAM
# runs that benchmark program instead of building one (a build of other sources, to compare two).
set -euo pipefail
if [ -n "${PLOVIK_BENCH_PROGRAM:-}" ]; then
  program=$PLOVIK_BENCH_PROGRAM
else
  source "$(dirname "${BASH_SOURCE[0]}")/../build_bench.sh"
  build_bench bench_sshfs
  program=$build/bench/sshfs/bench_sshfs
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/plovik-sftp-bench.XXXXXX")
sshd_pid=""
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/root" "$work/local" "$work/bin"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
: >"$work/known_hosts"
[ "$(id -u)" != 0 ] || mkdir -p /run/sshd
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
Subsystem sftp /usr/lib/openssh/sftp-server
CONFIG
cat >"$work/ssh_config" <<CONFIG
Host benchhost
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  BatchMode yes
CONFIG
printf '#!/bin/sh\nexec /usr/bin/ssh -F %s/ssh_config "$@"\n' "$work" >"$work/bin/ssh"
chmod 700 "$work/bin/ssh"

/usr/sbin/sshd -t -f "$work/sshd_config"
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
  grep -q "Server listening on" "$work/sshd.log" && break
  kill -0 "$sshd_pid" 2>/dev/null || { cat "$work/sshd.log" >&2; exit 1; }
  sleep 0.1
done

head -c "$(( ${PLOVIK_BENCH_SFTP_MB:-1024} << 20 ))" /dev/urandom >"$work/root/big.bin"
# 10,000 files of 4 KiB in one folder.
python3 - "$work/root/small" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
for f in range(10000):
    with open(os.path.join(root, "file-%05d.bin" % f), "wb") as out:
        out.write(os.urandom(4096))
PY
# 100,000 entries: 100 folders of 999 files each, and the folders themselves.
python3 - "$work/root/tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "folder-%03d" % d)
    os.makedirs(folder)
    for f in range(999):
        os.close(os.open(os.path.join(folder, "entry-%04d.txt" % f), os.O_CREAT | os.O_WRONLY, 0o644))
PY

json=$(PATH="$work/bin:$PATH" PLOVIK_BENCH_SFTP_ROOT="$work/root" PLOVIK_BENCH_SFTP_LOCAL="$work/local" \
  PLOVIK_BENCH_SSH_CONFIG="$work/ssh_config" "$program" --benchmark_format=json \
  --benchmark_repetitions="${PLOVIK_BENCH_REPETITIONS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  ${PLOVIK_BENCH_FILTER:+--benchmark_filter="$PLOVIK_BENCH_FILTER"} 2>"$work/bench.err") || {
  # The benchmark program's own errors say why no figure came; they are kept out of the JSON only.
  echo "the benchmark program failed:" >&2; cat "$work/bench.err" >&2; exit 1
}

python3 - "$json" <<'PY'
import json, sys
report = json.loads(sys.argv[1])
runs = {b["run_name"].split("/")[0]: b for b in report["benchmarks"]
        if "error_occurred" not in b and b.get("aggregate_name") == "median"}
# A benchmark that failed gives its reason instead of a row.
for name in sorted({b["run_name"].split("/")[0] + ": " + b.get("error_message", "failed")
                    for b in report["benchmarks"] if b.get("error_occurred")}):
    print("error in", name)
for ours, theirs, what in (("BM_SftpFsDownload", "BM_SftpGet", "download (sftp -b get)"),
                           ("BM_SftpFsReadStream", "BM_SftpGet", "read stream alone (sftp -b get)"),
                           ("BM_SftpFsUpload", "BM_SftpPut", "upload (sftp -b put)"),
                           ("BM_SftpFsWriteStream", "BM_SftpPut", "write stream alone (sftp -b put)")):
    if ours not in runs or theirs not in runs:
        continue
    a, b = runs[ours]["bytes_per_second"] / 2**20, runs[theirs]["bytes_per_second"] / 2**20
    print(f"{what:32} {a:8.1f} MiB/s vs {b:8.1f} MiB/s   ratio {a / b:5.2f}")
for ours, theirs, what in (("BM_SftpFsSmallUpload", "BM_SftpPutSmall", "10,000 x 4 KiB upload (put -r)"),
                           ("BM_SftpFsSmallDownload", "BM_SftpGetSmall", "10,000 x 4 KiB download (get -r)")):
    if ours not in runs or theirs not in runs:
        continue
    a, b = runs[ours]["real_time"], runs[theirs]["real_time"]
    print(f"{what:32} {a:8.1f} ms    vs {b:8.1f} ms      time ratio {a / b:5.2f}")
for ours, what in (("BM_SftpFsRemoteFind", "tree, remote_find (ssh find)"),
                   ("BM_SftpFsListTree", "tree, list_dir walk (ssh find)")):
    if ours not in runs or "BM_SshFind" not in runs:
        continue
    a, b = runs[ours]["real_time"], runs["BM_SshFind"]["real_time"]
    print(f"{what:32} {a:8.1f} ms    vs {b:8.1f} ms      ratio {a / b:5.2f}   ({int(runs[ours]['entries'])} entries)")
PY
