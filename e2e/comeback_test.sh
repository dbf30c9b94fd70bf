#!/usr/bin/env bash
# A download that fails comes back by itself, with the real TARVOSync --headless and the demo
# farm; each case is one story (the argument):
#   outage        the farm goes away in the middle of a download (killed), and once back on the
#                 same port drops every download connection for 45 s: the log says the server
#                 cannot be reached, and a minute later the frames arrive, the farm's byte for byte
#   reauthorized  the farm refuses the project's download (403), then hands out a new
#                 authorization: the log says it was refused, nothing is tried with the old one,
#                 and the next poll's record brings the frames
#   full_disk     the download folder is a small tmpfs (in a mount namespace of the test's own)
#                 with less free space than the project: the log says so, no frame lands under
#                 its name; once a filler file is removed the frames arrive by themselves
#   failed_frame  the farm fails a frame of the project: the completion line names it
# Needs root for full_disk's mount; skips (77) when it cannot make one, which fails it under
# CI=true. Environment: BUILD, CLIENT, WORK (as for the desktop tests).
set -euo pipefail
story=${1:?which story: outage, reauthorized, full_disk or failed_frame}
WORK=${WORK:-$(mktemp -d)}

# Where the system allows it, a loopback network of the story's own: the farm's time windows
# start with it, so a bridge port held by another TARVOSync on the machine must not hold up the
# client. full_disk needs a mount namespace of its own, where its tmpfs is seen by it alone.
if [[ -z "${COMEBACK_IN_NAMESPACE:-}" ]]; then
  own=()
  unshare --net true 2>/dev/null && own+=(--net)
  if [[ $story == full_disk ]]; then
    if ! unshare --mount true 2>/dev/null; then
      echo "SKIP: no mount namespace can be made here (unshare -m needs root)"
      exit 77
    fi
    own+=(--mount)
  fi
  if ((${#own[@]})); then
    exec unshare "${own[@]}" env COMEBACK_IN_NAMESPACE=1 sh -c \
      'ip link set lo up 2>/dev/null; exec bash "$@"' sh "$0" "$@"
  fi
fi

rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/desktop/lib.sh"
FARM_ROOT=$WORK/farm-root
home=$WORK/home
mkdir -p "$home"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME
log=$home/TarvoSync/tarvosync.log
downloads=$home/TARVOSync_projects

step() { printf '== %s\n' "$*"; }
downloaders() { pgrep -f -- "$downloads" || true; }

report() {
  local status=$?
  stop_client || true
  if grep -F "ExceptionHook - uncaught" "$log" >&2 2>/dev/null; then
    echo "FAILED: the client logged an uncaught failure" >&2
    status=1
  fi
  if ((status != 0 && status != 77)); then
    {
      echo "---- farm.log (tail)"; tail -n 30 "$WORK/farm.log" 2>/dev/null
      echo "---- client log (DownloadGraber and notices)"
      grep -E "DownloadGraber - [0-9]+: [A-Z]|CompletionNotices" "$log" 2>/dev/null | tail -n 20
      echo "---- client log (tail)"; tail -n 20 "$log" 2>/dev/null
      echo "---- logs in $WORK"
    } >&2
  fi
  local pid
  for pid in $(downloaders); do kill -KILL "$pid" 2>/dev/null || true; done
  stop_farm
  exit "$status"
}
trap report EXIT

key=$WORK/api.key
start_headless() {
  printf '%s\n' "$FARM_KEY" >"$key"
  chmod 600 "$key"
  wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" TARVOSYNC_SWEB_URL="$FARM_URL/" \
    "$CLIENT" --headless --key-file "$key" >>"$WORK/client.out" 2>&1 &
  CLIENT_PID=$!
  wait_for 30 bridge_listening || fail "the plugin bridge does not listen"
}
bridge_listening() { ! bridge_port_free; }

# send_scene: a plugin's scene to be downloaded into the default folder; sets id, name, folder.
send_scene() {
  node "$REPO/farm/plugin.js" create --download --out "$WORK/scenes" --size 1MiB \
    >"$WORK/answer.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/answer.json")"
  id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/answer.json")
  name=$(sed -n 's/.*"filename":"\([^"]*\)".*/\1/p' "$WORK/answer.json")
  [[ -n "$id" && -n "$name" ]] || fail "no project id or file name in the answer: $(cat "$WORK/answer.json")"
  folder=$downloads/${id}_${name%.*}
}

# The controller's own lines about the project: why its run failed.
said() { grep -qF "DownloadGraber - $id: $1" "$log" 2>/dev/null; }
# Files under a final name (not our hidden temporary ones).
final_files() { [[ -d "$folder" ]] && find "$folder" -type f ! -name '.*' | wc -l || echo 0; }
# Every file under a final name is the farm's, byte for byte (however many there are yet).
finals_are_farms() {
  local f rel src
  [[ -d "$folder" ]] || return 0
  while IFS= read -r f; do
    rel=${f#"$folder"/}
    src=$(compgen -G "$FARM_ROOT/dl/*_$id/$rel" || compgen -G "$FARM_ROOT/dl/*_${id}_preview/$rel" || true)
    [[ -n "$src" ]] && cmp -s "$src" "$f" || { echo "$rel"; return 1; }
  done < <(find "$folder" -type f ! -name '.*')
}

case $story in
outage)
  step "the demo farm: 6 frames of 1 MiB, each file sent at 256 KiB/s"
  start_farm "$FARM_ROOT" --fresh --frames 6 --frame-seconds 0.5 --frame-size 1MiB --rate 256KiB \
    --log-downloads
  start_headless
  send_scene
  part_under_way() { compgen -G "$folder/*/.*.tarvopart" >/dev/null || compgen -G "$folder/.*.tarvopart" >/dev/null; }
  wait_for 60 part_under_way || fail "no download under way for project $id"
  step "the farm is killed in the middle of the download, and back at once on port $FARM_PORT," \
    "dropping every download connection for 45 s"
  kill_farm
  start_farm "$FARM_ROOT" --port "$FARM_PORT" --frames 6 --frame-seconds 0.5 --frame-size 1MiB \
    --rate 256KiB --dead download@0-45 --log-downloads
  back=$SECONDS
  wait_for 30 said "Cannot reach the download server, trying again in 1 min" ||
    fail "the log does not say that the download server cannot be reached"
  at_failure=$(final_files)
  step "   the log says why; $at_failure files landed before the outage"
  bad=$(finals_are_farms) || fail "$bad under its final name is not the farm's"
  # The come-back is a minute after the failure, past the outage's end: no one acts meanwhile.
  wait_for 100 same_as_farm "$id" "$folder" ||
    fail "the frames of project $id did not arrive again after the outage"
  ((SECONDS - back >= 45)) || fail "the frames arrived during the outage"
  step "ok: $(final_files) files on disk, equal to the farm's, $((SECONDS - back)) s after the farm came back"
  ;;

reauthorized)
  step "the demo farm refuses every download for 25 s, then renews every project's authorization"
  start_farm "$FARM_ROOT" --fresh --frames 3 --frame-seconds 0.5 --frame-size 200KiB \
    --status download=403@0-25 --renew-authorization 25 --log-downloads
  start_headless
  send_scene
  wait_for 40 said "The farm refused the download (403)" ||
    fail "the log does not say that the farm refused the download"
  grep -q "every project has a new download authorization" "$WORK/farm.log" &&
    fail "the refusal came after the renewal: the story needs it before"
  step "   refused; the client waits for a new authorization"
  renewed() { grep -q "every project has a new download authorization" "$WORK/farm.log"; }
  wait_for 40 renewed || fail "the farm did not renew the authorizations"
  renewal=$SECONDS
  # No other run was started between the refusal and the renewal: the client waited for a record.
  runs=$(grep -c "DownloadGraber - $id: -download-url " "$log" || true)
  ((runs == 1)) || fail "$runs downloader runs before the renewal, not 1"
  # The next poll's record (every 10 s) starts the downloader with the new authorization.
  wait_for 30 same_as_farm "$id" "$folder" ||
    fail "the frames of project $id did not arrive after the new authorization"
  grep -q "GET /dl/.* 200$" "$WORK/farm.log" || fail "no download was answered"
  step "ok: frames on disk $((SECONDS - renewal)) s after the renewal, equal to the farm's"
  ;;

full_disk)
  step "the download folder: a 32 MiB tmpfs, with a filler that leaves 2 MiB free"
  mkdir -p "$downloads"
  mount -t tmpfs -o size=32m tmpfs "$downloads" || fail "no tmpfs could be mounted on $downloads"
  dd if=/dev/zero of="$downloads/filler" bs=1M count=30 status=none
  step "the demo farm: 3 frames of 1 MiB and their previews, more than the free space"
  start_farm "$FARM_ROOT" --fresh --frames 3 --frame-seconds 0.5 --frame-size 1MiB --log-downloads
  start_headless
  send_scene
  wait_for 40 said "Not enough disk space: " || fail "the log does not say the disk is full"
  grep -F "DownloadGraber - $id: Not enough disk space: " "$log" | grep -Eq ' to download, [0-9.]+ MiB free' ||
    fail "the log does not give both figures: $(grep -F "DownloadGraber - $id: Not enough" "$log" | head -n 1)"
  grep -qF "not enough space on " "$log" || fail "the downloader's own words are not in the log"
  bad=$(finals_are_farms) || fail "$bad under its final name is not the farm's"
  fetched=$(grep -c "^farm: GET /dl/" "$WORK/farm.log" || true)
  ((fetched == 0)) || fail "$fetched files were asked for on a disk they do not fit"
  step "   the log says why, nothing was fetched; the filler is removed"
  rm -f "$downloads/filler"
  freed=$SECONDS
  wait_for 90 same_as_farm "$id" "$folder" ||
    fail "the frames of project $id did not arrive once the space was freed"
  step "ok: frames on disk $((SECONDS - freed)) s after the space was freed, equal to the farm's"
  ;;

failed_frame)
  step "the demo farm renders 5 frames, of which the 3rd fails"
  start_farm "$FARM_ROOT" --fresh --frames 5 --frame-seconds 0.3 --frame-size 200KiB --failed-frames 3
  start_headless
  send_scene
  complete() { grep -qF "CompletionNotices - $name is complete: " "$log" 2>/dev/null; }
  wait_for 90 complete || fail "no completion line for $name"
  line=$(grep -F "CompletionNotices - $name is complete: " "$log" | tail -n 1)
  step "   $line"
  same_as_farm "$id" "$folder" || fail "the frames on disk are not the farm's"
  # Four frames of five, and the same of their previews; the third is missing from both.
  [[ "$line" == *"CompletionNotices - $name is complete: 8 of 10 frames, 3 missing on the farm" ]] ||
    fail "the completion line does not say that frame 3 is missing: $line"
  count=$(grep -cF "CompletionNotices - $name is complete" "$log" || true)
  ((count == 1)) || fail "$count completion lines, not one"
  step "ok: the completion line names the missing frame"
  ;;

*) fail "unknown story $story" ;;
esac
