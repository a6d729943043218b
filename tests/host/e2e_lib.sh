# Helpers for the demo's end-to-end scripts, sourced by them: a scratch
# folder, an X server (Xvfb) and a sound server (PulseAudio with a float32
# 44,100 Hz stereo null sink) of the script's own, the demo's process,
# screenshots and recordings. Everything started here is stopped, and the
# scratch folder removed, when the script exits.
#
# The sourcing script sets case_name (for messages) and demo_command (the
# demo and its arguments, an array) before it starts the demo. It may define
# before_cleanup, run first on exit, and redefine press_escape.

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  if declare -F before_cleanup >/dev/null; then before_cleanup; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "${E2E_KEEP:-}" ] && cp "$work"/*.f32 "$E2E_KEEP"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL $case_name: $*"
  if [ -s "$work/demo.err" ]; then sed 's/^/  demo stderr: /' "$work/demo.err" | head -n 50; fi
  exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds.
wait_for() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

start_x() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  wait_for 30 xdpyinfo >/dev/null 2>&1 || fail "Xvfb at $DISPLAY does not answer"
}

start_sound() {
  # A private server: its own home, runtime directory and socket, and only
  # the one sink, in the demo's own format so that nothing is converted.
  mkdir -p "$work/pulse"
  chmod 700 "$work/pulse"
  export HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse"
  export PULSE_SERVER="unix:$work/pulse/socket"
  pulseaudio -n -F /dev/null --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=yes \
    -L "module-native-protocol-unix socket=$work/pulse/socket auth-anonymous=1" \
    -L "module-null-sink sink_name=demo format=float32le rate=44100 channels=2 norewinds=1" \
    >"$work/pulse.log" 2>&1 &
  pids+=($!)
  wait_for 30 pactl info >/dev/null 2>&1 || fail "PulseAudio did not start: $(cat "$work/pulse.log")"
}

# start_recording FILE: records the sink's monitor as raw float32 frames.
start_recording() {
  recording=$1
  parec -d demo.monitor --format=float32le --rate=44100 --channels=2 --raw \
    >"$recording" 2>"$work/parec.err" &
  parec_pid=$!
  pids+=("$parec_pid")
  wait_for 30 bash -c "pactl list short source-outputs | grep -q ." ||
    fail "parec did not connect: $(cat "$work/parec.err")"
}

# recorded_sound_bytes: how much of the recording follows its first sound
# (its first byte that is not zero), 0 while it holds only silence. A slow
# start (a sanitizer build, a loaded machine) thus never eats into the part
# a case compares.
recorded_sound_bytes() {
  local size first
  size=$(stat -c %s "$recording")
  first=$(LC_ALL=C cmp -n "$size" "$recording" /dev/zero 2>/dev/null | sed -n 's/.* \(byte\|char\) \([0-9]*\),.*/\2/p')
  [ -n "$first" ] || first=$((size + 1))
  echo $((size - first + 1))
}

# wait_recorded SECONDS WANTED: until the recording holds WANTED seconds from
# its first sound on.
wait_recorded() {
  wait_for "$1" recorded_sound_at_least $(($2 * 44100 * 8))
}
recorded_sound_at_least() { [ "$(recorded_sound_bytes)" -ge "$1" ]; }

stop_recording() {
  kill "$parec_pid"
  wait "$parec_pid" 2>/dev/null
}

start_demo() {
  demo_started=$(now_ms)
  "${demo_command[@]}" >"$work/demo.out" 2>"$work/demo.err" &
  demo_pid=$!
  pids+=("$demo_pid")
}

# An ended demo stays a zombie until it is waited for, so kill -0 would
# still find it: ask for its state instead.
demo_running() {
  local state
  state=$(ps -o stat= -p "$demo_pid" 2>/dev/null) && [[ $state != Z* ]]
}
demo_ended() { ! demo_running; }

# wait_demo_exit SECONDS: the demo's exit code, or fails if it is still
# running after SECONDS.
wait_demo_exit() {
  wait_for "$1" demo_ended || fail "still running after $1 s"
  wait "$demo_pid"
}

shoot() { import -window root "$1" 2>/dev/null; }

# The plain demo: every pixel of the window pure green.
all_green() {
  shoot "$work/shot.png" || return 1
  local size colours
  size=$(identify -format '%wx%h' "$work/shot.png") || return 1
  colours=$(convert "$work/shot.png" -unique-colors -depth 8 txt:- 2>/dev/null | grep -v '^#' | awk '{print $3}')
  [ "$size" = "1280x720" ] && [ "$colours" = "#00FF00" ]
}

# mean_grey FILE GEOMETRY: the mean brightness (0 to 1) of a part of a picture.
mean_grey() {
  convert "$1" -colorspace gray -crop "$2" +repage -format '%[fx:mean]' info:
}

# The scene: a picture of the window's size with many colours, mirrored about
# its vertical centre line (all but a few stray pixels), darker in the
# corners than in the middle.
scene_shown() {
  shoot "$work/shot.png" || return 1
  [ "$(identify -format '%wx%h' "$work/shot.png")" = 1280x720 ] || return 1
  [ "$(identify -format '%k' "$work/shot.png")" -gt 100 ] || return 1
  convert "$work/shot.png" -flop "$work/mirrored.png" || return 1
  local asymmetric corners centre
  asymmetric=$(compare -metric AE -fuzz 3% "$work/shot.png" "$work/mirrored.png" null: 2>&1)
  [ "${asymmetric%%.*}" -lt 2000 ] 2>/dev/null || return 1
  corners=$(mean_grey "$work/shot.png" 1280x160+0+0)
  centre=$(mean_grey "$work/shot.png" 640x360+320+180)
  awk -v a="$corners" -v b="$centre" 'BEGIN { exit !(b > 0 && a < b) }'
}

# The scene moves: a second picture a little later differs from the first.
scene_moves() {
  sleep 0.5
  shoot "$work/later.png" || return 1
  local changed
  changed=$(compare -metric AE -fuzz 3% "$work/shot.png" "$work/later.png" null: 2>&1)
  [ "${changed%%.*}" -gt 9000 ] 2>/dev/null
}

# The picture the demo was built to show: DEMO_PICTURE is scene (the default)
# or plain.
picture_shown() {
  if [ "${DEMO_PICTURE:-scene}" = plain ]; then all_green; else scene_shown; fi
}

# The last screenshot's size and first few colours, for messages.
screen_colours() {
  echo "size $(identify -format '%wx%h' "$work/shot.png" 2>/dev/null), $(identify -format '%k' \
"$work/shot.png" 2>/dev/null) colours: $(convert "$work/shot.png" -unique-colors -depth 8 txt:- \
2>/dev/null | grep -v '^#' | awk '{print $3}' | head -5 | tr '\n' ' ')"
}

# Waits up to SECONDS for the demo's picture, and for the scene checks that
# it moves; fails with what the screen showed.
expect_picture() {
  wait_for "$1" picture_shown || {
    demo_running || fail "the demo ended before showing its ${DEMO_PICTURE:-scene} picture"
    fail "the screen does not show the demo's ${DEMO_PICTURE:-scene} picture after $1 s: $(screen_colours)"
  }
  if [ "${DEMO_PICTURE:-scene}" != plain ]; then
    scene_moves || fail "the scene does not move"
    cp "$work/shot.png" "$work/scene.png"
  fi
}

press_escape() { xdotool key --delay 200 Escape; }

expect_picture_then_escape() {
  expect_picture 60
  demo_running || fail "the demo ended by itself"
  local pressed
  pressed=$(now_ms)
  press_escape || fail "xdotool could not press Escape"
  wait_demo_exit 10
  local code=$?
  [ "$code" -eq 0 ] || fail "exit code $code after Escape"
  echo "ended $(($(now_ms) - pressed)) ms after Escape was pressed"
}

stderr_lines() { grep -c '' "$work/demo.err"; }
