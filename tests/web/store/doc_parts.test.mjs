// The document split into stored parts, whole or in slices of the page thread.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  splitDocument, splitDocumentInSlices, keepShells, assembleDocument, snapshotDocument, experimentKey, trashKey, projectKey, templateKey, INDEX_KEY,
} from '../../../web/app/src/store/doc_parts.js';
import { setSliceBudget } from '../../../web/app/src/platform/time_slices.js';
import { doc, project, exp, file } from '../support/workspace.mjs';

const plain = (split) => ({
  puts: [...split.puts].map(([k, v]) => [k, JSON.parse(JSON.stringify(v))]),
  deletes: split.deletes,
  keys: [...split.keys],
  shells: split.shells.map(([p]) => p.id),
});

// A live project, and a trash holding an experiment, a project of `many`
// experiments and an entry that cannot be stored apart (no id).
function withTrash(many) {
  const live = project('A', 'A-1', [exp('a1', '2026-01-01'), exp('a2', '2026-01-02')]);
  const gone = project('G', 'G-1', Array.from({ length: many }, (_, i) => exp(`g${i}`, '2026-01-01')));
  return doc([live], { trash: [
    { id: 't_1', kind: 'experiment', item: exp('x', '2026-01-03', { files: [file('x.png', 3)] }), fromProjectId: live.id, deletedAt: 2, by: 'w' },
    { id: 't_2', kind: 'project', item: gone, fromProjectId: null, deletedAt: 1, by: 'w' },
    { kind: 'experiment', item: exp('no entry id', '2026-01-04') },
  ] });
}

const plainDoc = (d) => JSON.parse(JSON.stringify(d));

describe('a split in slices', () => {
  afterEach(() => setSliceBudget());

  const shapes = [
    ['plain projects', () => doc([project('A', 'A-1', [exp('a1', '2026-01-01'), exp('a2', '2026-01-02')]), project('B', 'B-1', [exp('b1', '2026-01-03')])])],
    ['a list longer than one run', () => doc([project('A', 'A-1', Array.from({ length: 1100 }, (_, i) => exp(`a${i}`, '2026-01-01')))])],
    ['entries kept inline', () => {
      const twin = exp('twin', '2026-01-01');
      return doc([
        project('A', 'A-1', [twin, { ...twin }, { title: 'no id' }]),
        { name: 'no id', experiments: [exp('x', '2026-01-01')] },
        project('C', 'C-1', [], { experiments: undefined }),
      ]);
    }],
    ['a trash', () => withTrash(600)],
  ];
  for (const [name, make] of shapes) {
    test(`gives what the split in one go gives: ${name}`, async () => {
      setSliceBudget(0);
      const d = make();
      const whole = splitDocument(d);
      assert.deepEqual(plain(await splitDocumentInSlices(d)), plain(whole));
      // And a later save of one changed experiment over what the first stored.
      const held = new WeakMap();
      keepShells(held, whole);
      const touched = new Set([d.projects[0].experiments?.[0]].filter(Boolean));
      const options = { stored: whole.keys, touched, held };
      assert.deepEqual(plain(await splitDocumentInSlices(d, options)), plain(splitDocument(d, options)));
    });
  }

  test('a change between its steps leaves a split whose parts all add up', async () => {
    const d = doc([project('A', 'A-1', [exp('a1', '2026-01-01')]), project('B', 'B-1', [exp('b1', '2026-01-03'), exp('b2', '2026-01-04')])]);
    const first = splitDocument(d);
    const stored = new Map([...first.puts].map(([k, v]) => [k, structuredClone(v)]));
    let steps = 0;
    const slice = {
      async step() {
        steps += 1;
        // A was visited, B not yet: an experiment moves from B to A.
        if (steps === 2) d.projects[0].experiments.push(d.projects[1].experiments.pop());
      },
    };
    const split = await splitDocumentInSlices(d, { stored: first.keys, touched: null }, slice);
    assert.ok(steps >= 2);
    for (const k of split.deletes) stored.delete(k);
    for (const [k, v] of split.puts) stored.set(k, structuredClone(v));
    const back = assembleDocument(stored);
    assert.ok(back, 'every part the index names is there');
    assert.ok(back.projects.every((p) => p.experiments.every((e) => typeof e.id === 'string')));
    assert.deepEqual(back.projects.map((p) => p.experiments.length), [1, 1], 'the move is the next save\'s business');
  });
});

describe('the keys of a later save', () => {
  const start = () => doc([
    project('A', 'A-1', [exp('a1', '2026-01-01'), exp('a2', '2026-01-02')]),
    project('B', 'B-1', [exp('b1', '2026-01-03')]),
  ]);
  // Each change leaves the document with the same number of parts or not; the
  // keys must be the document's own either way, and what the store holds beyond
  // them must go.
  const changes = [
    ['nothing', () => {}],
    ['one experiment edited', (d) => { d.projects[0].experiments[0].title = 'a1*'; }],
    ['one experiment removed and another added: the same count', (d) => {
      d.projects[0].experiments.pop();
      d.projects[1].experiments.push(exp('b2', '2026-01-04'));
    }],
    ['an experiment given another id', (d) => { d.projects[1].experiments[0].id = 'renamed'; }],
    ['a project given the id of another: its experiments are kept inline', (d) => { d.projects[1].id = d.projects[0].id; }],
    ['a project\'s experiments replaced by a single one', (d) => { d.projects[0].experiments = [exp('a9', '2026-01-09')]; }],
    ['a stale key beside the stored ones', (_d, stored) => stored.add('doc:e:["gone","e"]')],
  ];
  for (const [name, change] of changes) {
    test(name, () => {
      const d = start();
      const first = splitDocument(d);
      const held = new WeakMap();
      keepShells(held, first);
      const stored = new Set(first.keys);
      change(d, stored);
      const split = splitDocument(d, { stored, touched: new Set(), held });
      const own = splitDocument(d).keys;
      assert.deepEqual([...split.keys].sort(), [...own].sort());
      assert.deepEqual([...split.deletes].sort(), [...stored].filter((k) => !own.has(k)).sort());
      // Every key it keeps is stored after the write.
      const after = new Set([...stored].filter((k) => !split.deletes.includes(k)));
      for (const k of split.puts.keys()) after.add(k);
      assert.deepEqual([...after].sort(), [...own].sort());
    });
  }

  test('a list found whole in one set of stored keys counts for that set only', () => {
    const d = start();
    const first = splitDocument(d);
    const [a1, a2] = d.projects[0].experiments;
    // Seen whole in first.keys, then an edit of a1 over it.
    splitDocument(d, { stored: first.keys, touched: new Set(), held: new WeakMap() });
    assert.deepEqual([...splitDocument(d, { stored: first.keys, touched: new Set([a1]), held: new WeakMap() }).puts.values()].filter((v) => v === a1 || v === a2), [a1]);
    // Another store, which lacks a2: a2 goes although only a1 is marked.
    const lacking = new Set([...first.keys].filter((k) => !k.includes(a2.id)));
    const split = splitDocument(d, { stored: lacking, touched: new Set([a1]), held: new WeakMap() });
    assert.ok(split.puts.get([...first.keys].find((k) => k.includes(a2.id))) === a2);
    assert.ok([...split.puts.values()].includes(a1));
  });

  test('a save that adds and removes no part hands back the stored keys as they are', () => {
    const d = start();
    const first = splitDocument(d);
    d.projects[0].experiments[1].title = 'a2*';
    const split = splitDocument(d, { stored: first.keys, touched: new Set([d.projects[0].experiments[1]]), held: new WeakMap() });
    assert.equal(split.keys, first.keys);
    assert.deepEqual(split.deletes, []);
  });
});

describe('a split of the document as it was at the save', () => {
  test('has the index and the shells of that moment; experiments are read when visited', async () => {
    const d = doc([project('A', 'A-1', [exp('a1', '2026-01-01'), exp('a2', '2026-01-02')]), project('B', 'B-1', [exp('b1', '2026-01-03')])]);
    const before = JSON.parse(JSON.stringify(d));
    const snap = snapshotDocument(d);
    d.activeId = 'elsewhere';
    d.projects[0].name = 'renamed';
    const added = exp('a3', '2026-01-05');
    d.projects[0].experiments.push(added);
    d.projects[1].experiments[0].title = 'b1 later';
    d.projects.push(project('C', 'C-1'));
    setSliceBudget(0);
    const split = await splitDocumentInSlices(snap);
    setSliceBudget();
    const back = assembleDocument(split.puts);
    before.projects[1].experiments[0].title = 'b1 later';
    assert.deepEqual(JSON.parse(JSON.stringify(back)), before);
    assert.ok(![...split.keys].some((k) => k.includes(added.id)));
  });

  test('a later save of the live document over it writes what changed since', () => {
    const d = doc([project('A', 'A-1', [exp('a1', '2026-01-01')])]);
    const held = new WeakMap();
    const first = splitDocument(snapshotDocument(d));
    keepShells(held, first);
    d.projects[0].experiments.push(exp('a2', '2026-01-02'));
    const next = splitDocument(d, { stored: first.keys, touched: new Set(), held });
    assert.deepEqual(next.shells.map(([p]) => p), [d.projects[0]]);
    const stored = new Map([...first.puts]);
    for (const [k, v] of next.puts) stored.set(k, v);
    assert.deepEqual(JSON.parse(JSON.stringify(assembleDocument(stored))), JSON.parse(JSON.stringify(d)));
  });
});

describe('the trash', () => {
  const MANY = 3000;
  const storeSplit = (stored, split) => {
    for (const k of split.deletes) stored.delete(k);
    for (const [k, v] of split.puts) stored.set(k, structuredClone(v));
  };

  test('is stored in parts, each trashed experiment a part of its own, and assembled back as it was', () => {
    const d = withTrash(MANY);
    const split = splitDocument(d);
    const stored = new Map();
    storeSplit(stored, split);
    assert.deepEqual(plainDoc(assembleDocument(stored)), plainDoc(d));
    // The index, A and its two, the trashed experiment's entry and itself, the trashed project's entry and its experiments.
    assert.equal(split.puts.size, 1 + 3 + 2 + 1 + MANY);
    assert.ok(split.puts.has(experimentKey('t_2', d.trash[1].item.experiments[7].id)));
    assert.deepEqual(split.puts.get(INDEX_KEY).trash.slice(0, 2), [{ $part: trashKey('t_1') }, { $part: trashKey('t_2') }]);
    assert.equal(split.puts.get(INDEX_KEY).trash[2].item.title, 'no entry id', 'kept inline');
  });

  test('a later save costs what changed, never the whole trash', () => {
    const d = withTrash(MANY);
    const held = new WeakMap();
    const stored = new Map();
    let keys = new Set();
    const save = (...touched) => {
      const split = splitDocument(d, { stored: keys, touched: new Set(touched), held });
      keepShells(held, split);
      storeSplit(stored, split);
      keys = split.keys;
      return [...split.puts.keys()].sort();
    };
    save(d);
    const [a1, a2] = d.projects[0].experiments;
    const trashed = d.trash[0].item;
    const steps = [
      ['an edit of a live experiment', () => { a1.title = 'a1*'; return [a1]; }, [INDEX_KEY, experimentKey(d.projects[0].id, a1.id)]],
      ['the document\'s own fields', () => { d.activeId = null; return [d]; }, [INDEX_KEY]],
      ['a file recorded into the trashed experiment', () => { trashed.files.push(file('late.png', 4)); return [trashed]; },
        [INDEX_KEY, experimentKey('t_1', trashed.id)]],
      ['a live experiment moved to the trash', () => {
        d.projects[0].experiments.pop();
        d.trash.unshift({ id: 't_3', kind: 'experiment', item: a2, fromProjectId: d.projects[0].id, deletedAt: 3, by: 'w' });
        return [d];
      }, [INDEX_KEY, experimentKey('t_3', a2.id), projectKey(d.projects[0].id), trashKey('t_3')].sort()],
    ];
    for (const [what, change, puts] of steps) assert.deepEqual(save(...change()), [...puts].sort(), what);
    assert.deepEqual(plainDoc(assembleDocument(stored)), plainDoc(d));
    assert.ok(!stored.has(experimentKey(d.projects[0].id, a2.id)), 'its live part went');
  });

  test('emptied, its parts go', () => {
    const d = withTrash(10);
    const first = splitDocument(d);
    d.trash = [];
    const split = splitDocument(d, { stored: first.keys, touched: new Set([d]), held: new WeakMap() });
    assert.equal(split.deletes.length, 2 + 11);
    assert.ok(split.deletes.every((k) => k.includes('t_')));
  });

  test('a document without a trash is stored without one', () => {
    const d = doc([project('A', 'A-1', [exp('a1', '2026-01-01')])]);
    assert.equal('trash' in splitDocument(d).puts.get(INDEX_KEY), false);
  });
});

test('the lab\'s templates are parts of their own: a save writes the one that changed, a removed one goes', () => {
  const many = Array.from({ length: 50 }, (_, i) => ({ id: `tpl_${i}`, name: `T${i}`, code: `T${i}`, fields: [{ label: 'x', kind: 'text' }], versions: [] }));
  const d = doc([project('A', 'A-1', [exp('a1', '2026-01-01')])], { templates: [...many, { name: 'no id', code: 'N', fields: [] }] });
  const stored = new Map();
  const first = splitDocument(d);
  for (const [k, v] of first.puts) stored.set(k, structuredClone(v));
  assert.deepEqual(first.puts.get(INDEX_KEY).templates.slice(0, 2), [{ $part: templateKey('tpl_0') }, { $part: templateKey('tpl_1') }]);
  assert.equal(first.puts.get(INDEX_KEY).templates[50].name, 'no id', 'kept inline');
  assert.deepEqual(plainDoc(assembleDocument(stored)), plainDoc(d));

  many[7].name = 'changed';
  const edit = splitDocument(d, { stored: first.keys, touched: new Set([many[7]]), held: new WeakMap() });
  assert.deepEqual([...edit.puts.keys()].filter((k) => k.startsWith('doc:tpl:')), [templateKey('tpl_7')]);
  for (const [k, v] of edit.puts) stored.set(k, structuredClone(v));
  assert.equal(assembleDocument(stored).templates[7].name, 'changed');

  d.templates.splice(3, 1);
  const removed = splitDocument(d, { stored: edit.keys, touched: new Set([d]), held: new WeakMap() });
  assert.deepEqual(removed.deletes, [templateKey('tpl_3')]);
  assert.deepEqual([...removed.puts.keys()].filter((k) => k.startsWith('doc:tpl:')), []);
});

test('a project\'s small own objects (its author, a few versions) leave its shell alone until they change', () => {
  const by = { name: '李明', host: 'lab-pc', inst: 'w-1' };
  const p = project('A', 'A-1', [exp('a1', '2026-01-01')], { createdBy: by, versions: [{ id: 'v1', ts: 1, by, rec: { name: 'a' } }] });
  const d = doc([p]);
  const first = splitDocument(d);
  const held = new WeakMap();
  keepShells(held, first);
  const next = (touched) => splitDocument(d, { stored: first.keys, touched: new Set(touched), held });
  assert.deepEqual(next([p.experiments[0]]).shells, []);
  p.versions.push({ id: 'v2', ts: 2, by, rec: { name: 'A' } });
  assert.deepEqual(next([p]).shells.map(([x]) => x), [p]);
});
