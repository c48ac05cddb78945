#!/bin/sh
# Runs a command on a private session bus with an unlocked keyring of its own,
# in a scratch home, so no user's secrets are touched.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --daemonize --login >/dev/null
  gnome-keyring-daemon --start --components=secrets >/dev/null
  "$@"
  status=$?
  pkill -u "$(id -u)" -f "gnome-keyring-daemon.*$XDG_RUNTIME_DIR" 2>/dev/null || true
  exit $status' sh "$@"
