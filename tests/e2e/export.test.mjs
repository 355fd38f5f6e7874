// Record exports in the real program: the sample project through the export
// dialog to a PDF read back with poppler-utils, the direct menu exports with a
// cancelled and a completed save dialog, and a failure notice.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { officeConverted } from '../support/office.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// Notices fade out after a few seconds; keep every one that appears, and every
// export's arguments as the page handed them to the bridge (the bridge object
// itself is frozen, so the page's wrapper is watched).
const watch = `
  window.__notices = [];
  new MutationObserver((list) => {
    for (const m of list) for (const n of m.addedNodes) if (n.classList && n.classList.contains('toast')) window.__notices.push(n);
  }).observe(document.getElementById('toastWrap'), { childList: true });
  window.__exports = [];
  const host = window.pellumLab.T;
  const invoke = host.invoke.bind(host);
  host.invoke = (command, args, ...texts) => {
    const reply = invoke(command, args, ...texts);
    if (command.startsWith('export_')) {
      const entry = { command, args };
      window.__exports.push(entry);
      reply.then((value) => { entry.reply = value === undefined ? null : value; }, (error) => { entry.error = String(error); });
    }
    return reply;
  };
  return true;`;

const notices = 'return window.__notices.map((n) => (n.classList.contains("warn") ? "warn:" : "info:") + n.querySelector(".toast-msg").textContent);';

const pdftotext = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });

describe('record exports', () => {
  let app;
  let out;

  before(async () => {
    app = await launch();
    out = path.join(app.home, 'exports');
    fs.mkdirSync(out);
    await app.session.waitFor(booted, { timeout: 20000 });
    // In English notices are translated on an animation frame, and frames do not
    // arrive in this session; Chinese, the language the texts are written in,
    // needs no translation.
    await app.session.reload(`return document.documentElement.lang === 'zh-CN' && ${booted.replace(/^return /, '')}`,
      { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    await app.session.execute(watch);
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  const noticeCount = (n) => app.session.waitFor(`return window.__notices.length >= ${n};`, { timeout: 20000 });
  const exportsSeen = () => app.session.execute('return window.__exports.map((e) => ({ command: e.command, args: e.args, reply: e.reply, error: e.error }));');
  const noticesFrom = async (first, expected) => assert.deepEqual((await app.session.execute(notices)).slice(first), expected);

  it('exports the sample project as a PDF through the export dialog', async () => {
    const target = path.join(out, 'sample.pdf');
    app.answer(target);
    await app.session.clickWhenReady('#btnExportAll');
    const dialog = await app.session.waitFor(
      `const root = document.getElementById('modalRoot');
       return !root.hidden && { title: document.getElementById('modalTitle').textContent,
         kinds: [...root.querySelectorAll('[data-kind]')].map((b) => b.dataset.kind) };`);
    assert.deepEqual(dialog, { title: '导出「转染条件优化」', kinds: ['pdf', 'docx', 'xlsx', 'word', 'excel', 'eln', 'eln-all', 'fields'] });

    await app.session.clickWhenReady('#modalBody [data-kind="pdf"]');
    await noticeCount(1);
    await noticesFrom(0, [`info:已保存到 ${target}`]);
    assert.equal(await app.session.execute('return document.getElementById("modalRoot").hidden;'), true);

    const [call] = await exportsSeen();
    const stamp = await app.session.execute('const d = new Date(); return "" + d.getFullYear() + String(d.getMonth() + 1).padStart(2, "0") + String(d.getDate()).padStart(2, "0");');
    assert.equal(call.command, 'export_pdf');
    assert.equal(call.args.defaultName, `TR-2026-013_实验记录_${stamp}.pdf`);

    const info = execFileSync('pdfinfo', [target], { encoding: 'utf8' });
    assert.match(info, /^Title:\s+Pellum Lab 实验记录$/m);
    assert.match(info, /^Page size:\s+595\.2\d* x 841\.8\d* pts \(A4\)$/m);
    const fonts = execFileSync('pdffonts', [target], { encoding: 'utf8' }).trim().split('\n').slice(2);
    assert.ok(fonts.length > 0 && fonts.every((line) => /\byes\s+yes\b/.test(line)), `fonts embedded as subsets:\n${fonts.join('\n')}`);
    assert.ok(fs.statSync(target).size < 100 * 1024, `sample PDF is ${fs.statSync(target).size} bytes`);

    // Every block reaches the page in the order the page sent it.
    const text = pdftotext(target).replace(/\s+/g, '');
    let at = 0;
    for (const block of call.args.blocks) {
      if (block.t === 'table' || block.t === 'image') continue;
      const expected = (block.t === 'li' ? `${block.mark || '·'} ${block.text}` : block.text).replace(/\s+/g, '');
      const found = text.indexOf(expected, at);
      assert.ok(found >= at, `block ${block.t} "${block.text}" in order`);
      at = found + expected.length;
    }
    const heads = call.args.blocks.filter((b) => b.t === 'h2').map((b) => b.text);
    assert.deepEqual(heads, ['1. 转染条件优化 · 第 1 批', '2. GFP 阳性率检测', '3. Western Blot · 第 3 次']);
    assert.ok(call.args.blocks.some((b) => b.t === 'li' && b.text === 'TR-2026-013_TRF_20261106_01.png（598 KB）'));
  });

  it('direct menu exports: a cancelled save dialog says nothing, the next export is written byte for byte', async () => {
    const before = (await app.session.execute('return window.__notices.length;'));
    app.answer(null);
    await app.session.execute('window.pellumPage.menu("export-word"); return true;');
    await app.session.waitFor('return window.__exports.length === 2 && "reply" in window.__exports[1];');
    assert.equal(await app.session.execute('return window.__exports[1].reply;'), null);
    assert.equal(app.pendingAnswers().length, 0);
    assert.equal(await app.session.execute('return window.__notices.length;'), before);
    assert.deepEqual(fs.readdirSync(out), ['sample.pdf']);

    // The menu export closes whatever dialog is open.
    await app.session.clickWhenReady('#btnNewProject');
    await app.session.waitFor('return !document.getElementById("modalRoot").hidden;');
    const xls = path.join(out, '清单.xls');
    app.answer(xls);
    await app.session.execute('window.pellumPage.menu("export-excel"); return true;');
    assert.equal(await app.session.execute('return document.getElementById("modalRoot").hidden;'), true);
    await noticeCount(before + 1);
    const sent = (await exportsSeen())[2];
    assert.equal(sent.args.ext, 'xls');
    assert.equal(sent.args.filterName, 'Excel 表格');
    const written = fs.readFileSync(xls);
    assert.ok(written.equals(Buffer.from(sent.args.content, 'utf8')), 'the file holds exactly the page text');
    assert.match(sent.args.content, /<p class="t">转染条件优化/);
    await noticesFrom(before, [`info:已保存到 ${xls}`]);
  });

  it('.docx and .xlsx: real Office files a third-party reader opens', async () => {
    const before = (await app.session.execute('return window.__notices.length;'));
    const docx = path.join(out, '记录.docx');
    const xlsx = path.join(out, '清单.xlsx');
    // One at a time: each save dialog takes the answer given for it.
    for (const [i, [kind, target]] of [['docx', docx], ['xlsx', xlsx]].entries()) {
      app.answer(target);
      await app.session.clickWhenReady('#btnExportAll');
      await app.session.clickWhenReady(`#modalBody [data-kind="${kind}"]`);
      await noticeCount(before + i + 1);
    }
    await noticesFrom(before, [`info:已保存到 ${docx}`, `info:已保存到 ${xlsx}`]);
    for (const file of [docx, xlsx]) execFileSync('unzip', ['-tq', file]);
    const documentXml = execFileSync('unzip', ['-p', docx, 'word/document.xml'], { encoding: 'utf8' });
    const words = [...documentXml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join('');
    for (const expected of ['转染条件优化', '1. 转染条件优化 · 第 1 批', 'TR-2026-013_TRF_20261106_01.png（598 KB）']) {
      assert.ok(words.includes(expected), `${expected} in the Word document`);
    }
    execFileSync('ssconvert', ['-S', xlsx, path.join(out, 'sheet.csv')], { stdio: 'ignore' });
    const experiments = fs.readFileSync(path.join(out, 'sheet.csv.0'), 'utf8');
    const files = fs.readFileSync(path.join(out, 'sheet.csv.1'), 'utf8');
    assert.match(experiments.split('\n')[0], /^实验标题,实验类型,实验日期,/);
    assert.match(experiments, /GFP 阳性率检测/);
    assert.match(files, /TR-2026-013_TRF_20261106_01\.png,[^\n]*,612000,/);

    // LibreOffice opens both as what they are, with no filter named for them.
    const text = officeConverted(docx, 'txt');
    for (const expected of ['转染条件优化', '1. 转染条件优化 · 第 1 批']) assert.ok(text.includes(expected), `${expected} as LibreOffice reads the Word document`);
    const sheet = officeConverted(xlsx, 'csv');
    assert.match(sheet.split('\n')[0], /^实验标题,实验类型,实验日期,/);
    assert.match(sheet, /GFP 阳性率检测/);
  });

  it('a save that fails shows the host text behind the export prefix and writes nothing', async () => {
    const before = (await app.session.execute('return window.__notices.length;'));
    const target = path.join(out, 'missing-folder', 'r.doc');
    app.answer(target);
    await app.session.execute('window.pellumPage.menu("export-word"); return true;');
    await noticeCount(before + 1);
    const [notice] = (await app.session.execute(notices)).slice(before);
    assert.match(notice, new RegExp(`^warn:导出失败：写入文件失败：.+\\(os error 2\\)$`));
    assert.equal(fs.existsSync(path.dirname(target)), false);
  });
});
