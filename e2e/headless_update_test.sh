#!/usr/bin/env bash
# TARVOSync --headless and the update check, on a machine without a display: against the demo
# farm publishing the build's own version nothing is offered; against one publishing a newer
# version the client logs exactly one offer line, with that version and the address to download
# it from, installs nothing and keeps running (it polls on, and ends with status 0 on SIGTERM).
# Environment: BUILD, CLIENT, WORK (as for the desktop tests).
set -euo pipefail
WORK=${WORK:-$(mktemp -d)}
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/desktop/lib.sh"
FARM_ROOT=${FARM_ROOT:-$BUILD/e2e/farm-root-update}
home=$WORK/home
log=$home/TarvoSync/tarvosync.log
mkdir -p "$home"

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS

step() { printf '== %s\n' "$*"; }
report() {
  local status=$?
  stop_client || { echo "FAILED: the client ended by itself, status $CLIENT_STATUS" >&2; status=1; }
  if ((status != 0)); then
    {
      echo "---- farm.log (tail)"; tail -n 30 "$WORK/farm.log" 2>/dev/null
      echo "---- client output (tail)"; tail -n 30 "$WORK/client.out" 2>/dev/null
      echo "---- client log (tail)"; tail -n 30 "$log" 2>/dev/null
      echo "---- logs in $WORK"
    } >&2
  fi
  stop_farm
  exit "$status"
}
trap report EXIT

offer_lines() { grep -c "UpdateChecker - TARVOSync version" "$log" 2>/dev/null || true; }
document_read() { grep -q "GET /api/tarvotools/tarvosync/linux/-.json 200" "$WORK/farm.log"; }
polls() { grep -c "GET /api/projects/downloadable 200" "$WORK/farm.log" || true; }
polled_twice_more() { (($(polls) >= $1 + 2)); }

# run_client: the headless client with the farm's key, in the run's home.
run_client() {
  wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" TARVOSYNC_SWEB_URL="$FARM_URL/" \
    "$CLIENT" --headless --key-file "$WORK/api.key" >>"$WORK/client.out" 2>&1 &
  CLIENT_PID=$!
}
key_file() {
  printf '%s\n' "$FARM_KEY" >"$WORK/api.key"
  chmod 600 "$WORK/api.key"
}

version=$("$CLIENT" --version | grep -o '[0-9][0-9.]*' | head -n 1)
[[ -n "$version" ]] || fail "no version from $CLIENT --version"

step "the farm publishes this build's version ($version): no offer"
start_farm "$FARM_ROOT" --fresh --published-version "$version" --log-requests
key_file
run_client
wait_for 60 document_read || fail "the client did not read the update document"
wait_for 30 polled_twice_more 0 || fail "the client does not poll"
(($(offer_lines) == 0)) || fail "an offer for the running version: $(grep UpdateChecker "$log")"
stop_client || fail "the client did not end cleanly: status $CLIENT_STATUS"
stop_farm

step "the farm publishes 99.0.0: one offer line, and the client runs on"
: >"$WORK/farm.log"
start_farm "$FARM_ROOT" --published-version 99.0.0 --log-requests
rm -rf "$home/TarvoSync"
run_client
wait_for 60 document_read || fail "the client did not read the update document"
wait_for 30 bash -c "grep -q 'UpdateChecker - TARVOSync version' '$log'" || fail "no offer line in the log"
seen=$(polls)
wait_for 40 polled_twice_more "$seen" || fail "the client stopped polling after the offer"
client_running || fail "the client ended after the offer"
(($(offer_lines) == 1)) || fail "not exactly one offer line: $(grep UpdateChecker "$log")"
expected="INFO - UpdateChecker - TARVOSync version 99.0.0 is available (this is version $version): download it from $FARM_URL/downloads/tarvosync-99.0.0-x86_64.tar.gz"
grep -qF "$expected" "$log" || fail "the offer line is not \"$expected\": $(grep UpdateChecker "$log")"
if grep -q "on_start_update\|the updater" "$log"; then
  fail "an update was started: $(grep -e on_start_update -e updater "$log")"
fi
step "   $(grep -o 'UpdateChecker - .*' "$log")"

kill -TERM "$CLIENT_PID"
wait_client_exit 20 || fail "the client did not end within 20 s of SIGTERM"
((CLIENT_STATUS == 0)) || fail "the client ended with status $CLIENT_STATUS on SIGTERM"
step "ok"
