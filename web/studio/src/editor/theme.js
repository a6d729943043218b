// The editor's colours, for a dark page.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';

import { songTags } from './language.js';

const ink = {
  text: '#d5d9e0',
  dim: '#5c6370',
  background: '#15171c',
  panel: '#1d2027',
  line: '#1c1f26',
  border: '#2e333d',
  selection: '#2b3a55',
  accent: '#e8c46a',
};

export const songHighlight = HighlightStyle.define([
  { tag: t.comment, color: '#6d7590', fontStyle: 'italic' },
  { tag: t.keyword, color: '#c792ea', fontWeight: 'bold' },
  { tag: t.typeName, color: '#82aaff' },
  { tag: t.propertyName, color: '#ffcb6b' },
  { tag: t.number, color: '#f78c6c' },
  { tag: t.atom, color: '#89ddff' },
  { tag: t.labelName, color: '#f07178' },
  { tag: t.definition(t.variableName), color: '#eeffff', fontWeight: 'bold' },
  { tag: t.variableName, color: '#b2ccd6' },
  { tag: [t.operator, t.punctuation, t.paren], color: '#7f8da3' },
  { tag: songTags.note, color: '#c3e88d' },
  { tag: songTags.chord, color: '#addb67', fontStyle: 'italic' },
  // Holds fade into the page so that the notes stand out; releases a little less.
  { tag: songTags.hold, color: '#454b57' },
  { tag: songTags.release, color: '#7c8494' },
]);

export const songTheme = EditorView.theme(
  {
    '&': { color: ink.text, backgroundColor: ink.background, height: '100%' },
    '.cm-scroller': {
      fontFamily: 'ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace',
      lineHeight: '1.45',
    },
    '.cm-content': { caretColor: ink.accent },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: ink.accent },
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground': {
      backgroundColor: ink.selection,
    },
    '.cm-selectionBackground, .cm-content ::selection': { backgroundColor: ink.selection },
    '.cm-activeLine': { backgroundColor: ink.line },
    '.cm-gutters': { backgroundColor: ink.background, color: ink.dim, border: 'none' },
    '.cm-activeLineGutter': { backgroundColor: ink.line, color: ink.text },
    '.cm-searchMatch': { backgroundColor: '#3d4a2a', outline: '1px solid #5e7a3a' },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: '#55672f' },
    '.cm-panels': { backgroundColor: ink.panel, color: ink.text },
    '.cm-panels.cm-panels-bottom': { borderTop: `1px solid ${ink.border}` },
    '.cm-textfield': { backgroundColor: ink.background, color: ink.text, border: `1px solid ${ink.border}` },
    '.cm-button': {
      backgroundImage: 'none',
      backgroundColor: ink.line,
      color: ink.text,
      border: `1px solid ${ink.border}`,
    },
    '.cm-tooltip': { backgroundColor: ink.panel, color: ink.text, border: `1px solid ${ink.border}` },
    '.cm-tooltip-autocomplete > ul > li[aria-selected]': { backgroundColor: ink.selection, color: ink.text },
    '.cm-completionDetail': { color: ink.dim, fontStyle: 'normal', marginLeft: '1em' },
    '.cm-completionInfo': { maxWidth: '32em' },
    '.cm-song-help': { maxWidth: '38em', padding: '6px 10px', fontSize: '90%', lineHeight: '1.4' },
    '.cm-song-help h4': { margin: '0 0 4px', fontSize: '100%', color: '#82aaff' },
    '.cm-song-help p': { margin: '4px 0' },
    '.cm-song-help code': { color: '#ffcb6b' },
    '.cm-song-limits': { color: ink.dim },
    '.cm-diagnostic-info': { borderLeftColor: '#6a9fd8' },
  },
  { dark: true },
);

export const songColours = [songTheme, syntaxHighlighting(songHighlight)];
