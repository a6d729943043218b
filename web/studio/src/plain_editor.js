// A plain text area behind the editor's interface, for builds without the
// code editor: the page works the same, without highlighting or help.
export function createEditor({ parent, doc, onChange }) {
  const area = document.createElement('textarea');
  area.className = 'plain-editor';
  area.spellcheck = false;
  area.value = doc;
  area.addEventListener('input', () => onChange(area.value));
  parent.append(area);
  let diagnostics = [];
  return {
    view: null,
    text: () => area.value,
    setText(text) {
      area.value = text;
      onChange(text);
    },
    setDiagnostics(list) {
      diagnostics = list;
      const first = diagnostics.find((d) => d.severity === 'error') ?? diagnostics[0];
      area.title = first ? `${first.line}:${first.column}: ${first.message}` : '';
    },
    cursorTrack: () => null,
  };
}
