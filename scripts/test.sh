#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then the downloader's tests
# again under ThreadSanitizer (its transfer engine is the most concurrent code we have).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2
echo "== Linux pass: $((SECONDS - start)) s"

if [[ "${TARVO_SKIP_TSAN:-}" != 1 ]]; then
  echo "== downloader tests under ThreadSanitizer"
  start=$SECONDS
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread \
    -DTARVO_BUILD_CLIENT=OFF -DTARVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan
  # The nginx end-to-end runs are covered above; here the in-process servers are enough.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/downloader/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j2 -LE e2e
  echo "== ThreadSanitizer pass: $((SECONDS - start)) s"
fi

