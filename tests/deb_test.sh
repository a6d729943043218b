#!/usr/bin/env bash
# The Debian package as a machine meets it: made by cpack from a build,
# installed by dpkg (its dependencies by apt-get), used from /usr/bin and
# through man, and removed without leaving a file behind. Needs root and
# changes the system: run by .ci/run, not by ctest.
# usage: deb_test.sh [BUILD_DIR]   (default: build/release)
set -euo pipefail
build=$(realpath "${1:-build/release}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "deb_test.sh installs a package: run it as root"

(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls -t "$build"/synth_*.deb | head -n 1)
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "$deb: no Depends from dpkg-shlibdeps"

# dpkg leaves the package unconfigured when a dependency is missing;
# apt-get brings it in and finishes.
export DEBIAN_FRONTEND=noninteractive
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || apt-get -f install -y -qq >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "installing $deb"; }
dpkg -L synth >"$work/files"

[ "$(command -v synth)" = /usr/bin/synth ] || fail "synth is not /usr/bin/synth"
(cd "$work" && /usr/bin/synth render --frames 4410 -o first.wav >/dev/null 2>&1) || fail "synth render"
[ -s "$work/first.wav" ] || fail "synth render wrote nothing"
/usr/bin/synth --version | grep -q '^synth ' || fail "synth --version"
man -P cat synth-render >"$work/man.txt" 2>&1 || { cat "$work/man.txt"; fail "man synth-render"; }
grep -q -- '--frames' "$work/man.txt" || fail "man synth-render does not describe --frames"

dpkg -r synth >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r synth"; }
left=0
while IFS= read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then echo "left behind: $path"; left=$((left + 1)); fi
done <"$work/files"
[ "$left" -eq 0 ] || fail "dpkg -r left $left files"
echo "deb: ok"
