// The page's side of the records in the archive root: what a save sends, what
// the answers change, and what the start makes of a copy in the root.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { storedDocument } from '../support/fake-idb.mjs';
import { El, installLocalStorage } from '../support/mini_dom.mjs';
import { ROOT, T, copy, forgetHeldParts, freshStorePage, idb, model, scriptedHost, store, until } from '../support/page_store.mjs';
import { doc, project, exp, file } from '../support/workspace.mjs';

let dom;

const { loadWorkspace } = await import('../../../web/app/src/app/boot.js');
const record = await import('../../../web/app/src/workspace/record_dialogs.js');
const { setSliceBudget } = await import('../../../web/app/src/platform/time_slices.js');

const sample = async () => doc([project('Sample', 'TR-S')]);
const storedDoc = () => storedDocument(idb);

const host = scriptedHost;
const writes = (calls) => calls.filter((c) => c.command === 'workspace_write_parts');

beforeEach(async () => {
  dom = await freshStorePage();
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
    // The parts go beside the message as text, not encoded into it.
    assert.equal(writes(calls)[0].sent.parts, undefined);
    assert.equal(typeof writes(calls)[0].texts.parts, 'string');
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

  test('a save that waited too long for another program\'s write says so, and is asked about as a conflict', async () => {
    const disk = { writer: 'w-other', host: 'bench-2', generation: 9, savedAt: 1, counts: { projects: 1, files: 0 } };
    host({ workspace_write: () => Promise.resolve({ state: 'conflict', busy: true, conflictFile: 'conflict-w-me-busy.json', savedAt: 2, disk }) });
    model.setState(doc([project('A', 'TR-1')]));
    store.persist();
    await store.flush();
    const warned = dom.notices().filter((n) => n.startsWith('warn:'));
    assert.equal(warned.length, 1);
    assert.match(warned[0], /^warn:另一个程序正在写入数据目录中的记录，等待超时；.*conflict-w-me-busy\.json$/);
    assert.equal(dom.byId('modalTitle').textContent, '记录冲突');
  });

  test('nothing is sent outside the desktop program or without a root', async () => {
    const calls = host({});
    model.setState(doc([project('A', 'TR-1')]));
    model.setArchiveRoot('');
    store.persist();
    await store.flush();
    T.on = false;
    model.setArchiveRoot(ROOT);
    store.persist();
    await store.flush();
    assert.equal(writes(calls).length, 0);
  });
});

// The host puts the document together from parts; the page sends only what
// changed since its last send to that root, and everything when the host may
// not hold the rest.
describe('saving sends only the changed parts', () => {
  const sentParts = (call) => Object.keys(JSON.parse(call.args.parts).parts);
  const experimentsSent = (call) => sentParts(call).filter((k) => k.startsWith('doc:e:')).length;
  const shellsSent = (call) => Object.entries(JSON.parse(call.args.parts).parts).filter(([k]) => k.startsWith('doc:p:')).map(([, v]) => v.code);
  const rootDocOf = (call) => JSON.parse(call.args.doc);

  function twoProjects() {
    return doc([
      project('A', 'A-1', [exp('a1', '2026-01-01', { files: [file('a.png', 10)] }), exp('a2', '2026-01-02')]),
      project('B', 'B-1', [exp('b1', '2026-01-03')]),
    ]);
  }

  test('the first save sends everything, the next only the changed experiment; the host holds the whole document each time', async () => {
    const calls = host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 }) });
    model.setState(twoProjects());
    store.persist();
    await store.flush();
    assert.equal(writes(calls)[0].args.after, 0);
    assert.equal(experimentsSent(writes(calls)[0]), 3);

    const a2 = model.state.projects[0].experiments[1];
    a2.body = 'written today';
    store.persist(a2);
    await store.flush();
    const second = writes(calls)[1];
    assert.equal(second.args.after, writes(calls)[0].args.seq, 'builds on the save before');
    assert.equal(experimentsSent(second), 1);
    assert.deepEqual(shellsSent(second), [], 'no project shell: none changed');
    assert.deepEqual(rootDocOf(second), JSON.parse(JSON.stringify(model.state)));

    model.state.projects.pop();
    store.persist(model.state);
    await store.flush();
    assert.equal(experimentsSent(writes(calls)[2]), 0);
    assert.deepEqual(shellsSent(writes(calls)[2]), []);
    assert.deepEqual(rootDocOf(writes(calls)[2]).projects.map((p) => p.name), ['A']);

    // A project's own field, changed under a mark of the document only: its shell goes.
    model.state.projects[0].owner = 'Wu';
    model.state.projects[0].experiments.push(exp('a3', '2026-01-05'));
    store.persist(model.state);
    await store.flush();
    assert.deepEqual(shellsSent(writes(calls)[3]), ['A-1']);
    assert.equal(experimentsSent(writes(calls)[3]), 1);
    assert.deepEqual(rootDocOf(writes(calls)[3]), JSON.parse(JSON.stringify(model.state)));
  });

  test('the root gets the document as it was when the save started', async () => {
    const calls = host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 }) });
    model.setState(twoProjects());
    store.persist();
    const done = store.flush();
    // Changed while the local write is under way: the next save's business.
    model.state.projects[0].name = 'later';
    await done;
    assert.equal(rootDocOf(writes(calls)[0]).projects[0].name, 'A');
  });

  const resends = [
    {
      name: 'a host that no longer holds the parts (restarted) answers incomplete: the whole document goes once',
      between: forgetHeldParts,
      sends: 3,
    },
    { name: 'another root gets the whole document', between: () => { model.setArchiveRoot('/lab/other'); }, sends: 2 },
    { name: 'after a document from the root replaced the page\'s, the whole document goes', between: () => store.persistLocally(), sends: 2 },
  ];
  for (const c of resends) {
    test(c.name, async () => {
      const calls = host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 }) });
      model.setState(twoProjects());
      store.persist();
      await store.flush();
      c.between();
      await store.flush();
      const b1 = model.state.projects[1].experiments[0];
      b1.title = 'b1*';
      store.persist(b1);
      await store.flush();
      assert.equal(writes(calls).length, c.sends);
      const last = writes(calls).at(-1);
      assert.equal(last.args.after, 0);
      assert.equal(experimentsSent(last), 3);
      assert.deepEqual(rootDocOf(last), JSON.parse(JSON.stringify(model.state)));
    });
  }

  test('a document taken from the root while an earlier send waits to go: the next save builds on nothing sent before it', async () => {
    const calls = host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 }) });
    model.setState(twoProjects());
    store.persist();
    await store.flush();
    const a2 = model.state.projects[0].experiments[1];
    a2.title = 'a2 here';
    store.persist(a2);
    const underWay = store.flush();
    // The same workspace as the root holds it, changed elsewhere, replaces the
    // page's before the save above has sent anything.
    const theirs = structuredClone(model.state);
    theirs.projects[1].experiments[0].title = 'b1 theirs';
    model.setState(theirs);
    store.persistLocally();
    await Promise.all([underWay, store.flush()]);
    const a1 = model.state.projects[0].experiments[0];
    a1.title = 'a1*';
    store.persist(a1);
    await store.flush();
    const last = writes(calls).at(-1);
    assert.equal(last.args.after, 0);
    assert.deepEqual(rootDocOf(last), JSON.parse(JSON.stringify(model.state)));
  });

  test('after a failed write the next save sends everything', async () => {
    let fail = true;
    const calls = host({ workspace_write: () => (fail ? Promise.reject('写入记录失败：x') : Promise.resolve({ state: 'written', generation: 1, savedAt: 1 })) });
    model.setState(twoProjects());
    store.persist();
    await store.flush();
    fail = false;
    const a1 = model.state.projects[0].experiments[0];
    a1.title = 'a1*';
    store.persist(a1);
    await store.flush();
    assert.equal(writes(calls)[1].args.after, 0);
    assert.equal(experimentsSent(writes(calls)[1]), 3);
  });
});

describe('a save of every part goes in slices', () => {
  const ok = () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 });
  const plain = (x) => JSON.parse(JSON.stringify(x));
  const stages = (calls) => calls.filter((c) => c.command === 'workspace_stage_text');
  const rootDocOf = (call) => JSON.parse(call.args.doc);
  // Enough text for several messages; the odd 'x' moves the cuts between the
  // halves of the emoji, where a piece must not end.
  const bulky = () => doc([
    project('A', 'A-1', Array.from({ length: 12 }, (_, i) => exp(`a${i}`, '2026-01-01', { body: `${'x'.repeat(i % 2)}${'😀'.repeat(20000)}` }))),
    project('B', 'B-1', [exp('b1', '2026-01-03')]),
  ]);

  // Every step is its own slice, so other work runs between any two of them.
  beforeEach(() => setSliceBudget(0));
  afterEach(() => {
    setSliceBudget();
    idb.onTurn = null;
    idb.failPutKey = null;
  });

  const docTexts = [
    ['a document of several messages', bulky],
    ['long lists inside an experiment, odd entries and values JSON leaves out or changes', () => {
      const d = bulky();
      const e = d.projects[0].experiments[0];
      e.files = Array.from({ length: 700 }, (_, i) => file(`f${i}.csv`, i, { note: i % 3 ? undefined : '注' }));
      e.when = new Date(0);
      e.skip = () => 1;
      d.projects[0].experiments.push(undefined, null, 'text', [1, undefined]);
      d.projects.push(null, { name: 'no list', experiments: 'none' }, project('C', 'C-1', [], { extra: undefined }));
      d.audit = Array.from({ length: 300 }, (_, i) => ({ id: `a${i}`, ts: i, action: 'x', detail: '' }));
      return d;
    }],
    ['a document without projects', () => ({ v: 2, activeId: null })],
  ];
  for (const [name, make] of docTexts) {
    test(`the whole document's text, made in slices, is the one JSON gives: ${name}`, async () => {
      const d = make();
      const pieces = [];
      const last = await copy.documentText(d, (piece) => pieces.push(piece));
      assert.equal(pieces.join('') + last, JSON.stringify(d));
      assert.ok([...pieces, last].every((t) => t.length <= copy.PIECE_CHARS));
    });
  }

  test('the document set aside before another root\'s is opened goes in pieces and arrives whole', async () => {
    model.setState(bulky());
    const mine = plain(model.state);
    const theirs = doc([project('Theirs', 'T-1')]);
    const answerFoot = () => dom.byId('modalFoot').listeners.click[0]({ target: { closest: () => ({ getAttribute: () => 'open' }) } });
    const calls = host({
      workspace_info: () => Promise.resolve({ writer: 'w-other', generation: 4, savedAt: 9, counts: { projects: 1, files: 0 } }),
      workspace_keep: () => Promise.resolve('kept.json'),
      workspace_read: () => Promise.resolve({ writer: 'w-other', generation: 4, savedAt: 9, workspace: structuredClone(theirs) }),
      workspace_write: ok,
      workspace_writer_id: (args) => Promise.resolve(args.proposed),
    });
    const switched = record.switchRecordsTo('/lab/other', () => model.setArchiveRoot('/lab/other'));
    await until(() => dom.byId('modalFoot').listeners?.click?.length);
    answerFoot();
    assert.equal(await switched, true);
    const keep = calls.find((c) => c.command === 'workspace_keep');
    const pieces = stages(calls).filter((c) => c.args.id === keep.args.staged).map((c) => c.texts.text);
    assert.ok(pieces.length >= 3);
    assert.equal(keep.args.pieces, pieces.length);
    assert.deepEqual(JSON.parse(pieces.join('') + keep.texts.doc), mine);
    assert.equal(model.state.projects[0].name, 'Theirs');
  });

  test('a text larger than one message goes in pieces that add up to the document, none cut inside a character', async () => {
    const calls = host({ workspace_write: ok });
    model.setState(bulky());
    store.persist();
    await store.flush();
    const pieces = stages(calls).map((c) => c.texts.text);
    const last = writes(calls)[0];
    assert.ok(pieces.length >= 3);
    assert.equal(last.args.pieces, pieces.length);
    assert.ok([...pieces, last.texts.parts].every((t) => t.length <= copy.PIECE_CHARS));
    assert.ok(pieces.some((t) => t.length === copy.PIECE_CHARS - 1), 'a cut moved off a character\'s middle');
    for (const t of [...pieces, last.texts.parts]) {
      assert.doesNotMatch(t, /[\uD800-\uDBFF]$/);
      assert.doesNotMatch(t, /^[\uDC00-\uDFFF]/);
    }
    assert.deepEqual(rootDocOf(last), plain(model.state));
  });

  test('long lists inside a part are written a run at a time and read back as the whole', async () => {
    const calls = host({ workspace_write: ok });
    const many = copy.LIST_RUN * 2 + 3;
    model.setState(doc([
      project('A', 'A-1', Array.from({ length: many }, (_, i) => exp(`a${i}`, '2026-01-01'))),
      project('B', 'B-1', [exp('b1', '2026-01-03', { files: Array.from({ length: many }, (_, i) => file(`f${i}.png`, i)) })]),
    ], { audit: Array.from({ length: many }, (_, i) => ({ ts: i, action: 'x', detail: i % 2 ? undefined : 'y', n: i % 3 ? null : NaN })) }));
    store.persist();
    await store.flush();
    const { parts } = JSON.parse(writes(calls)[0].args.parts);
    assert.equal(Object.keys(parts).length, many + 3);
    assert.deepEqual(rootDocOf(writes(calls)[0]), plain(model.state));
  });

  test('edits made while it is under way are stored and sent by the next save', async () => {
    model.setState(bulky());
    const [first, second] = model.state.projects[0].experiments;
    let armed = false;
    const calls = host({
      workspace_write: ok,
      // While the root's text is being made, after the first piece.
      workspace_stage_text: () => {
        if (armed && second.title === 'a1') {
          second.title = 'edited while sending';
          store.persist(second);
        }
      },
    });
    // Stored once, so that the save below puts records only (no deletes first).
    store.persist();
    await store.flush();
    calls.length = 0;
    armed = true;
    // While the local records are put, after the first one.
    idb.onTurn = (n) => {
      if (n === 2 && first.title === 'a0') {
        first.title = 'edited while storing';
        store.persist(first);
      }
    };
    const turnsBefore = idb.turns;
    const writesBefore = idb.writes.length;
    store.persist();
    await store.flush();
    assert.ok(idb.turns - turnsBefore >= 16, 'a turn for each of the sixteen records');
    const firstKept = idb.writes.slice(writesBefore).find((w) => w.key.startsWith('doc:e:') && w.value.id === first.id);
    assert.equal(firstKept.value.title, 'a0', 'the first save had put its record before the edit');
    assert.equal(rootDocOf(writes(calls)[0]).projects[0].experiments[1].title, 'a1', 'the first send had made its text before the edit');
    // The edits marked the document and started the next save's wait.
    await store.flush();
    assert.equal(writes(calls).length, 2);
    assert.deepEqual(storedDoc(), plain(model.state));
    assert.deepEqual(rootDocOf(writes(calls).at(-1)), plain(model.state));
  });

  test('a failure half way leaves the store as it was; the next save writes the changes again', async () => {
    host({ workspace_write: ok });
    model.setState(bulky());
    store.persist();
    await store.flush();
    const before = storedDoc();
    const commits = idb.commits;
    const [a0, a1] = model.state.projects[0].experiments;
    a0.title = 'a0*';
    a1.title = 'a1*';
    model.state.projects.pop();
    const turns = idb.turns;
    idb.failPutKey = (key) => key.startsWith('doc:e:') && key.includes(a1.id);
    store.persist(a0, a1, model.state);
    await store.flush();
    assert.ok(idb.turns - turns >= 2, 'the failure came after a turn that put and deleted records');
    assert.equal(idb.commits, commits);
    assert.deepEqual(storedDoc(), before);

    idb.failPutKey = null;
    store.persist(model.state.projects[0].experiments[5]);
    await store.flush();
    assert.deepEqual(storedDoc(), plain(model.state));
  });

  test('flush settles only when a save already under way is stored and sent', async () => {
    const calls = host({ workspace_write: ok });
    model.setState(bulky());
    store.persist();
    await new Promise((resolve) => {
      idb.onTurn = (n) => n === 1 && resolve();
    });
    await store.flush();
    assert.deepEqual(storedDoc(), plain(model.state));
    assert.equal(writes(calls).length, 1);
    assert.deepEqual(rootDocOf(writes(calls)[0]), plain(model.state));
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

  test('an empty store and a root copy that cannot be read: the reason is shown, the sample stands in, nothing is written', async () => {
    const failure = '读取记录失败：不是有效的工作区记录：数组和对象嵌套超过 65 层';
    const calls = host({
      workspace_info: () => Promise.resolve({ writer: 'w-other', generation: 3, savedAt: 5, counts: { projects: 1, files: 1 } }),
      workspace_read: () => Promise.reject(failure),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 4, savedAt: 6 }),
    });
    await loadWorkspace(sample);
    await store.flush();
    assert.deepEqual(dom.notices(), [`warn:记录未能从数据目录读取：${failure}`]);
    assert.equal(model.state.projects[0].name, 'Sample');
    assert.equal(writes(calls).length, 0, 'the root keeps the copy it could not read');
    assert.equal(storedDoc(), null, 'the store stays empty, so the next start reads the root again');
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

describe('the installation\'s id is the one the host keeps', () => {
  test('a save made before the host answers waits and carries the kept id; the page\'s own id was proposed', async () => {
    localStorage.setItem(copy.WRITER_KEY, 'w-page01');
    let answerId;
    const calls = host({
      workspace_writer_id: () => new Promise((resolve) => { answerId = resolve; }),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 }),
    });
    model.setState(doc([project('A', 'TR-1')]));
    store.persist();
    const flushed = store.flush();
    while (!answerId) await new Promise((resolve) => setImmediate(resolve));
    assert.equal(writes(calls).length, 0, 'nothing goes out under an id the host may not keep');
    answerId('w-kept01');
    await flushed;
    assert.deepEqual(calls.filter((c) => c.command === 'workspace_writer_id').map((c) => c.args.proposed), ['w-page01']);
    assert.equal(writes(calls)[0].args.writer, 'w-kept01');
    assert.equal(localStorage.getItem(copy.WRITER_KEY), 'w-kept01');
    store.persist();
    await store.flush();
    assert.equal(writes(calls)[1].args.writer, 'w-kept01');
    assert.equal(calls.filter((c) => c.command === 'workspace_writer_id').length, 1, 'asked once');
  });

  test('a page that lost its settings still knows the root copy it wrote as its own', async () => {
    // The run that wrote generation 6 crashed before the page's settings reached the disk.
    model.setState(doc([project('Mine', 'TR-1')]));
    host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 2, savedAt: 1 }) });
    store.persist();
    await store.flush();
    installLocalStorage();
    copy.forgetWriterId();
    dom.byId('modalTitle').textContent = '';
    const calls = host({
      workspace_writer_id: () => Promise.resolve('w-kept01'),
      workspace_info: () => Promise.resolve({ writer: 'w-kept01', generation: 6, savedAt: 9, counts: { projects: 1, files: 0 } }),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 7, savedAt: 10 }),
    });
    await loadWorkspace(sample);
    assert.equal(dom.byId('modalTitle').textContent, '', 'no question: the copy is this installation\'s');
    store.persist();
    await store.flush();
    assert.deepEqual([writes(calls)[0].args.writer, writes(calls)[0].args.base], ['w-kept01', 6]);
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

// A folder shared with another installation, answering as the host does: the
// guard against overwriting another writer's newer save, the record as the
// last writer left it, and the files a save replaced with keepPrevious.
// It keeps this installation's id and last seen counter (`seen`) as the host does.
function sharedFolder() {
  const folder = { file: null, conflicts: 0, kept: [], id: '', seen: null, storedAtNote: null };
  const head = (f) => ({ writer: f.writer, host: f.host || '', generation: f.generation, savedAt: f.savedAt, counts: { projects: f.doc.projects.length, files: 0 } });
  folder.answers = {
    workspace_writer_id: (args) => Promise.resolve(folder.id ||= args.proposed),
    workspace_seen: (args) => Promise.resolve(folder.seen?.root === args.root && folder.seen.writer === args.writer
      ? { generation: folder.seen.generation, savedAt: folder.seen.savedAt } : null),
    workspace_note_seen: (args) => {
      folder.storedAtNote = storedDoc();
      folder.seen = { ...args };
      return Promise.resolve(null);
    },
    workspace_info: () => Promise.resolve(folder.file && head(folder.file)),
    workspace_read: () => Promise.resolve(folder.file && { ...head(folder.file), workspace: structuredClone(folder.file.doc) }),
    workspace_keep: () => Promise.resolve('workspace-kept.json'),
    workspace_write: (args) => {
      const disk = folder.file;
      if (disk && disk.generation > args.base && disk.writer !== args.writer) {
        folder.conflicts += 1;
        const conflictFile = args.conflictFile || `conflict-${args.writer}-${folder.conflicts}.json`;
        return Promise.resolve({ state: 'conflict', conflictFile, savedAt: 1, disk: head(disk) });
      }
      if (disk && args.keepPrevious) folder.kept.push(disk);
      folder.file = { writer: args.writer, generation: Math.max(disk?.generation || 0, args.base) + 1, savedAt: Date.now(), doc: JSON.parse(args.doc) };
      folder.seen = { root: args.root, writer: args.writer, generation: folder.file.generation, savedAt: folder.file.savedAt };
      return Promise.resolve({ state: 'written', generation: folder.file.generation, savedAt: folder.file.savedAt, replaced: null });
    },
  };
  // The other installation saves `change` made on the folder's last record.
  folder.peerSave = (change) => {
    const d = structuredClone(folder.file.doc);
    change(d);
    folder.file = { writer: 'w-peer', host: 'bench-2', generation: folder.file.generation + 1, savedAt: Date.now(), doc: d };
  };
  return folder;
}

// Clicks a button of the open dialog, as the user does.
const choose = (key) => dom.byId('modalFoot').listeners.click.at(-1)({ target: { closest: () => ({ getAttribute: () => key }) } });
const edit = async (change) => {
  change(model.state);
  store.persist();
  await store.flush();
};

describe('conflicts in a shared folder', () => {
  test('after the newer records were opened once, the next conflict is told again', async () => {
    const folder = sharedFolder();
    host(folder.answers);
    await edit(() => model.setState(doc([project('Shared', 'S-1')])));
    folder.peerSave((d) => { d.projects[0].name = 'peer 1'; });
    await edit((s) => { s.projects[0].owner = 'mine 1'; });
    assert.equal(dom.byId('modalTitle').textContent, '记录冲突');
    choose('root');
    await until(() => model.state.projects[0].name === 'peer 1');

    dom.byId('modalTitle').textContent = '';
    const noticesBefore = dom.notices().length;
    folder.peerSave((d) => { d.projects[0].name = 'peer 2'; });
    await edit((s) => { s.projects[0].owner = 'mine 2'; });
    assert.equal(folder.conflicts, 2);
    assert.equal(dom.byId('modalTitle').textContent, '记录冲突', 'asked again');
    assert.match(dom.notices().slice(noticesBefore).join('\n'), /warn:数据目录中的记录已被 bench-2 \(w-peer\) 更新.*conflict-w-.*-2\.json/);
    choose('later');
  });

  test('"later" keeps later saves of the same conflict quiet; a newer save of theirs is told again', async () => {
    const folder = sharedFolder();
    host(folder.answers);
    await edit(() => model.setState(doc([project('Shared', 'S-1')])));
    folder.peerSave((d) => { d.projects[0].name = 'peer 1'; });
    await edit((s) => { s.projects[0].owner = 'mine 1'; });
    choose('later');
    const told = () => dom.notices().filter((n) => n.startsWith('warn:数据目录中的记录已被')).length;
    await edit((s) => { s.projects[0].owner = 'mine 2'; });
    assert.equal(told(), 1, 'the same conflict goes on in the same file');
    dom.byId('modalTitle').textContent = '';
    folder.peerSave((d) => { d.projects[0].name = 'peer 2'; });
    await edit((s) => { s.projects[0].owner = 'mine 3'; });
    assert.equal(told(), 2);
    assert.equal(dom.byId('modalTitle').textContent, '记录冲突');
    choose('later');
  });

  test('a conflict while another dialog is open is told by a notice and asked at the next conflicting save', async () => {
    const folder = sharedFolder();
    host(folder.answers);
    await edit(() => model.setState(doc([project('Shared', 'S-1')])));
    folder.peerSave((d) => { d.projects[0].name = 'peer 1'; });
    dom.byId('modalRoot').hidden = false;
    dom.byId('modalTitle').textContent = '编辑实验记录';
    await edit((s) => { s.projects[0].owner = 'mine 1'; });
    assert.equal(dom.byId('modalTitle').textContent, '编辑实验记录', 'the open dialog stays');
    assert.equal(dom.notices().filter((n) => n.startsWith('warn:数据目录中的记录已被')).length, 1);
    dom.byId('modalRoot').hidden = true;
    await edit((s) => { s.projects[0].owner = 'mine 2'; });
    assert.equal(dom.byId('modalTitle').textContent, '记录冲突');
    choose('later');
  });

  test('two installations taking turns on one folder: after one conflict kept local, each builds on the other\'s save', async () => {
    const folder = sharedFolder();
    host(folder.answers);
    await edit(() => model.setState(doc([project('Shared', 'S-1')])));
    // Both edit at once: theirs lands first, this page's becomes a conflict.
    folder.peerSave((d) => { d.projects[0].name = 'peer 0'; });
    await edit((s) => { s.projects[0].owner = 'page 0'; });
    assert.equal(folder.conflicts, 1);
    choose('local');
    await until(() => !copy.copyState().conflictFile);
    await store.flush();
    assert.equal(folder.file.doc.projects[0].owner, 'page 0');
    assert.equal(folder.kept.at(-1).doc.projects[0].name, 'peer 0', 'theirs is kept');
    // Then they take turns. The other installation took this page's save
    // before its edit; this page looks at the folder as its timer or the
    // window's focus has it do.
    for (let step = 1; step <= 8; step += 1) {
      folder.peerSave((d) => { d.projects[0].name = `peer ${step}`; });
      assert.equal(await record.takeNewerFromRoot(), true, `step ${step}`);
      assert.equal(model.state.projects[0].name, `peer ${step}`);
      await edit((s) => { s.projects[0].owner = `page ${step}`; });
      assert.deepEqual([folder.file.doc.projects[0].name, folder.file.doc.projects[0].owner], [`peer ${step}`, `page ${step}`]);
    }
    assert.equal(folder.conflicts, 1);
    assert.ok(dom.notices().includes('info:已载入 bench-2 (w-peer) 保存的较新记录'));
  });

  test('a newer save of theirs is not taken while this page has something to send, a dialog is open or a host call is out', async () => {
    const folder = sharedFolder();
    let answerCopy;
    host({ ...folder.answers, copy_into_archive: () => new Promise((resolve) => { answerCopy = resolve; }) });
    await edit(() => model.setState(doc([project('Shared', 'S-1')])));
    const mine = () => model.state.projects[0].name;
    folder.peerSave((d) => { d.projects[0].name = 'peer 1'; });

    model.state.projects[0].name = 'unsent';
    store.persist();
    assert.equal(await record.takeNewerFromRoot(), false, 'a change waits to be sent');
    assert.equal(mine(), 'unsent');
    await store.flush();
    assert.equal(folder.conflicts, 1, 'it goes to a conflict file and the user is asked');
    choose('root');
    await until(() => mine() === 'peer 1');

    folder.peerSave((d) => { d.projects[0].name = 'peer 2'; });
    dom.byId('modalRoot').hidden = false;
    assert.equal(await record.takeNewerFromRoot(), false, 'a dialog is open');
    dom.byId('modalRoot').hidden = true;
    const copying = T.invoke('copy_into_archive', {});
    assert.equal(await record.takeNewerFromRoot(), false, 'an archiving is still copying');
    answerCopy({ files: [], skipped: [] });
    await copying;
    assert.equal(mine(), 'peer 1');
    assert.equal(await record.takeNewerFromRoot(), true);
    assert.equal(mine(), 'peer 2');
  });
});

describe('a start on what the root holds', () => {
  test('after a crash that lost the page\'s settings, a record it had taken from the root is in step: no question, no conflict', async () => {
    const folder = sharedFolder();
    host(folder.answers);
    await edit(() => model.setState(doc([project('Shared', 'S-1')])));
    folder.peerSave((d) => { d.projects[0].name = 'peer 1'; });
    assert.equal(await record.takeNewerFromRoot(), true);
    await until(() => folder.seen?.generation === 2);
    assert.equal(folder.seen.generation, 2, 'the host keeps the counter taken');
    assert.equal(folder.storedAtNote?.projects[0].name, 'peer 1', 'only once the page\'s store holds that record');
    // The web view's settings store never reached the disk; the page's store and the host's files did.
    installLocalStorage();
    copy.forgetWriterId();
    dom.byId('modalTitle').textContent = '';
    await loadWorkspace(sample);
    assert.equal(model.state.projects[0].name, 'peer 1');
    assert.equal(dom.byId('modalTitle').textContent, '', 'no question about a record the page has');
    await edit((s) => { s.projects[0].owner = 'page 1'; });
    assert.equal(folder.conflicts, 0);
    assert.deepEqual([folder.file.writer, folder.file.generation, folder.file.doc.projects[0].owner], [folder.id, 3, 'page 1']);
  });

  for (const [what, unsent, taken] of [
    ['every local save reached the root: another installation\'s later save is taken without an edit first', false, true],
    ['a local save did not reach the root: it is never replaced unasked', true, false],
  ]) {
    test(what, async () => {
      const folder = sharedFolder();
      host(folder.answers);
      await edit(() => model.setState(doc([project('Shared', 'S-1')])));
      if (unsent) copy.noteLocalSave(Date.now() + 60000);
      await loadWorkspace(sample);
      folder.peerSave((d) => { d.projects[0].name = 'peer 1'; });
      assert.equal(await record.takeNewerFromRoot(), taken);
      assert.equal(model.state.projects[0].name, taken ? 'peer 1' : 'Shared');
    });
  }
});

describe('the history lists conflict files', () => {
  test('a conflict file is a row of its own, with its writer, and restoring it writes over the root\'s newer file', async () => {
    const rows = [
      { name: 'workspace-20261113-140509-123Z.json', kept: false, conflict: false, readable: true, savedAt: 1, counts: { projects: 1, files: 0 } },
      { name: 'conflict-w-me-20261113-150509-123Z.json', kept: false, conflict: true, readable: true, writer: 'w-me', host: 'bench-1', savedAt: 2, counts: { projects: 2, files: 3 } },
    ];
    const html = record.historyRowsHTML(rows);
    assert.match(html, /data-gen="conflict-w-me-20261113-150509-123Z\.json".*冲突副本.*bench-1 \(w-me\)/);
    assert.equal((html.match(/冲突副本/g) || []).length, 1);

    const mineInConflict = doc([project('Mine in conflict', 'M-1')]);
    const calls = host({
      workspace_history: () => Promise.resolve(rows),
      workspace_generation: (args) => Promise.resolve({ writer: 'w-me', generation: 3, savedAt: 2, workspace: args.name === rows[1].name ? structuredClone(mineInConflict) : null }),
      workspace_info: () => Promise.resolve({ writer: 'w-other', generation: 9, savedAt: 5, counts: { projects: 1, files: 0 } }),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 10, savedAt: 6 }),
      workspace_writer_id: (args) => Promise.resolve(args.proposed),
    });
    model.setState(doc([project('Current', 'C-1')]));
    localStorage.setItem(copy.COPY_KEY, JSON.stringify({ root: ROOT, generation: 3, conflictFile: rows[1].name }));
    // The confirmation's button, which this small DOM does not find in markup.
    const ok = new El('ok');
    dom.byId('modalFoot').querySelector = () => ok;
    await record.openHistory();
    dom.byId('modalBody').listeners.click.at(-1)({ target: { closest: () => ({ getAttribute: () => rows[1].name }) } });
    ok.click();
    await until(() => model.state.projects[0].name === 'Mine in conflict');
    await store.flush();
    const sent = writes(calls).at(-1).args;
    assert.deepEqual([sent.base, sent.keepPrevious, sent.conflictFile], [9, true, '']);
  });
});

// Well formed but wrongly typed records in the root (another installation, an
// older program, a hand edit): the start goes on without what cannot be read.
describe('a root copy with values that cannot be read', () => {
  const valid = () => project('Valid', 'V-1', [exp('kept', '2026-11-13', { files: [file('a.png', 10)] })]);
  const variants = [
    ['"projects":"x"', (d) => { d.projects = 'x'; }, 1],
    ['"projects":[null,1,"s",…]', (d) => { d.projects.unshift(null, 1, 's'); }, 3],
    ['"experiments":5', (d) => { d.projects.push(project('Odd', 'O-1', 5)); }, 1],
    ['"experiments":[null,…]', (d) => { d.projects[0].experiments.push(null); }, 1],
    ['"files":{}', (d) => { d.projects[0].experiments.push(exp('odd', '2026-11-14', { files: {} })); }, 1],
    ['"files":[null,…]', (d) => { d.projects[0].experiments[0].files.push(null); }, 1],
  ];
  for (const [what, spoil, count] of variants) {
    test(`${what}: opened without it, told, and written back at once keeping the file it replaces`, async () => {
      const theirs = doc([valid()]);
      spoil(theirs);
      const calls = host({
        workspace_writer_id: (args) => Promise.resolve(args.proposed),
        workspace_info: () => Promise.resolve({ writer: 'w-other', generation: 3, savedAt: 5, counts: { projects: 1, files: 1 } }),
        workspace_read: () => Promise.resolve({ writer: 'w-other', generation: 3, savedAt: 5, workspace: structuredClone(theirs) }),
        workspace_write: () => Promise.resolve({ state: 'written', generation: 4, savedAt: 6 }),
      });
      await loadWorkspace(sample);
      await store.flush();
      const names = model.state.projects.map((p) => p.name);
      assert.ok(Array.isArray(theirs.projects) ? names.includes('Valid') : names.length === 0, names.join());
      if (Array.isArray(theirs.projects)) assert.equal(model.state.projects.find((p) => p.name === 'Valid').experiments[0].files[0].name, 'a.png');
      assert.ok(dom.notices().includes(`warn:数据目录中的记录有 ${count} 项无法读取，已略过；原文件保留在历史版本中`), dom.notices().join('\n'));
      const sent = writes(calls);
      assert.equal(sent.length, 1, 'written back without waiting for an edit');
      assert.deepEqual([sent[0].args.base, sent[0].args.keepPrevious], [3, true]);
      assert.deepEqual(JSON.parse(sent[0].args.doc), JSON.parse(JSON.stringify(model.state)));
    });
  }

  test('a store that kept such a document: drawn without it, and the document as it was kept in the root first', async () => {
    const spoiled = doc([valid(), project('Other', 'O-1', 5)]);
    spoiled.projects.push(null);
    host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 }) });
    model.setState(structuredClone(spoiled));
    store.persistLocally();
    await store.flush();
    const calls = host({
      workspace_writer_id: (args) => Promise.resolve(args.proposed),
      workspace_info: () => Promise.resolve(null),
      workspace_keep: () => Promise.resolve('workspace-20261113-140509-123Z-kept.json'),
    });
    await loadWorkspace(sample);
    assert.deepEqual(model.state.projects.map((p) => p.name), ['Valid', 'Other']);
    assert.deepEqual(model.state.projects[1].experiments, []);
    const keep = calls.find((c) => c.command === 'workspace_keep');
    assert.ok(keep, 'the original went to the root');
    assert.deepEqual(JSON.parse(keep.texts.doc), JSON.parse(JSON.stringify(spoiled)));
    assert.ok(dom.notices().includes('warn:本机的记录有 2 项无法读取，已略过；原记录已保留在数据目录的历史版本中'), dom.notices().join('\n'));
  });
});

describe('a bad record in the folder is told', () => {
  test('a save that replaced a file that could not be read says why and where it was kept', async () => {
    const replies = [
      { reason: '读取记录失败：记录不完整', kept: 'workspace-20261113-140509-123Z-kept.json' },
      { reason: '读取记录失败：不是普通文件', kept: '' },
    ];
    let next = 0;
    host({ workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1, replaced: replies[next++] }) });
    model.setState(doc([project('A', 'TR-1')]));
    for (let i = 0; i < 2; i += 1) {
      store.persist();
      await store.flush();
    }
    assert.deepEqual(dom.notices(), [
      'warn:数据目录中的记录无法读取，已另存为 workspace-20261113-140509-123Z-kept.json，并以本机的记录替换：读取记录失败：记录不完整',
      'warn:数据目录中的记录无法读取，已以本机的记录替换：读取记录失败：不是普通文件',
    ]);
  });

  test('a record that cannot be read at the start is told, and the start goes on', async () => {
    host({
      workspace_writer_id: (args) => Promise.resolve(args.proposed),
      workspace_info: () => Promise.reject('读取记录失败：记录的计数无效'),
      workspace_write: () => Promise.resolve({ state: 'written', generation: 1, savedAt: 1 }),
    });
    await loadWorkspace(sample);
    assert.equal(model.state.projects[0].name, 'Sample');
    assert.ok(dom.notices().includes('warn:记录未能从数据目录读取：读取记录失败：记录的计数无效'), dom.notices().join('\n'));
  });

  test('a root that vanished is told once with the files that went with it, until the folder is chosen again', async () => {
    let missing = true;
    const calls = host({
      workspace_writer_id: (args) => Promise.resolve(args.proposed),
      workspace_info: () => Promise.resolve(null),
      workspace_write: () => Promise.resolve(missing ? { state: 'rootMissing' } : { state: 'written', generation: 1, savedAt: 1 }),
    });
    localStorage.setItem(copy.COPY_KEY, JSON.stringify({ root: ROOT, generation: 7 }));
    model.setState(doc([project('A', 'TR-1', [exp('WB', '2026-11-13', {
      files: [file('a.png', 1, { path: `${ROOT}/TR-1/WB/20261113/a.png` }), file('b.png', 1, { path: '/elsewhere/b.png' })],
    })])]));
    for (let i = 0; i < 2; i += 1) {
      store.persist();
      await store.flush();
    }
    assert.deepEqual(dom.notices(), [
      `warn:数据目录 ${ROOT} 已不存在：记录没有写入，其中已归档的 1 个文件也找不到了。请连接它所在的磁盘，或重新选择数据目录。`,
    ]);
    assert.equal(copy.knownGeneration(ROOT), 7, 'nothing adopted');
    // Chosen again from the folder picker: nothing there, so the records start afresh.
    missing = false;
    assert.equal(await record.switchRecordsTo(ROOT, () => {}), true);
    await store.flush();
    assert.equal(writes(calls).at(-1).args.base, 0);
    assert.equal(copy.knownGeneration(ROOT), 1);
  });
});
