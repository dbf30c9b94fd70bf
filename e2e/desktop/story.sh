#!/usr/bin/env bash
# The whole story on a private desktop (Xvfb, a tray, a keyring): the user logs in by typing
# the demo farm's API key, a 3D application's plugin (farm/plugin.js) sends a scene, the farm
# renders it, and the frames arrive on disk by themselves. A screenshot of each step goes to
# $WORK; the time from the plugin's request to the first whole frame on disk is printed.
#
#   WORK=/some/folder dbus-run-session -- bash e2e/desktop/story.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/ui.sh"
trap desktop_cleanup EXIT

rm -rf "$WORK/home" "$WORK"/*.png "$WORK"/*.log "$WORK/client.out"

say "== a private desktop: X server, system tray, keyring"
start_keyring
start_desktop
say "== the demo farm (it generates its demo project the first time)"
start_farm "$REPO/.demo/farm" --fresh --frames 6 --frame-seconds 1.5 --rate 8MiB --log-requests
say "   web site and API $FARM_URL/, API key $FARM_KEY"

say "== TARVOSync starts: the login panel"
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no TARVOSync window"
sleep 1
shot login

say "== the user types the API key and presses LOGIN"
type_key "$win" "$FARM_KEY"
shot key-typed
press_login "$win"
wait_for 30 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log" || fail "no poll with the key"
sleep 2
shot dashboard

say "== a 3D application's plugin sends a scene (farm/plugin.js create --download)"
downloads="$WORK/home/TARVOSync_projects"
# first_frame ID: a frame of the project is on disk, whole (equal to the farm's).
first_frame() {
  local f remote
  while IFS= read -r f; do
    remote=$(find "$REPO/.demo/farm/dl" -path "*_$1/Images/camera1/$(basename "$f")" | head -n 1)
    [[ -n "$remote" ]] && cmp -s "$f" "$remote" && return 0
  done < <(find "$downloads" -name 'frame_*.png' 2>/dev/null)
  return 1
}
start_ns=$(date +%s%N)
node "$REPO/farm/plugin.js" create --download --out "$WORK/scenes" --size 3MiB >"$WORK/plugin-answer.json" \
  2>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/plugin-answer.json" "$WORK/plugin.log")"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/plugin-answer.json")
say "   the client answered: $(cat "$WORK/plugin-answer.json")"
# The first frame is timed in the background, while the screen is read and photographed.
rm -f "$WORK/first-frame.ns"
(until first_frame "$id"; do sleep 0.1; done; date +%s%N >"$WORK/first-frame.ns") &
_pids+=($!)
show_uploads_tab "$win"
sleep 1
shot uploads-tab

say "== the farm renders project $id; the client downloads its frames as they come"
show_downloads_tab "$win"
wait_for 120 test -s "$WORK/first-frame.ns" || fail "no frame arrived"
elapsed=$(awk -v ns=$(($(cat "$WORK/first-frame.ns") - start_ns)) 'BEGIN { printf "%.1f", ns / 1e9 }')
shot first-frame
say "   plugin request -> first frame on disk: $elapsed s"

say "== the remaining frames (the downloader runs again a minute after each pass)"
all_frames() {
  local remote local_count
  remote=$(find "$REPO/.demo/farm/dl" -path "*_${id}/Images/camera1/*" -name 'frame_*.png' | wc -l)
  local_count=$(find "$downloads" -name 'frame_*.png' | wc -l)
  ((remote == 6 && local_count == 6))
}
if wait_for 100 all_frames; then shot all-frames; else say "   (not all frames yet; see the screenshots)"; fi

say "== done. Frames: $(find "$downloads" -type f | sed "s|^$downloads/||" | sort | tr '\n' ' ')"
say "   screenshots in $WORK; plugin request -> first frame on disk: $elapsed s"
