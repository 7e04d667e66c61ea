#!/bin/sh
# Runs a command against a real Secret Service of its own: a private D-Bus
# session with a freshly unlocked gnome-keyring, and private HOME and XDG
# folders in a temporary directory, so nothing touches the user's keyring
# and parallel runs do not meet.
#   with_keyring.sh <command> [args...]
set -eu

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pavlor-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"

export HOME="$tmp/home"
export XDG_DATA_HOME="$tmp/data"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# dbus-run-session ends the bus, and with it the keyring daemon, when the
# command ends. `timeout` bounds a daemon that never comes up.
dbus-run-session -- sh -c '
  printf %s pavlor-test | timeout 20 gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
' with_keyring "$@"
