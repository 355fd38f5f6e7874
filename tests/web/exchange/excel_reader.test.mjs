// The Excel export read back by a spreadsheet program (Gnumeric's ssconvert):
// texts that such a program would take as formulas or signed numbers come out
// as the texts the user typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { xlsHTML } from '../../../web/app/src/exchange/exports.js';
import { exp, file, project } from '../support/workspace.mjs';

// RFC 4180 fields, as ssconvert writes them.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i += 1; } else if (c === '"') quoted = false; else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; } else if (c === '\n') { row.push(field); rows.push(row); row = []; field = ''; } else if (c !== '\r') field += c;
  }
  if (field || row.length) { row.push(field); rows.push(row); }
  return rows;
}

// Every sheet of the workbook, in order, as rows of texts.
function readBack(html) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-xls-'));
  try {
    const xls = path.join(dir, 'export.xls');
    fs.writeFileSync(xls, html);
    execFileSync('ssconvert', ['-S', xls, path.join(dir, 'sheet%n.csv')], { stdio: 'pipe' });
    return fs.readdirSync(dir).filter((f) => f.endsWith('.csv')).sort()
      .flatMap((f) => parseCsv(fs.readFileSync(path.join(dir, f), 'utf8')));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('formula-like texts read back as the typed texts, others as before', () => {
  // [typed, what the reader must show]
  const values = [
    ['=1+2', '=1+2'],
    ['=HYPERLINK("https://example.invalid","open")', '=HYPERLINK("https://example.invalid","open")'],
    ['+1', '+1'],
    ['-2', '-2'],
    ['@SUM(1,2)', '@SUM(1,2)'],
    ['\t=1+1', '=1+1'],
    ['\r=1+1', '=1+1'],
    [' =1+1', '=1+1'],
    ["'quoted", "'quoted"],
    ['6', '6'],
    ['β-actin 1:1000', 'β-actin 1:1000'],
  ];
  const e = exp('=2*3', '2026-11-13', {
    fields: values.map(([typed], i) => [`字段${i}`, typed]),
    files: [file('-a.png', 3, { origName: '@x.png', addedAt: 0 })],
  });
  const rows = readBack(xlsHTML(project('=2*3', '+TR', [e])));
  const fieldRows = rows.filter((r) => /^字段\d+$/.test(r[1]));
  assert.equal(fieldRows.length, values.length);
  for (const [i, [typed, shown]] of values.entries()) {
    const [title, label, value] = fieldRows[i];
    assert.equal(label, `字段${i}`);
    assert.equal(title, '=2*3', 'the experiment title stays text');
    assert.equal(value.trim(), shown, JSON.stringify(typed));
  }
  const fileRow = rows.find((r) => r[5] === '-a.png');
  assert.ok(fileRow, JSON.stringify(rows));
  assert.deepEqual([fileRow[0], fileRow[1], fileRow[3], fileRow[6]], ['+TR', '=2*3', '=2*3', '@x.png']);
});
