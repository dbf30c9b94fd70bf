#!/usr/bin/env bash
# Pictures of the real TARVOSync in each of its states, on a virtual desktop with a system
# tray (Xvfb + trayer), driven with xdotool, captured with ImageMagick's import:
#   scripts/screenshots.sh [state...]     (default: every state)
# Writes build/screenshots/<state>.png at the main window's size. The client talks to a
# local web API stand-in (fakesweb); every state starts with a fresh home folder and keyring.
#
# Adding a state: write a function state_<name> that starts the client (start_client), brings
# it where it should be and calls shot <name>; then add <name> to STATES.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build}
out=$build/screenshots
STATES=(login_panel login_error connection_error_box dashboard)

if [[ "${TARVO_SCREENSHOTS_INNER:-}" != 1 ]]; then
  bash scripts/setup.sh
  [[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target TARVOSync fakesweb
  mkdir -p "$out"
  # One virtual screen for the whole run; each state gets its own D-Bus session and keyring.
  exec env TARVO_SCREENSHOTS_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

app=$build/client/TARVOSync
fakesweb=$build/client/testsupport/fakesweb
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

trayer --edge top --align right --widthtype pixel --width 120 --height 28 \
  --transparent false --tint 0x141a26 & pids+=($!)
api_log=$(mktemp)
"$fakesweb" >"$api_log" & pids+=($!)
for _ in $(seq 50); do [[ -s $api_log ]] && break; sleep 0.1; done
api_url=$(head -n 1 "$api_log")
dead_url="http://127.0.0.1:9/sweb/"  # nothing listens there: the connection fails

# start_client [web API address]: a fresh home, keyring and session, then the client, whose
# window id lands in $wid.
start_client() {
  local url=${1:-$api_url}
  home=$(mktemp -d)
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    TARVOSYNC_SWEB_URL=$url dbus-run-session -- sh -c '
      eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
      exec "$0"' "$app" >"$home/client.log" 2>&1 &
  client=$!
  wid=$(xdotool search --sync --onlyvisible --name "^TARVOSync v" | head -n 1)
  sleep 1  # first paint
}

stop_client() {
  # The client itself: its D-Bus session, and the keyring daemon with it, then end too.
  pkill -TERM -P "$client" -x TARVOSync 2>/dev/null || kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  rm -rf "$home"
}

# Mouse click at a point of the main window.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.5; }
type_key() {
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" 2>/dev/null || true
  click 125 252  # the key field
  xdotool type --delay 30 "$1"
  sleep 0.3
}
login_button() { click 125 297; }

# shot <name>: the screen where the main window lies (dialogs above it included).
shot() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"
  echo "screenshots: $out/$1.png (${WIDTH}x${HEIGHT})"
}

state_login_panel() {
  start_client
  shot login_panel
  stop_client
}

state_login_error() {
  start_client
  login_button  # an empty key field
  shot login_error
  stop_client
}

state_connection_error_box() {
  start_client "$dead_url"
  type_key demo-key
  login_button
  xdotool search --sync --onlyvisible --name "^Connection error with the server$" >/dev/null
  sleep 0.5
  shot connection_error_box
  stop_client
}

state_dashboard() {
  start_client
  type_key demo-key
  login_button
  sleep 1
  shot dashboard
  stop_client
}

if (($#)); then states=("$@"); else states=("${STATES[@]}"); fi
for state in "${states[@]}"; do
  "state_$state"
done
