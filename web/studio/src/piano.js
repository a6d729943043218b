// The piano: two octaves on screen, the computer keyboard and any MIDI
// input, all playing through onNote(midi, on). A note sounds once however
// many of them hold it, and is released when the last lets go, so that
// nothing is left hanging when sources overlap.
//
// The computer keyboard plays only while enabled (the page turns it off
// while the editor has focus, whose keys are text) and never from a text
// field. Keys are read by their place (event.code), not their letter:
//   Z S X D C V G B H N J M   the low octave, C to B
//   Q 2 W 3 E R 5 T 6 Y 7 U   the octave above
//   Up, + / Down, -           the octaves up or down
const LOW_ROW = ['KeyZ', 'KeyS', 'KeyX', 'KeyD', 'KeyC', 'KeyV', 'KeyG', 'KeyB', 'KeyH', 'KeyN',
  'KeyJ', 'KeyM'];
const HIGH_ROW = ['KeyQ', 'Digit2', 'KeyW', 'Digit3', 'KeyE', 'KeyR', 'Digit5', 'KeyT', 'Digit6',
  'KeyY', 'Digit7', 'KeyU'];
const KEY_OFFSETS = new Map([...LOW_ROW.map((code, i) => [code, i]),
  ...HIGH_ROW.map((code, i) => [code, 12 + i])]);
const KEY_LABELS = 'ZSXDCVGBHNJMQ2W3ER5T6Y7U';
const OCTAVE_UP = new Set(['ArrowUp', 'Equal', 'NumpadAdd']);
const OCTAVE_DOWN = new Set(['ArrowDown', 'Minus', 'NumpadSubtract']);

const NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
const BLACK = new Set([1, 3, 6, 8, 10]);
const KEYS = 24;
// The octave of the lowest key: C-1 (MIDI 0) to C-8, as the song's notes
// name them (MIDI 60 is C-4).
const LOWEST_OCTAVE = -1;
const HIGHEST_OCTAVE = 8;

const noteName = (midi) => `${NAMES[midi % 12]}${Math.floor(midi / 12) - 1}`;

// A text field's keys are its own.
const typing = (target) => target instanceof Element &&
  (target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') !== null);

const STYLE = `
.piano { display: inline-flex; flex-direction: column; gap: 4px; font: 12px sans-serif;
  user-select: none; -webkit-user-select: none; touch-action: none; }
.piano-bar { display: flex; gap: 8px; align-items: center; }
.piano-bar button { font: inherit; padding: 0 6px; }
.piano-keys { position: relative; display: flex; height: 84px; }
.piano-white, .piano-black { box-sizing: border-box; border: 1px solid #555; border-radius: 0 0 3px 3px;
  display: flex; align-items: flex-end; justify-content: center; padding-bottom: 3px; }
.piano-white { width: 24px; height: 100%; background: #f4f4f4; color: #888; }
.piano-black { position: absolute; top: 0; width: 16px; height: 58%; background: #222; color: #aaa;
  z-index: 1; }
.piano-white.piano-on { background: #8cc4ff; }
.piano-black.piano-on { background: #3a7fd0; }
.piano-off .piano-label { visibility: hidden; }
`;

function addStyle() {
  if (document.getElementById('piano-style')) return;
  const style = document.createElement('style');
  style.id = 'piano-style';
  style.textContent = STYLE;
  document.head.append(style);
}

export function createPiano({ parent, onNote, octave = 3 }) {
  addStyle();
  const root = document.createElement('div');
  root.className = 'piano';
  const bar = document.createElement('div');
  bar.className = 'piano-bar';
  const down = document.createElement('button');
  down.textContent = '−';
  down.title = 'an octave down (Down or -)';
  const range = document.createElement('span');
  const up = document.createElement('button');
  up.textContent = '+';
  up.title = 'an octave up (Up or +)';
  const midiStatus = document.createElement('span');
  bar.append(down, range, up, midiStatus);
  const keyRow = document.createElement('div');
  keyRow.className = 'piano-keys';
  root.append(bar, keyRow);
  parent.append(root);

  let lowest = 12 * (octave + 1);
  let enabled = true;
  const holds = new Map(); // midi -> how many sources hold it
  const keysHeld = new Map(); // event.code -> midi, as struck before any octave shift
  const pointersHeld = new Map(); // pointerId -> midi
  const midiHeld = new Set(); // notes MIDI inputs hold, for all notes off
  const keyElements = [];

  const keyOf = (midi) => keyElements[midi - lowest];
  function show(midi) {
    keyOf(midi)?.classList.toggle('piano-on', (holds.get(midi) ?? 0) > 0);
  }
  function press(midi) {
    if (midi < 0 || midi > 127) return;
    const count = holds.get(midi) ?? 0;
    holds.set(midi, count + 1);
    if (count === 0) onNote(midi, true);
    show(midi);
  }
  function lift(midi) {
    const count = holds.get(midi) ?? 0;
    if (count === 0) return;
    if (count === 1) {
      holds.delete(midi);
      onNote(midi, false);
    } else {
      holds.set(midi, count - 1);
    }
    show(midi);
  }

  // The keys, white ones in a row and black ones over their gaps; each
  // knows its place, and its note follows the octave.
  for (let i = 0; i < KEYS; ++i) {
    const key = document.createElement('div');
    key.dataset.offset = String(i);
    const label = document.createElement('span');
    label.className = 'piano-label';
    label.textContent = KEY_LABELS[i];
    key.append(label);
    keyElements.push(key);
  }
  let whites = 0;
  for (let i = 0; i < KEYS; ++i) {
    const key = keyElements[i];
    if (BLACK.has(i % 12)) {
      key.className = 'piano-black';
      key.style.left = `${whites * 24 - 8}px`;
    } else {
      key.className = 'piano-white';
      ++whites;
    }
    keyRow.append(key);
  }

  function layOut() {
    range.textContent = `${noteName(lowest)}–${noteName(lowest + KEYS - 1)}`;
    keyElements.forEach((key, i) => {
      key.title = noteName(lowest + i);
      key.classList.toggle('piano-on', (holds.get(lowest + i) ?? 0) > 0);
    });
  }
  function shiftOctave(by) {
    const next = Math.floor(lowest / 12) - 1 + by;
    if (next < LOWEST_OCTAVE || next > HIGHEST_OCTAVE) return;
    lowest = 12 * (next + 1);
    layOut();
  }
  down.addEventListener('click', () => shiftOctave(-1));
  up.addEventListener('click', () => shiftOctave(1));
  layOut();

  // The mouse, a pen or fingers: a press strikes, sliding over the keys
  // plays each in turn, letting go releases.
  const noteAt = (event) => {
    const key = document.elementFromPoint(event.clientX, event.clientY)?.closest('[data-offset]');
    return key && keyRow.contains(key) ? lowest + Number(key.dataset.offset) : null;
  };
  keyRow.addEventListener('pointerdown', (event) => {
    const midi = noteAt(event);
    if (midi === null) return;
    event.preventDefault();
    keyRow.setPointerCapture(event.pointerId);
    pointersHeld.set(event.pointerId, midi);
    press(midi);
  });
  keyRow.addEventListener('pointermove', (event) => {
    if (!pointersHeld.has(event.pointerId)) return;
    const midi = noteAt(event);
    const held = pointersHeld.get(event.pointerId);
    if (midi === held) return;
    lift(held);
    if (midi === null) {
      pointersHeld.set(event.pointerId, null);
    } else {
      pointersHeld.set(event.pointerId, midi);
      press(midi);
    }
  });
  const letGo = (event) => {
    if (!pointersHeld.has(event.pointerId)) return;
    const held = pointersHeld.get(event.pointerId);
    pointersHeld.delete(event.pointerId);
    if (held !== null) lift(held);
  };
  keyRow.addEventListener('pointerup', letGo);
  keyRow.addEventListener('pointercancel', letGo);

  function releaseKeys() {
    for (const midi of keysHeld.values()) lift(midi);
    keysHeld.clear();
  }
  function onKeyDown(event) {
    if (!enabled || event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
    if (OCTAVE_UP.has(event.code) || OCTAVE_DOWN.has(event.code)) {
      event.preventDefault();
      shiftOctave(OCTAVE_UP.has(event.code) ? 1 : -1);
      return;
    }
    const offset = KEY_OFFSETS.get(event.code);
    if (offset === undefined) return;
    event.preventDefault();
    if (event.repeat || keysHeld.has(event.code)) return;
    keysHeld.set(event.code, lowest + offset);
    press(lowest + offset);
  }
  function onKeyUp(event) {
    // A key struck before the octave moved releases the note it struck.
    const midi = keysHeld.get(event.code);
    if (midi === undefined) return;
    keysHeld.delete(event.code);
    lift(midi);
  }
  // Keys let go of while the page is in the background never arrive.
  const onBlur = () => releaseKeys();
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', onBlur);

  // MIDI: note on and off from every input, on every channel. Without Web
  // MIDI, or without the user's leave, the piano plays on without it.
  let midiAccess = null;
  function onMidiMessage({ data }) {
    if (data.length < 3) return;
    const kind = data[0] & 0xf0;
    if (kind === 0x90 && data[2] > 0) {
      if (midiHeld.has(data[1])) return;
      midiHeld.add(data[1]);
      press(data[1]);
    } else if (kind === 0x80 || kind === 0x90) {
      if (midiHeld.delete(data[1])) lift(data[1]);
    } else if (kind === 0xb0 && (data[1] === 123 || data[1] === 120)) {
      for (const midi of midiHeld) lift(midi);
      midiHeld.clear();
    }
  }
  function listenToInputs() {
    let count = 0;
    for (const input of midiAccess.inputs.values()) {
      input.onmidimessage = onMidiMessage;
      ++count;
    }
    midiStatus.textContent = `MIDI: ${count} input${count === 1 ? '' : 's'}`;
  }
  if (typeof navigator !== 'undefined' && typeof navigator.requestMIDIAccess === 'function') {
    navigator.requestMIDIAccess().then((access) => {
      midiAccess = access;
      access.onstatechange = listenToInputs;
      listenToInputs();
    }, () => {});
  }

  function releaseAll() {
    for (const midi of [...holds.keys()]) {
      holds.delete(midi);
      onNote(midi, false);
      show(midi);
    }
    keysHeld.clear();
    pointersHeld.clear();
    midiHeld.clear();
  }

  return {
    element: root,
    // Whether the computer keyboard plays; turned off, its notes let go.
    setEnabled(on) {
      enabled = Boolean(on);
      root.classList.toggle('piano-off', !enabled);
      if (!enabled) releaseKeys();
    },
    get enabled() { return enabled; },
    // The octave of the lowest key (3: C3, MIDI 48).
    setOctave(value) { shiftOctave(value - (Math.floor(lowest / 12) - 1)); },
    get octave() { return Math.floor(lowest / 12) - 1; },
    // Every note off, from every source: when the track or the song changes.
    releaseAll,
    destroy() {
      releaseAll();
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
      if (midiAccess) {
        midiAccess.onstatechange = null;
        for (const input of midiAccess.inputs.values()) input.onmidimessage = null;
      }
      root.remove();
    },
  };
}
