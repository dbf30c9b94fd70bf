#!/usr/bin/env bash
# Installs, only when missing, everything the build, the tests and the demo need.
# Idempotent and quiet when all is there. Run as root on Debian 12.
#   scripts/setup.sh          build + test + demo dependencies
#   scripts/setup.sh --bench  also the peer tools the benchmarks compare against
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config git ca-certificates
  libgtest-dev libgmock-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libcpp-httplib-dev
  # the format and clang-tidy checks of the sources
  clang-format-14 clang-tidy-14
  # client (qtbase5-dev brings Qt's D-Bus module too: notifications without a tray)
  qtbase5-dev qt5keychain-dev
  # test peers and headless desktop
  nginx-light openssl
  gnome-keyring dbus-daemon dbus-x11 libsecret-tools xvfb xauth
  trayer xdotool imagemagick
  # the desktop's session manager at log-out (XSMP, as Qt's X11 programs speak it)
  libsm-dev libice-dev
  # what the user is doing on X11: the active window (xcb) and the time since the last input
  # (the MIT-SCREEN-SAVER extension through xcb, as Qt's own X11 code talks to the server);
  # openbox sets the active window on the tests' X server
  libxcb1-dev libxcb-screensaver0-dev openbox
  # the start at log-in's desktop entry, checked in its tests
  desktop-file-utils
  # reading the screen and watching the bridge port in the desktop end-to-end tests
  tesseract-ocr iproute2
  # cpack -G DEB
  dpkg-dev file
  procps psmisc
  # capsh: the undeletable-folder tests as root without the immutable flag
  libcap2-bin
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(aria2 rclone wget2 curl hyperfine time linux-perf)
fi

missing=()
# Node.js may come from Debian (nodejs + npm) or from a vendor package that bundles npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node packages of the demo farm and the test peers (tus server, reference hash).
if [[ -f farm/package.json ]]; then
  if [[ ! -d farm/node_modules ]] || [[ farm/package-lock.json -nt farm/node_modules/.package-lock.json ]]; then
    echo "setup: installing farm node packages"
    (cd farm && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
