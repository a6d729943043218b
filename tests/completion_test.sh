#!/usr/bin/env bash
# The bash completion as a shell uses it: the function called with the
# words typed so far, its candidates read back from COMPREPLY. The tool is
# the built one; it answers the completion's questions itself.
# usage: completion_test.sh PATH/TO/synth COMPLETION-SCRIPT SOURCE_DIR
set -uo pipefail
synth=$1
script=$2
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
[ "$failures" -eq 0 ] && echo "completion: ok"
exit $((failures > 0))
