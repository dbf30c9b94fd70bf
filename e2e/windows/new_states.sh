#!/usr/bin/env bash
# Screenshots of TARVOSync.exe under wine (wine's virtual desktop, its taskbar and tray) of the
# transfer states: a project whose downloads the farm refuses (its row, its page and the
# "Last synchronisation" report), the Network page (caps, schedule, pause, "Quiet while I work",
# the start at log-in), the tray menu with "Pause all transfers", the paused banner after
# "15 minutes", and the tray menu with "Resume transfers". Run by hand; screenshots go to $WORK.
#
#   BUILD=build-windows WORK=/some/folder bash e2e/windows/new_states.sh
set -euo pipefail
windows_e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${BUILD:?BUILD must name the Windows build tree}"
: "${WORK:?WORK must name a folder for the run}"
if [[ "${TARVO_NEW_STATES_INNER:-}" != 1 ]] && unshare --net true 2>/dev/null; then
  # A loopback network of its own: the plugin bridge's fixed port meets no other TARVOSync.
  exec unshare --net sh -c 'ip link set lo up && exec env TARVO_NEW_STATES_INNER=1 "$@"' sh \
    bash "$0" "$@"
fi
HARNESS_DESKTOP=wine
source "$windows_e2e/../desktop/harness.sh"
source "$windows_e2e/wine.sh"

# wine_tray_menu: the tray menu, the pointer moved off the icon onto the menu's first line, so
# that the icon's tooltip hides none of it.
wine_tray_menu() {
  local width height
  open_wine_tray_menu
  read -r width height < <(xdotool getdisplaygeometry)
  xdotool mousemove $((width - 70)) $((height - 140))
  sleep 1
}

# wine_tray_pick WORD: the tray menu opened and WORD clicked in it (or in a submenu beside it),
# read anywhere in the screen's lower right quarter, where wine's tray opens its menu.
wine_tray_pick() {
  local width height
  read -r width height < <(xdotool getdisplaygeometry)
  click_text "$1" 10 "$((width / 2))x$((height / 2))+$((width / 2))+$((height / 2))"
}

start_screen
start_wine
use_virtual_desktop
# File requests refused for the first 45 s: the project's row and page tell why its download
# stops; resumed after that, it ends with a "Last synchronisation" report.
refused_until=$((SECONDS + 45))
start_farm "$WORK/farm" --fresh --frames 40 --frame-seconds 1 --log-requests --status download=403@0-45
say "== the client, logged in"
TARVOSYNC_SWEB_URL="$FARM_URL/" "$WINE" "$BUILD/client/TARVOSync.exe" </dev/null \
  >>"$WORK/client.out" 2>&1 &
CLIENT_PID=$!
CLIENT_LOG=$PROFILE_DIR/TarvoSync/tarvosync.log
win=$(wait_main_window 90) || fail "no TARVOSync window"
sleep 2
login_with_key "$win" "$FARM_KEY"
screen_shows 30 artist@demo.tarvo.test || fail "the dashboard does not show the account"

say "== a scene from a plugin, with its download; the farm refuses the frames"
node "$REPO/farm/plugin.js" create --download --windows-paths --out "$WORK/scenes" \
  --size 64KiB >"$WORK/plugin-answer.json" 2>"$WORK/plugin.log" ||
  fail "the plugin's request failed: $(cat "$WORK/plugin-answer.json" "$WORK/plugin.log")"
screen_shows 90 Refused || fail "no project row tells of the refusal"
shot refused-row
say "== the project's page with the failure and the last synchronisation"
click_text Refused 10 || fail "no row to click"
sleep 1
shot refused-detail
say "== the farm serves the frames again: Resume, then the report"
while ((SECONDS < refused_until + 2)); do sleep 1; done
click_text Resume 10 || fail "no Resume on the row"
screen_shows 90 synchronisation || say "   (no \"Last synchronisation\" read on the page)"
sleep 1
shot synchronisation-report

say "== the Network page, then scrolled to its end"
click_text Network 20 || fail "no Network tab"
sleep 1
shot network-page
# The wheel over the page shows its middle ("Quiet while I work"); clicks below the scroll
# bar's handle, its end.
read -r left top < <(inside_offset "$win")
xdotool mousemove --window "$win" $((left + 440)) $((top + 400))
for _ in 1 2 3 4 5; do xdotool click 5; sleep 0.1; done
sleep 0.5
shot network-page-middle
for _ in 1 2 3 4 5 6; do click_inside "$win" 876 520; done
sleep 0.5
shot network-page-end

say "== the tray menu, its pause submenu, and \"15 minutes\""
wine_tray_menu || fail "no tray icon in wine's taskbar"
shot tray-menu
wine_tray_pick Pause || fail "no \"Pause all transfers\" in the tray menu"
sleep 1
shot tray-pause-submenu
wine_tray_pick 15 || fail "no \"15 minutes\" in the submenu"
screen_shows 20 paused || fail "no paused banner"
shot paused-banner
click_text Downloads 20 || fail "no Downloads tab"
sleep 1
shot paused-downloads
say "== the tray menu while paused"
wine_tray_menu
shot tray-menu-paused
xdotool key Escape
sleep 1
say "== done: screenshots in $WORK"
