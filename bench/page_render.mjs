// Page drawing and saving figures, measured inside the real program.
//
//   xvfb-run -a node bench/page_render.mjs          (PELLUM_BINARY picks the build)
//
// Loads a generated workspace (20 projects; one with 400 experiments and 4,000
// files, one with 500 files) through the local store, reloads, and prints the
// median (and slowest) time of a full render, of a search keystroke with the data
// tab showing, and of a save. Figures vary with the machine's load: run it on an
// otherwise idle machine. "+layout" figures force style and layout after the redraw, so
// they include what the web view does before the next frame can be painted.
import path from 'node:path';

import { launch } from '../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 15);
const TEMPLATES = [['wb', 'WB'], ['qpcr', 'qPCR'], ['trf', 'TRF'], ['if', 'IF'], ['flow', 'FCM'], ['seq', 'SEQ']];
const EXTS = ['png', 'tif', 'csv', 'xlsx', 'pdf', 'fcs', 'zip', 'docx', 'txt', 'jpg'];
const CAT = { png: 'img', tif: 'img', jpg: 'img', csv: 'sheet', xlsx: 'sheet', pdf: 'doc', docx: 'doc', txt: 'doc', fcs: 'raw', zip: 'zip' };

function workspace(home) {
  let n = 0;
  const id = (p) => `${p}_bench${(n += 1).toString(36)}`;
  const t0 = Date.UTC(2026, 0, 1);
  const project = (i, exps, filesPer) => {
    const code = `BN-2026-${String(i).padStart(3, '0')}`;
    const experiments = [];
    for (let e = 0; e < exps; e += 1) {
      const [typeKey, tcode] = TEMPLATES[e % TEMPLATES.length];
      const date = new Date(t0 + (e % 300) * 86400000).toISOString().slice(0, 10);
      const compact = date.replace(/-/g, '');
      const files = [];
      for (let f = 0; f < filesPer; f += 1) {
        const ext = EXTS[(e + f) % EXTS.length];
        const name = `${code}_${tcode}_${compact}_${String(f + 1).padStart(2, '0')}.${ext}`;
        const orig = `sample_${e}_${f}.${ext}`;
        const size = 1000 + ((e * 7919 + f * 104729) % 5000000);
        files.push({ id: id('f'), name, origName: orig, size, cat: CAT[ext], ext, addedAt: t0 + e * 3600000 + f,
          hash: `${orig}|${size}`, dup: f % 17 === 0, path: path.join(home, 'Lab', code, tcode, compact, name) });
      }
      experiments.push({ id: id('e'), typeKey, typeName: tcode, code: tcode, title: `实验 ${e + 1} · 条件 ${e % 9}`, date,
        fields: [['样品', `S${e}`], ['引物', e % 2 ? 'GAPDH' : ''], ['退火温度', '60℃']], notes: '铺板 60%，24 h 观察。',
        body: `目的：第 ${e + 1} 次重复。\n\n操作：按标准流程处理，DNA 0.5 μg/孔。\n\n结果：阳性率约 ${50 + (e % 40)}%。`,
        versions: [], createdAt: t0 + e * 1000, files });
    }
    return { id: id('p'), code, name: `课题 ${i}`, owner: '周', goal: `目标 ${i}`, color: '#0fa3a0', createdAt: t0 + i, experiments };
  };
  const projects = [project(1, 400, 10), project(2, 50, 10)];
  for (let i = 3; i <= 20; i += 1) projects.push(project(i, 5, 4));
  return { v: 2, activeId: projects[0].id, projects, audit: [] };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const app = await launch();
try {
  const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';
  await app.session.waitFor(booted, { timeout: 30000 });

  await app.session.request('POST', '/timeouts', { script: 900000 });
  const doc = workspace(app.home);
  await app.session.executeAsync(
    `const db = await new Promise((ok, no) => { const r = indexedDB.open('pellum-lab', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
     await new Promise((ok, no) => { const tx = db.transaction('kv', 'readwrite'); tx.objectStore('kv').put(a[0], 'state'); tx.oncomplete = ok; tx.onerror = () => no(tx.error); });
     db.close(); return true;`, doc);
  await app.session.execute('location.reload();');
  await new Promise((r) => setTimeout(r, 500));
  await app.session.waitFor(`${booted.slice(0, -1)} && window.pellumLab.state.projects[0].experiments.length === 400;`, { timeout: 60000 });

  const figures = await app.session.executeAsync(`
    const lab = window.pellumLab;
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const time = async (fn, layout) => {
      const out = [];
      for (let i = 0; i < a[0]; i += 1) {
        await frame();
        const t = performance.now();
        fn(i);
        if (layout) void document.body.offsetHeight;
        out.push(performance.now() - t);
      }
      return out;
    };
    const res = {};
    const order = [];
    const put = (k, v) => { res[k] = v; order.push(k); };
    const big = lab.state.projects[0];
    const mid = lab.state.projects[1];
    res.size = JSON.stringify(lab.state).length;
    res.markup = {};

    lab.state.activeId = big.id;
    for (const tab of ['exp', 'data', 'record']) {
      lab.ui.tab = tab; lab.ui.q = '';
      put('render ' + tab, await time(() => lab.render(), false));
      put('render ' + tab + ' +layout', await time(() => lab.render(), true));
      res.markup[tab] = document.getElementById('view').innerHTML.length;
      if (tab !== 'record') {
        const view = document.getElementById('view');
        put('scroll to the end of drawn ' + tab + ' items +layout', await time(() => {
          view.scrollTop = view.scrollHeight;
          view.dispatchEvent(new Event('scroll'));
        }, true));
        view.scrollTop = 0;
      }
    }

    const keys = ['t', 'tr', 'tif', 'sample_1', 'sample_12', 'csv', ''];
    const keystroke = (i) => { lab.ui.q = keys[i % keys.length]; lab.renderSidebar(); if (lab.ui.tab === 'data') lab.renderView(); };
    lab.ui.tab = 'data';
    lab.render();
    put('search key, data tab, 4000 files', await time(keystroke, false));
    put('search key, data tab, 4000 files +layout', await time(keystroke, true));
    lab.state.activeId = mid.id; lab.ui.q = ''; lab.render();
    put('search key, data tab, 500 files', await time(keystroke, false));
    put('search key, data tab, 500 files +layout', await time(keystroke, true));

    const saves = [];
    for (let i = 0; i < a[0]; i += 1) {
      const t = performance.now();
      lab.persist();
      await lab.flush();
      saves.push(performance.now() - t);
    }
    put('save (deep copy + kv write)', saves);
    const copies = [];
    for (let i = 0; i < a[0]; i += 1) { const t = performance.now(); JSON.parse(JSON.stringify(lab.state)); copies.push(performance.now() - t); }
    put('  of which deep copy', copies);
    lab.state.activeId = big.id; lab.ui.tab = 'exp'; lab.ui.q = ''; lab.render();
    await lab.flush();
    res.order = order;
    return res;`, RUNS);

  console.log(`workspace: 20 projects, 4,000 + 500 + ${18 * 20} files; document ${(figures.size / 1048576).toFixed(2)} MB as JSON; ${RUNS} runs each, median (max)`);
  const mb = (x) => `${(x / 1048576).toFixed(2)} MB`;
  console.log(`view markup drawn at once for the 4,000-file project: experiments ${mb(figures.markup.exp)}, data ${mb(figures.markup.data)}, record ${mb(figures.markup.record)}`);
  for (const name of figures.order) {
    const xs = figures[name];
    console.log(`${name.padEnd(44)} ${ms(median(xs)).padStart(10)}  (${ms(Math.max(...xs))})`);
  }
} finally {
  await app.stop();
  app.cleanup();
}
