#!/usr/bin/env bash
# Start-up cost of the real TARVOSync on a virtual desktop with a system tray, against a local
# web API stand-in (fakesweb) that answers at once:
#   - launch to window shown: from the exec to the main window mapped on the X screen, for a
#     first start (login panel) and for a start with a stored key (the window shows at once,
#     the keyring read and the first poll follow, then the dashboard);
#   - idle RSS one minute after a logged-in start.
# Goals: shown within 1 s on every run; idle RSS under 60 MiB.
#   bench/startup.sh [RUNS] [IDLE_SECONDS]     (defaults: 7 runs, 60 s; min/median/max printed)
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
  # A loopback network of its own where the system allows it: the client's fixed bridge port
  # cannot meet another TARVOSync on this machine.
  own_net=()
  if unshare --net true 2>/dev/null; then
    own_net=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
  fi
  exec "${own_net[@]}" env TARVO_BENCH_INNER=1 BUILD_DIR="$build" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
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
# min / median / max of the numbers on standard input
spread() { sort -n | awk '{a[NR]=$1} END {printf "%s / %s / %s", a[1], (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2, a[NR]}'; }

# start <with-key: 0|1>: a fresh home and keyring; sets $client and $shown_ms.
start() {
  home=$(mktemp -d)
  if [[ $1 == 1 ]]; then
    # A key left by an earlier version: moved into the keyring at start, then polled with.
    mkdir -p "$home/.config/tarvocomputing"
    printf '[login]\nuser_key=demo-key\n' >"$home/.config/tarvocomputing/tarvosync.conf"
  fi
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    TARVOSYNC_SWEB_URL=$api_url dbus-run-session -- sh -c '
      eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
      echo $$ >"$1"
      date +%s%3N >"$2"  # the launch, once the keyring and the D-Bus session are up
      exec "$0"' "$app" "$home/pid" "$home/t0" >"$home/client.log" 2>&1 &
  client=$!
  until xdotool search --onlyvisible --name "^TARVOSync v" >/dev/null 2>&1; do
    sleep 0.005
    kill -0 "$client" 2>/dev/null || { echo "startup.sh: the client exited" >&2; cat "$home/client.log" >&2; exit 1; }
  done
  shown_ms=$(( $(now_ms) - $(cat "$home/t0") ))
  # The processor time the client had used by then: a figure that a busy machine changes less.
  cpu_ms=$(awk -v tick="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / tick)}' "/proc/$(client_pid)/stat")
}

# The client's own process: the shell below dbus-run-session wrote its pid, then became it.
client_pid() { cat "$home/pid"; }

port_taken() { (exec 3<>/dev/tcp/127.0.0.1/7009) 2>/dev/null; }

stop() {
  # The client itself: its D-Bus session, and the keyring daemon with it, then end too. The
  # next start needs the plugin bridge's port free again.
  kill "$(client_pid)" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  for _ in $(seq 200); do port_taken || break; sleep 0.05; done
  rm -rf "$home"
}

echo "TARVOSync start-up, $runs runs each, web API $api_url"
echo "  load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
for with_key in 0 1; do
  times=()
  cpu=()
  for _ in $(seq "$runs"); do
    start "$with_key"
    times+=("$shown_ms")
    cpu+=("$cpu_ms")
    stop
  done
  label=$([[ $with_key == 1 ]] && echo "stored key (first poll, dashboard)" || echo "first start (login panel)")
  printf '  launch -> window shown, %-36s min/median/max %s ms   (runs: %s)\n' "$label:" \
    "$(printf '%s\n' "${times[@]}" | spread)" "${times[*]}"
  printf '    processor time used by then:%-31s median %4s ms   (runs: %s)\n' "" \
    "$(printf '%s\n' "${cpu[@]}" | median)" "${cpu[*]}"
done

rss=()
for _ in $(seq 3); do
  start 1
  sleep "$idle"
  pid=$(client_pid)
  rss+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  stop
done
echo "  load average at the end: $(cut -d " " -f 1-3 /proc/loadavg)"
kib=$(printf '%s\n' "${rss[@]}" | median)
printf '  idle RSS after %s s logged in: median %s KiB (%s MiB)   (runs: %s)\n' \
  "$idle" "$kib" "$(awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}')" "${rss[*]}"
