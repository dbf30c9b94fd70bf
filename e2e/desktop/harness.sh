# The frame of each desktop end-to-end test: a folder for its logs and screenshots, a private
# desktop with tray and keyring, and on failure the tails of the logs. Run the test under
# dbus-run-session (CTest does). Environment: WORK (default: a new temporary folder), BUILD.
set -euo pipefail
WORK=${WORK:-$(mktemp -d)}
rm -rf "$WORK"
mkdir -p "$WORK"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/lib.sh"
source "$HERE/ui.sh"

# One farm root for all the tests: the demo project is generated once.
FARM_ROOT=${FARM_ROOT:-$BUILD/e2e/farm-root}

# The client may not end unasked, nor log a failure that it caught (the application's
# exception hook keeps it running, so nothing else would show it).
client_faults() {
  if ! stop_client; then
    echo "FAILED: the client ended by itself, status $CLIENT_STATUS" >&2
    return 1
  fi
  if grep -rF --include='tarvosync.log*' "ExceptionHook - uncaught" "$WORK" >&2; then
    echo "FAILED: the client logged an uncaught failure" >&2
    return 1
  fi
}

report() {
  local status=$?
  ((status == 0)) || screenshot failure
  client_faults || status=1
  if ((status != 0)); then
    {
      echo "---- farm.log (tail)"
      tail -n 30 "$WORK/farm.log" 2>/dev/null
      echo "---- client output (tail)"
      tail -n 30 "$WORK/client.out" 2>/dev/null
      echo "---- client log (tail)"
      tail -n 30 "${CLIENT_LOG:-$WORK/home/TarvoSync/tarvosync.log}" 2>/dev/null
      cat "$WORK/ocr.log" 2>/dev/null
      echo "---- screenshots and logs in $WORK"
    } >&2 || true  # a log that was never written must not keep the cleanup below from running
  fi
  desktop_cleanup
  exit "$status"
}
trap report EXIT

step() { printf '== %s\n' "$*"; }

# expect_quit SECONDS: the client, told to quit, ends within SECONDS with status 0.
expect_quit() {
  wait_client_exit "$1" || fail "the client did not end within $1 s of Quit"
  ((CLIENT_STATUS == 0)) || fail "the client ended with status $CLIENT_STATUS on Quit"
}

# check TEXT COMMAND...: fails the test with TEXT unless COMMAND succeeds.
check() {
  local what=$1
  shift
  "$@" || fail "$what"
}

# The Windows tests (e2e/windows/) set HARNESS_DESKTOP=wine and start wine's desktop instead.
if [[ "${HARNESS_DESKTOP:-}" != wine ]]; then
  start_keyring
  start_desktop
fi
