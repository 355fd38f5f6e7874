// What a scroll and a search keystroke cost by what the web view repaints for
// them, in the real program: the processor time of the web process and of the
// window's process per change and its painted frame, and the time to that
// frame. The page is drawn in software, where that cost follows the repainted
// area; each row changes one thing against the page as it ships.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/repaint_area.mjs
//
// Scrolling: the view scrolled by 20 px and by 200 px, and the same with the
// document scrolling the view's content instead of the view box (rail and top
// bar fixed; and with neither, nor a scroll bar). Where the engine moved the
// pixels it already has, a 20 px step would repaint a tenth of a 200 px one.
//
// Search keystroke: its parts apart and together (the table redrawn for the
// new search; the search box's text; both, as a keystroke does), and both with
// the box placed over the table. Two damaged places in one frame are painted as
// the one rectangle around them.
//
// The style sheets that move things are changes made for the measure only:
// they are added to the running page, never to the program.
//
// PELLUM_BINARY picks the build; BENCH_FILES (4000) the active project's
// files; BENCH_RUNS (40) the changes per row; BENCH_ROUNDS (2) how often the
// rows are taken, interleaved.
import os from 'node:os';

import { launch } from '../tests/e2e/lib/app.mjs';
import { median } from './app_starts.mjs';
import { processorTimes } from './process_cpu.mjs';
import { putBenchWorkspace } from './workspace_gen.mjs';

const FILES = Number(process.env.BENCH_FILES || 4000);
const RUNS = Number(process.env.BENCH_RUNS || 40);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 2);

// The document scrolls the view's content: the page keeps its look, with the
// rail and the top bar (made opaque, as it shows over the page) held in place.
const DOCUMENT_SCROLLS = `
html, body { height: auto; }
body { overflow: visible; }
.app { display: block; height: auto; overflow: visible; }
.rail { position: fixed; top: 0; left: 0; bottom: 0; width: 258px; }
.main { display: block; height: auto; margin-left: 258px; }
.topbar { position: fixed; top: 0; left: 258px; right: 0; background: var(--panel); }
.view { overflow: visible; padding-top: 80px; }`;
// The same with nothing held in place and no scroll bar.
const DOCUMENT_ONLY = `
html::-webkit-scrollbar { display: none; width: 0; }
html, body { height: auto; }
body { overflow: visible; }
.app { display: block; height: auto; overflow: visible; }
.rail, .topbar { display: none; }
.main { display: block; height: auto; margin-left: 258px; }
.view { overflow: visible; }`;
const BOX_OVER_TABLE = '.rail-search { position: fixed; top: 100px; left: 1000px; width: 180px; z-index: 9; }';

const SCROLLS = [
  ['view box, 20 px', '', 20],
  ['view box, 200 px', '', 200],
  ['document, rail and top bar fixed, 20 px', DOCUMENT_SCROLLS, 20],
  ['document, rail and top bar fixed, 200 px', DOCUMENT_SCROLLS, 200],
  ['document alone, no scroll bar, 20 px', DOCUMENT_ONLY, 20],
  ['document alone, no scroll bar, 200 px', DOCUMENT_ONLY, 200],
];
const KEYSTROKES = [
  ['nothing changed (the measure alone)', '', 'nothing'],
  ['table redrawn for the new search alone', '', 'table'],
  ['search box text alone', '', 'box'],
  ['table and search box (a keystroke)', '', 'both'],
  ['a keystroke as typed (input event)', '', 'typed'],
  ['table and search box, the box over the table', BOX_OVER_TABLE, 'both'],
];

// Runs in the page: the view as a row needs it (`css` added, the data tab
// drawn, scrolled to the top); `css` null puts the page back as it ships.
async function prepare(kind, css) {
  const lab = window.pellumLab;
  const view = document.getElementById('view');
  const box = document.getElementById('searchInput');
  let sheet = document.getElementById('measure-only');
  if (!sheet) {
    sheet = document.createElement('style');
    sheet.id = 'measure-only';
    document.head.append(sheet);
  }
  sheet.textContent = css || '';
  box.value = '';
  box.dispatchEvent(new Event('input', { bubbles: true }));
  lab.ui.tab = 'data';
  lab.render();
  // Every row drawn before scrolling, so that no scroll appends rows: what is
  // left is repainting.
  if (kind === 'scroll') lab.drawUntil(() => null);
  view.scrollTop = 0;
  document.scrollingElement.scrollTop = 0;
  // Thirty frames for the work a redraw leaves behind (search keys made in
  // slices, elements let go) to end before the next row is measured.
  for (let i = 0; i < 30; i += 1) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return true;
}

// Runs in the page: `runs` changes of one kind, each waited for until painted;
// returns the times to the painted frame.
async function changes(kind, step, runs) {
  const lab = window.pellumLab;
  const view = document.getElementById('view');
  const box = document.getElementById('searchInput');
  const idle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
  const keys = ['t', 'tr', 'tif', 'sample_1', 'sample_12', 'csv', ''];
  const scroller = getComputedStyle(view).overflowY === 'visible' ? document.scrollingElement : view;
  const change = {
    scroll: () => { scroller.scrollTop += step; },
    nothing: () => {},
    table: (i) => { lab.ui.q = keys[i % keys.length]; lab.renderView(); },
    box: (i) => { box.value = keys[i % keys.length]; },
    both: (i) => { box.value = keys[i % keys.length]; lab.ui.q = box.value; lab.renderView(); },
    typed: (i) => { box.value = keys[i % keys.length]; box.dispatchEvent(new Event('input', { bubbles: true })); },
  }[kind];
  const frames = [];
  for (let i = 0; i < runs; i += 1) {
    await idle();
    const t0 = performance.now();
    change(i);
    frames.push((await painted()) - t0);
  }
  return frames;
}

const ms = (x) => `${x.toFixed(1)} ms`;

const app = await launch();
try {
  await putBenchWorkspace(app, FILES);
  const size = await app.session.execute('return `${innerWidth}x${innerHeight}`;');
  const rows = [...SCROLLS.map(([label, css, step]) => [`scroll: ${label}`, 'scroll', css, step]),
    ...KEYSTROKES.map(([label, css, kind]) => [`search: ${label}`, kind, css, 0])];
  const seen = new Map(rows.map(([label]) => [label, { frames: [], web: [], window: [] }]));
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [label, kind, css, step] of rows) {
      await app.session.executeAsync(`${prepare.toString()}
        return prepare(a[0], a[1]);`, kind, css);
      const before = processorTimes(app.driver.pid);
      const frames = await app.session.executeAsync(`${changes.toString()}
        return changes(a[0], a[1], a[2]);`, kind, step, RUNS);
      const after = processorTimes(app.driver.pid);
      await app.session.executeAsync(`${prepare.toString()}
        return prepare(a[0], null);`, kind);
      const row = seen.get(label);
      row.frames.push(...frames);
      row.web.push((after.web - before.web) / RUNS);
      row.window.push((after.window - before.window) / RUNS);
    }
  }
  console.log(`\nactive project with ${FILES.toLocaleString('en')} files (every row drawn for the scrolls); view ${size}; ${ROUNDS} rounds of ${RUNS} changes; load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  console.log(`${''.padEnd(70)} ${'painted'.padStart(10)}   processor per change, web / window (each round)`);
  for (const [label, { frames, web, window }] of seen) {
    const cpu = web.map((w, i) => `${w.toFixed(1)} / ${window[i].toFixed(1)}`).join(', ');
    console.log(`${label.padEnd(70)} ${ms(median(frames)).padStart(10)}   ${cpu} ms`);
  }
} finally {
  await app.stop();
  app.cleanup();
}
