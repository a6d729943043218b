#!/usr/bin/env bash
# The instrument in a real host. lv2info must describe it (class, ports), and
# jalv must run it under a JACK server of the test's own (dummy backend, no
# sound card needed), once at the engine's rate and once at another, where
# it plays through the rate converter and reports a latency. At each rate its
# outputs are recorded twice: with nothing sent they must be silent; with a
# note looped into its control port (jack_midiseq, channel 1: track 0 of the
# shipped song) both must sound.
#
#   jalv_test.sh <folder holding synth.lv2>
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1/synth.lv2" ]; then
  echo "usage: jalv_test.sh <folder holding synth.lv2>" >&2
  exit 2
fi
bundles=$(cd "$1" && pwd)
uri=urn:synth:lv2:instrument
client=synth-under-test

fail() {
  echo "jalv_test: $*" >&2
  exit 1
}

for tool in jackd jack_wait jack_lsp jack_connect jack_midiseq jack_rec jalv lv2info python3; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps tests installs it)"
done

# The build tree's bundle first, so an installed copy cannot stand in for it.
export LV2_PATH="$bundles:/usr/lib/lv2"
# A server only this run talks to, never started behind its back by a client,
# and no D-Bus device reservation (there is no session bus in a container).
export JACK_DEFAULT_SERVER="synth-jalv-test-$$"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1

work=$(mktemp -d)
pids=()

# Stops a process of this run: TERM, then KILL when it has not gone in 5 s.
stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  exec 3>&- || true
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- the description -------------------------------------------------------
info=$(lv2info "$uri" 2>&1) || fail "lv2info does not know $uri (LV2_PATH=$LV2_PATH): $info"
grep -q "Class: *Instrument Plugin" <<<"$info" ||
  fail "lv2info does not give $uri the class Instrument Plugin:"$'\n'"$info"
for symbol in control notify out_left out_right latency; do
  grep -q "Symbol: *$symbol\$" <<<"$info" || fail "lv2info lists no port $symbol:"$'\n'"$info"
done
grep -q "Has latency: *yes" <<<"$info" || fail "lv2info says $uri reports no latency:"$'\n'"$info"

# --- in jalv ----------------------------------------------------------------

# Checks the levels of each channel of a 16-bit WAV file against what was
# played: "quiet", nothing was, so no sample is off zero but by rounding;
# "sound", a note was held throughout, so each channel's RMS is well above
# -40 dBFS. Says which channel fails, and its peak and RMS on full scale 1.
check_levels() {
  python3 - "$@" <<'EOF'
import array, math, sys, wave
path, expected, where = sys.argv[1:]
with wave.open(path) as w:
    if w.getsampwidth() != 2:
        sys.exit(f"{path}: {8 * w.getsampwidth()}-bit samples, not 16")
    channels = w.getnchannels()
    samples = array.array("h", w.readframes(w.getnframes()))
if sys.byteorder != "little":
    samples.byteswap()
if channels != 2 or not samples:
    sys.exit(f"{path}: {channels} channels of {len(samples)} samples, not two of some")
for c, name in enumerate(("out_left", "out_right")):
    x = samples[c::channels]
    peak = max(abs(v) for v in x) / 32768
    rms = math.sqrt(sum(v * v for v in x) / len(x)) / 32768
    if expected == "quiet" and peak > 2 / 32768:
        sys.exit(f"{where}, {name} sounds (peak {peak:.6f}) before any note was sent")
    if expected == "sound" and rms < 0.01:
        sys.exit(f"{where}, {name} is silent (peak {peak:.6f}, RMS {rms:.6f}) with a note held")
    print(f"{where}, {expected}: {name} peak {peak:.6f} RMS {rms:.6f}")
EOF
}

# Records the instrument's two outputs for 2 s into $1.
record() {
  timeout 30 jack_rec -f "$1" -d 2 -b 16 "$client:out_left" "$client:out_right" \
    >"$1.log" 2>&1 || fail "jack_rec did not record $client's outputs:"$'\n'"$(cat "$1.log")"
  [ -s "$1" ] || fail "jack_rec wrote no $1"
}

# Waits up to 20 s for `jack_lsp` to list port $1 while process $2 runs.
await_port() {
  for _ in $(seq 200); do
    # Read whole: grep -q leaving early would fail jack_lsp on a broken pipe.
    local ports
    ports=$(jack_lsp 2>/dev/null) || true
    grep -qxF "$1" <<<"$ports" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

run_at() {
  local rate=$1 dir="$work/$1"
  mkdir "$dir"

  # A period of 1024 frames leaves room for a busy machine.
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p 1024 \
    >"$dir/jackd.log" 2>&1 &
  local jackd=$!
  pids+=("$jackd")
  timeout 20 jack_wait -w -t 15 >/dev/null 2>&1 && kill -0 "$jackd" 2>/dev/null ||
    fail "the JACK server (dummy backend, $rate Hz) did not come up:"$'\n'"$(cat "$dir/jackd.log")"

  # jalv's console quits at the end of its input: a fifo held open keeps it
  # running.
  mkfifo "$dir/input"
  jalv -x -n "$client" "$uri" <"$dir/input" >"$dir/jalv.log" 2>&1 &
  local jalv=$!
  pids+=("$jalv")
  exec 3<>"$dir/input"
  await_port "$client:out_right" "$jalv" ||
    fail "jalv did not bring up $uri as $client at $rate Hz:"$'\n'"$(cat "$dir/jalv.log")"

  record "$dir/quiet.wav"

  # C-4 held for 30,000 frames of every 44,100.
  jack_midiseq notes 44100 0 60 30000 >"$dir/midiseq.log" 2>&1 &
  local midiseq=$!
  pids+=("$midiseq")
  await_port "notes:out" "$midiseq" ||
    fail "jack_midiseq did not come up:"$'\n'"$(cat "$dir/midiseq.log")"
  jack_connect notes:out "$client:control" || fail "cannot connect notes:out to $client:control"

  record "$dir/note.wav"

  check_levels "$dir/quiet.wav" quiet "at $rate Hz" || fail "the instrument made sound unasked"
  check_levels "$dir/note.wav" sound "at $rate Hz" || fail "the note sent made no sound"

  # The latency port, as jalv hands it on to JACK: nothing at the engine's
  # rate, the converter's delay at any other. (Which of a port's two ranges
  # carries it is jalv's choice; the greatest of them is the instrument's.)
  local ranges latency
  ranges=$(jack_lsp -l "$client:") || fail "jack_lsp cannot give the latencies of $client's ports"
  latency=$(grep -o '\[ *[0-9]* *[0-9]* *\]' <<<"$ranges" | tr -d '[]' | tr ' ' '\n' |
    sort -n | tail -n 1) || true
  if [ "$rate" = 44100 ]; then
    [ "$latency" = 0 ] || fail "at 44100 Hz the instrument reports a latency:"$'\n'"$ranges"
  else
    [ -n "$latency" ] && [ "$latency" -gt 0 ] ||
      fail "at $rate Hz the instrument reports no latency:"$'\n'"$ranges"
  fi

  # jalv leaves at the end of its input; the server goes with the rest.
  exec 3>&-
  stop "$midiseq"
  for _ in $(seq 50); do
    kill -0 "$jalv" 2>/dev/null || break
    sleep 0.1
  done
  stop "$jalv"
  stop "$jackd"
  pids=()
  echo "$rate Hz: silent without a note, sounding with one; latency $latency frames"
}

run_at 44100
run_at 48000
