// The studio's song editor: CodeMirror with the song language's colours,
// the module's diagnostics at their places, completion and hover help from
// the unit table and the reference.
import { autocompletion, completionKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { lintGutter, lintKeymap, setDiagnostics as lintDiagnostics } from '@codemirror/lint';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { EditorState } from '@codemirror/state';
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  hoverTooltip,
  keymap,
  lineNumbers,
} from '@codemirror/view';

import { songCompletion } from './complete.js';
import { buildKnowledge } from './help.js';
import { hoverAt } from './hover.js';
import { songLanguage, songStreamParser } from './language.js';
import { scanSong, toEditorDiagnostics, trackAt } from './song_text.js';
import { songColours } from './theme.js';

// A document's lines and statements, read once per version of it: the
// Text of a CodeMirror state never changes, so it keys the cache.
function scanner() {
  const cache = new WeakMap();
  return (doc) => {
    let scan = cache.get(doc);
    if (!scan) {
      const lines = [];
      for (const line of doc.iterLines()) lines.push(line);
      scan = { lines, statements: scanSong(lines) };
      cache.set(doc, scan);
    }
    return scan;
  };
}

function helpDom(help) {
  const dom = document.createElement('div');
  dom.className = 'cm-song-help';
  const title = document.createElement('h4');
  title.textContent = help.title;
  dom.append(title);
  for (const block of help.blocks) {
    const p = document.createElement('p');
    // The blocks are escaped by inlineHtml before any markup is added.
    p.innerHTML = block;
    dom.append(p);
  }
  return dom;
}

export function createEditor({ parent, doc = '', units = [], reference = '', onChange = null }) {
  const knowledge = buildKnowledge(units, reference);
  const parser = songStreamParser(units);
  const scan = scanner();

  const hover = hoverTooltip((view, pos, side) => {
    const line = view.state.doc.lineAt(pos);
    const { lines, statements } = scan(view.state.doc);
    const help = hoverAt(knowledge, parser, { lines, statements }, line.number, pos - line.from, side);
    if (!help) return null;
    return {
      pos: line.from + help.from,
      end: line.from + help.to,
      above: true,
      create: () => ({ dom: helpDom(help) }),
    };
  });

  const state = EditorState.create({
    doc,
    extensions: [
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightSpecialChars(),
      history(),
      drawSelection(),
      EditorState.allowMultipleSelections.of(true),
      highlightActiveLine(),
      highlightSelectionMatches(),
      songLanguage(units),
      songColours,
      lintGutter(),
      autocompletion({ override: [songCompletion(knowledge, parser, (d) => scan(d).statements)] }),
      hover,
      keymap.of([...completionKeymap, ...defaultKeymap, ...historyKeymap, ...searchKeymap, ...lintKeymap]),
      EditorView.updateListener.of((update) => {
        if (update.docChanged && onChange) onChange(update.state.doc.toString());
      }),
    ],
  });
  const view = new EditorView({ state, parent });

  return {
    view,
    text: () => view.state.doc.toString(),
    setText(text) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        selection: { anchor: 0 },
        scrollIntoView: true,
      });
    },
    setDiagnostics(list) {
      view.dispatch(lintDiagnostics(view.state, toEditorDiagnostics(view.state.doc, list)));
    },
    cursorTrack() {
      const head = view.state.selection.main.head;
      return trackAt(scan(view.state.doc).statements, view.state.doc.lineAt(head).number);
    },
  };
}
