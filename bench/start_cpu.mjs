// CPU time a start costs until the workspace is drawn: the web process's and
// the whole process tree's (user + system, from /proc), read the moment the
// page says "workspace ready", with the wall time beside them. On a shared
// machine the CPU figures move far less with the other load than the wall
// time does, so a change of a few tens of milliseconds shows here first.
//
//   PELLUM_BINARY=build-bench/pellum-lab PELLUM_COMPARE_BINARY=/path/to/other/pellum-lab \
//     xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/start_cpu.mjs
//
// Each build starts on a profile with 4,000 files that it stored itself
// (BENCH_FILES changes the number); BENCH_RUNS (11) interleaved starts each.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { binaryPath } from '../tests/e2e/lib/app.mjs';
import { OURS_READY, median, oursEnv, prepareProfile, processTree } from './app_starts.mjs';
import { cpuMs, isWebProcess } from './process_cpu.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 11);
const FILES = Number(process.env.BENCH_FILES || 4000);

// One start of `binary` on `home`: wall ms and CPU ms when the ready line comes.
function start(binary, home) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(binary, [], { env: oursEnv(home), detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    let result = null;
    const end = () => {
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    };
    const timer = setTimeout(() => {
      end();
      reject(new Error(`no ready line from ${binary}; output:\n${seen.slice(-2000)}`));
    }, 60000);
    const onData = (chunk) => {
      seen += chunk;
      if (result || !OURS_READY.test(seen)) return;
      const wall = Number(process.hrtime.bigint() - t0) / 1e6;
      let web = 0;
      let tree = 0;
      for (const pid of processTree(child.pid)) {
        const ms = cpuMs(pid);
        tree += ms;
        if (isWebProcess(pid)) web += ms;
      }
      result = { wall, web, tree };
      clearTimeout(timer);
      end();
    };
    child.stdout.setEncoding('utf8').on('data', onData);
    child.stderr.setEncoding('utf8').on('data', onData);
    child.on('error', reject);
    child.on('exit', () => {
      if (result) resolve(result);
    });
  });
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-start-cpu-'));
try {
  const builds = [['this build', binaryPath()]];
  if (process.env.PELLUM_COMPARE_BINARY) builds.push([path.basename(process.env.PELLUM_COMPARE_BINARY), process.env.PELLUM_COMPARE_BINARY]);
  const homes = [];
  for (const [i, [, binary]] of builds.entries()) homes.push(await prepareProfile(work, `files-${i}`, FILES, binary));
  // One start each to warm the page cache, not counted.
  for (const [i, [, binary]] of builds.entries()) await start(binary, homes[i]);
  const runs = builds.map(() => []);
  for (let r = 0; r < RUNS; r += 1) {
    for (const [i, [, binary]] of builds.entries()) runs[i].push(await start(binary, homes[i]));
  }
  console.log(`start to workspace drawn, ${FILES} files; ${RUNS} interleaved runs, medians`);
  console.log(`${''.padEnd(24)} ${'web process CPU'.padStart(16)} ${'all processes CPU'.padStart(18)} ${'wall'.padStart(9)}`);
  for (const [i, [name]] of builds.entries()) {
    const m = (key) => `${median(runs[i].map((x) => x[key])).toFixed(0)} ms`;
    console.log(`${name.padEnd(24)} ${m('web').padStart(16)} ${m('tree').padStart(18)} ${m('wall').padStart(9)}`);
  }
  console.log(`load average: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
} finally {
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
