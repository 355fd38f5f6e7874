// What keeping the record in the archive root costs, measured in the real program.
//
//   xvfb-run -a node bench/record_copy.mjs          (PELLUM_BINARY picks the build)
//
// Loads a workspace of 400 experiments and 10,000 files through the local store,
// reloads, then sends the document to the root the way every save does and
// prints, as median (max) over BENCH_RUNS runs:
// - page thread, send: the time the page spends handing the document to the host
//   (the text posted as it stands beside the small message), which is all the root copy adds to
//   a save: the JSON text itself is made once per save for the local store too;
// - page thread, text: that JSON text, for comparison;
// - longest page-thread stall while the write is in flight (a 1 ms timer probe);
// - time to disk: from the send until the host answers, which it does after the
//   rename and the folder flush.
import fs from 'node:fs';
import path from 'node:path';

import { launch } from '../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 11);
const EXTS = ['png', 'tif', 'csv', 'xlsx', 'pdf', 'fcs', 'zip', 'docx', 'txt', 'jpg'];
const CAT = { png: 'img', tif: 'img', jpg: 'img', csv: 'sheet', xlsx: 'sheet', pdf: 'doc', docx: 'doc', txt: 'doc', fcs: 'raw', zip: 'zip' };

function workspace(root) {
  let n = 0;
  const id = (p) => `${p}_bench${(n += 1).toString(36)}`;
  const t0 = Date.UTC(2026, 0, 1);
  const experiments = [];
  for (let e = 0; e < 400; e += 1) {
    const date = new Date(t0 + (e % 300) * 86400000).toISOString().slice(0, 10);
    const compact = date.replace(/-/g, '');
    const files = [];
    for (let f = 0; f < 25; f += 1) {
      const ext = EXTS[(e + f) % EXTS.length];
      const name = `BN-2026-001_WB_${compact}_${String(f + 1).padStart(2, '0')}.${ext}`;
      const orig = `sample_${e}_${f}.${ext}`;
      const size = 1000 + ((e * 7919 + f * 104729) % 5000000);
      files.push({ id: id('f'), name, origName: orig, size, cat: CAT[ext], ext, addedAt: t0 + e * 3600000 + f,
        hash: `${orig}|${size}`, dup: f % 17 === 0, path: path.join(root, 'BN-2026-001', 'WB', compact, name) });
    }
    experiments.push({ id: id('e'), typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title: `实验 ${e + 1} · 条件 ${e % 9}`, date,
      fields: [['样品', `S${e}`], ['抗体', 'GAPDH'], ['曝光时间', '30 s']], notes: '铺板 60%，24 h 观察。',
      body: `目的：第 ${e + 1} 次重复。\n\n操作：按标准流程处理。\n\n结果：阳性率约 ${50 + (e % 40)}%。`,
      versions: [], createdAt: t0 + e * 1000, files });
  }
  const project = { id: id('p'), code: 'BN-2026-001', name: '课题 1', owner: '周', goal: '目标', color: '#0fa3a0', createdAt: t0, experiments };
  return { v: 2, activeId: project.id, projects: [project], audit: [] };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const app = await launch();
try {
  const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';
  await app.session.waitFor(booted, { timeout: 30000 });
  await app.session.request('POST', '/timeouts', { script: 900000 });
  const root = await app.session.execute('return T.root;');
  await app.session.executeAsync(
    `await pellumLab.flush();
     const db = await new Promise((ok, no) => { const r = indexedDB.open('pellum-lab', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
     await new Promise((ok, no) => { const tx = db.transaction('kv', 'readwrite'); tx.objectStore('kv').put(a[0], 'state'); tx.oncomplete = ok; tx.onerror = () => no(tx.error); });
     db.close(); return true;`, workspace(root));
  await app.session.execute('location.reload();');
  await app.session.waitFor(`${booted.slice(0, -1)} && window.pellumLab.state.projects[0].experiments.length === 400;`, { timeout: 120000 });

  const figures = await app.session.executeAsync(`
    const lab = window.pellumLab;
    await lab.flush();
    const writer = localStorage.getItem('pellum-lab:writer');
    let base = (JSON.parse(localStorage.getItem('pellum-lab:root-copy') || '{}').generation) || 0;
    let seq = Date.now() * 1000 + 1e6;
    const out = { text: [], send: [], stall: [], disk: [], size: 0 };
    for (let i = 0; i < a[0]; i += 1) {
      lab.state.projects[0].name = '课题 1 · ' + i;
      let t = performance.now();
      const text = JSON.stringify(lab.state);
      out.text.push(performance.now() - t);
      out.size = text.length;
      let last = performance.now();
      let stall = 0;
      const probe = setInterval(() => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; }, 1);
      t = performance.now();
      const reply = window.pellumHost.invoke('workspace_write',
        { root: a[1], writer, base, seq: (seq += 1), keepPrevious: false, conflictFile: '' }, { doc: text });
      out.send.push(performance.now() - t);
      const r = await reply;
      out.disk.push(performance.now() - t);
      clearInterval(probe);
      out.stall.push(stall);
      base = r.generation;
    }
    localStorage.setItem('pellum-lab:root-copy', JSON.stringify({ root: a[1], generation: base }));
    return out;`, RUNS, root);

  const file = path.join(root, '.pellum-lab', 'workspace.json');
  const onDisk = JSON.parse(fs.readFileSync(file, 'utf8'));
  console.log(`document: 400 experiments, ${onDisk.counts.files.toLocaleString('en')} files; ${(figures.size / 1048576).toFixed(2)} MB as compact JSON, `
    + `${(fs.statSync(file).size / 1048576).toFixed(2)} MB as the pretty file; ${RUNS} runs, median (max)`);
  for (const [label, xs] of [['page thread, send to the host', figures.send], ['page thread, JSON text (made once per save anyway)', figures.text],
    ['longest page-thread stall during the write', figures.stall], ['time to disk (send to answer)', figures.disk]]) {
    console.log(`${label.padEnd(52)} ${ms(median(xs)).padStart(10)}  (${ms(Math.max(...xs))})`);
  }
} finally {
  await app.stop();
  app.cleanup();
}
