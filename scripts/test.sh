#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then everything again in the
# packaged configuration (crash reports on, development overrides off) under ThreadSanitizer: the
# downloader's transfer engine, the client's upload threads, log and crash-report sender; then
# the client and the downloader built for Windows, their tests, installer and story run under
# wine (TARVO_SKIP_WINDOWS=1 skips this pass on a developer's machine; CI never sets it). Under
# CI=true a test that cannot run fails (testing/runtests.h).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
bash scripts/setup.sh
# On a cold machine of two cores the Windows libraries (Qt above all) take most of an hour to
# cross-build, and the Windows build itself a quarter of an hour: both run beside the Linux passes
# at the lowest priority, in the processor time that their tests leave idle.
windows_log=$(mktemp)
if [[ "${TARVO_SKIP_WINDOWS:-}" != 1 ]]; then
  (
    nice -n 19 bash scripts/setup_windows.sh --client >"$windows_log.setup"
    prefix=$(tail -n 1 "$windows_log.setup")
    cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DTARVO_WINDOWS_PREFIX="$prefix" \
      -DTARVO_BUILD_WINDOWS_CLIENT=ON -DTARVO_BUILD_BENCH=OFF >/dev/null
    nice -n 19 cmake --build build-windows
    echo "== Windows libraries and build ready $SECONDS s after the start"
  ) >"$windows_log" 2>&1 &
  windows_build=$!
fi
# Debug information as line tables only (-g1): the backtraces of the sanitizer and the debugger
# keep their functions, files and lines, and the two Linux builds take a quarter less time.
linux_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
cmake -S . -B build -G Ninja "${linux_flags[@]}" >/dev/null
cmake --build build
# The sources' format and clang-tidy's findings fail the run like a test; tidy reads the build's
# compile commands and runs beside the tests.
git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run -Werror
bash scripts/tidy.sh build >build/tidy.out 2>&1 &
tidy=$!
ctest --test-dir build --output-on-failure -j2
wait "$tidy" || { cat build/tidy.out >&2; exit 1; }
cat build/tidy.out
echo "== Linux pass: $((SECONDS - start)) s"

if [[ "${TARVO_SKIP_TSAN:-}" != 1 ]]; then
  echo "== the packaged configuration under ThreadSanitizer"
  start=$SECONDS
  cmake -S . -B build-tsan -G Ninja "${linux_flags[@]}" -DTARVO_SANITIZE=thread \
    -DTARVO_PACKAGED=ON -DTARVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan
  # The nginx and desktop end-to-end runs are covered above; here the in-process servers are
  # enough. Qt, GLib and the C library are not instrumented: tsan.supp says what that hides.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j2 -LE e2e
  echo "== packaged ThreadSanitizer pass: $((SECONDS - start)) s"
fi

if [[ "${TARVO_SKIP_WINDOWS:-}" != 1 ]]; then
  echo "== TARVOSync.exe and tarvosync-graber.exe (mingw-w64): their tests, installer and story under wine"
  start=$SECONDS
  if ! wait "$windows_build"; then
    cat "$windows_log.setup" "$windows_log" >&2
    exit 1
  fi
  tail -n 1 "$windows_log"
  # One wine server for all the tests, in the tests' own prefix (cmake/TarvoWindowsDeps.cmake),
  # with wine's own services started here: started by the first test instead, they would keep
  # that test's output open and CTest waiting for it.
  export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -k 2>/dev/null || true  # one left by an interrupted run
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
  /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
  ctest --test-dir build-windows --output-on-failure -j2
  echo "== Windows pass: $((SECONDS - start)) s"
fi
