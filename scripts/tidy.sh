#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the product's Linux sources, from a configured build folder:
#   scripts/tidy.sh [build]
# Tests, fuzzers, benchmarks and the other systems' files are left out. A finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mapfile -t files < <(git ls-files 'client/*.cpp' 'downloader/*.cpp' 'protocol/*.cpp' |
  grep -Ev '/(tests|fuzz|bench|testsupport)/|_(windows|mac|wine|other|none)\.cpp$')
run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build" -j "$(nproc)" -quiet "${files[@]/#/$PWD/}" >"$build/tidy.log" 2>&1 || {
  grep -E '(warning|error): ' "$build/tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  echo "clang-tidy: findings above (the whole output is in $build/tidy.log)" >&2
  exit 1
}
echo "clang-tidy: ${#files[@]} files clean"
