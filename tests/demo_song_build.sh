#!/usr/bin/env bash
# The demo built with -DDEMO_SONG, as a user configures it: a valid song
# becomes the demo's tables (what SYNTH exports) and its timing for the
# shader, the run lasts the song and a tail (or DEMO_SECONDS), and a broken
# song fails the build with the assembler's error at its line and column, a
# DEMO_SECONDS that is no positive number the configure. The build has no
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
try_configure() {
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSYNTH_BUILD_TESTS=OFF \
    -DSYNTH_BUILD_BENCH=OFF -DSYNTH_BUILD_TOOLS=OFF -DDEMO_SONG="$1" -DDEMO_SECONDS="${2-}" \
    >"$work/configure.txt" 2>&1
}
configure() {
  try_configure "$@" || { cat "$work/configure.txt"; fail "configure with $*"; }
}
# The run length the build's C++ and its shader were given, in ms.
run_ms() {
  sed -n 's/.*kDemoRunMilliseconds = \([0-9]*\);.*/\1/p' "$work/build/song/demo_song_run.h"
}
shader_run_ms() {
  sed -n 's/^const float runSeconds=\([0-9.]*\);$/\1/p' "$work/build/song/demo_song_timing.glsl" |
    awk '{ printf "%d\n", $1 * 1000 + 0.5 }'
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

# The song's timing for the shader: its clock, and a run that lasts the
# song and 5 s more, the same in the shader and in the C++.
clock=$("$synth" check "$song" |
  sed -n 's/^  clock *ticks of \([0-9]*\) samples, \([0-9]*\) slots.*/\1 \2/p')
read -r per_tick slots <<<"$clock"
song_ms=$(( (per_tick * slots * 16 * 1000 + 44099) / 44100 ))
timing=$work/build/song/demo_song_timing.glsl
grep -qx "const int songTicks=$((slots * 16));" "$timing" || fail "the timing's songTicks is not the song's"
grep -qx "const float songTickSamples=$per_tick.;" "$timing" || fail "the timing's tick is not the song's"
[ "$(run_ms)" = $((song_ms + 5000)) ] ||
  fail "the run lasts $(run_ms) ms, not the song's $song_ms ms and 5 s"
[ "$(shader_run_ms)" = "$(run_ms)" ] || fail "the shader's run ($(shader_run_ms) ms) is not the C++'s"

# DEMO_SECONDS sets the run, for both; a value that is no positive number
# fails the configure, naming it.
configure "$song" 70.5
cmake --build "$work/build" --target demo_song >"$work/build.txt" 2>&1 ||
  { tail -30 "$work/build.txt"; fail "building with DEMO_SECONDS"; }
[ "$(run_ms)" = 70500 ] && [ "$(shader_run_ms)" = 70500 ] ||
  fail "DEMO_SECONDS=70.5 gave a run of $(run_ms) ms (shader $(shader_run_ms) ms)"
for case in "0:is not a positive number of seconds" "-3:is not a positive number of seconds" \
  "abc:is not a positive number of seconds" "1e3x:is not a positive number of seconds" \
  "90000:is more than a day"; do
  bad=${case%%:*}
  if try_configure "$song" "$bad"; then fail "DEMO_SECONDS=$bad configured"; fi
  grep -qF "DEMO_SECONDS: '$bad' ${case#*:}" "$work/configure.txt" ||
    { cat "$work/configure.txt"; fail "DEMO_SECONDS=$bad: no clear message"; }
done

# A broken song: the build stops, naming the place.
configure "$broken" ""
if cmake --build "$work/build" --target "$target" >"$work/broken.txt" 2>&1; then
  fail "a broken DEMO_SONG built"
fi
grep -qF "$broken:5:3: error: unknown unit 'Oscilator'; did you mean 'Oscillator'?" "$work/broken.txt" ||
  { cat "$work/broken.txt"; fail "the build's output does not show the located error"; }
echo "ok: the demo builds with $song, and a broken song fails the build at its line"
