// How long the page takes to build the export documents of a large project
// before it hands them to the host (the click holds the page meanwhile): the
// PDF blocks, the HTML .doc and .xls, the .docx (packed in the page, images
// left out here: they come from the host's previews) and the .xlsx sheets.
//
//   node bench/page_exports.mjs
//
// 200 experiments, each with a 2,000-character Chinese body in 10 paragraphs,
// three fields and 10 files; median of BENCH_RUNS builds, Chinese and English.
import { performance } from 'node:perf_hooks';

import { pdfBlocks, docHTML, xlsHTML } from '../web/app/src/exchange/exports.js';
import { docxBytes } from '../web/app/src/exchange/docx_export.js';
import { xlsxSheets } from '../web/app/src/exchange/xlsx_export.js';
import { loadTranslator, setTranslator } from '../tests/web/support/i18n_env.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 15);
const PARA = '样品经裂解后定量上样，电泳转膜封闭孵育一抗二抗并曝光，记录条带灰度与背景，'.repeat(5).slice(0, 200);

function bigProject() {
  const t0 = Date.UTC(2026, 0, 1);
  const experiments = [];
  for (let e = 0; e < 200; e += 1) {
    const date = new Date(t0 + (e % 120) * 86400000).toISOString().slice(0, 10);
    const files = [];
    for (let f = 0; f < 10; f += 1) {
      files.push({ id: `f${e}_${f}`, name: `BN-001_WB_${date.replace(/-/g, '')}_${String(f + 1).padStart(2, '0')}.png`,
        origName: `gel_${e}_${f}.png`, size: 1000 + e * 7919 + f * 104729, cat: 'img', ext: 'png', addedAt: t0 + e * 1000, hash: '', dup: false });
    }
    experiments.push({ id: `e${e}`, typeKey: 'wb', typeName: 'Western Blot', code: 'WB', title: `实验 ${e + 1}`, date,
      fields: [['样品数', '6'], ['抗体', 'GAPDH'], ['曝光时间', '30s']], notes: '铺板 60%，24 h 观察。',
      body: Array.from({ length: 10 }, () => PARA).join('\n\n'), versions: [], createdAt: t0 + e, files });
  }
  return { id: 'p1', code: 'BN-001', name: '大型课题', owner: '周', goal: '基准', color: '#0fa3a0', createdAt: t0, experiments };
}

function median(fn) {
  const times = [];
  let out;
  for (let i = 0; i < RUNS; i += 1) {
    const start = performance.now();
    out = fn();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { ms: times[Math.floor(times.length / 2)], out };
}

const project = bigProject();
for (const lang of ['zh', 'en']) {
  setTranslator(loadTranslator({ stored: { 'pellum-lab:lang': lang } }).i18n);
  const pdf = median(() => pdfBlocks(project));
  const word = median(() => docHTML(project));
  const excel = median(() => xlsHTML(project));
  const kb = (s) => (Buffer.byteLength(s, 'utf8') / 1024).toFixed(0);
  const sheets = median(() => xlsxSheets(project));
  const docx = [];
  let packed = '';
  for (let i = 0; i < Math.min(RUNS, 5); i += 1) {
    const start = performance.now();
    packed = await docxBytes(pdf.out, { title: 'bench' });
    docx.push(performance.now() - start);
  }
  docx.sort((a, b) => a - b);
  console.log(`${lang}: .docx from the blocks ${docx[Math.floor(docx.length / 2)].toFixed(0)} ms (${(packed.length * 0.75 / 1024).toFixed(0)} KB, no images)`
    + ` · xlsxSheets ${sheets.ms.toFixed(1)} ms (${kb(JSON.stringify(sheets.out))} KB as JSON)`);
  console.log(`${lang}: pdfBlocks ${pdf.ms.toFixed(1)} ms (${pdf.out.length} blocks, ${kb(JSON.stringify(pdf.out))} KB as JSON)`
    + ` · docHTML ${word.ms.toFixed(1)} ms (${kb(word.out)} KB) · xlsHTML ${excel.ms.toFixed(1)} ms (${kb(excel.out)} KB)`);
}
