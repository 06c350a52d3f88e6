#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and the reference host (release),
# shows the bundled example's information and decodes it to out/chord.wav through the module.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh release morbex_mp3 morbex-host

host="build/release/morbex-host"
example="examples/chord.mp3"
mkdir -p out

if ! "$host" info "$example"; then
  echo "main job: 'morbex-host info $example' failed; the modules the host sees:" >&2
  "$host" modules >&2 || echo "main job: 'morbex-host modules' failed as well" >&2
  exit 1
fi
# The job makes out/chord.wav afresh on every run.
if ! "$host" decode "$example" -o out/chord.wav -y; then
  echo "main job: 'morbex-host decode $example -o out/chord.wav' failed" >&2
  exit 1
fi
echo "main job: wrote out/chord.wav"
