#!/usr/bin/env bash
# The demo built with -DDEMO_SCENE=OFF, as a user configures it: its shader
# text is the plain one, and on screen every pixel is pure green until Escape.
# usage: plain_demo.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSYNTH_BUILD_TESTS=OFF \
  -DSYNTH_BUILD_BENCH=OFF -DSYNTH_BUILD_TOOLS=OFF -DDEMO_SCENE=OFF >"$work/configure.txt" 2>&1 ||
  { cat "$work/configure.txt"; fail "configure with DEMO_SCENE=OFF"; }
cmake --build "$work/build" --target demo >"$work/build.txt" 2>&1 ||
  { tail -30 "$work/build.txt"; fail "building the plain demo"; }
grep -q 'gl_FragColor.rgb=vec3(0.,1.,0.)' "$work/build/host/shader_text.cpp" ||
  fail "the plain demo's shader text does not paint green"
DEMO_PICTURE=plain bash "$src/tests/host/e2e_demo.sh" screen "$work/build/host/demo"
