// What the start-up and memory benchmarks share: private profiles prepared
// through the program itself, starts timed until a line of output says the
// window is drawn, and the process tree such a start leaves running.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch } from '../tests/e2e/lib/app.mjs';
import { BOOTED, putBenchWorkspace } from './workspace_gen.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const OURS_READY = /CONSOLE INFO Pellum Lab: workspace ready/;
export const BARE_READY = /CONSOLE INFO bare window: ready/;

// Builds the bare window (bench/bare_window.c) into `dir` and returns its path.
export function buildBareWindow(dir) {
  const bare = path.join(dir, 'bare_window');
  execFileSync('sh', ['-c', `cc -O2 -o '${bare}' '${path.join(here, 'bare_window.c')}' $(pkg-config --cflags --libs webkit2gtk-4.1)`]);
  return bare;
}

export const profileEnv = (home) => ({
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: path.join(home, '.local', 'share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_CONFIG_HOME: path.join(home, '.config'),
  // Nothing listens there: the update check fails at once and stays on this machine.
  PELLUM_PRODUCT_SITE: 'http://127.0.0.1:9',
  PELLUM_MEDIA_SITE: 'http://127.0.0.1:9',
});

// The environment of a timed start: the page's console goes to stdout.
export const oursEnv = (home) => ({ ...profileEnv(home), PELLUM_CONSOLE_TO_STDOUT: '1' });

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

// A profile under `work` whose store holds a generated workspace with `files`
// files (or the sample, when 0), written through the program itself.
// `binary` writes the profile: each build reads the profiles it wrote itself,
// as the stored form of a workspace may differ between builds.
export async function prepareProfile(work, name, files, binary = undefined) {
  const home = path.join(work, name);
  fs.mkdirSync(home, { recursive: true });
  const app = await launch({ home, env: profileEnv(home), binary });
  try {
    if (files) await putBenchWorkspace(app, files, { render: false });
    else await app.session.waitFor(BOOTED, { timeout: 30000 });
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

// The pids of `root` and all its descendants, the root first.
export function processTree(root) {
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
  const out = [];
  const visit = (pid) => {
    out.push(pid);
    for (const c of children.get(pid) || []) visit(c);
  };
  visit(root);
  return out;
}

// PSS in kB of a process and all its descendants.
export function treePss(root) {
  let total = 0;
  for (const pid of processTree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* gone meanwhile */ }
  }
  return total;
}

// Starts `command`, resolves with the time until a line of its output matches
// `ready` and, when `measure` is given, with what it returns for the running
// root pid `settleMs` later; then ends the process group.
export function timeStart(command, args, env, ready, { measure = null, settleMs = 3000 } = {}) {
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
      if (!measure) {
        finish(null, { ms });
        return;
      }
      // Let the first load's caches settle before reading the memory figures.
      setTimeout(() => {
        try {
          finish(null, { ms, value: measure(child.pid) });
        } catch (e) {
          finish(e);
        }
      }, settleMs);
    };
    child.stdout.setEncoding('utf8').on('data', onData);
    child.stderr.setEncoding('utf8').on('data', onData);
    child.on('error', (e) => finish(e));
  });
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
