#!/usr/bin/env bash
# What the demo costs on this machine: its frame rate and the render
# thread's smallest lead over playback, measured by host_frame_timing (the
# demo as shipped, its platform calls timed) in an X server of its own
# (Xvfb, so the GL is Mesa's software renderer, on the same cores as the
# synthesizer) with a PulseAudio null sink for the sound.
#
# usage: demo_timing.sh HOST_FRAME_TIMING [SECONDS]   (default 20 s, then Escape)
set -uo pipefail
[ $# -ge 1 ] && [ "$1" != --help ] && [ "$1" != -h ] || {
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  [ "${1:-}" = --help ] || [ "${1:-}" = -h ]
  exit
}
case_name=demo-timing
demo_command=("$(realpath "$1")")
seconds=${2:-20}
# shellcheck source=../tests/host/e2e_lib.sh
source "$(dirname "$0")/../tests/host/e2e_lib.sh"

start_x
start_sound
start_demo
sleep "$seconds"
demo_running || fail "the demo ended before $seconds s"
press_escape || fail "xdotool could not press Escape"
wait_demo_exit 30
code=$?
[ "$code" -eq 0 ] || fail "exit code $code after Escape"
cat "$work/demo.out"
