// Start-up figures: exec -> workspace drawn and taking input, for the program
// against a bare WebKitGTK window (bench/bare_window.c: a GTK window and a web
// view showing one page from a custom scheme), on the same display, runs
// interleaved; then the memory (PSS) of each whole process tree once drawn.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/start.mjs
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
//   PELLUM_BINARY=build-bench/pellum-lab xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/start.mjs
// PELLUM_COMPARE_BINARY=/path/to/another/pellum-lab times a second build in the
// same interleaved rounds (before and after a change, on the same workspaces,
// each stored by the build that reads it).
// Without a stored choice the page takes its language from the system's (English
// under a C locale, where the translator rewrites every redraw); BENCH_LANG=zh or
// en stores one in the profiles.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { binaryPath, launch } from '../tests/e2e/lib/app.mjs';
import {
  BARE_READY, OURS_READY, buildBareWindow, median, oursEnv, prepareProfile, profileEnv, timeStart, treePss,
} from './app_starts.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 9);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-start-'));
const bare = buildBareWindow(work);


try {
  const sampleHome = await prepareProfile(work, 'sample', 0);
  const bigHome = await prepareProfile(work, 'files4000', 4000);
  const program = binaryPath();
  const other = process.env.PELLUM_COMPARE_BINARY || '';
  const otherSampleHome = other ? await prepareProfile(work, 'other-sample', 0, other) : '';
  const otherBigHome = other ? await prepareProfile(work, 'other-files4000', 4000, other) : '';
  const ours = oursEnv;
  const bareEnv = profileEnv(path.join(work, 'bare-home'));

  // One start each to warm the page cache, not counted.
  await timeStart(bare, [], bareEnv, BARE_READY);
  await timeStart(program, [], ours(sampleHome), OURS_READY);

  const times = { bare: [], sample: [], big: [], otherSample: [], otherBig: [] };
  for (let i = 0; i < RUNS; i += 1) {
    times.bare.push((await timeStart(bare, [], bareEnv, BARE_READY)).ms);
    times.sample.push((await timeStart(program, [], ours(sampleHome), OURS_READY)).ms);
    times.big.push((await timeStart(program, [], ours(bigHome), OURS_READY)).ms);
    if (!other) continue;
    times.otherSample.push((await timeStart(other, [], ours(otherSampleHome), OURS_READY)).ms);
    times.otherBig.push((await timeStart(other, [], ours(otherBigHome), OURS_READY)).ms);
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

  // Where the page's start goes, from the web view's navigation start: starts
  // of each profile through WebDriver (which adds its own cost before the page
  // loads), BENCH_TRACES (3) of each, interleaved, each mark's median.
  const traceRuns = Number(process.env.BENCH_TRACES || 3);
  const traced = [['sample', program, sampleHome], ['4,000 files', program, bigHome]];
  if (other) traced.push([`sample, ${path.basename(other)}`, other, otherSampleHome], [`4,000 files, ${path.basename(other)}`, other, otherBigHome]);
  const traces = new Map(traced.map(([name]) => [name, { lang: '', marks: new Map() }]));
  for (let i = 0; i < traceRuns; i += 1) {
    for (const [name, binary, home] of traced) {
      const app = await launch({ home, env: profileEnv(home), binary });
      try {
        const trace = await app.session.waitFor(`
          const ready = performance.getEntriesByName('workspace-ready')[0];
          if (!ready) return false;
          const nav = performance.getEntriesByType('navigation')[0] || {};
          const out = [['response end', nav.responseEnd], ['DOM content loaded', nav.domContentLoadedEventStart], ['load', nav.loadEventStart]];
          for (const m of performance.getEntriesByType('mark')) out.push([m.name, m.startTime]);
          const paint = performance.getEntriesByType('paint');
          for (const p of paint) out.push([p.name, p.startTime]);
          return { lang: document.documentElement.lang, marks: out.filter((x) => typeof x[1] === 'number') };`, { timeout: 30000 });
        const kept = traces.get(name);
        kept.lang = trace.lang;
        for (const [k, t] of trace.marks) {
          if (!kept.marks.has(k)) kept.marks.set(k, []);
          kept.marks.get(k).push(t);
        }
      } finally {
        await app.stop();
      }
    }
  }
  for (const [name, { lang, marks }] of traces) {
    const medians = [...marks].map(([k, ts]) => [k, median(ts)]).sort((a, b) => a[1] - b[1]);
    console.log(`page start trace, ${name}, page language ${lang} (ms after navigation start, median of ${traceRuns}): ${medians.map(([k, t]) => `${k} ${t.toFixed(0)}`).join(', ')}`);
  }

  const pss = { bare: [], big: [], otherBig: [] };
  for (let i = 0; i < 3; i += 1) {
    pss.bare.push((await timeStart(bare, [], bareEnv, BARE_READY, { measure: treePss })).value);
    pss.big.push((await timeStart(program, [], ours(bigHome), OURS_READY, { measure: treePss })).value);
    if (other) pss.otherBig.push((await timeStart(other, [], ours(otherBigHome), OURS_READY, { measure: treePss })).value);
  }
  const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
  console.log('memory, PSS of the whole process tree 3 s after drawn; median of 3');
  console.log(`${'bare WebKitGTK window'.padEnd(40)} ${mb(median(pss.bare)).padStart(9)}`);
  console.log(`${'Pellum Lab, 4,000 files'.padEnd(40)} ${mb(median(pss.big)).padStart(9)}  ${(median(pss.big) / median(pss.bare)).toFixed(2)}x bare`);
  if (other) console.log(`${`${path.basename(other)}, 4,000 files`.padEnd(40)} ${mb(median(pss.otherBig)).padStart(9)}  ${(median(pss.otherBig) / median(pss.bare)).toFixed(2)}x bare`);
} finally {
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
