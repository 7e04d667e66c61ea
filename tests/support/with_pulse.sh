#!/bin/sh
# Runs a command against a sound server of its own: a private PulseAudio in
# a private runtime folder, whose default output is a null sink and whose
# default input hears that sink, so a test can play and record without a
# sound card and parallel runs do not hear each other.
#   with_pulse.sh <command> [args...]
# With --silent first, the server has no output and no input at all: the
# machine without sound hardware.
#   with_pulse.sh --silent <command> [args...]
# The command learns which by PAVLOR_PULSE ("sink" or "none"). Listing a
# test program's tests (--gtest_list_tests) needs no server and gets none.
set -eu

mode=sink
if [ "${1:-}" = "--silent" ]; then
  mode=none
  shift
fi
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pavlor-pulse.XXXXXX")
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM
mkdir -p "$tmp/home" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"

export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/runtime"
export PULSE_RUNTIME_PATH="$tmp/runtime/pulse"
export PULSE_SERVER="unix:$tmp/runtime/pulse/native"
# Clients never start a server of their own, the user's or another.
printf 'autospawn = no\n' >"$tmp/client.conf"
export PULSE_CLIENTCONFIG="$tmp/client.conf"
export PAVLOR_PULSE="$mode"

{
  echo "load-module module-native-protocol-unix"
  if [ "$mode" = sink ]; then
    echo "load-module module-null-sink sink_name=pavlor_out"
    # A monitor is no input to Qt: the remapped source is.
    echo "load-module module-remap-source master=pavlor_out.monitor source_name=pavlor_in"
    echo "set-default-sink pavlor_out"
    echo "set-default-source pavlor_in"
  fi
} >"$tmp/server.pa"

# No real-time priority and no CPU limit: a busy machine must not get the
# server killed for using its time.
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --realtime=no --high-priority=no --no-cpu-limit --log-target=stderr --log-level=error \
  -n -F "$tmp/server.pa" 2>"$tmp/server.log" &
server=$!

# Up when it answers; `timeout` bounds a server that never comes up.
if ! timeout 30 sh -c 'until pactl info >/dev/null 2>&1; do sleep 0.05; done'; then
  echo "with_pulse.sh: the sound server did not start" >&2
  cat "$tmp/server.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
