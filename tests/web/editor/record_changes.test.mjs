// What an edit and a restore tell the audit journal they changed.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { saveRecord, restoreVersion, removeFileRecord } from '../../../web/app/src/editor/edits.js';
import { recordChanges, TEXT_KEPT } from '../../../web/app/src/editor/record_changes.js';
import { onAudit, setState } from '../../../web/app/src/model/model.js';
import { doc, project, exp } from '../support/workspace.mjs';

describe('audited changes', () => {
  let heard;
  let e;
  let p;
  beforeEach(() => {
    heard = [];
    onAudit((entry) => heard.push(entry));
    e = exp('qPCR', '2026-11-06', { typeKey: 'qpcr', fields: [['样品', 'HeLa'], ['引物', 'GAPDH'], ['退火温度', '60']], body: 'x'.repeat(500), files: [{ id: 'f_1', name: 'A.png' }] });
    p = project('P', 'TR-1', [e]);
    setState(doc([p]));
  });
  afterEach(() => onAudit(null));

  test('an edit names each field, text and date it changed, long texts summarised', () => {
    const values = ['HeLa', 'GAPDH', '62', '', '', ''];
    saveRecord(e, { title: 'qPCR 2', date: '2026-11-07', notes: '', body: 'y'.repeat(500), fields: values }, 1000);
    const [entry] = heard;
    assert.equal(entry.action, '编辑记录');
    assert.equal(entry.project, p.id);
    assert.equal(entry.experiment, e.id);
    const byWhat = Object.fromEntries(entry.changes.map((c) => [c.what, c]));
    assert.deepEqual(Object.keys(byWhat).sort(), ['body', 'date', 'field:退火温度', 'title']);
    assert.deepEqual(byWhat['field:退火温度'], { what: 'field:退火温度', before: '60', after: '62' });
    assert.deepEqual(byWhat.title, { what: 'title', before: 'qPCR', after: 'qPCR 2' });
    assert.equal(byWhat.body.before.chars, 500);
    assert.ok(byWhat.body.after.head.startsWith('yyy'));
  });

  test('a restore lists what goes back, and a deletion names its experiment', () => {
    saveRecord(e, { title: 'qPCR 2', date: e.date, notes: '', body: e.body, fields: ['HeLa', 'GAPDH', '60'] }, 1000);
    restoreVersion(e, e.versions[0].id, 2000);
    assert.deepEqual(heard[1].changes, [{ what: 'title', before: 'qPCR 2', after: 'qPCR' }]);
    removeFileRecord('f_1');
    assert.deepEqual([heard[2].action, heard[2].experiment, heard[2].changes], ['删除文件', e.id, undefined]);
  });

  test('short texts are kept whole, a field that appears or goes is a change', () => {
    const text = 'a'.repeat(TEXT_KEPT);
    assert.deepEqual(recordChanges({ notes: '' }, { notes: text }), [{ what: 'notes', before: '', after: text }]);
    assert.deepEqual(recordChanges({ fields: [['A', '1']] }, { fields: [['B', '1']] }),
      [{ what: 'field:A', before: '1', after: '' }, { what: 'field:B', before: '', after: '1' }]);
    assert.deepEqual(recordChanges({ title: 't' }, { title: 't', fields: [] }), []);
  });
});
