// Memory and descriptors of the program over a long stretch of work, against
// the same program left idle on the same workspace in the same run. Two
// programs start on profiles holding a generated workspace of BENCH_FILES files
// (10,000 by default). One of them runs cycles, one after another, each through
// the page's own paths:
// - a drop of five files (two PNG images, a TIFF, a CSV and a text file) onto
//   the first experiment card's drop zone, reported as the window reports a
//   native drop, which archives them through the host;
// - an edit of that experiment's record in its editor, saved;
// - a search in the data tab for the dropped files; their rows are then
//   removed from the card with their delete buttons, so that the workspace
//   keeps its size (the archived copies are removed from disk by this script);
// - one export from the menu, PDF, Word and Excel in turn.
// The other is started the same way and left alone. Between cycles, once every
// BENCH_SAMPLE_S seconds, the RSS, PSS, descriptors and threads of each
// program's processes are read from /proc; after the warm-up, the slope of each
// over time (per hour, the median of the slopes between every two samples) is
// printed for both programs and their difference, and the host's memory by
// kind of mapping at the first and last sample.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/soak.mjs
//
// BENCH_MINUTES (5) sets the measured time after the warm-up, BENCH_WARMUP_S
// (60) the warm-up (cycles run, samples not counted), BENCH_SAMPLE_S (10) the
// least time between samples, BENCH_FILES (10000) the workspace, BENCH_EXPORTS
// (pdf,word,excel) the exports taken in turn, BENCH_STEPS (drop,edit,search,export)
// the steps a cycle takes, to tell which of them the memory follows, and
// BENCH_KEEP=1 keeps the dropped files in the record (the document then grows
// by five files a cycle). BENCH_TRIM_CHECK=1 ends the run by having each host
// call malloc_trim(0) through gdb (which must be allowed to attach), and prints
// its memory before and after: what goes then was free memory the allocator kept.
// BENCH_SAMPLES=file.json writes every sample there.
// PELLUM_BINARY picks the build. A slope from a few minutes is coarse: a
// process's memory moves in steps of a megabyte or more, and one step in five
// minutes reads as 12 MB/h. Take figures to compare from 20 minutes or more.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { launch } from '../tests/e2e/lib/app.mjs';
import { prepareProfile, processTree } from './app_starts.mjs';
import { processMemory } from './process_memory.mjs';
import { BOOTED } from './workspace_gen.mjs';

const MINUTES = Number(process.env.BENCH_MINUTES || 5);
const WARMUP_S = Number(process.env.BENCH_WARMUP_S || 60);
const SAMPLE_S = Number(process.env.BENCH_SAMPLE_S || 10);
const FILES = Number(process.env.BENCH_FILES || 10000);
const EXPORTS = (process.env.BENCH_EXPORTS || 'pdf,word,excel').split(',').filter(Boolean);
const KEEP = process.env.BENCH_KEEP === '1';
const STEPS = (process.env.BENCH_STEPS || 'drop,edit,search,export').split(',').filter(Boolean);
const TRIM_CHECK = process.env.BENCH_TRIM_CHECK === '1';
const SAMPLES_FILE = process.env.BENCH_SAMPLES || '';
const SOURCE_TAG = 'soakdrop';

// ---- the dropped files ----------------------------------------------------------

// An 8-bit RGB PNG of `width` x `height` whose pixels `colour(x, y)` gives.
function png(width, height, colour) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const at = y * (width * 3 + 1);
    for (let x = 0; x < width; x += 1) rows.set(colour(x, y), at + 1 + x * 3);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A baseline 16-bit grey TIFF, uncompressed, one strip.
function tiff16(width, height, sample) {
  const strip = width * height * 2;
  const ifd = 8 + strip;
  const tags = [[256, 4, width], [257, 4, height], [258, 3, 16], [259, 3, 1], [262, 3, 1],
    [273, 4, 8], [277, 3, 1], [278, 4, height], [279, 4, strip]];
  const out = Buffer.alloc(ifd + 2 + tags.length * 12 + 4);
  out.write('II', 0, 'latin1');
  out.writeUInt16LE(42, 2);
  out.writeUInt32LE(ifd, 4);
  for (let y = 0; y < height; y += 1) for (let x = 0; x < width; x += 1) out.writeUInt16LE(sample(x, y), 8 + (y * width + x) * 2);
  out.writeUInt16LE(tags.length, ifd);
  tags.forEach(([tag, type, value], i) => {
    const e = ifd + 2 + i * 12;
    out.writeUInt16LE(tag, e);
    out.writeUInt16LE(type, e + 2);
    out.writeUInt32LE(1, e + 4);
    if (type === 3) out.writeUInt16LE(value, e + 8);
    else out.writeUInt32LE(value, e + 8);
  });
  return out;
}

function writeSources(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const files = [
    [`${SOURCE_TAG}_gel.png`, png(1200, 900, (x, y) => [(x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255])],
    [`${SOURCE_TAG}_blot.png`, png(640, 480, (x, y) => [(x ^ y) & 255, 128, (x * y) & 255])],
    [`${SOURCE_TAG}_scan.tif`, tiff16(800, 600, (x, y) => ((x * 97 + y * 31) * 13) & 0xffff)],
    [`${SOURCE_TAG}_plate.csv`, Buffer.from(Array.from({ length: 2000 }, (_, i) => `${i},${(i * 0.37).toFixed(3)},A${i % 12}`).join('\n'))],
    [`${SOURCE_TAG}_notes.txt`, Buffer.from('样品 1–24，60 ℃ 退火。\n'.repeat(400))],
  ];
  return files.map(([name, data]) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, data);
    return file;
  });
}

// ---- one cycle, run in the page -------------------------------------------------

const CYCLE = `
  const [paths, cycle, kind, keep, tag, steps] = a;
  const lab = window.pellumLab;
  const view = document.getElementById('view');
  const box = document.getElementById('searchInput');
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (probe, what, timeout = 120000) => {
    const end = Date.now() + timeout;
    for (;;) {
      const v = probe();
      if (v) return v;
      if (Date.now() > end) throw new Error('cycle ' + cycle + ': timed out waiting for ' + what);
      await sleep(10);
    }
  };
  const calls = window.__hostCalls;
  // Every host call started from here on has its answer.
  const settled = (from, what) => until(() => calls.started > from && calls.started === calls.settled, what);
  const lastToast = () => document.querySelector('#toastWrap .toast:last-child');
  const project = () => lab.state.projects.find((p) => p.id === lab.state.activeId);
  const allFiles = () => project().experiments.flatMap((e) => e.files || []);
  const out = { ms: {} };
  let t = performance.now();
  const lap = (name) => { const now = performance.now(); out.ms[name] = now - t; t = now; };

  // The experiment of the first card in the experiments tab takes the drop and the edit.
  if (lab.ui.tab !== 'exp') view.querySelector('[data-tab="exp"]')?.click();
  view.scrollTop = 0;
  const zone = view.querySelector('[data-zone]');
  if (!zone) throw new Error('cycle ' + cycle + ': no drop zone in sight');
  const exp = project().experiments.find((e) => e.id === zone.getAttribute('data-zone'));
  const card = () => view.querySelector('[data-exp="' + exp.id + '"]');
  const before = allFiles().length;
  let dropped = [];
  let from = 0;

  // 1. The drop onto that card's drop zone.
  if (steps.includes('drop')) {
    const r = zone.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const position = { x: Math.round((r.left + r.width / 2) * ratio), y: Math.round((r.top + r.height / 2) * ratio) };
    from = calls.started;
    window.pellumHost.emitDragDrop({ type: 'over', paths: [], position });
    window.pellumHost.emitDragDrop({ type: 'drop', paths, position });
    await until(() => allFiles().length === before + paths.length, 'the dropped files in the record');
    await settled(from, 'the copy');
    await lab.flush();
    dropped = exp.files.filter((f) => f.origName.startsWith(tag));
    if (dropped.length !== paths.length) throw new Error('cycle ' + cycle + ': ' + dropped.length + ' dropped files in the experiment');
    out.archived = dropped.map((f) => f.path);
  }
  lap('drop');

  // 2. The record, edited in its editor and saved.
  if (steps.includes('edit')) {
    const pen = card()?.querySelector('[data-edit-exp]');
    if (!pen) throw new Error('cycle ' + cycle + ': the experiment card is not in sight');
    pen.click();
    const body = await until(() => document.querySelector('#modalBody [name="body"]'), 'the record editor');
    body.value = '第 ' + cycle + ' 轮：' + (exp.body || '').slice(0, 400);
    document.querySelector('#modalFoot [data-ok]').click();
    await until(() => document.getElementById('modalRoot').hidden, 'the editor to close');
    await lab.flush();
  }
  lap('edit');

  // 3. The search in the data tab for the dropped files (without a drop, for
  // the experiment's files by its first file's original name).
  if (steps.includes('search')) {
    view.querySelector('[data-tab="data"]')?.click();
    if (lab.ui.tab !== 'data') throw new Error('cycle ' + cycle + ': the data tab did not open');
    const sought = dropped.length ? dropped : (exp.files || []).slice(0, 1);
    box.value = dropped.length ? tag : String(sought[0]?.origName || 'zzz');
    box.dispatchEvent(new Event('input', { bubbles: true }));
    const ids = new Set(sought.map((f) => f.id));
    const shownRows = () => [...view.querySelectorAll('.dt-row [data-prev]')].map((b) => b.getAttribute('data-prev'));
    await until(() => { const r = shownRows(); return r.length >= ids.size && [...ids].every((id) => r.includes(id)); },
      'the search to show the files sought');
    if (dropped.length && shownRows().length !== ids.size) throw new Error('cycle ' + cycle + ': the search shows other files');
    box.value = '';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    view.querySelector('[data-tab="exp"]')?.click();
  }
  lap('search');

  // The dropped files' rows removed from the card, so that the workspace keeps its size.
  if (dropped.length && !keep) {
    if (lab.ui.tab !== 'exp') view.querySelector('[data-tab="exp"]')?.click();
    const ids = new Set(dropped.map((f) => f.id));
    const bin = () => [...(card()?.querySelectorAll('[data-del-file]') || [])].find((b) => ids.has(b.getAttribute('data-del-file')));
    for (let b = bin(); b; b = bin()) b.click();
    if (allFiles().length !== before) throw new Error('cycle ' + cycle + ': the dropped files are still in the record');
    await lab.flush();
  }
  lap('remove');

  // 4. One export, from the menu as the native menu sends it.
  if (steps.includes('export')) {
    from = calls.started;
    const shown = lastToast();
    window.pellumPage.menu('export-' + kind);
    await settled(from, 'the ' + kind + ' export');
    const notice = await until(() => lastToast() !== shown && lastToast(), 'the export notice');
    if (notice.className !== 'toast') throw new Error('cycle ' + cycle + ': export ' + kind + ' failed: ' + notice.textContent);
  }
  lap('export');
  return out;`;

// ---- reading /proc --------------------------------------------------------------

function readProcess(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] || 0);
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    rss: kb('Rss'),
    pss: kb('Pss'),
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    threads: Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] || 0),
  };
}

function roleOf(pid, host) {
  if (pid === host) return 'host';
  const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  return null;
}

// The figures of a program's processes by role, summed over processes of one role.
function sampleTree(host) {
  const out = {};
  for (const pid of processTree(host)) {
    try {
      const role = roleOf(pid, host);
      if (!role) continue;
      const p = readProcess(pid);
      const sum = (out[role] ||= { rss: 0, pss: 0, fds: 0, threads: 0 });
      for (const k of Object.keys(p)) sum[k] += p[k];
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// The program the driver started: its child named pellum-lab.
function programPid(driverPid) {
  const found = processTree(driverPid).find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'pellum-lab';
    } catch {
      return false;
    }
  });
  if (!found) throw new Error('the program the driver started was not found');
  return found;
}

// The slope of ys over xs as the median of the slopes between every two
// samples (Theil and Sen): a sample caught while a thumbnail is still being
// decoded, or before the engine's heap is collected, lies tens of megabytes
// off the line, and would tilt a least-squares fit over a few minutes.
function slope(xs, ys) {
  const slopes = [];
  for (let i = 0; i < xs.length; i += 1) {
    for (let j = i + 1; j < xs.length; j += 1) if (xs[j] !== xs[i]) slopes.push((ys[j] - ys[i]) / (xs[j] - xs[i]));
  }
  if (!slopes.length) return 0;
  slopes.sort((a, b) => a - b);
  const mid = slopes.length >> 1;
  return slopes.length % 2 ? slopes[mid] : (slopes[mid - 1] + slopes[mid]) / 2;
}

// ---- the run ----------------------------------------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-soak-'));
const apps = [];
try {
  const sources = writeSources(path.join(work, 'sources'));
  const homes = { active: await prepareProfile(work, 'active', FILES), idle: await prepareProfile(work, 'idle', FILES) };
  for (const [name, home] of Object.entries(homes)) {
    const app = await launch({ home });
    apps.push(app);
    await app.session.waitFor(BOOTED, { timeout: 120000 });
    app.pid = programPid(app.driver.pid);
    app.name = name;
  }
  const [active] = apps;
  await active.session.request('POST', '/timeouts', { script: 600000 });
  await active.trackHostCalls();
  const exported = path.join(work, 'exports');
  fs.mkdirSync(exported);

  // Samples are taken between cycles, when the active program has answered
  // every call of the one before: what it keeps, not what a job holds for a
  // moment; the idle program is read at the same moments.
  const samples = { active: [], idle: [] };
  const t0 = Date.now();
  const warmEnd = t0 + WARMUP_S * 1000;
  const end = warmEnd + MINUTES * 60000;
  let sampledAt = 0;
  const sample = () => {
    sampledAt = Date.now();
    const at = (sampledAt - t0) / 3600000;
    for (const app of apps) {
      let kinds = null;
      try {
        kinds = processMemory(app.pid).rss;
      } catch { /* gone */ }
      samples[app.name].push({ at, warm: sampledAt < warmEnd, roles: sampleTree(app.pid), kinds });
    }
  };

  const times = [];
  let cycle = 0;
  sample();
  while (Date.now() < end) {
    const kind = EXPORTS[cycle % EXPORTS.length];
    const target = path.join(exported, `soak.${{ pdf: 'pdf', word: 'doc', excel: 'xls' }[kind] || kind}`);
    if (STEPS.includes('export')) active.answer(target);
    const result = await active.session.executeAsync(CYCLE, sources, cycle, kind, KEEP, SOURCE_TAG, STEPS);
    if (!KEEP) for (const file of result.archived || []) fs.rmSync(file, { force: true });
    fs.rmSync(target, { force: true });
    if (Date.now() >= warmEnd) times.push(result.ms);
    cycle += 1;
    if (Date.now() - sampledAt >= SAMPLE_S * 1000) sample();
  }

  // ---- figures ----
  if (SAMPLES_FILE) fs.writeFileSync(SAMPLES_FILE, JSON.stringify(samples));
  const counted = (name) => samples[name].filter((s) => !s.warm);
  const roles = ['host', 'web', 'network'];
  const measures = [['rss', 'RSS MB/h', 1024], ['pss', 'PSS MB/h', 1024], ['fds', 'fds /h', 1], ['threads', 'threads /h', 1]];
  const perHour = (name, role, key, unit) => {
    const s = counted(name).filter((x) => x.roles[role]);
    return slope(s.map((x) => x.at), s.map((x) => x.roles[role][key] / unit));
  };
  const first = (name, role, key, unit) => (counted(name).find((x) => x.roles[role])?.roles[role][key] || 0) / unit;
  const last = (name, role, key, unit) => (counted(name).findLast((x) => x.roles[role])?.roles[role][key] || 0) / unit;
  const n = counted('active').length;
  const mean = (k) => times.reduce((a, x) => a + (x[k] || 0), 0) / Math.max(1, times.length);
  console.log(`soak: ${FILES.toLocaleString('en')} files, ${cycle} cycles (${times.length} after a ${WARMUP_S} s warm-up), `
    + `${MINUTES} min measured, ${n} samples every ${SAMPLE_S} s; steps: ${STEPS.join(', ')}; exports in turn: ${EXPORTS.join(', ')}`
    + `${KEEP ? '; dropped files kept' : ''}`);
  console.log(`mean cycle ${['drop', 'edit', 'search', 'remove', 'export'].map((k) => `${k} ${mean(k).toFixed(0)} ms`).join(', ')}`);
  const col = (s) => String(s).padStart(12);
  console.log(`${''.padEnd(22)}${col('active')}${col('idle')}${col('difference')}${col('active at')}${col('idle at')}`);
  for (const role of roles) {
    if (!counted('active').some((x) => x.roles[role])) continue;
    for (const [key, label, unit] of measures) {
      const a = perHour('active', role, key, unit);
      const i = perHour('idle', role, key, unit);
      const fmt = (x) => x.toFixed(1);
      const span = (name) => `${fmt(first(name, role, key, unit))}→${fmt(last(name, role, key, unit))}`;
      console.log(`${`${role} ${label}`.padEnd(22)}${col(fmt(a))}${col(fmt(i))}${col(fmt(a - i))}${col(span('active'))}${col(span('idle'))}`);
    }
  }
  // Where the host's resident memory went, by kind of mapping.
  const kindsAt = (name, pick) => pick(counted(name).filter((x) => x.kinds))?.kinds || {};
  const ends = Object.fromEntries(['active', 'idle'].map((name) => [name, [kindsAt(name, (l) => l[0]), kindsAt(name, (l) => l.at(-1))]]));
  const kindNames = [...new Set(Object.values(ends).flatMap(([a, b]) => [...Object.keys(a), ...Object.keys(b)]))].sort();
  console.log(`host RSS by kind of mapping, MB: first and last counted sample`);
  console.log(`${''.padEnd(44)}${col('active')}${col('')}${col('change')}${col('idle')}${col('')}${col('change')}`);
  for (const kind of kindNames) {
    const cells = ['active', 'idle'].flatMap((name) => {
      const [a, b] = ends[name].map((k) => (k[kind] || 0) / 1024);
      return [col(a.toFixed(1)), col(b.toFixed(1)), col((b - a).toFixed(1))];
    });
    console.log(`  ${kind.padEnd(42)}${cells.join('')}`);
  }
  if (TRIM_CHECK) {
    // How much of each host's memory was free memory its allocator kept: gdb
    // has the program call malloc_trim(0), and the figures are read again.
    console.log('malloc_trim(0) called in each host through gdb, RSS in MB: before, after');
    for (const app of apps) {
      const before = processMemory(app.pid).rss;
      execFileSync('gdb', ['-p', String(app.pid), '-batch', '-ex', 'call (int)malloc_trim(0)'], { stdio: 'ignore' });
      const after = processMemory(app.pid).rss;
      const mb = (k, kinds) => ((k ? kinds[k] || 0 : Object.values(kinds).reduce((x, y) => x + y, 0)) / 1024).toFixed(1);
      for (const k of [null, 'anonymous: thread malloc arenas', 'brk heap']) {
        console.log(`  ${`${app.name}: ${k || 'whole process'}`.padEnd(42)}${col(mb(k, before))}${col(mb(k, after))}`);
      }
    }
  }
  console.log(`load average: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
} finally {
  for (const app of apps) await app.stop();
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
