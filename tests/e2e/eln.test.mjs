// .eln exchange in the real program: the sample project exported through the
// export dialog, the sample restored, the file imported through the rail:
// the project is there a second time with its experiments, texts and files,
// the files copied into the archive under the naming rule.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import zlib from 'node:zlib';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { crateFor, readZip, writeEln } from '../support/eln_files.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';
const inChinese = `return document.documentElement.lang === 'zh-CN' && ${booted.replace(/^return /, '')}`;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const watch = `
  window.__notices = [];
  new MutationObserver((list) => {
    for (const m of list) for (const n of m.addedNodes) if (n.classList && n.classList.contains('toast') && !n.classList.contains('job-notice')) window.__notices.push(n);
  }).observe(document.getElementById('toastWrap'), { childList: true });
  return true;`;
const notices = 'return window.__notices.map((n) => (n.classList.contains("warn") ? "warn:" : "info:") + n.querySelector(".toast-msg").textContent);';

// The program with its sample, its interface in Chinese, watching its notices.
async function startInChinese() {
  const app = await launch();
  await app.session.waitFor(booted, { timeout: 20000 });
  await app.session.reload(inChinese, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
  await app.session.execute(watch);
  return app;
}

// What a round trip keeps of a project, ids and archive paths aside.
const projectText = `
  const p = arguments[0];
  return { code: p.code, name: p.name, owner: p.owner, goal: p.goal,
    experiments: p.experiments.map((e) => ({ typeKey: e.typeKey, title: e.title, date: e.date, fields: e.fields,
      body: e.body, notes: e.notes, versions: e.versions.map((v) => [v.ts, v.title, v.body, v.notes, v.date]),
      files: e.files.map((f) => f.origName) })) };`;

describe('.eln exchange', () => {
  let app;

  before(async () => {
    app = await startInChinese();
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  const noticeCount = (n) => app.session.waitFor(`return window.__notices.length >= ${n};`, { timeout: 60000 });

  it('exports the sample project, restores the sample and imports it back as a second project', async () => {
    const target = path.join(app.home, 'sample.eln');
    const original = await app.session.execute(`${projectText.replace('arguments[0]', 'window.pellumLab.state.projects[0]')}`);
    // Let a version exist so that the round trip carries one.
    await app.session.execute(`const e = window.pellumLab.state.projects[0].experiments[0];
      e.versions.push({ id: 'v_test', ts: 1762400000000, body: '旧正文', title: '旧标题', notes: '', date: '2026-11-05' });
      return true;`);
    original.experiments[0].versions = [[1762400000000, '旧标题', '旧正文', '', '2026-11-05']];

    app.answer(target);
    await app.session.clickWhenReady('#btnExportAll');
    await app.session.waitFor('return !document.getElementById("modalRoot").hidden;');
    await app.session.clickWhenReady('#modalBody [data-kind="eln"]');
    await noticeCount(1);
    assert.deepEqual(await app.session.execute(notices), [`info:已保存到 ${target}`]);

    const zip = await readZip(target);
    const names = [...zip.keys()];
    const top = names[0].split('/')[0];
    assert.match(top, /^TR-2026-013_\d{8}$/);
    assert.ok(names.every((n) => n.startsWith(`${top}/`)));
    const metadata = JSON.parse(zip.get(`${top}/ro-crate-metadata.json`).toString('utf8'));
    const fileNodes = metadata['@graph'].filter((n) => n['@type'] === 'File');
    assert.equal(fileNodes.length, 6);
    const digests = new Map();
    for (const node of fileNodes) {
      const bytes = zip.get(`${top}/${decodeURIComponent(node['@id'])}`);
      assert.ok(bytes, node['@id']);
      assert.equal(node.sha256, sha256(bytes));
      digests.set(node.name, node.sha256);
    }

    await app.session.clickWhenReady('#btnReset');
    await app.session.waitFor('return !!document.querySelector("#modalFoot [data-ok]");');
    await app.session.clickWhenReady('#modalFoot [data-ok]');
    await noticeCount(2);

    app.answer(target);
    await app.session.clickWhenReady('#btnImportEln');
    await noticeCount(3);
    assert.deepEqual((await app.session.execute(notices)).slice(1), ['info:已恢复示例课题', 'info:已导入 3 个实验、6 个文件']);

    const projects = await app.session.execute('return window.pellumLab.state.projects.map((p) => p.name);');
    assert.deepEqual(projects, ['转染条件优化', '转染条件优化']);
    const imported = await app.session.execute(projectText.replace('arguments[0]', 'window.pellumLab.state.projects[0]'));
    // The sample holds the code again: the imported copy takes the next free one, its files their own folder.
    assert.deepEqual(imported, { ...original, code: 'TR-2026-013-2' });

    // Every file is in the archive under its archive name, with the exported content.
    const files = await app.session.execute(`return window.pellumLab.state.projects[0].experiments
      .flatMap((e) => e.files.map((f) => ({ name: f.name, origName: f.origName, path: f.path, sha256: f.sha256 })));`);
    const root = path.join(app.home, 'Documents', 'PellumLab');
    for (const f of files) {
      assert.ok(f.path.startsWith(`${root}/TR-2026-013-2/`), f.path);
      assert.equal(path.basename(f.path), f.name);
      assert.match(f.name, /^TR-2026-013-2_(TRF|IF|WB)_\d{8}_\d{2}\.(png|xlsx|csv)$/);
      assert.equal(sha256(fs.readFileSync(f.path)), digests.get(f.origName), f.origName);
      assert.equal(f.sha256, digests.get(f.origName), `${f.origName} keeps its digest`);
    }
    // .pellum-lab holds the workspace copy kept beside the archive; anything else hidden is a leftover.
    assert.deepEqual(fs.readdirSync(root).filter((n) => n.startsWith('.') && n !== '.pellum-lab'), [], 'no staging folder left');
  });
});

// An import that writes a lot says how much before it starts; one the disk
// cannot hold is refused naming the sizes; one that inflates far beyond its
// file is refused as a bomb. The large files are sparse: nothing here writes
// more than a few megabytes.
describe('.eln imports that are large or inflate', () => {
  let app;
  const GiB = 1024 ** 3;
  const question = 'const q = document.getElementById("modalBody"); return !document.getElementById("modalRoot").hidden && q.textContent.startsWith("将从 .eln 中导入") && [document.getElementById("modalTitle").textContent, q.textContent, [...document.querySelectorAll("#modalFoot button")].map((b) => b.textContent)];';
  const root = () => path.join(app.home, 'Documents', 'PellumLab');
  const staging = () => fs.readdirSync(root()).filter((n) => n.startsWith('.pellum-import-'));

  before(async () => {
    app = await startInChinese();
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });
  const noticeCount = (n) => app.session.waitFor(`return window.__notices.length >= ${n};`, { timeout: 60000 });

  it('1.5 GB asks first, and a no imports nothing', async () => {
    const eln = path.join(app.home, 'large.eln');
    writeEln(eln, [{ name: 'T/ro-crate-metadata.json', data: crateFor(['scan.tif']) }, { name: 'T/exp/scan.tif', hole: 1.5 * GiB }]);
    const projects = await app.session.execute('return window.pellumLab.state.projects.length;');
    app.answer(eln);
    await app.session.click(await app.session.find('#btnImportEln'));
    const [title, text, buttons] = await app.session.waitFor(question, { timeout: 20000 });
    assert.equal(title, '导入 .eln');
    assert.equal(text, '将从 .eln 中导入 1 个文件，共 1.5 GB。导入时磁盘上最多还需要同样大小的临时空间。确定导入吗？');
    assert.deepEqual(buttons.slice(-2), ['取消', '开始导入']);
    await app.session.click(await app.session.find('#modalFoot [data-close]'));
    await noticeCount(1);
    assert.deepEqual(await app.session.execute(notices), ['info:已取消导入']);
    assert.equal(await app.session.execute('return window.pellumLab.state.projects.length;'), projects);
    assert.deepEqual(fs.existsSync(root()) ? staging() : [], []);
  });

  it('a yes to more than the disk holds is refused with the sizes, before anything is written', async (t) => {
    fs.mkdirSync(root(), { recursive: true });
    const disk = fs.statfsSync(root());
    const free = disk.bavail * disk.bsize;
    if (free > 2 * 1024 * GiB) {
      t.skip('this disk holds more than an .eln may declare');
      return;
    }
    const eln = path.join(app.home, 'huge.eln');
    writeEln(eln, [{ name: 'T/ro-crate-metadata.json', data: crateFor(['run.fastq']) }, { name: 'T/exp/run.fastq', hole: free }]);
    app.answer(eln);
    await app.session.click(await app.session.find('#btnImportEln'));
    const [, text] = await app.session.waitFor(question, { timeout: 20000 });
    assert.match(text, /^将从 \.eln 中导入 1 个文件，共 \d+\.\d GB。/);
    await app.session.click(await app.session.find('#modalFoot [data-ok]'));
    await noticeCount(2);
    const [notice] = (await app.session.execute(notices)).slice(1);
    assert.match(notice, /^warn:导入失败：无法导入：导入需要 \d+\.\d GB 可用空间（文件共 \d+\.\d GB，先解出校验再归档），数据目录所在的磁盘只有 [\d.]+ (GB|MB) 可用$/);
    assert.deepEqual(staging(), []);
    fs.rmSync(eln);
  });

  it('2,000 entries of 1 MiB of zeros in a 2 MB file are refused as a bomb', async () => {
    const zeros = Buffer.alloc(1024 * 1024);
    const deflated = zlib.deflateRawSync(zeros, { level: 9 });
    const crc = zlib.crc32(zeros);
    const names = Array.from({ length: 2000 }, (_, i) => `z${i}.bin`);
    const eln = path.join(app.home, 'bomb.eln');
    writeEln(eln, [{ name: 'T/ro-crate-metadata.json', data: crateFor(names) },
      ...names.map((n) => ({ name: `T/exp/${n}`, deflated, size: zeros.length, crc }))]);
    assert.ok(fs.statSync(eln).size < 3 * 1024 * 1024);
    app.answer(eln);
    await app.session.click(await app.session.find('#btnImportEln'));
    await noticeCount(3);
    const [notice] = (await app.session.execute(notices)).slice(2);
    assert.match(notice, /^warn:导入失败：无法导入：压缩比异常（疑似压缩炸弹）：\d\.\d MB 的压缩数据解压后共 2\.0 GB$/);
    assert.equal(await app.session.execute('return document.getElementById("modalRoot").hidden;'), true, 'no question for a refused file');
    assert.deepEqual(staging(), []);
  });
});
