#!/usr/bin/env bash
# wine_on_display.sh <wine prefix> <wine> <program> [arguments...]: runs a Windows test program
# that needs real windows (a foreground window, window messages) under wine on a virtual display
# of its own, in a wine prefix and with a wine server of its own: the tests' shared wine server
# was started without a display, and wine draws no window without one.
set -u
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all
mkdir -p "$prefix"
out=$(mktemp) || exit 1
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  bash -c '"$@"; status=$?; /usr/lib/wine/wineserver -k 2>/dev/null; exit $status' sh "$@" \
  >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit "$status"
