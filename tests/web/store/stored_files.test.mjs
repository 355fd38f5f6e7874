// The compact form of an experiment's files in the local store: every record
// reads back exactly as it was (values and key order), records of the full form
// read as they are, and a compact form that cannot be read whole stops the read.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeIDB, createLocalStorage } from '../support/fake-idb.mjs';
import { doc, project, exp } from '../support/workspace.mjs';
import { encodeFiles, decodeFiles, storedExperiment, experimentFromStored, StoredFilesError } from '../../../web/app/src/store/stored_files.js';

const idb = createFakeIDB();
globalThis.indexedDB = idb.factory;
globalThis.localStorage = createLocalStorage();

const store = await import('../../../web/app/src/store/store.js');
const model = await import('../../../web/app/src/model/model.js');
const { documentText } = await import('../../../web/app/src/store/workspace_copy.js');

const ROOT = '/home/lab/Pellum';
const FOLDER = `${ROOT}/BN-2026-001/WB/20260105/`;

let n = 0;
// A record as the intake writes it (an archived file; with its digest when given).
function archived(name, { folder = FOLDER, origName = `orig ${name}`, size = 1234, sha256 } = {}) {
  n += 1;
  const ext = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
  const f = { id: `f_sf${n}`, name, origName, size, cat: 'img', ext, addedAt: 1767600000000 + n,
    hash: `${origName}|${size}`, dup: n % 3 === 0, path: folder + name };
  if (sha256) f.sha256 = sha256;
  return f;
}

// A record as the sample writes it (kept in the page, no path).
const kept = (name) => {
  const f = archived(name);
  delete f.path;
  return f;
};

const clone = (x) => structuredClone(x);
const text = (x) => JSON.stringify(x);

// Each case: the files of one experiment, and how many of them take the compact form.
const CASES = [
  ['paths in the shared folder', () => [archived('a_01.png'), archived('a_02.tif'), archived('a_03.csv')], 3],
  ['with digests', () => [archived('a_01.png', { sha256: 'ab'.repeat(32) }), archived('a_02.png')], 2],
  ['a file in another root (the root moved between batches)', () => [archived('a_01.png'), archived('a_02.png', { folder: '/mnt/new/BN-2026-001/WB/20260105/' })], 2],
  ['a file renamed after it was archived', () => {
    const f = archived('a_02.png');
    f.name = 'renamed.png';
    return [archived('a_01.png'), f];
  }, 2],
  ['a path that is the name alone, and one that is empty', () => [archived('x.png', { folder: '' }), { ...archived('y.png'), path: '' }], 2],
  ['no paths (kept in the page)', () => [kept('s_01.png'), kept('s_02.png')], 2],
  ['first file without a path, later ones with', () => [kept('s_01.png'), archived('a_01.png'), archived('a_02.png')], 3],
  ['odd characters', () => [
    archived('实验 01 · 图.PNG', { origName: '原图|2 "x" \\ 😀.png', folder: `${ROOT}/课题 A/WB/20260105/` }),
    archived('name with  spaces.', { origName: '', size: 0 }),
    archived('noext', { origName: 'a|b|c' }),
    archived('back\\slash.tif', { folder: 'C:\\Lab\\P\\WB\\20260105\\' }),
  ], 4],
  ['numbers that print differently', () => [archived('a.png', { size: 1.5 }), archived('b.png', { size: -0 }), archived('c.png', { size: 1e21 })], 3],
  ['records of older shapes', () => {
    const noHash = archived('old_01.png');
    delete noHash.hash;
    const otherOrder = archived('old_02.png');
    const { id, ...rest } = otherOrder;
    const extra = { ...archived('old_03.png'), note: 'kept' };
    const textSize = { ...archived('old_04.png'), size: '1234' };
    textSize.hash = `${textSize.origName}|1234`;
    const otherHash = { ...archived('old_05.png'), hash: 'sha:abc' };
    const nullDigest = { ...archived('old_06.png'), sha256: null };
    return [noHash, { ...rest, id }, extra, textSize, otherHash, nullDigest];
  }, 0],
  ['a mix in one experiment', () => {
    const old = archived('old.png');
    delete old.hash;
    const renamed = archived('r.png');
    renamed.name = 'r2.png';
    return [kept('s.png'), archived('a.png'), old, renamed, archived('b.png', { folder: '/elsewhere/' }), archived('c.png', { sha256: 'f'.repeat(64) })];
  }, 5],
  ['no files', () => [], 0],
];

describe('an experiment\'s files through their stored form', () => {
  for (const [name, make, compact] of CASES) {
    test(name, () => {
      const files = make();
      const before = text(files);
      const stored = clone(encodeFiles(files));
      assert.equal(text(files), before, 'the document is left as it was');
      assert.equal(stored.$files, 1);
      assert.equal(stored.list.filter(Array.isArray).length, compact, 'records in the compact form');
      const back = decodeFiles(stored);
      assert.deepStrictEqual(back, files);
      assert.equal(text(back), before, 'same keys in the same order');
    });
  }

  test('a path equal to the shared folder and the name is stored once, as the folder', () => {
    const stored = encodeFiles([archived('a_01.png'), archived('a_02.png')]);
    assert.equal(stored.base, FOLDER);
    assert.deepEqual(stored.list.map((x) => x[8]), [0, 0]);
    assert.ok(text(stored).length < text([archived('a_01.png'), archived('a_02.png')]).length * 0.7);
  });

  const ODD = [
    ['missing', undefined],
    ['an object', { length: 3 }],
    ['null', null],
    ['holding a hole', [archived('a.png'), , archived('b.png')]], // eslint-disable-line no-sparse-arrays
    ['holding a list', [archived('a.png'), ['not', 'a', 'record']]],
    ['an object that looks like the stored form', { $files: 1, base: '', list: [] }],
    ['an object that looks like the kept form', { $files: 0, value: 'x' }],
  ];
  for (const [name, files] of ODD) {
    test(`files ${name} read back as they were`, () => {
      const e = exp('odd', '2026-01-05', { files });
      if (files === undefined) delete e.files;
      const back = experimentFromStored(clone(storedExperiment(e)));
      assert.deepStrictEqual(back, e);
      assert.equal(text(back), text(e));
    });
  }

  const BROKEN = [
    ['without its folder', (s) => { delete s.base; }],
    ['with a folder that is no text', (s) => { s.base = 7; }],
    ['with a path of the folder but an empty folder', (s) => { s.base = ''; }],
    ['without its list', (s) => { delete s.list; }],
    ['with a record of too few values', (s) => { s.list[1] = s.list[1].slice(0, 5); }],
    ['with a record that is no record', (s) => { s.list[0] = 'f_1'; }],
    ['of an unknown form', (s) => { s.$files = 2; }],
  ];
  for (const [name, spoil] of BROKEN) {
    test(`a stored form ${name} is refused, not read in part`, () => {
      const stored = clone(encodeFiles([archived('a.png'), archived('b.png')]));
      spoil(stored);
      assert.throws(() => decodeFiles(stored), StoredFilesError);
    });
  }
});

describe('the local store keeps files compact and gives the same document back', () => {
  beforeEach(async () => {
    await store.flush();
    idb.stores.get('kv')?.clear();
    idb.failGet = false;
  });

  const caseFiles = (name) => CASES.find(([c]) => c === name)[1]();
  const experimentRecords = () => [...idb.stores.get('kv')].filter(([k]) => k.startsWith('doc:e:'));

  function workspace() {
    return doc([
      project('A', 'BN-2026-001', [
        exp('blots', '2026-01-05', { files: caseFiles('a mix in one experiment') }),
        exp('odd names', '2026-01-06', { files: caseFiles('odd characters') }),
        exp('empty', '2026-01-07'),
      ]),
      project('B', 'BN-2026-002', [exp('kept', '2026-01-08', { files: [kept('s.png')] })]),
    ]);
  }

  test('a saved and read workspace is the same text, in the store and in the archive copy', async () => {
    const d = workspace();
    const before = text(d);
    const rootText = await documentText(d);
    model.setState(d);
    store.persist();
    await store.flush();
    assert.equal(text(d), before, 'the saved document is not changed');
    const records = experimentRecords();
    assert.equal(records.length, 4);
    assert.ok(records.every(([, e]) => e.files.$files === 1), 'every experiment stored in the compact form');

    const back = await store.loadState();
    assert.equal(text(back), before);
    assert.equal(await documentText(back), rootText, 'the archive copy made from what was read');
  });

  test('a record of the full form reads as it is and is written compact when next saved', async () => {
    const d = workspace();
    model.setState(d);
    store.persist();
    await store.flush();
    // The records an earlier version left: files as the plain list.
    const kv = idb.stores.get('kv');
    const blots = d.projects[0].experiments[0];
    const oddOnes = d.projects[0].experiments[1];
    for (const [k, v] of kv) if (k.startsWith('doc:e:')) kv.set(k, clone(d.projects.flatMap((p) => p.experiments).find((e) => e.id === v.id)));
    assert.ok(experimentRecords().every(([, e]) => Array.isArray(e.files)));

    const back = await store.loadState();
    assert.equal(text(back), text(d));
    model.setState(back);
    const edited = back.projects[0].experiments[0];
    edited.title = 'blots, again';
    store.persist(edited);
    await store.flush();
    const forms = new Map(experimentRecords().map(([, e]) => [e.id, Array.isArray(e.files) ? 'full' : 'compact']));
    assert.equal(forms.get(blots.id), 'compact', 'the saved experiment');
    assert.equal(forms.get(oddOnes.id), 'full', 'one not saved stays as it was');
    assert.equal(text(await store.loadState()), text(back));
  });

  // Last in this file: the saves it blocks stay blocked.
  test('an unreadable stored form fails the read, names its record and is never written over', async () => {
    const d = workspace();
    model.setState(d);
    store.persist();
    await store.flush();
    const kv = idb.stores.get('kv');
    const [key, record] = experimentRecords()[0];
    delete record.files.base;
    const spoiled = text([...kv]);

    await assert.rejects(store.loadState(), (e) => e instanceof store.StoreReadError && e.message.includes('unreadable') && e.message.includes(key));
    // The start then blocks saves (boot.js): a later change leaves the store as it was.
    store.blockSaves();
    d.projects[0].experiments[0].title = 'changed';
    store.persist(d.projects[0].experiments[0]);
    await store.flush();
    assert.equal(text([...kv]), spoiled);
  });
});
