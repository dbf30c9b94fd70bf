#!/usr/bin/env bash
# Two real clients on one desktop: the second finds the plugin bridge's port taken, says that
# the client already runs, logs no "MainWindow created" and ends with code 0 once the user has
# closed the box; the first keeps its port. Runs under its own Xvfb.
# Usage: single_instance_test.sh <TARVOSync>
set -euo pipefail
app=$1
port=7009

for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
if [[ -z "${TARVO_IN_XVFB:-}" ]]; then
  TARVO_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d)
first=""
cleanup() {
  if [[ -n "$first" ]]; then kill "$first" 2>/dev/null; wait "$first" 2>/dev/null; fi || true
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; }
wait_for() {  # wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

if listening; then
  echo "SKIP: port $port is already taken on this machine"
  exit 77
fi

# A user of their own, and a web site that refuses every connection: nothing to log in to.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export TARVOSYNC_SWEB_URL=http://127.0.0.1:9/
mkdir -p "$HOME"
log=$HOME/TarvoSync/tarvosync.log

"$app" >"$work/first.out" 2>&1 &
first=$!
wait_for 30 listening || { echo "FAIL: the first client never listened on $port"; cat "$work/first.out"; exit 1; }
# The port is taken before any window is built: the first client is up once its window shows.
wait_for 30 grep -q "MainWindow showed" "$log" || { echo "FAIL: the first client never showed its window"; cat "$log"; exit 1; }

"$app" >"$work/second.out" 2>&1 &
second=$!
wid=""
find_box() { wid=$(xdotool search --onlyvisible --name '^TARVOSync$' 2>/dev/null | head -n 1); [[ -n "$wid" ]]; }
wait_for 30 find_box || { echo "FAIL: no warning box"; cat "$work/second.out"; kill "$second"; exit 1; }
if ! kill -0 "$second" 2>/dev/null; then
  echo "FAIL: the second client ended before its box was closed"; exit 1
fi
xdotool windowfocus --sync "$wid" key Return
status=0
wait_for 30 bash -c "! kill -0 $second 2>/dev/null" || { echo "FAIL: the second client did not end"; kill "$second"; exit 1; }
wait "$second" || status=$?

failed=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failed=1; fi; }
check "second client's exit code is 0 (got $status)" '[[ $status -eq 0 ]]'
check "second client says it could not listen" 'grep -q "TcpServer could not listen on port: $port" "$work/second.out"'
check "both clients wrote appctxt created" '[[ $(grep -c "appctxt created" "$log") -eq 2 ]]'
check "only the first wrote MainWindow created" '[[ $(grep -c "MainWindow created" "$log") -eq 1 ]]'
check "the first client still runs" 'kill -0 "$first"'
check "the first client still holds the port" 'listening'
if ((failed)); then
  echo "--- log"; cat "$log"; echo "--- second"; cat "$work/second.out"
  exit 1
fi
echo "PASS"
