#!/usr/bin/env bash
# make_song_tables, the build step that turns a song file into the constant
# tables a program builds in: the header is byte for byte what 'synth export
# --format cpp' writes, for a text and an image; a broken song or a bad path
# fails with the place named and leaves the header as it was; usage errors
# exit 2.
# usage: song_tables_test.sh PATH/TO/make_song_tables PATH/TO/synth SONG BROKEN_SONG
set -uo pipefail
tables=$1
synth=$2
song=$3
broken=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() { echo "FAIL $*"; failures=$((failures + 1)); }
run() {  # run EXPECTED-EXIT NAME ARGUMENTS...: make_song_tables, its exit code checked
  local expected=$1 name=$2
  shift 2
  "$tables" "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$expected" ] || { fail "$name: exit $got, expected $expected"; sed 's/^/  /' err.txt; }
}

# Help on stdout; usage mistakes on stderr with the usage, exit 2.
for help in --help -h; do
  run 0 "$help" "$help"
  grep -q "^usage: make_song_tables SONG NAMESPACE OUT" out.txt || fail "$help: no usage on stdout"
done
run 2 "no arguments"
grep -q "takes 3 arguments, got 0" err.txt || fail "no arguments: not said"
run 2 "a namespace that is a keyword" "$song" namespace tables.h
grep -q "NAMESPACE 'namespace' is not a C++ identifier" err.txt || fail "bad namespace: not said"
[ ! -e tables.h ] || fail "bad namespace: a header was written"

# A text and its image give the header the tool exports, and nothing else
# is left beside it.
"$synth" asm "$song" -o song.syn >/dev/null || fail "synth asm $song"
for input in "$song" song.syn; do
  run 0 "$input" "$input" song_ns tables.h
  "$synth" export "$input" --format cpp --name song_ns -o expected.h >/dev/null
  cmp -s tables.h expected.h || fail "$input: the header is not what synth export writes"
  [ -z "$(ls tables.h.* 2>/dev/null)" ] || fail "$input: a temporary file was left"
done

# Failures keep the header that was there, say what and where, and leave no
# temporary file behind.
cp tables.h before.h
cp "$broken" bad.song
printf 'SYNSONG1 and nothing a song image holds' >bad.syn
failure_cases=(
  "a misspelt unit|bad.song|tables.h|bad.song:5:3: error: unknown unit 'Oscilator'; did you mean 'Oscillator'?"
  "a broken image|bad.syn|tables.h|bad.syn: byte 8: "
  "a song that is not there|missing.song|tables.h|missing.song: cannot open: No such file or directory"
  "a folder that is not there|$song|nowhere/tables.h|nowhere/tables.h.writing: cannot create: No such file or directory"
)
for c in "${failure_cases[@]}"; do
  IFS='|' read -r name input out message <<<"$c"
  run 1 "$name" "$input" song_ns "$out"
  grep -qF "$message" err.txt || { fail "$name: the message does not say '$message'"; sed 's/^/  /' err.txt; }
  cmp -s tables.h before.h || fail "$name: the header was changed"
  [ -z "$(ls tables.h.* nowhere 2>/dev/null)" ] || fail "$name: something was left behind"
done
grep -q "^make_song_tables: bad.song: not a valid song; tables.h is left as it was" <(
  "$tables" bad.song song_ns tables.h 2>&1) || fail "a broken song: the last line does not say so"

[ "$failures" -eq 0 ] || exit 1
echo "ok: make_song_tables"
