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

report() {
  local status=$?
  if ((status != 0)); then
    screenshot failure
    {
      echo "---- farm.log (tail)"
      tail -n 30 "$WORK/farm.log" 2>/dev/null
      echo "---- client output (tail)"
      tail -n 30 "$WORK/client.out" 2>/dev/null
      echo "---- client log (tail)"
      tail -n 30 "${CLIENT_LOG:-$WORK/home/TarvoSync/tarvosync.log}" 2>/dev/null
      cat "$WORK/ocr.log" 2>/dev/null
      echo "---- screenshots and logs in $WORK"
    } >&2
  fi
  desktop_cleanup
  exit "$status"
}
trap report EXIT

step() { printf '== %s\n' "$*"; }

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
