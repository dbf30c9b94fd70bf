#!/usr/bin/env bash
# Upload throughput and memory: the client's tus uploader (default chunk size, 100000001 bytes)
# against curl sending the same bytes in one PATCH, both to the local tus server
# (@tus/server + @tus/file-store). Goals: our time <= 1.2 x curl's; peak RSS < 64 MiB.
# A third series, ours with the whole file in one PATCH as curl sends it, tells the cost of the
# client from the cost of the chunking (one PATCH per 100 MB, a new request each on the server).
#   bench/upload.sh [SIZE_MIB] [RUNS]        (defaults: 1024 MiB, 5 runs each)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=${2:-5}

for tool in curl /usr/bin/time node; do
  command -v "$tool" >/dev/null || { echo "upload.sh: $tool is missing (scripts/setup.sh --bench)" >&2; exit 1; }
done
[[ -d farm/node_modules/@tus/server ]] || { echo "upload.sh: run scripts/setup.sh first" >&2; exit 1; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_BENCH=ON >/dev/null
cmake --build build -j2 --target upload_bench >/dev/null
bench_bin=build/client/uploads/upload_bench

work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/store"
node client/uploads/tests/tus_server.js --dir "$work/store" >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^listening/ {print $2}' "$work/server.out")
[[ -n "$port" ]] || { echo "upload.sh: the tus server did not start" >&2; exit 1; }
endpoint="http://127.0.0.1:$port/files"

file="$work/scene.vu3"
head -c "$((size_mib * 1048576))" /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
echo "upload of $size_mib MiB to $endpoint, $runs runs each (Node $(node --version), $(curl --version | head -1 | cut -d' ' -f1-2))"

# Runs alternate between the two so that both meet the same load on a shared machine.
ours=() rss=() ours_cpu=() theirs=() curl_cpu=() whole=()
for i in $(seq "$runs"); do
  rm -f "$work/store"/*
  sync
  out=$(/usr/bin/time -f 'cpu %U %S' "$bench_bin" "$endpoint" "$file" 2>&1)
  ours+=("$(awk '/^seconds/ {print $2}' <<<"$out")")
  rss+=("$(awk '/^peak_rss_kib/ {print $2}' <<<"$out")")
  ours_cpu+=("$(awk '/^cpu/ {print $2 + $3}' <<<"$out")")
  echo "  ours run $i: ${ours[-1]} s (cpu ${ours_cpu[-1]} s), peak RSS ${rss[-1]} KiB"

  rm -f "$work/store"/*
  sync
  out=$("$bench_bin" "$endpoint" "$file" "$bytes" 2>&1)
  whole+=("$(awk '/^seconds/ {print $2}' <<<"$out")")
  echo "  ours in one PATCH run $i: ${whole[-1]} s"

  rm -f "$work/store"/*
  sync
  location=$(curl -sS -D - -o /dev/null -X POST -H 'Tus-Resumable: 1.0.0' \
    -H "Upload-Length: $bytes" -H 'Upload-Metadata: project_id NDgyMQ==' "$endpoint" |
    tr -d '\r' | awk 'tolower($1) == "location:" {print $2}')
  out=$(/usr/bin/time -f 'cpu %U %S' curl -sS -o /dev/null -w 'seconds %{time_total}\n' \
    -X PATCH -H 'Expect:' -H 'Tus-Resumable: 1.0.0' -H 'Upload-Offset: 0' \
    -H 'Content-Type: application/offset+octet-stream' -T "$file" "$location" 2>&1)
  theirs+=("$(awk '/^seconds/ {print $2}' <<<"$out")")
  curl_cpu+=("$(awk '/^cpu/ {print $2 + $3}' <<<"$out")")
  echo "  curl run $i: ${theirs[-1]} s (cpu ${curl_cpu[-1]} s)"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
# "min / median / max" of the arguments.
spread() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {printf "%.2f / %.2f / %.2f", a[1], a[int((NR + 1) / 2)], a[NR]}'; }
max() { printf '%s\n' "$@" | sort -g | tail -1; }
ours_median=$(median "${ours[@]}")
curl_median=$(median "${theirs[@]}")
whole_median=$(median "${whole[@]}")
rss_max=$(max "${rss[@]}")
echo "seconds, min / median / max of $runs runs:"
echo "  ours:              $(spread "${ours[@]}") s (cpu median $(median "${ours_cpu[@]}") s)"
echo "  ours in one PATCH: $(spread "${whole[@]}") s"
echo "  curl, one PATCH:   $(spread "${theirs[@]}") s (cpu median $(median "${curl_cpu[@]}") s)"
awk -v o="$ours_median" -v c="$curl_median" -v w="$whole_median" -v r="$rss_max" -v b="$bytes" 'BEGIN {
  printf "throughput at the median: ours %.0f MiB/s, curl %.0f MiB/s\n", b / 1048576 / o, b / 1048576 / c
  printf "median ratio ours/curl: %.2f (goal <= 1.20: %s); ours in one PATCH/curl: %.2f\n", o / c,
    (o / c <= 1.2 ? "met" : "MISSED"), w / c
  printf "peak RSS of our upload: %.1f MiB (goal < 64 MiB: %s)\n", r / 1024, (r < 65536 ? "met" : "MISSED")
}'
echo "The machine may be shared: compare the ratios of alternated runs, not the absolute times."
