#!/usr/bin/env bash
# run_under_xvfb.sh PROGRAM [ARGS...]: runs PROGRAM with DISPLAY set to a private Xvfb server
# of its own, which is stopped afterwards. Exits 77 (CTest's "skipped") when Xvfb is not
# installed.
set -uo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed (Debian: xvfb): skipped"
  exit 77
fi
scratch="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
server=$!
for _ in $(seq 1 100); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$scratch/display" ]]; then
  echo "Xvfb did not start:"
  cat "$scratch/xvfb.log"
  kill "$server" 2>/dev/null
  rm -rf "$scratch"
  exit 1
fi
export DISPLAY=":$(head -1 "$scratch/display")"
# No accessibility bus and no settings daemon in a test session.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$scratch"
exit "$status"
