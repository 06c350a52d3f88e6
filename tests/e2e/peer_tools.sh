# Sourced by the end-to-end scripts: the peer tools they hold the host against.
# Debian's interpreter has python3-mutagen even when another python3 comes first.
python=python3
if [[ -x /usr/bin/python3 ]]; then python=/usr/bin/python3; fi

# Exits 77 (skipped) when one of the tools is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

# Exits 77 (skipped) when the interpreter has no mutagen.
require_mutagen() {
  if ! "$python" -c 'import mutagen' 2>/dev/null; then
    echo "skipped: python3-mutagen is not installed"
    exit 77
  fi
}
