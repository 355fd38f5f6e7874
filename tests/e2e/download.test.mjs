// A preview's "download file" in the real program: the host asks where to save
// it (answered here by scripted dialog answers), writes the bytes the page
// handed over, starts the next dialog in the folder chosen last, and the page
// says where the file went or why it did not get there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { until } from './lib/wait.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('downloads from a preview', () => {
  let app;
  let s;

  const noticeGone = (text) => s.waitFor(
    `const t = [...document.querySelectorAll('#toastWrap .toast')].find((n) => n.textContent === arguments[0]);
     if (t) t.remove();
     return !!t;`,
    { timeout: 20000 }, text);
  const saveDialogs = () => app.dialogLog().filter((d) => d.dialog === 'save');

  // Opens the preview of the sample's CSV file (content kept in the page),
  // presses "download file" and returns the bytes handed to the download.
  async function downloadSampleCsv() {
    const file = await s.execute(`
      const files = pellumLab.state.projects.flatMap((p) => p.experiments).flatMap((e) => e.files);
      const f = files.find((x) => !x.path && x.origName.endsWith('.csv'));
      const owner = pellumLab.state.projects.find((p) => p.experiments.some((e) => e.files.includes(f)));
      pellumLab.state.activeId = owner.id;
      pellumLab.ui.tab = 'data';
      pellumLab.render();
      return { id: f.id, name: f.name };`);
    await s.execute(`
      if (!window.__handed) {
        const make = URL.createObjectURL;
        URL.createObjectURL = (blob) => { window.__handed = blob; return make.call(URL, blob); };
      }
      window.__handed = null;
      document.querySelector('#view [data-prev="' + arguments[0] + '"]').click();`, file.id);
    await s.waitFor('return !!document.querySelector("#modalFoot [data-download]");');
    await s.execute('window.__handed = null; document.querySelector("#modalFoot [data-download]").click();');
    const b64 = await s.executeAsync(`
      const blob = window.__handed;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      return btoa(text);`);
    return { name: file.name, bytes: Buffer.from(b64, 'base64') };
  }

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('saves the same bytes under the chosen name and says where', async () => {
    const folder = path.join(app.home, '下载 目录');
    fs.mkdirSync(folder);
    const target = path.join(folder, 'plate copy.csv');
    app.answer(target);
    const { name, bytes } = await downloadSampleCsv();
    await noticeGone(`已保存到 ${target}`);
    assert.deepEqual(fs.readFileSync(target), bytes);
    assert.ok(bytes.length > 0);
    // No temporary file is left beside it.
    assert.deepEqual(fs.readdirSync(folder), ['plate copy.csv']);
    const [dialog] = saveDialogs();
    assert.equal(dialog.title, '下载文件');
    assert.equal(dialog.name, name, 'the suggested name is the archive name');
  });

  it('starts the next dialog in the folder chosen last and replaces a file chosen again', async () => {
    const folder = path.join(app.home, '下载 目录');
    const target = path.join(folder, 'plate copy.csv');
    fs.writeFileSync(target, 'older content that is longer than the download itself '.repeat(20));
    app.answer(target);
    const { bytes } = await downloadSampleCsv();
    await noticeGone(`已保存到 ${target}`);
    assert.deepEqual(fs.readFileSync(target), bytes);
    assert.equal(saveDialogs().at(-1).folder, folder);
  });

  it('a cancelled dialog writes nothing and says nothing; a folder that is gone is reported', async () => {
    const folder = path.join(app.home, '下载 目录');
    const before = fs.readdirSync(folder);
    // Every report the page receives from now on.
    await s.execute(`
      window.__reports = [];
      const show = window.pellumPage.download;
      window.pellumPage.download = (event) => { window.__reports.push(event); show(event); };`);
    app.answer(null);
    await downloadSampleCsv();
    await until(() => app.pendingAnswers().length === 0, { timeout: 20000, what: 'the scripted answer to be taken' });
    const gone = path.join(app.home, 'no such folder', 'x.csv');
    app.answer(gone);
    await downloadSampleCsv();
    const failure = await s.waitFor(
      'const t = [...document.querySelectorAll("#toastWrap .toast.warn")].map((n) => n.textContent).find((x) => x.startsWith("下载失败：")); return t || false;',
      { timeout: 20000 });
    assert.match(failure, /^下载失败：写入文件失败：.*\(os error 2\)$/);
    // The cancelled download before it reported nothing.
    const reports = await s.execute('return window.__reports;');
    assert.equal(reports.length, 1);
    assert.equal(reports[0].ok, false);
    assert.deepEqual(fs.readdirSync(folder), before);
    assert.equal(fs.existsSync(path.dirname(gone)), false);
  });
});
