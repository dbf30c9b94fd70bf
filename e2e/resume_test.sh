#!/usr/bin/env bash
# Nothing lost across a restart, with TARVOSync --headless and the demo farm: a plugin sends a
# 300 MB scene with its own download folder; the client ends half-way through the upload
# (END_BY: "sigkill" as a crash or a power cut would, "sigterm" as a quit or the session's end);
# started again, it finishes the upload by itself (no plugin), the farm's copy is the user's file
# byte for byte, and the endpoint received the file and at most one chunk more. Then, while the
# project's frames download into the plugin's folder, the client ends the same way again: the
# next start downloads on into that folder by itself, resuming the cut file with a Range.
# Environment: BUILD, CLIENT, WORK (as for the desktop tests), END_BY.
set -euo pipefail
WORK=${WORK:-$(mktemp -d)}
END_BY=${END_BY:-sigkill}
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/desktop/lib.sh"
FARM_ROOT=$WORK/farm-root
home=$WORK/home
mkdir -p "$home"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME

step() { printf '== %s\n' "$*"; }
log=$home/TarvoSync/tarvosync.log
journal=$home/.local/share/tarvocomputing/tarvosync/unfinished-uploads.json
folder="$WORK/Shots/Big Frames"

report() {
  local status=$?
  stop_client || true
  if grep -F "ExceptionHook - uncaught" "$log" >&2 2>/dev/null; then
    echo "FAILED: the client logged an uncaught failure" >&2
    status=1
  fi
  if ((status != 0)); then
    {
      echo "---- farm.log (tail)"; tail -n 30 "$WORK/farm.log" 2>/dev/null
      echo "---- client output (tail)"; tail -n 30 "$WORK/client.out" 2>/dev/null
      echo "---- client log (tail)"; tail -n 40 "$log" 2>/dev/null
      echo "---- logs in $WORK"
    } >&2
  fi
  pkill -KILL -f -- "$folder" 2>/dev/null || true
  stop_farm
  exit "$status"
}
trap report EXIT

chunk=$((5 * 1024 * 1024))
step "the demo farm: each tus request answered 150 ms late, frames of 3 MiB sent at 1 MiB/s"
start_farm "$FARM_ROOT" --fresh --frames 3 --frame-seconds 0.5 --frame-size 3MiB --rate 1MiB \
  --chunk-size "$chunk" --delay tus=150 --log-uploads --log-downloads
key=$WORK/api.key
printf '%s\n' "$FARM_KEY" >"$key"
chmod 600 "$key"
bridge_listening() { ! bridge_port_free; }
start_headless() {
  wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" TARVOSYNC_SWEB_URL="$FARM_URL/" \
    "$CLIENT" --headless --key-file "$key" >>"$WORK/client.out" 2>&1 &
  CLIENT_PID=$!
  wait_for 30 bridge_listening || fail "the plugin bridge does not listen"
}
end_client() {
  case $END_BY in
    sigkill) kill -KILL "$CLIENT_PID" ;;
    sigterm) kill -TERM "$CLIENT_PID" ;;
    *) fail "END_BY must be sigkill or sigterm, not $END_BY" ;;
  esac
  wait_client_exit 30 || fail "the client did not end within 30 s"
}

step "a broken journal from an earlier run is set aside: the client starts as usual"
mkdir -p "${journal%/*}"
printf '{"version":1,"uploads":[{"uuid":' >"$journal"
start_headless
compgen -G "$journal.bad-*" >/dev/null || fail "the broken journal was not kept aside"
grep -qF "the journal of unfinished uploads $journal is not readable" "$log" ||
  fail "no log line for the broken journal"
step "a plugin sends a 300 MB scene to be downloaded into its own folder"
node "$REPO/farm/plugin.js" create --out "$WORK/scenes" --size 300MiB --local-folder "$folder" \
  >"$WORK/answer.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/answer.json")"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/answer.json")
size=$(sed -n 's/.*"file_size":\([0-9]*\).*/\1/p' "$WORK/answer.json")
uuid=$(sed -n 's/.*"uuid":"\([^"]*\)".*/\1/p' "$WORK/answer.json")
scene=$(ls "$WORK"/scenes/*.vu3)
[[ -n "$id" && -n "$size" && -n "$uuid" ]] || fail "no record in the answer: $(cat "$WORK/answer.json")"
stored() { ls "$FARM_ROOT-uploads"/"$id"-* 2>/dev/null | grep -v '\.json$' | head -n 1; }
held() { local f; f=$(stored); [[ -n "$f" ]] && stat -c %s "$f" || echo 0; }
half_way() { (($(held) >= size / 2)); }
wait_for 120 half_way || fail "the upload did not reach half-way: $(held) of $size bytes"

step "the client ends ($END_BY) half-way through the upload, at $(held) of $size bytes"
end_client
[[ -s "$journal" ]] || fail "no journal of unfinished uploads at $journal"
grep -qF "\"uuid\": \"$uuid\"" "$journal" || fail "the upload is not in the journal: $(cat "$journal")"
[[ $(stat -c %a "$journal") == 600 ]] || fail "the journal may be read by others: $(stat -c %a "$journal")"
grep -qF "$FARM_KEY" "$journal" && fail "the API key is in the journal"
if [[ $END_BY == sigterm ]]; then
  grep -qF "uploads will resume at the next start" "$log" ||
    fail "the log does not say how many uploads will resume"
fi
cut_at=$(held)
((cut_at < size)) || fail "the upload ended before the client could be stopped"

step "started again: the upload goes on by itself from the endpoint's offset"
start_headless
wait_for 30 grep -qF "1 uploads resumed, 0 not" "$log" || fail "the upload was not resumed"
grep -qF "uuid: $uuid ; $scene continues at offset" "$log" || fail "no resume line for $uuid"
done_upload() { (($(held) == size)); }
wait_for 180 done_upload || fail "the upload did not complete: $(held) of $size bytes"
cmp -s "$(stored)" "$scene" || fail "the farm's copy differs from the user's file"
no_entry() { ! grep -qF "$uuid" "$journal"; }
wait_for 10 no_entry || fail "the finished upload stays in the journal: $(cat "$journal")"
step "   complete and byte-identical; the journal has let it go"

step "the frames arrive in the plugin's folder; the client ends ($END_BY) while one downloads"
downloading() { compgen -G "$folder/*/*" >/dev/null && pgrep -f -- "$folder" >/dev/null; }
wait_for 120 downloading || fail "no download into $folder"
sleep 1.5  # a frame of 3 MiB at 1 MiB/s: this one is cut
end_client
partial=$(find "$folder" -type f -printf '%s %p\n' | sort -n | head -n 1)
step "   on disk at the cut: $(find "$folder" -type f | wc -l) files, the smallest $partial"

# Every connection that carried tus requests has closed by now, the last ones with the client.
received=$(sed -n 's/.*tus connection closed: \([0-9]*\) bytes read/\1/p' "$WORK/farm.log" |
  awk '{ s += $1 } END { print s + 0 }')
requests=$(grep -cE 'farm: (POST|HEAD|PATCH) /files' "$WORK/farm.log" || true)
# The file, one chunk sent twice at most, and each request's head (under 1 KiB).
limit=$((size + chunk + requests * 1024))
step "   the endpoint received $received bytes for a file of $size ($requests requests; at most $limit)"
((received >= size)) || fail "the endpoint received less than the file: $received"
((received <= limit)) || fail "more than one chunk was sent twice: $received bytes for $size"

step "started again: the project downloads on into the plugin's folder, resuming with a Range"
ranges_before=$(grep -cE 'farm: GET /dl/.* bytes=[1-9][0-9]*- 206' "$WORK/farm.log" || true)
start_headless
wait_for 30 grep -qF "auto-started as at the end of the last run: $id" "$log" ||
  fail "the project did not start again by itself"
wait_for 180 same_as_farm "$id" "$folder" || fail "the frames in $folder are not the farm's"
ranges=$(grep -cE 'farm: GET /dl/.* bytes=[1-9][0-9]*- 206' "$WORK/farm.log" || true)
((ranges > ranges_before)) || fail "the cut file was fetched again from its start (no Range)"
[[ ! -d "$home/TARVOSync_projects/${id}_"* ]] 2>/dev/null || fail "files went to the default folder"
step "ok: nothing lost across two ends ($END_BY)"
