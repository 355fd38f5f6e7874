// Memory of the whole program against the bare WebKitGTK window
// (bench/bare_window.c), broken down by process and, within each process, by
// what its mappings hold: PSS read from /proc/<pid>/smaps a few seconds after
// the window is drawn. Starts are interleaved (bare, sample workspace, 4,000
// files, and a second build when given); each figure is the median of the runs.
//
//   BENCH_RUNS=5 PELLUM_BINARY=build-bench/pellum-lab \
//     xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/memory.mjs
//
// PELLUM_COMPARE_BINARY=/path/to/another/pellum-lab measures a second build on
// the same workspaces (before and after a change), each stored by the build
// that reads it. BENCH_FILES sets the size of
// the large workspace (4,000 by default). BENCH_TOP=n also prints, per process, the n
// mappings whose PSS differs most between the large workspace and the bare window.
// BENCH_SETTLE_MS sets how long after the window is drawn the figures are read
// (3000 by default, as bench/start.mjs does; the page goes on working for some
// seconds after it is drawn, with a large workspace).
//
// PSS shares each mapped library's pages among the processes that map it, so the
// figures fall when other WebKit programs run on the machine at the same time:
// compare columns of one run, not runs made at different times.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { binaryPath } from '../tests/e2e/lib/app.mjs';
import {
  BARE_READY, OURS_READY, buildBareWindow, median, oursEnv, prepareProfile, processTree, profileEnv, timeStart,
} from './app_starts.mjs';
import { processMemory } from './process_memory.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const FILES = Number(process.env.BENCH_FILES || 4000);
const TOP = Number(process.env.BENCH_TOP || 0);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 3000);

// Every process of a started tree, labelled by role.
function treeMemory(root) {
  const out = {};
  const seen = {};
  for (const pid of processTree(root)) {
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    let role = pid === root ? 'UI process' : comm;
    if (comm.startsWith('WebKitWebProces')) role = 'web process';
    else if (comm.startsWith('WebKitNetworkPr')) role = 'network process';
    seen[role] = (seen[role] || 0) + 1;
    if (seen[role] > 1) role = `${role} ${seen[role]}`;
    try {
      out[role] = processMemory(pid);
    } catch { /* gone meanwhile */ }
  }
  return out;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-memory-'));
try {
  const bare = buildBareWindow(work);
  const sampleHome = await prepareProfile(work, 'sample', 0);
  const bigHome = await prepareProfile(work, `files${FILES}`, FILES);
  const program = binaryPath();
  const other = process.env.PELLUM_COMPARE_BINARY || '';
  const bareEnv = profileEnv(path.join(work, 'bare-home'));
  const columns = [
    ['bare', bare, bareEnv, BARE_READY],
    ['sample', program, oursEnv(sampleHome), OURS_READY],
    [`${FILES} files`, program, oursEnv(bigHome), OURS_READY],
  ];
  if (other) columns.push([`other, ${FILES}`, other, oursEnv(await prepareProfile(work, `other-files${FILES}`, FILES, other)), OURS_READY]);

  // One start each to warm the page cache, not counted.
  for (const [, command, env, ready] of columns) await timeStart(command, [], env, ready);
  const runs = Object.fromEntries(columns.map(([label]) => [label, []]));
  for (let i = 0; i < RUNS; i += 1) {
    for (const [label, command, env, ready] of columns) {
      runs[label].push((await timeStart(command, [], env, ready, { measure: treeMemory, settleMs: SETTLE_MS })).value);
    }
  }

  const kb = (x) => (x / 1024).toFixed(1).padStart(8);
  const roles = [...new Set(Object.values(runs).flatMap((rs) => rs.flatMap((r) => Object.keys(r))))];
  const figure = (label, role, kind) => median(runs[label].map((r) => {
    const p = r[role];
    if (!p) return 0;
    if (kind) return p.kinds[kind] || 0;
    return Object.values(p.kinds).reduce((a, b) => a + b, 0);
  }));
  const big = `${FILES} files`;
  const labels = columns.map(([label]) => label);
  console.log(`memory, PSS in MB ${SETTLE_MS / 1000} s after drawn; median of ${RUNS} interleaved starts`);
  console.log(`${''.padEnd(48)}${labels.map((l) => l.padStart(12)).join('')}${'ours-bare'.padStart(12)}`);
  const line = (name, values) => console.log(`${name.padEnd(48)}${values.map((v) => kb(v).padStart(12)).join('')}`);
  for (const role of roles) {
    const totals = labels.map((l) => figure(l, role));
    line(role, [...totals, figure(big, role) - figure('bare', role)]);
    const kinds = [...new Set(Object.values(runs).flatMap((rs) => rs.flatMap((r) => Object.keys(r[role]?.kinds || {}))))];
    kinds.sort();
    for (const kind of kinds) line(`  ${kind}`, [...labels.map((l) => figure(l, role, kind)), figure(big, role, kind) - figure('bare', role, kind)]);
  }
  const whole = (label) => median(runs[label].map((r) => Object.values(r).reduce((a, p) => a + Object.values(p.kinds).reduce((x, y) => x + y, 0), 0)));
  line('whole tree', [...labels.map(whole), whole(big) - whole('bare')]);
  for (const l of labels.slice(1)) console.log(`${l}: ${(whole(l) / whole('bare')).toFixed(2)}x bare`);
  console.log(`load average: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);

  if (TOP) {
    // Mappings by name, median over the runs, and where ours differ most from the bare window's.
    const byName = (label, role) => {
      const all = new Set(runs[label].flatMap((r) => [...(r[role]?.names.keys() || [])]));
      return new Map([...all].map((n) => [n, median(runs[label].map((r) => r[role]?.names.get(n) || 0))]));
    };
    for (const role of roles) {
      const ours = byName(big, role);
      const base = byName('bare', role);
      const names = [...new Set([...ours.keys(), ...base.keys()])];
      const rows = names.map((n) => [n, base.get(n) || 0, ours.get(n) || 0]);
      rows.sort((a, b) => Math.abs(b[2] - b[1]) - Math.abs(a[2] - a[1]));
      console.log(`mappings of the ${role} differing most, MB: bare, ${big}, difference`);
      for (const [n, b, o] of rows.slice(0, TOP)) console.log(`  ${kb(b)}${kb(o)}${kb(o - b)}  ${n}`);
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
