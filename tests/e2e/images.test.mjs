// Images as instruments write them, in the real program: 16-bit and multi-page
// TIFFs archived through the bridge get host-made thumbnails in the cards and
// the data tab, the preview pages through a multi-page file, a file that
// cannot be decoded keeps its badge, and the file source refuses addresses
// that would reach other files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { tiff } from './lib/tiff.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// The preview image's mean grey and its centre sample, read back through a canvas.
const pixels = `const i = document.querySelector('#modalBody img.preview-img');
  const c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;
  const g = c.getContext('2d'); g.drawImage(i, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let sum = 0; for (let k = 0; k < d.length; k += 4) sum += d[k];
  const mid = ((c.height >> 1) * c.width + (c.width >> 1)) * 4;
  return { mean: sum / (d.length / 4), centre: d[mid] };`;

// Whether the program's own process has libvips mapped.
const mapsImageLibrary = (app) => /\/libvips\.so/.test(fs.readFileSync(`/proc/${app.programPid()}/maps`, 'utf8'));

describe('images', () => {
  let app;
  let s;
  let imageLibraryAtStart;
  const ids = {};
  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    imageLibraryAtStart = mapsImageLibrary(app);
    const inDir = path.join(app.home, 'in');
    fs.mkdirSync(inDir, { recursive: true });
    // 12 bits of a 16-bit camera, and three pages of 50, 150 and 250.
    fs.writeFileSync(path.join(inDir, 'gel16.tif'), tiff(200, 150, 16, [(x, y) => Math.min(4095, x * 20 + y)]));
    fs.writeFileSync(path.join(inDir, 'pages.tif'), tiff(60, 40, 8, [() => 50, () => 150, () => 250]));
    fs.writeFileSync(path.join(inDir, 'broken.tif'), Buffer.concat([Buffer.from('II*\0', 'latin1'), Buffer.alloc(64, 7)]));
    const names = ['gel16.tif', 'pages.tif', 'broken.tif'];
    const n = await s.executeAsync(
      `pellumLab.root = a[0];
       pellumLab.ui.tab = 'exp';
       const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       return pellumLab.importPaths(wb, a[1]);`, path.join(app.home, 'Lab'), names.map((f) => path.join(inDir, f)));
    assert.equal(n, 3);
    const files = await s.execute(
      `const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       return wb.files.slice(-3).map((f) => [f.origName, f.id]);`);
    for (const [name, id] of files) ids[name] = id;
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  // Natural sizes of the tile images in rows holding the given files, once all have loaded.
  const tileSizes = (rowSelector) => s.waitFor(
    `const a = arguments;
     const sizes = a[0].map((id) => {
       const row = document.querySelector('#view [data-prev="' + id + '"]')?.closest(a[1]);
       const img = row && row.querySelector('.file-ic img');
       return img && img.complete && img.naturalWidth ? img.naturalWidth + 'x' + img.naturalHeight : null;
     });
     return sizes.every(Boolean) && sizes;`, { timeout: 20000 }, [ids['gel16.tif'], ids['pages.tif']], rowSelector);

  const brokenTile = (rowSelector) => s.execute(
    `const a = arguments;
     const row = document.querySelector('#view [data-prev="' + a[0] + '"]').closest(a[1]);
     const tile = row.querySelector('.file-ic');
     return { img: !!tile.querySelector('img'), text: tile.textContent };`, ids['broken.tif'], rowSelector);

  it('cards and the data tab show the host\'s thumbnails; an undecodable file keeps its badge', async () => {
    // Fit 96 px, never enlarged.
    assert.deepEqual(await tileSizes('.file-row'), ['96x72', '60x40']);
    // The image library came with the first image, not with the start.
    assert.equal(imageLibraryAtStart, false, 'libvips mapped before any image was shown');
    assert.equal(mapsImageLibrary(app), true, 'libvips mapped once images are shown');
    await s.execute('pellumLab.render();');
    assert.deepEqual(await tileSizes('.file-row'), ['96x72', '60x40']);
    assert.deepEqual(await brokenTile('.file-row'), { img: false, text: 'IMG' });

    await s.execute('pellumLab.ui.tab = "data"; pellumLab.renderView();');
    assert.deepEqual(await tileSizes('.dt-row'), ['96x72', '60x40']);
    assert.deepEqual(await brokenTile('.dt-row'), { img: false, text: 'IMG' });
  });

  it('redraws keep the shown images: the same elements and sources, and no image loads again', async () => {
    // A drawing is shown from the file source itself, not from a host-made copy.
    const svg = path.join(app.home, 'in', 'mark.svg');
    fs.writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#c33"/></svg>');
    assert.equal(await s.executeAsync(
      `const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       return pellumLab.importPaths(wb, a[0]);`, [svg]), 1);
    await s.execute('pellumLab.ui.tab = "exp"; pellumLab.render();');
    const srcs = await s.waitFor(
      `const imgs = [...document.querySelectorAll('#view .file-row .file-ic img')];
       if (imgs.length < 3 || !imgs.every((i) => i.complete && i.naturalWidth)) return false;
       window.__tiles = imgs;
       window.__loads = 0;
       for (const i of imgs) i.addEventListener('load', () => { window.__loads += 1; });
       return imgs.map((i) => i.src);`, { timeout: 20000 });
    assert.ok(srcs.some((src) => src.includes('/__file__/') && src.endsWith('.svg')), 'the drawing comes from the file source');
    // An image is complete a moment before its load event is dispatched, so the
    // listeners above may still hear the first showing's loads: let those pass
    // (a file source round trip and two frames come after them), then count.
    await s.executeAsync(
      `await fetch(window.pellumHost.convertFileSrc(a[0]) + '?info');
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       window.__loads = 0;`, svg);

    // A redraw of everything, one of the view, and one after a change that
    // redraws the figures above the cards too.
    const after = await s.executeAsync(
      `const lab = pellumLab;
       lab.render();
       lab.renderView();
       lab.state.projects[0].experiments.push({ id: 'e_redraw', typeKey: 'wb', title: 'redraw', date: '2000-01-01',
         fields: [], notes: '', body: '', versions: [], createdAt: 0, files: [] });
       lab.render();
       const imgs = [...document.querySelectorAll('#view .file-row .file-ic img')];
       const same = imgs.length === window.__tiles.length && imgs.every((i, k) => i === window.__tiles[k] && i.complete);
       // A file source request made now is answered after any a redraw would have started.
       await fetch(window.pellumHost.convertFileSrc(a[0]) + '?info');
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       return { same, srcs: imgs.map((i) => i.src), loads: window.__loads };`, svg);
    assert.ok(after.same, 'the image elements are kept');
    assert.deepEqual(after.srcs, srcs);
    assert.equal(after.loads, 0, 'no image loaded again');
  });

  it('the preview shows a 16-bit image stretched, with its size, depth and pages', async () => {
    await s.execute('document.querySelector(\'#view [data-prev="\' + arguments[0] + \'"]\').click();', ids['gel16.tif']);
    const size = await s.waitFor(
      'const i = document.querySelector("#modalBody img.preview-img"); return i && i.complete && i.naturalWidth && i.naturalWidth + "x" + i.naturalHeight;');
    assert.equal(size, '200x150');
    const { mean } = await s.execute(pixels);
    assert.ok(mean > 60, `mean grey ${mean}: 12-bit samples must not show black`);
    const dims = await s.waitFor('const d = document.querySelector("#modalBody .preview-dims"); return d && d.textContent;');
    assert.match(dims, /^200 × 150 · (16 位 · 1 页|16-bit · 1 page)$/);
    assert.equal(await s.execute('return document.querySelector("#modalBody .preview-pager").hidden;'), true);
    await s.execute('document.querySelector("#modalFoot [data-close]").click();');
  });

  it('a multi-page TIFF opens on page 1 of 3 and pages on and back', async () => {
    await s.execute('document.querySelector(\'#view [data-prev="\' + arguments[0] + \'"]\').click();', ids['pages.tif']);
    const pageShown = (n, value) => s.waitFor(
      `const a = arguments;
       const i = document.querySelector('#modalBody img.preview-img');
       const label = document.querySelector('#modalBody .preview-page');
       if (!i || !i.complete || !i.naturalWidth || !label || !label.textContent || !i.src.endsWith('page=' + a[0])) return false;
       const c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;
       const g = c.getContext('2d'); g.drawImage(i, 0, 0);
       const v = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data[0];
       return Math.abs(v - a[1]) <= 4 && { label: label.textContent, size: i.naturalWidth + 'x' + i.naturalHeight,
         prev: document.querySelector('#modalBody [data-page="-1"]').disabled,
         next: document.querySelector('#modalBody [data-page="1"]').disabled };`, { timeout: 20000 }, n, value);
    const label = (n) => new RegExp(`^(第 ${n} / 3 页|Page ${n} of 3)$`);

    let shown = await pageShown(1, 50);
    assert.match(shown.label, label(1));
    assert.equal(shown.size, '60x40');
    assert.deepEqual([shown.prev, shown.next], [true, false]);
    const dims = await s.waitFor('const d = document.querySelector("#modalBody .preview-dims"); return d && d.textContent;');
    assert.match(dims, /^60 × 40 · (8 位 · 3 页|8-bit · 3 pages)$/);

    const next = 'document.querySelector(\'#modalBody [data-page="1"]\').click();';
    await s.execute(next);
    shown = await pageShown(2, 150);
    assert.match(shown.label, label(2));
    await s.execute(next);
    shown = await pageShown(3, 250);
    assert.deepEqual([shown.prev, shown.next], [false, true]);
    await s.execute('document.querySelector(\'#modalBody [data-page="-1"]\').click();');
    shown = await pageShown(2, 150);
    assert.match(shown.label, label(2));
    await s.execute('document.querySelector("#modalFoot [data-close]").click();');
  });

  it('the file source refuses control characters and links that lead to other files', async () => {
    const secret = path.join(app.home, 'secret-notes');
    fs.writeFileSync(secret, 'not an image');
    const link = path.join(app.home, 'in', 'passwd.png');
    fs.symlinkSync(secret, link);
    const statuses = await s.executeAsync(
      `const base = (p) => window.pellumHost.convertFileSrc(p);
       const status = (url) => fetch(url).then((r) => r.status, () => -1);
       return [
         await status('pellum://app/__file__/%2Fetc%2Fhostname%00.png'),
         await status(base(a[0])),
         await status(base(a[0]) + '?thumb=96'),
         await status(base(a[0]) + '?info'),
         await status(base(a[1]) + '?thumb=96'),
       ];`, link, path.join(app.home, 'in', 'gel16.tif'));
    assert.deepEqual(statuses, [403, 403, 403, 403, 200]);
  });
});
