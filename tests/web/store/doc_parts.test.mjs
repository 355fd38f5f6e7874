// The document split into stored parts, whole or in slices of the page thread.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { splitDocument, splitDocumentInSlices, keepShells, assembleDocument, snapshotDocument } from '../../../web/app/src/store/doc_parts.js';
import { setSliceBudget } from '../../../web/app/src/platform/time_slices.js';
import { doc, project, exp } from '../support/workspace.mjs';

const plain = (split) => ({
  puts: [...split.puts].map(([k, v]) => [k, JSON.parse(JSON.stringify(v))]),
  deletes: split.deletes,
  keys: [...split.keys],
  shells: split.shells.map(([p]) => p.id),
});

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
