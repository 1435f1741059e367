#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# fuzz targets use. Idempotent: does nothing when all of them are present, and
# refreshes the package lists only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake pkg-config make git
  libsodium-dev libssl-dev libargon2-dev libsqlite3-dev
  nlohmann-json3-dev libzxcvbn-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libzxing-dev libpng-dev libjpeg62-turbo-dev libwebp-dev
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6svg6
  # Qt Multimedia's camera backend on Linux: GStreamer's app sink and video
  # conversion (base) and its V4L2 camera source (good).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  qtkeychain-qt6-dev qcoro-qt6-dev
  libcpp-httplib-dev
  fonts-noto-cjk fonts-material-design-icons-iconfont
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  sqlite3 python3
  argon2  # reference Argon2 CLI: builds the protected-export test fixtures
  # The end-to-end run of the installed app: an X server without a display,
  # pointer, keys and clipboard, screenshots, and the controls read over the desktop
  # accessibility bus on a private session bus, all in a network namespace
  # with only the loopback up; QR images made for the scanner's image import.
  xvfb xauth xdotool xclip imagemagick dbus at-spi2-core python3-pyatspi iproute2 qrencode
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "install-deps: missing packages (${missing[*]}) and not root; run as root or install sudo" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
