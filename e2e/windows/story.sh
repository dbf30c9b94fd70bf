#!/usr/bin/env bash
# The whole story on Windows, under wine on a private virtual desktop (wine's own taskbar and
# tray): TARVOSync-<version>-win64-setup.exe installs silently, TARVOSync.exe starts as at
# log-in, the user types the demo farm's API key into the login panel, a 3D application's plugin
# (farm/plugin.js) sends a scene by its Windows path (Z:\...), the farm renders it, and the
# frames arrive in the Windows user's download folder; the user quits from the tray menu. Started
# again, the client lets the Windows session end while a downloader runs, and stops it. A
# screenshot of each step goes to $WORK. Exits non-zero at the first step that fails: this is
# also an end-to-end test of the Windows build (CTest label e2e).
#
#   BUILD=build-windows WORK=/some/folder [FARM_ROOT=/farm/root] bash e2e/windows/story.sh
set -euo pipefail
windows_e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${BUILD:?BUILD must name the Windows build tree}"
: "${WORK:?WORK must name a folder for the run}"
HARNESS_DESKTOP=wine
source "$windows_e2e/../desktop/harness.sh"
source "$windows_e2e/wine.sh"

say "== the installer (cpack -G NSIS in $BUILD)"
make_installer
say "   $(basename "$INSTALLER"), $(du -k "$INSTALLER" | cut -f1) KiB"

say "== a Windows desktop under wine: a new user, the installer run silently (/S)"
start_screen
start_wine
use_virtual_desktop
install_silently
say "   installed in $WIN_PROGRAMS\\TARVOSync"

say "== the demo farm (it generates its demo project the first time)"
start_farm "$FARM_ROOT" --fresh --frames 6 --frame-seconds 1.5 --rate 8MiB --log-requests
say "   web site and API $FARM_URL/, API key $FARM_KEY"

say "== TARVOSync.exe starts as at log-in: the login panel"
start_installed_client
win=$(wait_main_window 90) || fail "no TARVOSync window"
sleep 2
shot login

say "== the user types the API key and presses LOGIN"
login_with_key "$win" "$FARM_KEY"
wait_for 30 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log" || fail "no poll with the key"
screen_shows 30 artist@demo.tarvo.test || fail "the dashboard does not show the account"
shot dashboard

say "== a 3D application's plugin sends a scene by its Windows path"
downloads=$PROFILE_DIR/TARVOSync_projects
node "$REPO/farm/plugin.js" create --download --windows-paths --out "$WORK/scenes" --size 3MiB \
  >"$WORK/plugin-answer.json" 2>"$WORK/plugin.log" ||
  fail "the plugin's request failed: $(cat "$WORK/plugin-answer.json" "$WORK/plugin.log")"
grep -q '"file_path":"Z:\\\\' "$WORK/plugin.log" || fail "the plugin did not send a Z:\\ path"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/plugin-answer.json")
[[ -n "$id" ]] || fail "no project id in the answer: $(cat "$WORK/plugin-answer.json")"
say "   the client answered: $(cat "$WORK/plugin-answer.json")"
show_uploads_tab || fail "no Uploads tab"
sleep 1
shot uploads-tab
wait_for 60 grep -q "project $id: .* checked byte for byte" "$WORK/farm.log" ||
  fail "the farm did not receive the scene whole"

say "== the farm renders project $id; the frames arrive in $WIN_PROFILE\\TARVOSync_projects"
show_downloads_tab || fail "no Downloads tab"
# frames_on_disk N: N frames of the project on disk, each equal to the farm's.
frames_on_disk() {
  local f remote count=0
  while IFS= read -r f; do
    remote=$(find "$FARM_ROOT/dl" -path "*_$id/Images/camera1/$(basename "$f")" | head -n 1)
    [[ -n "$remote" ]] && cmp -s "$f" "$remote" && count=$((count + 1))
  done < <(find "$downloads" -path "*/Images/camera1/*" -name 'frame_*.png' 2>/dev/null)
  ((count >= $1))
}
wait_for 120 frames_on_disk 1 || fail "no frame arrived in $downloads"
shot first-frame
wait_for 150 frames_on_disk 6 || fail "not all 6 frames arrived in $downloads"
shot all-frames
say "   $(find "$downloads" -type f | sed "s|^$downloads/||" | sort | tr '\n' ' ')"

say "== the default download settings: the Windows user's download folder"
click_text Adjust 10 || fail "no \"Adjust default settings\" on the dashboard"
screen_shows 10 TARVOSync_projects || fail "the default settings do not show $WIN_PROFILE\\TARVOSync_projects"
shot default-settings

say "== the Start menu's programs (the installer's shortcut; windows_installer checks it)"
if open_start_menu; then shot start-menu; else say "   (wine's Start menu did not open)"; fi
xdotool key Escape Escape
sleep 0.5

say "== the tray menu, and Quit"
open_wine_tray_menu || fail "no tray icon in wine's taskbar"
shot tray-menu
click_text Quit 10 || fail "no Quit in the tray menu"
wait_client_exit 30 || fail "TARVOSync did not end after Quit"

say "== TARVOSync.exe again, logged in; the Windows session ends while a downloader runs"
start_installed_client
wait_main_window 90 >/dev/null || fail "no TARVOSync window"
node "$REPO/farm/plugin.js" create --download --windows-paths --out "$WORK/scenes" --size 1MiB \
  >"$WORK/plugin-answer.json" 2>>"$WORK/plugin.log" ||
  fail "the plugin's request failed: $(cat "$WORK/plugin-answer.json" "$WORK/plugin.log")"
downloader_runs() { pgrep -f 'tarvosync-graber\.exe' >/dev/null; }
wait_for 120 downloader_runs || fail "no tarvosync-graber.exe for the new project"
# wineboot sends the messages of a session's end (WM_QUERYENDSESSION, then WM_ENDSESSION) to
# every window of the prefix, and fails when one of them refuses; then, as Windows does, it ends
# the programs that are left. --shutdown: no new session after it, which would start the
# programs of the Run key again.
win wineboot --end-session --shutdown || fail "TARVOSync refused the end of the Windows session"
no_downloader() { ! downloader_runs; }
wait_for 20 no_downloader || fail "tarvosync-graber.exe outlived the session's end"
# (wine's end of the program reaches the shell as a kill: not worth a line of the story)
wait_client_exit 30 2>/dev/null || fail "TARVOSync did not end with the session"
no_client_left() { ! pgrep -f 'TARVOSync\.exe' >/dev/null; }
wait_for 10 no_client_left || fail "a TARVOSync.exe runs after the session's end: $(pgrep -af 'TARVOSync\.exe')"
say "   the session ended; no downloader left"
say "== done: screenshots in $WORK"
