// Completion: what may stand where the cursor is, read with the same
// tokenizer that colours the line.
import { startCompletion } from '@codemirror/autocomplete';

import { defaultText, findParameter, findUnit, limitText, parseNote } from './help.js';
import { KEYWORDS, startState, tokenizeLine } from './language.js';
import { definedNames, sectionOf, statementAt } from './song_text.js';

const SEPARATORS = new Set(['operator', 'punctuation', 'paren']);

// What the cursor at UTF-16 index `index` of `lineText` is writing, in a
// line that continues `section`:
//   { kind, from, partial, unit, param, label, joined, section }
// kind: lineStart, unit, param, value, storeTarget, storeWord, storeFlag,
// clock, pattern, instrument, plays, row, chord; null where nothing fits
// (in a comment, a name being defined, a number).
export function completionContext(parser, lineText, index, section) {
  const before = lineText.slice(0, index);
  const { tokens, state } = tokenizeLine(parser, before, startState(section));
  if (tokens.some((t) => t.type === 'comment')) return null;
  const last = tokens.at(-1);
  let ctx = state;
  let from = index;
  let partial = '';
  if (last && last.to === index && last.type === 'chord') {
    return { kind: 'chord', from: last.from + 1, partial: last.text.slice(1), section };
  }
  if (last && last.to === index && last.type === 'number') return null;
  if (last && last.to === index && /\S/.test(last.text) && !SEPARATORS.has(last.type)) {
    ctx = last.before;
    from = last.from;
    partial = last.text;
  }
  const out = { kind: null, from, partial, section };
  Object.assign(out, { unit: ctx.unit, param: ctx.param, label: ctx.label, joined: ctx.joined });
  switch (ctx.kind) {
    case 'start':
      out.kind = 'lineStart';
      break;
    case 'unit':
      if (ctx.step === 'label' || ctx.step === 'type') out.kind = 'unit';
      else if (ctx.step === 'params') out.kind = ctx.inValue ? 'value' : 'param';
      break;
    case 'clock':
      if (!ctx.inValue) out.kind = 'clock';
      break;
    case 'order':
      if (!ctx.expectNumber) out.kind = 'pattern';
      break;
    case 'track':
      if (ctx.step === 'instrument') out.kind = 'instrument';
      else if (ctx.step === 'plays') out.kind = 'plays';
      break;
    case 'row':
      out.kind = 'row';
      break;
    default:
      break;
  }
  return out.kind ? out : null;
}

function noteOptions(partial) {
  const m = /^([A-Ga-g])([-#b]?)$/.exec(partial);
  if (!m) return [];
  const out = [];
  for (let octave = 0; octave <= 8; octave++) {
    const name = `${m[1]}${m[2] || '-'}${octave}`;
    const note = parseNote(name);
    if (!note) continue;
    const detail = `byte ${note.byte}, MIDI ${note.midi}`;
    out.push({ label: name, type: 'constant', detail, boost: -octave });
  }
  return out;
}

function unitOptions(knowledge) {
  return [...knowledge.units.values()].map((u) => ({
    label: u.name,
    type: 'class',
    detail: `takes ${u.takes}, leaves ${u.leaves}`,
    info: u.ref?.intro[0]?.replace(/`/g, '') ?? undefined,
  }));
}

function keywordOptions(knowledge) {
  return KEYWORDS.map((k) => ({
    label: k,
    type: 'keyword',
    detail: knowledge.statements.get(k)?.[0]?.form ?? undefined,
  }));
}

// Parameters with named values open their values' list once '=' is in.
function applyParameter(name, reopen) {
  if (!reopen) return `${name}=`;
  return (view, completion, from, to) => {
    view.dispatch({
      changes: { from, to, insert: `${name}=` },
      selection: { anchor: from + name.length + 1 },
      userEvent: 'input.complete',
    });
    startCompletion(view);
  };
}

// The options for a completion context; `doc` gives the statement the line
// is in ({statements, lineNumber, lineText}).
export function completionOptions(knowledge, ctx, doc) {
  const statements = doc.statements;
  switch (ctx.kind) {
    case 'lineStart': {
      const out = keywordOptions(knowledge);
      if (ctx.section === 'program') out.push(...unitOptions(knowledge));
      if (ctx.section === 'pattern') out.push(...noteOptions(ctx.partial), ...rowWordOptions(knowledge));
      return out;
    }
    case 'unit':
      return unitOptions(knowledge);
    case 'param': {
      const unit = findUnit(knowledge, ctx.unit);
      if (!unit) return [];
      const written = doc.lineText.matchAll(/([A-Za-z_][\w-]*)\s*=/g);
      const given = new Set([...written].map((m) => m[1].toLowerCase()));
      return unit.parameters
        .filter((p) => !given.has(p.name.toLowerCase()) || p.name.toLowerCase() === ctx.partial.toLowerCase())
        .map((p) => ({
          label: p.name,
          type: 'property',
          detail: `default ${defaultText(p)}`,
          info: p.ref?.meaning?.replace(/`/g, '') || limitText(p),
          apply: applyParameter(p.name, p.values?.length > 0 && p.form !== 'store-word'),
        }));
    }
    case 'value': {
      const unit = findUnit(knowledge, ctx.unit);
      const param = findParameter(unit, ctx.param);
      if (!param) return [];
      if (param.form === 'store-word') return storeOptions(knowledge, ctx, doc);
      if (ctx.joined && param.form !== 'bits') return [];
      return (param.values ?? []).map((v) => ({ label: v.name, type: 'enum', detail: String(v.value) }));
    }
    case 'clock':
      return knowledge.clock.map((s) => ({
        label: s.name,
        type: 'property',
        detail: s.takes.replace(/`/g, ''),
        info: s.means.replace(/`/g, ''),
        apply: `${s.name}=`,
      }));
    case 'pattern':
      return [...definedNames(statements).patterns.values()].map((s) => ({
        label: s.name,
        type: 'variable',
        detail: `pattern, line ${s.line}`,
      }));
    case 'instrument':
      return [...definedNames(statements).instruments.values()].map((s) => ({
        label: s.name,
        type: 'variable',
        detail: `instrument, line ${s.line}`,
      }));
    case 'plays':
      return [{ label: 'plays', type: 'keyword', detail: 'an instrument' }];
    case 'row':
      return [...noteOptions(ctx.partial), ...rowWordOptions(knowledge)];
    case 'chord':
      return knowledge.chords.map((c) => ({
        label: c.name,
        type: 'constant',
        detail: c.semitones.join(' '),
      }));
    default:
      return [];
  }
}

function rowWordOptions() {
  return [
    { label: '---', type: 'keyword', detail: 'hold' },
    { label: '===', type: 'keyword', detail: 'release' },
  ];
}

function storeOptions(knowledge, ctx, doc) {
  const unit = findUnit(knowledge, 'Store');
  const word = findParameter(unit, 'word');
  if (ctx.joined) return (word?.values ?? []).map((v) => ({ label: v.name, type: 'enum', detail: 'flag' }));
  const statement = statementAt(doc.statements, doc.lineNumber);
  if (ctx.label) {
    const target = statement.labels.get(ctx.label);
    const names = target ? knowledge.store.words.get(target.type.toLowerCase()) : null;
    return (names ?? []).map((w) => ({ label: w.name, type: 'property', detail: `word ${w.index}` }));
  }
  const out = [...statement.labels].map(([label, target]) => ({
    label: `${label}.`,
    displayLabel: label,
    type: 'variable',
    detail: `${target.type}, line ${target.line}`,
  }));
  for (const name of knowledge.store.outputs) out.push({ label: name, type: 'enum', detail: 'output word' });
  return out;
}

// The CodeMirror completion source.
export function songCompletion(knowledge, parser, scan) {
  return (context) => {
    const { state, pos } = context;
    const line = state.doc.lineAt(pos);
    const statements = scan(state.doc);
    const section = sectionOf(statementAt(statements, line.number));
    const ctx = completionContext(parser, line.text, pos - line.from, section);
    if (!ctx) return null;
    // Lists that open on their own after a mark or a blank.
    const eager = ['value', 'chord', 'pattern', 'instrument'].includes(ctx.kind);
    if (!context.explicit && ctx.partial === '' && !eager) return null;
    const where = { statements, lineNumber: line.number, lineText: line.text };
    const options = completionOptions(knowledge, ctx, where);
    if (!options.length) return null;
    return { from: line.from + ctx.from, options, validFor: /^[\w#.-]*$/ };
  };
}
