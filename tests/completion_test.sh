#!/usr/bin/env bash
# The shell completion as a shell uses it: bash's function called with the
# words typed so far, its candidates read back from COMPREPLY; zsh's (_synth
# beside the bash script) with the completion system's builtins printing
# what they are given. The tool is the built one; it answers the
# completion's questions itself.
# usage: completion_test.sh PATH/TO/synth BASH-COMPLETION SOURCE_DIR
set -uo pipefail
synth=$1
script=$(realpath "$2")
source_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir folder
touch song-one.song image.syn notes.txt
song=$source_dir/examples/tutorial/03-band.song

# shellcheck source=/dev/null
source "$script"
# compopt works only inside a real completion; here it has nothing to set.
compopt() { :; }

failures=0
complete_words() {  # complete_words WORD... (the last is being completed)
  COMP_WORDS=("$synth" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _synth
}
# Each case: the words typed | candidates that must be offered | candidates
# that must not (space-separated; "-" for none).
cases=(
  "re|render|plot play"
  "|render check help|complete"
  "comp|-|complete"
  "--v|--version|render"
  "help re|render|-"
  "render --fr|--frames|--solo"
  "render --format |f32 wav|render"
  "render $song --solo |lead bass kick|1"
  "render $song --mute lead,ba|lead,bass|bass"
  "render --frames 10 $song --solo k|kick|lead"
  "render |song-one.song image.syn folder|notes.txt"
  "render -o |notes.txt folder|-"
  # --option=value: bash hands over '=' as a word of its own.
  "render --format =|f32 wav|render"
  "render --format = w|wav|f32"
  "render $song --solo = lead,k|lead,kick|kick"
  "render --frames = 10 $song --solo k|kick|lead"
)
for case in "${cases[@]}"; do
  IFS='|' read -r typed wanted unwanted <<<"$case"
  read -ra words <<<"$typed"
  [[ $typed == *" " || -z $typed ]] && words+=("")
  complete_words "${words[@]}"
  offered=" ${COMPREPLY[*]} "
  for word in $wanted; do
    [ "$word" = - ] && continue
    if [[ $offered != *" $word "* ]]; then
      echo "FAIL '$typed': $word not offered (offered:$offered)"; failures=$((failures + 1))
    fi
  done
  for word in $unwanted; do
    [ "$word" = - ] && continue
    if [[ $offered == *" $word "* ]]; then
      echo "FAIL '$typed': $word offered (offered:$offered)"; failures=$((failures + 1))
    fi
  done
done
# zsh, where it is installed. Its builtins only work inside a completion,
# so stand-ins print what each is given, one candidate a line ("files ARGS"
# for a file completion).
if command -v zsh >/dev/null; then
  cat >driver.zsh <<'DRIVER'
fpath=($1 $fpath)
shift
autoload -Uz _synth
compadd() {
  while (( $# )) && [[ $1 != -- ]]; do shift; done
  shift
  print -rl -- "$@"
}
_describe() { print -rl -- ${${(P)4}%%:*}; }
_files() { print -r -- "files $*"; }
_message() { print -r -- "message $*"; }
compset() {
  case $2 in
    '*,') PREFIX=${PREFIX##*,} ;;
    '*=') PREFIX=${PREFIX#*=} ;;
  esac
}
words=("$@")
CURRENT=$#
PREFIX=${words[CURRENT]}
_synth
DRIVER
  # Each case: the words typed | lines that must be printed | lines that
  # must not ("-" for none).
  zsh_cases=(
    "|render|complete"
    "help |check|-"
    "render --f|--frames|render"
    "render --format |f32|--frames"
    "render $song --solo |lead bass kick|1"
    "render --mute 0 $song --solo lead,|hats|lead,hats"
    "render --format=|f32|--frames"
    "render $song --solo=lead,|hats|lead,hats"
    "render --frames=10 $song --solo |kick|lead,"
  )
  for case in "${zsh_cases[@]}"; do
    IFS='|' read -r typed wanted unwanted <<<"$case"
    read -ra words <<<"$typed"
    [[ $typed == *" " || -z $typed ]] && words+=("")
    zsh -f driver.zsh "$(dirname "$script")" "$synth" "${words[@]}" >zsh-out.txt 2>&1
    for word in $wanted; do
      [ "$word" = - ] && continue
      grep -qxF -- "$word" zsh-out.txt ||
        { echo "FAIL zsh '$typed': $word not offered"; sed 's/^/  /' zsh-out.txt; failures=$((failures + 1)); }
    done
    for word in $unwanted; do
      [ "$word" = - ] && continue
      ! grep -qxF -- "$word" zsh-out.txt ||
        { echo "FAIL zsh '$typed': $word offered"; failures=$((failures + 1)); }
    done
  done
  # Arguments: song files where the command reads a song, any file for -o.
  for case in "render |files -g *.(song|syn)(-.)" "render -o |files "; do
    IFS='|' read -r typed wanted <<<"$case"
    read -ra words <<<"$typed"
    words+=("")
    zsh -f driver.zsh "$(dirname "$script")" "$synth" "${words[@]}" >zsh-out.txt 2>&1
    grep -qxF -- "$wanted" zsh-out.txt ||
      { echo "FAIL zsh '$typed': no '$wanted'"; sed 's/^/  /' zsh-out.txt; failures=$((failures + 1)); }
  done
else
  echo "zsh not found: its completion is not tested"
fi
[ "$failures" -eq 0 ] && echo "completion: ok"
exit $((failures > 0))
