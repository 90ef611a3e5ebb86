#!/bin/sh
# Runs a test program against a private Secret Service.
# Usage: keyring_session.sh MODE PROGRAM [ARGS...]
#   unlocked  a session bus of its own with gnome-keyring and an unlocked test keyring "login" in a
#             temporary HOME (a plain keyring file: only test secrets ever go there)
#   empty     a session bus of its own and a HOME without any keyring: the collection cannot be created
#   nobus     a session bus address that points nowhere
# The keyring daemon is the session's own child: it is ended, and waited for, before the bus ends and the
# temporary HOME is removed, so it never outlives the program nor removes its socket while HOME is removed.
set -eu
mode=$1
shift
if [ "$mode" = session ]; then
  # Inside the bus, in the HOME made below: the daemon owns the Secret Service's name before the program
  # starts, so the bus never starts one of its own that nobody would wait for.
  gnome-keyring-daemon --start --foreground --components=secrets >/dev/null &
  daemon=$!
  if ! gdbus wait --session --timeout 60 org.freedesktop.secrets; then
    kill -TERM "$daemon"
    wait "$daemon" || true
    exit 1
  fi
  status=0
  "$@" || status=$?
  kill -TERM "$daemon"
  wait "$daemon" || true
  exit "$status"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/run"
# GIO may start gvfsd on the private bus; its FUSE bridge would mount below the temporary runtime folder, where
# the mount outlives the bus and keeps the folder from being removed.
export GVFS_DISABLE_FUSE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
case "$mode" in
  unlocked)
    mkdir -p "$home/.local/share/keyrings"
    printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
      > "$home/.local/share/keyrings/login.keyring"
    printf 'login' > "$home/.local/share/keyrings/default"
    dbus-run-session -- "$0" session "$@"
    ;;
  empty)
    dbus-run-session -- "$0" session "$@"
    ;;
  nobus)
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@"
    ;;
esac
