#!/usr/bin/env bash
# The synth tool as a user meets it: exit codes, messages, output files that
# appear whole or not at all.
# usage: cli_test.sh PATH/TO/synth
set -uo pipefail
synth=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
passes=0

check() {  # check NAME EXPECTED-EXIT COMMAND...
  local name=$1 expected=$2
  shift 2
  "$@" >out.txt 2>err.txt
  local got=$?
  if [ "$got" -ne "$expected" ]; then
    echo "FAIL $name: exit $got, expected $expected"; sed 's/^/  /' err.txt; failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
}
expect() {  # expect NAME CONDITION...
  local name=$1
  shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# Help, asked for in every way, goes to stdout and exits 0: the usage line of
# the tool or of the command asked about comes first, stderr stays empty.
# Each case: the usage line's start, then the arguments.
help_cases=(
  "synth <command>|--help"
  "synth <command>|-h"
  "synth <command>|help"
  "synth render |render --help"
  "synth render |render -h"
  "synth render |help render"
  "synth check |check --help"
  "synth check |help check"
  "synth export |export --help"
  "synth import |import --help"
  "synth import |help import"
  "synth bench |bench --help"
  "synth bench |bench -h"
  "synth asm |asm --help"
  "synth asm |help asm"
  "synth disasm |disasm --help"
  "synth plot |plot --help"
  "synth plot |help plot"
  "synth help |help --help"
  "synth render |render --frames 0 --help"  # asking for help is not a mistake
  "synth render |render --loud --help"
  "synth play |play --help"
  "synth play |help play"
  "synth play |play --from 99 --help"
  "synth studio |studio --help"
  "synth studio |help studio"
)
# play and plot are there in every build; where the build lacks what they
# need (SDL2 and inotify; cairo and FFTW), their help says so.
"$synth" play --help | grep -q "unavailable in this build" && has_play=false || has_play=true
"$synth" plot --help | grep -q "unavailable in this build" && has_plot=false || has_plot=true
for c in "${help_cases[@]}"; do
  usage=${c%%|*}
  read -ra args <<<"${c#*|}"
  check "${args[*]}" 0 "$synth" "${args[@]}"
  expect "${args[*]}: usage on stdout" [ "$(head -n 1 out.txt | cut -c1-$((7 + ${#usage})))" = "usage: $usage" ]
  expect "${args[*]}: nothing on stderr" [ ! -s err.txt ]
done
# Every command's help lists every option the command takes, and the tool's
# help lists every command, and its summary names each.
"$synth" --help >tool_help.txt
awk 'NR > 2 && /^$/ { exit } NR > 2' tool_help.txt >summary.txt
for command in render check export import bench asm disasm play plot studio; do
  expect "tool summary names $command" grep -qE "[(, ]$command[),]" summary.txt
done
for c in "render|-o --frames --format --solo --mute --stems --threads --reference --strict" \
  "check|--levels --threads --strict" "export|-o --format --name --rows --strict" \
  "import|--instruments -o --rows --bpm --tick --strict" \
  "bench|--runs --threads --reference --strict" "asm|-o --strict" "disasm|-o --strict" \
  "play|--from --loop --solo --mute --watch --threads --strict" \
  "plot|-o --width --height --threads --strict" "studio|--port --dir --host"; do
  command=${c%%|*}
  expect "tool help lists $command" grep -q "^  $command " tool_help.txt
  "$synth" "$command" --help >help.txt
  for option in ${c#*|} -h,--help; do
    expect "$command help lists $option" grep -q -- "^  $option\b" help.txt
  done
done
"$synth" play --help >help.txt
expect "play help shows the --from forms" grep -q "(0:12.5), or an order slot.s first frame (slot:16)" help.txt
expect "play help says the loop's last slot plays" grep -q "both included" help.txt
expect "play help says --loop runs until interrupted" grep -q "until interrupted" help.txt
# An option's notes (what it needs, what it excludes) go on a line of their
# own under its text.
"$synth" render --help >help.txt
expect "no option note on an option's line" bash -c '! grep -qE "Excludes|Needs" help.txt'
expect "--stems: not with --reference, on a line of its own" \
  grep -qE '^ {18}\(not with --reference\)$' help.txt
expect "--reference: not with --stems or --threads" \
  grep -qE '^ {18}\(not with --stems or --threads\)$' help.txt
"$synth" check --help >help.txt
expect "check --threads: only with --levels" grep -qE '^ {18}\(only with --levels\)$' help.txt
# A command whose feature the build lacks says so in its help and when it
# runs, exit 1.
for c in "play|$has_play|playing" "plot|$has_plot|pictures"; do
  IFS='|' read -r command built what <<<"$c"
  if ! $built; then
    expect "tool help marks $command unavailable" grep -q "^ .*(unavailable in this build)" tool_help.txt
    check "$command unavailable" 1 "$synth" "$command" </dev/null
    expect "$command says why" grep -q "^synth: $command: $what is unavailable in this build (no " err.txt
  fi
done
"$synth" render --help >help.txt
if "$synth" render --frames 1 --format wav -o probe.wav >/dev/null 2>&1; then
  expect "render help: WAV is the default" grep -q "WAV at 44,100 Hz (the default)" help.txt
else
  expect "render help: WAV is unavailable" grep -q "(wav, flac and ogg are unavailable in this build: no libsndfile)" help.txt
fi
rm -f probe.wav
check "help does not run the command" 0 "$synth" render -o help.wav --frames 10 --help
expect "help wrote nothing" [ ! -e help.wav ]

# Usage errors exit 2 with nothing on stdout, and on stderr one line
# "synth: ..." naming what is wrong, then the usage line of the command
# concerned. Each case: the command (synth for the tool itself), the word the
# message must name, then the arguments.
usage_errors=(
  "synth|no command|"
  "synth|frobnicate|frobnicate"
  "synth|--loud|--loud"
  "render|--loud|render --loud"
  "render|-o|render -o"
  "render|--frames|render --frames"
  "render|--frames|render --frames 0"
  "render|--frames|render --frames 2506753"
  "render|--frames|render --frames 12x"
  "render|--frames|render --frames 0x10"
  "render|--frames|render --frames -5"
  "render|--frames|render --frames 00"
  "render|--frames|render --frames 5 --frames 0"
  "render|--format|render --format mp3"
  "render|--format|render --format"
  "render|b.syn|render a.syn b.syn"
  "render|check|render a.syn check"  # one command at a time
  "check|--loud|check --loud"
  "check|b.syn|check a.syn b.syn"
  "export|b.syn|export a.syn b.syn"
  "export|-o|export -o"
  "export|--format|export --format mp3"
  "export|--name|export --name 1x"
  "export|--name|export --name namespace"
  "export|--rows|export --rows 17"
  "import|--instruments|import a.mid"
  "import|MIDI|import --instruments a.song"
  "import|--tick|import a.mid --instruments a.song --bpm 100 --tick 5000"
  "import|--tick|import a.mid --instruments a.song --tick 999"
  "asm|SONG|asm"
  "asm|b.song|asm a.song b.song"
  "disasm|--loud|disasm --loud"
  "bench|--runs|bench --runs 0"
  "bench|--runs|bench --runs 1001"
  "bench|--runs|bench --runs ten"
  "bench|--runs|bench --runs"
  "bench|--threads|bench --threads 0"
  "bench|--threads|bench --threads 9"
  "render|--threads|render --threads 0"
  "render|--threads|render --threads 9"
  "render|--threads|render --threads two"
  "render|--reference|render --reference --threads 2"
  "render|--reference|render --reference --stems out"
  "bench|b.syn|bench a.syn b.syn"
  "plot|-o|plot -o song.jpg"  # the picture's format follows the name
  "plot|-o|plot -o song"
  "plot|-o|plot -o"
  "plot|--width|plot --width 639"
  "plot|--height|plot --height 4801"
  "plot|b.syn|plot a.syn b.syn"
  "help|frobnicate|help frobnicate"
)
usage_errors+=(
  "play|--from|play --from"
  "play|--from|play --from 99"
  "play|--from|play --from 0:5"
  "play|--from|play --from 1:00"
  "play|--from|play --from -3"
  "play|--from|play --from 12s"
  "play|--from|play --from slot:64"
  "play|--from|play --from slot:x"
  "play|--from|play --loop 2-3 --from 0:20"  # outside the loop
  "play|--loop|play --loop"
  "play|--loop|play --loop 5-3"
  "play|--loop|play --loop 0-64"
  "play|--loop|play --loop 1:4"
  "play|--watch|play --watch"  # the shipped song has no file to watch
  "play|b.song|play a.song b.song"
)
for c in "${usage_errors[@]}"; do
  IFS='|' read -r command word rest <<<"$c"
  read -ra args <<<"$rest"
  name="${args[*]:-no arguments}"
  check "$name" 2 "$synth" "${args[@]}"
  expect "$name: nothing on stdout" [ ! -s out.txt ]
  first=$(head -n 1 err.txt)
  expect "$name: starts with synth:" [ "${first:0:7}" = "synth: " ]
  expect "$name: names $word" grep -qF -- "$word" <<<"$first"
  expect "$name: one message line" [ "$(grep -c '^synth: ' err.txt)" -eq 1 ]
  [ "$command" = synth ] && usage="usage: synth <command>" || usage="usage: synth $command "
  expect "$name: then the usage of $command" [ "$(sed -n 2p err.txt | cut -c1-${#usage})" = "$usage" ]
done
expect "no partial files from usage errors" [ -z "$(ls -A | grep -v '\.txt$')" ]

# Values at the edges of what is accepted, read as decimal counts; a
# repeated option keeps its last value.
frame_cases=(
  "1|1"
  "2506752|2506752"
  "010|10"
  "0007|7"
  "3 --frames 5|5"
)
for c in "${frame_cases[@]}"; do
  value=${c%%|*}
  frames=${c#*|}
  read -ra extra <<<"$value"
  check "--frames $value" 0 "$synth" render --format f32 -o frames.f32 --frames "${extra[@]}"
  expect "--frames $value renders $frames frames" [ "$(stat -c %s frames.f32)" -eq $((frames * 8)) ]
  expect "--frames $value says so" grep -q "^  frames  *$frames " out.txt
  rm -f frames.f32
done
check "bench --runs 1 --threads 1" 0 "$synth" bench --runs 1 --threads 1
expect "bench runs once" grep -q "^fast path, 1 thread (1 runs)" out.txt
expect "bench times the fast path only" [ "$(grep -c "^reference path\|threads (" out.txt)" -eq 0 ]
check "bench --threads 3" 0 "$synth" bench --runs 2 --threads 3
for t in "1 thread" "2 threads" "3 threads"; do
  expect "bench times $t" grep -q "^fast path, $t (2 runs)" out.txt
done
expect "bench reports the speed-up" grep -qE "^  speed-up on 3 threads +[0-9.]+ +[0-9.]+ +[0-9.]+  x" out.txt
expect "bench compares the threads' frames" grep -q "frames  *identical" out.txt
check "bench --reference" 0 "$synth" bench --reference --runs 1 --threads 2
expect "bench --reference times the reference path" grep -q "^reference path (1 runs)" out.txt
expect "bench --reference gives the ratio" grep -qE "^  reference / 2 threads +[0-9.]+" out.txt
expect "bench --reference compares frames" grep -q "frames  *identical" out.txt

# Every thread count and the reference path give the same bytes.
check "render --reference" 0 "$synth" render --reference --frames 30000 --format f32 -o ref.f32
for t in 1 2 3 8; do
  check "render --threads $t" 0 "$synth" render --threads $t --frames 30000 --format f32 -o threads.f32
  expect "render --threads $t gives the reference's bytes" cmp -s threads.f32 ref.f32
done

# Export, check, and render the exported image.
mkdir default && (cd default && "$synth" export >out.txt)
expect "export names its file shipped.syn" [ -s default/shipped.syn ]
expect "export says so" grep -q "^shipped song -> shipped.syn: [0-9]* bytes" default/out.txt
check "export" 0 "$synth" export -o song.syn
expect "export -o writes the default image" cmp -s song.syn default/shipped.syn
check "check image" 0 "$synth" check song.syn
expect "summary lists 17 programs" [ "$(grep -c ' units ' out.txt)" -eq 17 ]
check "check shipped" 0 "$synth" check
check "render image" 0 "$synth" render song.syn --frames 4096 --format f32 -o image.f32
check "render shipped" 0 "$synth" render --frames 4096 --format f32 -o shipped.f32
expect "f32 holds 8 bytes a frame" [ "$(stat -c %s image.f32)" -eq 32768 ]
expect "image renders like the shipped song" cmp -s image.f32 shipped.f32
check "render wav" 0 "$synth" render song.syn --frames 4096
expect "default name from the song" [ -s song.wav ]
expect "summary names the output" grep -q "song.syn -> song.wav" out.txt
expect "wav is RIFF float" [ "$(head -c 4 song.wav)" = RIFF ]

# Song texts: disasm writes one, asm turns it back into the same image, and
# every command reads either form, told apart by content, not by name.
check "disasm to stdout" 0 "$synth" disasm song.syn
expect "disasm prints the text" grep -q "^track 15$" out.txt
cp out.txt printed.song
check "disasm -o" 0 "$synth" disasm song.syn -o shipped.song
expect "disasm -o writes what it prints" cmp -s shipped.song printed.song
check "asm" 0 "$synth" asm shipped.song
expect "asm names its image after the text" cmp -s shipped.syn song.syn
expect "asm says so" grep -q "^shipped.song -> shipped.syn: [0-9]* bytes" out.txt
check "check text" 0 "$synth" check shipped.song
tail -n +2 out.txt >text_summary.txt
"$synth" check song.syn | tail -n +2 >image_summary.txt
expect "check prints the same summary for text and image" cmp -s text_summary.txt image_summary.txt
expect "the spare tracks are one warning" grep -q "^shipped.song:[0-9]*:1: warning: tracks 5 to 15 never" err.txt
# MIDI files out and in: the shipped song's notes come back from its MIDI
# file into a song text that assembles. A broken MIDI file fails naming its
# byte and writes nothing; a note that cannot be placed is a warning, which
# --strict makes an error.
check "export a MIDI file" 0 "$synth" export shipped.song -o shipped.midi
expect "the .midi extension chooses MIDI" [ "$(head -c 4 shipped.midi)" = MThd ]
check "import a MIDI file" 0 "$synth" import shipped.midi --instruments shipped.song -o back.song
expect "import says so" grep -q "^shipped.midi -> back.song: [0-9]* bytes" out.txt
check "the imported song assembles" 0 "$synth" asm back.song -o back.syn
printf 'MThd\0\0\0\6\0\1\0\1\0\140MTrk\0\0\0\100\0\220\074\144' >broken.mid
check "import a broken MIDI file" 1 "$synth" import broken.mid --instruments shipped.song
expect "the broken MIDI file's byte is named" \
  grep -q "^synth: import: broken.mid: byte 22: a chunk of 64 bytes" err.txt
expect "nothing written for a broken MIDI file" [ -z "$(ls broken.song* 2>/dev/null)" ]
# A note above the highest: MIDI note 120.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\014\0\220\170\144\140\200\170\0\0\377\057\0' >high.mid
check "import with a warning" 0 "$synth" import high.mid --instruments shipped.song
expect "the warning names time, channel and note" \
  grep -q "^synth: import: warning: high.mid: 0:00.000 (row 0), channel 0, MIDI note 120: " err.txt
expect "import names its song after the MIDI file" [ -s high.song ]
rm high.song
check "import --strict with a warning" 1 "$synth" import high.mid --instruments shipped.song --strict
expect "nothing written under --strict" [ -z "$(ls high.song* 2>/dev/null)" ]

# The song's timing as JSON: every note the disassembled text's rows start,
# on the track and at the tick its order list puts it, ending where the
# track's next non-hold row comes, read here from the text independently of
# the tool; and the sections where the sounding tracks change.
sed 's/^track 0$/track 0 lead/' shipped.song >named.song
check "export --format sync" 0 "$synth" export named.song --format sync
cp out.txt sync.json
expect "sync goes to stdout, and is JSON alone" python3 -c 'import json,sys; json.load(open(sys.argv[1]))' sync.json
cat >sync_check.py <<'PY'
import json, re, sys

sync = json.load(open(sys.argv[1]))
text = open(sys.argv[2]).read().splitlines()
errors = []
def fail(message):
    errors.append(message)

patterns, orders, current, section = {}, {}, None, None
for line in text:
    m = re.match(r"pattern (\S+)$", line)
    if m:
        section, current = "pattern", m.group(1)
        patterns[current] = []
        continue
    m = re.match(r"track (\d+)", line)
    if m:
        section, current = "track", int(m.group(1))
        continue
    if re.match(r"\S", line):
        section = None
    elif section == "pattern" and line.strip():
        patterns[current] += line.split()
    elif section == "track" and line.strip().startswith("order "):
        orders[current] = orders.get(current, "") + " " + line.strip()[6:]

def expand(tokens):
    out = []
    while tokens:
        t = tokens.pop(0)
        if t == "(":
            inner = expand(tokens)
            close = tokens.pop(0)
            out += inner * int(close[2:])
        elif t.startswith(")"):
            tokens.insert(0, t)
            return out
        else:
            name, _, count = t.partition("*")
            out += [name] * int(count or 1)
    return out

slots, per_tick = sync["slots"], sync["samplesPerTick"]
def is_hold(word): return word == "---"
def is_release(word): return word.startswith("=")

expected = {}
for track in range(16):
    order = orders.get(track, "p0*%d" % slots)
    names = expand(re.findall(r"\(|\)\*\d+|[^\s()]+", order))
    if len(names) != slots:
        fail("track %d: %d slots in its order, not %d" % (track, len(names), slots))
    rows = [w for name in names for w in patterns[name]]
    notes, open_note = [], None
    for tick, word in enumerate(rows):
        if is_hold(word):
            continue
        if open_note is not None:
            open_note[1] = tick
            open_note = None
        if not is_release(word):
            open_note = [tick, len(rows), word]
            notes.append(open_note)
    if notes:
        expected[track] = notes

listed = {t["track"]: t for t in sync["tracks"]}
if sorted(listed) != sorted(set(expected) | {0}):
    fail("tracks %s, expected %s" % (sorted(listed), sorted(set(expected) | {0})))
for track, notes in expected.items():
    got = listed.get(track, {"notes": []})["notes"]
    if len(got) != len(notes):
        fail("track %d: %d notes, expected %d" % (track, len(got), len(notes)))
    for g, (start, end, word) in zip(got, notes):
        if (g["start"]["tick"], g["end"]["tick"], g["note"]) != (start, end, word):
            fail("track %d: note %s from %d to %d, expected %s from %d to %d" %
                 (track, g["note"], g["start"]["tick"], g["end"]["tick"], word, start, end))
        for place in (g["start"], g["end"]):
            tick = place["tick"]
            if (place["slot"], place["row"], place["frame"]) != (tick // 16, tick % 16, tick * per_tick):
                fail("track %d: place %s does not agree with its tick" % (track, place))
            if abs(place["seconds"] - tick * per_tick / 44100) > 1e-9:
                fail("track %d: place %s: wrong seconds" % (track, place))

sounding = [set() for _ in range(slots)]
for track, notes in expected.items():
    for start, end, _ in notes:
        for slot in range(start // 16, (end - 1) // 16 + 1):
            sounding[slot].add(track)
want = [(s, sorted(sounding[s])) for s in range(slots) if s == 0 or sounding[s] != sounding[s - 1]]
got = [(s["slot"], s["tracks"]) for s in sync["sections"]]
if got != want:
    fail("sections %s, expected %s" % (got, want))
if listed[0]["name"] != "lead" or listed.get(1, {}).get("name") is not None:
    fail("track names: %s, %s" % (listed[0]["name"], listed.get(1, {}).get("name")))
if sync["frames"] != slots * 16 * per_tick:
    fail("frames %d" % sync["frames"])
for e in errors[:10]:
    print(e)
sys.exit(1 if errors else 0)
PY
check "sync lists every note the rows start, where they start and end" 0 \
  python3 sync_check.py sync.json named.song
sed 's/^/  /' out.txt | head -n 10
expect "the shipped song has notes on its first five tracks" \
  python3 -c 'import json,sys; t=json.load(open(sys.argv[1]))["tracks"]; sys.exit(sum(len(x["notes"]) > 0 for x in t) != 5)' sync.json
check "export -o x.json" 0 "$synth" export named.song -o x.json
expect "the .json extension chooses sync" cmp -s x.json sync.json
expect "export -o x.json says so" grep -q "^named.song -> x.json: [0-9]* bytes" out.txt
printf 'pattern p0\n  C-3 --- XYZ\n' >bad-sync.song
check "export --format sync of a bad song" 1 "$synth" export bad-sync.song -o bad.json
expect "the bad song's error is located" grep -q "^bad-sync.song:2:[0-9]*: error: " err.txt
expect "nothing written for a bad song" [ -z "$(ls bad.json* 2>/dev/null)" ]

cp shipped.song text-named.syn
cp song.syn image-named.song
check "a text named .syn" 0 "$synth" render text-named.syn --frames 4096 --format f32 -o t.f32
check "an image named .song" 0 "$synth" render image-named.song --frames 4096 --format f32 -o i.f32
expect "both render the shipped song" cmp -s t.f32 shipped.f32
expect "both render the shipped song" cmp -s i.f32 shipped.f32
check "export a text as C++" 0 "$synth" export shipped.song -o tables.h
expect "a .h gets a header" grep -q "^namespace shipped {" tables.h
check "export --format cpp --name" 0 "$synth" export --format cpp --name demo -o tables.txt
expect "--name names the namespace" grep -q "^namespace demo {" tables.txt

# Pictures: a PNG of the asked size, an SVG, and the default name from the song.
check "plot png" 0 "$synth" plot -o plot.png --width 800 --height 600
expect "plot writes a PNG" [ "$(od -An -tx1 -N8 plot.png | tr -d ' \n')" = 89504e470d0a1a0a ]
expect "plot png is 800x600" [ "$(od -An -tx1 -j16 -N8 plot.png | tr -d ' \n')" = 0000032000000258 ]
expect "plot says so" grep -q "^shipped song -> plot.png: 800x600 PNG, [0-9]* bytes" out.txt
check "plot svg" 0 "$synth" plot shipped.song -o plot.svg
expect "plot writes an SVG of the default size" grep -q '<svg [^>]*width="1600px" height="1000px"' plot.svg
mkdir plotted && (cd plotted && "$synth" plot ../song.syn >out.txt)
expect "plot names its picture after the song" [ -s plotted/song.png ]
check "plot to an unwritable path" 1 "$synth" plot -o /nonexistent/dir/plot.png
expect "plot names the unwritable path" grep -q "^synth: plot: /nonexistent/dir/plot.png: cannot create: " err.txt

# Libraries a command opens when it starts (cairo for plot, SDL for play):
# one that cannot be loaded is named with the loader's reason, before any
# render, and nothing is left behind.
mkdir broken-libs && : >broken-libs/libcairo.so.2 && : >broken-libs/libSDL2-2.0.so.0
check "plot without a loadable cairo" 1 env LD_LIBRARY_PATH="$PWD/broken-libs" "$synth" plot -o nolib.png
expect "plot names the library it cannot load" \
  grep -q "^synth: plot: cannot load cairo: .*libcairo.so.2: file too short" err.txt
expect "plot without cairo leaves no picture" [ -z "$(ls nolib.png* 2>/dev/null)" ]
if $has_play; then
  check "play without a loadable SDL" 1 env LD_LIBRARY_PATH="$PWD/broken-libs" "$synth" play </dev/null
  expect "play names the library it cannot load" \
    grep -q "^synth: play: cannot load SDL: .*libSDL2-2.0.so.0: file too short" err.txt
  expect "play without SDL: how to render instead" \
    grep -q "; to hear the song, render it to a file: synth render -o shipped.wav$" err.txt
  # No sound device: said as such, with SDL's reason after it, never SDL's
  # reason alone (which may read "No such file or directory", as if the song
  # were missing).
  check "play without a sound device" 1 env SDL_AUDIODRIVER=no-such-driver "$synth" play song.syn </dev/null
  expect "play without a sound device: one line" [ "$(wc -l <err.txt)" -eq 1 ]
  expect "play without a sound device says so" \
    grep -q "^synth: play: no sound device could be opened (SDL: .*); to hear the song, render it to a file: synth render song.syn -o song.wav$" err.txt
fi

# A broken text: every fault at its line and column, exit 1, nothing written.
sed -e 's/^  Oscillator transpose=64 detune=64 phase=0 colour=128/  Oscilator transpose=64 detune=64 phase=0 colour=128/' \
  -e 's/^  Filter frequency=48 resonance=88/  Filter frequency=48 resonance=300/' shipped.song >broken.song
line=$(grep -n "^  Oscilator" broken.song | cut -d: -f1)
for command in "asm broken.song -o broken.syn" "check broken.song" "render broken.song -o broken.wav"; do
  read -ra args <<<"$command"
  check "$command" 1 "$synth" "${args[@]}"
  expect "$command: the misspelt unit at its place" \
    grep -q "^broken.song:$line:3: error: unknown unit 'Oscilator'; did you mean 'Oscillator'?" err.txt
  expect "$command: the value at its place" grep -q "^broken.song:[0-9]*:33: error: 'resonance' takes 0..255, got 300" err.txt
  expect "$command: the source line and a caret" grep -q "^ *| *\^~~~~~~~~$" err.txt
done
expect "nothing written for a broken text" [ -z "$(ls broken.syn* broken.wav* 2>/dev/null)" ]
expect "a broken text sums up" grep -q "^synth: render: broken.song: not a valid song ([0-9]* errors)$" err.txt
printf 'SYNSONG\0\1\2' >binary.bin
check "neither form" 1 "$synth" check binary.bin
expect "neither form said" grep -q "^binary.bin: neither a song image" err.txt
expect "neither form: the command's last word" grep -q "^synth: check: binary.bin: not a valid song (1 error)$" err.txt

# Formats by the output's extension; an unknown one is refused before any
# work, and leaves nothing.
for f in wav flac ogg f32; do
  check "render -o x.$f" 0 "$synth" render --frames 4410 -o "fmt.$f"
  expect "x.$f written" [ -s "fmt.$f" ]
done
expect "a WAV by its name" [ "$(head -c 4 fmt.wav)" = RIFF ]
expect "a FLAC by its name" [ "$(head -c 4 fmt.flac)" = fLaC ]
expect "an Ogg by its name" [ "$(head -c 4 fmt.ogg)" = OggS ]
expect "raw frames by their name" [ "$(stat -c %s fmt.f32)" -eq 35280 ]
# Two renders of a song are the same file in every format: no time of
# writing in a WAV (its clock ticks in seconds, hence the wait), one fixed
# stream number in an Ogg, whose pages still check.
sleep 1.1
for f in wav flac ogg f32; do
  check "render -o x.$f again" 0 "$synth" render --frames 4410 -o "again.$f"
  expect "x.$f: two renders, one file" cmp -s "fmt.$f" "again.$f"
done
if command -v ogginfo >/dev/null; then
  ogginfo fmt.ogg >ogginfo.txt 2>&1
  expect "the Ogg's pages are whole" bash -c '! grep -q WARNING ogginfo.txt'
  expect "the Ogg's stream number is ours" grep -q "serial: 746e7973" ogginfo.txt
  expect "the Ogg plays its frames" grep -q "Playback length: 0m:00.100s" ogginfo.txt
fi
check "render --format over the name" 0 "$synth" render --frames 4410 --format f32 -o fmt.data
expect "--format decides" [ "$(stat -c %s fmt.data)" -eq 35280 ]
for name in song.mp3 song; do
  check "render -o $name" 1 "$synth" render --frames 10 -o "$name"
  expect "render -o $name: the extension named" grep -q "^synth: render: $name: .*render writes .wav, .flac, .ogg, .f32" err.txt
  expect "render -o $name: nothing written" [ ! -e "$name" ]
done

# Solo and mute by number or by a song text's track name; stems from one
# render, one file per sounding track, the global instrument and the mix.
check "render --solo by name" 0 "$synth" render shipped.song --solo 1,4 --frames 4096 --format f32 -o solo.f32
check "render --mute by number" 0 "$synth" render shipped.song --mute 0,2,3 --frames 4096 --format f32 -o mute.f32
expect "solo 1,4 is mute 0,2,3 (of the tracks that sound)" cmp -s solo.f32 mute.f32
expect "a solo is not the mix" bash -c '! cmp -s solo.f32 shipped.f32'
check "render --solo unknown name" 1 "$synth" render shipped.song --solo drums -o none.wav
expect "the unknown name is named" grep -q "'drums' is neither a track number 0..15 nor a track's name" err.txt
check "render --mute 16" 1 "$synth" render --mute 16 -o none.wav
expect "no file for a bad track list" [ ! -e none.wav ]
sed -e 's/^track 0$/track 0 lead/' -e 's/^track 1$/track 1 kick/' shipped.song >named.song
check "render --stems" 0 "$synth" render named.song --stems stems --frames 40000 --format f32
expect "stems named after the tracks" [ "$(cd stems && ls | tr '\n' ' ')" = "00-lead.f32 01-kick.f32 02.f32 03.f32 04.f32 global.f32 mix.f32 " ]
"$synth" render named.song --frames 40000 --format f32 -o first.f32 >/dev/null
expect "the stems' mix is the render's" cmp -s stems/mix.f32 first.f32
check "render --stems on one thread" 0 "$synth" render named.song --stems stems1 --frames 40000 --format f32 --threads 1
for f in 00-lead 01-kick 02 03 04 global mix; do
  expect "stem $f alike on one thread and on two" cmp -s stems/$f.f32 stems1/$f.f32
done
check "render --stems into a file" 1 "$synth" render --stems song.syn --frames 10
expect "stems into a file: said" grep -q "song.syn" err.txt

# Levels: per track and for the mix, with the loudness.
check "check --levels" 0 "$synth" check --levels
expect "levels of each sounding track" [ "$(grep -cE '^    track [0-9]+ +[-+]' out.txt)" -eq 5 ]
expect "levels of the mix" grep -qE '^    mix +[-+][0-9.]+ +[-+][0-9.]+ ' out.txt
expect "the loudness" grep -qE '^  loudness +-?[0-9.]+ LUFS integrated' out.txt

# Tracks that a song text leaves out have no program and never sound:
# check leaves them out of its programs and names every silent track with
# its reason; --solo and --mute warn of them (the exit code unchanged).
cat >silences.song <<'SONG'
pattern beat C-3 --- === ===  === === === ===  === === === ===  === === === ===
pattern rest === === === ===  === === === ===  === === === ===  === === === ===
track 0 lead
  order beat*64
  Envelope
  Oscillator
  StackOp operation=multiply
  Pan
  Output
track 1 idle
  order rest*64
  Envelope
  Oscillator
  StackOp operation=multiply
  Pan
  Output
track 2 unheard
  order beat*64
  Envelope
  Oscillator
  StackOp operation=multiply
  StackOp operation=pop
global
  Accumulate
  Output
SONG
check "check a song with silent tracks" 0 "$synth" check silences.song
expect "only the tracks with units among the programs" \
  [ "$(grep -oE '^    (track [0-9]+|global) ' out.txt | sed 's/^ *//; s/ *$//' | tr '\n' '|')" = "track 0|track 1|track 2|global|" ]
expect "the empty tracks named" grep -q "^  silent tracks     3 to 15 (their programs are empty)$" out.txt
expect "the track without notes named" grep -q "^                    1 (it plays no note)$" out.txt
expect "the track without an Output named" grep -q "^                    2 (it never reaches the mix)$" out.txt
check "render --solo of tracks that never sound" 0 "$synth" render silences.song --solo idle,7 --mute 2 --frames 100 -o silent.f32
for warning in "--solo: track 1 'idle' never sounds (it plays no note)" \
  "--solo: track 7 never sounds (its program is empty)" \
  "--mute: track 2 'unheard' never sounds (it never reaches the mix)"; do
  expect "render warns: $warning" grep -qxF -- "synth: render: $warning" err.txt
done
expect "render warns once per track" [ "$(grep -c '^synth: render: ' err.txt)" -eq 3 ]
check "render --solo of a sounding track" 0 "$synth" render silences.song --solo lead --frames 100 -o lead.f32
expect "no warning for a track that sounds" bash -c '! grep -q "^synth: " err.txt'
if $has_play; then
  check "play --solo of an empty track" 1 env LD_LIBRARY_PATH="$PWD/broken-libs" "$synth" play silences.song --solo 9 </dev/null
  expect "play warns before it starts" grep -qx "synth: play: --solo: track 9 never sounds (its program is empty)" err.txt
fi

if $has_play; then
  # A track list that the song cannot satisfy fails before any sound.
  check "play --solo unknown name" 1 "$synth" play --solo drums
  expect "play: the unknown name is named" grep -q "^synth: play: --solo: 'drums' is neither" err.txt
fi

# Bad input exits 1 with a message naming the file.
check "missing song" 1 "$synth" check nothere.syn
expect "missing song named" grep -q "^synth: check: nothere.syn: cannot open: " err.txt
head -c 100 song.syn > short.syn
check "truncated song" 1 "$synth" check short.syn
expect "truncated song named" grep -q "^short.syn: " err.txt
check "render truncated" 1 "$synth" render short.syn -o never.wav
expect "nothing written for a bad song" [ ! -e never.wav ]

# Output that cannot be written: exit 1, no file, no leftovers.
check "unwritable path" 1 "$synth" render --frames 10 -o /nonexistent/dir/out.wav
expect "unwritable path named" grep -q "^synth: render: /nonexistent/dir/out.wav: cannot create: " err.txt
mkdir ro && chmod 500 ro
if [ "$(id -u)" -ne 0 ]; then
  check "read-only folder" 1 "$synth" render --frames 10 -o ro/out.wav
fi
expect "no partial files" [ -z "$(ls -A ro)" ]

# Names that are not plain files: a device or a pipe is written in place
# (a file renamed over /dev/null would take its name, as root), a link keeps
# being a link to the file it names, and a folder is refused up front.
mkfifo out.fifo
timeout 60 cat out.fifo >from-fifo.f32 &
reader=$!
check "render into a FIFO" 0 "$synth" render --frames 1000 --format f32 -o out.fifo
wait "$reader"
expect "the FIFO stays a FIFO" [ -p out.fifo ]
expect "the frames come through the FIFO" [ "$(stat -c %s from-fifo.f32)" -eq 8000 ]
# A null device of the test's own, so that a fault here cannot break the
# machine's /dev/null.
if [ "$(id -u)" -eq 0 ] && mknod null.dev c 1 3 2>/dev/null; then
  check "render into a character device" 0 "$synth" render --frames 10 --format f32 -o null.dev
  expect "the device stays a device" [ -c null.dev ]
  rm -f null.dev
fi
: >real.f32
ln -s real.f32 link.f32
check "render through a link" 0 "$synth" render --frames 10 --format f32 -o link.f32
expect "the link stays a link" [ -L link.f32 ]
expect "the file it names holds the frames" [ "$(stat -c %s real.f32)" -eq 80 ]
mkdir folder.wav
check "render onto a folder" 1 "$synth" render --frames 10 -o folder.wav
expect "a folder is named as such" grep -q "folder.wav: cannot write: Is a directory" err.txt
rm -f out.fifo from-fifo.f32 real.f32 link.f32 && rmdir folder.wav

# A full disk: the render fails and leaves nothing under either name.
if [ "$(id -u)" -eq 0 ] && mkdir full && mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
  check "full disk" 1 "$synth" render --frames 100000 -o full/out.wav
  expect "full disk reported" grep -qi "no space" err.txt
  expect "full disk leaves nothing" [ -z "$(ls -A full)" ]
  umount full
fi

# A sound that blows up: check warns at the unit's line and column and exits
# 0, or 1 with --strict (as asm and render do); an image is warned of by
# track and unit. The render says from when its mix went bad, from its own
# stats, and which command names the track to blame; render --stems and
# check --levels name it. Peaks print in a form one can read.
cat >boom.song <<'SONG'
pattern a C-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---
track 0 lead
  order a*64
  Envelope
  Oscillator
  StackOp operation=multiply
  Pan
  Output
track 1 boom
  order a*64
  Envelope
  Oscillator
  StackOp operation=multiply
  Filter frequency=200 resonance=10
  Pan
  Output
global
  Accumulate
  Output
SONG
check "check a Filter that blows up" 0 "$synth" check boom.song
expect "the warning is at the Filter's frequency" \
  grep -q "^boom.song:14:20: warning: this Filter is unstable at frequency=200" err.txt
expect "one warning" [ "$(grep -c ': warning: ' err.txt)" -eq 1 ]
check "check --strict of it" 1 "$synth" check --strict boom.song
expect "--strict says why" grep -qx "synth: check: boom.song: 1 warning, which --strict makes errors" err.txt
check "asm --strict of it" 1 "$synth" asm --strict boom.song -o strict.syn
expect "asm --strict writes nothing" [ ! -e strict.syn ]
check "asm of it" 0 "$synth" asm boom.song -o boom.syn
check "check the image" 0 "$synth" check boom.syn
expect "the image's warning names track and unit" \
  grep -q "^boom.syn: track 1 unit 3 (Filter): warning: this Filter is unstable" err.txt
check "render --strict of it" 1 "$synth" render --strict boom.song --format f32 -o strict.f32
expect "render --strict writes nothing" [ ! -e strict.f32 ]
check "render of it" 0 "$synth" render boom.song --format f32 -o boom.f32
expect "render says how much of the mix clamps, from when, and where to look further" \
  grep -qE "^synth: render: warning: the mix clamps [0-9]+ of 2506752 frames \(9[0-9]\.[0-9]%\), from 0:00\.0 \(slot 0, row 0\)(; [0-9]+ of them not finite, from [0-9:.]+ \(slot [0-9]+, row [0-9]+\))?; \`synth check --levels boom.song\` names the tracks to blame$" err.txt
expect "render warns once" [ "$(grep -c '^synth: render: ' err.txt)" -eq 1 ]
expect "render blames no track itself" bash -c '! grep -q "goes bad on its own" err.txt'
expect "render prints the peak readably" grep -qE "^  left +peak (not finite|[0-9.]+e\+[0-9]+)," out.txt
check "render --stems of it" 0 "$synth" render boom.song --format f32 --stems boom-stems
expect "render --stems names the track too" grep -q "^synth: render: warning: track 1 'boom' goes bad" err.txt
check "check --levels of it" 0 "$synth" check --levels boom.song
expect "check --levels names the track, from when" \
  grep -q "^synth: check: warning: track 1 'boom' goes bad on its own: beyond full scale from 0:00.0 (slot 0, row 0)" err.txt
expect "check --levels does not blame the other track" bash -c '! grep -q "track 0 .*goes bad" err.txt'
check "check --levels --strict of a mix gone bad" 1 "$synth" check --levels --strict boom.syn
# The shipped song has no warnings, but its mix clamps 18% of its frames:
# --strict fails the render after writing it.
check "render --strict of a mix that goes bad" 1 "$synth" render --strict --format f32 -o loud.f32
expect "--strict names the mix" grep -qx "synth: render: shipped song: the mix went bad, which --strict makes an error" err.txt
expect "the shipped song's warning: how much, from when, where to look further" grep -qxF \
  'synth: render: warning: the mix clamps 460469 of 2506752 frames (18.3%), from 0:00.0 (slot 0, row 0); `synth check --levels` names the tracks to blame' err.txt
expect "the file is written all the same" [ -s loud.f32 ]
# A song without warnings is left alone by --strict, and a mix that does not
# go bad is not reported.
grep -v "^  Filter" boom.song >clean.song
check "check --strict of a clean song" 0 "$synth" check --strict clean.song
expect "a clean song has no warnings" [ ! -s err.txt ]
check "render --strict of a clean song" 0 "$synth" render --strict clean.song --frames 4096 -o clean.f32
expect "a clean render warns of nothing" [ ! -s err.txt ]
expect "a clean render prints plain peaks" grep -qE "^  left +peak [0-9]\.[0-9]{4}, 0 samples clamped" out.txt

# --version, of the tool and of each command (manual page generators ask a
# command for it): one line, the release and the commit the build came from.
for args in "--version" "render --version" "check --version" "help --version"; do
  read -ra words <<<"$args"
  check "$args" 0 "$synth" "${words[@]}"
  expect "$args: one line" [ "$(wc -l <out.txt)" -eq 1 ]
  expect "$args: release and commit" \
    grep -Eq '^synth [0-9]+\.[0-9]+\.[0-9]+ \(commit ([0-9a-f]{7,}|unknown)\)$' out.txt
done
check "render --version --frames 0" 0 "$synth" render --version --frames 0
expect "--version before a mistake still answers" grep -q '^synth ' out.txt
check "render --help" 0 "$synth" render --help
expect "render's help lists --version" grep -q -- '--version' out.txt
expect "render's usage line leaves --version out" bash -c '! head -n 1 out.txt | grep -q -- --version'

# An interrupted render leaves nothing behind. The reference path renders
# for seconds, so the interrupt lands mid-render (the fast path may be done
# before it).
# interrupt ARGS...: runs synth with ARGS and interrupts it 0.3 s in; the
# exit code of the interrupted run is left in $interrupted.
interrupt() {
  "$synth" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 0.3
  kill -INT $pid
  wait $pid
  interrupted=$?
}
interrupt render --reference -o interrupted.wav
expect "interrupt exits non-zero" [ $interrupted -ne 0 ]
expect "interrupt leaves nothing" [ -z "$(ls interrupted.wav* 2>/dev/null)" ]
# Stems keep a file open per stem from before the render: all of them go.
# On one thread the shipped song's stems take well over a second.
interrupt render --stems interrupted-stems --threads 1 --format f32
expect "interrupted stems exit non-zero" [ $interrupted -ne 0 ]
expect "interrupted stems leave no file" [ -z "$(ls -A interrupted-stems 2>/dev/null)" ]

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
