#!/usr/bin/env bash
# Nothing lost through an update, on Windows under wine (the only system where a Yes to the
# update question starts the updater and ends the client; Linux opens the download page and
# goes on). The farm publishes a newer version; a plugin sends a 300 MB scene; while it
# uploads, a click on the tray icon brings the update question and the user says Yes: the client
# starts the updater beside it (a stand-in that records its arguments: none ships with the
# tests) with the install folder and the installer's address, and ends with status 0, asking
# nothing about the upload. Started again, the client finishes the upload by itself (no
# plugin): the farm's copy is the user's file byte for byte, and the endpoint received the file
# and at most one chunk more.
#
#   BUILD=build-windows WORK=/some/folder UPDATER_STANDIN=.../updater_standin.exe \
#     [FARM_ROOT=/farm/root] bash e2e/windows/resume_update_test.sh
set -euo pipefail
windows_e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${BUILD:?BUILD must name the Windows build tree}"
: "${WORK:?WORK must name a folder for the run}"
: "${UPDATER_STANDIN:?UPDATER_STANDIN must name the stand-in updater (target updater_standin)}"
HARNESS_DESKTOP=wine
source "$windows_e2e/../desktop/harness.sh"
source "$windows_e2e/wine.sh"

chunk=$((5 * 1024 * 1024))
newer=99.0.0
uploads=$FARM_ROOT-uploads

step "the installer, run silently in a new wine prefix; the stand-in updater beside the client"
make_installer
start_screen
start_wine
use_virtual_desktop
install_silently
installed=$PROGRAMS_DIR/TARVOSync
[[ -d "$installed/resources" ]] || fail "no resources folder in $installed"
cp "$UPDATER_STANDIN" "$installed/resources/updater.exe"
record=$WORK/updater-arguments.txt
export TARVO_UPDATER_RECORD
TARVO_UPDATER_RECORD=$(win winepath -w "$record" | tr -d '\r')

step "the farm publishes version $newer and takes uploads slowly"
start_farm "$FARM_ROOT" --fresh --frames 1 --frame-seconds 0.3 --frame-size 100KiB \
  --chunk-size "$chunk" --delay tus=600 --published-version "$newer" --log-requests --log-uploads

step "TARVOSync.exe starts: the update question (No for now), then the login"
start_installed_client
win=$(wait_main_window 120) || fail "no TARVOSync window"
box=$(wait_window 60 "New update available") || fail "no update question at the start"
xdotool windowfocus --sync "$box" key Escape
sleep 1
login_with_key "$win" "$FARM_KEY"
check "no poll with the key" wait_for 60 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log"
check "the dashboard does not show the account" screen_shows 60 artist@demo.tarvo.test

step "a plugin sends a 300 MB scene by its Windows path"
node "$REPO/farm/plugin.js" create --windows-paths --out "$WORK/scenes" --size 300MiB \
  >"$WORK/answer.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/answer.json")"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/answer.json")
size=$(sed -n 's/.*"file_size":\([0-9]*\).*/\1/p' "$WORK/answer.json")
uuid=$(sed -n 's/.*"uuid":"\([^"]*\)".*/\1/p' "$WORK/answer.json")
scene=$(ls "$WORK"/scenes/*.vu3)
[[ -n "$id" && -n "$size" && -n "$uuid" ]] || fail "no record in the answer: $(cat "$WORK/answer.json")"
# This run's upload: the farm root (and its uploads) is shared with the story.
stored() { find "$uploads" -maxdepth 1 -type f -name "$id-*" ! -name '*.json' -newer "$WORK/farm.json" | head -n 1; }
held() { local f; f=$(stored); [[ -n "$f" ]] && stat -c %s "$f" || echo 0; }
past_a_fifth() { (($(held) >= size / 5)); }
wait_for 240 past_a_fifth || fail "the upload did not get a fifth of the way: $(held) of $size bytes"

step "at $(held) of $size bytes, a click on the tray icon: the update question, and Yes"
# A plain click on the icon (the only one at the right end of wine's taskbar) reads the update
# document again and asks once more.
read -r width height < <(xdotool getdisplaygeometry)
box=
for attempt in 1 2 3; do
  xdotool mousemove $((width - 12)) $((height - 11)) sleep 0.2 click 1
  box=$(wait_window 20 "New update available") && break
done
[[ -n "$box" ]] || fail "no update question after a click on the tray icon"
shot update-question
xdotool windowfocus --sync "$box" key Return
wait_client_exit 60 || fail "the client did not end after the Yes"
((CLIENT_STATUS == 0)) || fail "the client ended with status $CLIENT_STATUS after the Yes"
cut_at=$(held)
((cut_at < size)) || fail "the upload ended before the update start"
wait_for 20 test -s "$record" || fail "the updater was not started"
mapfile -t arguments < <(tr -d '\r' <"$record")
[[ "${arguments[0]:-}" == "$WIN_PROGRAMS\\TARVOSync" ]] ||
  fail "the updater's first argument is not the install folder: ${arguments[*]}"
[[ "${arguments[1]:-}" == "$FARM_URL/"*"$newer"* ]] ||
  fail "the updater's second argument is not the installer of $newer: ${arguments[*]}"
grep -qF "the updater started: quitting (1 upload(s) stop, to resume at the next start)" "$CLIENT_LOG" ||
  fail "the log does not say that the upload will resume"
journal=$(find "$WINEPREFIX/drive_c/users" -name unfinished-uploads.json | head -n 1)
[[ -n "$journal" ]] || fail "no journal of unfinished uploads in the prefix"
grep -qF "\"uuid\": \"$uuid\"" "$journal" || fail "the upload is not in the journal: $(cat "$journal")"
step "   the updater got: ${arguments[*]}"

step "TARVOSync.exe again (the updater's installer would start it): the upload resumes"
start_installed_client
wait_main_window 120 >/dev/null || fail "no TARVOSync window"
check "the upload was not resumed" wait_for 60 grep -qF "1 uploads resumed, 0 not" "$CLIENT_LOG"
grep -qF "uuid: $uuid ; " "$CLIENT_LOG" || fail "no resume line for $uuid"
# The farm still publishes $newer: No, and the user goes on.
if box=$(wait_window 30 "New update available"); then
  xdotool windowfocus --sync "$box" key Escape
fi
done_upload() { (($(held) == size)); }
wait_for 300 done_upload || fail "the upload did not complete: $(held) of $size bytes"
cmp -s "$(stored)" "$scene" || fail "the farm's copy differs from the user's file"
check "the farm did not find the archive whole" \
  wait_for 60 grep -q "project $id: .* checked byte for byte" "$WORK/farm.log"
no_entry() { ! grep -qF "$uuid" "$journal"; }
wait_for 20 no_entry || fail "the finished upload stays in the journal: $(cat "$journal")"
show_uploads_tab || fail "no Uploads tab"
check "the Uploads tab does not show it uploaded" screen_shows 30 Uploaded
shot uploaded

step "Quit from the tray"
open_wine_tray_menu || fail "no tray icon in wine's taskbar"
click_text Quit 10 || fail "no Quit in the tray menu"
expect_quit 60
# Every connection that carried tus requests has closed with the client.
sleep 1
received=$(sed -n 's/.*tus connection closed: \([0-9]*\) bytes read/\1/p' "$WORK/farm.log" |
  awk '{ s += $1 } END { print s + 0 }')
requests=$(grep -cE 'farm: (POST|HEAD|PATCH) /files' "$WORK/farm.log" || true)
# The file, one chunk sent twice at most, and each request's head (under 1 KiB).
limit=$((size + chunk + requests * 1024))
step "   the endpoint received $received bytes for a file of $size ($requests requests; at most $limit)"
((received >= size)) || fail "the endpoint received less than the file: $received"
((received <= limit)) || fail "more than one chunk was sent twice: $received bytes for $size"
step "ok: resumed at $cut_at of $size bytes after an update start, complete and byte-identical"
