import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { until } from '../support/until.mjs';
import { createFakeIDB, createLocalStorage, storedDocument } from '../support/fake-idb.mjs';

const idb = createFakeIDB();
globalThis.indexedDB = idb.factory;
const ls = createLocalStorage();
globalThis.localStorage = ls;

const store = await import('../../../web/app/src/store/store.js');
const { thumbFailed } = await import('../../../web/app/src/store/thumbs.js');
const model = await import('../../../web/app/src/model/model.js');
const { doc, project, exp, file } = await import('../support/workspace.mjs');

const kvWrites = () => idb.writes.filter((w) => w.store === 'kv');

beforeEach(async () => {
  await store.flush();
  idb.failGet = false;
  idb.failPut = false;
  idb.failPutKey = null;
  idb.writes.length = 0;
  idb.deletes.length = 0;
  idb.commits = 0;
  idb.stores.get('kv')?.clear();
  ls.map.clear();
  ls.full = false;
});

describe('persist', () => {
  test('a burst of changes becomes one write holding all of them', async (t) => {
    // The page's clock is mocked, so a slow machine cannot stretch the pauses
    // between the changes past the save delay.
    t.mock.timers.enable({ apis: ['setTimeout'] });
    model.setState(doc([project('A', 'A-1')]));
    store.persist();
    model.state.projects.push(project('B', 'B-1'));
    store.persist();
    t.mock.timers.tick(store.SAVE_DELAY_MS - 80);
    model.state.projects.push(project('C', 'C-1'));
    store.persist();
    t.mock.timers.tick(store.SAVE_DELAY_MS - 80);
    assert.equal(idb.commits, 0, 'the wait restarts with each change');
    t.mock.timers.tick(80);
    await until(() => idb.commits > 0);
    await store.flush();
    assert.equal(idb.commits, 1);
    assert.deepEqual(storedDocument(idb).projects.map((p) => p.name), ['A', 'B', 'C']);
  });

  test('writes a copy: later changes do not reach the stored value', async () => {
    model.setState(doc([project('A', 'A-1', [exp('WB', '2026-01-01')])]));
    store.persist();
    await store.flush();
    model.state.projects[0].name = 'changed';
    model.state.projects[0].experiments[0].title = 'changed';
    assert.equal(storedDocument(idb).projects[0].name, 'A');
    assert.equal(storedDocument(idb).projects[0].experiments[0].title, 'WB');
  });

  test('a failed write of the document goes to the fallback copy', async () => {
    idb.failPut = true;
    model.setState(doc([project('Fallback', 'F-1')]));
    store.persist();
    await store.flush();
    assert.equal(JSON.parse(ls.getItem(store.STATE_KEY)).projects[0].name, 'Fallback');
    assert.equal(await store.loadState().then((d) => d.projects[0].name), 'Fallback');
  });

  test('a failed write of a document larger than one piece of text goes whole to the fallback copy', async () => {
    idb.failPut = true;
    const bulky = Array.from({ length: 8 }, (_, i) => exp(`e${i}`, '2026-01-01', { body: '体'.repeat(30000) }));
    model.setState(doc([project('Fallback', 'F-1', bulky)]));
    store.persist();
    await store.flush();
    assert.equal(ls.getItem(store.STATE_KEY), JSON.stringify(model.state));
  });

  test('a full settings store is swallowed', async () => {
    idb.failPut = true;
    ls.full = true;
    model.setState(doc([]));
    store.persist();
    await assert.doesNotReject(store.flush());
  });

  test('flush writes a waiting save at once', async () => {
    model.setState(doc([project('Now', 'N-1')]));
    store.persist();
    const t0 = Date.now();
    await store.flush();
    assert.ok(Date.now() - t0 < 150);
    assert.equal(idb.commits, 1);
    await store.flush();
    assert.equal(idb.commits, 1, 'nothing left to write');
  });
});

// The document kept as parts: what each kind of change writes, and that the
// store always holds one whole document.
describe('saving parts', () => {
  const experimentKeys = () => kvWrites().map((w) => w.key).filter((k) => k.startsWith('doc:e:'));
  const titles = (d) => d.projects.map((p) => p.experiments.map((e) => e.title));

  // Two projects with two experiments each, saved once; the marks start empty.
  async function saved() {
    model.setState(doc([
      project('A', 'A-1', [exp('a1', '2026-01-01'), exp('a2', '2026-01-02')]),
      project('B', 'B-1', [exp('b1', '2026-01-03'), exp('b2', '2026-01-04')]),
    ]));
    store.persist();
    await store.flush();
    idb.writes.length = 0;
    idb.deletes.length = 0;
    idb.commits = 0;
    const [a, b] = model.state.projects;
    return { a, b, a1: a.experiments[0], a2: a.experiments[1], b1: b.experiments[0], b2: b.experiments[1] };
  }

  const cases = [
    {
      name: 'an edited experiment: only its record',
      change: ({ a2 }) => { a2.title = 'a2*'; return [a2]; },
      writes: ['a2*'],
      shells: [],
      after: [['a1', 'a2*'], ['b1', 'b2']],
    },
    {
      name: 'a new experiment: only its record, found without a mark',
      change: ({ b }) => { b.experiments.push(exp('b3', '2026-01-05')); return [model.state]; },
      writes: ['b3'],
      shells: ['B-1'],
      after: [['a1', 'a2'], ['b1', 'b2', 'b3']],
    },
    {
      name: 'a project marked as a whole: all of its experiments',
      change: ({ b, b1 }) => { b1.title = 'b1*'; return [b]; },
      writes: ['b1*', 'b2'],
      shells: ['B-1'],
      after: [['a1', 'a2'], ['b1*', 'b2']],
    },
    {
      name: 'the active project or the project fields: no experiment',
      change: ({ a, b }) => { model.state.activeId = b.id; a.name = 'A*'; return [model.state]; },
      writes: [],
      shells: ['A-1'],
      after: [['a1', 'a2'], ['b1', 'b2']],
    },
    {
      name: 'no mark: everything',
      change: ({ a1 }) => { a1.title = 'a1*'; return []; },
      writes: ['a1*', 'a2', 'b1', 'b2'],
      shells: ['A-1', 'B-1'],
      after: [['a1*', 'a2'], ['b1', 'b2']],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const parts = await saved();
      store.persist(...c.change(parts));
      await store.flush();
      assert.equal(idb.commits, 1, 'one transaction');
      const written = kvWrites().filter((w) => w.key.startsWith('doc:e:')).map((w) => w.value.title);
      assert.deepEqual(written.sort(), [...c.writes].sort());
      // A project's shell lists all of its experiments: written only when it changed.
      const shells = kvWrites().filter((w) => w.key.startsWith('doc:p:')).map((w) => w.value.code);
      assert.deepEqual(shells.sort(), c.shells);
      assert.ok(kvWrites().some((w) => w.key === 'doc:index'), 'the index is always written');
      assert.deepEqual(titles(storedDocument(idb)), c.after);
      assert.deepEqual(storedDocument(idb), JSON.parse(JSON.stringify(model.state)), 'the store holds the whole document');
    });
  }

  test('an experiment kept inside its project\'s shell (no id of its own): its edit rewrites the shell', async () => {
    const inline = exp('inline', '2026-01-01');
    delete inline.id;
    model.setState(doc([project('A', 'A-1', [inline, exp('a2', '2026-01-02')])]));
    store.persist();
    await store.flush();
    inline.title = 'inline*';
    store.persist(inline);
    await store.flush();
    assert.deepEqual(titles(storedDocument(idb)), [['inline*', 'a2']]);
  });

  test('a removed project and a removed experiment leave the store in the same write', async () => {
    const { a, b2 } = await saved();
    model.state.projects = model.state.projects.filter((p) => p !== a);
    model.state.projects[0].experiments = model.state.projects[0].experiments.filter((e) => e !== b2);
    store.persist(model.state);
    await store.flush();
    assert.equal(idb.commits, 1);
    assert.deepEqual(experimentKeys(), []);
    const left = [...idb.stores.get('kv').keys()].sort();
    assert.equal(left.length, 3, `index, one shell, one experiment: ${left}`);
    assert.equal(idb.deletes.length, 4, 'project A, its two experiments, and b2');
    assert.deepEqual(titles(storedDocument(idb)), [['b1']]);
  });

  test('an experiment moved to another project is stored under it, and not under the old one', async () => {
    const { a, b, a1 } = await saved();
    a.experiments = a.experiments.filter((e) => e !== a1);
    b.experiments.push(a1);
    store.persist(model.state);
    await store.flush();
    assert.deepEqual(titles(storedDocument(idb)), [['a2'], ['b1', 'b2', 'a1']]);
    assert.equal([...idb.stores.get('kv').keys()].filter((k) => k.startsWith('doc:e:')).length, 4);
  });

  test('entries without a usable id stay inline, and repeated ids are not merged', async () => {
    const twin = exp('twin 1', '2026-01-01');
    const other = { ...exp('twin 2', '2026-01-02'), id: twin.id };
    const noId = { ...exp('no id', '2026-01-03'), id: '' };
    model.setState(doc([project('A', 'A-1', [twin, other, noId]), { name: 'no id project', experiments: [exp('x', '2026-01-04')] }]));
    store.persist();
    await store.flush();
    assert.deepEqual(storedDocument(idb), JSON.parse(JSON.stringify(model.state)));
    assert.deepEqual(titles(storedDocument(idb)), [['twin 1', 'twin 2', 'no id'], ['x']]);
  });

  test('a project field holding an object, changed inside, still reaches the store', async () => {
    model.setState(doc([project('A', 'A-1', [exp('a1', '2026-01-01')], { tags: ['cells'] })]));
    store.persist();
    await store.flush();
    model.state.projects[0].tags.push('mice');
    store.persist(model.state);
    await store.flush();
    assert.deepEqual(storedDocument(idb).projects[0].tags, ['cells', 'mice']);
  });

  test('a write interrupted half way leaves the previous document whole, and the next write carries the change', async () => {
    const { a1, b2 } = await saved();
    const before = storedDocument(idb);
    a1.title = 'a1*';
    b2.title = 'b2*';
    model.state.projects[1].experiments.push(exp('b3', '2026-01-05'));
    idb.failPutKey = (key) => key.startsWith('doc:e:') && idb.failPutKey.seen++ === 1;
    idb.failPutKey.seen = 0;
    ls.full = true;
    store.persist(a1, b2);
    await store.flush();
    assert.deepEqual(storedDocument(idb), before, 'nothing of the failed write landed');
    idb.failPutKey = null;
    store.persist(model.state);
    await store.flush();
    assert.deepEqual(titles(storedDocument(idb)), [['a1*', 'a2'], ['b1', 'b2*', 'b3']]);
  });

  test('a stored index naming a part the store lacks is a failed read, not an empty workspace', async () => {
    await saved();
    const kv = idb.stores.get('kv');
    kv.delete([...kv.keys()].find((k) => k.startsWith('doc:e:')));
    await assert.rejects(store.loadState(), store.StoreReadError);
  });

  test('after a read the next save writes only what changed', async () => {
    await saved();
    const loaded = await store.loadState();
    model.setState(loaded);
    const e = loaded.projects[1].experiments[0];
    e.title = 'b1*';
    store.persist(e);
    await store.flush();
    assert.deepEqual(kvWrites().filter((w) => w.key.startsWith('doc:e:')).map((w) => w.value.title), ['b1*']);
    assert.deepEqual(titles(storedDocument(idb)), [['a1', 'a2'], ['b1*', 'b2']]);
  });
});

// A store written by an earlier version holds the document as one record, or
// only in the settings store.
describe('the single document of earlier versions', () => {
  const old = () => doc([
    project('A', 'A-1', [exp('a1', '2026-01-01', { files: [file('a.png', 10)] })]),
    project('B', 'B-1', [exp('b1', '2026-01-03')]),
  ], { audit: [{ id: 'a_1', ts: 1, action: 'x', detail: '' }] });

  test('is read, stored as parts in one write that drops it, and nothing is lost', async () => {
    const single = old();
    idb.stores.get('kv').set('state', structuredClone(single));
    assert.deepEqual(await store.loadState(), single);
    assert.equal(idb.commits, 1);
    assert.equal(idb.stores.get('kv').has('state'), false);
    assert.deepEqual(storedDocument(idb), single);
    assert.deepEqual(await store.loadState(), single, 'read again from its parts');
  });

  test('the settings-store copy is stored as parts, and only then removed', async () => {
    const single = old();
    ls.setItem(store.STATE_KEY, JSON.stringify(single));
    assert.deepEqual(await store.loadState(), single);
    assert.deepEqual(storedDocument(idb), single);
    assert.equal(ls.getItem(store.STATE_KEY), null);
  });

  test('a migration interrupted half way leaves the old document readable, and the next start migrates again', async () => {
    const single = old();
    idb.stores.get('kv').set('state', structuredClone(single));
    ls.setItem(store.STATE_KEY, JSON.stringify(single));
    idb.failPutKey = (key) => key.startsWith('doc:p:');
    assert.deepEqual(await store.loadState(), single, 'the document is still used');
    assert.deepEqual([...idb.stores.get('kv').keys()], ['state'], 'no part landed');
    idb.failPutKey = null;
    assert.deepEqual(await store.loadState(), single);
    assert.deepEqual(storedDocument(idb), single);
    assert.equal(idb.stores.get('kv').has('state'), false);
  });

  test('an old document beside parts is the newer one: it replaces them, and their leftovers go', async () => {
    model.setState(doc([project('Parts', 'P-1', [exp('p1', '2026-01-01')])]));
    store.persist();
    await store.flush();
    const single = old();
    idb.stores.get('kv').set('state', structuredClone(single));
    assert.deepEqual(await store.loadState(), single);
    assert.deepEqual(storedDocument(idb), single);
    assert.equal([...idb.stores.get('kv').keys()].length, 1 + 2 + 2, 'index, two shells, two experiments');
  });
});

describe('loadState', () => {
  test('prefers the database over an older fallback copy', async () => {
    ls.setItem(store.STATE_KEY, JSON.stringify(doc([project('old', 'O')])));
    model.setState(doc([project('new', 'N')]));
    store.persist();
    await store.flush();
    assert.equal((await store.loadState()).projects[0].name, 'new');
  });

  test('falls back to the settings copy, and to null for nothing or bad text', async () => {
    assert.equal(await store.loadState(), null);
    ls.setItem(store.STATE_KEY, '{not json');
    assert.equal(await store.loadState(), null);
    ls.setItem(store.STATE_KEY, JSON.stringify({ projects: [] }));
    assert.deepEqual(await store.loadState(), { projects: [] });
  });

  test('a failed read is told apart from an empty store', async () => {
    idb.failGet = true;
    await assert.rejects(store.loadState(), store.StoreReadError);
  });
});

describe('file contents', () => {
  test('putBlob is at once in memory and later in the store; getBlob refills memory', async () => {
    store.putBlob('f_1', { bytes: 'abc' });
    assert.deepEqual(await store.getBlob('f_1'), { bytes: 'abc' });
    await until(() => idb.stores.get('blobs').has('f_1'));
    assert.deepEqual(idb.stores.get('blobs').get('f_1'), { bytes: 'abc' });
    store.memBlobs.delete('f_1');
    assert.deepEqual(await store.getBlob('f_1'), { bytes: 'abc' });
    assert.ok(store.memBlobs.has('f_1'));
    assert.equal(await store.getBlob('f_none'), null);
  });

  test('thumbURL: none for non-images; archived images get the host\'s small copy, fetched once', async () => {
    const asked = [];
    const answers = { '/a/gel.tif': 200, '/a/broken.tif': 415 };
    globalThis.window = { pellumHost: { convertFileSrc: (p) => `pellum-file://${p}` } };
    const realFetch = globalThis.fetch;
    globalThis.fetch = async (url) => {
      asked.push(url);
      const path = url.slice('pellum-file://'.length).split('?')[0];
      return new Response(answers[path] === 200 ? new Blob(['webp'], { type: 'image/webp' }) : 'no', { status: answers[path] });
    };
    try {
      assert.equal(store.thumbURL({ id: 'f_doc', cat: 'doc', path: '/a/b.pdf' }), '');
      const gel = { id: 'f_img', cat: 'img', ext: 'tif', name: 'gel.tif', path: '/a/gel.tif' };
      const broken = { id: 'f_bad', cat: 'img', ext: 'tif', name: 'broken.tif', path: '/a/broken.tif' };
      // Badge first; the copy is asked for once however often the page redraws.
      assert.equal(store.thumbURL(gel), '');
      assert.equal(store.thumbURL(gel), '');
      assert.equal(store.thumbURL(broken), '');
      await until(() => store.thumbURL(gel) !== '' && thumbFailed('f_bad'));
      const url = store.thumbURL(gel);
      assert.match(url, /^blob:/);
      assert.equal(store.thumbURL(gel), url, 'kept across redraws');
      // A copy the host could not make leaves the badge and is not asked for again.
      assert.equal(store.thumbURL(broken), '');
      assert.deepEqual(asked, ['pellum-file:///a/gel.tif?thumb=96', 'pellum-file:///a/broken.tif?thumb=96']);
      // Drawings are shown as they are.
      assert.equal(store.thumbURL({ id: 'f_svg', cat: 'img', ext: 'svg', name: 'logo.svg', path: '/a/logo.svg' }), 'pellum-file:///a/logo.svg');
    } finally {
      delete globalThis.window;
      globalThis.fetch = realFetch;
    }
  });
});

describe('releaseLastRead', () => {
  for (const [name, readsFail] of [['a readable store', false], ['a store whose reads fail', true]]) {
    test(`${name}: writes nothing, settles, and the next save still lands`, async () => {
      model.setState(doc([project('A', 'first')]));
      store.persist();
      await store.flush();
      idb.writes.length = 0;
      idb.commits = 0;
      idb.failGet = readsFail;
      await store.releaseLastRead();
      assert.equal(idb.commits, 0);
      assert.deepEqual(kvWrites(), []);
      idb.failGet = false;
      assert.equal(store.savesAreBlocked(), false);
      model.state.projects[0].name = 'second';
      store.persist();
      await store.flush();
      assert.equal(storedDocument(idb).projects[0].name, 'second');
    });
  }
});

describe('blocked saves', () => {
  test('after blockSaves nothing is written', async () => {
    model.setState(doc([project('sample', 'S')]));
    store.persist();
    store.blockSaves();
    store.persist();
    await sleep(260);
    await store.flush();
    assert.equal(kvWrites().length, 0);
  });
});
