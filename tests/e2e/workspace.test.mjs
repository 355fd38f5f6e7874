// The workspace page in the real program: the first start's sample project,
// archiving real files through the bridge, and what a reload brings back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';

const PNG_1x1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// Figures and labels as drawn, whatever the interface language of the machine.
const statRow = `return [...document.querySelectorAll('#view .stat-n')].map((n) => n.textContent);`;

// A page-side script that puts a stand-in workspace in place (`projects`
// projects, the first holding `experiments` experiments of `filesEach` CSV
// files each, ids and names from `tag`), runs `body` (which sees `lab` and
// `exps` and returns what the test looks at), then puts the workspace back.
// A save still waiting from an earlier change is written first: it would
// otherwise take the stand-in along.
function withStandIn({ tag, experiments, filesEach = 0, month = '02', size = '10', projects = 1 }, body, restore = '') {
  return `
    const lab = window.pellumLab;
    await window.pellumPage.flush();
    const keep = { projects: lab.state.projects, activeId: lab.state.activeId };
    const exps = Array.from({ length: ${experiments} }, (_, i) => ({
      id: 'e_${tag}' + i, typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title: 'run ' + i,
      date: '2026-${month}-' + String(1 + (i % 28)).padStart(2, '0'), fields: [], notes: '', body: '', versions: [], createdAt: i,
      files: Array.from({ length: ${filesEach} }, (_, j) => ({ id: 'f_${tag}' + i + '_' + j, name: '${tag[0].toUpperCase()}_' + i + '_' + j + '.csv',
        origName: 'x.csv', size: ${size}, cat: 'sheet', ext: 'csv', addedAt: i * 10 + j, hash: 'x.csv|10', dup: false })) }));
    lab.state.projects = Array.from({ length: ${projects} }, (_, i) => ({ id: 'p_${tag}' + (i || ''), code: '${tag.toUpperCase()}' + (i || ''),
      name: '${tag} ' + i, owner: '', goal: '', color: '#0fa3a0', createdAt: i, experiments: i === 0 ? exps : [] }));
    lab.state.activeId = lab.state.projects[0].id;
    try {
      ${body}
    } finally {
      ${restore}
      lab.ui.tab = 'exp'; lab.ui.q = '';
      Object.assign(lab.state, keep);
      lab.render();
    }`;
}

describe('workspace page', () => {
  let app;
  let root;
  before(async () => {
    app = await launch();
    root = path.join(app.home, 'Lab');
    await app.session.waitFor(booted, { timeout: 20000 });
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('first start: the sample project with its figures, thumbnails and an empty audit log', async () => {
    const today = await app.session.execute(
      `const d = new Date(); return document.documentElement.lang === 'en'
         ? ['Jan','Feb','Mar','Apr','May','Jun','Jul','Aug','Sep','Oct','Nov','Dec'][d.getMonth()] + ' ' + d.getDate()
         : (d.getMonth() + 1) + '月' + d.getDate() + '日';`);
    assert.deepEqual(await app.session.execute(statRow), ['3', '6', '2.5 MB', today]);
    assert.deepEqual(await app.session.execute('return [...document.querySelectorAll("#projList [data-proj]")].length'), 1);

    // The three generated images reach the tiles as 800 × 460 PNGs.
    const sizes = await app.session.waitFor(
      `const imgs = [...document.querySelectorAll('#view .file-ic img')];
       return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth) && imgs.map((i) => i.naturalWidth + 'x' + i.naturalHeight);`);
    assert.deepEqual(sizes, ['800x460', '800x460', '800x460']);

    await app.session.execute('pellumLab.ui.tab = "record"; pellumLab.renderView();');
    const record = await app.session.execute(
      `return { dates: [...document.querySelectorAll('.rec-exp-meta .mono')].map((n) => n.textContent),
                audit: document.querySelectorAll('.audit-row').length,
                counts: [...document.querySelectorAll('.sec-n')].map((n) => n.textContent) };`);
    assert.deepEqual(record.dates, ['2026-11-06', '2026-11-09', '2026-11-13']);
    assert.equal(record.audit, 0);
    assert.equal(record.counts.length, 3);
    assert.match(record.counts[2], /^0 /);
  });

  it('archives real files through the bridge, names them and flags the duplicate', async () => {
    const inDir = path.join(app.home, 'in');
    fs.mkdirSync(path.join(inDir, 'b'), { recursive: true });
    fs.writeFileSync(path.join(inDir, 'Gel.PNG'), Buffer.from(PNG_1x1, 'base64'));
    fs.writeFileSync(path.join(inDir, 'plate.csv'), 'well,ratio\n1,0.6\n');
    fs.writeFileSync(path.join(inDir, 'b', 'plate.csv'), 'well,ratio\n2,0.7\n');
    const paths = [path.join(inDir, 'Gel.PNG'), path.join(inDir, 'plate.csv'), path.join(inDir, 'b', 'plate.csv')];

    await app.session.execute('pellumLab.ui.tab = "exp"; pellumLab.renderView();');
    const n = await app.session.executeAsync(
      `pellumLab.root = a[0];
       const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       return pellumLab.importPaths(wb, a[1]);`, root, paths);
    assert.equal(n, 3);

    const folder = path.join(root, 'TR-2026-013', 'WB', '20261113');
    const names = ['TR-2026-013_WB_20261113_03.png', 'TR-2026-013_WB_20261113_04.csv', 'TR-2026-013_WB_20261113_05.csv'];
    assert.deepEqual(fs.readdirSync(folder).sort(), names);
    assert.equal(fs.readFileSync(path.join(folder, names[2]), 'utf8'), 'well,ratio\n2,0.7\n');

    const recorded = await app.session.execute(
      `const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       return wb.files.slice(2).map((f) => [f.name, f.origName, f.cat, f.ext, f.dup, f.path]);`);
    assert.deepEqual(recorded, [
      [names[0], 'Gel.PNG', 'img', 'png', false, path.join(folder, names[0])],
      [names[1], 'plate.csv', 'sheet', 'csv', false, path.join(folder, names[1])],
      [names[2], 'plate.csv', 'sheet', 'csv', true, path.join(folder, names[2])],
    ]);

    const flags = await app.session.execute(
      `const card = document.querySelector('.exp-card .badge').closest('.exp-card');
       return [...card.querySelectorAll('.flag')].map((f) => f.className);`);
    assert.deepEqual(flags, ['flag ok', 'flag ok', 'flag ok', 'flag ok', 'flag dup']);
    // In English the translator rewrites the notice on the next frame.
    await app.session.waitFor(
      `const t = document.querySelector('#toastWrap .toast:last-child');
       return t && t.textContent === (document.documentElement.lang === 'en'
         ? 'Archived 3 files (1 duplicate flagged)' : '已归档 3 个文件（1 个重复已标记）');`);
    assert.deepEqual((await app.session.execute(statRow)).slice(0, 2), ['3', '9']);
  });

  it('a failed copy records nothing and warns with the host\'s text', async () => {
    // The last test's save is written first: while the root below points into a
    // file, a save that came due would be sent there and warn too.
    await app.session.executeAsync('await window.pellumPage.flush(); return true;');
    const before = await app.session.execute('return JSON.stringify(pellumLab.state);');
    // An archive root below a regular file cannot be created.
    const blocker = path.join(app.home, 'not-a-folder');
    fs.writeFileSync(blocker, 'x');
    const n = await app.session.executeAsync(
      `const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
       const keep = pellumLab.root;
       pellumLab.root = a[1];
       try { return await pellumLab.importPaths(wb, [a[0]]); } finally { pellumLab.root = keep; }`,
      path.join(app.home, 'in', 'Gel.PNG'), path.join(blocker, 'Lab'));
    assert.equal(n, 0);
    assert.equal(await app.session.execute('return JSON.stringify(pellumLab.state);'), before);
    const warn = await app.session.execute('const t = document.querySelector("#toastWrap .toast.warn:last-child"); return t && t.textContent;');
    assert.match(warn, /^(归档失败：创建目录失败：|Archive failed: Could not create the folder: ).+/);
  });

  it('after a reload everything is back: records, audit entry, stored and archived thumbnails', async () => {
    // The page's flush is what the host awaits before quitting; a reload right after it loses nothing.
    await app.session.executeAsync('await window.pellumPage.flush(); return true;');
    const filesText = 'return JSON.stringify(pellumLab.state.projects.map((p) => p.experiments.map((e) => e.files)));';
    const filesBefore = await app.session.execute(filesText);
    // The local store keeps the experiment's files in their compact form; the
    // records in the archive root keep every file's path in full.
    const stored = await app.session.executeAsync(`
      const wb = pellumLab.state.projects[0].experiments.find((e) => e.typeKey === 'wb');
      const db = await new Promise((resolve) => { const r = indexedDB.open('pellum-lab'); r.onsuccess = () => resolve(r.result); });
      const all = await new Promise((resolve) => { const r = db.transaction('kv').objectStore('kv').getAll(); r.onsuccess = () => resolve(r.result); });
      db.close();
      const rec = all.find((v) => v && v.id === wb.id);
      return { form: rec.files.$files, compact: rec.files.list.filter(Array.isArray).length, files: wb.files.length, path: wb.files[2].path };`);
    assert.equal(stored.form, 1);
    assert.equal(stored.compact, stored.files);
    const rootRecords = fs.readdirSync(path.join(root, '.pellum-lab'), { recursive: true })
      .map((f) => path.join(root, '.pellum-lab', f)).filter((f) => fs.statSync(f).isFile())
      .map((f) => fs.readFileSync(f, 'utf8')).join('\n');
    assert.ok(rootRecords.includes(JSON.stringify(stored.path)), 'the archive root\'s records name the full path');

    await app.session.execute('window.beforeReload = true; location.reload();');
    await app.session.waitFor(`return !window.beforeReload && (() => { ${booted} })();`, { timeout: 20000 });
    assert.equal(await app.session.execute(filesText), filesBefore, 'every file record back as it was');

    assert.deepEqual((await app.session.execute(statRow)).slice(0, 2), ['3', '9']);
    const doc = await app.session.execute(
      `const s = pellumLab.state;
       return { v: s.v, audit: s.audit.map((a) => [a.action, a.detail]),
                dup: s.projects[0].experiments.flatMap((e) => e.files).filter((f) => f.dup).map((f) => f.name) };`);
    assert.equal(doc.v, 2);
    assert.equal(doc.audit.length, 1);
    assert.equal(doc.audit[0][0], '归档文件');
    assert.match(doc.audit[0][1], /^3 (个|files) → Western Blot · 第 3 次$/);
    assert.deepEqual(doc.dup, ['TR-2026-013_WB_20261113_05.csv']);

    // Three sample images come back from the blobs store, the archived one from disk.
    const tiles = await app.session.waitFor(
      `const imgs = [...document.querySelectorAll('#view .file-ic img')];
       return imgs.length === 4 && imgs.every((i) => i.complete && i.naturalWidth) && imgs.map((i) => i.naturalWidth);`);
    assert.deepEqual(tiles.sort((x, y) => x - y), [1, 800, 800, 800]);

    await app.session.execute('pellumLab.ui.tab = "record"; pellumLab.renderView();');
    const rows = await app.session.execute('return [...document.querySelectorAll(".audit-row .audit-act")].map((n) => n.textContent);');
    assert.equal(rows.length, 1);
  });

  it('a long project is drawn as far as the view reaches and extends as it scrolls', async () => {
    const seen = await app.session.executeAsync(withStandIn({ tag: 'long', experiments: 60, filesEach: 5, month: '01' }, `
      const view = document.getElementById('view');
      const cards = () => view.querySelectorAll('.exp-card').length;
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      lab.ui.tab = 'exp';
      lab.render();
      const out = { first: cards() };
      for (let i = 0; i < 200 && !lab.listComplete(); i += 1) { view.scrollTop = view.scrollHeight; await frame(); }
      out.scrolled = cards();
      view.scrollTop = Math.floor(view.scrollHeight / 2);
      const top = view.scrollTop;
      lab.render();
      out.keptTop = view.scrollTop === top;
      lab.ui.tab = 'data'; lab.ui.q = 'l_59_';
      lab.renderView();
      out.search = [...view.querySelectorAll('.dt-name')].map((n) => n.textContent);
      lab.ui.q = ''; lab.renderView();
      out.rowsFirst = view.querySelectorAll('.dt-row').length;
      out.reached = !!lab.drawUntil((v) => [...v.querySelectorAll('.dt-name')].find((n) => n.textContent === 'L_0_0.csv'));
      return out;`));
    assert.ok(seen.first >= 8 && seen.first < 60, `first draw: ${seen.first} cards`);
    assert.equal(seen.scrolled, 60);
    assert.ok(seen.keptTop, 'a redraw keeps the scroll position');
    assert.deepEqual(seen.search.sort(), ['L_59_0.csv', 'L_59_1.csv', 'L_59_2.csv', 'L_59_3.csv', 'L_59_4.csv']);
    assert.ok(seen.rowsFirst < 300, `first draw: ${seen.rowsFirst} rows`);
    assert.ok(seen.reached, 'the oldest file can be reached');
  });

  it('the scroll bars are the page\'s own: they take their room beside the list and view', async () => {
    // The toolkit's overlay bars take no room and fade on a timer, redrawing the
    // scrolled area at every step; the page's bars take their width and stay still.
    const seen = await app.session.executeAsync(withStandIn({ tag: 'bar', experiments: 30, projects: 40 }, `
      lab.ui.tab = 'exp';
      lab.render();
      return ['#view', '.proj-list'].map((sel) => {
        const el = document.querySelector(sel);
        const cs = getComputedStyle(el);
        const borders = parseFloat(cs.borderLeftWidth) + parseFloat(cs.borderRightWidth);
        return { sel, overflows: el.scrollHeight > el.clientHeight, bar: el.offsetWidth - el.clientWidth - borders };
      });`));
    for (const { sel, overflows, bar } of seen) {
      assert.ok(overflows, `${sel} overflows`);
      assert.ok(bar >= 6, `${sel}: the scroll bar takes ${bar} px`);
    }
  });

  it('rows a keystroke or a scroll puts into the table are drawn whole in the frame that shows them', async () => {
    // Rows left for the web view to find on screen after layout are laid out
    // and painted a second time, a frame later; every drawn row, in sight or
    // below it, is laid out with the rest.
    const seen = await app.session.executeAsync(withStandIn({ tag: 'whole', experiments: 40, filesEach: 4 }, `
      const view = document.getElementById('view');
      const box = document.getElementById('searchInput');
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const skipped = () => [...view.querySelectorAll('.dt-row')]
        .filter((r) => !r.querySelector('.dt-name').checkVisibility({ contentVisibilityAuto: true })).length;
      lab.ui.tab = 'data'; lab.ui.cat = 'all'; lab.ui.q = '';
      lab.render();
      view.scrollTop = 0;
      const out = { rows: {}, skipped: {} };
      for (const q of ['w_3', 'w_', 'w_1']) {
        box.value = q;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        await frame();
        out.rows[q] = view.querySelectorAll('.dt-row').length;
        out.skipped[q] = skipped();
      }
      view.scrollTop = view.scrollHeight;
      await new Promise((r) => view.addEventListener('scroll', r, { once: true }));
      await frame();
      out.rows.scrolled = view.querySelectorAll('.dt-row').length;
      out.skipped.scrolled = skipped();
      return out;`, "document.getElementById('searchInput').value = '';"));
    for (const [when, n] of Object.entries(seen.rows)) {
      assert.ok(n > 8, `${when}: ${n} rows drawn`);
      assert.equal(seen.skipped[when], 0, `${when}: rows left undrawn`);
    }
    assert.ok(seen.rows.scrolled > seen.rows.w_1, 'the scroll drew more rows');
  });

  it('search keystrokes and redraws change only the rows that differ and show what a fresh drawing shows', async () => {
    const seen = await app.session.executeAsync(withStandIn({ tag: 'keys', experiments: 40, filesEach: 4, size: '10 + i' }, `
      const files = new Map(exps.flatMap((e) => e.files.map((f) => [f.id, f])));
      const view = document.getElementById('view');
      const box = document.getElementById('searchInput');
      const rows = () => [...view.querySelectorAll('.dt-row')];
      // Each row shows its own file; the table's head row stays first and single.
      const shown = () => {
        const dt = view.querySelector('.dt');
        const out = { heads: view.querySelectorAll('.dt-head').length, headFirst: !dt || dt.firstElementChild.classList.contains('dt-head'), wrong: [], names: [] };
        for (const r of rows()) {
          const f = files.get(r.querySelector('[data-prev]').getAttribute('data-prev'));
          const name = r.querySelector('.dt-name').textContent;
          out.names.push(name);
          if (!f || f.name !== name || r.querySelector('.dt-size').textContent !== f.size + ' B') out.wrong.push(name);
        }
        return out;
      };
      const type = (q) => { box.value = q; box.dispatchEvent(new Event('input', { bubbles: true })); return shown(); };
      lab.ui.tab = 'data'; lab.ui.cat = 'all'; lab.ui.q = '';
      lab.render();
      view.scrollTop = 0;
      const out = { typed: {} };
      // What stays the same outside the table is not written again.
      const still = new MutationObserver(() => {});
      still.observe(document.getElementById('projCount'), { childList: true, characterData: true, subtree: true });
      still.observe(document.getElementById('btnDelProject'), { attributes: true });
      for (const q of ['k_3', 'k_3_', 'k_39_1', 'k_3', 'zzz', 'k_1']) out.typed[q] = type(q);
      lab.render();
      out.rewritten = still.takeRecords().map((r) => r.target.id || r.target.parentNode?.id || r.type);
      still.disconnect();
      // Rows that match before and after a keystroke keep their elements.
      type('k_3');
      const before = new Map(rows().map((r) => [r.querySelector('.dt-name').textContent, r]));
      type('k_39');
      out.kept = rows().length === 4 && rows().every((r) => before.get(r.querySelector('.dt-name').textContent) === r);
      // A change that redraws the figures above the table too: the changed row
      // is drawn anew, the others keep their elements.
      type('');
      const marked = new Map(rows().map((r) => [r.querySelector('.dt-name').textContent, r]));
      files.get('f_keys39_3').size = 999;
      lab.render();
      const after = shown();
      out.afterEdit = after;
      out.editKept = rows().filter((r) => marked.get(r.querySelector('.dt-name').textContent) === r).length;
      out.editRows = rows().length;
      out.changedNew = marked.get('K_39_3.csv') !== rows().find((r) => r.querySelector('.dt-name').textContent === 'K_39_3.csv');
      return out;`, "document.getElementById('searchInput').value = '';"));
    // Newest first: experiment 39 before 38 ..., and within one the last file first.
    const expect = (q) => {
      const all = [];
      for (let i = 39; i >= 0; i -= 1) for (let j = 3; j >= 0; j -= 1) all.push(`K_${i}_${j}.csv`);
      return all.filter((n) => n.toLowerCase().includes(q));
    };
    for (const [q, got] of Object.entries(seen.typed)) {
      assert.deepEqual(got.wrong, [], `"${q}": rows showing another file's text`);
      assert.equal(got.heads, q === 'zzz' ? 0 : 1, `"${q}": table head rows`);
      assert.ok(got.headFirst, `"${q}": head row first`);
      const want = expect(q);
      assert.deepEqual(got.names, want.slice(0, got.names.length), `"${q}"`);
      assert.ok(got.names.length >= Math.min(want.length, 8), `"${q}": ${got.names.length} of ${want.length} rows drawn`);
    }
    assert.deepEqual(seen.rewritten, [], 'the project count and the top bar are not written again unchanged');
    assert.ok(seen.kept, 'rows still matching keep their elements');
    assert.deepEqual(seen.afterEdit.wrong, []);
    assert.equal(seen.afterEdit.names[0], 'K_39_3.csv');
    assert.ok(seen.changedNew, 'the changed row is drawn anew');
    assert.equal(seen.editKept, seen.editRows - 1, 'every other row keeps its element');
  });
});
