#!/usr/bin/env bash
# Start-up of the client: milliseconds from process start to the first
# painted frame of the sign-in form, and resident memory at that moment,
# over N fresh profiles on a private X server (offscreen without Xvfb).
#
#   bash benchmarks/startup.sh [build-dir] [runs]
#
# Extra environment given to the script reaches the client (for example
# QT_XCB_GL_INTEGRATION=none to compare without the GL integration).
#
# Build the release configuration first, e.g.
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build/release --target pavlor pavlor-localservice
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${2:-10}
client="$build/pavlor"
[ -x "$client" ] || { echo "no client at $client" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The update check at start asks the service; a local one answers as the
# real one would. When the port is taken, whatever listens there answers.
if [ -x "$build/pavlor-localservice" ]; then
  "$build/pavlor-localservice" >"$work/service.log" 2>&1 &
  pids+=($!)
  sleep 0.3
fi

# PAVLOR_BENCH_PLATFORM=offscreen measures without any display server.
platform=offscreen
if [ "${PAVLOR_BENCH_PLATFORM:-xcb}" = xcb ] && command -v Xvfb >/dev/null; then
  Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ -s "$work/display" ]; then
    export DISPLAY=":$(head -n1 "$work/display")"
    platform=xcb
  fi
fi

timer=()
if [ -x /usr/bin/time ]; then timer=(/usr/bin/time -v); fi

echo "client $client, platform $platform, $runs runs"
times=()
rss=()
cpus=()
for i in $(seq "$runs"); do
  profile="$work/profile$i"
  mkdir -p "$profile/runtime" && chmod 700 "$profile/runtime"
  out=$(env QT_QPA_PLATFORM="$platform" PAVLOR_FIRST_FRAME=quit \
        XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" XDG_CONFIG_HOME="$profile/config" \
        XDG_RUNTIME_DIR="$profile/runtime" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
        timeout 30 "${timer[@]}" "$client" 2>&1 || true)
  line=$(grep -o 'pavlor first-frame ms=[0-9]* rss_kib=[0-9]*' <<<"$out" | head -n1)
  if [ -z "$line" ]; then
    echo "run $i: no first frame" >&2
    echo "$out" | tail -n 20 >&2
    continue
  fi
  ms=$(sed 's/.*ms=\([0-9]*\).*/\1/' <<<"$line")
  kib=$(sed 's/.*rss_kib=\([0-9]*\).*/\1/' <<<"$line")
  peak=$(grep -o 'Maximum resident set size (kbytes): [0-9]*' <<<"$out" | grep -o '[0-9]*$' || true)
  # Processor time is steadier than the wall clock on a busy machine.
  cpu=$(awk -F': ' '/User time|System time/ {t += $2} END {if (NR) printf "%.0f", t * 1000}' <<<"$out")
  echo "run $i: first frame ${ms} ms, resident ${kib} KiB${peak:+, peak ${peak} KiB}${cpu:+, processor ${cpu} ms}"
  [ -z "$cpu" ] || cpus+=("$cpu")
  times+=("$ms")
  rss+=("$kib")
done

[ ${#times[@]} -gt 0 ] || exit 1
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median: first frame $(median "${times[@]}") ms, resident $(( $(median "${rss[@]}") / 1024 )) MiB${cpus:+, processor $(median "${cpus[@]}") ms}"
