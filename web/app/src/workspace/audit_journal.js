// "全部审计记录": the whole audit journal beside the record, newest first, a
// page at a time (the host reads each page backwards from a byte offset, so
// a journal of any length opens at once), with a filter by experiment of the
// active project. Nothing here changes the journal.

import { T } from '../platform/host.js';
import { openModal } from '../ui/dialogs.js';
import { esc, localDateTime } from '../ui/display.js';
import { L, colon, isEN, translate } from '../ui/text.js';
import { activeProject, archiveRoot } from '../model/model.js';
import { flushAudit } from '../store/audit_outbox.js';

export const PAGE_SIZE = 50;

const WHAT = { title: '标题', date: '日期', notes: '备注', body: '正文' };

function valueText(v) {
  if (v && typeof v === 'object') return isEN() ? `${v.head ?? ''}… (${v.chars ?? '?'} chars)` : `${v.head ?? ''}…（${v.chars ?? '?'} 字）`;
  return String(v ?? '');
}

export function changeText(c) {
  const what = String(c?.what ?? '');
  const label = what.startsWith('field:') ? what.slice(6) : WHAT[what] || what;
  return `${what.startsWith('field:') ? label : L(label)}${colon()}${valueText(c.before) || '—'} → ${valueText(c.after) || '—'}`;
}

export function journalRowHTML(e, titles = new Map()) {
  if (e.damaged) {
    return `<div class="audit-row journal-row is-damaged"><span class="flag">无法读取</span>`
      + `<span class="audit-detail" data-noi18n>${esc(e.text || '')}</span></div>`;
  }
  const exp = e.experiment && titles.has(e.experiment) ? ` · ${titles.get(e.experiment)}` : '';
  const who = [e.user, e.installation].filter(Boolean).join(' · ');
  const changes = Array.isArray(e.changes) && e.changes.length
    ? `<ul class="journal-changes" data-noi18n>${e.changes.map((c) => `<li>${esc(changeText(c))}</li>`).join('')}</ul>` : '';
  const imported = e.imported ? ' <span class="flag">导入</span>' : '';
  return `<div class="audit-row journal-row" data-line="${esc(String(e.n ?? ''))}">`
    + `<span class="mono audit-ts">#${esc(String(e.n ?? ''))} ${esc(localDateTime(e.ts))}</span>`
    + `<span class="audit-act">${esc(e.action || '')}${imported}</span>`
    + `<span class="audit-detail" data-noi18n>${esc(e.detail || '')}${esc(exp)}</span>`
    + `<span class="journal-who dim" data-noi18n>${esc(who)}</span>${changes}</div>`;
}

// One page of the journal: { entries, next, lines }.
export function journalPage(root, { before = 0, experiment = '', limit = PAGE_SIZE } = {}) {
  const args = { root, limit };
  if (before) args.before = before;
  if (experiment) args.experiment = experiment;
  return T.invoke('audit_page', args);
}

export async function openAuditJournal() {
  const root = archiveRoot;
  const project = activeProject();
  const exps = project?.experiments || [];
  const titles = new Map(exps.map((e) => [e.id, e.title]));
  // Options are named as shown: the translator leaves a list's entries alone.
  const options = [`<option value="">${esc(L('全部实验'))}</option>`,
    ...exps.map((e) => `<option value="${esc(e.id)}" data-noi18n>${esc(e.title)}</option>`)].join('');
  const body = `<div class="journal-bar"><label>实验 <select data-journal-exp>${options}</select></label>`
    + '<span class="journal-count dim"></span></div><div class="audit journal-list" data-journal-list></div>'
    + '<p class="muted" data-journal-empty hidden>审计记录中还没有条目。</p>';
  const foot = '<button type="button" class="btn" data-journal-more hidden>更早的记录</button>'
    + '<button type="button" class="btn primary" data-close>关闭</button>';
  if (!root) {
    openModal('全部审计记录', '<p class="muted">还没有数据目录，审计记录会在选择数据目录后写入。</p>', foot);
    return;
  }
  await flushAudit();
  openModal('全部审计记录', body, foot, (bodyEl, footEl) => {
    const list = bodyEl.querySelector('[data-journal-list]');
    const count = bodyEl.querySelector('.journal-count');
    const empty = bodyEl.querySelector('[data-journal-empty]');
    const more = footEl.querySelector('[data-journal-more]');
    const select = bodyEl.querySelector('[data-journal-exp]');
    let next = 0;
    let run = 0;
    const load = async (fresh) => {
      const mine = fresh ? ++run : run;
      if (fresh) {
        next = 0;
        list.innerHTML = '';
      }
      let page;
      try {
        page = await journalPage(root, { before: next, experiment: select.value });
      } catch (err) {
        if (mine !== run) return;
        empty.hidden = false;
        empty.textContent = `读取审计记录失败：${err instanceof Error ? err.message : String(err)}`;
        return;
      }
      if (mine !== run) return;
      const rows = (page?.entries || []).map((e) => journalRowHTML(e, titles)).join('');
      list.insertAdjacentHTML('beforeend', rows);
      translate(list);
      next = page?.next || 0;
      count.textContent = `共 ${page?.lines || 0} 条`;
      translate(count);
      more.hidden = !next;
      empty.hidden = list.children.length > 0 || !!next;
      if (!list.children.length && next) void load(false);
    };
    select.addEventListener('change', () => load(true));
    more.addEventListener('click', () => load(false));
    void load(true);
  });
}
