// The audit journal's outbox: entries made without a root, while the host
// fails or while a send is out reach the journal later, in order, once each.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installLocalStorage } from '../support/mini_dom.mjs';

const storage = installLocalStorage();
globalThis.window = globalThis;

// The host's journal as the host keeps it: an entry whose id is among the last
// lines is not written again. `mode`: 'ok', 'fail' (nothing written), 'lost'
// (written, but the answer never arrives).
const host = { journal: [], mode: 'ok', calls: [], hold: null };
globalThis.pellumHost = {
  async invoke(command, args) {
    if (command === 'workspace_writer_id') return 'w-kept';
    host.calls.push({ command, args: structuredClone(args) });
    if (host.hold) await host.hold;
    if (command === 'audit_page') return { entries: host.journal.slice(-args.limit).reverse(), next: 0, lines: host.journal.length };
    if (command !== 'audit_append') throw new Error(`unexpected ${command}`);
    if (host.mode === 'fail') throw new Error('写入审计日志失败：busy');
    const tail = new Set(host.journal.slice(-64).map((e) => e.id));
    if (!host.journal.length) for (const e of args.imports || []) if (!args.entries.some((x) => x.id === e.id)) host.journal.push({ ...e, imported: true });
    for (const e of args.entries) if (!tail.has(e.id)) host.journal.push(e);
    if (host.mode === 'lost') throw new Error('no answer');
    return { hashes: args.entries.map((e) => `h-${e.id}`), lines: host.journal.length };
  },
};

const model = await import('../../../web/app/src/model/model.js');
const outbox = await import('../../../web/app/src/store/audit_outbox.js');

const ids = () => host.journal.map((e) => e.detail);

describe('audit outbox', () => {
  beforeEach(async () => {
    storage.clear();
    host.journal = [];
    host.mode = 'ok';
    host.calls = [];
    host.hold = null;
    outbox.resetAuditOutbox();
    model.setState(model.emptyState());
    model.setArchiveRoot('');
    await outbox.startAuditOutbox();
  });
  afterEach(() => outbox.resetAuditOutbox());

  test('entries made before a root is set wait, survive a reload and go in order once it is', async () => {
    model.audit('新建课题', 'one', { project: 'p_1' });
    model.audit('编辑记录', 'two', { project: 'p_1', experiment: 'e_1', changes: [{ what: 'title', before: 'a', after: 'b' }] });
    await outbox.flushAudit();
    assert.equal(host.calls.length, 0, 'nothing is sent without a root');
    // The page is reloaded: the outbox is read back from the settings store.
    outbox.resetAuditOutbox();
    await outbox.startAuditOutbox();
    model.setArchiveRoot('/lab');
    await outbox.flushAudit();
    assert.deepEqual(ids(), ['one', 'two']);
    const sent = host.calls[0].args;
    assert.equal(sent.root, '/lab');
    assert.equal(sent.writer, 'w-kept');
    assert.deepEqual(sent.entries[1].changes, [{ what: 'title', before: 'a', after: 'b' }]);
    assert.equal(sent.entries[1].experiment, 'e_1');
    assert.deepEqual(outbox.pendingAudit(), []);
    assert.deepEqual(outbox.knownJournal('/lab'), { lines: 2, hash: 'h-' + sent.entries[1].id });
  });

  test('a failing host loses nothing and a lost answer doubles nothing', async () => {
    model.setArchiveRoot('/lab');
    host.mode = 'fail';
    model.audit('新建实验', 'a');
    model.audit('新建实验', 'b');
    await outbox.flushAudit();
    assert.deepEqual(ids(), []);
    assert.equal(outbox.pendingAudit().length, 2);
    host.mode = 'lost';
    model.audit('新建实验', 'c');
    await outbox.flushAudit();
    assert.deepEqual(ids(), ['a', 'b', 'c'], 'written, though the page never heard');
    assert.equal(outbox.pendingAudit().length, 3);
    host.mode = 'ok';
    model.audit('新建实验', 'd');
    await outbox.flushAudit();
    assert.deepEqual(ids(), ['a', 'b', 'c', 'd']);
    assert.deepEqual(outbox.pendingAudit(), []);
  });

  test('entries made while a send is out follow it, in order', async () => {
    model.setArchiveRoot('/lab');
    let release;
    host.hold = new Promise((r) => { release = r; });
    model.audit('归档文件', '1');
    model.audit('归档文件', '2');
    model.audit('归档文件', '3');
    while (!host.calls.length) await new Promise((r) => setImmediate(r));
    assert.equal(host.calls.length, 1, 'one send at a time');
    host.hold = null;
    release();
    await outbox.flushAudit();
    assert.deepEqual(ids(), ['1', '2', '3']);
    assert.deepEqual(host.calls.map((c) => c.args.entries.map((e) => e.detail)), [['1'], ['2', '3']]);
  });

  test('the document\'s earlier log is offered once a run, without what the outbox holds', async () => {
    model.setState({ ...model.emptyState(), audit: [
      { id: 'a_old1', ts: 1, action: '新建课题', detail: 'old 1' },
      { id: 'a_old2', ts: 2, action: '新建实验', detail: 'old 2' },
    ] });
    model.setArchiveRoot('/lab');
    model.audit('编辑记录', 'new');
    await outbox.flushAudit();
    assert.deepEqual(ids(), ['old 1', 'old 2', 'new']);
    assert.deepEqual(host.journal.map((e) => !!e.imported), [true, true, false]);
    model.audit('编辑记录', 'newer');
    await outbox.flushAudit();
    assert.equal(host.calls[1].args.imports, undefined);
    assert.deepEqual(ids(), ['old 1', 'old 2', 'new', 'newer']);
  });

  test('a start sends again what the document logged and neither the outbox nor the journal holds', async () => {
    host.journal = [{ id: 'a_1', ts: 10, detail: 'in the journal' }, { id: 'a_2', ts: 20, detail: 'also there' }];
    storage.set(outbox.OUTBOX_KEY, JSON.stringify([{ id: 'a_4', ts: 40, action: '编辑记录', detail: 'waiting' }]));
    outbox.resetAuditOutbox();
    model.setState({ ...model.emptyState(), audit: [
      { id: 'a_0', ts: 5, action: '新建课题', detail: 'older than the journal\'s lines' },
      { id: 'a_1', ts: 10, action: '新建课题', detail: 'in the journal' },
      { id: 'a_3', ts: 30, action: '新建实验', detail: 'lost from the outbox' },
      { id: 'a_4', ts: 40, action: '编辑记录', detail: 'waiting' },
      { id: 'a_5', ts: 50, action: '归档文件', detail: 'lost too' },
    ] });
    model.setArchiveRoot('/lab');
    await outbox.startAuditOutbox();
    assert.deepEqual(ids(), ['in the journal', 'also there', 'lost from the outbox', 'waiting', 'lost too']);
    assert.deepEqual(outbox.pendingAudit(), []);
  });

  test('a batch is at most BATCH entries, and every one goes', async () => {
    for (let i = 0; i < outbox.BATCH + 5; i += 1) model.audit('归档文件', String(i));
    model.setArchiveRoot('/lab');
    await outbox.flushAudit();
    assert.deepEqual(host.calls.map((c) => c.args.entries.length), [outbox.BATCH, 5]);
    assert.equal(host.journal.length, outbox.BATCH + 5);
    assert.deepEqual(ids(), Array.from({ length: outbox.BATCH + 5 }, (_, i) => String(i)));
  });
});
