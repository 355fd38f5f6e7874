// What a full trash costs a save: the split of one edited experiment into the
// parts a save writes, for a workspace with an empty trash (the anchor), the
// same workspace with a project of many experiments in its trash, and with
// that project live instead, timed in the same interleaved rounds. The parts
// written stay those of the edit; the page thread still looks over each
// experiment list once a save, the trash's as a live project's (the ratio of
// the last two near 1).
//
//   node bench/trash_save.mjs        (BENCH_TRASHED=20000 experiments in the trash; BENCH_RUNS=31)
import { performance } from 'node:perf_hooks';

import { splitDocument, keepShells } from '../web/app/src/store/doc_parts.js';

const TRASHED = Number(process.env.BENCH_TRASHED || 20000);
const RUNS = Number(process.env.BENCH_RUNS || 31);
const LIVE = 2000;

let n = 0;
const id = (p) => `${p}_b${(n += 1).toString(36)}`;
const experiment = (i) => ({
  id: id('e'), typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title: `实验 ${i}`, date: '2026-01-01', fields: [['样品', `S${i}`]],
  notes: '', body: `第 ${i} 次。`, versions: [], createdAt: i,
  files: Array.from({ length: 5 }, (_, f) => ({ id: id('f'), name: `BN_WB_20260101_${f}.png`, origName: `s${i}_${f}.png`, size: 1000 + f,
    cat: 'img', ext: 'png', addedAt: i, hash: `s${i}_${f}.png|${1000 + f}`, dup: false, path: `/d/BN/WB/20260101/BN_WB_20260101_${f}.png` })),
});
const project = (code, count) => ({ id: id('p'), code, name: code, owner: '', goal: '', color: '#0fa3a0', createdAt: 0,
  experiments: Array.from({ length: count }, (_, i) => experiment(i)) });

// A workspace as a running page holds it: stored once whole, then saved edit by edit.
function workspace(trashed, live = 0) {
  const doc = { v: 2, activeId: null, projects: [project('LIVE', LIVE)], audit: [] };
  if (live) doc.projects.push(project('ALSO', live));
  if (trashed) doc.trash = [{ id: 't_bench', kind: 'project', item: project('GONE', trashed), fromProjectId: null, deletedAt: 0, by: 'w' }];
  const held = new WeakMap();
  const first = splitDocument(doc);
  keepShells(held, first);
  return { doc, held, keys: first.keys };
}

function oneEdit(w, round) {
  const e = w.doc.projects[0].experiments[round % LIVE];
  e.body = `edit ${round}`;
  const t0 = performance.now();
  const split = splitDocument(w.doc, { stored: w.keys, touched: new Set([e]), held: w.held });
  const ms = performance.now() - t0;
  keepShells(w.held, split);
  w.keys = split.keys;
  return { ms, puts: split.puts.size };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const anchor = workspace(0);
const full = workspace(TRASHED);
const live = workspace(0, TRASHED);
const runs = [['anchor', anchor], ['full', full], ['live', live]];
const times = { anchor: [], full: [], live: [] };
const puts = {};
for (let r = 0; r < RUNS; r += 1) {
  // Interleaved, and the order turned each round.
  for (let k = 0; k < runs.length; k += 1) {
    const [name, w] = runs[(k + r) % runs.length];
    const { ms, puts: p } = oneEdit(w, r);
    times[name].push(ms);
    puts[name] = p;
  }
}
const [a, f, l] = ['anchor', 'full', 'live'].map((k) => median(times[k]));
console.log(`one edited experiment, ${LIVE} live experiments, median of ${RUNS}:`);
console.log(`  empty trash                   ${a.toFixed(3)} ms   parts written ${puts.anchor}`);
console.log(`  ${TRASHED} in the trash         ${f.toFixed(3)} ms   parts written ${puts.full}   ratio to the anchor ${(f / a).toFixed(2)}`);
console.log(`  the same ${TRASHED} live instead ${l.toFixed(3)} ms   parts written ${puts.live}   trash / live ${(f / l).toFixed(2)}`);
