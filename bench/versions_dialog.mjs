// Opening the versions dialog of an experiment edited 5,000 times, against one
// edited 30 times, in the real program, timed in the same interleaved rounds.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session node bench/versions_dialog.mjs
//   (PELLUM_BINARY picks the build, BENCH_RUNS the rounds, BENCH_VERSIONS the large count)
//
// Both records are a body of about 3 KB with three fields; each version
// changes a few words of the body or one field, as a day's editing does. For
// each round it times, with style and layout forced: opening the dialog, and
// opening the restore question of the oldest version (which reads every
// version back from the newest). It also prints how large the 5,000 versions
// are as the document stores them, against the same versions each held whole.
import { launch } from '../tests/e2e/lib/app.mjs';
import { BOOTED } from './workspace_gen.mjs';
import { pushVersion, recordState } from '../web/app/src/model/versions.js';

const RUNS = Number(process.env.BENCH_RUNS || 7);
const LARGE = Number(process.env.BENCH_VERSIONS || 5000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const PARAGRAPH = '样品：6 组转染后 48 h 全细胞裂解液，BCA 定量后上样 20 μg。条件：10% SDS-PAGE，80 V 30 min + 120 V 60 min；湿转 100 V 90 min。';

function edited(id, count) {
  const e = {
    id, typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title: `版本 ${count}`, date: '2026-11-13',
    fields: [['样品数', '6'], ['抗体', 'GAPDH / FLAG'], ['曝光时间', '30s']],
    notes: '上样 20μg', body: Array.from({ length: 12 }, () => PARAGRAPH).join('\n'), versions: [], createdAt: Date.UTC(2026, 0, 1), files: [],
  };
  const whole = [];
  const by = { name: '李明', host: 'lab-pc', inst: 'w-abcdefghijklmnopqr' };
  for (let i = 0; i < count; i += 1) {
    whole.push({ id: `v${i}`, ts: Date.UTC(2026, 0, 1) + i * 60000, by, ...recordState(e, 'experiment') });
    pushVersion(e, 'experiment', { id: `${id}-v${i}`, ts: Date.UTC(2026, 0, 1) + i * 60000, by });
    if (i % 3 === 2) e.fields[2] = ['曝光时间', `${30 + (i % 40)}s`];
    else {
      const at = (i * 37) % (e.body.length - 10);
      e.body = `${e.body.slice(0, at)}第${i}次${e.body.slice(at + 3)}`;
    }
  }
  return { e, stored: JSON.stringify(e.versions).length, whole: JSON.stringify(whole).length };
}

const small = edited('e-bench-30', 30);
const large = edited('e-bench-large', LARGE);

const app = await launch();
try {
  await app.session.waitFor(BOOTED, { timeout: 30000 });
  await app.session.request('POST', '/timeouts', { script: 900000 });
  await app.session.execute(
    `const lab = window.pellumLab;
     const p = lab.state.projects.find((x) => x.id === lab.state.activeId) || lab.state.projects[0];
     lab.state.activeId = p.id;
     p.experiments.push(JSON.parse(arguments[0]), JSON.parse(arguments[1]));
     lab.ui.tab = 'exp';
     lab.render();`,
    JSON.stringify(small.e), JSON.stringify(large.e));
  const figures = await app.session.executeAsync(
    `const [ids, runs] = [a[0], a[1]];
     const lab = window.pellumLab;
     const settle = () => { void document.body.getBoundingClientRect(); };
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     const time = (fn) => { const t0 = performance.now(); fn(); settle(); return performance.now() - t0; };
     const button = (id) => lab.drawUntil((view) => view.querySelector('[data-vers-exp="' + id + '"]'));
     const out = {};
     for (const id of ids) out[id] = { open: [], oldest: [] };
     for (let r = 0; r < runs; r += 1) {
       for (const id of (r % 2 ? [...ids].reverse() : ids)) {
         out[id].open.push(time(() => button(id).click()));
         const e = lab.state.projects.flatMap((p) => p.experiments).find((x) => x.id === id);
         const oldest = e.versions[0].id;
         // The oldest version's restore button, reached by paging down.
         out[id].oldest.push(time(() => {
           let btn;
           while (!(btn = document.querySelector('#modalBody [data-restore="' + oldest + '"]'))) document.querySelector('#modalBody [data-ver-more]').click();
           btn.click();
         }));
         document.querySelector('#modalRoot .modal-x').click();
         await frame();
       }
     }
     return out;`,
    [small.e.id, large.e.id], RUNS);
  const [a, b] = [figures[small.e.id], figures[large.e.id]];
  const row = (label, xs, ys) => console.log(`${label.padEnd(40)} ${median(xs).toFixed(1).padStart(8)} ${median(ys).toFixed(1).padStart(8)} ${(median(ys) / Math.max(median(xs), 0.1)).toFixed(2).padStart(8)}`);
  console.log(`interface language: ${await app.session.execute('return window.pellumPage.i18n.lang;')}`);
  console.log(`${'median ms, layout included'.padEnd(40)} ${'30'.padStart(8)} ${String(LARGE).padStart(8)} ${'ratio'.padStart(8)}`);
  row('open the versions dialog', a.open, b.open);
  row('page to the oldest and ask to restore it', a.oldest, b.oldest);
  console.log(`${LARGE} versions as stored: ${(large.stored / 1024).toFixed(0)} KiB; each held whole: ${(large.whole / 1024).toFixed(0)} KiB (${(large.whole / large.stored).toFixed(1)}×)`);
} finally {
  await app.stop();
  app.cleanup();
}
