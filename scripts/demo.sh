#!/usr/bin/env bash
# Installs what is missing, builds, and runs the downloader against the local demo farm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarvosync-graber
build/downloader/cmd/graber/tarvosync-graber -h || true
