// The field table of a template: one row per experiment made from it (project
// code, project name, title, date, then one column per field, the unit in the
// header), as CSV text and as the sheets of a workbook. Pure: no DOM, no host.

import { fieldDefsOf, templateOf } from './templates.js';

const text = (v) => (v == null ? '' : String(v));

// The columns: the template's fields as it stands, then any field an
// experiment made from an earlier revision of it has that it no longer has.
function fieldColumns(template, exps, doc) {
  const out = [];
  const seen = new Set();
  const add = (d) => {
    if (seen.has(d.label)) return;
    seen.add(d.label);
    out.push(d);
  };
  for (const d of template.fields) add(d);
  for (const e of exps) for (const d of fieldDefsOf(e, doc)) add(d);
  return out;
}

const NUMBER_RE = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

// A stored value as the table holds it: a number for a number field that is
// one, the text otherwise.
function cellValue(def, value, label) {
  const v = text(value).trim();
  if (def.kind === 'number' && NUMBER_RE.test(v) && Number.isFinite(Number(v))) return Number(v);
  if (def.kind === 'yesno') return v === 'yes' ? label('是') : v === 'no' ? label('否') : v;
  return v;
}

const header = (d) => (d.kind === 'number' && d.unit ? `${d.label} (${d.unit})` : d.label);

// { columns: [{ header, type, def? }], rows: [[...]] } for every live
// experiment made from `template` (its key), projects in their order.
export function fieldTable(template, doc, label = (s) => s) {
  const found = [];
  for (const p of Array.isArray(doc?.projects) ? doc.projects : []) {
    for (const e of Array.isArray(p?.experiments) ? p.experiments : []) {
      if (e?.typeKey === template.key || (template.key === 'other' && templateOf(e?.typeKey, doc).key === 'other')) found.push([p, e]);
    }
  }
  const defs = fieldColumns(template, found.map(([, e]) => e), doc);
  const columns = [
    { header: '课题编号', type: 'text' },
    { header: '课题名称', type: 'text' },
    { header: '实验标题', type: 'text' },
    { header: '实验日期', type: 'date' },
    ...defs.map((d) => ({ header: header(d), type: d.kind === 'number' ? 'number' : d.kind === 'date' ? 'date' : 'text', def: d })),
  ];
  const rows = found.map(([p, e]) => {
    const values = new Map();
    for (const pair of Array.isArray(e.fields) ? e.fields : []) {
      if (Array.isArray(pair) && !values.has(text(pair[0]))) values.set(text(pair[0]), pair[1]);
    }
    return [text(p.code), text(p.name), text(e.title), text(e.date), ...defs.map((d) => cellValue(d, values.get(d.label), label))];
  });
  return { columns, rows };
}

// ---- CSV --------------------------------------------------------------------------------

// A text a spreadsheet would take for a formula is kept as text.
const FORMULA_START = /^[=+\-@\t\r]/;

function csvCell(v) {
  if (typeof v === 'number') return String(v);
  let s = text(v);
  if (FORMULA_START.test(s)) s = `'${s}`;
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

// RFC 4180 (CRLF line ends, fields quoted where they must be), after a
// byte-order mark so that spreadsheet programs read it as UTF-8. `label`
// turns the fixed headers into the interface language.
export function fieldTableCSV(template, doc, label = (s) => s) {
  const { columns, rows } = fieldTable(template, doc, label);
  const head = columns.map((c) => csvCell(c.def ? c.header : label(c.header)));
  return `\uFEFF${[head, ...rows.map((r) => r.map(csvCell))].map((r) => r.join(',')).join('\r\n')}\r\n`;
}

// ---- workbook ---------------------------------------------------------------------------

// A sheet's name: at most 31 characters, none of []:*?/\ .
export function sheetName(name) {
  const clean = text(name).replace(/[[\]:*?/\\]/g, ' ').trim().slice(0, 31);
  return clean || 'Sheet1';
}

function width(column, rows, i) {
  let w = [...column.header].length;
  for (const r of rows.slice(0, 200)) w = Math.max(w, [...text(r[i])].length);
  return Math.min(60, Math.max(8, w + 2));
}

// The sheets of the workbook `write_xlsx` writes: one, numbers as numbers.
// A number column holds numbers, a date column ISO dates, or nothing: an empty
// value is an empty cell, and a column holding anything else (a value typed
// before the field had its kind) stays text, so nothing is lost.
const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;
const fits = { number: (v) => typeof v === 'number' && Number.isFinite(v), date: (v) => typeof v === 'string' && DATE_RE.test(v) };

export function fieldTableSheets(template, doc, label = (s) => s) {
  const { columns, rows } = fieldTable(template, doc, label);
  const types = columns.map((c, i) => {
    const ok = fits[c.type];
    return ok && rows.every((r) => r[i] === '' || r[i] == null || ok(r[i])) ? c.type : 'text';
  });
  const cells = rows.map((r) => r.map((v, i) => (types[i] !== 'text' && (v === '' || v == null) ? null : types[i] === 'text' && typeof v === 'number' ? String(v) : v)));
  const cols = columns.map((c, i) => ({ header: c.def ? c.header : label(c.header), width: width(c, rows, i), type: types[i] }));
  return [{ name: sheetName(`${template.code} ${label('字段表')}`), columns: cols, rows: cells }];
}
