#!/usr/bin/env bash
# A download cap, a pause and a resume, with TARVOSync --headless and the demo farm, set only in
# the settings file as another process or an edited file would: with "transfers/download_cap"
# at 2M a project of large frames arrives at about 2 MiB/s; "transfers/paused_until" set to
# "until resumed" stops every byte (what was in flight aside); removed, the download goes on
# with a Range from where it stopped, and every frame on disk is the farm's byte for byte.
# The bounds are loose (1 to 3 MiB/s over 8 s): the benchmark measures the precision.
# Environment: BUILD, CLIENT, WORK (as for the desktop tests).
set -euo pipefail
WORK=${WORK:-$(mktemp -d)}
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/desktop/lib.sh"
FARM_ROOT=$WORK/farm-root
home=$WORK/home
mkdir -p "$home"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME

step() { printf '== %s\n' "$*"; }
log=$home/TarvoSync/tarvosync.log
settings=$home/.config/tarvocomputing/tarvosync.conf
MiB=$((1024 * 1024))
downloaders() { pgrep -f -- "$home/TARVOSync_projects" || true; }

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
      echo "---- settings"; cat "$settings" 2>/dev/null
      echo "---- logs in $WORK"
    } >&2
  fi
  local pid
  for pid in $(downloaders); do kill -KILL "$pid" 2>/dev/null || true; done
  stop_farm
  exit "$status"
}
trap report EXIT

# set_key GROUP/KEY [VALUE]: sets (or, without VALUE, removes) a key of the settings file in its
# group, leaving the rest as the client wrote it; the new file replaces the old one at once.
set_key() {
  python3 - "$settings" "$@" <<'PY'
import os, sys
path, key = sys.argv[1], sys.argv[2]
group, name = key.split("/", 1)
value = sys.argv[3] if len(sys.argv) > 3 else None
lines = open(path).read().splitlines() if os.path.exists(path) else []
out, current, done = [], None, False
for line in lines:
    if line.startswith("["):
        if current == group and not done and value is not None:
            out.append(f"{name}={value}")
            done = True
        current = line.strip()[1:-1]
    elif current == group and line.split("=", 1)[0] == name:
        if value is not None and not done:
            out.append(f"{name}={value}")
            done = True
        continue
    out.append(line)
if value is not None and not done:
    if current != group:
        out.append(f"[{group}]")
    out.append(f"{name}={value}")
with open(path + ".new", "w") as f:
    f.write("\n".join(out) + "\n")
os.replace(path + ".new", path)
PY
}

step "the demo farm: a project of 4 frames of 12 MiB"
start_farm "$FARM_ROOT" --fresh --frames 4 --frame-seconds 0.2 --frame-size 12MiB --log-downloads
key=$WORK/api.key
printf '%s\n' "$FARM_KEY" >"$key"
chmod 600 "$key"

step "a download cap of 2 MiB/s in the settings; the headless client started"
mkdir -p "${settings%/*}"
set_key transfers/download_cap 2M
bridge_listening() { ! bridge_port_free; }
wait_for 60 bridge_port_free || fail "port 7009 stays taken: $(ss -Hltnp 'sport = :7009')"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" TARVOSYNC_SWEB_URL="$FARM_URL/" \
  "$CLIENT" --headless --key-file "$key" >>"$WORK/client.out" 2>&1 &
CLIENT_PID=$!
wait_for 60 bridge_listening || fail "the plugin bridge does not listen"

step "a plugin sends a scene whose frames download into the default folder"
node "$REPO/farm/plugin.js" create --download --out "$WORK/scenes" --size 1MiB \
  >"$WORK/answer.json" 2>>"$WORK/plugin.log" || fail "the plugin's request failed: $(cat "$WORK/answer.json")"
id=$(sed -n 's/.*"id":\([0-9]*\).*/\1/p' "$WORK/answer.json")
name=$(sed -n 's/.*"filename":"\([^"]*\)".*/\1/p' "$WORK/answer.json")
[[ -n "$id" && -n "$name" ]] || fail "no project id or file name in the answer: $(cat "$WORK/answer.json")"
folder=$home/TARVOSync_projects/${id}_${name%.*}

# The bytes of the project on disk, partial files included, and the farm's whole project.
on_disk() { find "$folder" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
farm_size() {
  find "$FARM_ROOT"/dl/*_"$id" "$FARM_ROOT"/dl/*_"$id"_preview -type f -printf '%s\n' 2>/dev/null |
    awk '{ s += $1 } END { print s + 0 }'
}
now() { date +%s.%N; }
# rate B0 T0 B1 T1: MiB/s with two decimals.
rate() { awk -v b0="$1" -v t0="$2" -v b1="$3" -v t1="$4" 'BEGIN { printf "%.2f", (b1 - b0) / (t1 - t0) / 1048576 }'; }
# within LOW HIGH RATE
within() { awk -v lo="$1" -v hi="$2" -v r="$3" 'BEGIN { exit !(r >= lo && r <= hi) }'; }

started() { (($(on_disk) >= 2 * MiB)); }
wait_for 180 started || fail "the frames did not start to arrive: $(on_disk) bytes in $folder"
total=$(farm_size)
((total >= 40 * MiB)) || fail "the farm's project holds $total bytes, not the 4 frames of 12 MiB"
b0=$(on_disk) t0=$(now)
sleep 8
b1=$(on_disk) t1=$(now)
capped=$(rate "$b0" "$t0" "$b1" "$t1")
step "   capped at 2 MiB/s: $capped MiB/s over 8 s ($b1 of $total bytes on disk)"
((b1 < total)) || fail "the whole project ($total bytes) arrived within the cap's first seconds"
within 1 3 "$capped" || fail "the download ran at $capped MiB/s under a cap of 2 MiB/s"

step "\"until resumed\" in transfers/paused_until: no byte arrives"
q0=$(on_disk)
set_key transfers/paused_until "until resumed"
no_downloader() { [[ -z "$(downloaders)" ]]; }
# Read again within 2 s, then the downloader stops; generous for a loaded machine.
wait_for 30 no_downloader || fail "the downloader runs on while paused"
sleep 1  # what was in flight lands
p0=$(on_disk)
# Up to 2 s until the file is read again, and the stop: 6 s at the cap is generous.
((p0 - q0 <= 12 * MiB)) || fail "$((p0 - q0)) bytes arrived after the pause was set"
sleep 6
p1=$(on_disk)
step "   paused: $p0 bytes on disk, $p1 six seconds later"
((p1 == p0)) || fail "$((p1 - p0)) bytes arrived while paused"
[[ -z "$(downloaders)" ]] || fail "a downloader started while paused"
((p0 < total)) || fail "the project was complete before the pause"

step "transfers/paused_until removed: the download goes on from where it stopped, still capped"
ranges_before=$(grep -cE 'farm: GET /dl/.* bytes=[1-9][0-9]*- 206' "$WORK/farm.log" || true)
set_key transfers/paused_until
resumed() { (($(on_disk) >= p1 + MiB)); }
wait_for 60 resumed || fail "nothing arrived within 60 s of the resume: $(on_disk) bytes"
r0=$(on_disk) s0=$(now)
sleep 5
r1=$(on_disk) s1=$(now)
after=$(rate "$r0" "$s0" "$r1" "$s1")
step "   after the resume: $after MiB/s over 5 s"
if ((r1 < total)); then
  within 1 3 "$after" || fail "after the resume the download ran at $after MiB/s under a cap of 2 MiB/s"
fi
wait_for 180 same_as_farm "$id" "$folder" || fail "the frames of project $id in $folder are not the farm's"
ranges=$(grep -cE 'farm: GET /dl/.* bytes=[1-9][0-9]*- 206' "$WORK/farm.log" || true)
((ranges > ranges_before)) || fail "the frame cut by the pause was fetched again from its start (no Range)"
step "ok: $(cd "$folder" && find . -type f | wc -l) files, the farm's byte for byte, at the cap, none while paused"
