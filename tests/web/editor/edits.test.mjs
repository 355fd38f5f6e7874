import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import {
  autoCode, codeProblem, createProject, createExperiment, saveRecord, restoreVersion, removeProject, removeExperiment,
  removeFileRecord, fieldValue, PALETTE, editProject, restoreProjectVersion, codeFixed,
} from '../../../web/app/src/editor/edits.js';
import { setState, state, ui } from '../../../web/app/src/model/model.js';
import { todayISO } from '../../../web/app/src/model/archive.js';
import { recordState, versionStates, madeBy } from '../../../web/app/src/model/versions.js';
import { setAuthor } from '../../../web/app/src/store/author.js';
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

  test('body and notes are kept exactly as typed', () => {
    saveRecord(e, { ...same(), body: '  a\n\n b  ', notes: ' x ' });
    assert.deepEqual([e.body, e.notes], ['  a\n\n b  ', ' x ']);
  });

  test('no version is ever dropped: every earlier state reads back, and the count says so', () => {
    const states = [];
    let r;
    for (let i = 1; i <= 45; i += 1) {
      states.push(recordState(e, 'experiment'));
      r = saveRecord(e, { ...same(), body: `第 ${i} 次的正文`, fields: ['6', `ab${i}`, ''] }, i);
    }
    assert.deepEqual([r.changed, r.versions], [true, 45]);
    assert.deepEqual(versionStates(e), states);
    assert.match(audits().at(-1)[1], /（第 45 次修改）$/);
  });
});

// Each edit as the editor makes it, on the template it needs; each restored
// to the exact state before it.
describe('every edit is restorable to the exact earlier state', () => {
  const start = {
    qpcr: [['样品', 'HeLa'], ['引物', 'GAPDH'], ['退火温度', '60']],
    flow: [['样本', 'PBMC'], ['Panel', 'T cell'], ['上机日期', '2026-11-01']],
  };
  const cases = [
    ['a number field', 'qpcr', { fields: ['HeLa', 'GAPDH', '62'] }],
    ['a text field emptied', 'qpcr', { fields: ['HeLa', '', '60'] }],
    ['a date held in a field', 'flow', { fields: ['PBMC', 'T cell', '2026-11-03'] }],
    ['a field filled from empty', 'flow', { fields: ['PBMC', 'B cell', '2026-11-01'], pre: [['样本', 'PBMC'], ['Panel', ''], ['上机日期', '2026-11-01']] }],
    ['the title', 'qpcr', { title: '重复实验' }],
    ['the date', 'qpcr', { date: '2026-12-01' }],
    ['the body', 'qpcr', { body: '结果：Ct 23.4\n结论：扩增正常' }],
    ['the notes', 'qpcr', { notes: '离心机 4 °C' }],
    ['everything at once', 'flow', { title: 'X', date: '2027-01-02', body: 'b', notes: 'n', fields: ['a', 'b', 'c'] }],
  ];
  for (const [what, typeKey, change] of cases) {
    test(what, () => {
      const fields = change.pre || start[typeKey];
      const e = exp('原标题', '2026-11-01', { typeKey, body: '结果：Ct 23.1', notes: '', fields: fields.map((p) => [...p]) });
      setState(doc([project('P', 'C', [e])]));
      const before = JSON.parse(JSON.stringify(recordState(e, 'experiment')));
      const input = { title: e.title, date: e.date, body: e.body, notes: e.notes, fields: fields.map((p) => p[1]), ...change };
      assert.equal(saveRecord(e, input, 100).changed, true);
      assert.notDeepEqual(recordState(e, 'experiment'), before);
      const edited = recordState(e, 'experiment');
      restoreVersion(e, e.versions[0].id, 200);
      assert.deepEqual(recordState(e, 'experiment'), before);
      // The restore is a version too: the edited state is not lost.
      assert.deepEqual(versionStates(e), [before, edited]);
      restoreVersion(e, e.versions[1].id, 300);
      assert.deepEqual(recordState(e, 'experiment'), edited);
    });
  }

  test('the first body of a new experiment (it has none until then)', () => {
    const p = project('P', 'C');
    setState(doc([p]));
    const e = createExperiment(p, 'wb', { title: 'T', date: '2026-11-01', fields: ['6', '', ''] });
    saveRecord(e, { title: 'T', date: '2026-11-01', body: '目的：比较', notes: '', fields: ['6', 'actin', ''] });
    restoreVersion(e, e.versions[0].id);
    assert.deepEqual([e.body, e.fields[1]], ['', ['抗体', '']]);
  });

  const projectCases = [
    ['the name', { name: '转染条件优化（第二轮）' }],
    ['the owner', { owner: '王芳' }],
    ['the owner emptied', { owner: '' }],
    ['the goal', { goal: '验证 B 试剂在 HEK293 中效率更高' }],
    ['the code, before any file', { code: 'TR-2026-101' }],
  ];
  for (const [what, change] of projectCases) {
    test(`a project's ${what.replace(/^the /, '')}`, () => {
      const p = project('转染条件优化', 'TR-2026-013', [], { owner: '李明', goal: '比较三种试剂' });
      setState(doc([p, project('Other', 'TR-2026-014')]));
      const before = recordState(p, 'project');
      const r = editProject(p, { name: p.name, code: p.code, owner: p.owner, goal: p.goal, ...change }, 100);
      assert.equal(r.changed, true);
      assert.equal(r.changes.length, 1);
      const edited = recordState(p, 'project');
      const back = restoreProjectVersion(p, p.versions[0].id, 200);
      assert.equal(back.keptCode, false);
      assert.deepEqual(recordState(p, 'project'), before);
      assert.deepEqual(versionStates(p), [before, edited]);
    });
  }
});

describe('a project\'s own fields', () => {
  test('checked as at creation; the code is fixed once a file is archived under it', () => {
    const p = project('A', 'TR-2026-001', [exp('E', '2026-01-01')], { owner: 'o', goal: 'g' });
    const q = project('B', 'TR-2026-002');
    setState(doc([p, q]));
    const input = (change) => ({ name: p.name, code: p.code, owner: p.owner, goal: p.goal, ...change });
    assert.deepEqual(editProject(p, input({})), { changed: false, versions: 0 });
    assert.equal(editProject(p, input({ name: '  ' })).problem, '请填写课题名称');
    assert.equal(editProject(p, input({ code: 'tr-2026-002' })).problem, '课题编号已被其他课题使用');
    assert.equal(editProject(p, input({ code: 'a/b' })).problem, '课题编号不能是 . 或 ..，也不能包含 /');
    // Its own code, or none (which keeps it), is fine.
    assert.equal(editProject(p, input({ code: '', owner: 'o2' })).changed, true);
    assert.equal(p.code, 'TR-2026-001');
    assert.deepEqual(audits().at(-1), ['编辑课题', 'TR-2026-001 A']);

    assert.equal(editProject(p, input({ code: 'TR-2026-009' })).changed, true);
    p.experiments[0].files.push(file('TR-2026-009_WB_20260101_01.png', 1));
    assert.equal(codeFixed(p), true);
    assert.equal(editProject(p, input({ code: 'TR-2026-010' })).problem, '已有文件归档在此编号下，课题编号不能再改');
    assert.equal(p.code, 'TR-2026-009');
    // A restore brings back the rest and keeps the code the files are under.
    const done = restoreProjectVersion(p, p.versions[0].id);
    assert.deepEqual([done.keptCode, p.code, p.owner], [true, 'TR-2026-009', 'o']);
  });
});

describe('who made each version', () => {
  test('the user, the computer and the installation go with every save and restore', () => {
    setAuthor({ name: '李明', host: 'lab-pc', inst: 'w-inst01' });
    const e = exp('T', '2026-11-01');
    setState(doc([project('P', 'C', [e])]));
    saveRecord(e, { title: 'T', date: '2026-11-01', body: 'x', notes: '', fields: [] }, 10);
    setAuthor({ name: '王芳', host: 'lab-2', inst: 'w-inst02' });
    restoreVersion(e, e.versions[0].id, 20);
    assert.deepEqual([madeBy(e, 1), madeBy(e, 2)], [
      { name: '李明', host: 'lab-pc', inst: 'w-inst01' }, { name: '王芳', host: 'lab-2', inst: 'w-inst02' }]);
    assert.equal(e.versions[1].restored, e.versions[0].id);
    setAuthor(null);
  });
});

describe('restore a version', () => {
  test('an earlier release\'s version: the current text becomes a version first; title and date fall back; fields stay', () => {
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
    const kept = versionStates(e).at(-1);
    assert.deepEqual([kept.body, kept.notes, kept.fields], ['current', 'cn', [['样品数', '6']]]);
    assert.deepEqual(versions.slice(0, 30).map((v) => v.id), e.versions.slice(0, 30).map((v) => v.id), 'the earlier versions stay as they were');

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
