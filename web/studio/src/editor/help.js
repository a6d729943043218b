// What the editor knows of the language, from the module's unit table and
// the reference text: units with their parameters, the statements, the
// clock settings, the chord shapes and the Store targets.
import {
  chordShapes,
  clockSettings,
  findRow,
  findSection,
  splitReference,
  statementReference,
  storeTargets,
  unitReference,
} from './reference.js';

export function buildKnowledge(units = [], reference = '') {
  const sections = splitReference(reference ?? '');
  const unitMap = new Map();
  for (const unit of units) {
    const ref = unitReference(sections, unit.name);
    const params = unit.parameters.map((p) => ({ ...p, ref: ref?.params.get(p.name.toLowerCase()) ?? null }));
    // Parameters the language adds to a unit (Pan's place) are in the
    // reference's table only.
    for (const [name, row] of ref?.params ?? []) {
      if (!params.some((p) => p.name.toLowerCase() === name)) {
        params.push({ name: row.name, form: 'text', default: null, values: [], ref: row });
      }
    }
    unitMap.set(unit.name.toLowerCase(), { ...unit, parameters: params, ref });
  }
  return {
    sections,
    units: unitMap,
    statements: statementReference(sections),
    clock: clockSettings(sections),
    chords: chordShapes(sections),
    store: storeTargets(sections),
  };
}

export function findUnit(knowledge, name) {
  return knowledge.units.get(String(name).toLowerCase()) ?? null;
}

export function findParameter(unit, name) {
  const wanted = String(name).toLowerCase();
  return unit?.parameters.find((p) => p.name.toLowerCase() === wanted) ?? null;
}

// A parameter's value as the text writes it: the name of a named value.
export function valueText(param, value) {
  if (value === null || value === undefined) return null;
  const named = param.values?.find((v) => v.value === value);
  return named ? named.name : String(value);
}

export function defaultText(param) {
  if (param.default === null || param.default === undefined) {
    if (param.ref?.default) return param.ref.default.replace(/`/g, '');
    return 'none: must be given';
  }
  return valueText(param, param.default);
}

export function limitText(param) {
  switch (param.limit) {
    case 'range':
      return `${param.least}..${param.most}`;
    case 'named':
      return 'one of ' + param.values.map((v) => v.name).join(', ');
    case 'one-bit-of':
      return 'exactly one of its choice bits, others may join';
    case 'any':
      return param.form === 'store-word' ? 'a word and its flags' : '0..255';
    default:
      return param.ref?.range ?? '';
  }
}

// The reference's row for a named value of a unit's parameter, outside the
// parameter table: [{header, cell}] pairs.
export function valueRow(knowledge, unit, name) {
  const ref = unit?.ref;
  if (!ref) return null;
  const found = findRow(ref.section, name, ref.table);
  if (!found) return null;
  return found.table.header.map((header, i) => ({ header, cell: found.row[i] ?? '' }));
}

// A row of the pattern rows table ('---', '===').
export function rowReference(knowledge, word) {
  const found = findRow(findSection(knowledge.sections, 'Patterns'), word);
  if (!found) return null;
  return found.table.header.map((header, i) => ({ header, cell: found.row[i] ?? '' }));
}

// ---- notes

const SEMITONE = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };
const NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];

// A note name's byte (24 + 12 × octave + semitone, ± 1 for # or b), its
// MIDI number (byte − 12) and its frequency; null for no note.
export function parseNote(text) {
  const m = /^([A-Ga-g])([-#b]?)([0-8])$/.exec(text);
  if (!m) return null;
  const accidental = m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0;
  const byte = 24 + 12 * Number(m[3]) + SEMITONE[m[1].toLowerCase()] + accidental;
  if (byte > 127) return null;
  return { name: text, byte, midi: byte - 12, frequency: noteFrequency(byte) };
}

export function noteFrequency(byte) {
  return 440 * 2 ** ((byte - 81) / 12);
}

// The name a byte's note is written with, sharps for black keys; null for
// bytes without one.
export function noteName(byte) {
  if (byte < 24 || byte > 127) return null;
  return NAMES[(byte - 24) % 12] + Math.floor((byte - 24) / 12);
}

export function frequencyText(hz) {
  return hz >= 1000 ? `${Math.round(hz).toLocaleString('en')} Hz` : `${Number(hz.toPrecision(4))} Hz`;
}
