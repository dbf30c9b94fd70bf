#!/usr/bin/env bash
# Installs what is missing, builds, starts the local demo farm on 127.0.0.1 and mirrors its
# render project with tarvosync-graber, the way the desktop client runs it: a byte on standard
# input every second, one JSON progress line back for each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarvosync-graber -j2

graber=build/downloader/cmd/graber/tarvosync-graber
demo=.demo
downloads=$demo/downloads
folders=(forest_chase_4821 forest_chase_4821_preview)
mkdir -p "$demo"

farm_pid=
stop_farm() {
  if [[ -n "$farm_pid" ]]; then
    kill "$farm_pid" 2>/dev/null || true
    wait "$farm_pid" 2>/dev/null || true
    farm_pid=
  fi
}
trap stop_farm EXIT

# Starts the farm (extra options are passed on) and sets download_url once it listens.
start_farm() {
  rm -f "$demo/farm.json"
  node farm/farm.js serve --root "$demo/farm" --authorization "Bearer demo-token" "$@" \
    >"$demo/farm.json" 2> >(sed -u 's/^/  /' >&2) &
  farm_pid=$!
  for _ in $(seq 1 600); do
    [[ -s "$demo/farm.json" ]] && break
    kill -0 "$farm_pid" 2>/dev/null || { echo "demo: the farm did not start" >&2; exit 1; }
    sleep 0.1
  done
  download_url=$(sed -n 's/.*"downloadURL":"\([^"]*\)".*/\1/p' "$demo/farm.json")
  tus_url=$(sed -n 's/.*"tusURL":"\([^"]*\)".*/\1/p' "$demo/farm.json")
}

# One line per progress record: the JSON the client reads, and what it means; log lines as they are.
show_progress() {
  local re='"BytesExpected":([0-9]+),"BytesCompleted":([0-9]+),"FilesExpected":([0-9]+),"FilesCompleted":([0-9]+),"BytesPerSecondSinceStart":([^}]+)'
  while IFS= read -r line; do
    if [[ "$line" =~ $re ]]; then
      local expected=${BASH_REMATCH[1]} completed=${BASH_REMATCH[2]}
      if ((BASH_REMATCH[3] == 0)); then
        printf '  up to date                               %s\n' "$line"
        continue
      fi
      local percent=100
      ((expected > 0)) && percent=$((completed * 100 / expected))
      printf '  %3d%%  %4d/%-4d files  %7.1f MiB/s   %s\n' "$percent" "${BASH_REMATCH[4]}" \
        "${BASH_REMATCH[3]}" "$(awk -v r="${BASH_REMATCH[5]}" 'BEGIN { print r / 1048576 }')" "$line"
    else
      echo "  $line"
    fi
  done
}

# The client writes a newline every second; so does this feeder until the downloader is done.
run_graber() {
  (trap '' PIPE; while sleep 1; do printf '\n' 2>/dev/null || exit 0; done) |
    "$graber" -download-url "$download_url" -parallel 4 "$downloads" "${folders[@]}" 2>&1 |
    show_progress
}

# The authorization goes through the environment: a command line is visible to every user.
export TARVOSYNC_AUTHORIZATION="Bearer demo-token"

echo "== starting the demo farm (generates its render project the first time)"
start_farm --rate 3MiB
echo "   download server $download_url, tus upload endpoint $tus_url"
rm -rf "$downloads"
echo "== mirroring ${folders[*]} from $download_url into $downloads"
run_graber
echo "== second run: everything is already there"
run_graber
stop_farm

echo "== the farm keeps rendering: a new frame every 2 seconds"
start_farm --render 2
sleep 5
echo "== third run: only the new frames"
run_graber
echo "== done: the mirrored project is in $downloads"
(cd "$downloads" && find . -type f -printf '%h\n' | sort | uniq -c | sed 's|\./||; s/^/  /')
du -sh "$downloads" | sed 's/^/  /'
