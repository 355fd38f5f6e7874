import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installPage } from '../support/page.mjs';

const page = installPage();
const { removeProject, removeExperiment, codeProblem, autoCode, createProject } = await import('../../../web/app/src/editor/edits.js');
const { restoreEntry, emptyTrash } = await import('../../../web/app/src/editor/trash_edits.js');
const { trashHTML } = await import('../../../web/app/src/editor/trash_dialog.js');
const model = await import('../../../web/app/src/model/model.js');
const { trashCount } = await import('../../../web/app/src/model/trash.js');
const { sidebarHTML, statsHTML, dataRows } = await import('../../../web/app/src/views/views.js');
const { buildCrate } = await import('../../../web/app/src/exchange/eln.js');
const { recordArchived } = await import('../../../web/app/src/archive/archive_records.js');
const { importPaths } = await import('../../../web/app/src/archive/intake.js');
const { doc, project, exp, file } = await import('../support/workspace.mjs');

after(() => { delete globalThis.window; delete globalThis.document; });

const audits = () => model.state.audit.map((a) => [a.action, a.detail]);
const entryOf = (item) => model.state.trash.find((t) => t.item === item);

// Two projects; the first has three experiments with files and versions.
let p1;
let p2;
let e1;
let e2;
let e3;
function workspace() {
  const v = { id: 'v_1', ts: 5, body: 'old', title: 'E2 old', notes: '', date: '2026-01-01' };
  e1 = exp('E1', '2026-01-01', { createdAt: 1, files: [file('A_01.png', 10)] });
  e2 = exp('E2', '2026-01-02', { createdAt: 2, files: [file('A_02.csv', 20, { path: '/d/A_02.csv', sha256: 'ab' })], versions: [v], body: 'now' });
  e3 = exp('E3', '2026-01-03', { createdAt: 3 });
  p1 = project('P1', 'C-1', [e1, e2, e3], { createdAt: 20 });
  p2 = project('P2', 'C-2', [exp('X', '2026-02-01', { files: [file('B_01.png', 5)] })], { createdAt: 10 });
  model.setState(doc([p1, p2]));
}

describe('delete, then restore from the trash', () => {
  beforeEach(workspace);

  test('an experiment comes back as it was, in its place, with its files and versions', () => {
    const before = structuredClone(p1);
    removeExperiment(e2.id, model.state, 1234);
    assert.deepEqual(p1.experiments, [e1, e3]);
    const entry = entryOf(e2);
    assert.deepEqual({ ...entry, id: '', by: '' }, { id: '', kind: 'experiment', item: e2, fromProjectId: p1.id, deletedAt: 1234, by: '' });
    assert.match(entry.id, /^t_/);
    model.state.activeId = p2.id;

    const back = restoreEntry(entry.id);
    assert.deepEqual(back, { project: p1, exp: e2 });
    assert.deepEqual(p1, before);
    assert.equal(p1.experiments[1], e2, 'the same object');
    assert.equal(model.state.activeId, p1.id, 'shown where it went back to');
    assert.equal(trashCount(model.state), 0);
    assert.deepEqual(audits(), [['实验移入回收站', 'E2（含 1 个文件）'], ['从回收站恢复实验', 'E2（含 1 个文件）']]);
    assert.equal(restoreEntry(entry.id), null, 'restored once');
  });

  test('a project comes back whole, in creation order, and active', () => {
    const before = structuredClone(model.state.projects);
    removeProject();
    assert.deepEqual(model.state.projects, [p2]);
    assert.equal(model.state.activeId, p2.id);
    const back = restoreEntry(entryOf(p1).id);
    assert.equal(back.project, p1);
    assert.deepEqual(model.state.projects, before);
    assert.equal(model.state.activeId, p1.id);
    assert.deepEqual(audits(), [['课题移入回收站', 'C-1 P1'], ['从回收站恢复课题', 'C-1 P1']]);
  });

  test('an experiment of a project that is in the trash too: asks, then brings both back', () => {
    removeExperiment(e1.id);
    removeProject();
    const entry = entryOf(e1);
    assert.deepEqual(restoreEntry(entry.id), { needs: 'project' });
    assert.equal(trashCount(model.state), 2, 'nothing changed');
    const back = restoreEntry(entry.id, { withProject: true });
    assert.deepEqual(back, { project: p1, exp: e1 });
    assert.deepEqual(p1.experiments, [e1, e2, e3]);
    assert.deepEqual(model.state.projects, [p1, p2]);
    assert.equal(trashCount(model.state), 0);
  });

  test('an experiment whose project is nowhere goes only into a live project it is given', () => {
    removeExperiment(e1.id);
    const entry = entryOf(e1);
    model.state.projects = [p2];
    assert.deepEqual(restoreEntry(entry.id), { needs: 'into' });
    assert.deepEqual(restoreEntry(entry.id, { into: p1 }), { needs: 'into' }, 'not a project of the document');
    assert.deepEqual(restoreEntry(entry.id, { into: p2 }), { project: p2, exp: e1 });
    assert.equal(p2.experiments[1], e1, 'after the one created before it');
  });

  test('emptying removes the records only, says how many, and frees nothing on disk', () => {
    removeExperiment(e2.id);
    removeProject();
    const gone = emptyTrash();
    assert.deepEqual(gone.map((t) => t.item), [p1, e2]);
    assert.deepEqual(model.state.trash, []);
    assert.deepEqual(audits().at(-1), ['清空回收站', '2 项（含 2 个文件记录）']);
    assert.deepEqual(emptyTrash(), [], 'an empty trash');
    assert.equal(audits().length, 3, 'and no entry for it');
  });
});

describe('a project in the trash keeps its code', () => {
  beforeEach(workspace);

  test('typed or automatic, the code of a trashed project is refused until the trash is emptied', () => {
    const at = new Date(2026, 5, 1).getTime();
    const trashed = createProject({ name: 'T', code: 'TR-2026-003' }, at);
    removeProject();
    const cases = [['TR-2026-003', '课题编号已被其他课题使用'], ['tr-2026-003', '课题编号已被其他课题使用'], ['TR-2026-004', '']];
    for (const [code, problem] of cases) assert.equal(codeProblem(code), problem, code);
    assert.equal(createProject({ name: 'N', code: 'TR-2026-003' }, at), null);
    assert.equal(autoCode(model.state, at), 'TR-2026-004', 'the count points at the trashed code');
    restoreEntry(entryOf(trashed).id);
    assert.equal(trashed.code, 'TR-2026-003');
    removeProject();
    emptyTrash();
    assert.equal(codeProblem('TR-2026-003'), '');
  });
});

describe('what counts and lists leaves the trash out', () => {
  beforeEach(workspace);

  test('rail, stat row, data table, .eln, duplicates', () => {
    removeExperiment(e2.id);
    model.setState(model.state);
    // The rail counts the live project only.
    assert.match(sidebarHTML(model.state, ''), /2 实验 · 1 文件/);
    assert.doesNotMatch(sidebarHTML(model.state, 'A_02'), /P1/);
    // The stat row and the data table of the project, searched or not.
    assert.match(statsHTML(p1), /stat-n">2<[\s\S]*stat-n">1<[\s\S]*stat-n accent">10 B</);
    assert.deepEqual(dataRows(model.allFiles(p1), 'all', '').map(([f]) => f.name), ['A_01.png']);
    assert.deepEqual(dataRows(model.allFiles(p1), 'all', 'a_02'), []);
    // The whole workspace's .eln.
    const { files } = buildCrate(model.state.projects, { now: new Date(2026, 0, 1) });
    assert.deepEqual(files.map((f) => f.path).filter(Boolean), []);
    assert.doesNotMatch(JSON.stringify(buildCrate(model.state.projects, { now: new Date(2026, 0, 1) }).crate), /A_02|E2/);
    // A file like one in the trash is no duplicate.
    const { dups } = recordArchived(p1, e3, [{ name: 'C-1_WB_01.csv', orig_name: 'A_02.csv', size: 20, path: '/d/x', sha256: 'ab' }]);
    assert.equal(dups, 0);
  });

  test('the trash dialog lists what is there, newest first, with where it came from', () => {
    assert.match(trashHTML(model.state), /回收站是空的/);
    removeExperiment(e1.id, model.state, 1);
    removeProject(model.state, 2);
    const html = trashHTML(model.state);
    const order = [...html.matchAll(/data-trash-restore="([^"]+)"/g)].map((m) => model.state.trash.find((t) => t.id === m[1]).item);
    assert.deepEqual(order, [p1, e1]);
    assert.match(html, /整个课题[\s\S]*P1[\s\S]*2 实验 · 1 文件[\s\S]*单个实验[\s\S]*E1[\s\S]*C-1<\/span> · <span>课题也在回收站中/);
  });
});

describe('a batch copying into an experiment that goes to the trash', () => {
  beforeEach(() => {
    workspace();
    page.notices.length = 0;
    model.setArchiveRoot('/home/u/Pellum');
  });

  test('its records go into the experiment in the trash and come back with it', async () => {
    let release;
    page.host.answer = (command, args) => new Promise((resolve) => {
      release = () => resolve({
        files: args.paths.map((p, i) => ({ name: `C-1_WB_${i}.png`, orig_name: p.slice(1), size: 3, path: `/d${p}` })),
        skipped: [],
      });
    });
    const done = importPaths(e3, ['/one.png', '/two.png']);
    await new Promise((resolve) => setImmediate(resolve));
    removeExperiment(e3.id);
    release();
    assert.equal(await done, 2);
    const entry = entryOf(e3);
    assert.deepEqual(entry.item.files.map((f) => f.path), ['/d/one.png', '/d/two.png']);
    assert.deepEqual(p1.experiments, [e1, e2]);
    restoreEntry(entry.id);
    assert.deepEqual(p1.experiments.at(-1).files.map((f) => f.origName), ['one.png', 'two.png']);
  });
});
