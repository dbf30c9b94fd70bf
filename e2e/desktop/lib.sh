# Shared by the demo (scripts/demo.sh) and the desktop end-to-end tests: the demo farm, a
# private X server with a system tray, a private Secret Service keyring, the TARVOSync program,
# and a user's hands (xdotool) and eyes (screenshots). Source it with bash; set WORK first (a
# folder of its own for the run). Everything started here is ended by desktop_cleanup.
#
# The keyring needs a D-Bus session of its own: run the script under dbus-run-session.

REPO=${REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
BUILD=${BUILD:-$REPO/build}
CLIENT=${CLIENT:-$BUILD/client/TARVOSync}
: "${WORK:?WORK must name a folder for the run}"
mkdir -p "$WORK"

_pids=()
_cleanup_hooks=()  # functions desktop_cleanup calls last (wine's server, for instance)
FARM_PID=
CLIENT_PID=

say() { printf '%s\n' "$*"; }
fail() {
  printf 'FAILED: %s\n' "$*" >&2
  [[ -n "${WORK:-}" ]] && printf '  (logs and screenshots in %s)\n' "$WORK" >&2
  exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; false after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.2
  done
}

# --- the demo farm -------------------------------------------------------------------------
# start_farm ROOT [farm options...]: starts farm.js serve and sets FARM_URL, FARM_KEY, FARM_PORT.
# Its log goes to $WORK/farm.log (appended, so a restart keeps the earlier lines).
start_farm() {
  local root=$1
  shift
  rm -f "$WORK/farm.json"
  node "$REPO/farm/farm.js" serve --root "$root" "$@" >"$WORK/farm.json" 2>>"$WORK/farm.log" &
  FARM_PID=$!
  wait_for 120 test -s "$WORK/farm.json" || fail "the demo farm did not start: $(tail -n 5 "$WORK/farm.log")"
  FARM_URL=$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' "$WORK/farm.json")
  FARM_KEY=$(sed -n 's/.*"key":"\([^"]*\)".*/\1/p' "$WORK/farm.json")
  FARM_PORT=${FARM_URL##*:}
}

stop_farm() {
  [[ -n "$FARM_PID" ]] || return 0
  kill "$FARM_PID" 2>/dev/null || true
  wait "$FARM_PID" 2>/dev/null || true
  FARM_PID=
}

# As a crash or a lost connection would: no goodbye.
kill_farm() {
  [[ -n "$FARM_PID" ]] || return 0
  kill -KILL "$FARM_PID" 2>/dev/null || true
  wait "$FARM_PID" 2>/dev/null || true
  FARM_PID=
}

# farm_get PATH: the web API's answer (with the key), on stdout.
farm_get() {
  FARM_KEY=$FARM_KEY node -e 'fetch(process.argv[1], { headers: { "x-auth-token": process.env.FARM_KEY } })
    .then(async (r) => { if (!r.ok) process.exit(1); process.stdout.write(await r.text()); })
    .catch(() => process.exit(1))' "$FARM_URL/$1"
}

# farm_files ID: the farm's files of project ID, relative to each of its download folders.
farm_files() {
  local folder
  for folder in "$FARM_ROOT"/dl/*_"$1" "$FARM_ROOT"/dl/*_"$1"_preview; do
    (cd "$folder" && find . -type f ! -name '.*' | sed 's|^\./||')
  done | sort
}

# same_as_farm ID DIR: DIR holds the farm's files of project ID, byte for byte, and no others.
same_as_farm() {
  local id=$1 dir=$2
  [[ -d "$dir" ]] || return 1
  local mine theirs
  mine=$(cd "$dir" && find . -type f ! -name '.*' | sed 's|^\./||' | sort)
  theirs=$(farm_files "$id")
  [[ -n "$theirs" && "$mine" == "$theirs" ]] || return 1
  local f folder
  while IFS= read -r f; do
    for folder in "$FARM_ROOT"/dl/*_"$id" "$FARM_ROOT"/dl/*_"$id"_preview; do
      [[ -f "$folder/$f" ]] && { cmp -s "$folder/$f" "$dir/$f" || return 1; }
    done
  done <<<"$mine"
}

# --- the desktop ---------------------------------------------------------------------------
# start_keyring: an unlocked gnome-keyring (Secret Service) on this D-Bus session.
start_keyring() {
  [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || fail "start_keyring needs a D-Bus session (dbus-run-session)"
  local out home=$WORK/keyring
  mkdir -p "$home"
  # Its keyring files stay in the run's folder, away from the user's own.
  out=$(printf 'demo' | HOME=$home XDG_DATA_HOME=$home/.local/share \
    gnome-keyring-daemon --unlock --components=secrets 2>>"$WORK/keyring.log") ||
    fail "gnome-keyring did not start"
  eval "$out"
  export GNOME_KEYRING_CONTROL
  [[ -n "${GNOME_KEYRING_PID:-}" ]] && _pids+=("$GNOME_KEYRING_PID")
  return 0
}

# start_desktop [WIDTHxHEIGHT]: a private X server on a free display, with a system tray strip
# (trayer) at the top right; exports DISPLAY.
start_desktop() {
  local size=${1:-1280x800}
  local fdfile="$WORK/display"
  rm -f "$fdfile"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fdfile" 2>>"$WORK/xvfb.log" &
  _pids+=($!)
  wait_for 20 test -s "$fdfile" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$fdfile")"
  trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false \
    --tint 0x303030 2>>"$WORK/trayer.log" &
  _pids+=($!)
  wait_for 10 xdotool search --class trayer >/dev/null 2>&1 || true
}

# start_client HOME [ARGUMENTS...]: TARVOSync with a home of its own (settings, log, downloads),
# pointed at the demo farm. Extra environment variables may be given before the call as usual.
bridge_port_free() { ! ss -Hltn 'sport = :7009' 2>/dev/null | grep -q .; }

start_client() {
  local home=$1
  mkdir -p "$home"
  # The plugin bridge's port doubles as the single-instance lock: another client (or a test of
  # the windows) holding it would make this one quit at once.
  wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
  HOME=$home XDG_CONFIG_HOME=$home/.config \
    TARVOSYNC_SWEB_URL="$FARM_URL/" TARVOSYNC_DOC_URL="$FARM_URL/docs/" \
    TARVOSYNC_INSTALLER_URL="$FARM_URL/en/download" \
    "$CLIENT" "${@:2}" >>"$WORK/client.out" 2>&1 &
  CLIENT_PID=$!
}

client_running() { [[ -n "$CLIENT_PID" ]] && kill -0 "$CLIENT_PID" 2>/dev/null; }

# wait_client_exit SECONDS: true once the client has ended; CLIENT_STATUS is then its exit
# status (128 + the signal that ended it).
CLIENT_STATUS=
wait_client_exit() {
  wait_for "$1" bash -c "! kill -0 $CLIENT_PID 2>/dev/null" || return 1
  CLIENT_STATUS=0
  wait "$CLIENT_PID" 2>/dev/null || CLIENT_STATUS=$?
  CLIENT_PID=
}

# stop_client: ends the client if it runs (SIGTERM, then SIGKILL). False when it had ended by
# itself, or ended otherwise than by those signals or with status 0: CLIENT_STATUS tells how.
stop_client() {
  [[ -n "$CLIENT_PID" ]] || return 0
  local ran=0
  kill "$CLIENT_PID" 2>/dev/null && ran=1
  if ! wait_client_exit 10; then
    kill -KILL "$CLIENT_PID" 2>/dev/null || true
    wait_client_exit 10 || true
  fi
  ((ran)) && [[ "$CLIENT_STATUS" =~ ^(0|143|137)$ ]]
}

# window NAME: the id of the first visible window whose title is NAME exactly.
window() {
  { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | head -n 1
}

# wait_window SECONDS NAME: waits for the window and prints its id.
wait_window() {
  local id deadline=$((SECONDS + $1))
  while :; do
    id=$(window "$2")
    [[ -n "$id" ]] && { printf '%s\n' "$id"; return 0; }
    ((SECONDS >= deadline)) && return 1
    sleep 0.2
  done
}

# count_windows NAME: how many visible windows have this title.
count_windows() {
  { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | wc -l
}

# click WINDOW X Y [BUTTON]: a click at a point of the window (its own coordinates).
click() {
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
  sleep 0.3
}

# type_text WINDOW TEXT: types into the window's focused widget.
type_text() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool type --delay 25 "$2"
}

# key WINDOW KEYS...: key presses (xdotool names: Return, Tab, ctrl+Tab, Down...).
key() {
  local w=$1
  shift
  xdotool windowfocus --sync "$w" 2>/dev/null || true
  xdotool key --delay 60 "$@"
  sleep 0.3
}

# screenshot NAME: the whole screen, tray included, to $WORK/NAME.png.
screenshot() {
  import -window root "$WORK/$1.png" 2>>"$WORK/import.log" || true
}

# shot NAME: the next numbered screenshot of a story, $WORK/NN-NAME.png.
_shots=0
shot() {
  _shots=$((_shots + 1))
  local name
  name=$(printf '%02d-%s' "$_shots" "$1")
  screenshot "$name"
  say "   screenshot: $WORK/$name.png"
}

# pixel FILE X Y: the colour at a point of a screenshot, as "r,g,b".
pixel() {
  convert "$1" -format '%[fx:int(255*p{'"$2,$3"'}.r)],%[fx:int(255*p{'"$2,$3"'}.g)],%[fx:int(255*p{'"$2,$3"'}.b)]' info:
}

# The tray icon: the client's small window that Qt embeds in trayer's strip.
tray_icon() {
  local id width
  for id in $(xdotool search --onlyvisible --class TARVOSync 2>/dev/null || true); do
    width=$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    [[ -n "$width" ]] && ((width < 64)) && { echo "$id"; return 0; }
  done
}

# open_tray_menu: a right click on the tray icon opens its menu.
open_tray_menu() {
  local icon deadline=$((SECONDS + 15))
  until icon=$(tray_icon) && [[ -n "$icon" ]]; do
    ((SECONDS < deadline)) || fail "no tray icon"
    sleep 0.3
  done
  xdotool mousemove --window "$icon" 11 13 click 3
  sleep 0.8
}

desktop_cleanup() {
  stop_client || true
  stop_farm
  local pid hook
  for pid in "${_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  _pids=()
  for hook in "${_cleanup_hooks[@]}"; do "$hook"; done
  _cleanup_hooks=()
}
