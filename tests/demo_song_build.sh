#!/usr/bin/env bash
# The demo built with -DDEMO_SONG, as a user configures it: a valid song
# becomes the demo's tables (what SYNTH exports), and a broken one fails the
# build with the assembler's error at its line and column. The build has no
# synth tool: the tables need only the engine and the language.
# usage: demo_song_build.sh SOURCE_DIR SONG BROKEN_SONG SYNTH
set -euo pipefail
src=$1
song=$2
broken=$3
synth=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Unoptimised, without tests or the tool: only the demo is wanted.
configure() {
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSYNTH_BUILD_TESTS=OFF \
    -DSYNTH_BUILD_BENCH=OFF -DSYNTH_BUILD_TOOLS=OFF -DDEMO_SONG="$1" >"$work/configure.txt" 2>&1 ||
    { cat "$work/configure.txt"; fail "configure with $1"; }
}

configure "$song"
grep -q "The demo plays $song" "$work/configure.txt" || fail "configure did not take the song"
target=demo
grep -q "^build demo:" "$work/build/build.ninja" || target=demo_song  # no SDL here: the tables only
cmake --build "$work/build" --target "$target" >"$work/build.txt" 2>&1 ||
  { tail -30 "$work/build.txt"; fail "building the demo with $song"; }
"$synth" export "$song" --format cpp --name demo_song_tables -o "$work/expected.h" >/dev/null
cmp -s "$work/expected.h" "$work/build/song/demo_song_tables.h" || fail "the demo's tables are not the song's"
# The RenderBuffer holds the whole song, whatever its clock: the demo's
# zeroed data is at least the song's frames of 8 bytes.
if [ "$target" = demo ]; then
  frames=$("$synth" check "$song" |
    sed -n 's/^  clock *ticks of \([0-9]*\) samples, \([0-9]*\) slots.*/\1 * \2 * 16/p')
  bss=$(size -A "$work/build/host/demo" | awk '$1 == ".bss" { print $2 }')
  [ -n "$frames" ] && [ -n "$bss" ] && [ "$bss" -ge $((frames * 8)) ] ||
    fail "the demo's RenderBuffer (.bss $bss bytes) does not hold the song's $((frames)) frames"
fi

# A broken song: the build stops, naming the place.
configure "$broken"
if cmake --build "$work/build" --target "$target" >"$work/broken.txt" 2>&1; then
  fail "a broken DEMO_SONG built"
fi
grep -qF "$broken:5:3: error: unknown unit 'Oscilator'; did you mean 'Oscillator'?" "$work/broken.txt" ||
  { cat "$work/broken.txt"; fail "the build's output does not show the located error"; }
echo "ok: the demo builds with $song, and a broken song fails the build at its line"
