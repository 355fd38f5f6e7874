// views/ — drawing the workspace: every region rebuilt from the document and
// the view state (this module). Features above redraw through it; the floors
// below ask for a redraw through platform/redraw.js.
//
// Drawing: every region is rebuilt as a whole from the document. The *HTML
// builders take the document and view state as arguments and return markup, so
// they can be exercised without a page; the render* functions put it in place.
//
// Controls carry data attributes only; the input handling finds them through
// one delegated click handler per container, so a redraw needs no rebinding.

import { CATS, tplOf, archiveFolder } from '../model/archive.js';
import { esc, fmtSize, shortDate, localDate, localDateTime, excerpt, chipText, clipText, breakable, clipTip, TITLE_LEN, DETAIL_LEN, icon, fileIcon, catClass } from '../ui/display.js';
import { state, ui, activeProject, fileCount } from '../model/model.js';
import { createFileSearch } from '../model/file_search.js';
import { trashCount } from '../model/trash.js';
import { shownValue } from '../model/templates.js';
import { projectIndex, indexOfPairs, sortByDate, changeCount } from '../model/project_index.js';
import { thumbURL } from '../store/store.js';
import { renderRecord, recordText } from '../records/markdown.js';
import { L, isEN, colon, translateChanges } from '../ui/text.js';
import { onRedrawSoon } from '../platform/redraw.js';
import { signaturesHTML, signButtonHTML } from './signatures_view.js';
import { T } from '../platform/host.js';
import { deferWhilePressed } from '../ui/press_hold.js';

const DEFAULT_COLOR = '#0fa3a0';
const AUDIT_SHOWN = 20;

const byId = (id) => globalThis.document?.getElementById(id) || null;

export function projectColor(p) {
  return /^#[0-9a-fA-F]{6}$/.test(p?.color || '') ? p.color : DEFAULT_COLOR;
}

export const query = (q) => String(q ?? '').trim().toLowerCase();

// ---- rail --------------------------------------------------------------------

export function sidebarHTML(doc, q) {
  const needle = query(q);
  const out = [];
  for (const p of doc.projects || []) {
    if (needle && !`${p.name} ${p.code} ${p.goal || ''}`.toLowerCase().includes(needle)) continue;
    const on = p.id === doc.activeId;
    out.push(
      `<button type="button" class="proj-item${on ? ' is-on' : ''}" data-proj="${esc(p.id)}">`
      + `<span class="proj-dot" style="background:${projectColor(p)}"></span>`
      + '<span class="proj-main">'
      + `<span class="proj-name" data-noi18n>${esc(p.name)}</span>`
      + `<span class="proj-meta"><span class="mono" data-noi18n>${esc(p.code)}</span>`
      + `<span>${(p.experiments || []).length} 实验 · ${fileCount(p)} 文件</span></span>`
      + '</span></button>');
  }
  if (!out.length) out.push('<div class="proj-none">没有匹配的课题</div>');
  return out.join('');
}

// Sets a region's markup unless it already shows exactly that: a keystroke that
// does not change the rail list leaves its elements alone.
const shown = new WeakMap(); // element -> the markup last put into it

function setMarkup(el, html) {
  if (!el || (shown.get(el) === html && el.childNodes.length)) return;
  el.innerHTML = html;
  shown.set(el, html);
}

export function renderSidebar() {
  setMarkup(byId('projList'), sidebarHTML(state, ui.q));
  const count = byId('projCount');
  const text = state.projects.length ? `(${state.projects.length})` : '';
  // Written only when it changes: each write makes the web view lay out and
  // paint the rail again, and this runs on every search keystroke.
  if (count && count.textContent !== text) count.textContent = text;
  const trash = byId('trashCount');
  const inTrash = trashCount(state);
  const trashText = inTrash ? `(${inTrash})` : '';
  if (trash && trash.textContent !== trashText) trash.textContent = trashText;
}

// ---- top bar -------------------------------------------------------------------

export function renderTopbar() {
  const p = activeProject();
  const del = byId('btnDelProject');
  if (del && del.hidden !== !p) del.hidden = !p;
  const left = byId('topbarLeft');
  const right = byId('topbarRight');
  if (!p) {
    setMarkup(left, '<span class="crumb">Pellum Lab</span>');
    setMarkup(right, '');
    return;
  }
  // The project's name and code open its editor.
  setMarkup(left, `<button type="button" class="crumb-btn" data-act="edit-project" title="编辑课题">`
      + `<span class="crumb" data-noi18n>${esc(p.name)}</span>`
      + `<span class="code-chip mono" data-noi18n>${esc(p.code)}</span>${icon('pen', 'crumb-ic')}</button>`);
  if (right) {
    setMarkup(right, `<button type="button" class="btn" data-act="record">${icon('doc')}<span class="btn-t">实验记录</span></button>`
      + `<button type="button" class="btn primary" data-act="new-exp">${icon('plus')}<span class="btn-t">新建实验</span></button>`);
  }
}

// ---- view ------------------------------------------------------------------------

// An experiment's title (or another user-written line) clipped for drawing,
// the whole text in the tooltip.
function titleHTML(tag, cls, value, max = TITLE_LEN) {
  const shown = clipText(value, max);
  return `<${tag} class="${cls}" data-noi18n${clipTip(value, shown)}>${esc(shown)}</${tag}>`;
}

function emptyState(title, text, act, label) {
  return `<div class="empty"><span class="empty-ic">${icon('flask')}</span><h3>${title}</h3><p>${text}</p>`
    + `<button type="button" class="btn primary" data-act="${act}">${icon('plus')}<span>${label}</span></button></div>`;
}

// The stat row, from the figures the project index keeps.
export function statsHTML(project) {
  const ix = projectIndex(project);
  const files = ix.count;
  const total = ix.bytes;
  const last = files ? shortDate(ix.newestAt) : '—';
  const tile = (n, label, cls = '') => `<div class="stat"><div class="stat-n${cls}">${n}</div><div class="stat-l">${label}</div></div>`;
  return `<div class="stats">${tile((project.experiments || []).length, '实验')}${tile(files, '数据文件')}`
    + `${tile(esc(fmtSize(total)), '已归档容量', ' accent')}${tile(esc(last), '最近导入')}</div>`;
}

function tabsHTML(project, files, tab) {
  const n = (project.experiments || []).length;
  const one = (key, label, count) => `<button type="button" role="tab" class="tab${tab === key ? ' is-on' : ''}" data-tab="${key}" aria-selected="${tab === key}">`
    + `<span>${label}</span>${count ? `<span class="tab-n">${count}</span>` : ''}</button>`;
  return `<div class="tabs" role="tablist">${one('exp', '实验', n)}${one('data', '全部数据', files)}${one('record', '实验记录', 0)}</div>`;
}

export { sortByDate };

function fileRowHTML(f, thumb) {
  const flag = f.dup ? '<span class="flag dup">重复</span>' : '<span class="flag ok">已归档</span>';
  return `<div class="file-row cat-${catClass(f.cat)}">${fileIcon(f, thumb(f))}`
    + '<div class="file-main">'
    + `<div class="file-name mono" data-noi18n title="${esc(f.name)}">${esc(f.name)}</div>`
    + `<div class="file-orig">原名 <s data-noi18n title="${esc(f.origName)}">${esc(f.origName)}</s></div>`
    + `</div>${flag}<span class="file-size">${esc(fmtSize(f.size))}</span>`
    + `<button type="button" class="icon-btn" title="预览" aria-label="预览" data-prev="${esc(f.id)}">${icon('eye')}</button>`
    + `<button type="button" class="icon-btn danger" title="删除" aria-label="删除" data-del-file="${esc(f.id)}">${icon('trash')}</button>`
    + '</div>';
}

export function expCardHTML(project, e, hot, thumb = thumbURL) {
  const tpl = tplOf(e.typeKey);
  const id = esc(e.id);
  const files = e.files || [];
  const versions = (e.versions || []).length;
  const parts = [
    `<article class="exp-card${hot ? ' is-hot' : ''}" data-exp="${id}">`,
    '<div class="exp-head">',
    `<span class="badge${tpl.tone ? ` ${tpl.tone}` : ''}">${esc(tpl.code)}</span>`,
    '<div class="exp-main">',
    titleHTML('div', 'exp-title', e.title),
    `<div class="exp-sub"><span class="mono">${esc(e.date)}</span><span>${files.length} 个文件</span><span>${esc(tpl.name)}</span>${signButtonHTML(e)}</div>`,
    '</div><div class="exp-tools">',
    `<button type="button" class="icon-btn" title="编辑实验记录" aria-label="编辑实验记录" data-edit-exp="${id}">${icon('pen')}</button>`,
    `<button type="button" class="icon-btn" title="历史版本（${versions}）" aria-label="历史版本（${versions}）" data-vers-exp="${id}">${icon('history')}</button>`,
    `<button type="button" class="icon-btn danger" title="删除实验" aria-label="删除实验" data-del-exp="${id}">${icon('trash')}</button>`,
    '</div></div>',
  ];
  const chips = (e.fields || []).filter((pair) => Array.isArray(pair) && pair[1]);
  if (chips.length) {
    parts.push('<div class="chips">');
    for (const [label, stored] of chips) {
      const value = shownValue(e, label, stored, L);
      const shown = chipText(value);
      const tip = clipTip(value, shown);
      parts.push(`<span class="chip"><b>${esc(label)}</b><span data-noi18n${tip}>${esc(shown)}</span></span>`);
    }
    parts.push('</div>');
  }
  parts.push(signaturesHTML(e));
  const text = e.body ? recordText(e.body) : '';
  if (text.trim()) parts.push(`<div class="exp-rec"><span class="exp-rec-l">记录</span><span class="exp-rec-t" data-noi18n>${esc(excerpt(text))}</span></div>`);
  parts.push(
    `<div class="zone" data-zone="${id}" role="button" tabindex="0">${icon('upload', 'zone-ic')}`
    + '<div class="zone-txt"><div class="zone-t">把这次实验的数据拖进来</div>'
    + `<div class="zone-s">图片 · 文档 · 表格 · 原始数据，自动命名并归入 ${esc(archiveFolder(project, e))}</div></div></div>`);
  if (files.length) {
    parts.push('<div class="file-list">');
    for (const f of files) parts.push(fileRowHTML(f, thumb));
    parts.push('</div>');
  }
  parts.push('</article>');
  return parts.join('');
}

// A card's markup is kept with what it was made from, and made again only when
// one of those differs: a redraw of the experiments tab in which nothing changed
// builds no card. Any change the document records makes every card again.
const cards = new WeakMap(); // experiment -> { from, html }

function cardSources(project, e, hot, thumb) {
  const files = e.files || [];
  const versions = e.versions || [];
  const from = [changeCount(), isEN(), thumb, hot, project.code, e.id, e.typeKey, e.title, e.date, e.body, e.fields,
    files, files.length, versions, versions.length, e.signatures, (e.signatures || []).length, e.addenda, (e.addenda || []).length];
  for (const f of files) from.push(f, thumb(f));
  return from;
}

function sameSources(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function keptCardHTML(project, e, hot, thumb) {
  const from = cardSources(project, e, hot, thumb);
  const kept = cards.get(e);
  if (kept && sameSources(kept.from, from)) return kept.html;
  const html = expCardHTML(project, e, hot, thumb);
  cards.set(e, { from, html });
  return html;
}

// A tab's content in three parts: markup before a list, the list's items, and
// markup after it. Items stay records until drawn (`draw` makes their markup), so
// a long list costs only what is put on screen (renderView). A list still being
// found (the data table under a search) comes with `more(n)`, which grows
// `items` to n entries or as far as there are.
const section = (before, open = '', items = [], draw = String, close = '', after = '', minHeight = null, more = null) => ({ before, open, items, draw, close, after, minHeight, more });

// Whether the list of `s` has an item at index `i`, finding it if need be.
function hasItem(s, i) {
  if (i < s.items.length) return true;
  if (s.more) s.more(i + 1);
  return i < s.items.length;
}

function expTab(project, view, thumb) {
  const exps = project.experiments || [];
  if (!exps.length) return section(emptyState('还没有实验', '从模板建一次实验，然后把数据拖进来。', 'new-exp', '新建实验'));
  const draw = (e) => keptCardHTML(project, e, view.dropExp === e.id, thumb);
  return section('', '<div class="exp-list" data-list>', projectIndex(project).byDate(-1), draw, '</div>', '', (e) => 140 + 44 * (e.files || []).length);
}

const fileSearch = createFileSearch();

export function dataRows(pairs, cat, q) {
  return fileSearch.rows(pairs, cat, query(q), indexOfPairs(pairs)?.keys);
}

// The same rows found only as far as they are drawn.
function dataAnswer(pairs, cat, q) {
  const needle = query(q);
  if (cat === 'all' && !needle) return { rows: pairs, more: null };
  const a = fileSearch.answer(pairs, cat, needle, indexOfPairs(pairs)?.keys);
  a.more(1);
  return { rows: a.rows, more: a.more };
}

// Says what emptied the table: no files yet, a category without any, or
// names that do not hold the search words (whose files' text the search of
// everything may still hold).
export function dataEmptyHTML(fileCount, q) {
  const words = query(q);
  const box = (h, p, extra = '') => `<div class="empty small"><span class="empty-ic">${icon('folder')}</span><h3>${h}</h3><p>${p}</p>${extra}</div>`;
  if (!fileCount) return box('这个课题还没有文件', '回到「实验」标签，把文件拖进对应实验。');
  if (words) {
    return box('没有文件名含搜索词的文件', `<span>搜索词：</span> <span data-noi18n>${esc(String(q).trim())}</span>`,
      '<button type="button" class="btn" data-act="search-all">在全部内容中搜索</button>');
  }
  return box('这个分类下没有文件', '换一个分类看看，或回到「实验」标签，把文件拖进对应实验。');
}

function dataTab(pairs, view, thumb) {
  const seg = CATS.map((c) => `<button type="button" class="${view.cat === c.key ? 'is-on' : ''}" data-cat="${c.key}">${c.name}</button>`).join('');
  const head = `<div class="toolbar"><div class="seg">${seg}</div><span class="spacer"></span>`
    + `<button type="button" class="btn" data-act="export">${icon('download')}<span>导出数据</span></button></div>`;
  const { rows, more } = dataAnswer(pairs, view.cat, view.q);
  if (!rows.length) return section(`${head}${dataEmptyHTML(pairs.length, view.q)}`);
  const draw = ([f, e]) => `<div class="dt-row cat-${catClass(f.cat)}">${fileIcon(f, thumb(f))}`
    + `<div class="dt-file"><div class="dt-name mono" data-noi18n title="${esc(f.name)}">${esc(f.name)}</div>`
    + `${titleHTML('div', 'dt-sub', e.title)}</div>`
    + `<div class="dt-exp"><span class="mono">${esc(e.date)}</span> · ${esc(tplOf(e.typeKey).code)}</div>`
    + `<div class="dt-size">${esc(fmtSize(f.size))}</div>`
    + `<div class="dt-date">${esc(shortDate(f.addedAt || 0))}</div>`
    + `<button type="button" class="icon-btn" title="预览" aria-label="预览" data-prev="${esc(f.id)}">${icon('eye')}</button></div>`;
  const open = '<div class="dt" data-list><div class="dt-head"><span></span><span>文件</span><span class="dt-exp">所属实验</span>'
    + '<span class="dt-size">大小</span><span>导入</span><span></span></div>';
  return section(head, open, rows, draw, '</div>', '', () => 50, more);
}

// A record's drawing is made again only when its text, its files or the
// language changed (an image of a file kept in the page: when its content came).
const records = new WeakMap(); // experiment -> { from, html }

function recordHTML(e, thumb) {
  const files = e.files || [];
  const pageSrc = (f) => (f.path ? undefined : thumb(f));
  const from = [e.body, files, files.length, isEN(), ...files.map((f) => (f.path ? f.name : `${f.name} ${thumb(f)}`))];
  const kept = records.get(e);
  if (kept && sameSources(kept.from, from)) return kept.html;
  const html = renderRecord(e.body, e, { imageSrc: pageSrc });
  records.set(e, { from, html });
  return html;
}

function recordExpHTML(e, thumb = thumbURL) {
  const tpl = tplOf(e.typeKey);
  const id = esc(e.id);
  const efiles = e.files || [];
  const out = ['<div class="rec-exp"><div class="rec-exp-h">',
    `<em class="rec-code">${esc(tpl.code)}</em>${titleHTML('span', 'rec-title', e.title)}`,
    `<button type="button" class="link" data-edit-exp="${id}">编辑</button>`,
    `<button type="button" class="link" data-vers-exp="${id}">历史版本 ${(e.versions || []).length}</button></div>`,
    `<div class="rec-exp-meta"><span class="mono">${esc(e.date)}</span> · <span>${esc(tpl.name)}</span> · <span>${efiles.length} 个数据文件</span>`,
    e.updatedAt ? ` · <span>更新于 ${esc(localDateTime(e.updatedAt))}</span>` : '',
    '</div>'];
  const fields = (e.fields || []).filter((pair) => Array.isArray(pair) && pair[1]);
  if (fields.length) {
    out.push('<ul class="rec-fields">');
    for (const [label, value] of fields) out.push(`<li><span>${esc(label)}</span>${colon()}<span data-noi18n>${breakable(shownValue(e, label, value, L))}</span></li>`);
    out.push('</ul>');
  }
  if (e.body) out.push(`<div class="rec-body rec-md" data-noi18n>${recordHTML(e, thumb)}</div>`);
  if (e.notes) out.push(`<p class="rec-notes">备注：<span data-noi18n>${breakable(e.notes)}</span></p>`);
  if (efiles.length) {
    out.push('<ul class="rec-files">');
    for (const f of efiles) {
      const size = esc(fmtSize(f.size));
      out.push(`<li><span class="mono" data-noi18n>${esc(f.name)}</span> <span class="dim">${isEN() ? `(${size})` : `（${size}）`}</span></li>`);
    }
    out.push('</ul>');
  }
  out.push('</div>');
  return out.join('');
}

function recordTab(doc, project, fileTotal, thumb) {
  const exps = project.experiments || [];
  const before = [
    '<div class="toolbar"><span class="spacer"></span>',
    `<button type="button" class="btn primary" data-act="export">${icon('download')}<span>导出 PDF / Word / Excel</span></button></div>`,
    '<section class="rec-sheet"><header class="rec-head">',
    `<h2 data-noi18n>${esc(project.name)}</h2>`,
    `<div class="rec-meta"><span class="mono" data-noi18n>${esc(project.code)}</span>`,
    `<span>负责人 <span data-noi18n>${esc(project.owner || '—')}</span></span>`,
    `<span>创建 ${esc(localDate(project.createdAt || 0))}</span>`,
    `<span>${exps.length} 次实验</span>`,
    `<button type="button" class="link" data-act="edit-project">编辑课题</button></div>`,
  ];
  if (project.goal) before.push(`<div class="rec-goal"><b>课题目标：</b><span data-noi18n>${esc(project.goal)}</span></div>`);
  before.push('</header>', `<h3 class="sec-h"><span>实验记录</span><span class="sec-n">${exps.length} 条</span></h3>`);
  if (!exps.length) before.push('<p class="muted">还没有实验记录。</p>');

  const after = [`<h3 class="sec-h"><span>数据台账</span><span class="sec-n">${fileTotal} 个文件</span></h3>`,
    '<p class="rec-note">原始文件按「课题 / 实验类型 / 日期」归档，文件名遵循统一命名规则，可直接引用到论文与汇报材料。</p>'];
  const log = Array.isArray(doc.audit) ? doc.audit : [];
  // The whole journal beside the record, kept by the host.
  const whole = T.on ? '<button type="button" class="link sec-more" data-act="audit-journal">全部审计记录</button>' : '';
  after.push(`<h3 class="sec-h"><span>审计日志</span><span class="sec-n">${log.length} 条</span>${whole}</h3>`);
  if (!log.length) {
    after.push('<p class="muted">还没有操作记录。新建实验、编辑记录、恢复版本、归档文件都会记录在这里。</p>');
  } else {
    after.push('<div class="audit">');
    for (const a of log.slice(-AUDIT_SHOWN).reverse()) {
      after.push(`<div class="audit-row"><span class="mono audit-ts">${esc(localDateTime(a.ts))}</span>`
        + `<span class="audit-act">${esc(a.action)}</span>${titleHTML('span', 'audit-detail', a.detail, DETAIL_LEN)}</div>`);
    }
    after.push('</div>');
  }
  after.push('</section>');
  const items = projectIndex(project).byDate(1);
  const list = items.length > 0;
  return section(before.join(''), list ? '<div class="rec-list" data-list>' : '', items, (e) => recordExpHTML(e, thumb), list ? '</div>' : '', after.join(''), (e) => 60 + 18 * (e.files || []).length);
}

function viewSections(doc, view, thumb) {
  const project = activeProject(doc);
  if (!project) return section(emptyState('先建一个课题', '课题是数据归档的第一层，建好后就能按实验往里放数据。', 'new-project', '新建课题'));
  const ix = projectIndex(project);
  const tab = view.tab === 'exp' || view.tab === 'data' ? view.tab : 'record';
  let body;
  if (tab === 'exp') body = expTab(project, view, thumb);
  else if (tab === 'data') body = dataTab(ix.pairs, view, thumb);
  else body = recordTab(doc, project, ix.count, thumb);
  body.before = `${statsHTML(project)}${tabsHTML(project, ix.count, tab)}<div class="tab-body tab-${tab}">${body.before}`;
  body.after += '</div>';
  return body;
}

export function viewHTML(doc, view, thumb = thumbURL) {
  const s = viewSections(doc, view, thumb);
  if (s.more) s.more(Infinity);
  return s.before + s.open + s.items.map(s.draw).join('') + s.close + s.after;
}

// Long lists are drawn as far as the user can see: a redraw puts in the items
// that cover the scrolled-to part of the view and a screenful more, and each
// scroll towards the end appends the next slice. A redraw of a project with
// thousands of files therefore costs about the same as one with fifty, and the
// next redraw never has to tear down thousands of rows nobody looked at.
const FIRST_MIN = 8;
let pending = null; // { list, items, draw, minHeight, more, next } of the last redraw, while items remain

// What the last redraw put into the view: the markup around the list, the list
// element, and its drawn items by their markup. A redraw whose markup around the
// list is unchanged (a search keystroke, a category switch, a thumbnail that
// arrived) touches only the items that differ; items whose markup is unchanged
// keep their elements, so the web view neither lays them out again nor loads
// their images again.
let drawn = null; // { head, tail, list, lead, items: Map<markup, Element>, order: Element[] }
let lastWhole = null; // the markup of a view without a list, as last drawn

// Elements for the given markups, in order: the kept element of equal markup
// where there is one, else a new one (all new ones parsed at once).
function itemElements(markups, pool, doc) {
  const out = new Array(markups.length);
  const missing = [];
  markups.forEach((m, i) => {
    const kept = pool?.get(m);
    if (kept) {
      pool.delete(m);
      out[i] = kept;
    } else {
      missing.push(i);
    }
  });
  if (missing.length) {
    // Parsed into an element of the page itself (not a template's inert
    // document), so that images start loading as soon as they are made.
    const box = doc.createElement('div');
    box.innerHTML = missing.map((i) => markups[i]).join('');
    const made = [...box.children];
    missing.forEach((i, k) => { out[i] = made[k]; });
  }
  return out;
}

// Puts `elements` into the list after its leading children (the data table's
// head row), in order, moving only what is out of place.
function placeItems(list, elements, lead) {
  let prev = lead;
  for (const e of elements) {
    const at = prev ? prev.nextSibling : list.firstChild;
    if (at !== e) list.insertBefore(e, at);
    prev = e;
  }
}

function drawItems(markups) {
  const d = drawn;
  const elements = itemElements(markups, d.items, d.list.ownerDocument);
  const keep = new Set(elements);
  for (const e of d.order) if (!keep.has(e)) e.remove();
  d.items = new Map();
  markups.forEach((m, i) => { if (!d.items.has(m)) d.items.set(m, elements[i]); });
  placeItems(d.list, elements, d.lead);
  d.order = elements;
}

function appendItems(markups) {
  const d = drawn;
  const elements = itemElements(markups, null, d.list.ownerDocument);
  const last = d.order.length ? d.order[d.order.length - 1] : d.lead;
  const at = last ? last.nextSibling : d.list.firstChild;
  const frag = d.list.ownerDocument.createDocumentFragment();
  frag.append(...elements);
  d.list.insertBefore(frag, at);
  markups.forEach((m, i) => { if (!d.items.has(m)) d.items.set(m, elements[i]); });
  d.order.push(...elements);
}

// How many items reach past `height` pixels, by each item's least possible height.
function itemsFor(s, from, height) {
  let i = from;
  for (let h = 0; (h < height || i - from < FIRST_MIN) && hasItem(s, i); i += 1) h += s.minHeight(s.items[i]);
  return i;
}

// Where the list ends, in the view's scrolled coordinates; what follows the list
// (the record tab's ledger and audit log) does not count as drawn items.
function listBottom(el, list) {
  return list.getBoundingClientRect().bottom - el.getBoundingClientRect().top + el.scrollTop;
}

function fillTo(el, bottom) {
  while (pending && listBottom(el, pending.list) < bottom) {
    const end = itemsFor(pending, pending.next, el.clientHeight);
    appendItems(pending.items.slice(pending.next, end).map(pending.draw));
    pending.next = end;
    if (!hasItem(pending, end)) pending = null;
  }
}

function onViewScroll() {
  const el = byId('view');
  if (el && pending) fillTo(el, el.scrollTop + 3 * el.clientHeight);
}

// The view's scroll position and height. Read before any region is changed:
// read after, they make the web view lay out the whole page at once, inside the
// handler, and then again for the frame.
function viewGeometry() {
  const el = byId('view');
  return el ? { top: el.scrollTop, height: el.clientHeight } : null;
}

export function renderView(geometry = viewGeometry()) {
  const el = byId('view');
  if (!el || !geometry || deferWhilePressed([el], render)) return;
  const s = viewSections(state, ui, thumbURL);
  const { top } = geometry;
  // Enough items to reach past the part the user had scrolled to and a screenful
  // more, which keeps the scroll position across redraws.
  const first = s.minHeight ? itemsFor(s, 0, top + 2 * Math.max(geometry.height, 600)) : s.items.length;
  const head = s.before + s.open;
  const tail = s.close + s.after;
  const markups = s.items.slice(0, first).map(s.draw);
  const same = drawn && drawn.head === head && drawn.tail === tail && el.contains(drawn.list);
  if (!same && !drawn && !s.open && lastWhole === head + tail && el.childElementCount) return;
  lastWhole = s.open ? null : head + tail;
  if (!same) {
    const kept = drawn?.items;
    el.innerHTML = head + tail;
    const list = s.open ? el.querySelector('[data-list]') : null;
    drawn = list ? { head, tail, list, lead: list.lastElementChild, items: kept || new Map(), order: [] } : null;
  }
  if (drawn) drawItems(markups);
  if (!same && top) el.scrollTop = top;
  // A drop zone lit by a drag that has since ended: a fresh drawing would not light it.
  for (const zone of el.querySelectorAll('[data-zone].is-hot')) zone.classList.remove('is-hot');
  pending = null;
  if (drawn && hasItem(s, first)) pending = { list: drawn.list, items: s.items, draw: s.draw, minHeight: s.minHeight, more: s.more, next: first };
  if (ui.tab === 'data') warmSearchKeys();
  if (!el.dataset.scrollBound) {
    el.dataset.scrollBound = '1';
    el.addEventListener('scroll', onViewScroll, { passive: true });
  }
}

// The active project's search keys and the search's blocks of them are made
// in slices between frames once the data tab is drawn, so that the first
// keystroke of a search there finds them made. Only that tab's table is
// searched by file: elsewhere a keystroke filters the rail alone, and a
// workspace that is never searched holds no keys (for thousands of files,
// megabytes of the web view's memory).
const WARM_SLICE_MS = 4;
let warmTimer = null;
let warmHold = null;

// Keeps the slices back until `ready` settles. At the start they would
// otherwise run between the first frame with the workspace and the next one,
// and hold back the moment the workspace is shown; a search typed meanwhile
// makes what it needs itself.
export function holdSearchWarmUntil(ready) {
  const hold = Promise.resolve(ready).then(() => {}, () => {});
  warmHold = hold;
  hold.then(() => {
    if (warmHold === hold) warmHold = null;
  });
}

export function warmSearchKeys() {
  if (warmTimer) return;
  const step = () => {
    warmTimer = null;
    const project = activeProject();
    if (!project) return;
    const ix = projectIndex(project);
    const deadline = performance.now() + WARM_SLICE_MS;
    const done = ix.warmKeys(deadline) && fileSearch.warm(ix.pairs, ix.keys, deadline);
    if (!done) warmTimer = setTimeout(step, 0);
  };
  const start = () => {
    warmTimer = setTimeout(step, 0);
  };
  // Truthy while held, so that further draws do not schedule again.
  if (warmHold) warmTimer = warmHold.then(start);
  else start();
}

// Appends list items until `find` (given the view) returns an element or the list
// is complete; for callers that must reach an item that may not be drawn yet.
export function drawUntil(find) {
  const el = byId('view');
  if (!el) return null;
  let found = find(el);
  while (!found && pending) {
    fillTo(el, listBottom(el, pending.list) + 1);
    found = find(el);
  }
  return found || null;
}

export function listComplete() {
  return !pending;
}

// The regions a redraw may replace elements in.
const redrawn = () => ['view', 'projList', 'topbarLeft', 'topbarRight'].map(byId);

export function render() {
  if (deferWhilePressed(redrawn(), render)) return;
  const geometry = viewGeometry();
  renderSidebar();
  renderTopbar();
  renderView(geometry);
  translateChanges();
}

// What a search keystroke redraws: the rail list, and the view when the data tab shows.
export function renderSearch() {
  if (deferWhilePressed(redrawn(), render)) return;
  const geometry = viewGeometry();
  renderSidebar();
  if (ui.tab === 'data') renderView(geometry);
}

let soonTimer = null;

export function rerenderSoon() {
  clearTimeout(soonTimer);
  soonTimer = setTimeout(() => {
    soonTimer = null;
    render();
  }, 60);
}
onRedrawSoon(rerenderSoon);
