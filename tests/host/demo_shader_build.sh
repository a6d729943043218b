#!/usr/bin/env bash
# The demo built with -DDEMO_SHADER, as a user configures it: the shader of
# one's own becomes the demo's text, packed on the library, and a broken one
# fails the build at its line; a shader that is not there fails configure.
# Only the shader text is built: what the text draws is host_shader_test's.
# usage: demo_shader_build.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Unoptimised, without tests or the tool: only the shader text is wanted.
configure() {
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSYNTH_BUILD_TESTS=OFF \
    -DSYNTH_BUILD_BENCH=OFF -DSYNTH_BUILD_TOOLS=OFF -DSYNTH_BUILD_PLUGIN=OFF -DDEMO_SHADER="$1" \
    >"$work/configure.txt" 2>&1
}
text=host/shader_text.cpp

shader=tests/host/pack/flash.glsl
configure "$shader" || { cat "$work/configure.txt"; fail "configure with $shader"; }
grep -q "The demo draws $src/$shader" "$work/configure.txt" || fail "configure did not take the shader"
cmake --build "$work/build" --target "$text" >"$work/build.txt" 2>&1 ||
  { tail -30 "$work/build.txt"; fail "packing $shader"; }
# The demo's text is the song's timing, the library and this main, packed.
sources=("$src/host/shader/library.glsl" "$src/$shader")
timing=$work/build/song/demo_song_timing.glsl
if [ -e "$timing" ]; then sources=("$timing" "${sources[@]}"); fi
"$work/build/host/tools/pack_shader" --name k -o "$work/expected.cpp" --glsl "$work/expected.glsl" \
  "${sources[@]}" 2>/dev/null
cmp -s "$work/expected.glsl" "$work/build/$text.glsl" ||
  fail "the demo's text is not $shader packed: $(cat "$work/build/$text.glsl")"

# A broken shader: the build stops, naming the file and line.
broken=tests/host/pack/broken.glsl
configure "$broken" || { cat "$work/configure.txt"; fail "configure with $broken"; }
if cmake --build "$work/build" --target "$text" >"$work/broken.txt" 2>&1; then
  fail "a broken DEMO_SHADER built"
fi
grep -qF "$src/$broken:4: error:" "$work/broken.txt" ||
  { cat "$work/broken.txt"; fail "the build's output does not show the located error"; }

# A shader that is not there.
if configure tests/host/pack/missing.glsl; then fail "configure took a missing shader"; fi
# CMake wraps a long message: the words are compared with the lines joined.
joined=$(tr -s ' \n' '  ' <"$work/configure.txt")
grep -qF "DEMO_SHADER: $src/tests/host/pack/missing.glsl does not exist" <<<"$joined" ||
  { cat "$work/configure.txt"; fail "configure does not name the missing shader"; }
echo "ok: the demo packs its own shader, and a broken one fails the build at its line"
