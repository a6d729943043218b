// What the editor reads from a song text without the module: where the
// statements are, the names they define, and where a diagnostic's columns
// (characters, counted from 1) fall in CodeMirror's UTF-16 offsets.
import { KEYWORDS } from './language.js';

// The UTF-16 index in `text` of character column `column` (1-based, code
// points); columns past the end give the line's length.
export function columnToIndex(text, column) {
  let index = 0;
  for (let c = 1; c < column && index < text.length; c++) {
    const code = text.charCodeAt(index);
    index += code >= 0xd800 && code <= 0xdbff && index + 1 < text.length ? 2 : 1;
  }
  return index;
}

// The character column (1-based) of UTF-16 index `index` in `text`.
export function indexToColumn(text, index) {
  let column = 1;
  for (let i = 0; i < index && i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < index) i++;
    column++;
  }
  return column;
}

const SEVERITY = { error: 'error', warning: 'warning', note: 'info' };

// The module's diagnostics as CodeMirror's: [{from, to, severity, message}].
// `doc` is a CodeMirror Text. Line 0 (the file as a whole) marks the first
// line; a mark of no width takes the character under it, or, at the end of
// the line, the character before it.
export function toEditorDiagnostics(doc, list) {
  const out = [];
  for (const d of list ?? []) {
    const number = Math.min(Math.max(d.line | 0, 0), doc.lines);
    const line = doc.line(Math.max(number, 1));
    let from;
    let to;
    if (number === 0) {
      from = line.from;
      to = line.to;
    } else {
      from = line.from + columnToIndex(line.text, d.column ?? 1);
      to = line.from + columnToIndex(line.text, Math.max(d.end ?? d.column ?? 1, d.column ?? 1));
      if (to === from) {
        if (to < line.to) to = line.from + columnToIndex(line.text, (d.column ?? 1) + 1);
        else if (from > line.from) from = line.from + columnToIndex(line.text, (d.column ?? 1) - 1);
      }
    }
    out.push({
      from,
      to,
      severity: SEVERITY[d.severity] ?? 'error',
      message: String(d.message ?? ''),
    });
  }
  return out;
}

const NAME = '[A-Za-z_][A-Za-z0-9_-]*';
const HEADER = new RegExp(`^\\s*(${KEYWORDS.join('|')})(?=\\s|#|$)`, 'i');
const WORD = `(?:\\s+(${NAME}))?`;
const TRACK = new RegExp(`^\\s*track\\s+(\\d+)(?:\\s*-\\s*(\\d+))?${WORD}${WORD}${WORD}`, 'i');
const NAMED = new RegExp(`^\\s*\\w+\\s+(${NAME})`);
const LABEL = new RegExp(`^\\s*(${NAME})\\s*:\\s*(${NAME})`);

function uncommented(line) {
  const m = /(^|\s)#/.exec(line);
  return m ? line.slice(0, m.index + m[1].length) : line;
}

// The statements of a song text, in order, each with the lines it covers
// (1-based, first to last) and what it defines:
//   { kind, line, last, name, first, lastTrack, plays, labels: Map(label → {type, line}) }
// kind is 'none' for lines before the first statement.
export function scanSong(lines) {
  const statements = [];
  let current = { kind: 'none', line: 1, last: 0, labels: new Map() };
  statements.push(current);
  for (let i = 0; i < lines.length; i++) {
    const number = i + 1;
    const text = uncommented(lines[i]);
    const header = HEADER.exec(text);
    if (header && header[1].toLowerCase() !== 'order') {
      current.last = number - 1;
      const kind = header[1].toLowerCase();
      current = { kind, line: number, last: number, name: '', labels: new Map() };
      if (kind === 'track') {
        const m = TRACK.exec(text);
        if (m) {
          current.first = Number(m[1]);
          current.lastTrack = m[2] !== undefined ? Number(m[2]) : current.first;
          const words = [m[3], m[4], m[5]].filter(Boolean);
          const at = words.findIndex((w) => w.toLowerCase() === 'plays');
          if (at === -1) {
            current.name = words[0] ?? '';
          } else {
            current.name = at > 0 ? words[0] : '';
            current.plays = words[at + 1] ?? '';
          }
        }
      } else if (kind === 'pattern' || kind === 'instrument') {
        current.name = NAMED.exec(text)?.[1] ?? '';
      }
      statements.push(current);
      continue;
    }
    current.last = number;
    if (current.kind === 'track' || current.kind === 'instrument' || current.kind === 'global') {
      const label = LABEL.exec(text);
      if (label && !current.labels.has(label[1])) {
        current.labels.set(label[1], { type: label[2], line: number });
      }
    }
  }
  current.last = Math.max(current.last, lines.length);
  return statements;
}

// The statement that line `number` (1-based) belongs to.
export function statementAt(statements, number) {
  let lo = 0;
  let hi = statements.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (statements[mid].line <= number) lo = mid;
    else hi = mid - 1;
  }
  return statements[lo];
}

// The section a line continues, as the tokenizer names it.
export function sectionOf(statement) {
  switch (statement?.kind) {
    case 'pattern':
      return 'pattern';
    case 'track':
    case 'instrument':
    case 'global':
      return 'program';
    case 'delays':
      return 'delays';
    default:
      return 'none';
  }
}

// The names a song defines: {patterns, instruments, tracks} as
// Map(name → statement), first definition kept.
export function definedNames(statements) {
  const names = { patterns: new Map(), instruments: new Map(), tracks: new Map() };
  for (const s of statements) {
    const into = { pattern: names.patterns, instrument: names.instruments, track: names.tracks }[s.kind];
    if (into && s.name && !into.has(s.name)) into.set(s.name, s);
  }
  return names;
}

// The track whose sound line `number` is part of: a track's (or a voice
// group's first track's) header and program, or an instrument's, through the
// first track that plays it. Null elsewhere.
export function trackAt(statements, number) {
  const s = statementAt(statements, number);
  let track = null;
  if (s.kind === 'track') track = s.first ?? null;
  if (s.kind === 'instrument' && s.name) {
    track = statements.find((t) => t.kind === 'track' && t.plays === s.name)?.first ?? null;
  }
  return track !== null && track >= 0 && track <= 15 ? track : null;
}
