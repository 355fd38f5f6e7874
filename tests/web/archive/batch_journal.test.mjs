// What the page does so that a program ended at the wrong moment loses
// nothing: a batch's journal goes only once its records are in the root, a
// start takes up what interrupted batches left, and a save the root never got
// is sent at the start.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ROOT, copy, freshStorePage, idb, model, scriptedHost, store, until } from '../support/page_store.mjs';
import { doc, project, exp, file } from '../support/workspace.mjs';

let dom;

const { loadWorkspace } = await import('../../../web/app/src/app/boot.js');
const { takeUpInterrupted } = await import('../../../web/app/src/archive/batch_journal.js');
const { importPaths } = await import('../../../web/app/src/archive/intake.js');

const sample = async () => doc([project('Sample', 'TR-S')]);
const kv = () => idb.stores.get('kv');

const host = scriptedHost;
const named = (calls, command) => calls.filter((c) => c.command === command);
const written = () => Promise.resolve({ state: 'written', generation: 2, savedAt: 1 });

// A root save that waits until the test lets it be written.
function heldWrite() {
  const held = [];
  return {
    answer: () => new Promise((resolve) => held.push(resolve)),
    release: (reply = { state: 'written', generation: 2, savedAt: 1 }) => held.splice(0).forEach((r) => r(reply)),
    get waiting() { return held.length; },
  };
}

beforeEach(async () => {
  dom = await freshStorePage();
});

describe('a save the root lacks', () => {
  test('is marked in the store with the save, and the mark goes once the root has it, not before', async () => {
    const write = heldWrite();
    host({ workspace_write_parts: write.answer });
    model.setState(doc([project('A', 'TR-1')]));
    store.persist();
    await until(() => write.waiting === 1);
    assert.deepEqual({ ...kv().get(store.ROOT_DUE_KEY), run: '', seq: 0 }, { root: ROOT, run: '', seq: 0 },
      'stored together with the document');
    write.release({ state: 'conflict', conflictFile: 'conflict-x.json', disk: null });
    await store.flush();
    assert.ok(kv().has(store.ROOT_DUE_KEY), 'a conflict file is not the record');
    dom.byId('modalRoot').hidden = true;

    store.persist();
    await until(() => write.waiting === 1);
    write.release();
    await store.flush();
    assert.equal(kv().has(store.ROOT_DUE_KEY), false);
  });

  // The start after a program that ended between the two writes of a save.
  const cases = [
    { name: 'a mark for this root: the start sends the stored document without waiting for a change', mark: { root: ROOT, run: 'earlier', seq: 9 }, sends: 1 },
    { name: 'a mark for another root: nothing is sent', mark: { root: '/elsewhere', run: 'earlier', seq: 9 }, sends: 0 },
    { name: 'no mark: nothing is sent', mark: null, sends: 0 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      model.setState(doc([project('Edited', 'TR-1')]));
      host({ workspace_write_parts: written });
      store.persist();
      await store.flush();
      if (c.mark) kv().set(store.ROOT_DUE_KEY, c.mark);
      const me = copy.writerId();
      const calls = host({
        workspace_info: () => Promise.resolve({ writer: me, generation: 2, savedAt: 1, counts: { projects: 1, files: 0 } }),
        workspace_write_parts: written,
        archive_interrupted: () => Promise.resolve([]),
      });
      await loadWorkspace(sample);
      await store.flush();
      const sends = named(calls, 'workspace_write_parts');
      assert.equal(sends.length, c.sends);
      if (c.sends) {
        assert.equal(JSON.parse(sends[0].args.parts).index.v, 2);
        assert.equal(kv().has(store.ROOT_DUE_KEY), false, 'the mark goes with the save');
      } else if (c.mark) {
        assert.deepEqual(kv().get(store.ROOT_DUE_KEY), c.mark, 'another root\'s mark stays');
      }
    });
  }
});

describe('an interrupted batch at the start', () => {
  let target;
  let p;
  const archived = (name, orig, sha) => ({ name, orig_name: orig, size: 3, path: `${ROOT}/TR-1/WB/20261113/${name}`, sha256: sha });
  beforeEach(() => {
    target = exp('WB', '2026-11-13', { files: [file('TR-1_WB_20261113_01.png', 3, { origName: 'old.png', path: `${ROOT}/TR-1/WB/20261113/TR-1_WB_20261113_01.png` })] });
    p = project('P', 'TR-1', [target]);
    model.setState(doc([p]));
  });

  test('its files become records of their experiment, once; the journal goes when they are in the root', async () => {
    const write = heldWrite();
    const batch = {
      batch: 'b_1', project: p.id, experiment: target.id, folder: `${ROOT}/TR-1/WB/20261113`,
      // The first is recorded already (the store had it): it is not added twice.
      files: [archived('TR-1_WB_20261113_01.png', 'old.png', 'a'.repeat(64)), archived('TR-1_WB_20261113_02.tif', 'gel.tif', 'b'.repeat(64))],
      changed: [], unfinished: 1,
    };
    const calls = host({
      archive_interrupted: () => Promise.resolve([batch]),
      workspace_write_parts: write.answer,
      archive_journal_done: () => Promise.resolve(null),
    });
    await takeUpInterrupted(ROOT);
    assert.deepEqual(target.files.map((f) => f.name), ['TR-1_WB_20261113_01.png', 'TR-1_WB_20261113_02.tif']);
    const added = target.files[1];
    assert.deepEqual([added.origName, added.size, added.sha256, added.ext, added.cat, added.dup], ['gel.tif', 3, 'b'.repeat(64), 'tif', 'img', false]);
    assert.equal(model.state.audit.at(-1).action, '归档文件');
    assert.deepEqual(dom.notices(), ['info:已恢复上次中断的归档：1 个文件 → WB']);

    await until(() => write.waiting === 1);
    assert.equal(named(calls, 'archive_journal_done').length, 0, 'kept until the root has the records');
    write.release();
    await store.flush();
    await until(() => named(calls, 'archive_journal_done').length === 1);
    assert.deepEqual(named(calls, 'archive_journal_done')[0].args, { root: ROOT, batch: 'b_1' });
    assert.ok(JSON.parse(named(calls, 'workspace_write_parts')[0].args.parts).parts, 'the records went to the root');
  });

  test('what it cannot record it says, and it loses nothing', async () => {
    const calls = host({
      archive_interrupted: () => Promise.resolve([
        { batch: 'b_2', error: '归档日志第 2 行不是 JSON：syntax error', kept_as: 'batch-b_2.jsonl.unreadable' },
        { batch: 'b_3', project: 'p_gone', experiment: 'e_gone', folder: '/lab/data/X/WB/20261113',
          files: [archived('X_WB_20261113_01.png', 'a.png', 'c'.repeat(64))], changed: [], unfinished: 0 },
        { batch: 'b_4', project: p.id, experiment: target.id, folder: `${ROOT}/TR-1/WB/20261113`,
          files: [], changed: [`${ROOT}/TR-1/WB/20261113/TR-1_WB_20261113_02.tif`], unfinished: 0 },
      ]),
      workspace_write_parts: written,
      archive_journal_done: () => Promise.resolve(null),
    });
    const before = target.files.length;
    await takeUpInterrupted(ROOT);
    assert.deepEqual(dom.notices(), [
      'warn:归档日志无法读取，已另存为 batch-b_2.jsonl.unreadable：归档日志第 2 行不是 JSON：syntax error',
      'warn:上次中断的归档所属的实验已不存在，1 个文件未记录：/lab/data/X/WB/20261113',
      'warn:上次中断的归档中有 1 个文件已被改动，未记录：/lab/data/TR-1/WB/20261113',
    ]);
    assert.equal(target.files.length, before);
    await store.flush();
    await until(() => named(calls, 'archive_journal_done').length === 2);
    assert.deepEqual(named(calls, 'archive_journal_done').map((c) => c.args.batch).sort(), ['b_3', 'b_4'],
      'the unreadable journal is the host\'s to keep');
  });

  const inTrash = [
    ['the experiment alone', () => doc([{ ...p, experiments: [] }], { trash: [{ id: 't_1', kind: 'experiment', item: target, fromProjectId: p.id }] })],
    ['its whole project', () => doc([], { trash: [{ id: 't_1', kind: 'project', item: p, fromProjectId: null }] })],
    ['the experiment, its project gone', () => doc([], { trash: [{ id: 't_1', kind: 'experiment', item: target, fromProjectId: p.id }] })],
  ];
  for (const [what, make] of inTrash) {
    test(`its experiment in the trash (${what}) takes the records there, once`, async () => {
      model.setState(make());
      host({
        archive_interrupted: () => Promise.resolve([{
          batch: 'b_5', project: p.id, experiment: target.id, folder: `${ROOT}/TR-1/WB/20261113`,
          files: [archived('TR-1_WB_20261113_01.png', 'old.png', 'a'.repeat(64)), archived('TR-1_WB_20261113_02.tif', 'gel.tif', 'b'.repeat(64))],
          changed: [], unfinished: 0,
        }]),
        workspace_write_parts: written,
        archive_journal_done: () => Promise.resolve(null),
      });
      await takeUpInterrupted(ROOT);
      assert.deepEqual(target.files.map((f) => f.name), ['TR-1_WB_20261113_01.png', 'TR-1_WB_20261113_02.tif']);
      assert.deepEqual(dom.notices(), ['info:已恢复上次中断的归档：1 个文件 → WB']);
      await store.flush();
    });
  }

  test('a batch of this run: its journal goes once the records it made are in the root', async () => {
    const write = heldWrite();
    const calls = host({
      copy_into_archive: (args) => Promise.resolve({
        files: args.paths.map((path, i) => archived(`TR-1_WB_20261113_0${i + 2}.csv`, path.split('/').pop(), `${i}`.repeat(64))),
        skipped: [],
      }),
      workspace_write_parts: write.answer,
      archive_journal_done: () => Promise.resolve(null),
    });
    assert.equal(await importPaths(target, ['/in/a.csv']), 1);
    const { journal } = named(calls, 'copy_into_archive')[0].args;
    await until(() => write.waiting === 1);
    assert.equal(named(calls, 'archive_journal_done').length, 0);
    write.release();
    await store.flush();
    await until(() => named(calls, 'archive_journal_done').length === 1);
    assert.deepEqual(named(calls, 'archive_journal_done')[0].args, { root: ROOT, batch: journal.batch });
  });
});
