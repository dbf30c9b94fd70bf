#!/usr/bin/env bash
# A user quits from the tray while a plugin's 300 MB upload runs: the quit asks nothing and the
# log says how many uploads will resume. Started again (logged in by itself), the client goes on
# with the upload where the farm stopped taking it: the Uploads tab shows it like a new one, at
# its offset, and it completes without the plugin, byte for byte the user's file.
source "$(dirname "$0")/harness.sh"

log=$WORK/home/TarvoSync/tarvosync.log
uploads=$FARM_ROOT-uploads
chunk=$((5 * 1024 * 1024))

step "the farm, slow to take uploads, and a logged-in client"
start_farm "$FARM_ROOT" --fresh --frames 1 --frame-seconds 0.3 --frame-size 100KiB \
  --chunk-size "$chunk" --delay tus=400 --log-requests
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window"
type_key "$win" "$FARM_KEY"
press_login "$win"
check "no poll with the key" wait_for 30 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log"

step "a plugin sends a 300 MB scene"
node "$REPO/farm/plugin.js" create --out "$WORK/scenes" --size 300MiB \
  >"$WORK/answer.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/answer.json")"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/answer.json")
size=$(sed -n 's/.*"file_size":\([0-9]*\).*/\1/p' "$WORK/answer.json")
name=$(sed -n 's/.*"filename":"\([^"]*\)".*/\1/p' "$WORK/answer.json")
scene=$(ls "$WORK"/scenes/*.vu3)
[[ -n "$id" && -n "$size" ]] || fail "no record in the answer: $(cat "$WORK/answer.json")"
# This run's upload: the farm root (and its uploads) is shared with the other desktop tests.
stored() { find "$uploads" -maxdepth 1 -type f -name "$id-*" ! -name '*.json' -newer "$WORK/farm.json" | head -n 1; }
held() { local f; f=$(stored); [[ -n "$f" ]] && stat -c %s "$f" || echo 0; }
past_a_third() { (($(held) >= size / 3)); }
check "the upload did not get a third of the way" wait_for 120 past_a_third

step "Quit from the tray at $(held) of $size bytes: no question"
tray_quit
expect_quit 20
grep -qF "stopping 1 running uploads; 1 uploads will resume at the next start" "$log" ||
  fail "the log does not say that the upload will resume"
cut_at=$(held)
((cut_at < size)) || fail "the upload ended before the quit"

step "started again: logged in by itself, the upload resumes"
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window"
check "the upload was not resumed" wait_for 30 grep -qF "1 uploads resumed, 0 not" "$log"
show_uploads_tab "$win" || fail "no Uploads tab"
screenshot 1-resumed-upload  # on its way, before the reading of the screen below
check "the resumed upload of $name is not in the Uploads tab" screen_shows 30 "$name"
done_upload() { (($(held) == size)); }
check "the upload did not complete" wait_for 180 done_upload
cmp -s "$(stored)" "$scene" || fail "the farm's copy differs from the user's file"
check "the farm did not find the archive whole" \
  wait_for 60 grep -q "project $id: .* checked byte for byte" "$WORK/farm.log"
check "the Uploads tab does not show it uploaded" screen_shows 30 Uploaded
screenshot 2-uploaded
step "ok: resumed at $cut_at of $size bytes after a tray Quit, complete and byte-identical"
