// Hover help: what the word under the pointer is, from the unit table and
// the reference. Gives {from, to, title, blocks} with blocks as HTML.
import {
  defaultText,
  findParameter,
  findUnit,
  frequencyText,
  limitText,
  noteFrequency,
  noteName,
  parseNote,
  rowReference,
  valueRow,
} from './help.js';
import { startState, tokenizeLine } from './language.js';
import { inlineHtml } from './reference.js';
import { definedNames, sectionOf, statementAt } from './song_text.js';

const code = (text) => `<code>${inlineHtml(text)}</code>`;

function rowBlock(pairs) {
  return pairs
    .filter((p) => p.cell)
    .map((p) => `<b>${inlineHtml(p.header)}</b>: ${inlineHtml(p.cell)}`)
    .join('<br>');
}

function parameterLine(param) {
  const parts = [`${code(param.name)} = ${inlineHtml(defaultText(param))}`];
  const limits = param.values?.length
    ? param.values.map((v) => v.name).join(' ')
    : param.ref?.range || limitText(param);
  if (limits) parts.push(`<span class="cm-song-limits">${inlineHtml(limits)}</span>`);
  return parts.join(' ');
}

export function unitHelp(knowledge, name) {
  const unit = findUnit(knowledge, name);
  if (!unit) return null;
  const blocks = (unit.ref?.intro ?? []).map(inlineHtml);
  if (unit.parameters.length) {
    blocks.push(unit.parameters.map(parameterLine).join('<br>'));
  } else {
    blocks.push('No parameters.');
  }
  return {
    title: `${unit.name}: takes ${unit.takes}, leaves ${unit.leaves}`,
    blocks,
  };
}

export function parameterHelp(knowledge, unitName, name) {
  const unit = findUnit(knowledge, unitName);
  const param = findParameter(unit, name);
  if (!param) return null;
  const blocks = [];
  if (param.ref?.meaning) blocks.push(inlineHtml(param.ref.meaning));
  const facts = [`<b>Default</b>: ${inlineHtml(defaultText(param))}`];
  const limits = limitText(param);
  if (limits) facts.push(`<b>Takes</b>: ${inlineHtml(limits)}`);
  if (param.ref?.range && param.ref.range !== limits) {
    facts.push(`<b>Range</b>: ${inlineHtml(param.ref.range)}`);
  }
  if (param.values?.length) {
    facts.push(`<b>Values</b>: ${param.values.map((v) => `${code(v.name)} ${v.value}`).join(', ')}`);
  }
  blocks.push(facts.join('<br>'));
  return { title: `${unit.name} ${param.name}`, blocks };
}

// A row written as a byte: the note it is, or what else it does.
function byteHelp(text) {
  const byte = Number(text);
  if (!Number.isInteger(byte) || byte > 255) return null;
  let what;
  if (byte === 0 || byte >= 128) what = 'a release';
  else if (byte === 1) what = 'a hold';
  else if (byte < 24) what = `a note without a name, MIDI ${byte - 12}`;
  else what = `${noteName(byte)}, MIDI ${byte - 12}, ${frequencyText(noteFrequency(byte))}`;
  return { title: `byte ${byte}`, blocks: [inlineHtml(what)] };
}

export function noteHelp(text) {
  const note = parseNote(text);
  if (!note) return null;
  return {
    title: `${text}: byte ${note.byte}, MIDI ${note.midi}`,
    blocks: [frequencyText(note.frequency)],
  };
}

function keywordHelp(knowledge, word) {
  const lower = word.toLowerCase();
  let rows = knowledge.statements.get(lower) ?? [];
  if (lower === 'plays') {
    rows = [...knowledge.statements.values()].flat().filter((r) => /\bplays\b/.test(r.form));
  }
  if (!rows.length) return null;
  return {
    title: lower,
    blocks: rows.map((r) => {
      const parts = [code(r.form), inlineHtml(r.starts)];
      if (r.follows) parts.push('then ' + inlineHtml(r.follows));
      return parts.join(': ');
    }),
  };
}

function valueHelp(knowledge, unitName, paramName, name) {
  const unit = findUnit(knowledge, unitName);
  const param = findParameter(unit, paramName);
  const value = param?.values?.find((v) => v.name.toLowerCase() === name.toLowerCase());
  if (!value) return null;
  const blocks = [];
  const row = valueRow(knowledge, unit, value.name);
  if (row) blocks.push(rowBlock(row));
  return { title: `${unit.name} ${param.name}=${value.name}: ${value.value}`, blocks };
}

function storeWordHelp(knowledge, statement, label, name) {
  const target = statement.labels.get(label);
  if (!target) return null;
  const words = knowledge.store.words.get(target.type.toLowerCase()) ?? [];
  const word = words.find((w) => w.name.toLowerCase() === name.toLowerCase());
  if (!word) return null;
  const unit = findUnit(knowledge, target.type);
  const row = unit ? valueRow(knowledge, unit, word.name) : null;
  return {
    title: `${label}.${word.name}: word ${word.index} of ${target.type}`,
    blocks: row ? [rowBlock(row)] : [],
  };
}

// The help for the word at UTF-16 index `index` of line `lineNumber` (1-based).
//   doc: {lines: [text], statements}
export function hoverAt(knowledge, parser, doc, lineNumber, index, side = 1) {
  const lineText = doc.lines[lineNumber - 1] ?? '';
  const statement = statementAt(doc.statements, lineNumber);
  const section = sectionOf(statement);
  const { tokens } = tokenizeLine(parser, lineText, startState(section));
  const token = tokens.find(
    (t) => (t.from < index && index < t.to) || (side >= 0 ? t.from === index : t.to === index),
  );
  if (!token || !token.type) return null;
  const help = tokenHelp(knowledge, token, doc, statement);
  return help ? { from: token.from, to: token.to, ...help } : null;
}

function tokenHelp(knowledge, token, doc, statement) {
  const { type, text, before } = token;
  switch (type) {
    case 'typeName':
      return unitHelp(knowledge, text);
    case 'propertyName':
      if (before.kind === 'clock') {
        const setting = knowledge.clock.find((s) => s.name.toLowerCase() === text.toLowerCase());
        if (!setting) return null;
        const said = `${inlineHtml(setting.takes)}: ${inlineHtml(setting.means)}`;
        return { title: `clock ${setting.name}=`, blocks: [said] };
      }
      return parameterHelp(knowledge, before.unit, text);
    case 'note':
      return noteHelp(text);
    case 'number':
      return before.kind === 'row' ? byteHelp(text) : null;
    case 'keyword':
      return keywordHelp(knowledge, text);
    case 'atom':
      if (before.label) return storeWordHelp(knowledge, statement, before.label, text);
      return valueHelp(knowledge, before.unit, before.param, text);
    case 'chord': {
      const shape = knowledge.chords.find((c) => c.name === text.slice(1));
      if (!shape) return null;
      return { title: `chord ${shape.name}: ${shape.semitones.join(' ')}`, blocks: [inlineHtml(shape.example)] };
    }
    case 'hold':
    case 'release': {
      const row = rowReference(knowledge, text.startsWith('=') && text !== '===' ? '=N' : text);
      return row ? { title: text, blocks: [rowBlock(row)] } : null;
    }
    case 'variableName': {
      const names = definedNames(doc.statements);
      const found = before.kind === 'order' ? names.patterns.get(text) : names.instruments.get(text);
      if (!found) return null;
      const header = code(doc.lines[found.line - 1].trim());
      return { title: `${found.kind} ${found.name}`, blocks: [`line ${found.line}: ${header}`] };
    }
    case 'labelName': {
      const target = statement.labels.get(text);
      return target ? { title: `${text}: ${target.type}`, blocks: [`line ${target.line}`] } : null;
    }
    default:
      return null;
  }
}
