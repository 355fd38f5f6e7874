// A range copied from a spreadsheet, as a Markdown table: the clipboard's HTML
// when it holds a <table> (what office programs put there beside the text),
// else its text when that is tab-separated rows. The first row is the header;
// short rows are filled with empty cells; a column whose every other cell is a
// number is aligned right. In a cell, "|" is escaped and a line break becomes
// <br> (the record's one line break inside a cell).

// Tab-separated rows as spreadsheets write them: a cell holding a tab, a line
// break or a quote is quoted, its quotes doubled.
export function parseTSV(text) {
  // One line break ends the range: spreadsheets end their text with one.
  const s = String(text ?? '').replace(/\r\n?/g, '\n').replace(/\n$/, '');
  const rows = [[]];
  let cell = '';
  let quoted = false;
  let atStart = true;
  for (let i = 0; i < s.length; i += 1) {
    const ch = s[i];
    if (quoted) {
      if (ch !== '"') cell += ch;
      else if (s[i + 1] === '"') {
        cell += '"';
        i += 1;
      } else quoted = false;
    } else if (ch === '"' && atStart) {
      quoted = true;
      atStart = false;
    } else if (ch === '\t' || ch === '\n') {
      rows.at(-1).push(cell);
      if (ch === '\n') rows.push([]);
      cell = '';
      atStart = true;
    } else {
      cell += ch;
      atStart = false;
    }
  }
  rows.at(-1).push(cell);
  return rows;
}

const escapeCell = (text) => String(text ?? '').trim()
  .replace(/\\/g, '\\\\')
  .replace(/\|/g, '\\|')
  .replace(/[ \t]*\n[ \t]*/g, '<br>');

const NUMBER = /^[-+]?(?:\d+(?:[.,]\d+)?|\.\d+)(?:[eE][-+]?\d+)?%?$/;

// Rows of cell texts as a Markdown table, or '' when they are not a table.
export function markdownTable(rows) {
  const kept = (rows || []).filter((r) => Array.isArray(r) && r.some((c) => String(c ?? '').trim()));
  if (!kept.length) return '';
  const width = Math.max(...kept.map((r) => r.length));
  if (width < 1) return '';
  const cells = kept.map((r) => Array.from({ length: width }, (_, k) => escapeCell(r[k])));
  const numeric = (k) => cells.length > 1 && cells.slice(1).every((r) => !r[k] || NUMBER.test(r[k]))
    && cells.slice(1).some((r) => r[k]);
  const line = (r) => `| ${r.map((c) => c || ' ').join(' | ')} |`;
  const rule = `| ${Array.from({ length: width }, (_, k) => (numeric(k) ? '---:' : '---')).join(' | ')} |`;
  return [line(cells[0]), rule, ...cells.slice(1).map(line)].join('\n');
}

// Pasted text that is a spreadsheet range: at least two columns in every row,
// the same number in each.
export function tableFromText(text) {
  const s = String(text ?? '');
  if (!s.includes('\t')) return '';
  const rows = parseTSV(s);
  const width = rows[0]?.length ?? 0;
  if (width < 2 || !rows.every((r) => r.length === width)) return '';
  return markdownTable(rows);
}

const BLOCKS = new Set(['P', 'DIV', 'LI', 'TR', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']);

// A cell's text as it reads: white space runs shrunk, <br> and blocks as line breaks.
function cellText(node) {
  let out = '';
  const walk = (n) => {
    for (const c of n.childNodes) {
      if (c.nodeType === 3) out += c.nodeValue.replace(/\s+/g, ' ');
      else if (c.nodeType === 1) {
        if (c.nodeName === 'BR') out += '\n';
        else if (c.nodeName === 'STYLE' || c.nodeName === 'SCRIPT') continue;
        else {
          const block = BLOCKS.has(c.nodeName);
          if (block && out && !out.endsWith('\n')) out += '\n';
          walk(c);
          if (block && !out.endsWith('\n')) out += '\n';
        }
      }
    }
  };
  walk(node);
  return out.split('\n').map((l) => l.trim()).filter((l, i, all) => l || (i > 0 && i < all.length - 1)).join('\n');
}

// The first table of clipboard HTML, parsed inert (nothing of it runs or loads).
export function tableFromHTML(html, Parser = globalThis.DOMParser) {
  if (!/<table[\s>]/i.test(String(html ?? '')) || typeof Parser !== 'function') return '';
  const doc = new Parser().parseFromString(String(html), 'text/html');
  const table = doc.querySelector('table');
  if (!table) return '';
  const rows = [];
  for (const tr of table.querySelectorAll('tr')) {
    if (tr.closest('table') !== table) continue;
    const row = [];
    for (const cell of tr.children) {
      if (cell.nodeName !== 'TD' && cell.nodeName !== 'TH') continue;
      row.push(cellText(cell));
      const span = Math.min(Number(cell.getAttribute('colspan')) || 1, 64);
      for (let k = 1; k < span; k += 1) row.push('');
    }
    if (row.length) rows.push(row);
  }
  return markdownTable(rows);
}

// What a paste into the record should insert instead of its text, or ''.
export function pastedTable(clipboard, Parser = globalThis.DOMParser) {
  if (!clipboard || typeof clipboard.getData !== 'function') return '';
  return tableFromHTML(clipboard.getData('text/html'), Parser) || tableFromText(clipboard.getData('text/plain'));
}
