import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gunzipSync } from 'node:zlib';

import { fieldTable, fieldTableCSV, fieldTableSheets, sheetName } from '../../../web/app/src/model/field_table.js';
import { templateOf } from '../../../web/app/src/model/templates.js';
import { doc, project, exp } from '../support/workspace.mjs';
import { officeConverted } from '../../support/office.mjs';

// A lab qPCR template with typed fields, and experiments made from it.
const qpcrFields = [
  { id: 'a', label: '样品', kind: 'text' },
  { id: 'b', label: '退火温度', kind: 'number', unit: '°C' },
  { id: 'c', label: 'Ct', kind: 'number', unit: '' },
  { id: 'd', label: '上样日期', kind: 'date' },
  { id: 'e', label: '重复', kind: 'yesno' },
];
const template = { id: 'tpl_q', name: 'qPCR 定量', code: 'QPCR2', fields: qpcrFields, versions: [] };
const made = (title, values, extra = {}) => exp(title, '2026-11-13', {
  typeKey: 'tpl_q', code: 'QPCR2', tpl: { id: 'tpl_q', rev: 0, fields: qpcrFields },
  fields: qpcrFields.map((f, i) => [f.label, values[i] ?? '']), ...extra,
});

const CMD = resolve(process.env.PELLUM_CMD || 'build-test/pellum-lab-cmd');

// The cells of the first sheet of a table ssconvert read and wrote as Gnumeric
// XML: { 'row,col': { type, text } }, type 40 a number, 60 a string. `write`
// puts the table into the file it is given.
function readBack(csv, { ext = 'csv', write = (file) => writeFileSync(file, csv) } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'field-table-'));
  try {
    write(join(dir, `t.${ext}`));
    execFileSync('ssconvert', ['--export-type=Gnumeric_XmlIO:sax', join(dir, `t.${ext}`), join(dir, 't.gnumeric')], { stdio: 'pipe' });
    let xml = readFileSync(join(dir, 't.gnumeric'));
    if (xml[0] === 0x1f) xml = gunzipSync(xml);
    const cells = {};
    for (const m of xml.toString('utf8').matchAll(/<gnm:Cell Row="(\d+)" Col="(\d+)" ValueType="(\d+)"[^>]*>([^<]*)<\/gnm:Cell>/g)) {
      cells[`${m[1]},${m[2]}`] = { type: Number(m[3]), text: m[4].replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&quot;/g, '"') };
    }
    return cells;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The cells of the first sheet of a flat OpenDocument spreadsheet, in the
// form readBack answers (type 40 a number, 60 a string).
function flatSheetCells(xml) {
  const cells = {};
  const sheet = xml.split('</table:table>')[0];
  [...sheet.matchAll(/<table:table-row[^>]*>([\s\S]*?)<\/table:table-row>/g)].forEach(([, row], r) => {
    let c = 0;
    for (const [, attrs, inner] of row.matchAll(/<table:table-cell([^>]*?)(?:\/>|>([\s\S]*?)<\/table:table-cell>)/g)) {
      const type = /office:value-type="(\w+)"/.exec(attrs)?.[1];
      if (type) {
        const value = /office:value="([^"]*)"/.exec(attrs)?.[1];
        const text = [...(inner || '').matchAll(/<text:p>([^<]*)<\/text:p>/g)].map((m) => m[1]).join('\n');
        cells[`${r},${c}`] = { type: type === 'float' ? 40 : 60, text: (value ?? text).replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&quot;/g, '"') };
      }
      c += Number(/table:number-columns-repeated="(\d+)"/.exec(attrs)?.[1] || 1);
    }
  });
  return cells;
}

// The workbook the host writes from the sheets the page builds.
const asWorkbook = (sheets) => (file) => {
  assert.ok(existsSync(CMD), `${CMD} is built by the test preset`);
  const run = spawnSync(CMD, ['write_xlsx', '-'], { input: JSON.stringify({ path: file, sheets }), encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
};

describe('field tables', () => {
  const exps = Array.from({ length: 1000 }, (_, i) => made(`run ${i}`, [`s${i}`, String(55 + (i % 10) / 2), i % 7 ? `${20 + i / 100}` : '', '2026-11-13', i % 2 ? 'yes' : 'no']));
  const d = doc([project('定量', 'TR-1', exps.slice(0, 600)), project('Other, "quoted"', 'TR-2', exps.slice(600))], { templates: [template] });
  const ways = [
    ['as CSV', () => readBack(fieldTableCSV(templateOf('tpl_q', d), d))],
    ['as .xlsx written by the host', () => readBack('', { ext: 'xlsx', write: asWorkbook(fieldTableSheets(templateOf('tpl_q', d), d)) })],
    ['as .xlsx written by the host, read by LibreOffice', () => {
      const dir = mkdtempSync(join(tmpdir(), 'field-table-'));
      try {
        asWorkbook(fieldTableSheets(templateOf('tpl_q', d), d))(join(dir, 't.xlsx'));
        return flatSheetCells(officeConverted(join(dir, 't.xlsx'), 'fods'));
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    }],
  ];
  for (const [how, read] of ways) test(`1,000 qPCR experiments ${how}: ssconvert reads numbers as numbers and the units in the header`, () => {
    const cells = read();
    const headers = [0, 1, 2, 3, 4, 5, 6, 7, 8].map((c) => cells[`0,${c}`]?.text);
    assert.deepEqual(headers, ['课题编号', '课题名称', '实验标题', '实验日期', '样品', '退火温度 (°C)', 'Ct', '上样日期', '重复']);
    assert.equal(cells['1000,0'].text, 'TR-2');
    assert.equal(cells['1000,1'].text, 'Other, "quoted"');
    for (const row of [1, 2, 500, 1000]) {
      assert.equal(cells[`${row},5`].type, 40, `row ${row} temperature is a number`);
      assert.equal(Number(cells[`${row},5`].text), 55 + ((row - 1) % 10) / 2);
    }
    assert.equal(cells['2,6'].type, 40);
    assert.equal(cells['1,6'], undefined, 'an empty value is an empty cell');
    assert.equal(cells['1,8'].text, '否');
    assert.equal(Object.keys(cells).filter((k) => k.startsWith('1001,')).length, 0, 'one row per experiment');
  });

  test('RFC 4180 quoting, a byte-order mark, and no cell a spreadsheet would run as a formula', () => {
    const text = [{ id: 'x', label: 'Note', kind: 'text' }, { id: 'y', label: 'Δ', kind: 'number', unit: 'mM' }];
    const t = { id: 'tpl_t', name: 'T', code: 'T', fields: text, versions: [] };
    const rows = [
      ['=HYPERLINK("http://x")', '-5'],
      ['+1', '1e3'],
      ['@SUM(A1)', ''],
      ['-40 °C', '-0.5'],
      ['line\nbreak, "q"', 'abc'],
    ];
    const d = doc([project('P', 'P-1', rows.map((r, i) => exp(`e${i}`, '2026-01-0' + (i + 1), {
      typeKey: 'tpl_t', tpl: { id: 'tpl_t', rev: 0, fields: text }, fields: [['Note', r[0]], ['Δ', r[1]]],
    })))], { templates: [t] });
    const csv = fieldTableCSV(templateOf('tpl_t', d), d);
    assert.ok(csv.startsWith('\uFEFF课题编号,'));
    assert.ok(csv.endsWith('\r\n'));
    assert.match(csv, /\r\nP-1,P,e0,2026-01-01,"'=HYPERLINK\(""http:\/\/x""\)",-5\r\n/);
    assert.match(csv, /,'\+1,1000\r\n/);
    assert.match(csv, /,'@SUM\(A1\),\r\n/);
    assert.match(csv, /,'-40 °C,-0\.5\r\n/);
    assert.match(csv, /,"line\nbreak, ""q""",'?abc\r\n/);
    // Python's csv module, a reader of RFC 4180, takes the same cells back.
    const back = JSON.parse(execFileSync('python3', ['-c',
      'import csv,io,json,sys; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read(), newline="")))))'], { input: csv.slice(1) }).toString());
    assert.deepEqual(back.slice(1).map((r) => r.slice(4)), [
      ["'=HYPERLINK(\"http://x\")", '-5'], ["'+1", '1000'], ["'@SUM(A1)", ''], ["'-40 °C", '-0.5'], ['line\nbreak, "q"', "abc"],
    ]);
  });

  test('the workbook\'s sheets: typed columns, numbers as numbers, empty cells empty, a column holding text stays text, a field an older revision had kept', () => {
    const older = [{ id: 'z', label: 'Old field', kind: 'number', unit: 'g' }];
    const d = doc([project('P', 'P-1', [
      made('a', ['s', '60', 'x', '', 'yes']),
      exp('b', '2026-11-12', { typeKey: 'tpl_q', tpl: { id: 'tpl_q', rev: 0, fields: older }, fields: [['Old field', '2.5']] }),
      exp('wb', '2026-11-12', { typeKey: 'wb' }),
    ])], { templates: [template] });
    const [sheet] = fieldTableSheets(templateOf('tpl_q', d), d);
    assert.equal(sheet.name, 'QPCR2 字段表');
    assert.deepEqual(sheet.columns.map((c) => [c.header, c.type]), [
      ['课题编号', 'text'], ['课题名称', 'text'], ['实验标题', 'text'], ['实验日期', 'date'],
      ['样品', 'text'], ['退火温度 (°C)', 'number'], ['Ct', 'text'], ['上样日期', 'date'], ['重复', 'text'], ['Old field (g)', 'number'],
    ]);
    assert.ok(sheet.columns.every((c) => c.width >= 8 && c.width <= 60));
    assert.deepEqual(sheet.rows, [
      ['P-1', 'P', 'a', '2026-11-13', 's', 60, 'x', null, '是', null],
      ['P-1', 'P', 'b', '2026-11-12', '', null, '', null, '', 2.5],
    ]);
    assert.equal(sheetName('a[b]:c*?/\\'.repeat(5)).length <= 31, true);
    assert.doesNotMatch(sheetName('a[b]:c*?/\\'), /[[\]:*?/\\]/);
  });

  test('a built-in\'s table has its text fields, and every experiment whose template is unknown counts as "other"', () => {
    const d = doc([project('P', 'P-1', [
      exp('q', '2026-01-01', { typeKey: 'qpcr', fields: [['样品', 'RNA'], ['引物', 'GAPDH'], ['退火温度', '60']] }),
      exp('u', '2026-01-02', { typeKey: 'gone' }),
      exp('o', '2026-01-03', { typeKey: 'other' }),
    ])]);
    assert.deepEqual(fieldTable(templateOf('qpcr', d), d).rows, [['P-1', 'P', 'q', '2026-01-01', 'RNA', 'GAPDH', '60']]);
    assert.deepEqual(fieldTable(templateOf('other', d), d).rows.map((r) => r[2]), ['u', 'o']);
  });
});
