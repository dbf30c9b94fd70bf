#!/usr/bin/env bash
# Screenshots of TARVOSync.exe under wine (wine's virtual desktop, its taskbar and tray) with the
# longest scene name the farm takes (255 characters): the project page at the window's smallest
# size, the folder chooser over it, and the page in the maximised window. The program runs from
# the cross build tree; screenshots go to $WORK.
#
#   BUILD=build-windows WORK=/some/folder bash e2e/windows/long_names.sh
set -euo pipefail
windows_e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${BUILD:?BUILD must name the Windows build tree}"
: "${WORK:?WORK must name a folder for the run}"
if [[ "${TARVO_LONG_NAMES_INNER:-}" != 1 ]] && unshare --net true 2>/dev/null; then
  # A loopback network of its own: the plugin bridge's fixed port meets no other TARVOSync.
  exec unshare --net sh -c 'ip link set lo up && exec env TARVO_LONG_NAMES_INNER=1 "$@"' sh \
    bash "$0" "$@"
fi
HARNESS_DESKTOP=wine
source "$windows_e2e/../desktop/harness.sh"
source "$windows_e2e/wine.sh"

name=Episode_04_Sequence_2250_Shot_6226_Lighting_Final_v015_forest
while ((${#name} < 251)); do name+=_Take_${#name}; done
name=${name:0:251}.vu3

start_screen
start_wine
use_virtual_desktop
start_farm "$WORK/farm" --fresh --frames 40 --frame-seconds 1 --log-requests
say "== the client, logged in"
TARVOSYNC_SWEB_URL="$FARM_URL/" "$WINE" "$BUILD/client/TARVOSync.exe" </dev/null \
  >>"$WORK/client.out" 2>&1 &
CLIENT_PID=$!
CLIENT_LOG=$PROFILE_DIR/TarvoSync/tarvosync.log
win=$(wait_main_window 90) || fail "no TARVOSync window"
sleep 2
login_with_key "$win" "$FARM_KEY"
screen_shows 30 artist@demo.tarvo.test || fail "the dashboard does not show the account"

say "== a scene from a plugin; the farm then lists it under the longest name it takes"
node "$REPO/farm/plugin.js" create --download --windows-paths --scene long --out "$WORK/scenes" \
  --size 64KiB >"$WORK/plugin-answer.json" 2>"$WORK/plugin.log" ||
  fail "the plugin's request failed: $(cat "$WORK/plugin-answer.json" "$WORK/plugin.log")"
sleep 4  # its first frame
port=$FARM_PORT
stop_farm
# A plugin's upload has the client shorten the name; a scene sent from the web site keeps it.
node -e 'const fs = require("fs"), [file, name] = process.argv.slice(1);
  const state = JSON.parse(fs.readFileSync(file, "utf8"));
  for (const p of state.projects) if (p.id !== 4821) p.filename = name;
  fs.writeFileSync(file, JSON.stringify(state));' "$WORK/farm/farm-state.json" "$name"
start_farm "$WORK/farm" --port "$port" --frames 40 --frame-seconds 1 --log-requests
screen_shows 30 Episode || fail "the long name is not listed"

say "== the project page at the window's smallest size"
click_inside "$win" 250 242
sleep 1
shot long-names-smallest
say "== the folder chooser over it"
click_inside "$win" 855 263
sleep 3
shot folder-chooser
xdotool key Escape
sleep 1
say "== maximised (a double click on the caption)"
read -r left top < <(inside_offset "$win")
xdotool mousemove --window "$win" 300 $((top / 2)) sleep 0.2 click --repeat 2 --delay 100 1
sleep 2
shot long-names-maximised
say "== done: screenshots in $WORK"
