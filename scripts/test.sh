#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then the downloader's tests
# again under ThreadSanitizer (its transfer engine is the most concurrent code we have); then
# the downloader built for Windows, its tests run under wine (TARVO_SKIP_WINDOWS=1 skips this
# pass locally; CI never sets it).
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

if [[ "${TARVO_SKIP_WINDOWS:-}" != 1 ]]; then
  echo "== the Windows downloader (mingw-w64), its tests under wine"
  start=$SECONDS
  prefix=$(bash scripts/setup_windows.sh | tail -n 1)
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DTARVO_WINDOWS_PREFIX="$prefix" \
    -DTARVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-windows
  # A wine prefix of the build's own; one wine server for the whole run spares every test
  # executable the start-up of wine.
  export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
  ctest --test-dir build-windows --output-on-failure -j2
  echo "== Windows pass: $((SECONDS - start)) s"
fi
