#!/usr/bin/env bash
# scripts/build.sh PRESET [TARGET...] [-- CMAKE-ARGS...]: configures build/PRESET from the
# preset and builds the targets (everything when none are named).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:?usage: build.sh PRESET [TARGET...] [-- CMAKE-ARGS...]}"
shift
targets=()
while (($#)) && [[ "$1" != "--" ]]; do
  targets+=("$1")
  shift
done
if (($#)); then shift; fi

cd "$root"
cmake --preset "$preset" -B "build/$preset" "$@" >/dev/null
build=(cmake --build "build/$preset" -j "$(nproc)")
if ((${#targets[@]})); then build+=(--target "${targets[@]}"); fi
"${build[@]}"
