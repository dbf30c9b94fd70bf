#!/usr/bin/env bash
# Listing benchmark: peak memory and time of tarvosync-graber reading a listing of 1,000,000 files
# (100 folders of 10,000 frames, about 70 MB of JSON) served gzip-compressed by nginx on
# 127.0.0.1. The run stops right after the listing (a remote subfolder that does not exist), so
# the figures are those of the fetch and the tree. RUNS runs (default 5); min / median / max.
#
# Then hostile listings, each about 1.5 MB of gzip that expands to 1.5 GB: whitespace, one long
# string, deep nesting, one huge number; and 4,000,000 tiny entries (the entry limit, accepted).
# Peak memory must stay near the 256 MiB limit on the decompressed text (goal: under 300 MiB).
#
#   bash scripts/setup.sh --bench && RUNS=5 bash bench/listing.sh [work-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$(realpath -m "${1:-build/bench-listing}")
runs=${RUNS:-5}
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is missing (bash scripts/setup.sh --bench)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarvosync-graber -j2 >/dev/null
graber=$repo/build/downloader/cmd/graber/tarvosync-graber

listing=$work/www/go/hash/big.json
mkdir -p "$(dirname "$listing")" "$work/tmp"
if [[ ! -s $listing ]]; then
  echo "== writing $listing"
  python3 - "$listing" <<'PY'
import sys
h = "ABEiM0RVZneImaq7zN3u/w=="
with open(sys.argv[1], "w") as f:
    f.write('{"hasher":"murmur3-sparse","content":{"isDir":true,"children":{')
    for d in range(100):
        f.write(("," if d else "") + '"shot_%03d":{"isDir":true,"children":{' % d)
        f.write(",".join('"beauty.%06d.exr":{"size":%d,"hash":"%s"}' % (i, 4000000 + i, h)
                         for i in range(10000)))
        f.write("}}")
    f.write("}}}")
PY
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
{
  [[ $(id -u) == 0 ]] && echo "user root;"
  cat <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  types { application/json json; }
  gzip on; gzip_types application/json; gzip_static on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
} >"$work/nginx.conf"
"$nginx_bin" -e "$work/error.log" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true; wait $nginx_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

walls=() rsss=()
for ((i = 0; i < runs; i++)); do
  sync
  /usr/bin/time -f "%e %M" -o "$work/time" "$graber" -download-url "http://127.0.0.1:$port/dl/:folder" \
    -remote-subfolder none "$work/out" big 2>"$work/err" >/dev/null || true
  grep -q "non existing remote subfolder" "$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r w m <"$work/time"
  walls+=("$w") rsss+=("$(awk -v m="$m" 'BEGIN { printf "%.1f", m / 1024 }')")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s / %s / %s", v[1], m, v[NR] }'; }
echo "== 1,000,000-file listing, $runs runs ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "   wall s   min/med/max: $(stats "${walls[@]}")"
echo "   peak MiB min/med/max: $(stats "${rsss[@]}")   (goal: under 256)"

# Hostile listings: written once, compressed, and served as they are (gzip_static).
hostile=(whitespace string nesting number entries)
for name in "${hostile[@]}"; do
  gz=$work/www/go/hash/$name.json.gz
  [[ -s $gz ]] && continue
  echo "== writing $gz"
  python3 - "$name" "$gz" <<'PY'
import gzip, sys
name, out = sys.argv[1], sys.argv[2]
filler = 1536  # MiB of filler
cases = {
    "whitespace": (b'{"hasher":"murmur3-sparse","content":', b" ", b'{"isDir":true}}'),
    "string": (b'{"hasher":"', b"a", b'","content":{"isDir":true}}'),
    "nesting": (b'{"extra":', b"[", b""),
    "number": (b'{"content":{"size":1', b"0", b"}}"),
}
with gzip.open(out, "wb", compresslevel=9) as f:
    if name == "entries":
        f.write(b'{"content":{"isDir":true,"children":{')
        n = 3_999_999  # with the root: the most entries a listing may have
        for start in range(0, n, 100_000):
            end = min(start + 100_000, n)
            f.write(b",".join(b'"%x":{}' % i for i in range(start, end)))
            if end < n:
                f.write(b",")
        f.write(b"}}}")
    else:
        pre, unit, post = cases[name]
        f.write(pre)
        chunk = unit * (1 << 20)
        for _ in range(filler):
            f.write(chunk)
        f.write(post)
PY
done
echo "== hostile listings, $runs runs each (peak MiB min/med/max, goal: under 300; wall s median)"
for name in "${hostile[@]}"; do
  walls=() rsss=()
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$graber" -download-url "http://127.0.0.1:$port/dl/:folder" \
      -remote-subfolder none "$work/out" "$name" 2>"$work/err" >/dev/null || true
    grep -qE "could not get remote inode|non existing remote subfolder" "$work/err" ||
      { cat "$work/err" >&2; exit 1; }
    read -r w m < <(tail -n 1 "$work/time")
    walls+=("$w") rsss+=("$(awk -v m="$m" 'BEGIN { printf "%.1f", m / 1024 }')")
  done
  printf '   %-10s %s   wall %s   (%s)\n' "$name" "$(stats "${rsss[@]}")" \
    "$(stats "${walls[@]}" | awk -F' / ' '{ print $2 }')" \
    "$(grep -oE '(could not get remote inode|non existing remote subfolder).*' "$work/err" | cut -c1-110)"
done
