// The Excel workbook (.xlsx) of a project: the sheets the host's `write_xlsx` /
// `export_xlsx` write (core/export/xlsx_writer.h has their shape). Two sheets:
// the experiments, one row each and one column per field label, and the data
// files, sizes as numbers and import times as dates.

import { tplOf } from '../model/archive.js';
import { L } from '../platform/lang.js';
import { allFiles } from '../model/model.js';

const text = (v) => (v == null ? '' : String(v));

// A field is a pair [label, value], or [label, value, unit] once its template
// names a unit; the unit goes into the column's header.
const fieldUnit = (pair) => (typeof pair[2] === 'string' ? pair[2].trim() : '');

const NUMBER = /^\s*[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?\s*$/;
const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

export function isIsoDay(value) {
  const m = ISO_DAY.exec(text(value));
  if (!m) return false;
  const day = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return Number(m[1]) >= 1900 && day.getUTCMonth() === Number(m[2]) - 1 && day.getUTCDate() === Number(m[3]);
}

const pad = (n) => String(n).padStart(2, '0');
// Local time as the page shows it, in the writer's date form.
export function localStamp(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// Characters wide enough for the longest of a column's texts (CJK counts
// double), within sensible bounds.
function widthFor(values, min = 8, max = 60) {
  let widest = min;
  for (const v of values) {
    let w = 0;
    for (const ch of text(v).split('\n')[0]) w += ch.codePointAt(0) > 0x2e80 ? 2 : 1;
    if (w + 2 > widest) widest = w + 2;
  }
  return Math.min(widest, max);
}

function column(header, values, type = 'text') {
  return { header, width: widthFor([header, ...values]), type };
}

// Every experiment's filled fields under one column per label (in the order
// labels first appear); a column all of whose values are numbers is a number column.
function experimentsSheet(project) {
  const experiments = project.experiments || [];
  const labels = [];
  const units = new Map();
  for (const e of experiments) {
    for (const pair of e.fields || []) {
      if (!Array.isArray(pair) || text(pair[1]) === '') continue;
      const label = text(pair[0]);
      if (!units.has(label)) {
        labels.push(label);
        units.set(label, '');
      }
      if (!units.get(label) && fieldUnit(pair)) units.set(label, fieldUnit(pair));
    }
  }
  const valueOf = (e, label) => {
    const pair = (e.fields || []).find((p) => Array.isArray(p) && text(p[0]) === label && text(p[1]) !== '');
    return pair ? text(pair[1]) : null;
  };
  const fieldColumns = labels.map((label) => {
    const values = experiments.map((e) => valueOf(e, label)).filter((v) => v != null);
    const numeric = values.length > 0 && values.every((v) => NUMBER.test(v));
    const unit = units.get(label);
    return { label, numeric, values, unit };
  });
  const datesValid = experiments.every((e) => isIsoDay(e.date) || text(e.date) === '');
  const rows = experiments.map((e) => [
    text(e.title),
    L(tplOf(e.typeKey).name),
    text(e.date) === '' ? null : text(e.date),
    ...fieldColumns.map((c) => {
      const v = valueOf(e, c.label);
      if (v == null) return null;
      return c.numeric ? Number(v) : v;
    }),
    text(e.notes) || null,
    (e.files || []).length,
  ]);
  const columns = [
    column(L('实验标题'), experiments.map((e) => e.title)),
    column(L('实验类型'), experiments.map((e) => L(tplOf(e.typeKey).name))),
    { header: L('实验日期'), width: 12, type: datesValid ? 'date' : 'text' },
    ...fieldColumns.map((c) => {
      const header = c.unit ? `${L(c.label)} (${c.unit})` : L(c.label);
      return column(header, c.values, c.numeric ? 'number' : 'text');
    }),
    { ...column(L('备注'), experiments.map((e) => e.notes)), width: 40 },
    { header: L('文件数'), width: 8, type: 'number' },
  ];
  return { name: L('实验'), columns, rows };
}

function filesSheet(project) {
  // Oldest first, as the .xls file list has them.
  const order = [...allFiles(project)].reverse();
  const datesValid = order.every(([, e]) => isIsoDay(e.date) || text(e.date) === '');
  const rows = order.map(([f, e]) => [
    text(project.code),
    text(project.name),
    L(tplOf(e.typeKey).name),
    text(e.title),
    text(e.date) === '' ? null : text(e.date),
    text(f.name),
    text(f.origName),
    typeof f.size === 'number' && Number.isFinite(f.size) ? f.size : null,
    typeof f.addedAt === 'number' && Number.isFinite(f.addedAt) ? localStamp(f.addedAt) : null,
  ]);
  const col = (i) => rows.map((r) => r[i]);
  const columns = [
    column(L('课题编号'), col(0)),
    column(L('课题名称'), col(1)),
    column(L('实验类型'), col(2)),
    column(L('实验标题'), col(3)),
    { header: L('实验日期'), width: 12, type: datesValid ? 'date' : 'text' },
    column(L('归档文件名'), col(5)),
    column(L('原文件名'), col(6)),
    { header: L('大小(字节)'), width: 14, type: 'number' },
    { header: L('导入时间'), width: 20, type: 'date' },
  ];
  return { name: L('数据文件'), columns, rows };
}

export function xlsxSheets(project) {
  return [experimentsSheet(project), filesSheet(project)];
}
