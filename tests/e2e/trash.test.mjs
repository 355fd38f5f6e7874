// The trash in the real program: an experiment with archived files deleted,
// found in the rail's trash (after a reload, in the other language too),
// restored as it was, and the trash emptied; the files stay on disk and the
// record beside the data holds the trash without counting it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { readRecord } from './lib/record.mjs';
import { until } from './lib/wait.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('the trash', () => {
  let app;
  let s;
  let root;
  let inDir;
  let expId;
  let before1;

  const click = (css) => s.clickWhenReady(css);
  const lastToast = (text) => s.waitFor(
    `const t = [...document.querySelectorAll('#toastWrap .toast')].find((n) => n.textContent === arguments[0]);
     if (t) t.remove();
     return !!t;`,
    {}, text);
  const modalTitle = () => s.execute('const r = document.getElementById("modalRoot"); return r.hidden ? null : document.getElementById("modalTitle").textContent;');
  const active = () => s.execute('const s = pellumLab.state; return JSON.parse(JSON.stringify(s.projects.find((p) => p.id === s.activeId)));');
  const trashCount = () => s.execute('return document.getElementById("trashCount").textContent;');
  const record = () => readRecord(path.join(root, '.pellum-lab', 'workspace.json'));
  const inRecordTrash = (id) => (record()?.workspace?.trash || []).some((t) => t.item?.id === id);
  const inRecordProjects = (id) => (record()?.workspace?.projects || []).some((p) => p.experiments.some((e) => e.id === id));
  const deleteExperiment = async () => {
    await click(`#view [data-del-exp="${expId}"]`);
    await s.waitFor('return !!document.querySelector("#modalFoot [data-ok]");');
    await click('#modalFoot [data-ok]');
  };

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    root = (await app.invoke('default_root')).value;
    inDir = path.join(app.home, 'in');
    fs.mkdirSync(inDir, { recursive: true });
    fs.writeFileSync(path.join(inDir, 'plate.csv'), 'well,ratio\n1,0.61\n');
    fs.writeFileSync(path.join(inDir, 'notes.txt'), '读数正常\n');
    await until(() => record(), { timeout: 30000, what: 'the records in the default folder' });
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('deletes an experiment with files, finds it in the rail\'s trash and restores it as it was', async () => {
    expId = (await active()).experiments[0].id;
    app.answer([path.join(inDir, 'plate.csv'), path.join(inDir, 'notes.txt')]);
    await click(`#view [data-zone="${expId}"]`);
    await lastToast('已归档 2 个文件');
    const project = await active();
    before1 = project.experiments.find((e) => e.id === expId);
    const paths = before1.files.filter((f) => f.path).map((f) => f.path);
    assert.equal(paths.length, 2);
    const figures = () => s.execute('return [...document.querySelectorAll("#view .stat-n")].slice(0, 2).map((n) => n.textContent);');
    const shown = await figures();

    await deleteExperiment();
    await lastToast('实验已移入回收站');
    assert.equal((await active()).experiments.some((e) => e.id === expId), false);
    assert.deepEqual(await figures(), [String(project.experiments.length - 1), String(Number(shown[1]) - before1.files.length)]);
    assert.equal(await trashCount(), '(1)');
    for (const p of paths) assert.ok(fs.existsSync(p), 'the archived file stays on disk');
    // The record beside the data holds it in the trash, and does not count it.
    await until(() => inRecordTrash(expId) && !inRecordProjects(expId), { timeout: 30000, what: 'the trash in workspace.json' });
    const files = record().workspace.projects.reduce((n, p) => n + p.experiments.reduce((m, e) => m + e.files.length, 0), 0);
    assert.equal(record().counts.files, files);

    await click('#btnTrash');
    assert.equal(await modalTitle(), '回收站');
    const listed = await s.execute('return document.getElementById("modalBody").textContent;');
    for (const part of ['单个实验', before1.title, `${before1.files.length} 个文件`, '删除于 ']) assert.ok(listed.includes(part), `${part} in ${listed}`);
    await click(`#modalBody [data-trash-restore]`);
    await lastToast(`已从回收站恢复 · ${before1.title}`);
    assert.equal(await modalTitle(), null);
    assert.deepEqual((await active()).experiments.find((e) => e.id === expId), before1);
    assert.equal(await trashCount(), '');
    const audit = await s.execute('return pellumLab.state.audit.slice(-2).map((a) => a.action);');
    assert.deepEqual(audit, ['实验移入回收站', '从回收站恢复实验']);
    await until(() => inRecordProjects(expId) && !inRecordTrash(expId), { timeout: 30000, what: 'the restored experiment in workspace.json' });
  });

  it('an experiment whose project went to the trash after it asks, then brings both back', async () => {
    const project = await active();
    await deleteExperiment();
    await lastToast('实验已移入回收站');
    await click('#btnDelProject');
    await s.waitFor('return !!document.querySelector("#modalFoot [data-ok]");');
    await click('#modalFoot [data-ok]');
    await lastToast(`课题已移入回收站 · ${project.name}`);
    assert.equal(await trashCount(), '(2)');
    await click('#btnTrash');
    await click(`#modalBody [data-trash-restore="${await s.execute('return pellumLab.state.trash.find((t) => t.kind === "experiment").id;')}"]`);
    assert.equal(await modalTitle(), '恢复实验');
    assert.match(await s.execute('return document.getElementById("modalBody").textContent;'), /也在回收站中。要先恢复这个课题/);
    await click('#modalFoot [data-ok]');
    await lastToast(`已从回收站恢复 · ${before1.title}`);
    assert.equal(await trashCount(), '');
    const back = await active();
    assert.equal(back.id, project.id);
    assert.deepEqual(back.experiments.find((e) => e.id === expId), before1);
    assert.deepEqual(back.experiments.map((e) => e.id), project.experiments.map((e) => e.id));
  });

  it('in English, after a reload the trash is still there, and emptying asks and keeps the files', async () => {
    await deleteExperiment();
    await s.waitFor(`return pellumLab.state.trash.length === 1 && pellumLab.state.trash[0].item.id === ${JSON.stringify(expId)};`);
    // Stored: a reload in the other language finds it.
    await s.execute('return pellumLab.flush();');
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "en")' });
    assert.equal(await trashCount(), '(1)');
    assert.equal(await s.execute('return document.getElementById("btnTrash").textContent.trim();'), 'Trash (1)');
    await click('#btnTrash');
    assert.equal(await modalTitle(), 'Trash');
    assert.equal(await s.execute('return document.querySelector("#modalBody [data-trash-restore]").textContent;'), 'Restore');
    await click('#modalFoot [data-trash-empty]');
    assert.equal(await modalTitle(), 'Empty trash');
    assert.match(await s.execute('return document.getElementById("modalBody").textContent;'), new RegExp(
      `^The 1 item in the trash \\(with ${before1.files.length} file records\\) will be removed for good .* the files in the data folder are not deleted\\. Empty the trash\\?$`));
    await click('#modalFoot [data-ok]');
    await lastToast('Trash emptied');
    assert.equal(await trashCount(), '');
    for (const f of before1.files.filter((x) => x.path)) assert.ok(fs.existsSync(f.path), 'emptying deletes no file');
    await until(() => record() && !inRecordTrash(expId) && !inRecordProjects(expId), { timeout: 30000, what: 'the emptied trash in workspace.json' });
  });
});
