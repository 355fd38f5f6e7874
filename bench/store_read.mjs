// What one read of every stored experiment record costs in the real program,
// by the form the records are stored in: the database's own time (request to
// answer, the page thread idle meanwhile) and the page thread's (taking the
// answer, and turning it back into experiments where the form needs that).
// Each form holds the same experiments, those of the generated workspace with
// 4,000 files, in a database of their own beside the program's:
//
//   objects   one record per experiment, files in full (as stored before the
//             compact form)
//   compact   one record per experiment, files in the compact form the store
//             keeps them in (stored_files.js), turned back into full records
//   json      one record per experiment, its JSON text
//   gzip      one record per experiment, its JSON text gzip-compressed (each
//             record decoded through a stream of its own)
//   counts    as many records again, each a few bytes (the cost per record alone)
//
// Reads are warm (the database's pages already in memory), so they show the
// least a start pays; runs of the forms are interleaved. Once the program has
// stopped, the bytes each form takes in the database's file are summed.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/store_read.mjs
//
// PELLUM_BINARY picks the build; BENCH_RUNS (9) the runs; BENCH_FILES (4000)
// the active project's files. Run it on an otherwise idle machine.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch } from '../tests/e2e/lib/app.mjs';
import { benchWorkspace } from './workspace_gen.mjs';

// The store's codec, sent into the page with the benchmark (its exports as
// plain declarations).
const codec = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../web/app/src/store/stored_files.js'), 'utf8')
  .replace(/^export /gm, '');

const FORMS = ['objects', 'compact', 'json', 'gzip', 'counts'];

const RUNS = Number(process.env.BENCH_RUNS || 9);
const FILES = Number(process.env.BENCH_FILES || 4000);

// Runs in the page: writes the forms, then times interleaved reads of each.
async function measure(files, runs, root) {
  // eslint-disable-next-line no-undef
  const doc = benchWorkspace(files, root);
  const exps = [];
  for (const p of doc.projects) for (const e of p.experiments) exps.push(e);
  const req = (r) => new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const gzip = async (text) => new Uint8Array(await new Response(new Blob([text]).stream().pipeThrough(new CompressionStream('gzip'))).arrayBuffer());
  const gunzip = async (bytes) => new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'))).text();
  const open = indexedDB.open('bench-store-read', 1);
  open.onupgradeneeded = () => {
    for (const name of FORMS) open.result.createObjectStore(name);
  };
  const db = await req(open);
  const zipped = [];
  for (const e of exps) zipped.push(await gzip(JSON.stringify(e)));
  const bytes = { objects: 0, json: 0, gzip: 0, counts: 0 };
  await new Promise((resolve, reject) => {
    const tx = db.transaction(FORMS, 'readwrite');
    exps.forEach((e, i) => {
      const key = `doc:e:${String(i).padStart(6, '0')}`;
      const text = JSON.stringify(e);
      tx.objectStore('objects').put(e, key);
      // eslint-disable-next-line no-undef
      tx.objectStore('compact').put(storedExperiment(e), key);
      tx.objectStore('json').put(text, key);
      tx.objectStore('gzip').put(zipped[i], key);
      tx.objectStore('counts').put(i, key);
      bytes.json += text.length;
      bytes.gzip += zipped[i].byteLength;
    });
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  const decode = {
    objects: async (values) => values,
    // eslint-disable-next-line no-undef
    compact: async (values) => values.map(experimentFromStored),
    json: async (values) => values.map((t) => JSON.parse(t)),
    gzip: async (values) => Promise.all(values.map(async (b) => JSON.parse(await gunzip(b)))),
    counts: async (values) => values,
  };
  const res = { records: exps.length, files: exps.reduce((k, e) => k + e.files.length, 0), bytes, forms: {} };
  for (const name of Object.keys(decode)) res.forms[name] = { database: [], take: [], decode: [] };
  for (let run = 0; run < runs; run += 1) {
    for (const name of Object.keys(decode)) {
      await new Promise((r) => setTimeout(r, 50));
      const r = db.transaction(name, 'readonly').objectStore(name).getAll();
      const t0 = performance.now();
      const answered = await new Promise((resolve, reject) => {
        r.onsuccess = () => resolve(performance.now());
        r.onerror = () => reject(r.error);
      });
      const values = r.result;
      const t1 = performance.now();
      const out = await decode[name](values);
      const t2 = performance.now();
      if (out.length !== exps.length) throw new Error(`${name}: ${out.length} records read`);
      if (run === 0 && name === 'compact' && JSON.stringify(out) !== JSON.stringify(exps)) throw new Error('compact: not the records written');
      res.forms[name].database.push(answered - t0);
      res.forms[name].take.push(t1 - answered);
      res.forms[name].decode.push(t2 - t1);
    }
  }
  db.close();
  return res;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`.padStart(10);

// The bytes of each form's values in the database file WebKit keeps them in.
function storedBytes(home, { records, files: fileCount }) {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name === 'IndexedDB.sqlite3') files.push(full);
    }
  };
  walk(home);
  for (const file of files) {
    const rows = execFileSync('sqlite3', ['-readonly', '-separator', ' ', file,
      'SELECT o.name, count(*), sum(length(r.value)) FROM Records r JOIN ObjectStoreInfo o ON o.id = r.objectStoreID GROUP BY o.name;'], { encoding: 'utf8' }).trim().split('\n');
    const byForm = new Map(rows.map((row) => row.split(' ')).map(([name, count, sum]) => [name, { count: Number(count), sum: Number(sum) }]));
    if (!byForm.has('compact')) continue;
    console.log(`stored bytes (values in IndexedDB.sqlite3), ${records} experiment records, ${fileCount} files`);
    for (const name of FORMS) {
      const f = byForm.get(name);
      if (f) console.log(`${name.padEnd(10)} ${`${(f.sum / 1024).toFixed(0)} KB`.padStart(10)} ${`${(f.sum / fileCount).toFixed(0)} B per file`.padStart(16)}`);
    }
  }
}

let res = null;
const app = await launch();
try {
  await app.session.waitFor('return !document.getElementById("boot") && !!window.pellumLab;', { timeout: 30000 });
  await app.session.request('POST', '/timeouts', { script: 1800000 });
  res = await app.session.executeAsync(`${benchWorkspace.toString()}
    ${codec}
    const FORMS = ${JSON.stringify(FORMS)};
    ${measure.toString()}
    return measure(a[0], a[1], a[2]);`, FILES, RUNS, path.join(app.home, 'Lab'));
  const kb = (n) => `${(n / 1024).toFixed(0)} KB`;
  console.log(`one read of ${res.records} experiment records (active project ${FILES.toLocaleString('en')} files); JSON ${kb(res.bytes.json)}, gzip ${kb(res.bytes.gzip)}; ${RUNS} interleaved runs, median`);
  console.log(`${'form'.padEnd(10)} ${'database'.padStart(10)} ${'take'.padStart(10)} ${'decode'.padStart(10)} ${'page thread'.padStart(12)}`);
  for (const [name, f] of Object.entries(res.forms)) {
    const page = f.take.map((t, i) => t + f.decode[i]);
    console.log(`${name.padEnd(10)} ${ms(median(f.database))} ${ms(median(f.take))} ${ms(median(f.decode))} ${ms(median(page)).padStart(12)}`);
  }
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
} finally {
  await app.stop();
}
try {
  if (res) storedBytes(app.home, res);
} finally {
  app.cleanup();
}
