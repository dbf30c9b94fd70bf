#!/usr/bin/env bash
# Two users of one machine and the plugin bridge, with the real TARVOSync --headless: a process
# of another user that connects to this user's bridge is closed unread, with one log line, while
# this user's own plugin is served; and the other user's own client, finding the port held,
# says that another user's client holds it. Needs root, to act as the user "nobody"; skips (77)
# otherwise, which fails it under CI=true. Environment: CLIENT (the program), WORK (a folder).
set -euo pipefail
: "${CLIENT:?CLIENT must name the TARVOSync program}" "${WORK:?WORK must name a folder for the run}"
port=7009
other_uid=65534

if ((EUID != 0)); then
  echo "SKIP: acting as a second user needs root"
  exit 77
fi
for tool in setpriv ss timeout flock; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

rm -rf "$WORK"
mkdir -p "$WORK"
home=$WORK/home
other_home=$(mktemp -d /tmp/tarvo-other-user.XXXXXX)
client_pid=""
cleanup() {
  if [[ -n "$client_pid" ]]; then kill "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null; fi || true
  rm -rf "$other_home"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  echo "---- client log" >&2; cat "$home/TarvoSync/tarvosync.log" >&2 2>/dev/null || true
  echo "---- client output" >&2; cat "$WORK/client.out" >&2 2>/dev/null || true
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
port_free() { ! ss -Hltn "sport = :$port" | grep -q .; }
listening() { ! port_free; }
# As the user nobody, without root's groups or capabilities.
as_other=(setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups)
# ask REQUEST: a plugin's request; prints the answer read until the bridge closes (10 s at most).
ask() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s' "$1" >&3
  local status=0
  timeout 10 cat <&3 2>/dev/null || status=$?
  exec 3<&-
  ((status != 124)) || { echo "the connection stayed open" >&2; return 1; }
  return 0
}

# The bridge's port is the machine's: one test at a time, also from other build trees.
exec 9>/tmp/tarvo-7009.lock
flock 9
wait_for 60 port_free || fail "port $port stays taken: $(ss -Hltnp "sport = :$port")"

# This user's client: its own home, a key file, and a web site that refuses every connection
# (nothing here needs the farm; the client keeps polling).
mkdir -p "$home"
printf 'this-users-key\n' >"$WORK/api.key"
chmod 600 "$WORK/api.key"
HOME=$home XDG_CONFIG_HOME=$home/.config TARVOSYNC_SWEB_URL=http://127.0.0.1:9/ \
  "$CLIENT" --headless --key-file "$WORK/api.key" >"$WORK/client.out" 2>&1 &
client_pid=$!
wait_for 60 listening || fail "the client's bridge does not listen"
log=$home/TarvoSync/tarvosync.log

echo "== another user's process asks this user's bridge for the account"
answer=$("${as_other[@]}" bash -c "$(declare -f ask); port=$port; ask '{\"method\":\"sweb_get_json\",\"url\":\"api/account\"}'") ||
  fail "the other user's connection was not closed"
[[ -z "$answer" ]] || fail "the other user got an answer: $answer"
wait_for 10 grep -q "refused a connection" "$log" || fail "no log line for the refused connection"
grep -q "WARNING - TcpServer - refused a connection from another user (uid $other_uid) at 127.0.0.1:[0-9]*$" "$log" ||
  fail "the refusal's log line does not name the other user"
(($(grep -c "refused a connection" "$log") == 1)) || fail "not exactly one log line for the refusal"
! grep -q "Incoming connection" "$log" || fail "the other user's request reached a method"

echo "== this user's own plugin is served"
answer=$(ask '{"method":"foo"}') || fail "this user's connection failed"
[[ "$answer" == '{"error":"Unknown method '"'"'foo'"'"'"}' ]] || fail "this user's answer: $answer"

echo "== the other user starts a client of their own: the port is held by another user's"
chown "$other_uid:$other_uid" "$other_home"
chmod 700 "$other_home"
printf 'other-users-key\n' >"$other_home/api.key"
chown "$other_uid:$other_uid" "$other_home/api.key"
chmod 600 "$other_home/api.key"
status=0
timeout 60 "${as_other[@]}" env -i PATH="$PATH" HOME="$other_home" XDG_CONFIG_HOME="$other_home/.config" \
  TARVOSYNC_SWEB_URL=http://127.0.0.1:9/ "$CLIENT" --headless --key-file "$other_home/api.key" \
  >"$WORK/other.out" 2>"$WORK/other.err" || status=$?
((status == 0)) || fail "the other user's client ended with status $status: $(cat "$WORK/other.err")"
grep -qF "the plugin port $port is held by another user's TARVOSync on this computer (uid 0): only one user at a time can run TARVOSync; this one ends" \
  "$WORK/other.err" || fail "the other user's client does not name the port's holder: $(cat "$WORK/other.err")"
! grep -q "already running" "$WORK/other.err" || fail "the other user's client claims it is already running"
kill -0 "$client_pid" 2>/dev/null || fail "this user's client ended"
! port_free || fail "this user's client lost the port"
echo "PASS"
