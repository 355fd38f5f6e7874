// The page's head opens the database and reads every stored record while the
// scripts load; the store takes that open and that first read. Each case loads
// a fresh copy of the store module, as a new start of the page would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';

import { INDEX_HTML } from '../support/i18n_env.mjs';
import { createFakeIDB, createLocalStorage } from '../support/fake-idb.mjs';
import { splitDocument } from '../../../web/app/src/store/doc_parts.js';

globalThis.window = globalThis;
globalThis.localStorage = createLocalStorage();

function earlyReadScript() {
  const head = INDEX_HTML.slice(0, INDEX_HTML.indexOf('</head>'));
  const found = [...head.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).filter((s) => s.includes('early.read'));
  assert.equal(found.length, 1, 'one inline early-read script in the head');
  return found[0];
}

// A fake database holding `doc` as the store keeps it (or nothing), and a count of its opens.
function database(doc) {
  const ctl = createFakeIDB();
  if (doc) {
    ctl.stores.set('kv', new Map(splitDocument(doc).puts));
    ctl.stores.set('blobs', new Map());
  }
  const open = ctl.factory.open.bind(ctl.factory);
  ctl.opens = 0;
  ctl.factory.open = (...args) => {
    ctl.opens += 1;
    return open(...args);
  };
  return ctl;
}

// Runs the head's script against `ctl`'s database, then loads a new store module.
let starts = 0;
async function startPage(ctl, { head = true } = {}) {
  globalThis.indexedDB = ctl.factory;
  delete globalThis.pellumPage;
  if (head) {
    const ctx = { indexedDB: ctl.factory, Promise };
    ctx.window = ctx;
    vm.createContext(ctx);
    vm.runInContext(earlyReadScript(), ctx);
    globalThis.pellumPage = ctx.pellumPage;
  }
  starts += 1;
  return import(`../../../web/app/src/store/store.js?start=${starts}`);
}

const doc = {
  v: 2,
  activeId: 'p1',
  projects: [{ id: 'p1', code: 'TR-2026-001', name: 'Transfection', experiments: [{ id: 'e1', title: 'qPCR run', files: [{ id: 'f1', name: 'plate.xlsx' }] }] }],
  audit: [],
};

test('the head script comes before the style sheet and the page scripts', () => {
  const at = INDEX_HTML.indexOf('early.read');
  assert.ok(at > 0 && at < INDEX_HTML.indexOf('<link rel="stylesheet"'));
  assert.ok(at < INDEX_HTML.indexOf('<script src='));
});

test('the store reads what the head read, with the head\'s one open, and writes through it', async () => {
  const ctl = database(doc);
  const store = await startPage(ctl);
  assert.deepEqual(await store.loadState(), doc);
  assert.equal(ctl.opens, 1, 'the store opened no database of its own');
  assert.equal('read' in globalThis.pellumPage.early, false, 'taken once');

  // A later read is a read of its own: it sees what was written since.
  const model = await import('../../../web/app/src/model/model.js');
  model.setState(structuredClone(doc));
  model.state.projects[0].name = 'Transfection, second series';
  store.persist();
  await store.flush();
  assert.equal((await store.loadState()).projects[0].name, 'Transfection, second series');
  assert.equal(ctl.opens, 1);
});

test('a new database gets the store\'s object stores from the head\'s open', async () => {
  const ctl = database(null);
  const store = await startPage(ctl);
  assert.equal(await store.loadState(), null);
  assert.deepEqual([...ctl.stores.keys()].sort(), [...store.STORE_NAMES].sort());
});

test('a failed early read is the store\'s failed read', async () => {
  const ctl = database(doc);
  ctl.failGet = true;
  const store = await startPage(ctl);
  await globalThis.pellumPage.early.read;
  ctl.failGet = false;
  // The read that failed is the one the boot gets, not a second one made after it.
  await assert.rejects(store.loadState(), store.StoreReadError);
  assert.deepEqual(await store.loadState(), doc, 'the next read is made again');
});

test('without the head\'s read the store opens and reads on its own', async () => {
  const ctl = database(doc);
  const store = await startPage(ctl, { head: false });
  assert.deepEqual(await store.loadState(), doc);
  assert.equal(ctl.opens, 1);
});

test('the page\'s own files are asked for before the read starts, at the addresses the page loads them from', () => {
  const head = INDEX_HTML.slice(0, INDEX_HTML.indexOf('</head>'));
  const asked = [...head.matchAll(/<link rel="preload" href="([^"]+)" as="(\w+)">/g)].map((m) => `${m[2]} ${m[1]}`).sort();
  const loaded = [
    ...[...INDEX_HTML.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => `style ${m[1]}`),
    ...[...INDEX_HTML.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => `script ${m[1]}`),
  ].sort();
  // A preload at another address (a cache key bumped in one place only) would
  // load that file twice and hold up the read for nothing.
  assert.deepEqual(asked, loaded);
  const read = INDEX_HTML.indexOf('early.read');
  assert.equal(INDEX_HTML.indexOf('<link rel="preload"', read), -1, 'every preload before the read');
  // A script after the style sheet waits for it: the read must not.
  assert.ok(read < INDEX_HTML.indexOf('<link rel="stylesheet"'));
});
