#!/usr/bin/env bash
# Installs every Debian package the build, the tests and a local run need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-16 libclang-rt-16-dev
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools
  qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev qt6-httpserver-dev
  libqt6opengl6-dev libqt6sql6-sqlite qt6-qpa-plugins qt6-l10n-tools qt6-image-formats-plugins
  qcoro-qt6-dev
  # data, storage, secrets
  nlohmann-json3-dev libsqlite3-dev qtkeychain-qt6-dev libsecret-1-dev
  # media
  libzxing-dev librlottie-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libavfilter-dev
  # animated stickers: WebP (the local service's fixtures), and the gzip of Lottie files
  libwebp-dev zlib1g-dev
  # voice playback: Qt's GStreamer media backend and the plug-ins it plays through
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio
  # calls: webrtcbin, its ICE agent, and the headers the room client builds against
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-bad gstreamer1.0-nice
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev protobuf-compiler libprotobuf-dev
  # running headless: display, session bus, keyring, fonts
  xvfb xauth x11-utils dbus dbus-x11 gnome-keyring
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  # the host's end-to-end test and screenshots: window search, capture, conversion
  xdotool x11-apps imagemagick
  # the host's media tests: video fixtures, and a private sound server
  ffmpeg pulseaudio pulseaudio-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
