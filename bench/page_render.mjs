// Page figures at lab scale, measured inside the real program: for an active
// project of 1,000, 10,000 and 50,000 files, the time from a change to the next
// painted frame (requestAnimationFrame after the change, then the frame after
// it), the keystroke handler alone, and the longest freeze of the page thread
// caused by one save through the store's public save (persist, then flush): of
// an edit marked as the editor marks it, and of the whole document. Two rows
// give the measure's own floor: no change at all, and one pixel changed.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/page_render.mjs
//
// The processor time the web process and the window's process spend per change
// (read from /proc around a run of changes, each followed by its painted frame)
// follows each table: unlike the frame times it hardly moves with the machine's
// other load, so it compares builds on a shared machine.
//
// PELLUM_BINARY picks the build; BENCH_RUNS (15) the runs per figure;
// BENCH_SIZES (1000,10000,50000) the file counts. Figures vary with the
// machine's load: run it on an otherwise idle machine.
import os from 'node:os';

import { launch } from '../tests/e2e/lib/app.mjs';
import { processorTimes } from './process_cpu.mjs';
import { putBenchWorkspace } from './workspace_gen.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 15);
const SIZES = (process.env.BENCH_SIZES || '1000,10000,50000').split(',').map(Number);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

// Runs in the page: every figure for the workspace in place.
async function measure(runs) {
  const lab = window.pellumLab;
  const view = document.getElementById('view');
  const box = document.getElementById('searchInput');
  const idle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
  const res = { order: [], parts: {} };
  const mid = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // A row's figures; with `split` (a timeFrames result), where its time went.
  const put = (k, v, split = null) => {
    res[k] = v;
    res.order.push(k);
    if (split) res.parts[k] = { handler: mid(split.handler), layout: mid(split.layout) };
  };
  // Time from `change` to the next painted frame, of `change` alone, and of
  // the style and layout it leaves to do (forced right after it; what remains
  // of the frame is painting and waiting for it). `settle` runs untimed after
  // each run.
  const timeFrames = async (change, settle = null) => {
    const frame = [];
    const handler = [];
    const layout = [];
    for (let i = 0; i < runs; i += 1) {
      await idle();
      const t0 = performance.now();
      change(i);
      const t1 = performance.now();
      handler.push(t1 - t0);
      void document.documentElement.offsetHeight;
      layout.push(performance.now() - t1);
      frame.push((await painted()) - t0);
      if (settle) await settle();
    }
    return { frame, handler, layout };
  };

  lab.ui.q = '';
  box.value = '';
  lab.ui.cat = 'all';
  lab.ui.tab = 'data';
  lab.render();
  view.scrollTop = 0;
  // What the measure itself costs: no change at all, and the smallest change
  // there is (one pixel's colour), so the rows below read against their floor.
  put('nothing changed -> painted (the measure alone)', (await timeFrames(() => {})).frame);
  const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
  document.body.append(dot);
  put('one pixel changed -> painted', (await timeFrames((i) => {
    dot.style.background = i % 2 ? 'transparent' : '#808080';
  })).frame);
  dot.remove();
  const keys = ['t', 'tr', 'tif', 'sample_1', 'sample_12', 'csv', ''];
  const typed = await timeFrames((i) => {
    box.value = keys[i % keys.length];
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
  put('search keystroke -> painted, data tab', typed.frame, typed);
  put('keystroke handler alone, data tab', typed.handler);
  box.value = '';
  box.dispatchEvent(new Event('input', { bubbles: true }));

  // The first keystroke after a change the page records, typed one task after
  // the redraw the change made (before the page had frames to catch up in): a
  // letter most files hold and a text none holds (every file searched).
  const project0 = lab.state.projects.find((p) => p.id === lab.state.activeId);
  const target = [...project0.experiments].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0))[0];
  const title0 = target.title;
  const typeAfter = async (change, needle) => {
    const frame = [];
    const handler = [];
    for (let i = 0; i < runs; i += 1) {
      box.value = '';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await lab.flush();
      await idle();
      change(i);
      lab.persist(target);
      lab.render();
      await new Promise((r) => setTimeout(r, 0));
      const t0 = performance.now();
      box.value = needle;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      handler.push(performance.now() - t0);
      frame.push((await painted()) - t0);
    }
    return { frame, handler };
  };
  const retitle = (i) => { target.title = `${title0}${i % 2 ? '' : ' ·'}`; };
  let extra = null;
  const addOrRemoveFile = () => {
    if (extra) {
      target.files.splice(target.files.indexOf(extra), 1);
      extra = null;
    } else {
      extra = { ...target.files[0], id: `f_bench_extra`, name: 'added_file.csv', origName: 'added.csv', addedAt: Date.now() };
      target.files.push(extra);
    }
  };
  for (const [what, change] of [['an edit', retitle], ['a file added or removed', addOrRemoveFile]]) {
    for (const [kind, needle] of [['a common letter', 's'], ['no match', 'zq']]) {
      const first = await typeAfter(change, needle);
      put(`first keystroke after ${what}, ${kind} -> painted`, first.frame);
      put(`first keystroke after ${what}, ${kind}: handler`, first.handler);
    }
  }
  target.title = title0;
  if (extra) addOrRemoveFile();
  lab.persist(target);
  await lab.flush();
  box.value = '';
  box.dispatchEvent(new Event('input', { bubbles: true }));

  for (const tab of ['data', 'exp']) {
    lab.ui.tab = tab;
    lab.renderView();
    view.scrollTop = 0;
    await idle();
    const scrolled = await timeFrames(() => { view.scrollTop += 200; });
    put(`scroll 200 px -> painted, ${tab === 'data' ? 'data tab' : 'experiments tab'}`, scrolled.frame, scrolled);
    view.scrollTop = 0;
  }

  lab.ui.tab = 'data';
  lab.renderView();
  const switched = await timeFrames((i) => {
    const to = i % 2 ? 'data' : 'exp';
    document.querySelector(`#view [data-tab="${to}"]`).click();
  });
  put('tab switch data <-> experiments -> painted', switched.frame, switched);

  lab.ui.tab = 'exp';
  lab.render();
  const project = lab.state.projects.find((p) => p.id === lab.state.activeId);
  const newest = [...project.experiments].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0))[0];
  const title = newest.title;
  const edited = await timeFrames((i) => {
    newest.title = `${title}${i % 2 ? '' : ' ·'}`;
    lab.render();
  });
  newest.title = title;
  put('experiments tab redraw after an edit -> painted', edited.frame, edited);
  // The same edit recorded as the editor records it (the document notes a change).
  const recorded = await timeFrames((i) => {
    newest.title = `${title}${i % 2 ? '' : ' ·'}`;
    lab.persist(newest);
    lab.render();
  }, () => lab.flush());
  newest.title = title;
  lab.persist(newest);
  await lab.flush();
  put('experiments tab redraw after a recorded edit -> painted', recorded.frame, recorded);
  const again = await timeFrames(() => lab.render());
  put('experiments tab redraw, nothing changed -> painted', again.frame, again);

  // The longest gap between turns of the page's event loop while one edit is
  // saved: marked as the editor marks it (the experiment), and unmarked (a save
  // of the whole document, as after restoring the sample or a verification).
  const saveFreezes = async (mark) => {
    const freezes = [];
    for (let i = 0; i < runs; i += 1) {
      await lab.flush();
      await idle();
      let last = performance.now();
      let worst = 0;
      let on = true;
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        const t = performance.now();
        worst = Math.max(worst, t - last);
        last = t;
        if (on) ch.port2.postMessage(0);
      };
      ch.port2.postMessage(0);
      await new Promise((r) => setTimeout(r, 0));
      last = performance.now();
      worst = 0;
      newest.title = `${title}${i % 2 ? '' : ' ·'}`;
      lab.persist(...mark);
      await lab.flush();
      await new Promise((r) => setTimeout(r, 0));
      on = false;
      worst = Math.max(worst, performance.now() - last);
      ch.port1.close();
      freezes.push(worst);
    }
    newest.title = title;
    lab.persist();
    await lab.flush();
    return freezes;
  };
  put('longest page freeze of one edit\'s save', await saveFreezes([newest]));
  put('longest page freeze of one save, whole document', await saveFreezes([]));
  res.size = JSON.stringify(lab.state).length;
  return res;
}

// Runs in the page: `runs` changes of one kind, each waited for until painted.
async function changeRuns(kind, runs) {
  const lab = window.pellumLab;
  const view = document.getElementById('view');
  const box = document.getElementById('searchInput');
  const idle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const project = lab.state.projects.find((p) => p.id === lab.state.activeId);
  const newest = [...project.experiments].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0))[0];
  const title = newest.title;
  const keys = ['t', 'tr', 'tif', 'sample_1', 'sample_12', 'csv', ''];
  const type = (q) => { box.value = q; box.dispatchEvent(new Event('input', { bubbles: true })); };
  const kinds = {
    nothing: ['data', () => {}],
    search: ['data', (i) => type(keys[i % keys.length])],
    'scroll-data': ['data', () => { view.scrollTop += 200; }],
    'scroll-exp': ['exp', () => { view.scrollTop += 200; }],
    edit: ['exp', (i) => { newest.title = `${title}${i % 2 ? '' : ' ·'}`; lab.render(); }],
  };
  const [tab, change] = kinds[kind];
  type('');
  lab.ui.tab = tab;
  lab.render();
  view.scrollTop = 0;
  await idle();
  for (let i = 0; i < runs; i += 1) {
    await idle();
    change(i);
    await painted();
  }
  newest.title = title;
  type('');
  view.scrollTop = 0;
  lab.render();
  await idle();
  return true;
}

const CPU_RUNS = Number(process.env.BENCH_CPU_RUNS || 60);

for (const files of SIZES) {
  const app = await launch();
  try {
    await putBenchWorkspace(app, files);
    const figures = await app.session.executeAsync(`${measure.toString()}
      return measure(a[0]);`, RUNS);
    console.log(`\nactive project with ${files.toLocaleString('en')} files; document ${(figures.size / 1048576).toFixed(2)} MB as JSON; ${RUNS} runs, median (max); load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
    for (const name of figures.order) {
      const xs = figures[name];
      const split = figures.parts[name];
      const where = split ? `  handler ${ms(split.handler)}, style+layout ${ms(split.layout)}` : '';
      console.log(`${name.padEnd(72)} ${ms(median(xs)).padStart(10)}  (${ms(Math.max(...xs))})${where}`);
    }
    const group = app.driver.pid;
    console.log(`processor time per change and its painted frame, ${CPU_RUNS} runs: web process / window process`);
    for (const [kind, label] of [['nothing', 'no change (a frame waited for, then two)'], ['search', 'search keystroke, data tab'],
      ['scroll-data', 'scroll 200 px, data tab'], ['scroll-exp', 'scroll 200 px, experiments tab'], ['edit', 'experiments tab redraw after an edit']]) {
      const before = processorTimes(group);
      await app.session.executeAsync(`${changeRuns.toString()}
        return changeRuns(a[0], a[1]);`, kind, CPU_RUNS);
      const spent = processorTimes(group);
      const per = (k) => ms((spent[k] - before[k]) / CPU_RUNS);
      console.log(`  ${label.padEnd(70)} ${per('web').padStart(10)} / ${per('window')}`);
    }
  } finally {
    await app.stop();
    app.cleanup();
  }
}
