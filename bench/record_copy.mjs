// What one save costs the page, measured in the real program.
//
//   xvfb-run -a node bench/record_copy.mjs          (PELLUM_BINARY picks the build;
//                                                     BENCH_SIZES=1000,10000,50000; BENCH_RUNS=11)
//
// For each size, a workspace of one project with 25 files per experiment is put
// into the local store in the old single-document shape and the page reloaded
// (so the first start after an update, which stores it as parts, is timed too).
// After one save that gives the host the whole document, each run edits one
// experiment's record and saves it (persist, then flush) and prints, as median (max):
// - page thread, the save's own turn: from the flush until a timer set then
//   fires: the root copy's text and the local write's records (the page's clock
//   counts whole milliseconds);
// - longest freeze: the longest gap between the turns of a message-channel
//   probe over a whole save, the host's answer included;
// - time to disk: from the save until the host answered, which it does after the
//   rename of workspace.json and the folder flush (bench/record_edit.mjs puts
//   one edit's time against the archive's size);
// - for comparison, what every save cost before the document was kept in parts:
//   JSON.stringify of the whole document, and the time to disk sending it whole.
import fs from 'node:fs';
import path from 'node:path';

import { launch } from '../tests/e2e/lib/app.mjs';
import { readRecordFile } from '../tests/e2e/lib/record.mjs';
import { BOOTED } from './workspace_gen.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 11);
const SIZES = (process.env.BENCH_SIZES || '1000,10000,50000').split(',').map(Number);

// Runs in the page: builds the workspace there, so 50,000 files need not cross WebDriver.
const BUILD = `
  const EXTS = ['png', 'tif', 'csv', 'xlsx', 'pdf', 'fcs', 'zip', 'docx', 'txt', 'jpg'];
  const CAT = { png: 'img', tif: 'img', jpg: 'img', csv: 'sheet', xlsx: 'sheet', pdf: 'doc', docx: 'doc', txt: 'doc', fcs: 'raw', zip: 'zip' };
  const [nFiles, root] = a;
  let n = 0;
  const id = (p) => p + '_bench' + (n += 1).toString(36);
  const t0 = Date.UTC(2026, 0, 1);
  const experiments = [];
  for (let e = 0; e < nFiles / 25; e += 1) {
    const date = new Date(t0 + (e % 300) * 86400000).toISOString().slice(0, 10);
    const compact = date.replace(/-/g, '');
    const files = [];
    for (let f = 0; f < 25; f += 1) {
      const ext = EXTS[(e + f) % EXTS.length];
      const name = 'BN-2026-001_WB_' + compact + '_' + String(f + 1).padStart(2, '0') + '.' + ext;
      const orig = 'sample_' + e + '_' + f + '.' + ext;
      const size = 1000 + ((e * 7919 + f * 104729) % 5000000);
      files.push({ id: id('f'), name, origName: orig, size, cat: CAT[ext], ext, addedAt: t0 + e * 3600000 + f,
        hash: orig + '|' + size, dup: f % 17 === 0, path: root + '/BN-2026-001/WB/' + compact + '/' + name });
    }
    experiments.push({ id: id('e'), typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title: '实验 ' + (e + 1) + ' · 条件 ' + (e % 9), date,
      fields: [['样品', 'S' + e], ['抗体', 'GAPDH'], ['曝光时间', '30 s']], notes: '铺板 60%，24 h 观察。',
      body: '目的：第 ' + (e + 1) + ' 次重复。\\n\\n操作：按标准流程处理。\\n\\n结果：阳性率约 ' + (50 + (e % 40)) + '%。',
      versions: [], createdAt: t0 + e * 1000, files });
  }
  const project = { id: id('p'), code: 'BN-2026-001', name: '课题 1', owner: '周', goal: '目标', color: '#0fa3a0', createdAt: t0, experiments };
  const doc = { v: 2, activeId: project.id, projects: [project], audit: [] };
  await window.pellumLab.flush();
  const db = await new Promise((ok, no) => { const r = indexedDB.open('pellum-lab', 1); r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); });
  await new Promise((ok, no) => {
    const tx = db.transaction('kv', 'readwrite');
    const os = tx.objectStore('kv');
    os.clear();
    os.put(doc, 'state');
    tx.oncomplete = ok;
    tx.onerror = () => no(tx.error);
  });
  db.close();
  return true;`;

const MEASURE = `
  const lab = window.pellumLab;
  const runs = a[0];
  const frame = () => new Promise((r) => setTimeout(r, 0));
  await lab.flush();
  // A probe that takes a turn whenever the thread is free: the longest gap
  // between its turns is the longest time something else held the thread.
  const channel = new MessageChannel();
  let probing = false;
  let last = 0;
  let longest = 0;
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (probing) channel.port2.postMessage(0);
  };
  const exps = lab.state.projects[0].experiments;
  // The first save after the start gives the host the whole document.
  exps[0].body += ' ';
  lab.persist(exps[0]);
  await lab.flush();
  const edit = (i) => {
    const e = exps[(i * 7919) % exps.length];
    e.body = '第 ' + i + ' 次修改：' + e.body.slice(0, 200);
    lab.persist(e);
  };
  const out = { root: [], save: [], freeze: [], disk: [], whole: [], text: [], size: 0 };
  const generation = async () => (await window.pellumHost.invoke('workspace_info', { root: a[1] })).generation;
  const before = await generation();
  for (let i = 0; i < runs; i += 1) {
    // The save's own turn: the root copy's text, then the local store's write
    // (its records cloned) in the microtasks that follow, up to the next task.
    edit(i);
    await frame();
    let t = performance.now();
    const saved = lab.flush();
    out.root.push(performance.now() - t);
    await frame();
    out.save.push(performance.now() - t);
    await saved;

    // Longest freeze over a whole save, the host's answer included.
    edit(i + runs);
    await frame();
    longest = 0;
    probing = true;
    last = performance.now();
    channel.port2.postMessage(0);
    await lab.flush();
    await frame();
    probing = false;
    out.freeze.push(longest);

    // Time to disk, without the probe.
    edit(i + 2 * runs);
    await frame();
    t = performance.now();
    await lab.flush();
    out.disk.push(performance.now() - t);
  }
  out.last = exps[((3 * runs - 1) * 7919) % exps.length].body;
  out.writes = (await generation()) - before;
  // For comparison: what every save cost before, the whole document as text and
  // sent whole (to the same root, with the counter the last save left).
  for (let i = 0; i < Math.min(runs, 5); i += 1) {
    let t = performance.now();
    const text = JSON.stringify(lab.state);
    out.text.push(performance.now() - t);
    out.size = text.length;
    const copy = JSON.parse(localStorage.getItem('pellum-lab:root-copy') || '{}');
    t = performance.now();
    const r = await window.pellumHost.invoke('workspace_write', { root: a[1], writer: localStorage.getItem('pellum-lab:writer'),
      base: copy.generation || 0, seq: Date.now() * 1000 + 1e6 + i, keepPrevious: false, conflictFile: '' }, { doc: text });
    out.whole.push(performance.now() - t);
    localStorage.setItem('pellum-lab:root-copy', JSON.stringify({ ...copy, generation: r.generation }));
  }
  return out;`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const app = await launch();
try {
  await app.session.waitFor(BOOTED, { timeout: 30000 });
  await app.session.request('POST', '/timeouts', { script: 900000 });
  const root = await app.session.execute('return pellumLab.root;');
  console.log(`${RUNS} saves of one edited experiment per size, median (max); one project, 25 files per experiment`);
  for (const files of SIZES) {
    await app.session.executeAsync(BUILD, files, root);
    const t = Date.now();
    await app.session.execute('location.reload();');
    await app.session.waitFor(`${BOOTED.slice(0, -1)} && window.pellumLab.state.projects[0].experiments.length === ${files / 25};`,
      { timeout: 300000, interval: 20 });
    const start = Date.now() - t;
    const figures = await app.session.executeAsync(MEASURE, RUNS, root);
    const file = path.join(root, '.pellum-lab', 'workspace.json');
    const onDisk = readRecordFile(file);
    const found = onDisk.workspace.projects[0].experiments.some((e) => e.body === figures.last);
    console.log(`\n${files.toLocaleString('en')} files (${files / 25} experiments), ${(figures.size / 1048576).toFixed(2)} MB as compact JSON, `
      + `${(fs.statSync(file).size / 1048576).toFixed(2)} MB the record file; last edit on disk: ${found ? 'yes' : 'NO'}; `
      + `files written by the ${3 * RUNS} saves: ${figures.writes}`);
    console.log(`${'first start after the update (store as parts), reload to drawn'.padEnd(68)} ${ms(start).padStart(10)}`);
    for (const [label, xs] of [['page thread, the save\'s own turn (text for the root, local write)', figures.save],
      ['  of which the text for the root', figures.root],
      ['longest page freeze during one save, answer included', figures.freeze], ['time to disk (save to host answer)', figures.disk],
      ['before: JSON text of the whole document (page thread)', figures.text], ['before: time to disk, whole document sent', figures.whole]]) {
      console.log(`${label.padEnd(68)} ${ms(median(xs)).padStart(10)}  (${ms(Math.max(...xs))})`);
    }
  }
} finally {
  await app.stop();
  app.cleanup();
}
