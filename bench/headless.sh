#!/usr/bin/env bash
# Idle memory of TARVOSync --headless: the resident set one minute after a start with a key
# file, against a local web API stand-in (fakesweb) that answers at once, with no display.
# Goal: under 30 MiB.
#   bench/headless.sh [RUNS] [IDLE_SECONDS]     (defaults: 5 runs, 60 s; the median printed)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
idle=${2:-60}
build=${BUILD_DIR:-$PWD/build}

if [[ "${TARVO_BENCH_INNER:-}" != 1 ]]; then
  [[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target TARVOSync fakesweb >/dev/null
  # A loopback network of its own where the system allows it: the client's fixed bridge port
  # cannot meet another TARVOSync on this machine.
  own_net=()
  if unshare --net true 2>/dev/null; then
    own_net=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
  fi
  exec "${own_net[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    TARVO_BENCH_INNER=1 BUILD_DIR="$build" "$0" "$@"
fi

app=$build/client/TARVOSync
pids=()
temp_files=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f "${temp_files[@]}"
}
trap cleanup EXIT

api_log=$(mktemp)
temp_files+=("$api_log" "$api_log.requests")
"$build/client/testsupport/fakesweb" --log-requests >"$api_log" 2>"$api_log.requests" & pids+=($!)
for _ in $(seq 50); do [[ -s $api_log ]] && break; sleep 0.1; done
api_url=$(head -n 1 "$api_log")

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
port_taken() { (exec 3<>/dev/tcp/127.0.0.1/7009) 2>/dev/null; }

echo "TARVOSync --headless idle RSS, $runs runs of $idle s, web API $api_url"
echo "  load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
rss=()
for _ in $(seq "$runs"); do
  home=$(mktemp -d)
  printf 'demo-key\n' >"$home/api.key"
  chmod 600 "$home/api.key"
  HOME=$home XDG_CONFIG_HOME=$home/.config TARVOSYNC_SWEB_URL=$api_url \
    "$app" --headless --key-file "$home/api.key" >"$home/client.out" 2>&1 &
  client=$!
  sleep "$idle"
  kill -0 "$client" 2>/dev/null || { echo "headless.sh: the client exited" >&2; cat "$home/client.out" >&2; exit 1; }
  polls=$(grep -c 'GET /sweb/api/projects/downloadable 200' "$api_log.requests" || true)
  ((polls > 0)) || { echo "headless.sh: the client did not poll with its key" >&2; exit 1; }
  rss+=("$(awk '/^VmRSS/ {print $2}' "/proc/$client/status")")
  kill "$client"
  wait "$client" || { echo "headless.sh: the client ended badly on SIGTERM" >&2; exit 1; }
  for _ in $(seq 200); do port_taken || break; sleep 0.05; done
  rm -rf "$home"
done
echo "  load average at the end: $(cut -d " " -f 1-3 /proc/loadavg)"
kib=$(printf '%s\n' "${rss[@]}" | median)
printf '  idle RSS after %s s: median %s KiB (%s MiB)   (runs: %s)\n' \
  "$idle" "$kib" "$(awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}')" "${rss[*]}"
