#!/usr/bin/env bash
# Quit while a download and an upload run, from the tray menu, as `systemctl --user stop` or the
# end of the user's processes asks it to (QUIT_BY=sigterm), or at log-out, asked by the desktop's
# session manager (QUIT_BY=session: XSMP, $XSMP_SESSION): the client lets the session end, ends
# within seconds with status 0 and leaves no downloader running behind it.
source "$(dirname "$0")/harness.sh"

graber="$(dirname "$CLIENT")/resources/tarvosync-graber"
grabers() { pgrep -f "^$graber" || true; }
graber_running() { [[ -n "$(grabers)" ]]; }
no_graber_left() { [[ -z "$(grabers)" ]]; }
frames=$WORK/frames
frame_arrived() { [[ -n "$(find "$frames" -type f -size +0 2>/dev/null | head -n 1)" ]]; }
uploads=$FARM_ROOT-uploads
upload_started() { [[ -n "$(find "$uploads" -type f -newer "$WORK/second.json" -size +0 2>/dev/null | head -n 1)" ]]; }

step "the farm, slow to send frames and to take uploads, and a logged-in client"
# Frames of 2 MiB at 256 KiB/s take 8 s each; an upload of 16 MiB in 256 KiB chunks answered
# 400 ms late takes 25 s.
start_farm "$FARM_ROOT" --fresh --frames 4 --frame-seconds 0.3 --frame-size 2MiB --rate 256KiB \
  --chunk-size 256KiB --delay tus=400 --log-requests
if [[ ${QUIT_BY:-tray} == session ]]; then
  "$XSMP_SESSION" "$WORK/session-address" >"$WORK/session.log" 2>&1 &
  SESSION_PID=$!
  _pids+=("$SESSION_PID")
  wait_for 10 test -s "$WORK/session-address" || fail "the session manager did not start"
  export SESSION_MANAGER
  SESSION_MANAGER=$(cat "$WORK/session-address")
fi
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window"
if [[ ${QUIT_BY:-tray} == session ]]; then
  check "the client did not join the desktop's session" wait_for 20 grep -q registered "$WORK/session.log"
fi
type_key "$win" "$FARM_KEY"
press_login "$win"
check "no poll with the key" wait_for 30 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log"

step "a project whose frames the client downloads"
node "$REPO/farm/plugin.js" create --download --local-folder "$frames" --out "$WORK/scenes" --size 256KiB \
  >"$WORK/first.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/first.json")"
check "no downloader started" wait_for 120 graber_running
check "no frame arrived" wait_for 60 frame_arrived

step "a second scene, whose upload runs"
node "$REPO/farm/plugin.js" create --out "$WORK/scenes2" --scene "Second Take" --size 16MiB \
  >"$WORK/second.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/second.json")"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/second.json")
[[ -n "$id" ]] || fail "no project id in the answer: $(cat "$WORK/second.json")"
check "the second upload did not start" wait_for 30 upload_started
screenshot 1-busy

step "Quit (${QUIT_BY:-tray})"
graber_running || fail "the download ended before the quit"
! grep -q "project $id: .* checked byte for byte" "$WORK/farm.log" || fail "the upload ended before the quit"
case ${QUIT_BY:-tray} in
  tray) tray_quit ;;
  sigterm) kill -TERM "$CLIENT_PID" ;;
  session) kill -USR1 "$SESSION_PID" ;;  # the user logs out
  *) fail "unknown QUIT_BY: $QUIT_BY" ;;
esac
if [[ ${QUIT_BY:-tray} == session ]]; then
  wait_for 20 bash -c "! kill -0 $SESSION_PID 2>/dev/null" || fail "the log-out did not end: $(tr '\n' ' ' <"$WORK/session.log")"
  status=0
  wait "$SESSION_PID" || status=$?
  ! grep -q "cancel-shutdown" "$WORK/session.log" || fail "the client cancelled the log-out"
  ((status == 0)) || fail "the log-out failed (status $status): $(tr '\n' ' ' <"$WORK/session.log")"
fi
expect_quit 20
check "a downloader is left running: $(grabers)" wait_for 3 no_graber_left
if [[ ${QUIT_BY:-tray} == sigterm ]]; then
  grep -q "SIGTERM received: quitting" "$WORK/home/TarvoSync/tarvosync.log" || fail "the log does not say why the client quit"
fi
grep -q "project $id: .* checked byte for byte" "$WORK/farm.log" && fail "the upload ended before the client did"
step "ok"
