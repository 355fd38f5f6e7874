// Start-up figures: exec -> workspace drawn and taking input, for the program
// against a bare WebKitGTK window (bench/bare_window.c: a GTK window and a web
// view showing one page from a custom scheme), on the same display, runs
// interleaved; then the memory (PSS) of each whole process tree once drawn.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/start.mjs
//
// The program must be a test build (PELLUM_BINARY picks it; build-test/ by
// default): with PELLUM_CONSOLE_TO_STDOUT set it writes the page's console to
// its output, where the page says "workspace ready" once the first frame with
// the workspace is on screen. The boot overlay stops catching input at that
// moment, so the line marks "drawn and taking input". Each profile is prepared
// once beforehand (the sample workspace, and one with 4,000 files), so every
// timed start reads a stored workspace as a user's second start does.
//
// Start-up figures should come from an optimised build with the seams:
//   cmake --preset bench && cmake --build --preset bench
//   PELLUM_BINARY=build-bench/pellum-lab xvfb-run -a -s "-screen 0 1920x1080x24" node bench/start.mjs
// PELLUM_COMPARE_BINARY=/path/to/another/pellum-lab times a second build in the
// same interleaved rounds (before and after a change, on the same profiles).
// Without a stored choice the page takes its language from the system's (English
// under a C locale, where the translator rewrites every redraw); BENCH_LANG=zh or
// en stores one in the profiles.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { binaryPath, launch } from '../tests/e2e/lib/app.mjs';
import { benchWorkspace } from './workspace_gen.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_RUNS || 9);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-start-'));

const bare = path.join(work, 'bare_window');
execFileSync('sh', ['-c', `cc -O2 -o '${bare}' '${path.join(here, 'bare_window.c')}' $(pkg-config --cflags --libs webkit2gtk-4.1)`]);

const profileEnv = (home) => ({
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: path.join(home, '.local', 'share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_CONFIG_HOME: path.join(home, '.config'),
  // Nothing listens there: the update check fails at once and stays on this machine.
  PELLUM_PRODUCT_SITE: 'http://127.0.0.1:9',
  PELLUM_MEDIA_SITE: 'http://127.0.0.1:9',
});

// The web view writes the settings store to disk a while after a change; the
// next start reads only what is there. Waits until a file of it holds `key`.
async function settingOnDisk(home, key) {
  const dir = path.join(home, '.local', 'share', 'com.pellumlab.desktop', 'localstorage');
  const forms = [Buffer.from(key, 'utf8'), Buffer.from(key, 'utf16le')];
  const deadline = Date.now() + 30000;
  for (;;) {
    const files = fs.existsSync(dir) ? fs.readdirSync(dir) : [];
    if (files.some((f) => forms.some((b) => fs.readFileSync(path.join(dir, f)).includes(b)))) return;
    if (Date.now() > deadline) throw new Error(`the settings store never wrote ${key}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A profile whose store holds `doc` (or the sample, when null), written through the program itself.
async function prepareProfile(name, files) {
  const home = path.join(work, name);
  fs.mkdirSync(home, { recursive: true });
  const app = await launch({ home, env: profileEnv(home) });
  try {
    await app.session.waitFor('return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;', { timeout: 30000 });
    if (files) {
      await app.session.request('POST', '/timeouts', { script: 300000 });
      await app.session.executeAsync(`${benchWorkspace.toString()}
        const doc = benchWorkspace(a[0], a[1]);
        window.pellumLab.state.projects.splice(0, Infinity, ...doc.projects);
        window.pellumLab.state.activeId = doc.activeId;
        window.pellumLab.persist();
        await window.pellumLab.flush();
        return true;`, files, path.join(home, 'Lab'));
    }
    if (process.env.BENCH_LANG) {
      await app.session.execute('localStorage.setItem("pellum-lab:lang", arguments[0]); return true;', process.env.BENCH_LANG);
      await settingOnDisk(home, 'pellum-lab:lang');
    }
    await app.session.executeAsync('await window.pellumLab.flush(); return true;');
  } finally {
    await app.stop();
  }
  return home;
}

// PSS in kB of a process and all its descendants.
function treePss(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  let total = 0;
  const visit = (pid) => {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* gone meanwhile */ }
    for (const c of children.get(pid) || []) visit(c);
  };
  visit(root);
  return total;
}

// Starts `command`, resolves with the time until a line of its output matches
// `ready` (and the PSS a moment later when asked), then ends it.
function timeStart(command, args, env, ready, { pss = false } = {}) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(command, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    let done = false;
    const timer = setTimeout(() => finish(new Error(`no ready line from ${path.basename(command)}; output:\n${seen.slice(-2000)}`)), 60000);
    const finish = (err, value) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
      child.once('exit', () => (err ? reject(err) : resolve(value)));
      if (child.exitCode !== null) (err ? reject(err) : resolve(value));
    };
    const onData = (chunk) => {
      seen += chunk;
      if (done || !ready.test(seen)) return;
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (!pss) {
        finish(null, { ms });
        return;
      }
      // Let the first load's caches settle before reading the memory figure.
      setTimeout(() => finish(null, { ms, pssKb: treePss(child.pid) }), 3000);
    };
    child.stdout.setEncoding('utf8').on('data', onData);
    child.stderr.setEncoding('utf8').on('data', onData);
    child.on('error', (e) => finish(e));
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const sampleHome = await prepareProfile('sample', 0);
  const bigHome = await prepareProfile('files4000', 4000);
  const program = binaryPath();
  const other = process.env.PELLUM_COMPARE_BINARY || '';
  const ours = (home) => ({ ...profileEnv(home), PELLUM_CONSOLE_TO_STDOUT: '1' });
  const bareEnv = profileEnv(path.join(work, 'bare-home'));
  const OURS_READY = /CONSOLE INFO Pellum Lab: workspace ready/;
  const BARE_READY = /CONSOLE INFO bare window: ready/;

  // One start each to warm the page cache, not counted.
  await timeStart(bare, [], bareEnv, BARE_READY);
  await timeStart(program, [], ours(sampleHome), OURS_READY);

  const times = { bare: [], sample: [], big: [], otherSample: [], otherBig: [] };
  for (let i = 0; i < RUNS; i += 1) {
    times.bare.push((await timeStart(bare, [], bareEnv, BARE_READY)).ms);
    times.sample.push((await timeStart(program, [], ours(sampleHome), OURS_READY)).ms);
    times.big.push((await timeStart(program, [], ours(bigHome), OURS_READY)).ms);
    if (!other) continue;
    times.otherSample.push((await timeStart(other, [], ours(sampleHome), OURS_READY)).ms);
    times.otherBig.push((await timeStart(other, [], ours(bigHome), OURS_READY)).ms);
  }
  const b = median(times.bare);
  console.log(`start, exec -> drawn and taking input; ${RUNS} interleaved runs, median (min-max)`);
  const row = (name, xs) => console.log(`${name.padEnd(40)} ${median(xs).toFixed(0).padStart(6)} ms  (${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)})  ${(median(xs) / b).toFixed(2)}x bare`);
  row('bare WebKitGTK window', times.bare);
  row('Pellum Lab, sample workspace', times.sample);
  row('Pellum Lab, 4,000 files', times.big);
  if (other) {
    row(`${path.basename(other)}, sample workspace`, times.otherSample);
    row(`${path.basename(other)}, 4,000 files`, times.otherBig);
  }
  console.log(`load average while timing: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);

  // Where the page's start goes, from the web view's navigation start: one start
  // of each profile through WebDriver (which adds its own cost before the page loads).
  for (const [name, home] of [['sample', sampleHome], ['4,000 files', bigHome]]) {
    const app = await launch({ home, env: profileEnv(home) });
    try {
      const trace = await app.session.waitFor(`
        const ready = performance.getEntriesByName('workspace-ready')[0];
        if (!ready) return false;
        const nav = performance.getEntriesByType('navigation')[0] || {};
        const out = [['response end', nav.responseEnd], ['DOM content loaded', nav.domContentLoadedEventStart], ['load', nav.loadEventStart]];
        for (const m of performance.getEntriesByType('mark')) out.push([m.name, m.startTime]);
        const paint = performance.getEntriesByType('paint');
        for (const p of paint) out.push([p.name, p.startTime]);
        return { lang: document.documentElement.lang, marks: out.filter((x) => typeof x[1] === 'number').sort((a, b) => a[1] - b[1]) };`, { timeout: 30000 });
      console.log(`page start trace, ${name}, page language ${trace.lang} (ms after navigation start): ${trace.marks.map(([k, t]) => `${k} ${t.toFixed(0)}`).join(', ')}`);
    } finally {
      await app.stop();
    }
  }

  const pss = { bare: [], big: [], otherBig: [] };
  for (let i = 0; i < 3; i += 1) {
    pss.bare.push((await timeStart(bare, [], bareEnv, BARE_READY, { pss: true })).pssKb);
    pss.big.push((await timeStart(program, [], ours(bigHome), OURS_READY, { pss: true })).pssKb);
    if (other) pss.otherBig.push((await timeStart(other, [], ours(bigHome), OURS_READY, { pss: true })).pssKb);
  }
  const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
  console.log('memory, PSS of the whole process tree 3 s after drawn; median of 3');
  console.log(`${'bare WebKitGTK window'.padEnd(40)} ${mb(median(pss.bare)).padStart(9)}`);
  console.log(`${'Pellum Lab, 4,000 files'.padEnd(40)} ${mb(median(pss.big)).padStart(9)}  ${(median(pss.big) / median(pss.bare)).toFixed(2)}x bare`);
  if (other) console.log(`${`${path.basename(other)}, 4,000 files`.padEnd(40)} ${mb(median(pss.otherBig)).padStart(9)}  ${(median(pss.otherBig) / median(pss.bare)).toFixed(2)}x bare`);
} finally {
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
