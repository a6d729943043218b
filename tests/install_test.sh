#!/usr/bin/env bash
# cmake --install as a user of the libraries meets it: the build installed
# into a fresh prefix, a small program of its own built against it by
# find_package and by pkg-config renders the shipped song's first second,
# and its frames are the installed tool's to the byte; the installed tool,
# its manual pages and its completion are where they belong.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"; fail "cmake --install"; }

synth=$prefix/bin/synth
"$synth" --version >"$work/version.txt" || fail "synth --version"
grep -Eq '^synth [0-9]+\.[0-9]+\.[0-9]+ \(commit ([0-9a-f]{7,}|unknown)\)$' "$work/version.txt" ||
  fail "synth --version: $(cat "$work/version.txt")"
"$synth" render --frames 44100 --format f32 -o "$work/tool.f32" >"$work/render.log" 2>&1 ||
  { cat "$work/render.log"; fail "synth render"; }
[ "$(stat -c %s "$work/tool.f32")" -eq $((44100 * 8)) ] || fail "synth render: not 44100 frames"

for file in bin/synth-demo lib/lv2/synth.lv2/manifest.ttl share/bash-completion/completions/synth \
  share/zsh/vendor-completions/_synth share/doc/synth/README.md share/synth/examples; do
  [ -e "$prefix/$file" ] || fail "$file not installed"
done
# The manual pages are made where help2man was found at configure time.
if grep -q '^HELP2MAN:FILEPATH=/' "$build/CMakeCache.txt"; then
  for file in share/man/man1/synth.1 share/man/man1/synth-render.1; do
    [ -e "$prefix/$file" ] || fail "$file not installed"
  done
fi
if [ -e "$prefix/share/man/man1/synth-render.1" ] && command -v man >/dev/null; then
  MANPATH=$prefix/share/man man -P cat synth-render 2>/dev/null >"$work/man.txt" || fail "man synth-render"
  grep -q -- '--frames' "$work/man.txt" || fail "man synth-render does not describe --frames"
fi

# find_package through CMAKE_PREFIX_PATH.
cmake -S "$source/tests/install" -B "$work/by-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/by-cmake.log" 2>&1 || {
  cat "$work/by-cmake.log"; fail "find_package(synth)"; }
cmake --build "$work/by-cmake" >>"$work/by-cmake.log" 2>&1 || {
  cat "$work/by-cmake.log"; fail "building against find_package(synth)"; }
"$work/by-cmake/render_first_second" "$work/by-cmake.f32" || fail "render_first_second (find_package)"
cmp "$work/tool.f32" "$work/by-cmake.f32" || fail "find_package build: frames differ from synth render"

# pkg-config through PKG_CONFIG_PATH, wherever the prefix keeps its libraries.
pc=$(dirname "$(find "$prefix" -name synth.pc | head -n 1)")
[ -d "$pc" ] || fail "synth.pc not installed"
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs synth) || fail "pkg-config synth"
c++ -std=c++20 -O2 "$source/tests/install/render_first_second.cpp" -o "$work/by-pkg-config" \
  $flags || fail "building against pkg-config synth"
"$work/by-pkg-config" "$work/by-pkg-config.f32" || fail "render_first_second (pkg-config)"
cmp "$work/tool.f32" "$work/by-pkg-config.f32" || fail "pkg-config build: frames differ from synth render"
echo "install: ok"
