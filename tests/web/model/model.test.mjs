import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  migrate, audit, allFiles, activeProject, findExp, uid, setState, state, AUDIT_CAP, setAsideUnreadable, unreadableCount,
} from '../../../web/app/src/model/model.js';
import { sidebarHTML, viewHTML } from '../../../web/app/src/views/views.js';
import { doc, project, exp, file } from '../support/workspace.mjs';

describe('migrate', () => {
  test('upgrades a version 1 document in place', () => {
    const old = {
      v: 1,
      activeId: 'p1',
      projects: [{ id: 'p1', experiments: [
        { id: 'e1', notes: '铺板 60%' },
        { id: 'e2' },
        { id: 'e3', notes: 'x', body: 'kept', versions: [{ id: 'v1' }] },
      ] }],
    };
    const out = migrate(old);
    assert.equal(out, old);
    assert.equal(out.v, 2);
    assert.deepEqual(out.audit, []);
    const [e1, e2, e3] = out.projects[0].experiments;
    assert.deepEqual([e1.body, e2.body, e3.body], ['铺板 60%', '', 'kept']);
    assert.deepEqual([e1.versions, e2.versions], [[], []]);
    assert.equal(e3.versions.length, 1);
  });

  test('a document without a trash gets none; a trashed experiment gets its body as a live one does', () => {
    const old = { v: 1, projects: [{ id: 'p1', experiments: [{ id: 'e1', notes: 'n' }] }] };
    assert.equal('trash' in migrate(old), false);
    const d = migrate({ projects: [], trash: [
      { id: 't1', kind: 'experiment', item: { id: 'e2', notes: '铺板' } },
      { id: 't2', kind: 'project', item: { id: 'p2', experiments: [{ id: 'e3' }] } },
    ] });
    assert.deepEqual([d.trash[0].item.body, d.trash[1].item.experiments[0].body], ['铺板', '']);
    assert.deepEqual(d.trash[1].item.experiments[0].versions, []);
  });

  test('keeps an existing audit log and repairs a broken one', () => {
    const entries = [{ id: 'a1', ts: 1, action: '新建课题', detail: '' }];
    assert.equal(migrate({ projects: [], audit: entries }).audit, entries);
    assert.deepEqual(migrate({ projects: [], audit: 'junk' }).audit, []);
  });

  for (const [label, value] of [['null', null], ['undefined', undefined], ['a text', 'state'], ['an object without projects', { v: 1, audit: 3 }]]) {
    test(`leaves ${label} unchanged`, () => {
      const copy = value && typeof value === 'object' ? { ...value } : value;
      assert.deepEqual(migrate(value), copy);
    });
  }
});

// Documents another installation, an older program or a hand edit can leave:
// well formed, wrongly typed. What cannot be read is taken out; everything
// valid stays, and every view draws the rest.
describe('values no view can read', () => {
  const valid = () => project('Valid', 'V-1', [exp('kept', '2026-11-13', { files: [file('a.png', 1)] })]);
  const cases = [
    ['projects is a text', (d) => { d.projects = 'x'; }, 1, (d) => d.projects.length === 0],
    ['projects holds null, a number and a text', (d) => { d.projects.unshift(null, 1, 's'); }, 3, (d) => d.projects.length === 1],
    ['experiments is a number', (d) => { d.projects.push(project('Other', 'O-1', 5)); }, 1,
      (d) => d.projects[1].name === 'Other' && d.projects[1].experiments.length === 0],
    ['experiments holds null', (d) => { d.projects[0].experiments.push(null); }, 1, (d) => d.projects[0].experiments.length === 1],
    ['files is an object', (d) => { d.projects[0].experiments.push(exp('odd', '2026-11-14', { files: {} })); }, 1,
      (d) => d.projects[0].experiments[1].files.length === 0],
    ['files holds null', (d) => { d.projects[0].experiments[0].files.push(null); }, 1, (d) => d.projects[0].experiments[0].files.length === 1],
    ['versions, fields and the audit log of the wrong kind',
      (d) => { Object.assign(d.projects[0].experiments[0], { versions: [7, { id: 'v1' }], fields: {} }); d.audit = [null]; }, 3,
      (d) => d.projects[0].experiments[0].versions.length === 1 && d.projects[0].experiments[0].fields.length === 0 && d.audit.length === 0],
    ['the trash is a text', (d) => { d.trash = 'x'; }, 1, (d) => Array.isArray(d.trash) && d.trash.length === 0],
    ['trash entries of no kind, without an item, or null', (d) => {
      d.trash = [{ id: 't1', kind: 'file', item: {} }, { id: 't2', kind: 'project' }, null, { id: 't3', kind: 'experiment', item: exp('in trash', '2026-01-01') }];
    }, 3, (d) => d.trash.length === 1 && d.trash[0].id === 't3'],
    ['a trashed project\'s experiments and a trashed experiment\'s files of the wrong kind', (d) => {
      d.trash = [
        { id: 't1', kind: 'project', item: project('Gone', 'G-1', [null, exp('g', '2026-01-01', { files: 'x' })]) },
        { id: 't2', kind: 'experiment', item: exp('e', '2026-01-01', { versions: {} }) },
      ];
    }, 3, (d) => d.trash[0].item.experiments.length === 1 && d.trash[0].item.experiments[0].files.length === 0
      && d.trash[1].item.versions.length === 0],
  ];
  for (const [what, spoil, count, check] of cases) {
    test(`${what}: ${count} taken out, the valid ones kept, every view draws`, () => {
      const d = doc([valid()]);
      spoil(d);
      const before = JSON.stringify(d);
      assert.equal(unreadableCount(d), count);
      assert.equal(JSON.stringify(d), before, 'counting changes nothing');
      const out = migrate(d);
      assert.ok(check(out), JSON.stringify(out));
      assert.equal(unreadableCount(out), 0);
      const kept = out.projects.find((p) => p.name === 'Valid');
      if (Array.isArray(JSON.parse(before).projects)) assert.equal(kept.experiments[0].files[0].name, 'a.png');
      out.activeId = out.projects[0]?.id ?? null;
      for (const tab of ['exp', 'data', 'record']) viewHTML(out, { tab, cat: 'all', q: '', dropExp: null }, () => '');
      sidebarHTML(out, '');
    });
  }

  test('a valid document and missing lists are left as they are', () => {
    const d = doc([valid(), { id: 'p_bare', name: 'Bare' }]);
    const before = JSON.stringify(d);
    assert.equal(setAsideUnreadable(d), 0);
    assert.equal(JSON.stringify(d), before);
  });
});

describe('audit', () => {
  test('creates the log on first use and stores an empty detail for none', () => {
    setState({ v: 1, activeId: null, projects: [] });
    audit('删除文件');
    assert.equal(state.audit.length, 1);
    assert.equal(state.audit[0].detail, '');
    assert.match(state.audit[0].id, /^a_/);
  });

  test('keeps only the newest 300 entries', () => {
    setState(doc([]));
    for (let i = 0; i < AUDIT_CAP + 5; i += 1) audit('编辑记录', `#${i}`);
    assert.equal(state.audit.length, 300);
    assert.equal(state.audit[0].detail, '#5');
    assert.equal(state.audit.at(-1).detail, '#304');
    audit('删除实验', 'next');
    assert.equal(state.audit.length, 300);
    assert.equal(state.audit[0].detail, '#6');
  });
});

describe('allFiles', () => {
  test('newest first, ties keep experiment then file order, missing time last', () => {
    const a = file('a', 1, { addedAt: 100 });
    const b = file('b', 1, { addedAt: 100 });
    const c = file('c', 1, { addedAt: 300 });
    const d = file('d', 1, { addedAt: undefined });
    const e = file('e', 1, { addedAt: 100 });
    const e1 = exp('one', '2026-01-01', { files: [a, b, d] });
    const e2 = exp('two', '2026-01-02', { files: [c, e] });
    const pairs = allFiles(project('P', 'C', [e1, e2]));
    assert.deepEqual(pairs.map(([f]) => f.name), ['c', 'a', 'b', 'e', 'd']);
    assert.equal(pairs[0][1], e2);
    assert.equal(pairs[1][1], e1);
  });

  test('kept between calls, and made again after every kind of change to the file lists', () => {
    const names = (p) => allFiles(p).map(([f]) => f.name);
    const e1 = exp('one', '2026-01-01', { files: [file('a', 1, { addedAt: 1 }), file('b', 1, { addedAt: 2 })] });
    const e2 = exp('two', '2026-01-02', { files: [file('c', 1, { addedAt: 3 })] });
    const p = project('P', 'C', [e1, e2]);
    const first = allFiles(p);
    assert.equal(allFiles(p), first, 'nothing changed: the same list');
    const changes = [
      ['a file added', () => e1.files.push(file('d', 1, { addedAt: 4 })), ['d', 'c', 'b', 'a']],
      ['a file removed from the middle', () => e1.files.splice(1, 1), ['d', 'c', 'a']],
      ['the last one replaced between two calls', () => { e1.files.splice(1, 1); e1.files.push(file('e', 1, { addedAt: 5 })); }, ['e', 'c', 'a']],
      ['a list replaced', () => { e2.files = [file('f', 1, { addedAt: 6 })]; }, ['f', 'e', 'a']],
      ['an experiment added', () => p.experiments.push(exp('three', '2026-01-03', { files: [file('g', 1, { addedAt: 7 })] })), ['g', 'f', 'e', 'a']],
      ['an experiment removed', () => p.experiments.splice(0, 1), ['g', 'f']],
    ];
    for (const [what, change, after] of changes) {
      change();
      assert.deepEqual(names(p), after, what);
    }
  });

  test('an absent project gives no files', () => {
    assert.deepEqual(allFiles(null), []);
    assert.deepEqual(allFiles(project('P', 'C', [exp('x', '2026-01-01', { files: undefined })])), []);
  });
});

describe('activeProject and findExp', () => {
  const e1 = exp('mine', '2026-01-01');
  const e2 = exp('other', '2026-01-01');
  const p1 = project('一', 'A', [e1]);
  const p2 = project('二', 'B', [e2]);

  test('follows activeId, falls back to the first project, gives none without projects', () => {
    assert.equal(activeProject(doc([p1, p2], { activeId: p2.id })), p2);
    assert.equal(activeProject(doc([p1, p2], { activeId: 'p_gone' })), p1);
    assert.equal(activeProject(doc([])), null);
  });

  test('findExp looks in the active project only', () => {
    const d = doc([p1, p2], { activeId: p1.id });
    assert.equal(findExp(e1.id, d), e1);
    assert.equal(findExp(e2.id, d), null);
    assert.equal(findExp('e_missing', d), null);
  });
});

test('uid: prefix, base-36 time and five random characters, no repeats', () => {
  const before = Date.now();
  const ids = new Set(Array.from({ length: 2000 }, () => uid('f')));
  assert.equal(ids.size, 2000);
  for (const value of ids) {
    const m = /^f_([0-9a-z]+)$/.exec(value);
    assert.ok(m, value);
    const time = parseInt(m[1].slice(0, -5), 36);
    assert.ok(time >= before && time <= Date.now(), value);
  }
  assert.match(uid(), /^id_/);
});

test('uid: ids made within one millisecond never repeat, even when the random source does', (t) => {
  // The second id draws the first one's random part twice before a new one.
  const draws = [0.123456789, 0.123456789, 0.123456789, 0.987654321];
  let next = 0.3;
  t.mock.method(Math, 'random', () => (draws.length ? draws.shift() : (next += 0.01)));
  t.mock.method(Date, 'now', () => 1700000000000);
  const ids = [uid('f'), uid('f'), uid('f')];
  assert.equal(new Set(ids).size, 3, ids.join(' '));
  assert.equal(draws.length, 0, 'the repeated draw was made and refused');
});
