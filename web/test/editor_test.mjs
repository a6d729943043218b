// The studio editor's pure parts: the tokenizer, diagnostics' columns as
// offsets, the reference's sections, the song scan, completion contexts
// and hover help. Plain node; exits 1 on a failure.
//   node web/test/editor_test.mjs
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Text } from '@codemirror/state';

import { completionContext, completionOptions } from '../studio/src/editor/complete.js';
import { buildKnowledge, noteName, parseNote } from '../studio/src/editor/help.js';
import { hoverAt } from '../studio/src/editor/hover.js';
import { songStreamParser, startState, tokenizeLine } from '../studio/src/editor/language.js';
import { cellName, findSection, splitReference } from '../studio/src/editor/reference.js';
import {
  columnToIndex,
  indexToColumn,
  scanSong,
  sectionOf,
  statementAt,
  toEditorDiagnostics,
  trackAt,
} from '../studio/src/editor/song_text.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const reference = readFileSync(join(root, 'docs', 'language.md'), 'utf8');

let failures = 0;
function check(ok, what, got) {
  if (!ok) {
    failures++;
    console.error(`FAIL ${what}${got === undefined ? '' : `: got ${JSON.stringify(got)}`}`);
  }
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// A few unit types in the shape synth_units() gives them.
const scaled = (name, value) => ({ name, form: 'scaled', default: value, limit: 'any', least: 0, most: 0, values: [] });
const units = [
  {
    name: 'Envelope',
    takes: 0,
    leaves: 1,
    parameters: [scaled('attack', 0), scaled('decay', 64), scaled('gain', 128)],
  },
  {
    name: 'Oscillator',
    takes: 0,
    leaves: 1,
    parameters: [
      scaled('transpose', 64),
      scaled('gain', 128),
      {
        name: 'flags',
        form: 'bits',
        default: 1,
        limit: 'one-bit-of',
        least: 0,
        most: 0,
        values: [
          { name: 'sine', value: 1 },
          { name: 'pulse', value: 4 },
          { name: 'low-frequency', value: 16 },
        ],
      },
    ],
  },
  {
    name: 'StackOp',
    takes: 1,
    leaves: 1,
    parameters: [
      {
        name: 'operation',
        form: 'choice',
        default: null,
        limit: 'any',
        least: 0,
        most: 0,
        values: [
          { name: 'add', value: 2 },
          { name: 'multiply', value: 3 },
        ],
      },
    ],
  },
  {
    name: 'Store',
    takes: 1,
    leaves: 1,
    parameters: [
      scaled('amount', 128),
      {
        name: 'word',
        form: 'store-word',
        default: null,
        limit: 'range',
        least: 0,
        most: 435,
        values: [
          { name: 'add', value: 16384 },
          { name: 'pop', value: 32768 },
        ],
      },
    ],
  },
  {
    name: 'Distortion',
    takes: 1,
    leaves: 1,
    parameters: [{ ...scaled('drive', 64), limit: 'range', least: 1, most: 127 }],
  },
  { name: 'Pan', takes: 1, leaves: 2, parameters: [] },
  { name: 'Output', takes: 2, leaves: 0, parameters: [scaled('gain', 128), scaled('aux', 0)] },
];

const parser = songStreamParser(units);
const knowledge = buildKnowledge(units, reference);

const SHORT = {
  keyword: 'kw',
  propertyName: 'prop',
  operator: 'op',
  number: 'num',
  'variableName.definition': 'def',
  variableName: 'name',
  labelName: 'label',
  punctuation: 'punct',
  typeName: 'unit',
};

// Tokens with a style, of each line of a text read in order.
function styled(text) {
  let state = startState();
  return text.split('\n').map((line) => {
    const result = tokenizeLine(parser, line, state);
    state = result.state;
    return result.tokens
      .filter((t) => t.type)
      .map((t) => `${t.type === 'comment' ? '#' : t.text}/${SHORT[t.type] ?? t.type}`)
      .join(' ');
  });
}

// ---- the tokenizer

{
  const song = [
    'clock bpm=120 rows=4   # a comment',
    'pattern verse  C-3 --- ===  =200 Bb2 c4 C#3 0 # rest',
    '  F-3:maj7 A-3+C-4+E-4 BB3',
    'delays 7344 0*25',
    'instrument pluck',
    '  osc: Oscillator flags=pulse+low-frequency gain=0x80',
    '  Store amount=96 word=osc.phase-modulation+pop',
    '  ENVELOPE Attack=0',
    '  Pan pan=-0.3',
    '  Oscilator gain=1',
    'track 4-7 pad plays pluck',
    '  order intro*4 (verse chorus)+7*2 riff-12',
    '',
    'global',
    '  Output',
  ].join('\n');
  // Each token as text/type, types shortened; a comment as '#'.
  const expected = [
    'clock/kw bpm/prop =/op 120/num rows/prop =/op 4/num #/comment',
    'pattern/kw verse/def C-3/note ---/hold ===/release =200/release Bb2/note c4/note C#3/note ' +
      '0/num #/comment',
    'F-3/note :maj7/chord A-3/note +/op C-4/note +/op E-4/note',
    'delays/kw 7344/num 0/num */op 25/num',
    'instrument/kw pluck/def',
    'osc/label :/punct Oscillator/unit flags/prop =/op pulse/atom +/op low-frequency/atom ' +
      'gain/prop =/op 0x80/num',
    'Store/unit amount/prop =/op 96/num word/prop =/op osc/label ./punct phase-modulation/atom ' +
      '+/op pop/atom',
    'ENVELOPE/unit Attack/prop =/op 0/num',
    'Pan/unit pan/prop =/op -0.3/num',
    'gain/prop =/op 1/num',
    'track/kw 4/num -/op 7/num pad/def plays/kw pluck/name',
    'order/kw intro/name */op 4/num (/paren verse/name chorus/name )/paren +/op 7/num */op 2/num ' +
      'riff-12/name',
    '',
    'global/kw',
    'Output/unit',
  ];
  const got = styled(song);
  expected.forEach((want, i) => check(got[i] === want, `tokens of line ${i + 1}`, got[i]));

  // Every character of a line belongs to exactly one token.
  for (const line of song.split('\n')) {
    const { tokens } = tokenizeLine(parser, line, startState('program'));
    check(tokens.map((t) => t.text).join('') === line, `tokens cover ${JSON.stringify(line)}`);
  }
}

// ---- columns and offsets

{
  // 'x 😀 y': the emoji is one character but two UTF-16 units.
  const line = 'x \u{1F600} y';
  const cases = [
    [1, 0],
    [3, 2],
    [4, 4],
    [5, 5],
    [6, 6],
    [40, 6],
  ];
  for (const [column, index] of cases) {
    check(columnToIndex(line, column) === index, `column ${column} of the emoji line`, columnToIndex(line, column));
    if (column <= 6) {
      const back = indexToColumn(line, index);
      check(back === column, `index ${index} of the emoji line`, back);
    }
  }

  const doc = Text.of(['pattern x', 'a \u{1F600}\u{1F600} Oscilator z', 'end']);
  const line2 = doc.line(2);
  const diagnostics = toEditorDiagnostics(doc, [
    { line: 2, column: 6, end: 15, severity: 'error', message: 'unknown unit' },
    { line: 0, column: 0, end: 0, severity: 'warning', message: 'the whole file' },
    { line: 2, column: 17, end: 17, severity: 'note', message: 'at the end' },
    { line: 3, column: 2, end: 2, severity: 'error', message: 'no width' },
    { line: 9, column: 1, end: 2, severity: 'error', message: 'past the last line' },
  ]);
  const d = diagnostics[0];
  const marked = doc.sliceString(d.from, d.to);
  check(marked === 'Oscilator', 'a span after two non-BMP characters', marked);
  check(d.severity === 'error' && d.message === 'unknown unit', 'severity and message kept');
  const [, whole, atEnd, noWidth, past] = diagnostics;
  check(whole.from === 0 && whole.to === doc.line(1).to, 'line 0 marks the first line', whole);
  check(atEnd.severity === 'info', 'a note is shown as info');
  const lastCharacter = atEnd.to === line2.to && atEnd.from === line2.to - 1;
  check(lastCharacter, 'a mark at the line end takes the last character', atEnd);
  const under = doc.sliceString(noWidth.from, noWidth.to);
  check(under === 'n', 'a mark of no width takes the character under it', under);
  check(past.from >= doc.line(3).from && past.to <= doc.length, 'a line past the end stays in the text', past);
}

// ---- the reference

{
  const sections = splitReference(
    [
      '## One',
      'First paragraph',
      'goes on.',
      '',
      '```',
      '## not a heading',
      '```',
      '',
      '| Parameter | Range | Default | Meaning |',
      '|---|---|---|---|',
      '| `a` | 0..9 | 1 | the a |',
      '',
      '### Two',
      'Text.',
    ].join('\n'),
  );
  const titles = [...sections.keys()];
  check(same(titles, ['one', 'two']), 'headings inside code blocks are no sections', titles);
  const one = findSection(sections, 'One');
  check(one.blocks[0].text === 'First paragraph goes on.', 'a paragraph joins its lines', one.blocks[0]);
  check(same(one.blocks[1].rows, [['`a`', '0..9', '1', 'the a']]), 'a table without its rule row', one.blocks[1].rows);
  check(cellName('`tick=`') === 'tick=' && cellName('plain') === 'plain', 'cell names');

  const envelope = knowledge.units.get('envelope').ref;
  check(/^Loudness over time/.test(envelope.intro[0]), "the Envelope's opening paragraph", envelope.intro[0]);
  check(envelope.params.get('attack')?.default === '0', "the Envelope's attack row", envelope.params.get('attack'));
  const settings = knowledge.clock.map((s) => s.name);
  check(same(settings, ['tick', 'slots', 'bpm', 'rows']), 'the clock settings', settings);
  check(same(knowledge.chords.find((c) => c.name === 'maj7')?.semitones, [0, 4, 7, 11]), 'the maj7 shape');
  const oscillatorWords = knowledge.store.words.get('oscillator') ?? [];
  const word4 = oscillatorWords.some((w) => w.name === 'phase-modulation' && w.index === 4);
  check(word4, "the Oscillator's word 4", oscillatorWords);
  const outputs = knowledge.store.outputs;
  check(same(outputs, ['aux-left', 'aux-right', 'main-left', 'main-right']), 'the output words', outputs);
  const pan = knowledge.units.get('pan').parameters;
  check(pan.length === 1 && pan[0].name === 'pan', "Pan's place comes from the reference alone", pan);
  const trackForms = knowledge.statements.get('track');
  check(trackForms?.length === 3, 'the three forms of a track statement', trackForms);
}

// ---- notes

{
  const cases = [
    ['C-0', 24],
    ['A-4', 81],
    ['c4', 72],
    ['Bb3', 70],
    ['F#2', 54],
    ['Cb0', 23],
    ['G-8', 127],
    ['G#8', null],
    ['BB3', null],
    ['H-1', null],
    ['C-9', null],
  ];
  for (const [text, byte] of cases) {
    const note = parseNote(text);
    check((note?.byte ?? null) === byte, `the byte of ${text}`, note);
  }
  check(parseNote('A-4').midi === 69 && Math.abs(parseNote('A-4').frequency - 440) < 1e-9, 'A-4 is MIDI 69 at 440 Hz');
  check(noteName(72) === 'C-4' && noteName(70) === 'A#3' && noteName(23) === null, 'note names of bytes');
}

// ---- the scan and the cursor's track

const song = [
  '# a song', // 1
  'pattern verse C-3 --- --- ---', // 2
  '  --- --- --- ---', // 3
  'instrument pluck', // 4
  '  env: Envelope', // 5
  '  osc: Oscillator', // 6
  'instrument unused', // 7
  '  Envelope', // 8
  'track 3 lead', // 9
  '  order verse*64', // 10
  '  Envelope', // 11
  'track 4-7 pad plays pluck', // 12
  '  order verse*64', // 13
  'global', // 14
  '  Output', // 15
  'track 20', // 16
];
const lines = song;
const statements = scanSong(lines);

{
  const spans = statements.map((s) => `${s.kind}@${s.line}-${s.last}`).join(' ');
  const wanted =
    'none@1-1 pattern@2-3 instrument@4-6 instrument@7-8 track@9-11 track@12-13 global@14-15 track@16-16';
  check(spans === wanted, 'statements and their lines', spans);
  check(same([...statements[2].labels.keys()], ['env', 'osc']), "an instrument's labels");
  const group = statements[5];
  const groupRead = group.plays === 'pluck' && group.name === 'pad' && group.lastTrack === 7;
  check(groupRead, 'a voice group playing an instrument', group);
  const tracks = [
    [1, null],
    [3, null],
    [5, 4], // the instrument's first player
    [8, null], // played by no track
    [9, 3],
    [10, 3],
    [11, 3],
    [13, 4],
    [15, null],
    [16, null], // no such track
  ];
  for (const [line, track] of tracks) {
    const got = trackAt(statements, line);
    check(got === track, `the track at line ${line}`, got);
  }
}

// ---- completion

function contextAt(line, lineNumber) {
  const cursor = line.indexOf('|');
  const text = line.replace('|', '');
  return completionContext(parser, text, cursor, sectionOf(statementAt(statements, lineNumber)));
}

function optionsAt(line, lineNumber) {
  const ctx = contextAt(line, lineNumber);
  const text = line.replace('|', '');
  return ctx ? completionOptions(knowledge, ctx, { statements, lineNumber, lineText: text }).map((o) => o.label) : [];
}

{
  const cases = [
    // [line with the cursor as |, line number it stands on, kind, partial]
    ['  Env|', 11, 'lineStart', 'Env'],
    ['  osc: Osc|', 11, 'unit', 'Osc'],
    ['  Oscillator fl|', 11, 'param', 'fl'],
    ['  Oscillator flags=pu|', 11, 'value', 'pu'],
    ['  Oscillator flags=pulse+|', 11, 'value', ''],
    ['  Store word=o|', 5, 'value', 'o'],
    ['  Store word=osc.pha|', 5, 'value', 'pha'],
    ['  Oscillator gain=1|', 11, null],
    ['  Oscillator # fl|', 11, null],
    ['  order (ver|', 10, 'pattern', 'ver'],
    ['  order verse*|', 10, null],
    ['track 4-7 pad plays pl|', 12, 'instrument', 'pl'],
    ['track 4-7 pad p|', 12, 'plays', 'p'],
    ['pattern new|', 2, null],
    ['  --- C|', 3, 'row', 'C'],
    ['  C-4:ma|', 3, 'chord', 'ma'],
    ['clock bp|', 1, 'clock', 'bp'],
  ];
  for (const [line, lineNumber, kind, partial] of cases) {
    const ctx = contextAt(line, lineNumber);
    const ok = (ctx?.kind ?? null) === kind && (kind === null || ctx.partial === partial);
    check(ok, `the context of ${JSON.stringify(line)}`, ctx && { kind: ctx.kind, partial: ctx.partial });
  }

  const options = [
    ['  Oscillator gain=64 |', 11, (o) => o.includes('flags') && o.includes('transpose') && !o.includes('gain')],
    ['  Oscillator flags=pulse+|', 11, (o) => o.includes('low-frequency')],
    ['  StackOp operation=|', 11, (o) => same(o, ['add', 'multiply'])],
    ['  Store word=|', 5, (o) => o.includes('env.') && o.includes('osc.') && o.includes('main-left')],
    ['  Store word=osc.|', 5, (o) => o.includes('phase-modulation') && !o.includes('gain-modulation')],
    ['  Store word=env.level+|', 5, (o) => same(o, ['add', 'pop'])],
    ['  order |', 10, (o) => same(o, ['verse'])],
    ['track 4-7 pad plays |', 12, (o) => same(o, ['pluck', 'unused'])],
    ['  --- Bb|', 3, (o) => o.includes('Bb3') && !o.includes('B-3')],
    ['  C-4:|', 3, (o) => o.includes('maj7') && o.includes('sus4')],
    ['  |', 11, (o) => o.includes('track') && o.includes('Envelope')],
    ['  |', 3, (o) => o.includes('pattern') && !o.includes('Envelope')],
  ];
  for (const [line, lineNumber, ok] of options) {
    const got = optionsAt(line, lineNumber);
    check(ok(got), `the options at ${JSON.stringify(line)}`, got);
  }
}

// ---- hover

{
  const doc = { lines: [...lines], statements };
  const at = (lineNumber, text, word) => {
    doc.lines[lineNumber - 1] = text;
    return hoverAt(knowledge, parser, doc, lineNumber, text.indexOf(word));
  };
  const unit = at(11, '  Oscillator flags=pulse gain=64', 'Oscillator');
  const listed = unit?.blocks.some((b) => b.includes('<code>transpose</code> = 64'));
  check(/^Oscillator/.test(unit?.title) && listed, "a unit's help names its parameters with their defaults", unit);
  check(unit.blocks[0].includes('sound source'), "a unit's help opens with the reference's paragraph", unit.blocks[0]);
  const param = at(11, '  Oscillator flags=pulse gain=64', 'gain');
  const meaning = /factor on the output/.test(param?.blocks[0]) && param.blocks[1].includes('128');
  check(meaning, "a parameter's meaning and default", param);
  const drive = at(11, '  Distortion drive=64', 'drive');
  check(drive && drive.blocks.at(-1).includes('1..127'), "a parameter's limits", drive);
  const value = at(11, '  StackOp operation=multiply', 'multiply');
  const row = value?.title.endsWith('3') && value.blocks[0].includes('wave times an envelope');
  check(row, "a named value's row", value);
  const note = at(3, '  --- C-4 --- ---', 'C-4');
  check(note && note.title === 'C-4: byte 72, MIDI 60', "a note's byte and MIDI number", note);
  const hold = at(3, '  --- C-4 --- ---', '---');
  check(hold && hold.blocks[0].includes('nothing changes'), 'a hold from the rows table', hold);
  const word = at(5, '  Store word=osc.phase-modulation', 'phase-modulation');
  check(word && word.title.includes('word 4 of Oscillator'), "a Store target's word", word);
  const bytes = [
    ['60', 'C-3, MIDI 48'],
    ['1', 'a hold'],
    ['200', 'a release'],
    ['20', 'a note without a name, MIDI 8'],
  ];
  for (const [byte, what] of bytes) {
    const help = at(3, `  --- ${byte}`, byte);
    check(help && help.blocks[0].startsWith(what), `a row written as byte ${byte}`, help);
  }
  check(at(11, '  Oscillator gain=64', '64') === null, 'a parameter value has no help');
  const unitLine = at(11, '  StackOp', 'StackOp');
  const names = unitLine?.blocks.at(-1).includes('add multiply');
  check(names, "a unit's help lists a parameter's named values", unitLine);
}

if (failures) {
  console.error(`${failures} failed`);
  process.exit(1);
}
console.log('editor: all passed');
