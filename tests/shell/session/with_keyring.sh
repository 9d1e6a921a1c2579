#!/bin/sh
# Runs a command on a private session bus with an unlocked gnome-keyring and
# private home and XDG folders, so it never touches the user's own keyring.
# With --no-daemon the bus has no keyring yet: the command starts its own.
set -eu
daemon=yes
if [ "${1:-}" = --no-daemon ]; then daemon=no; shift; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
status=0
if [ "$daemon" = yes ]; then
  dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
    sh "$@" || status=$?
else
  dbus-run-session -- "$@" || status=$?
fi
exit "$status"
