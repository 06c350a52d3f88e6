#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the peer tools need. When all
# of them are installed already it touches nothing (and so works offline).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libbenchmark-dev libcli11-dev
  clang libclang-rt-14-dev
  libsoxr-dev libsndfile1-dev libcairo2-dev liburing-dev
  libmpg123-dev mpg123 libmp3lame0 libmp3lame-dev lame twolame libtwolame-dev
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev
  python3 python3-mutagen libimage-exiftool-perl mp3val eyed3 id3v2
  libgtk-3-dev xvfb fonts-dejavu-core
)

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: not a Debian system; install these yourself: ${packages[*]}" >&2
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages are installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [[ "$(id -u)" -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
