#!/usr/bin/env bash
# The farm dies under a logged-in client: the connection box appears once, however many polls
# fail; when the farm is back the client polls on by itself and shows the account again; the
# next outage shows the box again.
source "$(dirname "$0")/harness.sh"

box="Connection error with the server"
polls() { grep -c 'GET /api/projects/downloadable 200' "$WORK/farm.log" || true; }
polled_since() { (($(polls) > $1)); }
box_closed() { [[ -z "$(window "$box")" ]]; }

step "logged in against the farm"
start_farm "$FARM_ROOT" --fresh --log-requests
port=$FARM_PORT
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window"
type_key "$win" "$FARM_KEY"
press_login "$win"
check "the dashboard is not shown" screen_shows 30 artist@demo.tarvo.test

step "the farm is killed: one connection box"
kill_farm
boxid=$(wait_window 30 "$box") || fail "no connection box after the farm died"
screenshot 1-box
# Polls go on failing every 10 s while the box waits for the user.
sleep 12
(($(count_windows "$box") == 1)) || fail "$(count_windows "$box") connection boxes"
key "$boxid" Return
check "the box did not close" wait_for 10 box_closed
sleep 11
(($(count_windows "$box") == 0)) || fail "the box came back while the farm was still away"

step "the farm is back on the same address: the client recovers by itself"
before=$(polls)
start_farm "$FARM_ROOT" --port "$port" --log-requests
check "no poll after the farm came back" wait_for 30 polled_since "$before"
check "the account is not shown again" screen_shows 20 Safe artist@demo.tarvo.test
(($(count_windows "$box") == 0)) || fail "a connection box after the recovery"
screenshot 2-recovered

step "a second outage shows the box again"
kill_farm
boxid=$(wait_window 30 "$box") || fail "no connection box at the second outage"
key "$boxid" Return
step "ok"
