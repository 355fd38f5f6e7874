import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import {
  autoCode, codeProblem, createProject, createExperiment, saveRecord, restoreVersion, removeProject, removeExperiment,
  removeFileRecord, fieldValue, PALETTE, VERSION_LIMIT,
} from '../../../web/app/src/editor/edits.js';
import { setState, state, ui } from '../../../web/app/src/model/model.js';
import { todayISO } from '../../../web/app/src/model/archive.js';
import { versionSummary } from '../../../web/app/src/editor/forms.js';
import { doc, project, exp, file } from '../support/workspace.mjs';

const audits = () => state.audit.map((a) => [a.action, a.detail]);

describe('new project', () => {
  beforeEach(() => setState(doc([])));

  test('an empty or blank name creates nothing', () => {
    for (const name of ['', '   ', undefined]) assert.equal(createProject({ name, code: 'X' }), null);
    assert.equal(state.projects.length, 0);
    assert.equal(state.audit.length, 0);
  });

  test('automatic code: this year, the number after the count, never one a project has', () => {
    const at = (y) => new Date(y, 5, 1, 12).getTime();
    const first = createProject({ name: ' 转染 ', code: '  ' }, at(2027));
    assert.equal(first.code, 'TR-2027-001');
    assert.equal(first.name, '转染');
    // After a deletion the count points at a code still in use: the next free one is taken.
    setState(doc([project('A', 'TR-2027-001'), project('C', 'tr-2027-003')]));
    assert.equal(autoCode(state, at(2027)), 'TR-2027-004');
    assert.equal(autoCode(state, at(2028)), 'TR-2028-003');
    assert.equal(createProject({ name: 'B', code: '' }, at(2027)).code, 'TR-2027-004');
    assert.equal(new Set(state.projects.map((p) => p.code.toLowerCase())).size, 3);
  });

  test('a typed code that is taken or not a single folder name is refused', () => {
    setState(doc([project('A', 'TR-2026-003')]));
    const cases = [
      ['TR-2026-003', '课题编号已被其他课题使用'],
      [' tr-2026-003 ', '课题编号已被其他课题使用'],
      ['.', '课题编号不能是 . 或 ..，也不能包含 /'],
      ['..', '课题编号不能是 . 或 ..，也不能包含 /'],
      ['a/b', '课题编号不能是 . 或 ..，也不能包含 /'],
      ['a\0b', '课题编号不能是 . 或 ..，也不能包含 /'],
      ['', ''],
      ['   ', ''],
      ['TR-2026-004', ''],
      ['...', ''],
    ];
    for (const [code, problem] of cases) {
      assert.equal(codeProblem(code), problem, JSON.stringify(code));
      const made = createProject({ name: 'N', code });
      assert.equal(made === null, problem !== '', JSON.stringify(code));
      if (made) removeProject();
    }
    assert.deepEqual(state.projects.map((p) => p.code), ['TR-2026-003']);
  });

  test('inserted at the front, made active, colour by count modulo the palette, audited', () => {
    ui.tab = 'record';
    const made = [];
    for (let i = 0; i < 5; i += 1) made.push(createProject({ name: `P${i}`, code: `C${i}`, owner: ' me ', goal: ' g ' }, 1000 + i));
    assert.deepEqual(made.map((p) => p.color), [...PALETTE, PALETTE[0]]);
    assert.deepEqual(state.projects.map((p) => p.name), ['P4', 'P3', 'P2', 'P1', 'P0']);
    assert.equal(state.activeId, made[4].id);
    assert.equal(ui.tab, 'exp');
    assert.deepEqual([made[0].owner, made[0].goal, made[0].createdAt], ['me', 'g', 1000]);
    assert.deepEqual(audits()[0], ['新建课题', 'C0 P0']);
  });
});

describe('new experiment', () => {
  test('an empty title becomes template name and date; fields keep empty values', () => {
    const p = project('P', 'C');
    setState(doc([p]));
    const e = createExperiment(p, 'wb', { title: ' ', date: '', fields: [' 6 ', '', 'x'], notes: ' n ' }, new Date(2026, 10, 13, 9).getTime());
    assert.equal(e.date, '2026-11-13');
    assert.equal(e.title, 'Western Blot · 2026-11-13');
    assert.deepEqual(e.fields, [['样品数', '6'], ['抗体', ''], ['曝光时间', 'x']]);
    assert.deepEqual([e.code, e.typeName, e.notes, e.versions.length, 'body' in e], ['WB', 'Western Blot', 'n', 0, false]);
    assert.equal(p.experiments.at(-1), e);
    assert.deepEqual(audits(), [['新建实验', 'WB · Western Blot · 2026-11-13']]);
    assert.equal(createExperiment(p, 'other', {}).date, todayISO());
  });
});

describe('record editor', () => {
  let e;
  beforeEach(() => {
    e = exp('T', '2026-11-01', { body: undefined, notes: undefined, fields: [['样品数', '6'], ['抗体', 'actin'], ['曝光时间', '']] });
    setState(doc([project('P', 'C', [e])]));
  });
  const same = () => ({ title: 'T', date: '2026-11-01', body: '', notes: '', fields: ['6', 'actin', ''] });

  test('the editor shows the first pair whose label matches', () => {
    e.fields.push(['抗体', 'later']);
    assert.equal(fieldValue(e, '抗体'), 'actin');
    assert.equal(fieldValue(e, '不存在'), '');
  });

  test('no change (missing body/notes count as empty, blank title/date keep the old) stores nothing', () => {
    for (const input of [same(), { ...same(), title: '  ', date: '' }, { ...same(), fields: [' 6 ', 'actin', ' '] }]) {
      assert.deepEqual(saveRecord(e, input), { changed: false, versions: 0 });
    }
    assert.equal(e.versions.length, 0);
    assert.equal(state.audit.length, 0);
    assert.equal(e.updatedAt, undefined);
  });

  test('each kind of change stores a version of the old text (no field values)', () => {
    const cases = [['body', { body: 'new' }], ['notes', { notes: ' ' }], ['title', { title: 'T2' }],
      ['date', { date: '2026-11-02' }], ['field', { fields: ['7', 'actin', ''] }]];
    for (const [what, change] of cases) {
      const before = JSON.parse(JSON.stringify(e));
      const r = saveRecord(e, { ...same(), title: e.title, date: e.date, body: e.body, notes: e.notes, fields: e.fields.map((p) => p[1]), ...change }, 5000);
      assert.equal(r.changed, true, what);
      const v = e.versions.at(-1);
      assert.deepEqual([v.body, v.title, v.notes, v.date, v.ts, 'fields' in v],
        [before.body || '', before.title, before.notes || '', before.date, 5000, false], what);
    }
    assert.equal(e.versions.length, cases.length);
    assert.equal(e.updatedAt, 5000);
    assert.deepEqual(audits().at(-1), ['编辑记录', `T2（第 ${cases.length} 次修改）`]);
  });

  test('body and notes are kept exactly as typed', () => {
    saveRecord(e, { ...same(), body: '  a\n\n b  ', notes: ' x ' });
    assert.deepEqual([e.body, e.notes], ['  a\n\n b  ', ' x ']);
  });

  test('the 31st change leaves the newest 30 versions and says 30', () => {
    let r;
    for (let i = 1; i <= VERSION_LIMIT + 1; i += 1) r = saveRecord(e, { ...same(), body: `b${i}` }, i);
    assert.deepEqual(r, { changed: true, versions: 30 });
    assert.equal(e.versions.length, 30);
    assert.equal(e.versions[0].body, 'b1');
    assert.equal(e.versions.at(-1).body, 'b30');
    assert.match(audits().at(-1)[1], /（第 30 次修改）$/);
  });
});

describe('restore a version', () => {
  test('the current text becomes a version first; title and date fall back; the list may pass 30', () => {
    const versions = Array.from({ length: 30 }, (_, i) => ({ id: `v${i}`, ts: i, body: `old${i}`, title: `t${i}`, notes: `n${i}`, date: '2026-01-01' }));
    versions[3] = { id: 'bare', ts: 3, body: '', title: '', notes: undefined, date: '' };
    const e = exp('Now', '2026-11-13', { body: 'current', notes: 'cn', fields: [['样品数', '6']], versions });
    setState(doc([project('P', 'C', [e])]));

    assert.equal(restoreVersion(e, 'nope'), null);
    assert.equal(e.versions.length, 30);

    assert.equal(restoreVersion(e, 'bare', 777).id, 'bare');
    assert.deepEqual([e.body, e.title, e.notes, e.date, e.updatedAt], ['', 'Now', '', '2026-11-13', 777]);
    assert.deepEqual(e.fields, [['样品数', '6']]);
    assert.equal(e.versions.length, 31);
    assert.deepEqual([e.versions.at(-1).body, e.versions.at(-1).notes], ['current', 'cn']);
    assert.ok(e.versions.some((v) => v.id === 'bare'), 'the restored version stays');

    restoreVersion(e, 'v5');
    assert.deepEqual([e.body, e.title, e.notes, e.date, e.versions.length], ['old5', 't5', 'n5', '2026-01-01', 32]);
    assert.equal(audits()[0][0], '恢复版本');
    assert.match(audits()[0][1], /^Now · /);
  });
});

describe('deletions', () => {
  test('file record, experiment and project, each audited (the last two go to the trash); unknown ids change nothing', () => {
    const f1 = file('A_01.png', 1);
    const f2 = file('A_02.csv', 2);
    const e1 = exp('E1', '2026-01-01', { files: [f1, f2] });
    const e2 = exp('E2', '2026-01-02');
    const p1 = project('P1', 'C1', [e1, e2]);
    const p2 = project('P2', 'C2');
    setState(doc([p1, p2]));

    assert.equal(removeFileRecord('missing'), null);
    assert.equal(removeExperiment('missing'), null);
    assert.equal(state.audit.length, 0);

    assert.equal(removeFileRecord(f2.id), f2);
    assert.deepEqual(e1.files, [f1]);
    assert.equal(removeExperiment(e1.id), e1);
    assert.deepEqual(p1.experiments, [e2]);
    assert.equal(removeProject(), p1);
    assert.equal(state.activeId, p2.id);
    assert.equal(removeProject(), p2);
    assert.equal(state.activeId, null);
    assert.equal(removeProject(), null);
    assert.deepEqual(audits(), [['删除文件', 'A_02.csv'], ['实验移入回收站', 'E1（含 1 个文件）'], ['课题移入回收站', 'C1 P1'], ['课题移入回收站', 'C2 P2']]);
    assert.deepEqual(state.trash.map((t) => [t.kind, t.item]), [['project', p2], ['project', p1], ['experiment', e1]]);
  });
});

test('version summary: whitespace shrunk, 80 characters, always an ellipsis', () => {
  assert.equal(versionSummary('a \n\t b'), 'a b…');
  assert.equal(versionSummary(''), '（空记录）…');
  const long = '字'.repeat(81);
  assert.equal(versionSummary(long), `${'字'.repeat(80)}…`);
});
