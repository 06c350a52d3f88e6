#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those that are missing (so it works
# offline once set up):
#   scripts/setup.sh          the runtime and build packages: what the main job needs to build
#                             the module and morbex-host (release) and run them;
#   scripts/setup.sh --tests  those and the test packages: GoogleTest, the benchmark library,
#                             clang for the fuzz targets, and the peer tools the tests compare
#                             with (libmpg123, LAME, TwoLAME, ffmpeg, sox, mutagen, ...).
# The README lists both sets.
set -euo pipefail

# Run time: what morbex-host and the module load (libmp3lame0 for the render sink and for
# --version's LAME line, loaded when present; zlib1g for compressed ID3v2 frames, loaded the
# same way).
runtime=(libsoxr0 libsndfile1 libcairo2 liburing2 libmp3lame0 zlib1g)
# Build: the compiler, CMake and Ninja, and the headers of the run-time libraries; GTK 3's
# headers so that the dialogs are built as windows too (without them the windowing layer is
# headless only, and the dialogs print as text).
build=(
  build-essential cmake ninja-build pkg-config git
  libcli11-dev libsoxr-dev libsndfile1-dev liburing-dev libcairo2-dev libgtk-3-dev
)
# Tests, benchmarks and fuzzing: never needed to build or run a release.
tests=(
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libmpg123-dev mpg123 libmp3lame-dev lame twolame libtwolame-dev
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev sox
  python3 python3-mutagen libimage-exiftool-perl mp3val eyed3 id3v2
  xvfb fonts-dejavu-core
)

packages=("${runtime[@]}" "${build[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${tests[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [--tests]" >&2
    exit 2
    ;;
esac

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
