#!/usr/bin/env bash
# The API key lives in the keyring, never in the settings file: after a login the client quits
# and starts again logged in; after a logout the key is gone and the next start asks for it.
source "$(dirname "$0")/harness.sh"

settings=$WORK/home/.config/tarvocomputing/tarvosync.conf
stored_key() { secret-tool lookup server TARVOSync user api_key 2>/dev/null || true; }
polls() { grep -c 'GET /api/projects/downloadable 200' "$WORK/farm.log" || true; }
key_not_in_settings() { [[ ! -f "$settings" ]] || ! grep -qF "$FARM_KEY" "$settings"; }
key_in_keyring() { [[ "$(stored_key)" == "$FARM_KEY" ]]; }
no_key_in_keyring() { [[ -z "$(stored_key)" ]]; }
polled_since() { (($(polls) > $1)); }

step "log in by typing the key"
start_farm "$FARM_ROOT" --fresh --log-requests
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window"
type_key "$win" "$FARM_KEY"
press_login "$win"
check "no poll with the key" wait_for 30 grep -q 'GET /api/projects/downloadable 200' "$WORK/farm.log"
check "the key is not in the keyring" wait_for 10 key_in_keyring
check "the key is in the settings file" key_not_in_settings
screenshot 1-logged-in

step "Quit from the tray menu, start again: logged in by itself"
tray_quit
expect_quit 20
check "the key is in the settings file after quitting" key_not_in_settings
before=$(polls)
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window after the restart"
check "no poll with the stored key after the restart" wait_for 30 polled_since "$before"
check "the dashboard is not shown after the restart" screen_shows 30 artist@demo.tarvo.test
screenshot 2-restarted

step "Logout from the tray menu: the key leaves the keyring"
tray_logout
check "the key is still in the keyring after the logout" wait_for 10 no_key_in_keyring
check "the login panel is not shown after the logout" screen_shows 20 "profile page"
check "the key is in the settings file after the logout" key_not_in_settings
screenshot 3-logged-out

step "start again: the login panel, and no request to the farm"
tray_quit
expect_quit 20
before=$(polls)
start_client "$WORK/home"
win=$(wait_main_window 60) || fail "no main window after the second restart"
check "the login panel is not shown after the second restart" screen_shows 20 "profile page"
sleep 2
[[ "$(polls)" == "$before" ]] || fail "the client polled without a key"
[[ -z "$(stored_key)" ]] || fail "a key came back into the keyring"
screenshot 4-login-again
step "ok"
