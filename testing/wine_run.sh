#!/usr/bin/env bash
# wine_run.sh <wine command...>: runs a Windows test program under wine with its output in a file,
# handed on once the program has ended. wine gives each console program that a test starts a
# console host (conhost.exe) holding the test's output; the host of a program killed early can
# outlive it, and held CTest's pipe open until the test's time-out. Now it can hold only the file.
set -u
out=$(mktemp) || exit 1
"$@" >"$out" 2>&1 </dev/null
status=$?
cat "$out"
rm -f "$out"
exit "$status"
