#!/usr/bin/env bash
# The paths a musician takes every minute, each beside the plain render of
# the same song, in one run on this machine:
#
#   bench/paths.sh [--build DIR] [--before SYNTH] [--runs N] [--page]
#
#   render     whole processes: the shipped song and examples/night-drive.song,
#              the fast path against the reference interpreter
#   levels     check --levels and render --stems of examples/night-drive.song:
#              time and peak memory, beside its plain render
#   play       first sound of play --from T at the start, the middle and 20 s
#              before the end, and a save to hearing it under --watch
#              (DIR/bench/play_bench)
#   page       the studio in Chromium: opening to ready and to the first piano
#              note, the worker's render against the native one (with --page;
#              needs build/wasm and web/node_modules)
#
# --before SYNTH runs the process figures again with another build's tool,
# taken in turn with this one's, so that both are measured side by side.
# Times are medians of --runs runs (default 5); memory is the largest
# resident size of a run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
before=""
runs=5
page=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --page) page=1; shift ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/paths.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
synth=$build/tools/synth
[ -x "$synth" ] || { echo "bench/paths.sh: no $synth: build the release preset first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench/paths.sh: needs GNU time (/usr/bin/time; Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
night=examples/night-drive.song

# measure NAME COMMAND...: runs it $runs times, after one run not counted;
# leaves the median wall time (s) in seconds[NAME] and the largest resident
# size (MB) in memory[NAME].
declare -A seconds memory
measure() {
  local name=$1
  shift
  local times=() peak=0
  "$@" >/dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    local start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 || true
    local end=$EPOCHREALTIME
    times+=("$(echo "$end - $start" | bc -l)")
    local rss
    rss=$(tail -n 1 "$work/rss")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  seconds[$name]=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  memory[$name]=$((peak / 1024))
}

row() {  # label, then names: "name time (memory)" each
  local label=$1
  shift
  printf '  %-34s' "$label"
  for name in "$@"; do
    if [ -n "${seconds[$name]:-}" ]; then
      printf ' %8.3f s %5d MB' "${seconds[$name]}" "${memory[$name]}"
    else
      printf ' %19s' "-"
    fi
  done
  printf '\n'
}

ratio() {  # a / b, to one decimal
  echo "scale=1; ${seconds[$1]} / ${seconds[$2]}" | bc -l
}

tools=("$synth")
[ -n "$before" ] && tools+=("$before")
header() {
  printf '\n%s\n  %-34s' "$1" ""
  printf ' %19s' "this build"
  [ -n "$before" ] && printf ' %19s' "before"
  printf '\n'
}

# Each figure for each tool in turn, so that a drift of the machine's speed
# touches both alike.
for i in "${!tools[@]}"; do
  t=${tools[$i]}
  measure "render$i" "$t" render --format f32 -o "$work/out.f32"
  measure "reference$i" "$t" render --reference --format f32 -o "$work/out.f32"
  measure "night$i" "$t" render "$night" --format f32 -o "$work/out.f32"
  measure "levels$i" "$t" check --levels "$night"
  rm -rf "$work/stems"
  measure "stems$i" "$t" render "$night" --format f32 --stems "$work/stems"
done
runs_reference=$runs
runs=1
for i in "${!tools[@]}"; do
  measure "nightReference$i" "${tools[$i]}" render "$night" --reference --format f32 -o "$work/out.f32"
done
runs=$runs_reference

names() { local n; for i in "${!tools[@]}"; do n+="$1$i "; done; echo "$n"; }
header "Whole processes (median of $runs; the reference on night-drive: one run)"
# shellcheck disable=SC2046
row "render, shipped song" $(names render)
# shellcheck disable=SC2046
row "render --reference, shipped song" $(names reference)
# shellcheck disable=SC2046
row "render, night-drive (2:58)" $(names night)
# shellcheck disable=SC2046
row "render --reference, night-drive" $(names nightReference)
# shellcheck disable=SC2046
row "check --levels, night-drive" $(names levels)
# shellcheck disable=SC2046
row "render --stems, night-drive" $(names stems)
for i in "${!tools[@]}"; do
  label=$([ "$i" = 0 ] && echo "this build" || echo "before")
  printf '  %s: the reference / the fast path, shipped song %sx, night-drive %sx;' \
    "$label" "$(ratio "reference$i" "render$i")" "$(ratio "nightReference$i" "night$i")"
  printf ' levels %sx and stems %sx the plain render\n' "$(ratio "levels$i" "night$i")" \
    "$(ratio "stems$i" "night$i")"
done

if [ -x "$build/bench/play_bench" ]; then
  printf '\nPlaying: first sound of play --from, and a save to hearing it (%s)\n' \
    "$build/bench/play_bench"
  "$build/bench/play_bench" --runs "$runs"
fi

if [ "$page" = 1 ]; then
  printf '\nThe studio page in Chromium (web/test/bench_page.mjs)\n'
  node web/test/bench_page.mjs "$synth" build/wasm/web/studio . "$runs"
fi
