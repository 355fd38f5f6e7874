// The full-text index: query time at 50,000 archived files (host time, median),
// indexing speed against `pdftotext` over the same PDFs in the same interleaved
// rounds, and the index's size against the text it holds.
//
//   node bench/search.mjs
//   (PELLUM_CMD picks the command harness, default build-bench/pellum-lab-cmd,
//    else build-test/; BENCH_FILES the text files, BENCH_PDFS and BENCH_PAGES
//    the PDFs, BENCH_RUNS the rounds)
//
// The corpus is generated: BENCH_FILES small text files (about 1 KB of words
// each, Chinese and English, one rare lot number in every hundredth) with
// their names as record items, plus BENCH_PDFS PDFs of BENCH_PAGES pages of
// English text (about 3 KB a page) written here with the standard Helvetica
// font. The default PDFs hold some 30 MB of text, not the 2 GB a large
// archive may; BENCH_PDFS=2000 comes near that.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const CMD = process.env.PELLUM_CMD
  || [path.join(repo, 'build-bench', 'pellum-lab-cmd'), path.join(repo, 'build-test', 'pellum-lab-cmd')].find((p) => fs.existsSync(p));
const FILES = Number(process.env.BENCH_FILES || 50000);
const PDFS = Number(process.env.BENCH_PDFS || 200);
const PAGES = Number(process.env.BENCH_PAGES || 50);
const RUNS = Number(process.env.BENCH_RUNS || 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-search-bench-'));
const env = { ...process.env, XDG_DATA_HOME: path.join(dir, 'profile') };
process.on('exit', () => { if (!process.env.BENCH_KEEP) fs.rmSync(dir, { recursive: true, force: true }); });

let seed = 7;
const rand = () => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
};
const EN = 'cell lysate antibody western blot transfection plasmid primer buffer gel band ratio passage medium serum dilution incubation wash membrane'.split(' ');
const ZH = '细胞 裂解液 抗体 转染 质粒 引物 缓冲液 凝胶 条带 传代 培养基 血清 稀释 孵育 洗涤 封闭'.split(' ');
const words = (n, list) => Array.from({ length: n }, () => list[Math.floor(rand() * list.length)]).join(' ');

// A PDF of `pages` pages of text lines in Helvetica, written by its published format.
function pdf(file, pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids = [];
  const pagesId = objects.length + 1 + pages * 2;
  for (let p = 0; p < pages; p += 1) {
    const lines = Array.from({ length: 45 }, () => words(9, EN));
    const text = lines.map((l, i) => `${i ? 'T* ' : ''}(${l}) Tj`).join('\n');
    const stream = `BT /F1 9 Tf 11 TL 40 800 Td\n${text}\nET`;
    const content = add(`<< /Length ${Buffer.byteLength(stream)} >>\nstream\n${stream}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${pagesId} 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  add(`<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${pages} >>`);
  const catalog = add(`<< /Type /Catalog /Pages ${pagesId} 0 R >>`);
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  fs.writeFileSync(file, out);
}

function cmd(name, args) {
  const r = spawnSync(CMD, [name, '-'], { env, input: JSON.stringify(args), maxBuffer: 1 << 28, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${name}: ${r.stdout}${r.stderr}`);
  return JSON.parse(r.stdout).value;
}

// Where the host keeps a root's index (core/search/search_index.cpp): FNV-1a of the root.
function indexFileOf(root) {
  let h = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(root)) h = BigInt.asUintN(64, (h ^ BigInt(byte)) * 0x100000001b3n);
  return path.join(env.XDG_DATA_HOME, 'com.pellumlab.desktop', 'search', `${h.toString(16).padStart(16, '0')}.sqlite`);
}

const time = (fn) => {
  const t = process.hrtime.bigint();
  const v = fn();
  return [Number(process.hrtime.bigint() - t) / 1e6, v];
};

console.log(`harness: ${CMD}`);
const pdfDir = path.join(dir, 'pdfs');
fs.mkdirSync(pdfDir);
const pdfPaths = [];
for (let i = 0; i < PDFS; i += 1) {
  const f = path.join(pdfDir, `TR_WB_20261113_${String(i + 1).padStart(4, '0')}.pdf`);
  pdf(f, PAGES);
  pdfPaths.push(f);
}
const pdfBytes = pdfPaths.reduce((n, f) => n + fs.statSync(f).size, 0);
console.log(`${PDFS} PDFs of ${PAGES} pages, ${(pdfBytes / 1048576).toFixed(1)} MB`);

// Indexing against pdftotext, interleaved; each index round starts empty.
const pdfItems = pdfPaths.map((p, i) => ({ key: `c:pdf${i}`, kind: 'content', project: 'p', path: p, fileKind: 'doc' }));
const anchor = [];
const ours = [];
let pdfText = 0;
for (let r = 0; r < RUNS; r += 1) {
  const [a] = time(() => {
    pdfText = 0;
    for (const p of pdfPaths) pdfText += execFileSync('pdftotext', ['-q', p, '-'], { maxBuffer: 1 << 28 }).length;
  });
  anchor.push(a);
  const root = path.join(dir, `pdfroot${r}`);
  const [b, answer] = time(() => cmd('search_update', { root, full: true, items: pdfItems }));
  if (answer.failed.length) throw new Error(JSON.stringify(answer.failed.slice(0, 3)));
  ours.push(b);
}
const [a, b] = [median(anchor), median(ours)];
console.log(`pdftotext: ${a.toFixed(0)} ms for ${(pdfText / 1048576).toFixed(1)} MB of text; index: ${b.toFixed(0)} ms`);
console.log(`indexing speed / pdftotext speed: ${(a / b).toFixed(2)}`);

// 50,000 files: their text read from disk and their names as record items.
const filesDir = path.join(dir, 'files');
fs.mkdirSync(filesDir);
const root = path.join(dir, 'root');
const items = [];
for (let i = 0; i < FILES; i += 1) {
  const name = `TR-2026-${String(i % 97).padStart(3, '0')}_WB_20261113_${String(i).padStart(5, '0')}.txt`;
  const f = path.join(filesDir, name);
  const lot = i % 100 === 0 ? ` lot L${String(i).padStart(6, '0')}X` : '';
  fs.writeFileSync(f, `${words(60, EN)}\n${words(60, ZH)}${lot}\n`);
  const at = { project: `p${i % 40}`, exp: `e${i % 5000}`, tpl: 'wb', date: '2026-11-13', fileKind: 'doc' };
  items.push({ ...at, key: `f:${i}`, kind: 'file', text: `${name}\nraw ${i}.txt`, stamp: '1' });
  items.push({ ...at, key: `c:${i}`, kind: 'content', path: f });
  if (i % 10 === 0) items.push({ ...at, key: `e${i}:f1`, kind: 'field', label: '抗体', text: `抗体: ${i % 20 === 0 ? 'GAPDH' : 'β-actin'}`, stamp: '1' });
}
const [built, answer] = time(() => cmd('search_update', { root, full: true, items }));
console.log(`${FILES} files and ${items.length - 2 * FILES} fields indexed in ${(built / 1000).toFixed(1)} s (${(FILES / (built / 1000)).toFixed(0)} files/s)`);
const indexFile = indexFileOf(root);
if (!fs.existsSync(indexFile)) throw new Error(`no index at ${indexFile}`);
const size = ['', '-wal'].reduce((n, s) => n + (fs.existsSync(indexFile + s) ? fs.statSync(indexFile + s).size : 0), 0);
console.log(`index ${(size / 1048576).toFixed(1)} MB for ${(answer.textBytes / 1048576).toFixed(1)} MB of text: size / text ${(size / answer.textBytes).toFixed(2)}`);

const QUERIES = [
  ['a rare lot number', { terms: ['L004200X'] }],
  ['a common English word', { terms: ['western'] }],
  ['a Chinese word', { terms: ['裂解液'] }],
  ['two words', { terms: ['antibody', '孵育'] }],
  ['an archive name', { terms: ['WB_20261113_04711'] }],
  ['two characters', { terms: ['抗体'] }],
  ['label:value', { terms: [], fields: [{ labels: ['抗体'], value: 'GAPDH' }] }],
  ['with a project filter', { terms: ['membrane'], project: 'p7' }],
  ['nothing matches', { terms: ['zzzqqq'] }],
];
for (const [what, q] of QUERIES) {
  const took = [];
  let total = 0;
  for (let r = 0; r < 9; r += 1) {
    const v = cmd('search_query', { root, limit: 200, ...q });
    took.push(v.tookMs);
    total = v.total;
  }
  console.log(`query, ${what}: median ${median(took).toFixed(1)} ms host time, ${total} hits`);
}
