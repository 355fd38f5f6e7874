// The page's side of the records in the archive root: what a save sends, what
// the answers change, and what the start makes of a copy in the root.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeIDB, storedDocument } from './support/fake-idb.mjs';
import { installDom, installLocalStorage } from './support/mini_dom.mjs';
import { doc, project, exp, file } from './support/workspace.mjs';

const idb = createFakeIDB();
globalThis.indexedDB = idb.factory;

const REGIONS = ['toastWrap', 'recordLine', 'btnHistory', 'storageLine', 'modalRoot', 'modalTitle', 'modalBody', 'modalFoot'];
let dom = installDom(REGIONS);
installLocalStorage();

const { T } = await import('../../web/app/src/host.js');
const { loadWorkspace } = await import('../../web/app/src/boot.js');
const model = await import('../../web/app/src/model.js');
const store = await import('../../web/app/src/store.js');
const copy = await import('../../web/app/src/workspace_copy.js');

const ROOT = '/lab/data';
const sample = async () => doc([project('Sample', 'TR-S')]);
const storedDoc = () => storedDocument(idb);

// A host whose answers come from a table of functions; every call is recorded.
function host(answers) {
  const calls = [];
  dom.win.pellumHost = {
    // As the host does, texts sent beside the message become arguments.
    invoke(command, sent, texts) {
      const args = { ...sent, ...texts };
      calls.push({ command, args, sent, texts });
      const a = answers[command];
      return a ? a(args) : Promise.reject(`no answer for ${command}`);
    },
  };
  return calls;
}

const writes = (calls) => calls.filter((c) => c.command === 'workspace_write');

beforeEach(async () => {
  await store.flush();
  dom = installDom(REGIONS);
  installLocalStorage();
  idb.stores.get('kv')?.clear();
  T.on = true;
  T.root = ROOT;
});

describe('saving sends the document to the root', () => {
  test('a burst sends one document with writer, counter and growing sequence; the answer becomes the known counter', async () => {
    let generation = 4;
    const calls = host({ workspace_write: () => Promise.resolve({ state: 'written', generation: ++generation, savedAt: 1700000000000 }) });
    model.setState(doc([project('A', 'TR-1')]));
    store.persist();
    model.state.projects[0].name = 'A2';
    store.persist();
    await store.flush();
    assert.equal(writes(calls).length, 1);
    const first = writes(calls)[0].args;
    assert.equal(JSON.parse(first.doc).projects[0].name, 'A2');
    // The document goes beside the message as it stands, not encoded into it.
    assert.equal(writes(calls)[0].sent.doc, undefined);
    assert.equal(typeof writes(calls)[0].texts.doc, 'string');
    assert.equal(first.root, ROOT);
    assert.match(first.writer, /^w-[a-z0-9]+$/);
    assert.equal(first.base, 0);
    assert.equal(first.keepPrevious, false);
    assert.equal(storedDoc().projects[0].name, 'A2', 'the local store is written as well');

    store.persist();
    await store.flush();
    const second = writes(calls)[1].args;
    assert.equal(second.base, 5);
    assert.equal(second.writer, first.writer, 'one id per installation');
    assert.ok(second.seq > first.seq);
    assert.equal(dom.byId('recordLine').title.startsWith('上次写入数据目录：'), true);
  });

  test('a failed write warns once per run of failures and the next save tries again', async () => {
    let fail = true;
    const calls = host({
      workspace_write: () => (fail ? Promise.reject('写入记录失败：Read-only file system (os error 30)') : Promise.resolve({ state: 'written', generation: 1, savedAt: 1 })),
    });
    model.setState(doc([project('A', 'TR-1')]));
    for (let i = 0; i < 2; i += 1) {
      store.persist();
      await store.flush();
    }
    assert.equal(writes(calls).length, 2);
    assert.deepEqual(dom.notices(), ['warn:记录未能写入数据目录：写入记录失败：Read-only file system (os error 30)']);
    assert.equal(storedDoc().projects[0].name, 'A', 'the local store still holds the document');
    fail = false;
    store.persist();
    await store.flush();
    fail = true;
    store.persist();
    await store.flush();
    assert.equal(dom.notices().length, 2, 'a new failure after a success warns again');
  });

  test('a conflict is told once and later saves go on in the same conflict file', async () => {
    const disk = { writer: 'w-other', host: 'bench-2', generation: 9, savedAt: 1, counts: { projects: 1, files: 0 } };
    const calls = host({ workspace_write: () => Promise.resolve({ state: 'conflict', conflictFile: 'conflict-w-me-x.json', savedAt: 2, disk }) });
    model.setState(doc([project('A', 'TR-1')]));
    store.persist();
    await store.flush();
    store.persist();
    await store.flush();
    assert.equal(writes(calls)[0].args.conflictFile, '');
    assert.equal(writes(calls)[1].args.conflictFile, 'conflict-w-me-x.json');
    const warned = dom.notices().filter((n) => n.startsWith('warn:'));
    assert.equal(warned.length, 1);
    assert.match(warned[0], /bench-2 \(w-other\).*conflict-w-me-x\.json/);
    assert.equal(dom.byId('modalTitle').textContent, '记录冲突');
  });

  test('nothing is sent outside the desktop program or without a root', async () => {
    const calls = host({});
    model.setState(doc([project('A', 'TR-1')]));
    T.root = '';
    store.persist();
    await store.flush();
    T.on = false;
    T.root = ROOT;
    store.persist();
    await store.flush();
    assert.equal(writes(calls).length, 0);
  });
});

describe('the start and the copy in the root', () => {
  const rootDoc = doc([project('From root', 'TR-9', [exp('WB', '2026-11-13', { files: [file('a.png', 10)] })])]);

  test('an empty store takes the root copy, says so, and does not send it straight back', async () => {
    const calls = host({
      workspace_info: () => Promise.resolve({ writer: 'w-other', generation: 3, savedAt: 5, counts: { projects: 1, files: 1 } }),
      workspace_read: () => Promise.resolve({ writer: 'w-other', generation: 3, savedAt: 5, workspace: structuredClone(rootDoc) }),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 4, savedAt: 6 }),
    });
    await loadWorkspace(sample);
    await store.flush();
    assert.equal(model.state.projects[0].name, 'From root');
    assert.equal(model.state.v, 2, 'upgraded like a stored document');
    assert.ok(dom.notices().includes('info:已从数据目录载入记录'));
    assert.equal(storedDoc().projects[0].name, 'From root');
    assert.equal(writes(calls).length, 0);
    // The next change is written against the counter that was loaded.
    store.persist();
    await store.flush();
    assert.equal(writes(calls)[0].args.base, 3);
  });

  test('an empty store and an empty root build the sample and write it to the root', async () => {
    const calls = host({
      workspace_info: () => Promise.resolve(null),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 6 }),
    });
    await loadWorkspace(sample);
    await store.flush();
    assert.equal(model.state.projects[0].name, 'Sample');
    assert.equal(JSON.parse(writes(calls)[0].args.doc).projects[0].name, 'Sample');
  });

  test('a stored document with a newer root copy of another writer asks which to open, showing both', async () => {
    model.setState(doc([project('Mine', 'TR-1')]));
    host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 2, savedAt: 1 }) });
    store.persist();
    await store.flush();
    host({ workspace_info: () => Promise.resolve({ writer: 'w-other', generation: 7, savedAt: 9, counts: { projects: 3, files: 12 } }) });
    await loadWorkspace(sample);
    assert.equal(model.state.projects[0].name, 'Mine', 'the store\'s document is drawn meanwhile');
    assert.equal(dom.byId('modalTitle').textContent, '数据目录中有较新的记录');
    assert.match(dom.byId('modalBody').innerHTML, /3 个课题 · 12 个文件/);
    assert.match(dom.byId('modalBody').innerHTML, /1 个课题 · 0 个文件/);
  });

  test('a root copy this installation wrote itself is adopted without a question', async () => {
    model.setState(doc([project('Mine', 'TR-1')]));
    host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 2, savedAt: 1 }) });
    store.persist();
    await store.flush();
    const me = copy.writerId();
    dom.byId('modalTitle').textContent = '';
    const calls = host({
      workspace_info: () => Promise.resolve({ writer: me, generation: 6, savedAt: 9, counts: { projects: 1, files: 0 } }),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 7, savedAt: 10 }),
    });
    await loadWorkspace(sample);
    assert.equal(dom.byId('modalTitle').textContent, '');
    store.persist();
    await store.flush();
    assert.equal(writes(calls)[0].args.base, 6);
  });
});

test('rootIsNewer: only a higher counter of another writer', () => {
  installLocalStorage();
  localStorage.setItem(copy.COPY_KEY, JSON.stringify({ root: ROOT, generation: 5 }));
  const cases = [
    [{ writer: 'w-other', generation: 6 }, true],
    [{ writer: 'w-other', generation: 5 }, false],
    [{ writer: 'w-me', generation: 9 }, false],
    [null, false],
  ];
  for (const [head, newer] of cases) assert.equal(copy.rootIsNewer(head, ROOT, 'w-me'), newer, JSON.stringify(head));
  assert.equal(copy.rootIsNewer({ writer: 'w-other', generation: 1 }, '/another/root', 'w-me'), true, 'counters are per root');
});
