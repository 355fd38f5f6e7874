// Time of calls over the host bridge, from the page: one call after another
// (the round trip of one message), many at once (the start's burst), and one
// call carrying a text of several megabytes, on the real program under Xvfb.
//
//   PELLUM_BINARY=build-bench/pellum-lab PELLUM_COMPARE_BINARY=/path/to/another/pellum-lab \
//     xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/bridge_calls.mjs
//
// Each build is started BENCH_RUNS times (3 by default), interleaved; each
// figure is the median over the runs, and the program's processor time over
// the measured calls is printed beside it, since wall time is noisy on a
// shared machine.
import fs from 'node:fs';

import { binaryPath, launch } from '../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 3);
const CALLS = 300;
const BURST = 50;
const TEXT_MB = 5;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Processor time (ms) the process `pid` has used so far.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

function programPid(driverPid) {
  // The program is the driver's child started with --automation.
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.split(') ')[1].split(' ')[1]);
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (parent === driverPid && cmd.includes('--automation')) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

async function measure(binary) {
  const app = await launch({ binary });
  try {
    const pid = programPid(app.driver.pid);
    const before = pid ? cpuMs(pid) : 0;
    const figures = await app.session.executeAsync(
      `const [calls, burst, mb] = a;
       const host = window.pellumHost;
       await host.invoke('default_root', {});
       let t = performance.now();
       for (let i = 0; i < calls; i++) await host.invoke('default_root', {});
       const one = (performance.now() - t) / calls;
       t = performance.now();
       await Promise.all(Array.from({ length: burst }, () => host.invoke('default_root', {})));
       const many = performance.now() - t;
       const text = 'x'.repeat(mb * 1024 * 1024);
       t = performance.now();
       await host.invoke('workspace_stage_text', { id: 'bench' }, { text });
       const big = performance.now() - t;
       return { one, many, big };`,
      CALLS,
      BURST,
      TEXT_MB,
    );
    figures.cpu = pid ? cpuMs(pid) - before : NaN;
    return figures;
  } finally {
    await app.stop();
    app.cleanup();
  }
}

const builds = [['this build', process.env.PELLUM_BINARY || binaryPath()]];
if (process.env.PELLUM_COMPARE_BINARY) builds.push(['compared build', process.env.PELLUM_COMPARE_BINARY]);
const results = new Map(builds.map(([name]) => [name, []]));
for (let run = 0; run < RUNS; run++) for (const [name, binary] of builds) results.get(name).push(await measure(binary));

console.log(`bridge calls; median of ${RUNS} interleaved starts`);
console.log(`${''.padEnd(16)}${'one call'.padStart(12)}${`${BURST} at once`.padStart(14)}${`${TEXT_MB} MB text`.padStart(14)}${'UI process CPU'.padStart(16)}`);
for (const [name, runs] of results) {
  const m = (key) => median(runs.map((r) => r[key]));
  console.log(`${name.padEnd(16)}${`${m('one').toFixed(2)} ms`.padStart(12)}${`${m('many').toFixed(1)} ms`.padStart(14)}` +
    `${`${m('big').toFixed(1)} ms`.padStart(14)}${`${m('cpu').toFixed(0)} ms`.padStart(16)}`);
}
console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
