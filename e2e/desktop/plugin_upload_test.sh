#!/usr/bin/env bash
# A user logs in by typing the key; the farm's projects appear. A 3D application's plugin sends
# a scene with a download block: the upload shows in the Uploads tab, and once the farm lists
# the project the client downloads it by itself; the files on disk are the farm's, byte for byte.
source "$(dirname "$0")/harness.sh"

step "the farm, and TARVOSync on its login panel"
start_farm "$FARM_ROOT" --fresh --frames 2 --frame-seconds 0.5 --frame-size 200KiB --log-requests
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window"
screenshot 1-login

step "typing the key and pressing LOGIN shows the account and its projects"
type_key "$win" "$FARM_KEY"
press_login "$win"
check "no poll with the key" wait_for 30 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log"
check "the demo project is not listed" screen_shows 30 forest_chase.vu3 artist@demo.tarvo.test
screenshot 2-dashboard

step "the plugin sends a scene; the upload shows in the Uploads tab"
frames=$WORK/frames
node "$REPO/farm/plugin.js" create --download --local-folder "$frames" --out "$WORK/scenes" --size 1MiB \
  >"$WORK/answer.json" 2>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/answer.json")"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/answer.json")
name=$(sed -n 's/.*"filename":"\([^"]*\)".*/\1/p' "$WORK/answer.json")
[[ -n "$id" && -n "$name" ]] || fail "no project id or file name in the answer: $(cat "$WORK/answer.json")"
show_uploads_tab "$win" || fail "no Uploads tab"
check "the upload of $name is not in the Uploads tab" screen_shows 30 "$name"
screenshot 3-uploads
check "the farm did not find the archive whole" \
  wait_for 60 grep -q "project $id: .* checked byte for byte" "$WORK/farm.log"

step "project $id is rendered, listed, and downloaded by itself"
show_downloads_tab "$win" || fail "no Downloads tab"
check "the frames on disk are not the farm's" wait_for 120 same_as_farm "$id" "$frames"
screenshot 4-downloaded
step "ok: $(cd "$frames" && find . -type f | wc -l) files of project $id on disk, equal to the farm's"
