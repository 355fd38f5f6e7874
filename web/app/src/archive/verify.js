// "Verify archive": the host reads every recorded file of the active project
// (or of every project) again and compares it with its recorded SHA-256; the
// page shows what it found. Nothing on disk changes; recording the digests of
// files archived before files were hashed is offered.

import { tplOf, compactDate } from '../model/archive.js';
import { withProgress } from './archive_task.js';
import { openModal, closeModal, toast } from '../ui/dialogs.js';
import { esc } from '../ui/display.js';
import { T } from '../platform/host.js';
import { KINDS, failureKind, failureText } from '../platform/failure.js';
import { clearLeftovers, leftoversHTML, removable } from './leftovers.js';
import { checkSignatures, signatureReportHTML } from './signature_check.js';
import { state, activeProject, audit, archiveRoot } from '../model/model.js';
import { trashedExperiments } from '../model/trash.js';
import { persist } from '../store/store.js';
import { flushAudit, knownJournal } from '../store/audit_outbox.js';
import { countOf, isEN } from '../ui/text.js';
import { render } from '../views/views.js';
import { warnFailure } from '../ui/notice.js';

export const STATES = [
  ['changed', '已改动'],
  ['missing', '缺失'],
  ['unreadable', '无法读取'],
  ['unhashed', '未记录哈希'],
  ['unrecorded', '未登记'],
  ['intact', '完好'],
];
const LABEL = Object.fromEntries(STATES);

const joinPath = (root, ...parts) => [String(root).replace(/\/+$/, ''), ...parts].join('/');
const dirOf = (path) => String(path).replace(/\/[^/]*$/, '');

// What the host is asked: each recorded file with its digest and size, and
// the folders to look through for files no record names.
export function verifyRequest(projects, root) {
  const files = [];
  const folders = new Set();
  const records = new Map();
  for (const p of projects) {
    for (const e of p.experiments || []) {
      if (root) folders.add(joinPath(root, p.code, tplOf(e.typeKey).code, compactDate(e.date)));
      for (const f of e.files || []) {
        if (!f.path) continue;
        folders.add(dirOf(f.path));
        records.set(f.path, f);
        const item = { path: f.path };
        if (f.sha256) item.sha256 = f.sha256;
        if (typeof f.size === 'number' && f.size >= 0) item.size = f.size;
        files.push(item);
      }
    }
  }
  return { args: { files, folders: [...folders], root: root || '' }, records };
}

// Groups the host's report by state; a file the host found unrecorded that a
// record of another project, or one in the trash, names is not unrecorded.
export function groupReport(report, doc = state) {
  const groups = Object.fromEntries(STATES.map(([key]) => [key, []]));
  for (const f of report?.files || []) (groups[f.state] || groups.changed).push(f);
  const known = new Set();
  const note = (e) => {
    for (const f of e.files || []) if (f.path) known.add(f.path);
  };
  for (const p of doc.projects || []) for (const e of p.experiments || []) note(e);
  for (const { exp } of trashedExperiments(doc)) note(exp);
  for (const path of report?.unrecorded || []) if (!known.has(path)) groups.unrecorded.push({ path, state: 'unrecorded' });
  return groups;
}

export function resultHTML(groups, records) {
  const counts = STATES.map(([key, label]) => `<span class="vf-count vf-${key}"><b data-noi18n>${groups[key].length}</b> <span>${esc(label)}</span></span>`).join('');
  const rows = [];
  for (const [key] of STATES) {
    for (const f of groups[key]) {
      const record = records.get(f.path);
      const name = record?.name || f.path.split('/').pop();
      const orig = record?.origName ? ` · ${record.origName}` : '';
      rows.push(`<li class="vf-row vf-${key}"><span class="flag vf-flag">${esc(LABEL[key])}</span>`
        + `<span class="vf-name" data-noi18n title="${esc(f.path)}">${esc(name)}${esc(orig)}</span>`
        + `<button type="button" class="link" data-reveal="${esc(f.path)}">在文件夹中显示</button></li>`);
    }
  }
  const list = rows.length ? `<ul class="vf-list">${rows.join('')}</ul>` : '<p class="preview-note">没有已归档的文件</p>';
  return `<div class="vf-counts">${counts}</div>${list}`;
}

// Gives files recorded before hashing the digest the verify just took.
export function recordDigests(groups, records) {
  let n = 0;
  for (const f of groups.unhashed) {
    const record = records.get(f.path);
    if (record && !record.sha256 && f.sha256) {
      record.sha256 = f.sha256;
      n += 1;
    }
  }
  return n;
}

export const CHAIN_FAULTS = {
  changed: '已改动',
  missing: '缺失',
  outOfOrder: '顺序错乱',
  truncated: '不完整',
};

// The audit journal's part of the report: intact with its count, or its first broken line.
export function journalHTML(journal) {
  if (!journal) return '';
  if (!journal.exists && journal.state === 'intact') return '<p class="vf-journal preview-note">审计记录：还没有条目</p>';
  if (journal.state === 'unreadable') return `<p class="vf-journal is-broken"><span>审计记录无法读取：${esc(journal.error || '')}</span></p>`;
  if (journal.state === 'intact') return `<p class="vf-journal">审计记录完好（${journal.lines} 条）</p>`;
  const what = CHAIN_FAULTS[journal.state] || CHAIN_FAULTS.changed;
  return `<p class="vf-journal is-broken"><span class="flag">${esc(what)}</span> <span>审计记录第 ${journal.line} 行${esc(what)}</span></p>`;
}

function showResult(groups, records, all, leftovers, journal, signatures) {
  const offer = groups.unhashed.length
    ? `<button type="button" class="btn" data-record>记录哈希（${groups.unhashed.length}）</button>` : '';
  const widen = !all && (state.projects || []).length > 1 ? '<button type="button" class="btn" data-all>校验全部课题</button>' : '';
  const clear = removable(leftovers) ? `<button type="button" class="btn" data-clear>清除临时文件（${removable(leftovers)}）</button>` : '';
  const foot = `${widen}${offer}${clear}<button type="button" class="btn primary" data-close>关闭</button>`;
  openModal(all ? '校验归档 · 全部课题' : '校验归档', resultHTML(groups, records) + journalHTML(journal) + signatureReportHTML(signatures, state) + leftoversHTML(leftovers), foot, (body, footEl) => {
    body.addEventListener('click', (ev) => {
      const hit = ev.target?.closest?.('[data-reveal]');
      if (hit) T.invoke('reveal', { path: hit.getAttribute('data-reveal') }).catch(warnFailure);
    });
    footEl.querySelector('[data-all]')?.addEventListener('click', () => { closeModal(); verifyArchive(true); });
    footEl.querySelector('[data-clear]')?.addEventListener('click', () => { closeModal(); clearLeftovers(); });
    footEl.querySelector('[data-record]')?.addEventListener('click', () => {
      const n = recordDigests(groups, records);
      closeModal();
      if (!n) return;
      audit('记录哈希', isEN() ? countOf(n, 'file', 'files') : `${n} 个文件`);
      persist();
      render();
      toast(`已记录 ${n} 个文件的哈希`);
    });
  });
}

let running = false;

// Verifies the active project's files, or every project's when `all`.
export async function verifyArchive(all = false) {
  if (running) return null;
  const project = activeProject();
  const projects = all || !project ? state.projects || [] : [project];
  const { args, records } = verifyRequest(projects, archiveRoot);
  running = true;
  let report;
  let signatures = null;
  try {
    // The journal is checked as far as this page knows it was written.
    await flushAudit();
    const known = archiveRoot ? knownJournal(archiveRoot) : null;
    if (known) args.auditLines = known.lines;
    report = await withProgress('verify', () => T.invoke('verify_archive', args));
    signatures = await checkSignatures(projects, archiveRoot);
  } catch (err) {
    // A cancel is the user's own doing: told plainly, in the host's words.
    if (failureKind(err) === KINDS.cancelled) toast(failureText(err));
    else toast(`校验失败：${failureText(err)}`, 'warn');
    return null;
  } finally {
    running = false;
  }
  const groups = groupReport(report);
  showResult(groups, records, all || !project, report?.leftovers, report?.journal, signatures);
  return groups;
}
