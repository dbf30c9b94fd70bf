#!/usr/bin/env bash
# Pictures of the real TARVOSync in each of its states, on a virtual desktop with a system
# tray (Xvfb + trayer), against the local demo farm (farm/), driven with xdotool, captured
# with ImageMagick's import:
#   scripts/screenshots.sh [state...]     (default: every state in STATES)
# Writes build/screenshots/<state>.png at the main window's size (884x530, its smallest).
# Every state starts a fresh client: a home folder, D-Bus session and keyring of its own.
#
# Adding a state: write a function state_<name> that starts the client (start_client), brings
# it where it should be and calls `shot <name>`; then add <name> to STATES. The helpers below
# (farm_url, start_client, click, tab, wait_window, answer_box, shot) are all a state needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build}
out=$build/screenshots
STATES=(
  login_panel login_error key_refused connection_error_box dashboard
  dashboard_uploads dashboard_help dashboard_help_update update_question
  dashboard_banner dashboard_connection_lost tray_menu no_tray_menu already_running_no_tray
  long_names tray_signed_out dashboard_network
)

if [[ "${TARVO_SCREENSHOTS_INNER:-}" != 1 ]]; then
  bash scripts/setup.sh
  [[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target TARVOSync
  mkdir -p "$out"
  # The downloads and uploads tabs in each state of their rows, rendered offscreen.
  cmake --build "$build" --target tabs_screenshots && "$build/client/ui/tabs_screenshots" "$out"
  # A loopback network of its own where the system allows it, so that the client's fixed
  # bridge port cannot meet another TARVOSync on this machine; one virtual screen for the
  # whole run; each client gets its own D-Bus session and keyring.
  own_net=()
  if unshare --net true 2>/dev/null; then
    own_net=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
  fi
  exec "${own_net[@]}" env TARVO_SCREENSHOTS_INNER=1 BUILD_DIR="$build" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

app=$build/client/TARVOSync
port=7009  # the plugin bridge: one client at a time
key=screenshots-key
work=$(mktemp -d)
pids=()
client=""
cleanup() {
  local pid
  [[ -n $client ]] && stop_client
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
port_taken() { (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; }
if port_taken; then
  echo "screenshots: port $port is taken: another TARVOSync runs on this machine" >&2
  exit 1
fi

# The system tray: trayer's strip at the top right of the screen.
tray=""
tray_on() {
  trayer --edge top --align right --widthtype pixel --width 120 --height 28 \
    --transparent false --tint 0x141a26 &
  tray=$!
  pids+=("$tray")
  sleep 1
}
tray_off() { kill "$tray"; wait "$tray" 2>/dev/null || true; }
tray_on

# farm_url <name> [farm options...]: the web site address of a demo farm of that name, started
# on first use with the options. Farms: "site" publishes our own version (no update offer),
# "newer" a different one, "dead" closes the poll's connections without an answer.
declare -A farms=() farm_pids=()
farm_url() {
  local name=$1; shift
  if [[ -z ${farms[$name]:-} ]]; then
    node farm/farm.js serve --root "$work/farm-$name" --port 0 --key "$key" "$@" \
      >"$work/farm-$name.out" 2>"$work/farm-$name.err" &
    pids+=($!)
    farm_pids[$name]=$!
    wait_for 120 test -s "$work/farm-$name.out" ||
      { echo "screenshots: farm $name did not start" >&2; cat "$work/farm-$name.err" >&2; exit 1; }
    farms[$name]=$(sed -n 's/.*"swebURL":"\([^"]*\)".*/\1/p' "$work/farm-$name.out")
  fi
  farm_url_value=${farms[$name]}
}
# stop_farm <name>: the farm goes away (the next use starts it again).
stop_farm() {
  kill "${farm_pids[$1]}" 2>/dev/null || true
  wait "${farm_pids[$1]}" 2>/dev/null || true
  unset "farms[$1]" "farm_pids[$1]"
}
site() { farm_url site; }
newer() { farm_url newer --published-version 99.0.0; }
dead() { farm_url dead --dead downloadable; }

# start_client <site address> [logged-in]: a fresh home, keyring and session, then the client
# at the window's smallest size; its window id lands in $wid. With "logged-in", a key left by
# an earlier version is found at start, so the client opens on the dashboard.
start_client() {
  local url=$1 logged_in=${2:-}
  home=$(mktemp -d -p "$work")
  mkdir -p "$home/.config/tarvocomputing"
  {
    echo '[General]'
    echo 'window_size=@Size(884 530)'
    [[ $logged_in == logged-in ]] && printf '\n[login]\nuser_key=%s\n' "$key"
  } >"$home/.config/tarvocomputing/tarvosync.conf"
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    TARVOSYNC_SWEB_URL=$url dbus-run-session -- sh -c '
      eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
      echo $$ >"$1"
      exec "$0"' "$app" "$home/pid" >"$home/client.log" 2>&1 &
  client=$!
  wid=$(wait_window "^TARVOSync v")
  sleep 1  # first paint
}

# stop_client: ends the client itself (its D-Bus session and keyring daemon then end with
# it) and waits until the bridge's port is free for the next one.
stop_client() {
  local pid
  pid=$(cat "$home/pid" 2>/dev/null || true)
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  wait_for 20 bash -c "! kill -0 $client 2>/dev/null" || kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  client=""
  wait_for 20 bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" ||
    { echo "screenshots: port $port still taken after the client ended" >&2; exit 1; }
}

# wait_window <name pattern>: the id of the first visible window whose title matches.
wait_window() {
  local id=""
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [[ -n $id ]] && break
    sleep 0.1
  done
  [[ -n $id ]] || { echo "screenshots: no window \"$1\"" >&2; exit 1; }
  echo "$id"
}

# click <x> <y>: a mouse click at a point of the main window.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.5; }
# tab <Downloads|Uploads|Help>: a click on the dashboard's tab of that name.
tab() {
  case $1 in
    Downloads) click 59 154 ;;
    Uploads) click 171 154 ;;
    Network) click 283 154 ;;
    Help) click 770 154 ;;
  esac
  sleep 1  # the Help tab reads the update document
}
type_key() {
  click 125 252  # the key field
  xdotool type --delay 30 "$1"
  sleep 0.3
}
login_button() { click 125 297; }
# tray_click <button>: a click on the client's icon at the right end of the tray's strip
# (1: a plain click, 3: the context menu).
tray_click() {
  local width
  read -r width _ < <(xdotool getdisplaygeometry)
  xdotool mousemove $((width - 12)) 14 click "$1"
}
# answer_box <title> <key>: a key pressed in the message box of that title (Return: its
# default button, Escape: No).
answer_box() {
  local box
  box=$(wait_window "^$1\$")
  xdotool windowfocus --sync "$box" key "$2"
  sleep 0.5
}

# shot <name> [screen]: the screen where the main window lies (dialogs above it included), or
# with "screen" the whole screen (the tray and its menu too).
shot() {
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  if [[ ${2:-} == screen ]]; then
    import -window root "$out/$1.png"
  else
    xdotool mousemove 0 799  # no hover look left on what was clicked last
    sleep 0.3
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"
  fi
  echo "screenshots: $out/$1.png"
}

state_login_panel() {
  site; start_client "$farm_url_value"
  shot login_panel
  stop_client
}

state_login_error() {
  site; start_client "$farm_url_value"
  login_button  # an empty key field
  shot login_error
  stop_client
}

# A key the farm does not know: the login panel says so, with no box about the connection.
state_key_refused() {
  site; start_client "$farm_url_value"
  type_key not-the-key
  login_button
  sleep 2
  shot key_refused
  stop_client
}

state_connection_error_box() {
  dead; start_client "$farm_url_value"
  type_key "$key"
  login_button
  wait_window "^Connection error with the server$" >/dev/null
  sleep 0.5
  shot connection_error_box
  stop_client
}

# The Network page at the window's smallest size: "Quiet while I work" and the start at log-in.
state_dashboard_network() {
  site; start_client "$farm_url_value" logged-in
  sleep 2
  tab Network
  shot dashboard_network
  stop_client
}

state_dashboard() {
  site; start_client "$farm_url_value"
  type_key "$key"
  login_button
  sleep 2  # the banner's picture
  shot dashboard
  stop_client
}

state_dashboard_uploads() {
  site; start_client "$farm_url_value" logged-in
  tab Uploads
  shot dashboard_uploads
  stop_client
}

state_dashboard_help() {
  site; start_client "$farm_url_value" logged-in
  tab Help
  shot dashboard_help
  stop_client
}

state_dashboard_help_update() {
  newer; start_client "$farm_url_value" logged-in
  answer_box "New update available" Escape
  tab Help
  shot dashboard_help_update
  stop_client
}

state_update_question() {
  newer; start_client "$farm_url_value" logged-in
  wait_window "^New update available$" >/dev/null
  sleep 0.5
  shot update_question
  answer_box "New update available" Escape
  stop_client
}

# A plain click on the tray icon: the banner's picture, then the update check.
state_dashboard_banner() {
  site; start_client "$farm_url_value" logged-in
  tray_click 1
  sleep 2
  shot dashboard_banner
  stop_client
}

# The farm goes away while the user is logged in: the next poll fails, the box says so once
# and the top bar tells it in place of the safe.
state_dashboard_connection_lost() {
  farm_url lost; start_client "$farm_url_value" logged-in
  stop_farm lost
  wait_window "^Connection error with the server$" >/dev/null  # within one poll, 10 s
  sleep 0.5
  shot dashboard_connection_lost_box
  answer_box "Connection error with the server" Return
  shot dashboard_connection_lost
  stop_client
}

state_tray_menu() {
  site; start_client "$farm_url_value" logged-in
  tray_click 3
  sleep 1
  shot tray_menu screen
  xdotool key Escape
  stop_client
}

# Without a system tray the window keeps the tray menu in a button of its own.
state_no_tray_menu() {
  tray_off
  site; start_client "$farm_url_value" logged-in
  click 22 20  # the menu button in the top-left corner
  sleep 0.5
  shot no_tray_menu screen
  xdotool key Escape
  stop_client
  tray_on
}

# A second client on a desktop without a tray: its box does not send the user to a tray.
state_already_running_no_tray() {
  tray_off
  site; start_client "$farm_url_value" logged-in
  local first=$client first_home=$home
  HOME=$home TARVOSYNC_SWEB_URL=$farm_url_value "$app" >"$home/second.log" 2>&1 &
  local second=$!
  wid=$(wait_window "^TARVOSync\$")
  sleep 0.5
  shot already_running_no_tray
  xdotool windowfocus --sync "$wid" key Return
  wait "$second" 2>/dev/null || true
  client=$first home=$first_home
  stop_client
  tray_on
}

# The longest scene name the farm takes (255 characters): the project page at the window's
# smallest size and at the screen's, and the folder chooser over the page. A plugin's upload has
# the client shorten the name (a scene sent from the web site keeps it): the farm is given the
# long name behind the client's back, between two polls.
state_long_names() {
  local name=Episode_04_Sequence_2250_Shot_6226_Lighting_Final_v015_forest long_port
  while ((${#name} < 251)); do name+=_Take_${#name}; done
  name=${name:0:251}.vu3
  farm_url long
  long_port=${farm_url_value##*:}
  long_port=${long_port%/}
  start_client "$farm_url_value" logged-in
  node farm/plugin.js create --scene long --size 64KiB --out "$work/scenes" --download \
    >"$work/plugin.out" 2>"$work/plugin.err" || { cat "$work/plugin.err" >&2; exit 1; }
  sleep 4  # its first frame
  stop_farm long
  node -e 'const fs = require("fs"), [file, name] = process.argv.slice(1);
    const state = JSON.parse(fs.readFileSync(file, "utf8"));
    for (const p of state.projects) if (p.id !== 4821) p.filename = name;
    fs.writeFileSync(file, JSON.stringify(state));' "$work/farm-long/farm-state.json" "$name"
  rm -f "$work/farm-long.out"
  farm_url long --port "$long_port"
  sleep 12  # the next poll lists the project under its long name
  click 250 242  # the project's row, under the default settings
  sleep 0.5
  shot long_names_smallest
  click 846 278  # the destination's folder button
  wait_window "^Select a Folder$" >/dev/null
  sleep 1
  shot folder_chooser
  xdotool key Escape
  sleep 0.5
  xdotool windowsize "$wid" 1280 800
  sleep 1
  shot long_names_maximised screen
  stop_client
}

# No account logged in: the tray's picture is the greyed-out one with its badge.
state_tray_signed_out() {
  site; start_client "$farm_url_value"
  shot tray_signed_out screen
  stop_client
}

if (($#)); then states=("$@"); else states=("${STATES[@]}"); fi
for state in "${states[@]}"; do
  "state_$state"
done
