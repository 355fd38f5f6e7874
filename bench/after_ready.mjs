// What the program does after its window is drawn: the CPU time the web
// process and the UI process spend in the seconds after the page's "workspace
// ready" line, and in how many quarter seconds of them the web process worked
// (more than 20 ms). A page at rest spends next to nothing; work here delays
// the first keystrokes and inflates start-up figures taken meanwhile. Starts are interleaved (sample
// workspace, a large one, and a second build when given); medians of the runs.
//
//   BENCH_RUNS=5 PELLUM_BINARY=build-bench/pellum-lab \
//     xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/after_ready.mjs
//
// PELLUM_COMPARE_BINARY=/path/to/another/pellum-lab measures a second build on
// the same workspaces (each stored by the build that reads it). BENCH_FILES
// sets the size of the large workspace (4,000 by default); BENCH_WATCH_MS how
// long after the ready line CPU time is read (6000).
// The product site is unreachable in these profiles: the automatic update
// check fails after 4 s and its warning notice is part of what is measured.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { binaryPath } from '../tests/e2e/lib/app.mjs';
import { OURS_READY, median, oursEnv, prepareProfile, processTree } from './app_starts.mjs';
import { cpuMs, isWebProcess } from './process_cpu.mjs';

const webProcess = (root) => processTree(root).find(isWebProcess);

const RUNS = Number(process.env.BENCH_RUNS || 5);
const FILES = Number(process.env.BENCH_FILES || 4000);
const WATCH_MS = Number(process.env.BENCH_WATCH_MS || 6000);
const SLICE_MS = 250;
// A quarter second in which the web process used more than this counts as worked.
const BUSY_MS = 20;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts `binary` on `home`, waits for the ready line, then reads CPU times
// slice by slice for WATCH_MS; ends the process group.
function watchStart(binary, home) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env: oursEnv(home), detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    let started = false;
    const stop = (err, value) => {
      clearTimeout(timer);
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
      if (child.exitCode !== null) (err ? reject(err) : resolve(value));
      else child.once('exit', () => (err ? reject(err) : resolve(value)));
    };
    const timer = setTimeout(() => stop(new Error(`no ready line; output:\n${seen.slice(-2000)}`)), 60000);
    const watch = async () => {
      const web = webProcess(child.pid);
      if (!web) throw new Error('no web process');
      const web0 = cpuMs(web);
      const ui0 = cpuMs(child.pid);
      let last = web0;
      let busy = 0;
      for (let t = SLICE_MS; t <= WATCH_MS; t += SLICE_MS) {
        await sleep(SLICE_MS);
        const now = cpuMs(web);
        if (now - last > BUSY_MS) busy += 1;
        last = now;
      }
      return { web: last - web0, ui: cpuMs(child.pid) - ui0, busy };
    };
    const onData = (chunk) => {
      seen += chunk;
      if (started || !OURS_READY.test(seen)) return;
      started = true;
      watch().then((v) => stop(null, v), (e) => stop(e));
    };
    child.stdout.setEncoding('utf8').on('data', onData);
    child.stderr.setEncoding('utf8').on('data', onData);
    child.on('error', (e) => stop(e));
  });
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-after-ready-'));
try {
  const binaries = [['this build', process.env.PELLUM_BINARY || binaryPath()]];
  if (process.env.PELLUM_COMPARE_BINARY) binaries.push(['compared build', process.env.PELLUM_COMPARE_BINARY]);
  // Each build reads workspaces it stored itself.
  const profiles = new Map();
  for (const [build, binary] of binaries) {
    const tag = profiles.size ? `${profiles.size}-` : '';
    profiles.set(build, [
      ['sample workspace', await prepareProfile(work, `${tag}sample`, 0, binary)],
      [`${FILES} files`, await prepareProfile(work, `${tag}files${FILES}`, FILES, binary)],
    ]);
  }
  const results = new Map();
  for (let run = 0; run < RUNS; run += 1) {
    for (const [build, binary] of binaries) {
      for (const [profile, home] of profiles.get(build)) {
        const key = `${build} · ${profile}`;
        if (!results.has(key)) results.set(key, []);
        results.get(key).push(await watchStart(binary, home));
      }
    }
  }
  console.log(`CPU time in the ${WATCH_MS / 1000} s after "workspace ready" (median of ${RUNS} runs)`);
  console.log('| start | web process ms | UI process ms | quarter seconds the web process worked in |');
  console.log('|---|---|---|---|');
  for (const [key, runs] of results) {
    const m = (k) => Math.round(median(runs.map((r) => r[k])));
    console.log(`| ${key} | ${m('web')} | ${m('ui')} | ${m('busy')} |`);
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
