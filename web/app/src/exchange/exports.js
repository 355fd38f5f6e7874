// exchange/ — what leaves the program or comes into it as a file, page side of
// the host's core/export: record exports as PDF, Word and Excel (this module)
// and .eln export and import (eln_transfer.js over the format in eln.js).
//
// Record exports: the active project as a PDF block list, a Word document
// (.docx, docx_export.js) or an Excel workbook (.xlsx, xlsx_export.js), and the
// older Word and Excel files that are HTML text under the Office extensions
// (.doc, .xls), handed to the host for saving. The builders are pure functions of the project and the current
// interface language, so the content is fixed at the moment of the click.

import { compactDate, todayISO, tplOf } from '../model/archive.js';
import { closeModal, openModal, toast } from '../ui/dialogs.js';
import { exportEln } from './eln_transfer.js';
import { DEFAULT_ELN_LICENSE, ELN_LICENSES, licenseOf } from './eln.js';
import { persist } from '../store/store.js';
import { saveFieldTable } from './template_transfer.js';
import { allTemplates } from '../model/templates.js';
import { xlsxSheets } from './xlsx_export.js';
import { recordBlocks } from './record_blocks.js';
import { docxBytes, previewAsJpeg } from './docx_export.js';
import { esc, fmtSize, localDate, localDateTime } from '../ui/display.js';
import { T } from '../platform/host.js';
import { L, colon, isEN } from '../platform/lang.js';
import { activeProject, allFiles, state } from '../model/model.js';
import { projectJournalLines } from '../store/audit_outbox.js';

const open = () => (isEN() ? ' (' : '（');
const close = () => (isEN() ? ')' : '）');

const text = (v) => (v == null ? '' : String(v));

// Dates compare as text; Array.prototype.sort is stable, so equal dates keep
// the stored order.
export function reportOrder(project) {
  return [...(project?.experiments || [])].sort((a, b) => {
    const x = text(a.date);
    const y = text(b.date);
    return x < y ? -1 : x > y ? 1 : 0;
  });
}

// Oldest first. Reversing the newest-first list (rather than sorting ascending)
// is deliberate: the files of one batch share a millisecond and come out in the
// reverse of their collection order, as earlier exports have always had them.
export function excelFileOrder(project) {
  return [...allFiles(project)].reverse();
}

export function bodyPieces(body) {
  return text(body).split(/\n+/);
}

function filledFields(exp) {
  return (exp.fields || []).filter((pair) => Array.isArray(pair) && text(pair[1]) !== '');
}

export function metaLine(project) {
  const code = text(project.code);
  const owner = text(project.owner) || '—';
  const created = localDate(project.createdAt);
  const n = (project.experiments || []).length;
  return isEN()
    ? `Project code ${code} · Owner ${owner} · Created ${created} · ${n} experiments`
    : `课题编号 ${code} · 负责人 ${owner} · 创建 ${created} · 实验 ${n} 次`;
}

const footLine = () => `${L('由 Pellum Lab 生成')} · ${localDateTime(Date.now())}`;

const fileLine = (f) => `${text(f.name)}${open()}${fmtSize(f.size)}${close()}`;

// One journal entry as the appendix prints it: line, time, who, action, detail.
export function journalLine(e) {
  const who = [e.user, e.installation].filter(Boolean).join(' · ');
  return `#${text(e.n)} ${localDateTime(e.ts)} · ${who} · ${L(text(e.action))} · ${text(e.detail)}${e.imported ? ` · ${L('导入')}` : ''}`;
}

const changeLine = (c) => {
  const value = (v) => (v && typeof v === 'object' ? `${text(v.head)}… (${text(v.chars)})` : text(v)) || '—';
  const what = text(c?.what);
  return `${what.startsWith('field:') ? what.slice(6) : L(CHANGE_NAMES[what] || what)}${colon()}${value(c?.before)} → ${value(c?.after)}`;
};

const CHANGE_NAMES = { title: '标题', date: '日期', notes: '备注', body: '正文' };

// The project's entries of the audit journal (parsed lines, oldest first) as
// the report's appendix, each with its own hash so a reader can compare it
// with the journal's line.
export function journalBlocks(entries) {
  const blocks = [];
  if (!entries.length) return blocks;
  blocks.push({ t: 'h2', text: L('附录：审计记录') });
  for (const e of entries) {
    blocks.push({ t: 'li', text: journalLine(e) });
    for (const c of Array.isArray(e.changes) ? e.changes : []) blocks.push({ t: 'sub', text: changeLine(c) });
    if (e.hash) blocks.push({ t: 'sub', text: `SHA-256 ${text(e.hash)}` });
  }
  return blocks;
}

export function parsedJournal(lines) {
  const out = [];
  for (const line of lines || []) {
    try {
      const e = JSON.parse(line);
      if (e && typeof e === 'object') out.push(e);
    } catch {
      // a line the host found and could not be read stays out of the report
    }
  }
  return out;
}

// The absolute path of the experiment's archived file an image of its record
// names (by archive name, or by original name), '' for none.
export function archivedPath(e) {
  return (src) => {
    const name = decodeURIComponent(text(src)).trim();
    const f = (e.files || []).find((x) => text(x.name) === name) || (e.files || []).find((x) => text(x.origName) === name);
    return f && typeof f.path === 'string' ? f.path : '';
  };
}

export function pdfBlocks(project) {
  const blocks = [];
  const add = (t, value) => blocks.push({ t, text: text(value) });
  add('h1', project.name);
  add('meta', metaLine(project));
  if (text(project.goal)) add('p', L('课题目标：') + text(project.goal));
  reportOrder(project).forEach((e, i) => {
    add('h2', `${i + 1}. ${text(e.title)}`);
    add('sub', `${L(tplOf(e.typeKey).name)} · ${text(e.date)}`);
    for (const [label, value] of filledFields(e)) add('p', L(text(label)) + colon() + text(value));
    blocks.push(...recordBlocks(e.body, { imagePath: archivedPath(e) }));
    if (text(e.notes)) add('p', L('备注：') + text(e.notes));
    const files = e.files || [];
    if (files.length) {
      add('p', L('数据文件'));
      for (const f of files) add('li', fileLine(f));
    }
  });
  blocks.push(...signatureBlocks(project));
  add('foot', footLine());
  return blocks;
}

const signedAt = (at) => {
  const ms = typeof at === 'number' ? at : Date.parse(at);
  return Number.isFinite(ms) ? localDateTime(ms) : text(at);
};

// One signature as the appendix prints it: who, in which role, when, with
// which key, and its trusted time stamp; the SHA-256 of what it signed below.
function signatureLine(s) {
  const stamp = s?.tsa?.state === 'done' ? ` · ${L('可信时间戳')} ${signedAt(s.tsa.time)}`
    : s?.tsa?.state === 'pending' ? ` · ${L('时间戳待获取')}` : '';
  return `${L(s?.role === 'witness' ? '见证' : '签名')} · ${text(s?.by)} · ${signedAt(s?.at)} · ${L('密钥')} ${text(s?.keyId)}${stamp}`;
}

// The signatures of the project's signed experiments and addenda, as an
// appendix of the report (the bundle of each is what openssl checks).
export function signatureBlocks(project) {
  const blocks = [];
  const sigs = (list, lead = '') => {
    for (const s of Array.isArray(list) ? list : []) {
      blocks.push({ t: 'li', text: lead + signatureLine(s) });
      if (s?.digest) blocks.push({ t: 'sub', text: `SHA-256 ${text(s.digest)}` });
    }
  };
  for (const e of reportOrder(project)) {
    const notes = (e.addenda || []).filter((n) => (n?.signatures || []).length);
    if (!(e.signatures || []).length && !notes.length) continue;
    if (!blocks.length) blocks.push({ t: 'h2', text: L('附录：签名') });
    blocks.push({ t: 'p', text: text(e.title) });
    sigs(e.signatures);
    for (const n of notes) sigs(n.signatures, `${L('补记')} ${signedAt(n.at)} · `);
  }
  return blocks;
}

export function reportInner(project) {
  const out = [`<div class="ps-meta">${esc(metaLine(project))}</div>`];
  if (text(project.goal)) out.push(`<p class="ps-goal">${esc(L('课题目标：') + text(project.goal))}</p>`);
  reportOrder(project).forEach((e, i) => {
    out.push(`<h2>${i + 1}. ${esc(e.title)}</h2>`);
    out.push(`<p class="ps-sub">${esc(L(tplOf(e.typeKey).name))} · ${esc(e.date)}</p>`);
    for (const [label, value] of filledFields(e)) out.push(`<p><b>${esc(L(text(label)))}${colon()}</b>${esc(value)}</p>`);
    if (text(e.body)) {
      out.push(`<div class="ps-body">${bodyPieces(e.body).map((piece) => `<p>${esc(piece)}</p>`).join('')}</div>`);
    }
    if (text(e.notes)) out.push(`<p><b>${esc(L('备注：'))}</b>${esc(e.notes)}</p>`);
    const files = e.files || [];
    if (files.length) {
      out.push(`<p class="ps-files"><b>${esc(L('数据文件'))}</b></p>`);
      out.push(`<ul>${files.map((f) => `<li>${esc(fileLine(f))}</li>`).join('')}</ul>`);
    }
  });
  out.push(`<p class="ps-foot">${esc(footLine())}</p>`);
  return out.join('\n');
}

const WORD_STYLE = [
  'body{font-family:"Microsoft YaHei",sans-serif;font-size:11pt;line-height:1.75;color:#222}',
  'h1{font-size:18pt;margin:0 0 6pt}',
  'h2{font-size:13pt;margin:16pt 0 4pt}',
  '.ps-meta,.ps-sub{color:#666;font-size:9.5pt}',
  '.ps-goal{background:#f4fbfa;padding:6pt}',
  'ul{margin:4pt 0 0 16pt}',
  'li{font-size:9.5pt}',
  '.ps-foot{color:#999;font-size:9pt;margin-top:20pt}',
].join('\n');

export function docHTML(project) {
  return '<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word"'
    + ' xmlns="http://www.w3.org/TR/REC-html40">\n'
    + `<head><meta charset="utf-8"><title>${esc(project.name)}</title>\n<style>\n${WORD_STYLE}\n</style></head>\n`
    + `<body>\n<h1>${esc(project.name)}</h1>\n${reportInner(project)}\n</body></html>`;
}

const XLS_STYLE = [
  'td,th{font-family:"Microsoft YaHei";font-size:10.5pt;padding:3px 6px}',
  'th{background:#e6f6f5;font-weight:600}',
  '.t{font-size:12pt;font-weight:600}',
].join('\n');

// A spreadsheet program reads a cell whose text starts (after any white space)
// with "=", "+", "-" or "@" as a formula or a signed number: "=HYPERLINK(…)" in a
// field would become a live link. Such cells are written as text, which the
// reader shows unchanged: the text number format, and a leading apostrophe that
// the reader takes as its text mark and does not show. A text that starts with
// an apostrophe of its own gets one more, so the reader keeps that one too.
const READ_AS_FORMULA = /^(?:[\t\r]|\s*[=+\-@'])/;

function cell(value, tag, cls = '') {
  const v = text(value);
  const attrs = cls ? ` class="${cls}"` : '';
  if (!READ_AS_FORMULA.test(v)) return `<${tag}${attrs}>${esc(v)}</${tag}>`;
  return `<${tag}${attrs} style="mso-number-format:'\\@'">'${esc(v)}</${tag}>`;
}

function table(headers, rows) {
  const row = (cells, tag) => `<tr>${cells.map((c) => cell(c, tag)).join('')}</tr>`;
  return `<table border="1">\n${[row(headers.map((h) => L(h)), 'th'), ...rows.map((r) => row(r, 'td'))].join('\n')}\n</table>`;
}

export function xlsHTML(project) {
  const fieldRows = [];
  for (const e of project.experiments || []) {
    for (const [label, value] of filledFields(e)) fieldRows.push([text(e.title), L(text(label)), text(value)]);
  }
  const fileRows = excelFileOrder(project).map(([f, e]) => [
    text(project.code),
    text(project.name),
    L(tplOf(e.typeKey).name),
    text(e.title),
    text(e.date),
    text(f.name),
    text(f.origName),
    typeof f.size === 'number' && Number.isFinite(f.size) ? String(f.size) : '',
    typeof f.addedAt === 'number' && Number.isFinite(f.addedAt) ? localDateTime(f.addedAt) : '',
  ]);
  return `<html><head><meta charset="utf-8"><title>${esc(project.name)}</title>\n<style>\n${XLS_STYLE}\n</style></head>\n<body>\n`
    // Some readers take paragraphs as cells too.
    + `${cell(`${text(project.name)}${open()}${text(project.code)}${close()}`, 'p', 't')}\n`
    + `<p>${esc(L('实验字段'))}</p>\n`
    + `${table(['实验标题', '字段', '值'], fieldRows)}\n`
    + '<p>&nbsp;</p>\n'
    + `<p>${esc(L('数据文件清单'))}</p>\n`
    + `${table(['课题编号', '课题名称', '实验类型', '实验标题', '实验日期', '归档文件名', '原文件名', '大小(字节)', '导入时间'], fileRows)}\n`
    + '</body></html>';
}

function reason(err) {
  if (err instanceof Error) return err.message;
  return text(err);
}

// One notice per host answer: the saved path, nothing for a cancelled dialog,
// or the host's own failure text behind our prefix. The translator turns the
// Chinese prefixes into English as the notice is drawn.
function report(call) {
  let pending;
  try {
    pending = Promise.resolve(call());
  } catch (err) {
    pending = Promise.reject(err);
  }
  return pending.then(
    (path) => {
      if (typeof path === 'string' && path) toast(`已保存到 ${path}`);
    },
    (err) => toast(`导出失败：${reason(err)}`, 'warn'),
  );
}

export function saveExport(name, content, kind) {
  const word = kind === 'word';
  const args = {
    content,
    defaultName: name,
    filterName: word ? L('Word 文档') : L('Excel 表格'),
    ext: word ? 'doc' : 'xls',
  };
  return report(() => T.invoke('export_file', args));
}

// Returns the pending export so that callers may wait for its notice; the page
// itself never does, so several exports can be under way at once.
export function doExport(kind) {
  const project = activeProject();
  if (!project) return Promise.resolve();
  if (kind === 'eln' || kind === 'eln-all') return exportEln(kind === 'eln-all' ? 'all' : 'project');
  const stamp = compactDate(todayISO());
  closeModal();
  const code = text(project.code);
  if (kind === 'pdf') {
    // The record as at the click; the journal's appendix as the host then has it.
    const blocks = pdfBlocks(project);
    return report(async () => {
      const lines = await projectJournalLines(project.id);
      if (lines === null) toast('审计记录读取失败，PDF 中没有审计记录附录', 'warn');
      blocks.splice(blocks.length - 1, 0, ...journalBlocks(parsedJournal(lines || [])));
      return T.invoke('export_pdf', { defaultName: `${code}_${L('实验记录_')}${stamp}.pdf`, blocks, title: L('Pellum Lab 实验记录') });
    });
  }
  if (kind === 'docx') {
    // The blocks are taken now; the images are read while the document is
    // packed, before the host asks where to save it.
    const blocks = pdfBlocks(project);
    const name = `${code}_${L('实验记录_')}${stamp}.docx`;
    return report(async () => {
      const content = await docxBytes(blocks, { title: L('Pellum Lab 实验记录'), loadImage: (path) => previewAsJpeg(T.preview(path, 1)) });
      return T.invoke('export_file', { content, encoding: 'base64', defaultName: name, filterName: L('Word 文档'), ext: 'docx' });
    });
  }
  if (kind === 'xlsx') {
    const args = { defaultName: `${code}_${L('数据清单_')}${stamp}.xlsx`, filterName: L('Excel 工作簿'), sheets: xlsxSheets(project) };
    return report(() => T.invoke('export_xlsx', args));
  }
  if (kind === 'word') return saveExport(`${code}_${L('实验记录_')}${stamp}.doc`, docHTML(project), 'word');
  return saveExport(`${code}_${L('数据清单_')}${stamp}.xls`, xlsHTML(project), 'excel');
}

const CHOICES = [
  { kind: 'pdf', badge: 'PDF', title: 'PDF 文档', desc: '直接生成 PDF 文件，保存位置自选' },
  { kind: 'docx', badge: 'DOCX', title: 'Word 文档（.docx）', desc: '标题、表格与图片，可在 Word 中继续编辑' },
  { kind: 'xlsx', badge: 'XLSX', title: 'Excel 工作簿（.xlsx）', desc: '实验与文件两张工作表，数字与日期可直接计算' },
  { kind: 'word', badge: 'DOC', title: 'Word 文档（.doc）', desc: '可直接继续编辑排版，保存位置自选' },
  { kind: 'excel', badge: 'XLS', title: 'Excel 表格（.xls）', desc: '实验字段与文件清单，保存位置自选' },
  { kind: 'eln', badge: 'ELN', title: '导出 .eln', desc: '课题、记录与数据文件，可导入其他电子实验记录本' },
  { kind: 'eln-all', badge: 'ELN', title: '导出全部课题 .eln', desc: '所有课题打包为一个 .eln 文件' },
  { kind: 'fields', badge: 'CSV', title: '模板字段表（CSV / .xlsx）', desc: '某一模板的全部实验，每个字段一列' },
];

// The licence an .eln carries: the document's setting, or the default.
export const elnLicense = (doc = state) => licenseOf(doc.elnLicense).id;

export function exportChoicesHTML(doc = state) {
  const chosen = elnLicense(doc);
  const options = ELN_LICENSES.map((l) => `<option value="${esc(l.id)}"${l.id === chosen ? ' selected' : ''}>${esc(l.name)}</option>`).join('');
  return `<div class="export-list">${CHOICES.map((c) => `<button type="button" class="export-choice" data-kind="${c.kind}">`
    + `<span class="export-badge" data-noi18n>${c.badge}</span>`
    + `<span class="export-txt"><b>${c.title}</b><span class="export-desc">${c.desc}</span></span></button>`).join('')}</div>`
    + `<label class="export-license"><span>${`.eln 许可（默认 ${licenseOf(DEFAULT_ELN_LICENSE).name}）：`}</span>`
    + `<select data-eln-license data-noi18n>${options}</select></label>`;
}

export function openExportModal() {
  const project = activeProject();
  if (!project) {
    toast('还没有课题', 'warn');
    return;
  }
  const foot = '<button type="button" class="btn" data-close>取消</button>';
  // The body element outlives this dialog, so the handlers go on the buttons,
  // which the next dialog's content replaces.
  openModal(`导出「${text(project.name)}」`, exportChoicesHTML(), foot, (body) => {
    for (const choice of body.querySelectorAll('[data-kind]')) {
      const kind = choice.getAttribute('data-kind');
      choice.addEventListener('click', () => (kind === 'fields' ? openFieldTableChoice() : doExport(kind)));
    }
    body.querySelector('[data-eln-license]')?.addEventListener('change', (ev) => {
      state.elnLicense = licenseOf(ev.target.value).id;
      persist(state);
    });
  });
}

// Which template's field table, and as what.
export function openFieldTableChoice() {
  const rows = allTemplates(state).map((t) => `<div class="tpl-row"><span class="badge${t.tone ? ` ${t.tone}` : ''}" data-noi18n>${esc(t.code)}</span>`
    + `<span class="tpl-name"${t.builtin ? '' : ' data-noi18n'}>${esc(t.name)}</span><span class="tpl-tools">`
    + `<button type="button" class="link" data-table="${esc(t.key)}" data-as="csv">CSV</button>`
    + `<button type="button" class="link" data-table="${esc(t.key)}" data-as="xlsx">.xlsx</button></span></div>`).join('');
  openModal('导出模板字段表', `<div class="tpl-list">${rows}</div>`, '<button type="button" class="btn" data-close>关闭</button>', (body) => {
    body.querySelector('.tpl-list').addEventListener('click', (ev) => {
      const btn = ev.target.closest('[data-table]');
      const t = btn && allTemplates(state).find((x) => x.key === btn.dataset.table);
      if (t) saveFieldTable(t, btn.dataset.as);
    });
  });
}
