#!/bin/bash
# The host's peer launcher (hostpeers.js) for the Windows tests under wine, as a CTest fixture.
#   hostpeers.sh start <dir>   writes <dir>/port once it listens
#   hostpeers.sh stop <dir>
set -euo pipefail
cmd=$1 dir=$2
if [[ -f $dir/pid ]]; then
  kill "$(cat "$dir/pid")" 2>/dev/null || true
  rm -f "$dir/pid"
fi
[[ $cmd == stop ]] && exit 0
command -v node >/dev/null || { echo "hostpeers: node is missing (scripts/setup.sh)" >&2; exit 1; }
mkdir -p "$dir"
rm -f "$dir/port"
# Its output goes to a file: CTest would otherwise wait for the pipe it holds.
nohup node "$(dirname "$0")/hostpeers.js" "$dir/port" >"$dir/log" 2>&1 </dev/null &
echo $! >"$dir/pid"
for _ in $(seq 1 100); do
  [[ -s $dir/port ]] && exit 0
  sleep 0.1
done
echo "hostpeers: the launcher did not start: $(cat "$dir/log")" >&2
exit 1
