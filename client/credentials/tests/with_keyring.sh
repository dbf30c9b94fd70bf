#!/bin/sh
# Runs a command in a private D-Bus session with a home of its own and a Secret Service in
# the given state:
#   unlocked  gnome-keyring with an unlocked login keyring
#   locked    gnome-keyring whose login keyring has been locked (nobody answers the prompt),
#             holding the test store's entry (server TARVOSync-test, user api_key) from before
#   absent    no Secret Service at all (a bus that cannot start one)
#   with_keyring.sh MODE COMMAND [ARGS...]
set -eu
mode=$1
shift
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run" XDG_CURRENT_DESKTOP=none
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

case "$mode" in
unlocked)
  dbus-run-session -- sh -c '
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    exec "$@"' sh "$@"
  ;;
locked)
  dbus-run-session -- sh -c '
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    printf stored-before-the-lock |
      secret-tool store --label=TARVOSync-test server TARVOSync-test user api_key
    secret-tool lock --collection=login
    exec "$@"' sh "$@"
  ;;
absent)
  # A session bus without service folders: nothing can be activated on it.
  cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-run-session --config-file="$home/bus.conf" -- "$@"
  ;;
*)
  echo "with_keyring.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
