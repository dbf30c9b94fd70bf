#!/usr/bin/env bash
# TARVOSync --headless against a hostile program on the same machine that talks to the plugin
# bridge: usage hostile_plugin_test.sh CASE, where CASE is one of the cases below. Each case
# sends its requests, checks the answers, then checks that the client still answers a plain
# request and ends within seconds of SIGTERM. Environment: BUILD, CLIENT, WORK (as for the
# desktop tests).
set -euo pipefail
CASE=${1:?usage: hostile_plugin_test.sh CASE}
WORK=${WORK:-$(mktemp -d)}
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/desktop/lib.sh"
home=$WORK/home
mkdir -p "$home"
log_file=$home/TarvoSync/tarvosync.log

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS

step() { printf '== %s\n' "$*"; }

report() {
  local status=$?
  stop_client || { echo "FAILED: the client ended by itself, status $CLIENT_STATUS" >&2; status=1; }
  if ((status != 0)); then
    {
      echo "---- client output (tail)"; tail -n 30 "$WORK/client.out" 2>/dev/null
      echo "---- client log (tail)"; tail -n 30 "$log_file" 2>/dev/null
      echo "---- logs in $WORK"
    } >&2
  fi
  stop_farm
  exit "$status"
}
trap report EXIT

# plugin ARGS...: farm/plugin.js with a short patience; its answer in $WORK/answer.json, its
# exit status in $plugin_status (0 answer, 1 error answer, 2 no answer).
plugin() {
  plugin_status=0
  node "$REPO/farm/plugin.js" --timeout 20 "$@" >"$WORK/answer.json" 2>>"$WORK/plugin.log" ||
    plugin_status=$?
}

# send_file FILE: sends the file's bytes as one request (too large for a command line); the
# answer in $WORK/answer.json, the status as for plugin.
send_file() {
  plugin_status=0
  node -e '
    const net = require("net"), fs = require("fs");
    const socket = net.connect({ host: "127.0.0.1", port: 7009, family: 4 });
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); process.exit(2); }, 20000);
    socket.on("connect", () => socket.write(fs.readFileSync(process.argv[1])));
    socket.on("data", (c) => chunks.push(c));
    socket.on("error", (e) => { console.error(e.message); process.exit(2); });
    socket.on("close", () => {
      clearTimeout(timer);
      const answer = Buffer.concat(chunks).toString("utf8");
      process.stdout.write(answer + "\n");
      process.exit(answer.length === 0 ? 2 : /"error"/.test(answer) ? 1 : 0);
    });' "$1" >"$WORK/answer.json" 2>>"$WORK/plugin.log" || plugin_status=$?
}

answer_has() { grep -qF -- "$1" "$WORK/answer.json"; }

# still_serving: a plain request is answered with the farm's own answer.
still_serving() {
  plugin get "api/projects/downloadable?secure"
  ((plugin_status == 0)) && answer_has '"projects"' ||
    fail "a plain request afterwards: status $plugin_status, answer $(head -c 300 "$WORK/answer.json")"
}

# The bridge's port is one for the whole machine: other runs of the real program wait.
exec 9>/tmp/tarvo-7009.lock
flock 9

step "the demo farm and TARVOSync --headless with a key file"
start_farm "$WORK/farm-root" --fresh --frames 1 --frame-seconds 0.2 --log-requests
key=$WORK/api.key
printf '%s\n' "$FARM_KEY" >"$key"
chmod 600 "$key"
wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" TARVOSYNC_SWEB_URL="$FARM_URL/" \
  "$CLIENT" --headless --key-file "$key" >>"$WORK/client.out" 2>&1 &
CLIENT_PID=$!
wait_for 60 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log" ||
  fail "no poll with the key"
wait_for 30 bash -c "! { ! ss -Hltn 'sport = :7009' | grep -q .; }" ||
  fail "the plugin bridge does not listen"
still_serving

case "$CASE" in
  non_regular_file)
    # A FIFO waits in open() until a writer comes; a directory, a device and a socket are no
    # scene archives either. Each is refused at once, before anything is created on the farm.
    mkfifo "$WORK/scene.vu3"
    mkdir "$WORK/folder.vu3"
    python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$WORK/socket.vu3"
    for file in "$WORK/scene.vu3" "$WORK/folder.vu3" /dev/zero "$WORK/socket.vu3"; do
      step "a plugin asks to upload $file"
      plugin create --archive "$file"
      ((plugin_status == 1)) && answer_has ", not a regular file" ||
        fail "$file: status $plugin_status, answer $(cat "$WORK/answer.json")"
    done
    grep -q 'POST /api/projects ' "$WORK/farm.log" && fail "a project was created for a file that is no archive"
    ;;
  deep_json)
    # Small but deep: 100,000 levels in about 200 kB, as an array and inside a method's request.
    python3 -c 'import sys; sys.stdout.write("[" * 100000 + "]" * 100000)' >"$WORK/deep-array.json"
    python3 -c 'import sys; sys.stdout.write("{\"method\":\"create_and_upload\",\"sweb\":{\"a\":" + "[" * 100000 + "]" * 100000 + "}}")' \
      >"$WORK/deep-request.json"
    for request in deep-request deep-array; do
      step "a plugin sends $request.json ($(stat -c %s "$WORK/$request.json") bytes)"
      send_file "$WORK/$request.json"
      ((plugin_status == 1)) && answer_has "nested deeper than 128 levels" ||
        fail "$request: status $plugin_status, answer $(head -c 300 "$WORK/answer.json")"
      client_running || fail "the client ended on $request"
    done
    ;;
  log_forgery)
    # A method name that ends its record and writes one of its own, in the log and on stdout.
    forged='1999-01-01 00:00:00,000 - INFO - forged record'
    step "a plugin sends a method name with a line break and a record of its own"
    plugin raw "{\"method\":\"x\\n$forged\"}"
    ((plugin_status == 1)) && answer_has "Unknown method" ||
      fail "status $plugin_status, answer $(cat "$WORK/answer.json")"
    grep -q "^1999-01-01" "$log_file" && fail "the log holds a forged record: $(grep -n '^1999' "$log_file")"
    grep -q "^1999-01-01" "$WORK/client.out" && fail "the output holds a forged line"
    bad=$(grep -cvE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} - (DEBUG|INFO|WARNING|ERROR) - ' "$log_file" || true)
    ((bad == 0)) || fail "$bad lines of the log are no records"
    records=$(grep -cF -- "Incoming connection: x\\n$forged" "$log_file" || true)
    ((records == 1)) || fail "$records records of the request, not 1: $(grep -n forged "$log_file")"
    lines=$(grep -cF -- "Incoming connection: x\\n$forged" "$WORK/client.out" || true)
    ((lines == 1)) || fail "$lines output lines of the request, not 1"
    ;;
  *) fail "unknown case $CASE" ;;
esac

client_running || fail "the client ended"
step "the client still answers a plain request"
still_serving
step "SIGTERM ends the client within seconds"
kill -TERM "$CLIENT_PID"
wait_client_exit 15 || fail "the client did not end within 15 s of SIGTERM"
((CLIENT_STATUS == 0)) || fail "the client ended with status $CLIENT_STATUS on SIGTERM"
step "ok"
