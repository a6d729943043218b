#!/usr/bin/env bash
# `synth play` as a user meets it, through a real sound server (PulseAudio
# with a float32 44,100 Hz stereo null sink, started here on a socket of its
# own and stopped on exit), its output recorded from the sink's monitor and
# compared bit for bit with the song rendered by `synth render`.
#
# usage: e2e_play.sh CASE SYNTH AUDIO_MATCH SWITCH_MATCH SONG
#   audio        a song text plays from its start
#   watch        --watch: a broken save is reported and changes nothing; a
#                valid save renamed over the file takes over, crossfaded, at
#                a block boundary, and is announced at its time
#   no-sound     without a sound server: one line that says so and how to
#                render instead, exit 1
#   no-terminal  without a terminal it plays to the end and exits 0
#   loop         --loop plays one order slot over and over
#   terminal     in a pseudo-terminal: the status line, space, an arrow and
#                q; the terminal is given back as it was, after q and after
#                SIGTERM
set -uo pipefail
case_name=$1
synth=$2
audio_match=$3
switch_match=$4
song=$5

# shellcheck source=../host/e2e_lib.sh
source "$(dirname "$0")/../host/e2e_lib.sh"

rate=44100
frame_bytes=8

# render_from SONG SECONDS OUT: the song's frames from SECONDS on.
render_from() {
  "$synth" render "$1" --format f32 -o "$work/whole.f32" >/dev/null 2>&1 ||
    fail "synth render $1 failed"
  tail -c +$(($2 * rate * frame_bytes + 1)) "$work/whole.f32" >"$3"
}

# The process ended by the signal it was sent (bash reports 128 + signal).
expect_ended_by() {
  local signal=$1 number
  number=$(kill -l "$signal")
  kill -"$signal" "$demo_pid"
  wait_demo_exit 10
  local code=$?
  [ "$code" -eq $((128 + number)) ] || fail "exit code $code after SIG$signal"
}

synth_errors() { grep '^synth: ' "$work/demo.err"; }

cp "$song" "$work/song.song"

case "$case_name" in
  audio)
    start_sound
    start_recording "$work/capture.f32"
    demo_command=("$synth" play "$work/song.song")
    start_demo
    wait_recorded 60 6 || fail "recorded only $(recorded_sound_bytes) bytes of sound in 60 s"
    stop_recording
    demo_running || fail "synth play ended during the recording"
    expect_ended_by TERM
    [ -z "$(synth_errors)" ] || fail "unexpected errors"
    [ ! -s "$work/demo.out" ] || fail "output on stdout without a terminal"
    render_from "$work/song.song" 0 "$work/song.f32"
    "$audio_match" "$work/capture.f32" 5 --reference "$work/song.f32" ||
      fail "the recording is not the song"
    ;;
  watch)
    # The new version: the global Output a good deal quieter and the
    # kick's pitch higher, so that every frame after the switch differs.
    sed -e '/^global$/,$s/^  Output gain=64 aux=0$/  Output gain=24 aux=0/' \
      -e 's/^  tone: Oscillator transpose=46 /  tone: Oscillator transpose=58 /' \
      "$work/song.song" >"$work/new.song"
    cmp -s "$work/song.song" "$work/new.song" && fail "the new version is the same text"
    sed -e '/^global$/,$s/^  Output gain=64 aux=0$/  Output gian=24 aux=0/' \
      "$work/song.song" >"$work/broken.song"
    broken_line=$(grep -n '^  Output gian=' "$work/broken.song" | cut -d: -f1)
    from=30
    render_from "$work/song.song" $from "$work/old.f32"
    render_from "$work/new.song" $from "$work/new.f32"

    start_sound
    start_recording "$work/capture.f32"
    demo_command=("$synth" play --watch "$work/song.song" --from 0:$from)
    start_demo
    # A slow build (under a sanitizer) takes a while to render its way to
    # the start.
    wait_for 120 recorded_sound_at_least 1 || fail "no sound recorded in 120 s"
    sleep 1.5
    # Saved in place, broken: its errors, and the old version plays on.
    cp "$work/broken.song" "$work/song.song"
    wait_for 60 grep -q "not reloaded" "$work/demo.err" || fail "the broken save was not reported"
    grep -q "^$work/song.song:$broken_line:10: error: Output has no parameter 'gian'" "$work/demo.err" ||
      fail "the broken save's error is not at its place"
    sleep 1
    # Saved as a new file renamed over the old one, as many editors do.
    cp "$work/new.song" "$work/song.song.tmp"
    mv "$work/song.song.tmp" "$work/song.song"
    wait_for 120 grep -q "^reloaded at " "$work/demo.out" || fail "no notice of the new version"
    sleep 2
    stop_recording
    demo_running || fail "synth play ended during the recording"
    expect_ended_by TERM
    [ "$(grep -c '^reloaded at ' "$work/demo.out")" -eq 1 ] || fail "expected one reload notice"

    "$switch_match" "$work/capture.f32" "$work/old.f32" "$work/new.f32" 2 1 --block 1024 \
      >"$work/match.txt" || fail "the recording does not switch from the old to the new version"
    cat "$work/match.txt"
    # The notice names the time of the switch's first frame.
    at=$(sed -n 's/.* crossfade of [0-9]* frames at frame \([0-9]*\).*/\1/p' "$work/match.txt")
    tenths=$(((from * rate + at) * 10 / rate))
    want=$(printf 'reloaded at %d:%02d.%d' $((tenths / 600)) $((tenths % 600 / 10)) $((tenths % 10)))
    grep -qx "$want" "$work/demo.out" || fail "the notice says '$(cat "$work/demo.out")', not '$want'"
    ;;
  no-sound)
    for setting in "SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:$work/no-such-socket" \
      "SDL_AUDIODRIVER=no-such-driver"; do
      demo_command=(env $setting "$synth" play)
      start_demo
      wait_demo_exit 30
      code=$?
      [ "$code" -eq 1 ] || fail "exit code $code with $setting, expected 1"
      [ "$(stderr_lines)" -eq 1 ] || fail "expected one line on stderr with $setting"
      # SDL's reason (with no sound server, "No such file or directory")
      # comes after the tool's own words, never alone, and the way to
      # render the song instead follows.
      grep -q '^synth: play: no sound device could be opened (SDL: ..*); to hear the song, render it to a file: synth render -o shipped.wav$' \
        "$work/demo.err" || fail "the line does not say that no sound device could be opened: $(cat "$work/demo.err")"
      [ ! -s "$work/demo.out" ] || fail "output on stdout"
    done
    ;;
  no-terminal)
    start_sound
    start_recording "$work/capture.f32"
    demo_command=("$synth" play --from 0:54)
    start_demo
    # The end of the song, then the render with stems that names the tracks
    # the mix clamps: seconds in a plain build, far more under ThreadSanitizer.
    wait_demo_exit 120
    code=$?
    [ "$code" -eq 0 ] || fail "exit code $code at the end, expected 0"
    sleep 0.5
    stop_recording
    # No status line without a terminal; stderr holds only what is said of
    # the mix once playback is over (the shipped song clamps 18% of it).
    [ ! -s "$work/demo.out" ] && ! grep -qv "^synth: play: warning: " "$work/demo.err" ||
      fail "output without a terminal"
    grep -q "^synth: play: warning: the mix clamps 460469 of 2506752 frames" "$work/demo.err" ||
      fail "no word of the mix that clamps"
    render_from "$song" 54 "$work/end.f32"
    # All of the song's last 2.84 s, to its last frame.
    "$audio_match" "$work/capture.f32" 2.84 --reference "$work/end.f32" ||
      fail "the recording is not the end of the song"
    ;;
  loop)
    # Slot 5 alone, over and over: the recording is its frames, repeated.
    render_from "$song" 0 "$work/whole-song.f32"
    slot_frames=$((16 * 2448))
    for _ in 1 2 3 4 5 6; do
      tail -c +$((5 * slot_frames * frame_bytes + 1)) "$work/whole-song.f32" |
        head -c $((slot_frames * frame_bytes))
    done >"$work/looped.f32"
    start_sound
    start_recording "$work/capture.f32"
    demo_command=("$synth" play --loop 5)
    start_demo
    wait_recorded 60 4 || fail "recorded only $(recorded_sound_bytes) bytes of sound in 60 s"
    stop_recording
    demo_running || fail "synth play --loop ended by itself"
    expect_ended_by INT
    # More than three times round the slot's 0.89 s.
    "$audio_match" "$work/capture.f32" 2.8 --reference "$work/looped.f32" ||
      fail "the recording is not slot 5 over and over"
    ;;
  terminal)
    start_sound
    keys="$work/keys"
    mkfifo "$keys"
    # A pseudo-terminal through script(1): the shell in it notes the
    # terminal's settings before and after synth play, and its exit code.
    # synth play runs in the foreground (a background job would have no
    # terminal on its standard input), so it tells its pid before it starts.
    inner="stty -g >'$work/before'; sh -c 'echo \$\$ >\"\$0\"; exec \"\$1\" play --from slot:10' \
      '$work/pid' '$synth'; echo \$? >'$work/code'; stty -g >'$work/after'"
    run_in_terminal() {
      rm -f "$work/before" "$work/after" "$work/code" "$work/pid"
      demo_command=(bash -c 'exec script -qfec "$1" /dev/null <"$2"' _ "$inner" "$keys")
      start_demo
      exec 3>"$keys"
      wait_for 30 test -s "$work/pid" || fail "synth play did not start in the terminal"
      synth_pid=$(cat "$work/pid")
    }
    screen() { tr '\r' '\n' <"$work/demo.out"; }
    last_status() { screen | grep -a 'slot' | tail -n 1; }

    run_in_terminal
    wait_for 30 bash -c "tr '\r' '\n' <'$work/demo.out' | grep -qa '^>  slot 1[0-9] row'" ||
      fail "no status line: $(screen | tail -n 3)"
    grep -qa "space pauses" "$work/demo.out" || fail "no word on the keys"
    printf ' ' >&3
    wait_for 10 bash -c "tr '\r' '\n' <'$work/demo.out' | grep -qa '^|| slot'" ||
      fail "space did not pause: $(last_status)"
    paused_at=$(last_status | sed 's/^|| slot *\([0-9]*\).*/\1/')
    printf '\033[C' >&3
    wait_for 10 bash -c "tr '\r' '\n' <'$work/demo.out' | grep -qa '^|| slot *$((paused_at + 1)) row  0'" ||
      fail "the right arrow did not move to slot $((paused_at + 1)): $(last_status)"
    printf 'q' >&3
    wait_for 10 test -s "$work/after" || fail "q did not end synth play"
    exec 3>&-
    wait_demo_exit 10
    [ "$(cat "$work/code")" -eq 0 ] || fail "exit code $(cat "$work/code") after q"
    cmp -s "$work/before" "$work/after" || fail "the terminal is not as it was after q"
    echo "after q: $(last_status)"

    # Ended by a signal: the terminal as it was, and the signal's exit code.
    run_in_terminal
    wait_for 30 bash -c "tr '\r' '\n' <'$work/demo.out' | grep -qa '^>  slot'" ||
      fail "no status line in the second run"
    kill -TERM "$synth_pid"
    wait_for 10 test -s "$work/after" || fail "SIGTERM did not end synth play"
    exec 3>&-
    wait_demo_exit 10
    [ "$(cat "$work/code")" -eq 143 ] || fail "exit code $(cat "$work/code") after SIGTERM"
    cmp -s "$work/before" "$work/after" || fail "the terminal is not as it was after SIGTERM"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS $case_name"
