// What one edit costs the record beside the data, against the archive's size.
//
//   xvfb-run -a node bench/record_edit.mjs    (PELLUM_BINARY picks the build; BENCH_SMALL=1000,
//                                              BENCH_LARGE=200000, BENCH_ROUNDS=9, BENCH_EDITS=10)
//
// Two programs, each in a home of its own: one with the generated workspace of
// BENCH_SMALL files (bench/workspace_gen.mjs), the anchor, and one with
// BENCH_LARGE. Once each has stored its whole document, every round edits one
// experiment's record BENCH_EDITS times in each program in turn (the two
// interleaved, which comes first alternating), each edit saved and answered
// before the next, and measures per edit:
// - time to stored: from the save (persist, then flush) to the host's answer,
//   given once the record's files are flushed and renamed;
// - window CPU: the window process's processor time over the round's edits
//   (user + system, /proc), divided by the edits.
// Prints the medians over the rounds and the ratio large / small.
import fs from 'node:fs';
import path from 'node:path';

import { launch } from '../tests/e2e/lib/app.mjs';
import { readRecordFile } from '../tests/e2e/lib/record.mjs';
import { cpuMs } from './process_cpu.mjs';
import { putBenchWorkspace } from './workspace_gen.mjs';

const SMALL = Number(process.env.BENCH_SMALL || 1000);
const LARGE = Number(process.env.BENCH_LARGE || 200000);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 9);
const EDITS = Number(process.env.BENCH_EDITS || 10);

// Runs in the page: `edits` edits of experiments of the active project, each
// saved and answered before the next; answers each one's time to stored.
const EDIT = `
  const lab = window.pellumLab;
  const [from, edits] = a;
  const exps = lab.state.projects[0].experiments;
  const times = [];
  await lab.flush();
  for (let i = from; i < from + edits; i += 1) {
    const e = exps[(i * 7919) % exps.length];
    e.body = '第 ' + i + ' 次修改：' + e.body.slice(0, 200);
    const t = performance.now();
    lab.persist(e);
    await lab.flush();
    times.push(performance.now() - t);
  }
  return { times, last: exps[((from + edits - 1) * 7919) % exps.length].body };`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(2)} ms`;
const recordOf = (app) => path.join(app.root, '.pellum-lab', 'workspace.json');

const apps = [];
try {
  for (const files of [SMALL, LARGE]) {
    const app = await launch();
    apps.push(app);
    const t = Date.now();
    await putBenchWorkspace(app, files, { render: false });
    app.files = files;
    app.root = await app.session.execute('return pellumLab.root;');
    app.firstStore = Date.now() - t;
    app.figures = { stored: [], cpu: [] };
  }
  let at = 1;
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = round % 2 ? [...apps].reverse() : apps;
    for (const app of order) {
      const pid = app.programPid();
      const before = cpuMs(pid);
      const { times, last } = await app.session.executeAsync(EDIT, at, EDITS);
      app.figures.cpu.push((cpuMs(pid) - before) / EDITS);
      app.figures.stored.push(median(times));
      app.last = last;
    }
    at += EDITS;
  }
  const [small, large] = apps;
  console.log(`one edit of an experiment's record, saved and answered; ${ROUNDS} interleaved rounds of ${EDITS} edits, medians`);
  for (const app of apps) {
    const file = recordOf(app);
    const doc = readRecordFile(file).workspace;
    const onDisk = doc.projects[0].experiments.some((e) => e.body === app.last);
    const parts = path.join(path.dirname(file), 'parts');
    const partFiles = fs.existsSync(parts) ? fs.readdirSync(parts).filter((n) => !n.startsWith('.')).length : 0;
    console.log(`${app.files.toLocaleString('en').padStart(9)} files: time to stored ${ms(median(app.figures.stored)).padStart(10)}, `
      + `window CPU ${ms(median(app.figures.cpu)).padStart(10)} per edit; record file ${(fs.statSync(file).size / 1024).toFixed(0)} KiB `
      + `beside ${partFiles} part and page files; first whole store ${(app.firstStore / 1000).toFixed(1)} s; last edit in the record: ${onDisk ? 'yes' : 'NO'}`);
  }
  const ratio = (k) => (median(large.figures[k]) / Math.max(median(small.figures[k]), 1e-9)).toFixed(2);
  console.log(`ratio ${LARGE.toLocaleString('en')} / ${SMALL.toLocaleString('en')} files: time to stored ${ratio('stored')}×, window CPU ${ratio('cpu')}×`);
} finally {
  for (const app of apps) {
    await app.stop();
    app.cleanup();
  }
}
