# bash completion for synth: commands, options, their values, song files and
# a song's track names. Everything offered is asked of the tool itself
# (synth complete), so that this file holds no list that could fall behind.

# The value an option takes ("N", "OUT", "wav|f32", ...), or nothing for a
# flag or an unknown option; from the lines of `synth complete options`.
_synth_value_of() {
  local option=$1 line
  shift
  for line in "$@"; do
    if [[ $line == "$option"$'\t'* ]]; then
      line=${line#*$'\t'}
      printf '%s' "${line%%$'\t'*}"
      return
    fi
  done
}

_synth() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local tool=${COMP_WORDS[0]}
  COMPREPLY=()
  # bash splits --option=value at the '=' into three words: the value is
  # completed as after a space (readline replaces only what follows '=').
  if [[ $cur == = && $prev == --* ]]; then
    cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The command is the first word that is no option: the tool's own options
  # (--help, --version) take no value.
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} != -* ]]; then
      command=${COMP_WORDS[i]}
      break
    fi
  done

  local -a commands options
  if [[ -z $command || $command == help ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t options < <("$tool" complete options $command 2>/dev/null | cut -f1)
      mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
    elif [[ -z $command || $prev == help ]]; then
      mapfile -t commands < <("$tool" complete commands 2>/dev/null | cut -f1)
      mapfile -t COMPREPLY < <(compgen -W "${commands[*]}" -- "$cur")
    fi
    return
  fi

  mapfile -t options < <("$tool" complete options "$command" 2>/dev/null)
  # The song: the first argument after the command that is neither an
  # option nor an option's value.
  local song="" value
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -* ]]; then
      if [[ -n $(_synth_value_of "${COMP_WORDS[i]}" "${options[@]}") ]]; then
        [[ ${COMP_WORDS[i + 1]-} == = ]] && ((i++))
        ((i++))
      fi
    elif [[ -z $song ]]; then
      song=${COMP_WORDS[i]}
    fi
  done

  value=$(_synth_value_of "$prev" "${options[@]}")
  if [[ -n $value ]]; then
    case $value in
      TRACKS)
        # A list separated by commas: complete its last item.
        local head=""
        [[ $cur == *,* ]] && head=${cur%,*},
        local -a tracks
        mapfile -t tracks < <("$tool" complete tracks ${song:+"$song"} 2>/dev/null)
        mapfile -t COMPREPLY < <(compgen -P "$head" -W "${tracks[*]}" -- "${cur##*,}")
        compopt -o nospace 2>/dev/null
        ;;
      *'|'*) mapfile -t COMPREPLY < <(compgen -W "${value//|/ }" -- "$cur") ;;
      DIR)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        ;;
      OUT | SONG | FILE)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
      *) ;; # a number, a time, a name: nothing to offer
    esac
    return
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(printf '%s\n' "${options[@]}" | cut -f1 | grep '^-')" -- "$cur")
    return
  fi
  # An argument: songs are texts (.song) or images (.syn); folders lead to
  # them.
  compopt -o filenames 2>/dev/null
  local file
  if printf '%s\n' "${options[@]}" | grep -q '^SONG'$'\t'; then
    while IFS= read -r file; do
      [[ -d $file || $file == *.song || $file == *.syn ]] && COMPREPLY+=("$file")
    done < <(compgen -f -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _synth synth
