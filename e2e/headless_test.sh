#!/usr/bin/env bash
# TARVOSync --headless on a machine without a display, as a render node would run it: a key
# file that others may read is refused; with the owner's own key file the client polls the
# demo farm (not with a key an older version left in the settings), a plugin sends a scene with
# a download block, the frames arrive in the default download folder and, the rendering
# finished, the log says the project is complete. A SIGTERM while a
# downloader runs ends the client with status 0 and leaves no downloader behind; a client
# killed outright takes its downloaders with it. Environment: BUILD, CLIENT, WORK (as for the
# desktop tests).
set -euo pipefail
WORK=${WORK:-$(mktemp -d)}
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/desktop/lib.sh"
FARM_ROOT=${FARM_ROOT:-$BUILD/e2e/farm-root}
home=$WORK/home
mkdir -p "$home"

# No display of any kind, and no keyring: nothing but the key file.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS

step() { printf '== %s\n' "$*"; }
# The client's own downloaders: each has the run's download folder on its command line.
downloaders() { pgrep -f -- "$home/TARVOSync_projects" || true; }

report() {
  local status=$?
  stop_client || { echo "FAILED: the client ended by itself, status $CLIENT_STATUS" >&2; status=1; }
  if grep -F "ExceptionHook - uncaught" "$home/TarvoSync/tarvosync.log" >&2 2>/dev/null; then
    echo "FAILED: the client logged an uncaught failure" >&2
    status=1
  fi
  if ((status != 0)); then
    {
      echo "---- farm.log (tail)"; tail -n 30 "$WORK/farm.log" 2>/dev/null
      echo "---- client output (tail)"; tail -n 30 "$WORK/client.out" 2>/dev/null
      echo "---- client log (tail)"; tail -n 30 "$home/TarvoSync/tarvosync.log" 2>/dev/null
      echo "---- logs in $WORK"
    } >&2
  fi
  local pid
  for pid in $(downloaders); do kill -KILL "$pid" 2>/dev/null || true; done
  stop_farm
  exit "$status"
}
trap report EXIT

step "the demo farm; every download answer comes 3 s late, so that a downloader runs a while"
start_farm "$FARM_ROOT" --fresh --frames 2 --frame-seconds 0.5 --frame-size 200KiB \
  --delay download=3000 --log-requests

# The client's environment: the run's home, pointed at the demo farm (env execs the client, so
# $! is the client itself).
client_env=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" TARVOSYNC_SWEB_URL="$FARM_URL/")
bridge_listening() { ! bridge_port_free; }
downloader_of() { pgrep -f -- "$1" >/dev/null; }

step "a key file that others may read is refused, unread"
key=$WORK/api.key
printf '%s\n' "$FARM_KEY" >"$key"
chmod 644 "$key"
status=0
timeout 30 "${client_env[@]}" "$CLIENT" --headless --key-file "$key" \
  >"$WORK/refused.out" 2>"$WORK/refused.err" || status=$?
((status == 2)) || fail "a key file open to others: status $status, not 2 ($(cat "$WORK/refused.err"))"
grep -qF "the key file $key is open to other users (permissions 0644)" "$WORK/refused.err" ||
  fail "no clear message on stderr: $(cat "$WORK/refused.err")"
if grep -rqF "$FARM_KEY" "$WORK/refused.out" "$WORK/refused.err" "$home/TarvoSync" 2>/dev/null; then
  fail "the key was printed or logged"
fi
grep -q 'GET /api/projects/downloadable' "$WORK/farm.log" && fail "the refused client polled the farm"

# refused WHAT MESSAGE ARGS...: the client ends at once with status 2 and MESSAGE on stderr.
refused() {
  local what=$1 message=$2 status=0
  shift 2
  timeout 60 "${client_env[@]}" "$CLIENT" --headless "$@" >"$WORK/refused.out" 2>"$WORK/refused.err" ||
    status=$?
  ((status == 2)) || fail "$what: status $status, not 2 ($(cat "$WORK/refused.err"))"
  grep -qF "$message" "$WORK/refused.err" || fail "$what: no clear message: $(cat "$WORK/refused.err")"
}
step "no key file and no keyring: no key; a key the farm refuses ends the run too"
refused "no key" "no API key: log in once in the window"
printf 'not-the-key\n' >"$WORK/wrong.key"
chmod 600 "$WORK/wrong.key"
refused "a wrong key" "the farm refused the API key: Your API Key is incorrect" --key-file "$WORK/wrong.key"

step "with the owner's own key file, the headless client polls the farm with it"
chmod 600 "$key"
# A key an older version kept in the settings: the key file given on the command line wins, and
# the old entry stays where it is for the next windowed run to move into the keyring.
settings=$home/.config/tarvocomputing/tarvosync.conf
mkdir -p "${settings%/*}"
printf '[login]\nuser_key=an-older-key\n' >"$settings"
seen=$(wc -l <"$WORK/farm.log")  # the farm's log so far: the refused runs above
wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
"${client_env[@]}" "$CLIENT" --headless --key-file "$key" >>"$WORK/client.out" 2>&1 &
CLIENT_PID=$!
wait_for 60 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log" ||
  fail "no poll with the key"
wait_for 30 bridge_listening ||
  fail "the plugin bridge does not listen"
client_running || fail "the client ended"
tail -n +"$((seen + 1))" "$WORK/farm.log" | grep -q 'downloadable 401' && fail "the legacy key was sent"
grep -qx 'user_key=an-older-key' "$settings" || fail "the legacy key is gone: $(cat "$settings")"

# send_scene: a plugin's scene with an empty download block (the default download folder);
# sets id, name and folder.
send_scene() {
  node "$REPO/farm/plugin.js" create --download --out "$WORK/scenes" --size 1MiB \
    >"$WORK/answer.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/answer.json")"
  id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/answer.json")
  name=$(sed -n 's/.*"filename":"\([^"]*\)".*/\1/p' "$WORK/answer.json")
  [[ -n "$id" && -n "$name" ]] || fail "no project id or file name in the answer: $(cat "$WORK/answer.json")"
  folder=$home/TARVOSync_projects/${id}_${name%.*}
}

step "a plugin sends a scene to synchronise; its frames arrive in the default download folder"
send_scene
wait_for 180 same_as_farm "$id" "$folder" || fail "the frames of project $id in $folder are not the farm's"
step "   $(cd "$folder" && find . -type f | wc -l) files of project $id on disk, equal to the farm's"
first_folder=$folder first_name=$name
# The lines that tell of the first project's completion (its folder ends the text).
completions() { grep -F "CompletionNotices - $first_name is complete: " "$home/TarvoSync/tarvosync.log" | grep -cF " in $first_folder" || true; }
complete() { (($(completions) > 0)); }
wait_for 120 complete || fail "no completion notice of project $id in the log"
step "   $(grep -F " in $first_folder" "$home/TarvoSync/tarvosync.log" | tail -n 1 | sed 's/.*CompletionNotices - //')"

step "a second scene; SIGTERM while its downloader runs"
send_scene
wait_for 120 downloader_of "$folder" || fail "no downloader for project $id"
kill -TERM "$CLIENT_PID"
wait_client_exit 20 || fail "the client did not end within 20 s of SIGTERM"
((CLIENT_STATUS == 0)) || fail "the client ended with status $CLIENT_STATUS on SIGTERM"
[[ -z "$(downloaders)" ]] || fail "downloaders left running: $(ps -o pid,args -p "$(downloaders | paste -sd,)")"
grep -q "Application exited" "$home/TarvoSync/tarvosync.log" || fail "no \"Application exited\" in the log"
step "   no downloader left, status 0"

step "the client started again, a third scene; the client killed (SIGKILL) while its downloader runs"
wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
"${client_env[@]}" "$CLIENT" --headless --key-file "$key" >>"$WORK/client.out" 2>&1 &
CLIENT_PID=$!
wait_for 30 bridge_listening || fail "the plugin bridge does not listen"
send_scene
wait_for 120 downloader_of "$folder" || fail "no downloader for project $id"
(($(completions) == 1)) || fail "the first project's completion was told of again: $(grep -F " in $first_folder" "$home/TarvoSync/tarvosync.log")"
kill -KILL "$CLIENT_PID"
wait_client_exit 20 || fail "the client outlived SIGKILL"
no_downloaders() { [[ -z "$(downloaders)" ]]; }
wait_for 10 no_downloaders || fail "downloaders outlived their client: $(ps -o pid,args -p "$(downloaders | paste -sd,)")"
step "ok: no downloader outlives its client"
