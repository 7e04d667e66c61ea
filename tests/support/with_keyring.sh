#!/bin/sh
# Runs a command against a Secret Service of its own: a private D-Bus
# session with a freshly unlocked gnome-keyring, and private HOME and XDG
# folders in a temporary directory, so nothing touches the user's keyring
# and parallel runs do not meet.
#   with_keyring.sh <command> [args...]
# With --none first, the command gets the private folders but no session
# bus at all: the machine without a keyring.
#   with_keyring.sh --none <command> [args...]
# The command learns which by PAVLOR_KEYRING ("private" or "none").
set -eu

mode=private
if [ "${1:-}" = "--none" ]; then
  mode=none
  shift
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pavlor-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"

export HOME="$tmp/home"
export XDG_DATA_HOME="$tmp/data"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
export PAVLOR_KEYRING="$mode"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

status=0
if [ "$mode" = none ]; then
  # A bus address that leads nowhere: nothing can be asked, nothing started.
  DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" "$@" || status=$?
else
  # dbus-run-session ends the bus, and with it the keyring daemon, when the
  # command ends. `timeout` bounds a daemon that never comes up.
  dbus-run-session -- sh -c '
    printf %s pavlor-test | timeout 20 gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"
  ' with_keyring "$@" || status=$?
fi
exit "$status"
