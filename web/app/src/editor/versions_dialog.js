// The versions dialog of an experiment's record or of a project's own fields:
// every state the record has had, newest first (the current one on top), each
// with when it was made, by whom, and a line saying what it changed. Any
// version opens what changed against the version before it or against the
// current one: fields as before → after, texts word by word with insertions
// and deletions marked. Restoring shows what it would change and asks first;
// the restore is a new version in its turn.
//
// Rows are drawn a page at a time and a state is read only when a row needs
// it, so a record with thousands of versions opens as fast as one with ten.

import { changesBetween, madeAt, madeBy, recordState, restoredAs, versionReader } from '../model/versions.js';
import { esc, localDateTime, clipText, TITLE_LEN, breakable } from '../ui/display.js';
import { openModal, closeModal, toast } from '../ui/dialogs.js';
import { L, isEN, colon, translate } from '../ui/text.js';
import { wordDiff } from './text_diff.js';

export const PAGE_ROWS = 20;

// How a member is named in the dialog; a template field by its label.
const NAMES = {
  title: '标题', date: '日期', body: '正文', notes: '备注',
  name: '课题名称', code: '课题编号', owner: '负责人', goal: '课题目标',
};
// Members shown as a text compared word by word; the rest as before → after.
const TEXTS = new Set(['body', 'notes', 'goal']);

const shownName = (c) => {
  const name = c.what === 'field' ? c.label : NAMES[c.what] || c.what;
  return isEN() ? L(name) : name;
};

const EMPTY = '（空）';
const SHORT_VALUE = 24;

// One line for a list of changes: "退火温度：60 → 62" for a single short
// value, otherwise the names of what changed.
export function changeSummary(changes) {
  if (!changes.length) return isEN() ? 'No change' : '没有变化';
  const only = changes.length === 1 ? changes[0] : null;
  if (only && !TEXTS.has(only.what) && only.before.length <= SHORT_VALUE && only.after.length <= SHORT_VALUE
    && !/\n/.test(only.before + only.after)) {
    const v = (s) => s || (isEN() ? '(empty)' : EMPTY);
    return `${shownName(only)}${colon()}${v(only.before)} → ${v(only.after)}`;
  }
  const names = changes.map(shownName).filter((n, i, all) => all.indexOf(n) === i);
  return `${isEN() ? 'Changed: ' : '改动：'}${names.join(isEN() ? ', ' : '、')}`;
}

// ---- the rows --------------------------------------------------------------------------

// The record's states as rows, the current one first: { index, id, current }.
// `index` is the state's place (versions.length for the current one).
export function rowsOf(rec) {
  const n = Array.isArray(rec?.versions) ? rec.versions.length : 0;
  const rows = [{ index: n, id: '', current: true }];
  for (let i = n - 1; i >= 0; i -= 1) rows.push({ index: i, id: String(rec.versions[i]?.id ?? ''), current: false });
  return rows;
}

// What a dialog knows of one record: its states, read as they are asked for.
export function stateSource(rec, kind) {
  const reader = versionReader(rec);
  const n = reader.length;
  return {
    n,
    at: (i) => (i === n ? recordState(rec, kind) : reader.at(i)),
  };
}

function byHTML(by) {
  if (!by || (!by.name && !by.host)) return '<span class="ver-by dim">—</span>';
  const who = [by.name, by.host].filter(Boolean).join(' · ');
  const tip = by.inst ? ` title="${esc(by.inst)}"` : '';
  return `<span class="ver-by" data-noi18n${tip}>${esc(who)}</span>`;
}

const timeText = (ts) => (ts == null ? (isEN() ? 'time not recorded' : '时间未记录') : localDateTime(ts));

export function rowSummary(rec, src, index) {
  const restored = restoredAs(rec, index);
  if (index === 0) return isEN() ? 'Earliest version' : '最早的版本';
  const before = src.at(index - 1);
  const after = src.at(index);
  const line = before && after ? changeSummary(changesBetween(before, after)) : (isEN() ? 'Cannot be read' : '无法读取');
  if (!restored) return line;
  const from = (rec.versions || []).findIndex((v) => v?.id === restored);
  const when = from < 0 ? '' : ` ${timeText(madeAt(rec, from))}`;
  return `${isEN() ? `Restored${when}` : `恢复自${when}`} · ${line}`;
}

function rowHTML(rec, src, row) {
  const at = madeAt(rec, row.index);
  const tag = row.current ? '<span class="ver-tag">当前版本</span>' : '';
  const restore = row.current ? '' : `<button type="button" class="link" data-restore="${esc(row.id)}">恢复此版本</button>`;
  const show = row.index > 0 || !row.current
    ? `<button type="button" class="link" data-ver-show="${row.index}" aria-expanded="false">查看变化</button>`
    : '';
  return `<div class="ver-item" data-ver-row="${row.index}">`
    + `<div class="ver-head"><span class="ver-when"><b class="mono">${esc(timeText(at))}</b>${tag}${byHTML(madeBy(rec, row.index))}</span>`
    + `<span class="ver-acts">${show}${restore}</span></div>`
    + `<div class="ver-sum" data-noi18n>${esc(rowSummary(rec, src, row.index))}</div>`
    + '<div class="ver-changes" hidden></div></div>';
}

export function pageHTML(rec, src, rows, from) {
  return rows.slice(from, from + PAGE_ROWS).map((r) => rowHTML(rec, src, r)).join('');
}

// ---- what changed ----------------------------------------------------------------------------

// Unchanged stretches of a long text are cut to their ends.
const KEEP_AROUND = 160;

function markedHTML(parts) {
  return parts.map((p, i) => {
    if (p.kind === 'same') {
      const chars = Array.from(p.text);
      if (chars.length <= 3 * KEEP_AROUND) return breakable(p.text);
      const head = i === 0 ? '' : chars.slice(0, KEEP_AROUND).join('');
      const tail = i === parts.length - 1 ? '' : chars.slice(-KEEP_AROUND).join('');
      return `${breakable(head)}<span class="chg-cut">⋯</span>${breakable(tail)}`;
    }
    const tag = p.kind === 'ins' ? 'ins' : 'del';
    const blank = !/\S/.test(p.text);
    // A change of white space alone shows its line breaks.
    const text = blank ? breakable(p.text.replace(/\n/g, '↵\n')) : breakable(p.text);
    return `<${tag}${blank ? ' class="ws"' : ''}>${text}</${tag}>`;
  }).join('');
}

function valueHTML(tag, text) {
  if (!text) return `<${tag} class="chg-empty"><span>（空）</span></${tag}>`;
  return `<${tag} data-noi18n>${breakable(text)}</${tag}>`;
}

export function changeHTML(c) {
  const name = c.what === 'field'
    ? `<div class="chg-what" data-noi18n>${esc(isEN() ? L(c.label) : c.label)}</div>`
    : `<div class="chg-what">${esc(NAMES[c.what] || c.what)}</div>`;
  if (TEXTS.has(c.what) || c.before.length > 80 || c.after.length > 80 || /\n/.test(c.before + c.after)) {
    return `<div class="chg chg-long">${name}<pre class="chg-text" data-noi18n>${markedHTML(wordDiff(c.before, c.after))}</pre></div>`;
  }
  return `<div class="chg">${name}<div class="chg-vals">${valueHTML('del', c.before)}<span class="chg-arrow">→</span>${valueHTML('ins', c.after)}</div></div>`;
}

export function changesHTML(changes) {
  if (!changes.length) return '<p class="muted">没有变化</p>';
  return changes.map(changeHTML).join('');
}

// The changes shown for state `index`: against the one before it, or against
// the current one (from this version to now).
function comparisonHTML(src, index, against) {
  const base = against === 'prev' ? src.at(index - 1) : src.at(index);
  const other = against === 'prev' ? src.at(index) : src.at(src.n);
  if (!base || !other) return '<p class="muted">无法读取</p>';
  const tabs = [];
  if (index > 0) tabs.push(['prev', '与上一版本比较']);
  if (index < src.n) tabs.push(['current', '与当前版本比较']);
  const seg = tabs.length > 1
    ? `<div class="seg ver-cmp">${tabs.map(([k, label]) => `<button type="button" class="${k === against ? 'is-on' : ''}" data-ver-cmp="${k}">${label}</button>`).join('')}</div>`
    : '';
  return seg + changesHTML(changesBetween(base, other));
}

// ---- the dialog -------------------------------------------------------------------------------

// `subject`: { title, kind, find() → the record or null, restore(rec, id) →
// { notice } or null, after(rec), fit(rec, state) → the state a restore
// would put back (optional) }.
export function openVersionsDialog(subject) {
  const rec = subject.find();
  if (!rec) return;
  const src = stateSource(rec, subject.kind);
  const rows = rowsOf(rec);
  let shown = 0;
  const moreHTML = () => (shown < rows.length
    ? `<button type="button" class="btn ver-more" data-ver-more>更早的版本（还有 ${rows.length - shown} 个）</button>`
    : '');
  const empty = rows.length === 1 ? '<p class="muted">还没有历史版本。第一次保存修改后会生成。</p>' : '';
  const first = pageHTML(rec, src, rows, 0);
  shown = Math.min(PAGE_ROWS, rows.length);
  const body = `${empty}<div class="ver-list" data-ver-list>${first}</div><div class="ver-foot">${moreHTML()}</div>`;
  openModal(subject.title, body, '<button type="button" class="btn" data-close>关闭</button>', (bodyEl) => {
    const list = bodyEl.querySelector('[data-ver-list]');
    const foot = bodyEl.querySelector('.ver-foot');
    const show = (item, index, against) => {
      const box = item.querySelector('.ver-changes');
      box.innerHTML = comparisonHTML(src, index, against);
      box.hidden = false;
      item.querySelector('[data-ver-show]')?.setAttribute('aria-expanded', 'true');
      translate(box);
    };
    bodyEl.addEventListener('click', (ev) => {
      const t = ev.target;
      if (!bodyEl.contains(t)) return;
      if (t.closest?.('[data-ver-more]')) {
        // Only the new rows are translated: the list may hold thousands.
        const box = document.createElement('div');
        box.innerHTML = pageHTML(rec, src, rows, shown);
        translate(box);
        list.append(...box.children);
        shown = Math.min(shown + PAGE_ROWS, rows.length);
        foot.innerHTML = moreHTML();
        translate(foot);
        return;
      }
      const toggle = t.closest?.('[data-ver-show]');
      if (toggle) {
        const item = toggle.closest('[data-ver-row]');
        const box = item.querySelector('.ver-changes');
        if (!box.hidden) {
          box.hidden = true;
          toggle.setAttribute('aria-expanded', 'false');
          return;
        }
        const index = Number(item.dataset.verRow);
        show(item, index, index > 0 ? 'prev' : 'current');
        return;
      }
      const cmp = t.closest?.('[data-ver-cmp]');
      if (cmp) {
        const item = cmp.closest('[data-ver-row]');
        show(item, Number(item.dataset.verRow), cmp.dataset.verCmp);
        return;
      }
      const restore = t.closest?.('[data-restore]');
      if (restore) askRestore(subject, rec, src, restore.dataset.restore);
    });
  });
}

// The question before a restore: what the record would become, from now.
function askRestore(subject, rec, src, id) {
  const index = (rec.versions || []).findIndex((v) => v?.id === id);
  const target = index < 0 ? null : src.at(index);
  if (!target) return;
  const now = src.at(src.n);
  const result = { ...now, ...target };
  const changes = changesBetween(now, subject.fit ? subject.fit(rec, result) : result);
  const when = timeText(madeAt(rec, index));
  const body = `<p class="ver-ask"><span>恢复此版本会做以下修改</span><b class="mono">${esc(when)}</b></p>`
    + `<div class="ver-changes">${changesHTML(changes)}</div>`
    + '<p class="hint">当前内容会先保存为一个版本，之后仍可恢复。</p>';
  const foot = '<button type="button" class="btn" data-ver-back>返回</button>'
    + '<button type="button" class="btn primary" data-ver-restore>恢复此版本</button>';
  openModal(subject.title, body, foot, (_bodyEl, footEl) => {
    footEl.querySelector('[data-ver-back]').addEventListener('click', () => openVersionsDialog(subject));
    footEl.querySelector('[data-ver-restore]').addEventListener('click', () => {
      const current = subject.find();
      const done = current === rec ? subject.restore(current, id) : null;
      closeModal();
      if (!done) return;
      subject.after(current);
      toast(done.notice || `已恢复到 ${when} 的记录`);
    });
  });
}

export function versionsTitle(text) {
  return `历史版本 · ${clipText(text, TITLE_LEN)}`;
}
