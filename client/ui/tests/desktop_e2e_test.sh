#!/usr/bin/env bash
# The real TARVOSync on a desktop with a system tray (Xvfb + trayer), against the web API
# stand-in: a key left by an earlier version opens the dashboard at start and moves into the
# keyring; the tray menu's "Quit" ends it with code 0 and the start-up and exit records in
# their order. (Closing the window needs a window manager; the window tests cover it.)
# Usage: desktop_e2e_test.sh <TARVOSync> <fakesweb>
set -euo pipefail
app=$1
fakesweb=$2

for tool in xvfb-run xdotool trayer dbus-run-session gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
if [[ -z "${TARVO_IN_XVFB:-}" ]]; then
  TARVO_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  # The client first: its D-Bus session then ends with it, the keyring daemon too.
  [[ -s $work/pid ]] && kill "$(cat "$work/pid")" 2>/dev/null || true
  sleep 0.5
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wait_for() {  # wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# The client's plugin bridge listens on 7009: another client on this machine would answer.
if (exec 3<>/dev/tcp/127.0.0.1/7009) 2>/dev/null; then
  echo "SKIP: port 7009 is already taken on this machine"
  exit 77
fi

trayer --edge top --align right --widthtype pixel --width 120 --height 28 & pids+=($!)
"$fakesweb" --log-requests >"$work/api.out" 2>"$work/api.log" & pids+=($!)
wait_for 10 test -s "$work/api.out"
api_url=$(head -n 1 "$work/api.out")

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$XDG_CONFIG_HOME/tarvocomputing"
printf '[login]\nuser_key=demo-key\nuser_mail=\n' >"$XDG_CONFIG_HOME/tarvocomputing/tarvosync.conf"
log=$HOME/TarvoSync/tarvosync.log

dbus-run-session -- sh -c '
  eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  TARVOSYNC_SWEB_URL=$1 "$2" >"$3" 2>&1 &
  client=$!
  echo "$client" >"$4"
  wait "$client"
  status=$?
  # What the keyring holds, looked up the way another program would, before the status
  # tells the test the client has ended.
  secret-tool lookup server TARVOSync user api_key >"$6" || true
  echo "$status" >"$5"' \
  sh "$api_url" "$app" "$work/client.out" "$work/pid" "$work/status" "$work/keyring" & pids+=($!)

wid=""
find_window() { wid=$(xdotool search --onlyvisible --name '^TARVOSync v' 2>/dev/null | head -n 1); [[ -n "$wid" ]]; }
wait_for 60 find_window || { echo "FAIL: no window"; cat "$work/client.out"; exit 1; }
wait_for 30 grep -q "MainWindow showed" "$log" || { echo "FAIL: not shown"; cat "$log"; exit 1; }

failed=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failed=1; fi; }
# fakesweb answers 200 only to its key, demo-key.
check "the stored key was polled with" 'wait_for 30 grep -q "GET /sweb/api/projects/downloadable 200" "$work/api.log"'
check "the settings file no longer holds the key" '! grep -q "demo-key" "$XDG_CONFIG_HOME/tarvocomputing/tarvosync.conf"'
check "the account e-mail was stored" 'wait_for 10 grep -q "user_mail=artist@example.com" "$XDG_CONFIG_HOME/tarvocomputing/tarvosync.conf"'

# The tray menu: a right click on the icon in trayer's strip, then "Quit" (the last entry).
read -r screen_width _ < <(xdotool getdisplaygeometry)
xdotool mousemove $((screen_width - 12)) 14 click 3  # trayer's strip ends at the top right

sleep 1
xdotool key Up Return
wait_for 30 test -s "$work/status" || { echo "FAIL: Quit did not end the client"; failed=1; }
check "exit code 0" '[[ "$(cat "$work/status")" == 0 ]]'
check "the keyring holds the key" '[[ "$(cat "$work/keyring")" == demo-key ]]'
order=$(grep -o -E "appctxt created|TarvoSync version [0-9.]+|MainWindow created|Application started|MainWindow showed|appctxt exited with code: 0|Application exited" "$log" | tr '\n' '|')
check "start-up and exit records in order (got $order)" \
  '[[ "$order" =~ ^appctxt\ created\|TarvoSync\ version\ [0-9.]+\|MainWindow\ created\|Application\ started\|MainWindow\ showed\|appctxt\ exited\ with\ code:\ 0\|Application\ exited\|$ ]]'
check "no failure caught and only logged" '! grep "ExceptionHook - uncaught" "$log"'
if ((failed)); then
  echo "--- log"; cat "$log"; echo "--- client"; cat "$work/client.out"
  exit 1
fi
echo "PASS"
