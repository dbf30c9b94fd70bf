#!/usr/bin/env bash
# Start-up cost of the real TARVOSync on a virtual desktop with a system tray, against a local
# web API stand-in (fakesweb) that answers at once:
#   - launch to window shown: from the exec to the main window mapped on the X screen, for a
#     first start (login panel) and for a start with a stored key (first poll, dashboard);
#   - idle RSS one minute after a logged-in start.
# Goals: shown within 1 s; idle RSS under 60 MiB.
#   bench/startup.sh [RUNS] [IDLE_SECONDS]     (defaults: 7 runs, 60 s; medians printed)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
idle=${2:-60}
build=${BUILD_DIR:-$PWD/build}

if [[ "${TARVO_BENCH_INNER:-}" != 1 ]]; then
  for tool in xvfb-run trayer xdotool dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
  done
  [[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target TARVOSync fakesweb >/dev/null
  exec env TARVO_BENCH_INNER=1 BUILD_DIR="$build" xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

app=$build/client/TARVOSync
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

trayer --edge top --align right --widthtype pixel --width 120 --height 28 & pids+=($!)
api_log=$(mktemp)
"$build/client/testsupport/fakesweb" >"$api_log" & pids+=($!)
for _ in $(seq 50); do [[ -s $api_log ]] && break; sleep 0.1; done
api_url=$(head -n 1 "$api_log")
sleep 1

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# start <with-key: 0|1>: a fresh home and keyring; sets $client and $shown_ms.
start() {
  home=$(mktemp -d)
  if [[ $1 == 1 ]]; then
    # A key left by an earlier version: moved into the keyring at start, then polled with.
    mkdir -p "$home/.config/tarvocomputing"
    printf '[login]\nuser_key=demo-key\n' >"$home/.config/tarvocomputing/tarvosync.conf"
  fi
  local t0
  t0=$(now_ms)
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    TARVOSYNC_SWEB_URL=$api_url dbus-run-session -- sh -c '
      eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
      exec "$0"' "$app" >"$home/client.log" 2>&1 &
  client=$!
  until xdotool search --onlyvisible --name "^TARVOSync v" >/dev/null 2>&1; do
    sleep 0.005
    kill -0 "$client" 2>/dev/null || { echo "startup.sh: the client exited" >&2; cat "$home/client.log" >&2; exit 1; }
  done
  shown_ms=$(( $(now_ms) - t0 ))
}

stop() {
  # The client itself: its D-Bus session, and the keyring daemon with it, then end too.
  pkill -TERM -P "$client" -x TARVOSync 2>/dev/null || kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  rm -rf "$home"
}

# The client's own process (below dbus-run-session and sh).
client_pid() { pgrep -P "$client" -x TARVOSync; }

echo "TARVOSync start-up, $runs runs each, web API $api_url"
for with_key in 0 1; do
  times=()
  for _ in $(seq "$runs"); do
    start "$with_key"
    times+=("$shown_ms")
    stop
  done
  label=$([[ $with_key == 1 ]] && echo "stored key (first poll, dashboard)" || echo "first start (login panel)")
  printf '  launch -> window shown, %-36s median %4s ms   (runs: %s)\n' "$label:" \
    "$(printf '%s\n' "${times[@]}" | median)" "${times[*]}"
done

rss=()
for _ in $(seq 3); do
  start 1
  sleep "$idle"
  pid=$(client_pid)
  rss+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  stop
done
kib=$(printf '%s\n' "${rss[@]}" | median)
printf '  idle RSS after %s s logged in: median %s KiB (%s MiB)   (runs: %s)\n' \
  "$idle" "$kib" "$(awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}')" "${rss[*]}"
