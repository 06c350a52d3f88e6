# Bash completion of morbex-host: its commands, each command's options (asked of the program
# itself, from its help, so that they stay those it takes), the values of the options that
# take a fixed set, and file names elsewhere. Installed by cmake --install into
# share/bash-completion/completions, where bash-completion loads it on first use.

_morbex_host() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null 2>&1; then
    _init_completion || return
  else
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="modules info markers decode peaks encode tag properties encoder-settings help"
  local global="--help --version --language --peaks-beside -q --quiet -y --overwrite -n --no-overwrite --module"

  # The command: the first word that is one.
  local command="" i
  for ((i = 1; i < cword; i++)); do
    if [[ " $commands " == *" ${words[i]} "* ]]; then
      command="${words[i]}"
      break
    fi
  done

  case "$prev" in
    --format) COMPREPLY=($(compgen -W "wav flac aiff raw" -- "$cur")); return ;;
    --bits) COMPREPLY=($(compgen -W "16 24 32 64" -- "$cur")); return ;;
    --scale) COMPREPLY=($(compgen -W "linear db" -- "$cur")); return ;;
    -V|--vbr) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    -b|--cbr) COMPREPLY=($(compgen -W "8 16 24 32 40 48 56 64 80 96 112 128 160 192 224 256 320" -- "$cur")); return ;;
    --quality) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    --rate) COMPREPLY=($(compgen -W "22050 32000 44100 48000 88200 96000 44.1k 48k" -- "$cur")); return ;;
    --start|--duration|--width|--height|--channels|--abr|--record|--colors|--set|--remove|--meta)
      return ;;
    --module) COMPREPLY=($(compgen -f -X '!*.so' -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
    -o|--output|--values|--screenshot|--picture|--language)
      COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
  esac

  if [[ -z "$command" ]]; then
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "$global" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi
  if [[ "$command" == help ]]; then
    COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
    return
  fi
  if [[ "$cur" == -* ]]; then
    local program="${words[0]}" options
    options="$("$program" help "$command" 2>/dev/null |
      grep -oE -- '(^|[ ,])--?[A-Za-z][-A-Za-z]*' | tr -d ' ,' | sort -u)"
    COMPREPLY=($(compgen -W "$options --peaks-beside" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}
complete -F _morbex_host morbex-host
