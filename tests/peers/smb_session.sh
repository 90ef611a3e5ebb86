#!/bin/sh
# Runs a test program beside a private SMB server and the desktop's gvfs with its FUSE bridge, in network
# and mount namespaces of their own: smbd listens on the SMB port of a loopback that nothing else sees, and
# the share's FUSE mount goes with the namespace. The share "share" (guest, writable) holds hello.txt
# ("hello\n"); PLOVIK_SMB_SHARE_DIR names its folder, PLOVIK_SMB_BUS and PLOVIK_SMB_RUNTIME_DIR the session
# bus and the runtime folder (the FUSE bridge's) of gvfs. Every process started here is ended by its id.
# With --sign-in the server takes no guest and no anonymous user, not even for the list of its shares: its
# one share is "private" (the same folder), open to the user PLOVIK_SMB_USER with the password
# PLOVIK_SMB_PASSWORD, whose account exists only in this mount namespace.
# With --second-share the guest server offers a second share, "other" (guest, writable, a folder of its own
# named by PLOVIK_SMB_OTHER_DIR, empty).
# Usage: smb_session.sh [--sign-in | --second-share] PROGRAM [ARGS...]
# Fails naming what is missing when smbd, gvfs's SMB backend and FUSE bridge, /dev/fuse or namespaces are
# not available: the tests it runs need them all.
set -eu
missing() {
  echo "missing: $1" >&2
  exit 1
}
if [ "${PLOVIK_SMB_INSIDE:-}" != 1 ]; then
  for tool in smbd unshare ip dbus-run-session gdbus fusermount3 mountpoint ss; do
    command -v "$tool" >/dev/null 2>&1 || missing "$tool is not installed (Debian samba, gvfs-backends, gvfs-fuse)"
  done
  for file in /usr/libexec/gvfsd /usr/libexec/gvfsd-smb /usr/libexec/gvfsd-fuse /dev/fuse; do
    [ -e "$file" ] || missing "$file is missing (Debian gvfs-backends, gvfs-fuse)"
  done
  unshare --net --mount true 2>/dev/null || missing "network and mount namespaces cannot be made here"
  PLOVIK_SMB_INSIDE=1 exec unshare --net --mount --propagation private "$0" "$@"
fi
sign_in=""
second_share=""
while :; do
  case "${1:-}" in
    --sign-in) sign_in=1 ;;
    --second-share) second_share=1 ;;
    *) break ;;
  esac
  shift
done

ip link set lo up
work=$(mktemp -d)
smbd_pid=""
passwd_bound=""
cleanup() {
  status=$?
  if [ -n "$passwd_bound" ]; then umount /etc/passwd || true; fi
  if [ -n "$smbd_pid" ]; then
    kill "$smbd_pid" 2>/dev/null || true
    wait "$smbd_pid" 2>/dev/null || true
  fi
  # smbd starts samba-dcerpcd on demand in a session of its own, which outlives smbd: it and its workers
  # are ended through the process ids its pid file names.
  for pid_file in "$work"/state/*.pid; do
    [ -f "$pid_file" ] || continue
    pid=$(head -n 1 "$pid_file")
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' INT TERM
mkdir -p "$work/share" "$work/state/ncalrpc" "$work/home" "$work/run/gvfs"
chmod 777 "$work/share"
chmod 700 "$work/run"
printf 'hello\n' > "$work/share/hello.txt"
if [ -n "$sign_in" ]; then
  guest_rules="  map to guest = Never
  restrict anonymous = 2"
  share_section="[private]
  path = $work/share
  valid users = plovik-sign-in
  read only = no
  force user = root"
else
  guest_rules="  map to guest = Bad Password"
  share_section="[share]
  path = $work/share
  guest ok = yes
  read only = no
  force user = root"
  if [ -n "$second_share" ]; then
    mkdir -p "$work/other"
    chmod 777 "$work/other"
    share_section="$share_section
[other]
  path = $work/other
  guest ok = yes
  read only = no
  force user = root"
  fi
fi
cat > "$work/smb.conf" <<CONF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  server role = standalone server
$guest_rules
  private dir = $work/state
  lock directory = $work/state
  state directory = $work/state
  cache directory = $work/state
  pid directory = $work/state
  ncalrpc dir = $work/state/ncalrpc
  log file = $work/smbd.log
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
$share_section
CONF
if [ -n "$sign_in" ]; then
  # The user's account: a copy of the system's user list with one more line, seen only in this namespace.
  command -v smbpasswd >/dev/null 2>&1 || missing "smbpasswd is not installed (Debian samba-common-bin)"
  cp /etc/passwd "$work/passwd"
  echo "plovik-sign-in:x:64123:65534::/nonexistent:/usr/sbin/nologin" >> "$work/passwd"
  mount --bind "$work/passwd" /etc/passwd
  passwd_bound=1
  PLOVIK_SMB_USER=plovik-sign-in PLOVIK_SMB_PASSWORD="open sesame 7"
  export PLOVIK_SMB_USER PLOVIK_SMB_PASSWORD
  printf '%s\n%s\n' "$PLOVIK_SMB_PASSWORD" "$PLOVIK_SMB_PASSWORD" |
    smbpasswd -c "$work/smb.conf" -s -a "$PLOVIK_SMB_USER" > "$work/smbpasswd.out" 2>&1 ||
    { cat "$work/smbpasswd.out" >&2; exit 1; }
fi
# In a session of its own: smbd ends its whole process group when it is told to end.
setsid smbd --foreground --no-process-group -s "$work/smb.conf" > "$work/smbd.out" 2>&1 &
smbd_pid=$!
tries=0
until ss -ltn 2>/dev/null | grep -q '127.0.0.1:445 '; do
  tries=$((tries + 1))
  # Three minutes: smbd fails this way only when it hangs, not because the machine is busy.
  if [ "$tries" -gt 3600 ] || ! kill -0 "$smbd_pid" 2>/dev/null; then
    cat "$work/smbd.out" >&2
    missing "smbd did not start"
  fi
  sleep 0.05
done

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" PLOVIK_SMB_SHARE_DIR="$work/share"
if [ -n "$second_share" ]; then export PLOVIK_SMB_OTHER_DIR="$work/other"; fi
unset DISPLAY WAYLAND_DISPLAY
# The session: gvfsd without its own FUSE start, then the FUSE bridge on the runtime folder, both waited
# for before the program runs and ended by their ids after it. Each runs in a session of its own, since
# gvfsd ends its whole process group when it is told to end.
dbus-run-session -- sh -c '
  setsid /usr/libexec/gvfsd --no-fuse >"$XDG_RUNTIME_DIR/gvfsd.log" 2>&1 &
  gvfsd=$!
  gdbus wait --session --timeout 180 org.gtk.vfs.Daemon || { echo "missing: gvfsd did not start" >&2; kill $gvfsd; exit 1; }
  setsid /usr/libexec/gvfsd-fuse "$XDG_RUNTIME_DIR/gvfs" -f >"$XDG_RUNTIME_DIR/fuse.log" 2>&1 &
  fuse=$!
  tries=0
  until mountpoint -q "$XDG_RUNTIME_DIR/gvfs"; do
    tries=$((tries + 1))
    [ "$tries" -gt 3600 ] && { echo "missing: the gvfs FUSE bridge did not mount" >&2; kill $fuse $gvfsd; exit 1; }
    sleep 0.05
  done
  # A program run under a test of its own (a window test, whose runner clears the session bus) reaches
  # this session through these two.
  PLOVIK_SMB_BUS=$DBUS_SESSION_BUS_ADDRESS PLOVIK_SMB_RUNTIME_DIR=$XDG_RUNTIME_DIR
  export PLOVIK_SMB_BUS PLOVIK_SMB_RUNTIME_DIR
  status=0
  "$@" || status=$?
  fusermount3 -u -z "$XDG_RUNTIME_DIR/gvfs" 2>/dev/null || true
  kill $fuse $gvfsd 2>/dev/null
  wait $fuse $gvfsd 2>/dev/null
  exit $status
' sh "$@"
