// A record written as a person writes it, in the real program: a range pasted
// from a spreadsheet into the editor becomes a table, an archived TIFF is put
// in from the image button, Ctrl+B bolds a cell, Ctrl+S saves, and the notebook tab shows the table
// and the image: read from the page and from the X server's pixels, in
// Chinese and in English; the PDF, .docx and .xlsx exports carry them, as
// pdftotext, pdfimages, qpdf, unzip and LibreOffice read them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { officeConverted } from '../support/office.mjs';
import { tiff } from './lib/tiff.mjs';
import { until } from './lib/wait.mjs';
import { sendKeys, topWindows } from './lib/x11.mjs';
import { dumpWindow, medianLuminance } from './tools/xwd.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// What an office program puts on the clipboard for a copied range: its HTML
// table and the same cells as tab-separated text.
const RANGE_HTML = '<html><head><style>td{color:#000}</style></head><body><table>'
  + '<tr><td>Gene</td><td>Ct 1</td><td>Ct 2</td></tr>'
  + '<tr><td>GAPDH</td><td>18.21</td><td>18.35</td></tr>'
  + '<tr><td>IL6</td><td>27.40</td><td>27.12</td></tr></table></body></html>';
const RANGE_TEXT = 'Gene\tCt 1\tCt 2\nGAPDH\t18.21\t18.35\nIL6\t27.40\t27.12\n';
const CELLS = [['Gene', 'Ct 1', 'Ct 2'], ['GAPDH', '18.21', '18.35'], ['IL6', '27.40', '27.12']];

// The program's toplevel: the viewable window of the size the page reports.
async function appWindow(s) {
  const [innerWidth] = await s.execute('return [window.innerWidth];');
  return until(() => topWindows().find((w) => w.viewable && w.width === innerWidth && w.height > 200), {
    what: 'the program window on the X screen',
  });
}

// The record of the experiment in the notebook tab, once its image has loaded.
const shownRecord = `
  const rec = [...document.querySelectorAll('#view .rec-exp')].find((r) => r.querySelector('[data-edit-exp="' + arguments[0] + '"]'));
  const img = rec && rec.querySelector('.rec-md img.rec-img');
  if (!img || !img.complete || !img.naturalWidth) return false;
  const rows = [...rec.querySelectorAll('.rec-md table tr')].map((tr) => [...tr.children].map((c) => c.textContent.trim()));
  const bold = [...rec.querySelectorAll('.rec-md td strong')].map((b) => b.textContent);
  return { rows, bold, natural: [img.naturalWidth, img.naturalHeight], prev: img.getAttribute('data-prev'), src: img.getAttribute('src') };`;

describe('a Markdown record with a pasted table and an inline TIFF', () => {
  let app;
  let s;
  let expId;
  let file;
  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    const inDir = path.join(app.home, 'in');
    fs.mkdirSync(inDir, { recursive: true });
    // 16 bits: a black left half and a white right half.
    fs.writeFileSync(path.join(inDir, 'blot.tif'), tiff(320, 200, 16, [(x) => (x < 160 ? 0 : 65535)]));
    const n = await s.executeAsync(
      `pellumLab.root = a[0];
       pellumLab.ui.tab = 'exp';
       const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       return pellumLab.importPaths(wb, a[1]);`, path.join(app.home, 'Lab'), [path.join(inDir, 'blot.tif')]);
    assert.equal(n, 1);
    [expId, file] = await s.execute(
      `const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       const f = wb.files.at(-1);
       return [wb.id, { id: f.id, name: f.name }];`);
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('is written in the editor: the range pasted as a table, the image from the image button, saved with Ctrl+S', async () => {
    await s.execute('pellumLab.ui.tab = "exp"; pellumLab.render();');
    await s.clickWhenReady(`#view [data-edit-exp="${expId}"]`);
    await s.waitFor('return !!document.querySelector("#modalBody textarea[name=body]");');
    const pasted = await s.execute(
      `const area = document.querySelector('#modalBody textarea[name=body]');
       area.focus();
       area.setSelectionRange(area.value.length, area.value.length);
       const data = new DataTransfer();
       data.setData('text/html', arguments[0]);
       data.setData('text/plain', arguments[1]);
       const ev = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
       area.dispatchEvent(ev);
       return { taken: ev.defaultPrevented, value: area.value };`, RANGE_HTML, RANGE_TEXT);
    assert.ok(pasted.taken, 'the editor took the paste');
    assert.match(pasted.value, /\| Gene \| Ct 1 \| Ct 2 \|\n\| --- \| ---: \| ---: \|\n\| GAPDH \| 18\.21 \| 18\.35 \|\n\| IL6 \| 27\.40 \| 27\.12 \|\n$/);

    await s.clickWhenReady('#modalBody [data-md="image"]');
    await s.clickWhenReady(`#modalBody [data-md-insert="${file.id}"]`);
    const value = await s.execute('return document.querySelector("#modalBody textarea[name=body]").value;');
    assert.ok(value.endsWith(`\n\n![blot](${file.name})\n`), JSON.stringify(value.slice(-120)));

    // The preview shows the same record before it is saved.
    await s.clickWhenReady('#modalBody [data-md-preview]');
    const preview = await s.waitFor(
      `const box = document.querySelector('#modalBody [data-md-preview-box]');
       const img = box && !box.hidden && box.querySelector('img.rec-img');
       return img && img.complete && img.naturalWidth > 0 && box.querySelectorAll('table td').length;`);
    assert.equal(preview, 6);
    await s.clickWhenReady('#modalBody [data-md-preview]');
    await s.waitFor('const a = document.querySelector("#modalBody textarea[name=body]"); return a && !a.hidden && document.activeElement === a;');

    // Ctrl+B from the keyboard makes the selected cell bold.
    await s.execute(
      `const a = document.querySelector('#modalBody textarea[name=body]');
       const at = a.value.indexOf('| GAPDH |') + 2;
       a.setSelectionRange(at, at + 5);`);
    const win = await appWindow(s);
    sendKeys(win.id, 'ctrl+b');
    const bolded = await s.waitFor('const v = document.querySelector("#modalBody textarea[name=body]").value; return v.includes("| **GAPDH** |") && v;');
    assert.equal(bolded, value.replace('| GAPDH |', '| **GAPDH** |'));

    sendKeys(win.id, 'ctrl+s');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    const body = await s.execute('return pellumLab.state.projects[0].experiments.find((e) => e.id === arguments[0]).body;', expId);
    assert.equal(body, bolded);
  });

  for (const lang of ['zh', 'en']) {
    it(`the notebook tab shows the table and the image, on the page and on the screen (${lang})`, async () => {
      // The saved record is what the page reads after its reload.
      await s.executeAsync('await pellumLab.flush();');
      await s.reload(booted, { before: `localStorage.setItem("pellum-lab:lang", "${lang}")` });
      await s.execute('pellumLab.ui.tab = "record"; pellumLab.renderView();');
      const shown = await s.waitFor(shownRecord, { timeout: 20000 }, expId);
      assert.deepEqual(shown.rows, CELLS);
      assert.deepEqual(shown.bold, ['GAPDH']);
      assert.deepEqual(shown.natural, [320, 200], 'the host\'s copy of the TIFF, never enlarged');
      assert.equal(shown.prev, file.id);
      assert.match(shown.src, /^pellum:\/\/app\/__file__\/.*\?thumb=\d+$/);
      // The tab's own texts are in the interface language.
      const tab = await s.execute('return document.querySelector("#view [data-tab=record]").textContent.trim();');
      assert.equal(tab, lang === 'en' ? 'Lab notebook' : '实验记录');

      // On the X screen: the image's left half black, its right half white,
      // inside the box where the page lays the image out.
      const win = await appWindow(s);
      let seen = null;
      await until(async () => {
        const [box, innerHeight] = await s.execute(
          `const rec = [...document.querySelectorAll('#view .rec-exp')].find((r) => r.querySelector('[data-edit-exp="' + arguments[0] + '"]'));
           const img = rec.querySelector('.rec-md img.rec-img');
           img.scrollIntoView({ block: 'center' });
           const r = img.getBoundingClientRect();
           return [{ x: r.x, y: r.y, w: r.width, h: r.height }, window.innerHeight];`, expId);
        const screen = dumpWindow(win.id);
        const top = screen.height - innerHeight;
        const band = (x0, x1) => medianLuminance(screen, {
          x0: Math.round(x0), x1: Math.round(x1), y0: Math.round(box.y + top + box.h * 0.2), y1: Math.round(box.y + top + box.h * 0.8),
        });
        seen = { left: band(box.x + box.w * 0.1, box.x + box.w * 0.4), right: band(box.x + box.w * 0.6, box.x + box.w * 0.9), box };
        return box.w > 100 && seen.left < 40 && seen.right > 215;
      }, { timeout: 15000, interval: 200, what: () => `the image painted on the X screen (${JSON.stringify(seen)})` });

      // A click on the image opens the file's full preview.
      await s.clickWhenReady(`#view .rec-md img.rec-img[data-prev="${file.id}"]`);
      const opened = await s.waitFor(
        `const i = document.querySelector('#modalBody img.preview-img');
         return i && i.complete && i.naturalWidth > 0 && [document.getElementById('modalTitle').textContent, i.naturalWidth];`);
      assert.deepEqual(opened, [lang === 'en' ? 'File preview' : '文件预览', 320]);
      await s.execute('document.querySelector("#modalFoot [data-close]").click();');
      await s.waitFor('return document.getElementById("modalRoot").hidden;');
    });
  }
  it('goes into the PDF, the .docx and the .xlsx, as other programs read them', async () => {
    const out = fs.mkdtempSync(path.join(app.home, 'out-'));
    const files = { pdf: path.join(out, 'r.pdf'), docx: path.join(out, 'r.docx'), xlsx: path.join(out, 'r.xlsx') };
    for (const [kind, target] of Object.entries(files)) {
      app.answer(target);
      await s.clickWhenReady('#btnExportAll');
      await s.clickWhenReady(`#modalBody [data-kind="${kind}"]`);
      // Each is written whole under a temporary name and then renamed.
      await until(() => fs.existsSync(target), { timeout: 60000, what: `the ${kind} export` });
    }
    const cells = CELLS.flat().join('');

    const pdf = (...args) => execFileSync(args[0], args.slice(1), { encoding: 'utf8' });
    assert.ok(pdf('pdftotext', files.pdf, '-').replace(/\s+/g, '').includes(cells.replace(/\s+/g, '')), 'the table\'s cells in order in the PDF');
    const images = pdf('pdfimages', '-list', files.pdf).trim().split('\n').slice(2);
    assert.ok(images.length >= 1, 'the record\'s image is in the PDF');
    const pages = Number(/^Pages:\s+(\d+)$/m.exec(pdf('pdfinfo', files.pdf))[1]);
    for (let p = 1; p <= pages; p += 1) {
      const lines = pdf('pdftotext', '-layout', '-f', String(p), '-l', String(p), files.pdf, '-').split('\n').map((l) => l.trim()).filter(Boolean);
      assert.equal(lines.at(-1), String(p), `page ${p} carries its number`);
    }
    execFileSync('qpdf', ['--check', files.pdf], { stdio: 'pipe' });

    for (const file of [files.docx, files.xlsx]) execFileSync('unzip', ['-tq', file]);
    assert.match(execFileSync('unzip', ['-l', files.docx], { encoding: 'utf8' }), /word\/media\//, 'the image is inside the .docx');
    const text = officeConverted(files.docx, 'txt').replace(/\s+/g, '');
    assert.ok(text.includes(cells.replace(/\s+/g, '')), 'LibreOffice reads the table\'s cells in order from the .docx');
    const sheet = officeConverted(files.xlsx, 'csv');
    const title = await s.execute('return pellumLab.state.projects[0].experiments.find((e) => e.id === arguments[0]).title;', expId);
    assert.ok(sheet.includes(title), 'LibreOffice reads the experiment from the .xlsx');
  });
});
