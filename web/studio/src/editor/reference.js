// The language reference (docs/language.md) read into sections, so that the
// editor's help comes from the one text the users read too.

// A section: its heading, its paragraphs and its tables, in order.
//   { title, level, blocks: [{type: 'p', text} | {type: 'table', header, rows}] }
export function splitReference(markdown) {
  const sections = new Map();
  let current = { title: '', level: 1, blocks: [] };
  let paragraph = [];
  let table = null;
  let fenced = false;

  const flush = () => {
    if (paragraph.length) current.blocks.push({ type: 'p', text: paragraph.join(' ') });
    paragraph = [];
    if (table) current.blocks.push(table);
    table = null;
  };

  for (const raw of markdown.split(/\r?\n/)) {
    const line = raw.trimEnd();
    if (line.startsWith('```')) {
      flush();
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    const heading = /^(#{2,6})\s+(.*)$/.exec(line);
    if (heading) {
      flush();
      current = { title: heading[2].trim(), level: heading[1].length, blocks: [] };
      // The first of two same-named headings keeps the name.
      const key = heading[2].trim().toLowerCase();
      if (!sections.has(key)) sections.set(key, current);
      continue;
    }
    if (line.startsWith('|')) {
      if (paragraph.length) flush();
      const cells = tableCells(line);
      if (!table) {
        table = { type: 'table', header: cells, rows: [] };
      } else if (!cells.every((c) => /^:?-+:?$/.test(c))) {
        table.rows.push(cells);
      }
      continue;
    }
    if (table) flush();
    if (line.trim() === '') {
      flush();
      continue;
    }
    // A list item starts a paragraph of its own.
    if (/^\s*[-*]\s/.test(line) && paragraph.length) flush();
    paragraph.push(line.trim());
  }
  flush();
  return sections;
}

function tableCells(line) {
  return line
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((c) => c.trim());
}

// `name` → name; the first backticked word of a cell, or the cell.
export function cellName(cell) {
  const m = /`([^`]*)`/.exec(cell);
  return m ? m[1] : cell;
}

export function findSection(sections, title) {
  return sections.get(String(title).toLowerCase()) ?? null;
}

// The section's paragraphs before its first table, up to `count` of them.
export function introParagraphs(section, count = 2) {
  const out = [];
  for (const block of section?.blocks ?? []) {
    if (block.type !== 'p') break;
    out.push(block.text);
    if (out.length === count) break;
  }
  return out;
}

export function tables(section) {
  return (section?.blocks ?? []).filter((b) => b.type === 'table');
}

// The first table of the section whose first header cell is `first`.
export function tableHeaded(section, first) {
  return tables(section).find((t) => t.header[0]?.toLowerCase() === first.toLowerCase()) ?? null;
}

// A row whose first cell names `name` (as `name`, or `name=`), with the
// table it stands in; case is ignored, as the language ignores it.
export function findRow(section, name, skip = null) {
  const wanted = String(name).toLowerCase();
  for (const table of tables(section)) {
    if (table === skip) continue;
    for (const row of table.rows) {
      const first = cellName(row[0])
        .toLowerCase()
        .replace(/^([a-z][\w-]*)=$/, '$1');
      if (first === wanted) return { table, row };
    }
  }
  return null;
}

// What the reference says of one unit type: its opening paragraphs and its
// parameter table's rows by parameter name.
//   { title, intro: [text], params: Map(name → {range, default, meaning}), section }
export function unitReference(sections, unitName) {
  const section = findSection(sections, unitName);
  if (!section) return null;
  const params = new Map();
  const table = tableHeaded(section, 'Parameter');
  if (table) {
    const at = (h) => table.header.findIndex((c) => c.toLowerCase() === h);
    const [range, byDefault, meaning] = [at('range'), at('default'), at('meaning')];
    for (const row of table.rows) {
      params.set(cellName(row[0]).toLowerCase(), {
        name: cellName(row[0]),
        range: row[range] ?? '',
        default: row[byDefault] ?? '',
        meaning: row[meaning] ?? '',
      });
    }
  }
  return { title: section.title, intro: introParagraphs(section), params, section, table };
}

// The statement keywords' rows of the file's statement table, by keyword.
export function statementReference(sections) {
  const out = new Map();
  const table = tableHeaded(findSection(sections, 'The file'), 'Statement');
  for (const row of table?.rows ?? []) {
    const keyword = cellName(row[0]).split(/\s/)[0].toLowerCase();
    if (!out.has(keyword)) out.set(keyword, []);
    out.get(keyword).push({ form: cellName(row[0]), starts: row[1] ?? '', follows: row[2] ?? '' });
  }
  return out;
}

// The clock's settings: [{name, takes, means}].
export function clockSettings(sections) {
  const table = tableHeaded(findSection(sections, 'Time'), 'Setting');
  return (table?.rows ?? []).map((row) => ({
    name: cellName(row[0]).replace(/=$/, ''),
    takes: row[1] ?? '',
    means: row[2] ?? '',
  }));
}

// The chord shapes: [{name, semitones: [n], example}].
export function chordShapes(sections) {
  const table = tableHeaded(findSection(sections, 'Voice groups and chords'), 'Shape');
  return (table?.rows ?? []).map((row) => ({
    name: cellName(row[0]),
    semitones: (row[1] ?? '').split(/\s+/).filter(Boolean).map(Number),
    example: row[2] ?? '',
  }));
}

// What a Store may name: the named words of each unit type (by lower-case
// type name: [{name, index}]) and the output words of a program.
export function storeTargets(sections) {
  const section = findSection(sections, 'Store targets');
  const words = new Map();
  const table = tableHeaded(section, 'Unit');
  if (table) {
    const indices = table.header.map((h) => {
      const m = /word\s+(\d+)/i.exec(h);
      return m ? Number(m[1]) : null;
    });
    for (const row of table.rows) {
      const list = [];
      row.forEach((cell, i) => {
        if (indices[i] !== null && cellName(cell)) list.push({ name: cellName(cell), index: indices[i] });
      });
      words.set(cellName(row[0]).toLowerCase(), list);
    }
  }
  const outputs = [];
  const forms = tableHeaded(section, 'Form');
  const outputRow = forms?.rows.find((r) => /output word/i.test(r[0]));
  if (outputRow) {
    for (const m of outputRow[2].matchAll(/`([a-z-]+)`/g)) outputs.push(m[1]);
  }
  return { words, outputs };
}

// Markdown of one paragraph or cell as HTML: code spans, bold and link
// texts; everything else escaped.
export function inlineHtml(text) {
  const entities = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
  const escaped = text.replace(/[&<>"]/g, (c) => entities[c]);
  return escaped
    .replace(/`([^`]*)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\[([^\]]+)\]\([^)]*\)/g, '$1');
}
