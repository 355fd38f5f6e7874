import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { createFakeIDB, createLocalStorage } from './support/fake-idb.mjs';

const idb = createFakeIDB();
globalThis.indexedDB = idb.factory;
const ls = createLocalStorage();
globalThis.localStorage = ls;

const store = await import('../../web/app/src/store.js');
const { thumbFailed } = await import('../../web/app/src/thumbs.js');
const model = await import('../../web/app/src/model.js');
const { doc, project } = await import('./support/workspace.mjs');

const kvWrites = () => idb.writes.filter((w) => w.store === 'kv');

beforeEach(async () => {
  await store.flush();
  idb.failGet = false;
  idb.failPut = false;
  idb.writes.length = 0;
  idb.stores.get('kv')?.clear();
  ls.map.clear();
  ls.full = false;
});

describe('persist', () => {
  test('a burst of changes becomes one write holding all of them', async () => {
    model.setState(doc([project('A', 'A-1')]));
    store.persist();
    model.state.projects.push(project('B', 'B-1'));
    store.persist();
    await sleep(120);
    model.state.projects.push(project('C', 'C-1'));
    store.persist();
    await sleep(120);
    assert.equal(kvWrites().length, 0, 'the wait restarts with each change');
    await sleep(200);
    assert.equal(kvWrites().length, 1);
    assert.deepEqual(kvWrites()[0].value.projects.map((p) => p.name), ['A', 'B', 'C']);
  });

  test('writes a copy: later changes do not reach the stored value', async () => {
    model.setState(doc([project('A', 'A-1')]));
    store.persist();
    await store.flush();
    model.state.projects[0].name = 'changed';
    assert.equal(idb.stores.get('kv').get('state').projects[0].name, 'A');
  });

  test('a failed write of the document goes to the fallback copy', async () => {
    idb.failPut = true;
    model.setState(doc([project('Fallback', 'F-1')]));
    store.persist();
    await store.flush();
    assert.equal(JSON.parse(ls.getItem(store.STATE_KEY)).projects[0].name, 'Fallback');
    assert.equal(await store.loadState().then((d) => d.projects[0].name), 'Fallback');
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
    assert.equal(kvWrites().length, 1);
    await store.flush();
    assert.equal(kvWrites().length, 1, 'nothing left to write');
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
    await sleep(10);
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
      for (let i = 0; i < 5000 && (store.thumbURL(gel) === '' || !thumbFailed('f_bad')); i += 1) await sleep(1);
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
