// The search of everything (Ctrl+K): the words typed are looked for in the
// host's full-text index of the archive root — every project, experiment,
// field, record, note and earlier version, every file's names and the text
// inside archived files — as they are typed (an answer older than the last
// keystroke is dropped), the hits grouped by project and experiment with the
// match marked. Before each query the index is brought up to the document
// (store/search_sync.js).

import { esc } from '../ui/display.js';
import { openModal, closeModal } from '../ui/dialogs.js';
import { L, isEN, translate } from '../ui/text.js';
import { T } from '../platform/host.js';
import { failureText } from '../platform/failure.js';
import { state, ui, archiveRoot } from '../model/model.js';
import { CATS, TEMPLATES, tplOf } from '../model/archive.js';
import { parseQuery } from '../model/search_items.js';
import { syncIndex, indexGeneration } from '../store/search_sync.js';
import { persist } from '../store/store.js';
import { render, drawUntil } from '../views/views.js';
import { previewFile } from './preview.js';

export const TYPE_DELAY_MS = 150;
const LIMIT = 200;

// The stored labels a typed one stands for: itself, and each label of the
// document or the templates whose English is the typed text (case aside).
export function labelsFor(typed) {
  const want = String(typed).toLowerCase();
  const labels = new Set();
  const consider = (label) => {
    const l = String(label ?? '');
    if (l && (l.toLowerCase() === want || L(l).toLowerCase() === want)) labels.add(l);
  };
  for (const t of TEMPLATES) t.fields.forEach(consider);
  for (const p of state.projects || []) {
    for (const e of p.experiments || []) for (const f of e.fields || []) if (Array.isArray(f)) consider(f[0]);
  }
  return [...labels];
}

// A snippet with the host's marks as <mark>, everything else escaped.
export function snippetHTML(snippet) {
  return esc(snippet).replace(/\u0002/g, '<mark>').replace(/\u0003/g, '</mark>');
}

const KIND_TEXT = {
  project: '课题信息', experiment: '实验信息', field: '字段', body: '记录正文', notes: '备注', version: '早期版本',
  file: '文件名', content: '文件内容',
};

function kindLabel(hit) {
  if (hit.kind === 'version') return isEN() ? `Earlier version ${hit.version}` : `早期版本 ${hit.version}`;
  if (hit.kind === 'field') return isEN() ? `Field ${L(hit.label)}` : `字段 ${hit.label}`;
  return L(KIND_TEXT[hit.kind] || hit.kind);
}

function lookup(doc) {
  const projects = new Map();
  const exps = new Map();
  const files = new Map();
  for (const p of doc.projects || []) {
    projects.set(p.id, p);
    for (const e of p.experiments || []) {
      exps.set(e.id, e);
      for (const f of e.files || []) files.set(f.id, f);
    }
  }
  return { projects, exps, files };
}

// The hits grouped by project, then experiment (the project's own hits
// first), in the order their best hit came; hits of what is no longer in the
// document are left out.
export function groupHits(hits, doc = state) {
  const { projects, exps, files } = lookup(doc);
  const groups = new Map();
  for (const hit of hits) {
    const p = projects.get(hit.project);
    if (!p) continue;
    if (hit.exp && !exps.has(hit.exp)) continue;
    if (hit.file && !files.has(hit.file)) continue;
    let g = groups.get(p.id);
    if (!g) {
      g = { project: p, own: [], exps: new Map() };
      groups.set(p.id, g);
    }
    if (!hit.exp) {
      g.own.push(hit);
      continue;
    }
    let eg = g.exps.get(hit.exp);
    if (!eg) {
      eg = { exp: exps.get(hit.exp), hits: [] };
      g.exps.set(hit.exp, eg);
    }
    eg.hits.push(hit);
  }
  return [...groups.values()].map((g) => ({ project: g.project, own: g.own, exps: [...g.exps.values()] }));
}

function hitHTML(hit, files) {
  const file = hit.file ? files.get(hit.file) : null;
  const name = file ? `<span class="sr-file mono" data-noi18n>${esc(file.name)}</span>` : '';
  return `<button type="button" class="sr-hit" data-hit="${esc(hit.key)}">`
    + `<span class="sr-kind">${esc(kindLabel(hit))}</span>${name}`
    + `<span class="sr-snip" data-noi18n>${snippetHTML(hit.snippet)}</span></button>`;
}

export function resultsHTML(groups, doc = state) {
  const { files } = lookup(doc);
  const out = [];
  for (const g of groups) {
    out.push(`<section class="sr-group"><h4 class="sr-project"><span data-noi18n>${esc(g.project.name)}</span>`
      + ` <span class="mono">${esc(g.project.code || '')}</span></h4>`);
    for (const hit of g.own) out.push(hitHTML(hit, files));
    for (const eg of g.exps) {
      out.push(`<div class="sr-exp"><div class="sr-exp-head"><span class="badge">${esc(tplOf(eg.exp.typeKey).code)}</span>`
        + `<span data-noi18n>${esc(eg.exp.title)}</span> <span class="mono muted">${esc(eg.exp.date || '')}</span></div>`);
      for (const hit of eg.hits) out.push(hitHTML(hit, files));
      out.push('</div>');
    }
    out.push('</section>');
  }
  return out.join('');
}

// What the count line says: how many hits, or that there were none for the words.
// `beyond`: the host stopped counting at `total`.
export function countText(total, shown, words, beyond = false) {
  if (!total) return isEN() ? `No match for “${words}”` : `没有找到与「${words}」匹配的内容`;
  const more = shown < total ? (isEN() ? ` (the first ${shown} shown)` : `（显示前 ${shown} 条）`) : '';
  const n = beyond ? `${total.toLocaleString('en-US')}+` : String(total);
  return isEN() ? `${n} ${total === 1 && !beyond ? 'match' : 'matches'}${more}` : `共 ${n} 条结果${more}`;
}

function optionsHTML(list, none) {
  return `<option value="">${esc(L(none))}</option>${list.map(([v, t, mark]) => `<option value="${esc(v)}"${mark ? ' data-noi18n' : ''}>${esc(t)}</option>`).join('')}`;
}

function dialogHTML(text) {
  const projects = (state.projects || []).map((p) => [p.id, p.name, true]);
  const tpls = TEMPLATES.map((t) => [t.key, L(t.name)]);
  const kinds = CATS.filter((c) => c.key !== 'all').map((c) => [c.key, L(c.name)]);
  return `<div class="search-all">`
    + `<input id="searchAll" type="search" autocomplete="off" placeholder="搜索课题、实验、字段、记录与文件内容（字段：标签:值）" value="${esc(text)}">`
    + '<div class="sr-filters">'
    + `<select id="searchProject" aria-label="按课题筛选">${optionsHTML(projects, '全部课题')}</select>`
    + `<select id="searchTpl" aria-label="按实验类型筛选">${optionsHTML(tpls, '全部类型')}</select>`
    + `<select id="searchKind" aria-label="按文件类别筛选">${optionsHTML(kinds, '全部文件')}</select>`
    + '<label class="sr-date"><span>从</span><input id="searchFrom" type="date"></label>'
    + '<label class="sr-date"><span>到</span><input id="searchTo" type="date"></label>'
    + '</div>'
    + '<div id="searchCount" class="sr-count" role="status" data-noi18n></div>'
    + '<div id="searchResults" class="sr-results"></div></div>';
}

let latest = 0;
let timer = null;
let lastHits = [];

const byId = (id) => globalThis.document?.getElementById(id) || null;

function filters() {
  const value = (id) => byId(id)?.value || '';
  const out = {};
  if (value('searchProject')) out.project = value('searchProject');
  if (value('searchTpl')) out.tpl = value('searchTpl');
  if (value('searchKind')) out.fileKind = value('searchKind');
  if (value('searchFrom')) out.from = value('searchFrom');
  if (value('searchTo')) out.to = value('searchTo');
  return out;
}

// Runs the query in the box; an answer that comes after a newer query started is dropped.
export async function runSearch() {
  const mine = ++latest;
  const text = byId('searchAll')?.value ?? '';
  const countEl = byId('searchCount');
  const list = byId('searchResults');
  const { terms, fields } = parseQuery(text, labelsFor);
  if (!terms.length && !fields.length) {
    if (countEl) countEl.textContent = '';
    if (list) list.innerHTML = '';
    lastHits = [];
    return null;
  }
  if (!archiveRoot) {
    if (countEl) countEl.textContent = L('还没有数据目录，无法搜索');
    return null;
  }
  try {
    await syncIndex();
    if (mine !== latest) return null;
    let answer = await T.invoke('search_query', { root: archiveRoot, terms, fields, limit: LIMIT, ...filters() });
    if (mine !== latest) return null;
    if (answer?.generation && indexGeneration() && answer.generation !== indexGeneration()) {
      // The index was made anew (lost or spoilt): everything again, then the same query.
      await syncIndex({ force: true });
      if (mine !== latest) return null;
      answer = await T.invoke('search_query', { root: archiveRoot, terms, fields, limit: LIMIT, ...filters() });
      if (mine !== latest) return null;
    }
    lastHits = answer?.hits || [];
    const groups = groupHits(lastHits);
    const shown = groups.reduce((n, g) => n + g.own.length + g.exps.reduce((m, e) => m + e.hits.length, 0), 0);
    const total = Math.max(0, Number(answer?.total) || 0) - (lastHits.length - shown);
    if (countEl) countEl.textContent = countText(total, shown, text.trim(), !!answer?.more);
    if (list) {
      list.innerHTML = resultsHTML(groups);
      translate(list);
    }
    return answer;
  } catch (e) {
    if (mine === latest && countEl) countEl.textContent = `${L('搜索失败：')}${isEN() ? ' ' : ''}${L(failureText(e))}`;
    return null;
  }
}

function typed() {
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    runSearch();
  }, TYPE_DELAY_MS);
}

// Opens what a hit names: a file's preview, or its experiment scrolled into view.
export function openHit(key) {
  const hit = lastHits.find((h) => h.key === key);
  if (!hit) return false;
  const project = (state.projects || []).find((p) => p.id === hit.project);
  if (!project) return false;
  closeModal();
  state.activeId = project.id;
  ui.tab = hit.exp ? 'exp' : 'record';
  ui.cat = 'all';
  persist(state);
  render();
  if (hit.file) {
    previewFile(hit.file);
    return true;
  }
  if (hit.exp) {
    const card = drawUntil((view) => view.querySelector(`[data-exp="${CSS.escape(hit.exp)}"]`));
    if (card) {
      card.scrollIntoView({ block: 'start' });
      card.classList.add('is-found');
      setTimeout(() => card.classList.remove('is-found'), 2400);
    }
  }
  return true;
}

export function openSearch(text = '') {
  const mine = openModal('搜索全部', dialogHTML(text), '<button type="button" class="btn" data-close>关闭</button>', (body) => {
    body.querySelector('#searchAll')?.addEventListener('input', typed);
    for (const id of ['searchProject', 'searchTpl', 'searchKind', 'searchFrom', 'searchTo'])
      body.querySelector(`#${id}`)?.addEventListener('change', () => runSearch());
    body.querySelector('#searchResults')?.addEventListener('click', (ev) => {
      const el = ev.target.closest?.('[data-hit]');
      if (el) openHit(el.getAttribute('data-hit'));
    });
  });
  const box = byId('searchAll');
  box?.focus();
  if (text) runSearch();
  // The index is brought up to date while the first words are typed.
  else if (archiveRoot) syncIndex().catch(() => null);
  return mine;
}

