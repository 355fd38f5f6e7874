// Drawing time against the length of one unbroken text, inside the real program.
//
//   xvfb-run -a node bench/long_text_render.mjs      (PELLUM_BINARY picks the build)
//
// One experiment whose three field values, title and record body (or those
// named in BENCH_PARTS) are each a run of N characters without a space, for N = 25, 50, 100 and 200 thousand. Prints
// the median time of a full redraw of the experiments tab and of the record tab,
// and of opening the record editor, each with style and layout forced, so they
// include what the web view does before the next frame. A time that grows by
// much more than 2× from one size to the next grows faster than the text.
import { launch } from '../tests/e2e/lib/app.mjs';
import { BOOTED } from './workspace_gen.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const SIZES = [25000, 50000, 100000, 200000];
// Which texts are long: any of fields, title, body (BENCH_PARTS=fields,title,body).
const PARTS = (process.env.BENCH_PARTS || 'fields,title,body').split(',');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await launch();
try {
  await app.session.waitFor(BOOTED, { timeout: 30000 });
  await app.session.request('POST', '/timeouts', { script: 900000 });
  const rows = [];
  for (const n of SIZES) {
    const figures = await app.session.executeAsync(
      `const n = a[0]; const runs = a[1];
       const long = (c) => c.repeat(n);
       const lab = window.pellumLab;
       const p = lab.state.projects[0];
       const e = p.experiments[0];
       const parts = a[2];
       if (parts.includes('fields')) e.fields = e.fields.map(([label], i) => [label, long('ABCDEFGH'[i])]);
       if (parts.includes('title')) e.title = long('T');
       if (parts.includes('body')) e.body = long('b');
       const view = document.getElementById('view');
       const time = (fn) => { const t0 = performance.now(); fn(); void view.offsetHeight; void document.body.getBoundingClientRect(); return performance.now() - t0; };
       const out = { exp: [], record: [], editor: [] };
       for (let i = 0; i < runs; i += 1) {
         lab.ui.tab = 'exp'; out.exp.push(time(() => lab.render()));
         lab.ui.tab = 'record'; out.record.push(time(() => lab.render()));
         lab.ui.tab = 'exp'; lab.render();
         out.editor.push(time(() => document.querySelector('#view [data-edit-exp="' + e.id + '"]').click()));
         document.querySelector('#modalRoot .modal-x').click();
         await new Promise((r) => requestAnimationFrame(() => r()));
       }
       return out;`,
      n, RUNS, PARTS);
    rows.push([n, median(figures.exp), median(figures.record), median(figures.editor)]);
  }
  console.log('characters   experiments tab   record tab   editor   (median ms, layout included)');
  for (const [n, ...t] of rows) console.log(`${String(n).padStart(10)}   ${t.map((x) => x.toFixed(1).padStart(15)).join('')}`);
  for (let i = 1; i < rows.length; i += 1) {
    const growth = rows[i].slice(1).map((t, k) => (t / Math.max(rows[i - 1][k + 1], 0.1)).toFixed(2));
    console.log(`growth ${rows[i - 1][0]} → ${rows[i][0]}: ${growth.join(' / ')} (2.00 is linear)`);
  }
} finally {
  await app.stop();
  app.cleanup();
}
