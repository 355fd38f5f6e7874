// The project index (files newest first, search keys, counts, total size,
// experiments by date) must agree with a full recomputation after every kind
// of change the page makes, each made the way the page makes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createExperiment, saveRecord, restoreVersion, removeExperiment, removeFileRecord } from '../../../web/app/src/editor/edits.js';
import { setState, state, activeProject, audit, allFiles, fileCount } from '../../../web/app/src/model/model.js';
import { projectIndex, fileKey, sortByDate } from '../../../web/app/src/model/project_index.js';
import { dataRows, statsHTML, viewHTML } from '../../../web/app/src/views/views.js';
import { doc, project, exp, file } from '../support/workspace.mjs';

// Everything the index holds, worked out from the document alone.
function recomputed(p) {
  const pairs = [];
  for (const e of p.experiments) for (const f of e.files) pairs.push([f, e]);
  pairs.sort((a, b) => (b[0].addedAt || 0) - (a[0].addedAt || 0));
  return {
    files: pairs.map(([f, e]) => `${f.id}@${e.id}`),
    keys: pairs.map(([f, e]) => fileKey(f, e)),
    count: pairs.length,
    bytes: pairs.reduce((t, [f]) => t + (typeof f.size === 'number' ? f.size : 0), 0),
    newestAt: pairs.length ? pairs[0][0].addedAt || 0 : 0,
    newestFirst: sortByDate(p.experiments, -1).map((e) => e.id),
    oldestFirst: sortByDate(p.experiments, 1).map((e) => e.id),
  };
}

function indexed(p) {
  const ix = projectIndex(p);
  return {
    files: ix.pairs.map(([f, e]) => `${f.id}@${e.id}`),
    keys: [...ix.keys],
    count: ix.count,
    bytes: ix.bytes,
    newestAt: ix.newestAt,
    newestFirst: ix.byDate(-1).map((e) => e.id),
    oldestFirst: ix.byDate(1).map((e) => e.id),
  };
}

const ids = (rows) => rows.map(([f]) => f.id);
const plainSearch = (p, needle) => recomputed(p).keys
  .map((k, i) => [k, i]).filter(([k]) => k.includes(needle)).map(([, i]) => i);

test('agrees with a full recomputation after every kind of change', () => {
  let clock = 1000;
  const f = (name, size) => file(name, size, { addedAt: (clock += 1) });
  const a = exp('Blot alpha', '2026-03-02', { files: [f('a1.tif', 10), f('a2.csv', 20)] });
  const b = exp('Gel beta', '2026-03-01', { files: [f('b1.png', 30)] });
  const c = exp('Stain gamma', '2026-03-05', { files: [f('c1.pdf', undefined), f('c2.png', 5)] });
  setState(doc([project('P', 'C', [a, b, c]), project('Q', 'D', [exp('other', '2026-01-01', { files: [f('q.txt', 1)] })])]));
  const p = () => activeProject();
  let versionId = null;

  const changes = [
    ['nothing changed', () => {}],
    ['an experiment added', () => createExperiment(p(), 'wb', { title: 'Delta new', date: '2026-03-03' })],
    ['files added to an experiment', () => {
      const e = p().experiments.find((x) => x.title === 'Delta new');
      e.files.push(f('d1.tif', 7), f('d2.tif', 8));
      audit('归档文件', '2 → Delta new');
    }],
    ['an experiment renamed', () => saveRecord(b, { title: 'Gel renamed', date: b.date, body: '', notes: '', fields: [] })],
    ['an experiment moved to another date', () => {
      const v = saveRecord(a, { title: a.title, date: '2026-02-01', body: 'x', notes: '', fields: [] });
      assert.ok(v.changed);
      versionId = a.versions[a.versions.length - 1].id;
    }],
    ['an earlier version restored (title and date back)', () => restoreVersion(a, versionId)],
    ['a file renamed in place', () => {
      a.files[1].name = 'a2_renamed.csv';
      audit('改名', 'a2');
    }],
    ['an original name changed in place', () => {
      c.files[1].origName = 'Gel_Original.PNG';
      audit('改名', 'c2');
    }],
    ['a title changed to the same text', () => saveRecord(c, { title: `${c.title}`, date: c.date, body: 'y', notes: '', fields: [] })],
    ['a file moved to another experiment', () => {
      const [moved] = a.files.splice(0, 1);
      c.files.push(moved);
    }],
    ['a file removed', () => removeFileRecord(c.files[0].id)],
    ['files of one time added to two experiments', () => {
      const at = clock + 1;
      clock += 1;
      a.files.push(file('t1.tif', 1, { addedAt: at }), file('t2.tif', 1, { addedAt: at }));
      c.files.push(file('t3.tif', 1, { addedAt: at }));
      audit('归档文件', '3');
    }],
    ['one of the files of one time removed, another renamed', () => {
      removeFileRecord(a.files.find((x) => x.name === 't1.tif').id);
      c.files.find((x) => x.name === 't3.tif').name = 't3_renamed.tif';
    }],
    ['a file moved to another experiment and its title changed', () => {
      const [moved] = c.files.splice(c.files.findIndex((x) => x.name === 't3_renamed.tif'), 1);
      a.files.push(moved);
      saveRecord(a, { title: 'Blot moved', date: a.date, body: 'z', notes: '', fields: [] });
    }],
    ['an experiment removed', () => removeExperiment(b.id)],
    ['the last file of an experiment removed', () => removeFileRecord(c.files[c.files.length - 1].id)],
  ];
  for (const [what, change] of changes) {
    // Built (keys and orders too) before the change, so that a stale index shows.
    void projectIndex(p()).keys;
    void projectIndex(p()).byDate(-1);
    change();
    assert.deepEqual(indexed(p()), recomputed(p()), what);
    assert.equal(fileCount(p()), recomputed(p()).count, `${what}: file count`);
    for (const needle of ['', 'tif', 'gel', 'renamed', 'alpha', 'a1', 'a2.csv', 'gel_original', 'gamma', 't3', 'tifblot moved', 't1']) {
      const want = plainSearch(p(), needle).map((i) => allFiles(p())[i][0].id);
      assert.deepEqual(ids(dataRows(allFiles(p()), 'all', needle)), want, `${what}: search "${needle}"`);
    }
  }
  assert.equal(fileCount(state.projects[1]), 1, 'another project keeps its own figures');
});

test('a whole new document is indexed afresh', () => {
  const one = exp('Same title', '2026-01-01', { files: [file('x.png', 1, { addedAt: 1 })] });
  setState(doc([project('P', 'C', [one])]));
  assert.equal(dataRows(allFiles(activeProject()), 'all', 'same').length, 1);
  const two = exp('Other title', '2026-01-01', { files: [file('y.png', 2, { addedAt: 2 })] });
  setState(doc([project('P', 'C', [two])]));
  assert.deepEqual(indexed(activeProject()), recomputed(activeProject()));
  assert.equal(dataRows(allFiles(activeProject()), 'all', 'same').length, 0);
});

test('the stat row and the tabs draw from the index after a change', () => {
  const e = exp('Run', '2026-01-01', { files: [file('a.csv', 1048576, { addedAt: 1 })] });
  setState(doc([project('P', 'C', [e])]));
  const p = activeProject();
  assert.match(statsHTML(p), /1\.0 MB/);
  e.files.push(file('b.csv', 1048576, { addedAt: 2 }));
  assert.match(statsHTML(p), /2\.0 MB/);
  saveRecord(e, { title: 'Run', date: '2025-06-01', body: 'b', notes: '', fields: [] });
  createExperiment(p, 'wb', { title: 'Later', date: '2026-06-01' });
  const html = viewHTML(state, { tab: 'exp', cat: 'all', q: '', dropExp: null }, () => '');
  const order = [...html.matchAll(/data-exp="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(order, recomputed(p).newestFirst);
  assert.match(html, /data-tab="data"[^>]*><span>全部数据<\/span><span class="tab-n">2<\/span>/);
});

test('search keys made in slices equal those made at once, also across a rename half-way', () => {
  const exps = Array.from({ length: 30 }, (_, e) => exp(`Run ${e} ÄBC`, '2026-01-01', {
    files: Array.from({ length: 40 }, (_, i) => file(`F_${e}_${i}.TIF`, 1, { addedAt: e * 100 + i })),
  }));
  setState(doc([project('P', 'C', exps)]));
  const p = activeProject();
  const ix = projectIndex(p);
  let slices = 0;
  while (!ix.warmKeys(0)) {
    slices += 1;
    if (slices === 2) saveRecord(exps[29], { title: 'Renamed ÖÜ', date: exps[29].date, body: '', notes: '', fields: [] });
  }
  assert.ok(slices > 2, 'a deadline already passed still makes a slice, not all');
  assert.deepEqual([...projectIndex(p).keys], recomputed(p).keys);
  assert.ok(projectIndex(p).keys.some((k) => k.endsWith('renamed öü')));
});

test('keys compared with their sources in slices stay right across changes made half-way', () => {
  const exps = Array.from({ length: 30 }, (_, e) => exp(`Run ${e}`, '2026-01-01', {
    files: Array.from({ length: 40 }, (_, i) => file(`F_${e}_${i}.tif`, 1, { addedAt: e * 100 + i })),
  }));
  setState(doc([project('P', 'C', exps)]));
  const p = activeProject();
  void projectIndex(p).keys;
  // Changes made between slices of the comparison each one starts: the newest
  // file renamed (compared first), the oldest, a title, an original name.
  const changes = [
    () => { exps[29].files[39].name = 'Newest_renamed.tif'; },
    () => { exps[0].files[0].name = 'Oldest_renamed.tif'; },
    () => saveRecord(exps[15], { title: 'Middle retitled', date: exps[15].date, body: '', notes: '', fields: [] }),
    () => { exps[28].files[3].origName = 'Other_origin.tif'; },
  ];
  audit('改名', 'start');
  let slices = 0;
  while (!projectIndex(p).warmKeys(0)) {
    slices += 1;
    const change = changes[slices - 1];
    if (change) {
      change();
      audit('改名', String(slices));
    }
  }
  assert.ok(slices >= changes.length, 'every change came while a comparison was under way');
  assert.deepEqual([...projectIndex(p).keys], recomputed(p).keys);
  for (const needle of ['newest_renamed', 'f_29_39', 'oldest_renamed', 'f_0_0.', 'middle retitled', 'run 15', 'other_origin']) {
    assert.deepEqual(ids(dataRows(allFiles(p), 'all', needle)), plainSearch(p, needle).map((i) => allFiles(p)[i][0].id), needle);
  }
});

test('the experiments tab draws its figures without gathering the file pairs; every tab shows the same figures', () => {
  // Equal times (the first gathered counts as the newest), files without a
  // time or a numeric size, an experiment without files.
  const at = (t) => ({ addedAt: t });
  const cases = [
    ['no files', [[]]],
    ['equal newest times', [[file('a.csv', 10, at(5)), file('b.csv', 20, at(9))], [file('c.csv', 30, at(9))]]],
    ['no times, a size missing', [[file('a.csv', undefined, at(undefined)), file('b.csv', 2048, at(0))]]],
    ['the newest last of many', [[file('a.csv', 1, at(1)), file('b.csv', 1, at(2))], [], [file('c.csv', 1, at(86400000 * 400))]]],
  ];
  for (const [what, lists] of cases) {
    const p = project('P', 'C', lists.map((files, i) => exp(`Run ${i}`, `2026-01-0${i + 1}`, { files })));
    setState(doc([p]));
    const stats = (tab) => viewHTML(state, { tab, cat: 'all', q: '', dropExp: null }, () => '').match(/<div class="stats">.*?<\/div><\/div><\/div>/)[0];
    const exps = stats('exp');
    assert.equal(projectIndex(p).pairList, null, `${what}: pairs gathered for the experiments tab`);
    for (const tab of ['data', 'record']) assert.equal(stats(tab), exps, `${what}: figures of the ${tab} tab`);
    assert.deepEqual(indexed(p), recomputed(p), what);
  }
});
