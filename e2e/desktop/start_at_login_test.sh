#!/usr/bin/env bash
# "Start TARVOSync when I log in", as a user meets it: ticked on the Network page, it writes the
# XDG autostart entry; the session's next start runs the entry's command, which leaves the
# window in the tray until the tray icon is clicked; unticked, the entry goes.
source "$(dirname "$0")/harness.sh"

entry=$WORK/home/.config/autostart/tarvosync.desktop
entry_valid() { desktop-file-validate "$entry" >"$WORK/validate.out" 2>&1 && [[ ! -s $WORK/validate.out ]]; }
# scroll_to_end WINDOW: the page scrolls in a small window; clicks below its scroll bar's handle
# bring its last line into view.
scroll_to_end() {
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  for _ in 1 2 3 4 5 6; do click "$1" $((WIDTH - 8)) $((HEIGHT - 12)); done
  sleep 0.5
}
no_main_window() { [[ -z "$(wait_main_window 0 || true)" ]]; }

step "tick the option on the Network page"
start_farm "$FARM_ROOT" --fresh
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window"
type_key "$win" "$FARM_KEY"
press_login "$win"
check "the dashboard is not shown" screen_shows 30 artist@demo.tarvo.test
click_text Network 20 || fail "no Network tab"
scroll_to_end "$win"
check "the Network page does not show the list of applications" screen_shows 20 Applications
click_text log 20 || fail "no \"Start TARVOSync when I log in\" on the page"
check "no autostart entry after the tick" wait_for 10 test -f "$entry"
check "the entry breaks the desktop-entry rules: $(cat "$WORK/validate.out" 2>/dev/null)" entry_valid
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ $exec_line == "$CLIENT --minimized" ]] || fail "the entry starts \"$exec_line\""
shot network-start-at-log-in

step "the next log-in: the entry's command starts the client in the tray"
tray_quit
expect_quit 20
start_client "$WORK/home" --minimized
check "no tray icon after the start at log-in" wait_for 30 bash -c '[[ -n "$(source '"$HERE"'/lib.sh; tray_icon)" ]]'
sleep 3
check "the window was shown at the start at log-in" no_main_window
shot in-the-tray
icon=$(tray_icon)
xdotool mousemove --window "$icon" 11 13 click 1
win=$(wait_main_window 20) || fail "a click on the tray icon did not show the window"
check "the dashboard is not shown after the tray click" screen_shows 30 artist@demo.tarvo.test

step "untick: the entry goes"
click_text Network 20 || fail "no Network tab"
scroll_to_end "$win"
click_text log 20 || fail "no \"Start TARVOSync when I log in\" on the page"
check "the autostart entry stays after the untick" wait_for 10 bash -c "[[ ! -e '$entry' ]]"
shot unticked
step "ok"
