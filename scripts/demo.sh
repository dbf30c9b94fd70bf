#!/usr/bin/env bash
# The demo: installs what is missing, builds, and runs TARVOSync against the local demo farm
# (farm/farm.js: the farm's web API and site, its download server and tus endpoint on 127.0.0.1).
#
#   bash scripts/demo.sh               the client and the demo farm. On a desktop session: the
#                                      real window; paste the printed API key, send scenes with
#                                      the plugin stand-in (farm/plugin.js); Ctrl-C ends it all.
#                                      Without a display: the whole story under Xvfb, by itself
#                                      (log in, a plugin sends a scene, the frames arrive), with a
#                                      screenshot of each step.
#   bash scripts/demo.sh --headless    the story under Xvfb even on a desktop session
#   bash scripts/demo.sh --downloader  tarvosync-graber alone, mirroring the demo project the way
#                                      the client runs it
#   bash scripts/demo.sh --windows     the same story on Windows, under wine on a virtual
#                                      desktop: the Windows build's installer installed
#                                      silently, then its TARVOSync.exe (screenshots in
#                                      .demo/windows)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=auto
case "${1:-}" in
  '') ;;
  --headless) mode=headless ;;
  --desktop) mode=desktop ;;
  --downloader) mode=downloader ;;
  --windows) mode=windows ;;
  *) echo "usage: bash scripts/demo.sh [--headless|--desktop|--downloader|--windows]" >&2; exit 2 ;;
esac
if [[ $mode == auto ]]; then
  if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then mode=desktop; else mode=headless; fi
fi

bash scripts/setup.sh
demo=.demo
mkdir -p "$demo"

if [[ $mode == windows ]]; then
  # The Windows cross build of scripts/test.sh; the story makes the installer there itself.
  prefix=$(bash scripts/setup_windows.sh --client | tail -n 1)
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DTARVO_WINDOWS_PREFIX="$prefix" \
    -DTARVO_BUILD_WINDOWS_CLIENT=ON -DTARVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-windows --target TARVOSync tarvosync-graber
  exec env BUILD="$PWD/build-windows" WORK="$PWD/$demo/windows" FARM_ROOT="$PWD/$demo/farm" \
    bash e2e/windows/story.sh
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The whole list first: grep -q would stop reading early and fail the pipe.
targets=$(cmake --build build --target help)
if [[ $mode != downloader ]] && ! grep -q '^TARVOSync:' <<<"$targets"; then
  echo "demo: this tree has no TARVOSync program yet; showing the downloader instead" >&2
  mode=downloader
fi

if [[ $mode == headless ]]; then
  cmake --build build --target TARVOSync tarvosync-graber
  # The keyring (Secret Service) needs a D-Bus session; the story brings its own X server and tray.
  exec dbus-run-session -- env WORK="$PWD/$demo/story" bash e2e/desktop/story.sh
fi

if [[ $mode == desktop ]]; then
  cmake --build build --target TARVOSync tarvosync-graber
  WORK="$PWD/$demo/desktop"
  source e2e/desktop/lib.sh
  trap desktop_cleanup EXIT
  : >"$WORK/farm.log"
  echo "== starting the demo farm (it generates its demo project the first time)"
  start_farm "$PWD/$demo/farm" --fresh --rate 4MiB --frames 8 --frame-seconds 2 --log-requests
  # The client keeps its settings, log and downloads in a home of its own; the key goes to this
  # desktop's keyring.
  start_client "$WORK/home"
  cat <<EOF
== TARVOSync runs against the demo farm at $FARM_URL/
   Paste this API key into its window and press LOGIN:

       $FARM_KEY

   Then send a scene as a 3D application's plugin would:
       node farm/plugin.js create --download
   Its frames land in $WORK/home/TARVOSync_projects while the farm renders them.
   The farm's log is $WORK/farm.log. Quit the client from its tray menu, or press Ctrl-C.
EOF
  while client_running; do sleep 1; done
  exit 0
fi

cmake --build build --target tarvosync-graber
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
