import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { extOf, catOf, pad, compactDate, todayISO, nextSeq, tplOf, catLabel, TEMPLATES, CATS } from '../../../web/app/src/model/archive.js';

describe('name helpers', () => {
  const cases = [
    // name, extOf, catOf
    ['Data.TIF', 'tif', 'img'],
    ['Scan.TIF', 'tif', 'img'],
    ['reads.fastq.gz', 'gz', 'zip'],
    ['trailing.', '', 'other'],
    ['README', '', 'other'],
    ['.hidden', 'hidden', 'other'],
    ['plate.FCS', 'fcs', 'raw'],
    ['table.tsv', 'tsv', 'sheet'],
    ['notes.md', 'md', 'doc'],
    ['thing.constructor', 'constructor', 'other'],
    ['proto.__proto__', '__proto__', 'other'],
  ];
  for (const [name, ext, cat] of cases) {
    test(`${name} → ${ext || '(none)'} / ${cat}`, () => {
      assert.equal(extOf(name), ext);
      assert.equal(catOf(name), cat);
    });
  }

  test('pad widens but never cuts', () => {
    assert.deepEqual([pad(1), pad(12), pad(100), pad(7, 3), pad(4294967296)], ['01', '12', '100', '007', '4294967296']);
  });

  test('compact and ISO dates', () => {
    assert.equal(compactDate('2026-11-13'), '20261113');
    assert.equal(todayISO(new Date(2026, 0, 5)), '2026-01-05');
    assert.equal(compactDate(''), todayISO().replace(/-/g, ''));
  });

  test('badge labels fall back to FILE', () => {
    assert.deepEqual(['img', 'doc', 'sheet', 'raw', 'zip', 'other', 'weird', undefined, 'toString'].map(catLabel),
      ['IMG', 'DOC', 'XLS', 'RAW', 'ZIP', 'FILE', 'FILE', 'FILE', 'FILE']);
  });
});

describe('templates', () => {
  test('twelve templates in grid order, unknown keys read as other', () => {
    assert.deepEqual(TEMPLATES.map((t) => t.code),
      ['qPCR', 'WB', 'CELL', 'TRF', 'IF', 'FCM', 'ELISA', 'ANM', 'SEQ', 'IMG', 'CLN', 'EXP']);
    assert.equal(tplOf('wb').code, 'WB');
    assert.equal(tplOf('nope').key, 'other');
    assert.equal(tplOf(undefined).code, 'EXP');
    assert.deepEqual(CATS.map((c) => c.key), ['all', 'img', 'doc', 'sheet', 'raw', 'zip', 'other']);
  });
});

test('nextSeq counts the records the experiment holds now', () => {
  assert.equal(nextSeq({ files: [] }), 1);
  assert.equal(nextSeq({ files: [{}, {}] }), 3);
  assert.equal(nextSeq({}), 1);
  // After a deletion the next number can meet an existing one; the host resolves that.
  const e = { files: [{ name: '01' }, { name: '03' }] };
  assert.equal(nextSeq(e), 3);
});
