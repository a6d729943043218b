// The song language for CodeMirror: a line tokenizer that knows which
// statement a line belongs to. The same tokenizer serves highlighting,
// completion and hover, so the three always read a line alike.
import { StreamLanguage, StringStream } from '@codemirror/language';
import { Tag, tags } from '@lezer/highlight';

export const KEYWORDS = ['clock', 'pattern', 'track', 'instrument', 'global', 'delays', 'order'];

// Row words get tags of their own so that a theme can tell notes, holds
// and releases apart at a glance.
export const songTags = {
  note: Tag.define(tags.string),
  hold: Tag.define(tags.punctuation),
  release: Tag.define(tags.punctuation),
  chord: Tag.define(tags.literal),
};

const NAME = /^[A-Za-z_][A-Za-z0-9_-]*/;
const NUMBER = /^(?:0[xX][0-9a-fA-F]+|-?\d+(?:\.\d+)?)/;
const NOTE = /^[A-Ga-g][-#b]?[0-8](?=[\s+:]|$)/;

// The section a statement keyword opens; 'order' keeps the one it is in.
const SECTION_OF = {
  clock: 'none',
  pattern: 'pattern',
  track: 'program',
  instrument: 'program',
  global: 'program',
  delays: 'delays',
};

export function startState(section = 'none') {
  return {
    section, // what a line without a keyword continues: none, pattern, program, delays
    // this line: start, clock, pattern, track, instrument, global, delays,
    // order, row, unit, unknown
    kind: 'start',
    step: '', // where in the line: label, colon, type, params; number, name, instrument
    unit: '', // the unit type of a unit line, as the units table spells it
    param: '', // the parameter whose value is being read
    label: '', // a Store target's label, after its '.'
    inValue: false,
    joined: false, // a '+' came in this value
    expectNumber: false, // an order line's count or shift follows
  };
}

function resetLine(state) {
  Object.assign(state, startState(state.section));
}

function atWordStart(stream) {
  return stream.pos === 0 || /\s/.test(stream.string[stream.pos - 1]);
}

// The stream parser for a unit table (the parsed JSON of synth_units()).
export function songStreamParser(units = []) {
  const unitNames = new Map(units.map((u) => [u.name.toLowerCase(), u.name]));

  function keywordLine(stream, state) {
    const m = stream.match(NAME, false);
    if (!m) return false;
    const word = m[0].toLowerCase();
    if (!KEYWORDS.includes(word)) return false;
    stream.match(NAME);
    state.kind = word;
    if (word in SECTION_OF) state.section = SECTION_OF[word];
    state.step = word === 'track' ? 'number' : word === 'pattern' || word === 'instrument' ? 'name' : '';
    return true;
  }

  function unitLine(stream, state) {
    if (state.step === 'label' || state.step === 'type') {
      if (state.step === 'label' && stream.match(/^[A-Za-z_][A-Za-z0-9_-]*(?=\s*:)/)) {
        state.step = 'colon';
        return 'labelName';
      }
      const m = stream.match(NAME);
      if (m) {
        state.step = 'params';
        state.unit = unitNames.get(m[0].toLowerCase()) ?? '';
        return state.unit ? 'typeName' : null;
      }
    }
    if (state.step === 'colon' && stream.eat(':')) {
      state.step = 'type';
      return 'punctuation';
    }
    if (state.step !== 'params') return undefined;
    if (!state.inValue) {
      const m = stream.match(/^[A-Za-z_][A-Za-z0-9_-]*(?==)/);
      if (m) {
        state.param = m[0].toLowerCase();
        return 'propertyName';
      }
      if (stream.eat('=')) {
        state.inValue = true;
        state.joined = false;
        state.label = '';
        return 'operator';
      }
      return undefined;
    }
    const label = stream.match(/^[A-Za-z_][A-Za-z0-9_-]*(?=\.)/);
    if (label) {
      state.label = label[0];
      return 'labelName';
    }
    if (stream.match(/^\d+(?=\.[A-Za-z_])/)) {
      state.label = stream.current();
      return 'number';
    }
    if (stream.eat('.')) return 'punctuation';
    if (stream.eat('+')) {
      state.joined = true;
      state.label = '';
      return 'operator';
    }
    if (stream.match(NUMBER)) return 'number';
    if (stream.match(NAME)) return 'atom';
    return undefined;
  }

  function rowWord(stream) {
    if (stream.match(/^---/)) return 'hold';
    if (stream.match(/^(?:===|=\d+)/)) return 'release';
    if (stream.match(NOTE)) return 'note';
    if (stream.match(/^\d+(?=[\s+]|$)/)) return 'number';
    if (stream.match(/^:[A-Za-z0-9]*/)) return 'chord';
    if (stream.eat('+')) return 'operator';
    return undefined;
  }

  function orderItem(stream, state) {
    if (stream.match(NAME)) {
      state.expectNumber = false;
      return 'variableName';
    }
    if (stream.eat('(') || stream.eat(')')) {
      state.expectNumber = false;
      return 'paren';
    }
    if (stream.eat('*') || stream.eat('+') || stream.eat('-')) {
      state.expectNumber = true;
      return 'operator';
    }
    if (stream.match(/^\d+/)) return 'number';
    return undefined;
  }

  function headerWord(stream, state) {
    switch (state.kind) {
      case 'clock':
        if (stream.match(/^[A-Za-z_][A-Za-z0-9_-]*(?==)/)) {
          state.param = stream.current().toLowerCase();
          return 'propertyName';
        }
        if (stream.eat('=')) {
          state.inValue = true;
          return 'operator';
        }
        if (stream.match(NUMBER)) return 'number';
        return undefined;
      case 'pattern':
        if (state.step === 'name' && stream.match(NAME)) {
          state.step = '';
          state.kind = 'row';
          return 'variableName.definition';
        }
        return undefined;
      case 'instrument':
        if (state.step === 'name' && stream.match(NAME)) {
          state.step = '';
          return 'variableName.definition';
        }
        return undefined;
      case 'track': {
        if (stream.match(/^\d+/)) return 'number';
        if (stream.eat('-')) return 'operator';
        const m = stream.match(NAME);
        if (!m) return undefined;
        if (m[0].toLowerCase() === 'plays') {
          state.step = 'instrument';
          return 'keyword';
        }
        if (state.step === 'instrument') {
          state.step = 'done';
          return 'variableName';
        }
        state.step = 'plays';
        return 'variableName.definition';
      }
      case 'delays':
        if (stream.match(/^\d+/)) return 'number';
        if (stream.eat('*')) return 'operator';
        return undefined;
      case 'order':
        return orderItem(stream, state);
      case 'row':
        return rowWord(stream);
      case 'unit':
        return unitLine(stream, state);
      default:
        return undefined;
    }
  }

  return {
    name: 'song',
    startState: () => startState(),
    copyState: (state) => ({ ...state }),
    token(stream, state) {
      if (stream.sol()) resetLine(state);
      if (stream.eatSpace()) {
        state.inValue = false;
        state.param = '';
        state.label = '';
        state.joined = false;
        return null;
      }
      if (stream.peek() === '#' && atWordStart(stream)) {
        stream.skipToEnd();
        return 'comment';
      }
      if (state.kind === 'start') {
        if (keywordLine(stream, state)) return 'keyword';
        state.kind = { pattern: 'row', delays: 'delays', program: 'unit' }[state.section] ?? 'unknown';
        if (state.kind === 'unit') state.step = 'label';
      }
      const style = headerWord(stream, state);
      if (style !== undefined) return style;
      // Anything else: the rest of the word, unstyled; the module's
      // diagnostics say what is wrong with it.
      if (!stream.match(/^[^\s+:=.()*]+/)) stream.next();
      return null;
    },
    blankLine(state) {
      resetLine(state);
    },
    languageData: { commentTokens: { line: '#' } },
    tokenTable: songTags,
  };
}

export function songLanguage(units) {
  return StreamLanguage.define(songStreamParser(units));
}

// One line's tokens, each with the tokenizer's state before and after it:
// [{from, to, text, type, before, after}], and the state after the line.
// Offsets are UTF-16 indices into the line.
export function tokenizeLine(parser, text, state) {
  const tokens = [];
  const stream = new StringStream(text, 4, 2);
  let current = { ...state };
  if (text.length === 0) {
    parser.blankLine(current);
    return { tokens, state: current };
  }
  while (!stream.eol()) {
    stream.start = stream.pos;
    const before = { ...current };
    const type = parser.token(stream, current);
    if (stream.pos === stream.start) throw new Error('tokenizer stuck at ' + stream.pos);
    tokens.push({
      from: stream.start,
      to: stream.pos,
      text: text.slice(stream.start, stream.pos),
      type,
      before,
      after: { ...current },
    });
  }
  return { tokens, state: current };
}
