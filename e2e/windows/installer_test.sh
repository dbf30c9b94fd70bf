#!/usr/bin/env bash
# The Windows installer as a user meets it, under wine: TARVOSync-<version>-win64-setup.exe (made
# with `cpack -G NSIS` in the build tree) installs silently for a user without administrator
# rights, into the user's programs folder, with a Start-menu shortcut, an entry among the
# installed programs and the start at log-in (left out on request, and kept so by an update);
# the installed TARVOSync.exe starts and answers on the plugin bridge, and a second one says
# that it already runs and ends with status 0; the uninstaller refuses while it runs, then
# removes the program, its shortcut and entries, and keeps the user's log and settings and any
# file of the user's.
#
#   BUILD=build-windows WORK=/some/folder bash e2e/windows/installer_test.sh
set -euo pipefail
windows_e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${BUILD:?BUILD must name the Windows build tree}"
HARNESS_DESKTOP=wine
source "$windows_e2e/../desktop/harness.sh"
source "$windows_e2e/wine.sh"

timed() {  # timed NAME COMMAND...: runs COMMAND and prints how long it took
  local start=$SECONDS
  "$@"
  say "   $1: $((SECONDS - start)) s"
}

step "the installer"
timed make_installer
say "   $(basename "$INSTALLER"): $(du -k "$INSTALLER" | cut -f1) KiB"

step "a Windows user who has never had TARVOSync, on a desktop"
start_screen
timed start_wine
use_virtual_desktop
app_dir=$PROGRAMS_DIR/TARVOSync
shortcut=$START_MENU_DIR/TARVOSync.lnk

step "silent installation (/S)"
timed install_silently
for f in TARVOSync.exe Uninstall.exe resources/tarvosync-graber.exe resources/style.css \
  resources/logo.tool.png resources/icon/Icon.png resources/icon/error.png; do
  check "no $f in the user's programs folder ($app_dir)" test -f "$app_dir/$f"
done
check "no Start-menu shortcut ($shortcut)" test -f "$shortcut"
check "no DisplayName TARVOSync in $APP_KEY" [ "$(reg_value "$APP_KEY" DisplayName)" == TARVOSync ]
check "no DisplayVersion in $APP_KEY" reg_value_present "$APP_KEY" DisplayVersion
check "InstallLocation is not the user's programs folder" \
  [ "$(reg_value "$APP_KEY" InstallLocation)" == "$WIN_PROGRAMS\\TARVOSync" ]
check "the start at log-in is not set in $RUN_KEY" \
  [ "$(reg_value "$RUN_KEY" TARVOSync)" == "\"$WIN_PROGRAMS\\TARVOSync\\TARVOSync.exe\"" ]
# Nothing for every user: no administrator rights were needed.
check "the installer wrote to HKEY_LOCAL_MACHINE" reg_key_missing "${APP_KEY/HKCU/HKLM}"

step "the same installer again, as an update over the installation"
install_silently
check "the program went missing" test -f "$app_dir/TARVOSync.exe"
check "the update dropped the start at log-in" reg_value_present "$RUN_KEY" TARVOSync

step "TARVOSync.exe starts as at log-in and answers on the plugin bridge"
start=$SECONDS
start_installed_client
check "TARVOSync.exe did not start listening within 60 s (see $CLIENT_LOG)" \
  wait_for 60 grep -qs 'TcpServer - TcpServer is listening: 127.0.0.1:7009' "$CLIENT_LOG"
node "$REPO/farm/plugin.js" raw '{"method":"foo"}' >"$WORK/answer.json" 2>"$WORK/plugin.log" || true
check "the bridge did not answer an unknown method: $(cat "$WORK/answer.json")" \
  grep -q "Unknown method 'foo'" "$WORK/answer.json"
say "   start to the bridge's answer: $((SECONDS - start)) s"
screenshot running

step "a second TARVOSync.exe says that one already runs, and ends with status 0 once told"
"$WINE" "$app_dir/TARVOSync.exe" </dev/null >>"$WORK/second.out" 2>&1 &
second=$!
# The box is a window of its own, titled as the program, with the focus on its OK button.
wait_window 60 TARVOSync >/dev/null || fail "the second TARVOSync.exe showed no box that it already runs"
sleep 1
screenshot already-running
xdotool key Return
second_status=0
wait_for 30 bash -c "! kill -0 $second 2>/dev/null" || fail "the second TARVOSync.exe did not end after OK"
wait "$second" || second_status=$?
check "the second TARVOSync.exe ended with status $second_status, not 0" [ "$second_status" == 0 ]
check "the second TARVOSync.exe built a window of its own" [ "$(grep -c 'MainWindow created' "$CLIENT_LOG")" == 1 ]
check "the second TARVOSync.exe took the first for another user's" \
  [ "$(grep -c 'held by another user' "$CLIENT_LOG")" == 0 ]
check "the first TARVOSync.exe ended with the second" client_running
node "$REPO/farm/plugin.js" raw '{"method":"foo"}' >"$WORK/answer.json" 2>>"$WORK/plugin.log" || true
check "the first TARVOSync.exe no longer answers on the plugin bridge" \
  grep -q "Unknown method 'foo'" "$WORK/answer.json"

step "the uninstaller refuses while TARVOSync runs"
status=0
uninstall_in_place || status=$?
check "the uninstaller ended with status $status, not 2 (aborted)" [ "$status" == 2 ]
check "the uninstaller removed a file of the running program" test -f "$app_dir/resources/tarvosync-graber.exe"
check "the uninstaller removed the program's entry" reg_key_exists "$APP_KEY"

step "TARVOSync stops; the user's settings are there"
stop_client
# A setting as the user leaves it (the download defaults live beside it).
win reg add "$SETTINGS_KEY" /v window_size /d "@Size(884 530)" /f >/dev/null
check "no log file in the user's TarvoSync folder" test -s "$CLIENT_LOG"

# A file of the user's in the program's folder: the uninstaller removes only what it installed.
echo "my notes" >"$app_dir/notes.txt"

step "silent uninstallation (/S), as the installed programs list runs it"
timed uninstall_silently
left=$(cd "$app_dir" && find . -mindepth 1 | sort | tr '\n' ' ')
check "the uninstaller left more than the user's file in the program's folder: $left" [ "$left" == "./notes.txt " ]
rm "$app_dir/notes.txt"
check "the Start-menu shortcut is still there" test ! -e "$shortcut"
check "the start at log-in is still set" reg_value_missing "$RUN_KEY" TARVOSync
check "the user's log went with the program" test -s "$CLIENT_LOG"
check "the user's settings went with the program" reg_value_present "$SETTINGS_KEY" window_size
step "without the start at log-in (/S /NOAUTOSTART), kept so by an update (/S)"
install_silently /NOAUTOSTART
check "the start at log-in is set" reg_value_missing "$RUN_KEY" TARVOSync
check "no Start-menu shortcut" test -f "$shortcut"
install_silently
check "the update set the start at log-in the user had left out" reg_value_missing "$RUN_KEY" TARVOSync
uninstall_silently
check "the program's folder is still there" test ! -e "$app_dir"
step "ok"
