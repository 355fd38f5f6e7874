// The trash dialog: what was deleted, newest first, each restorable; and the
// emptying, which asks first. The changes themselves are trash_edits.js.

import { esc, localDateTime, clipText, TITLE_LEN } from '../ui/display.js';
import { openModal, closeModal, confirmBox, toast } from '../ui/dialogs.js';
import { state, activeProject } from '../model/model.js';
import { trashList, findTrashEntry, entryExperiments, entryFileCount } from '../model/trash.js';
import { restoreEntry, emptyTrash, experimentHome } from './trash_edits.js';
import { persist, delBlob } from '../store/store.js';
import { render } from '../views/views.js';

const nameOf = (entry) => (entry.kind === 'project' ? entry.item.name : entry.item.title);

function originHTML(entry, doc) {
  const home = experimentHome(entry, doc);
  const p = home.project || home.trashed?.item;
  if (!p) return '<span>原课题已不存在</span>';
  return `<span>来自</span> <span class="mono" data-noi18n>${esc(p.code)}</span>${home.trashed ? ' · <span>课题也在回收站中</span>' : ''}`;
}

export function trashHTML(doc = state) {
  const list = trashList(doc);
  if (!list.length) return '<p class="muted">回收站是空的。删除的课题和实验会先放在这里，可以随时恢复。</p>';
  return list.map((t) => {
    const files = entryFileCount(t);
    const meta = t.kind === 'project'
      ? `<span class="mono" data-noi18n>${esc(t.item.code)}</span> · <span>${entryExperiments(t).length} 实验 · ${files} 文件</span>`
      : `${originHTML(t, doc)} · <span>${files} 个文件</span>`;
    return `<div class="ver-item trash-item" data-trash-entry="${esc(t.id)}">`
      + `<div class="ver-head"><span><span class="trash-kind">${t.kind === 'project' ? '整个课题' : '单个实验'}</span> `
      + `<b data-noi18n>${esc(clipText(nameOf(t), TITLE_LEN))}</b></span>`
      + `<button type="button" class="link" data-trash-restore="${esc(t.id)}">恢复</button></div>`
      + `<div class="ver-meta">${meta} · <span>删除于 ${esc(localDateTime(t.deletedAt))}</span></div></div>`;
  }).join('');
}

function restored(result) {
  persist(state);
  render();
  closeModal();
  const what = result.exp ? result.exp.title : result.project.name;
  toast(`已从回收站恢复 · ${what}`);
}

// Restores one entry, asking first when an experiment's own project is not
// there to take it: a project in the trash too comes back with it (the files
// sit in that project's folder, under its code); a project that is nowhere
// leaves the choice of the active one.
export function restoreFromTrash(entryId) {
  const entry = findTrashEntry(state, entryId);
  if (!entry) return;
  const result = restoreEntry(entryId);
  if (!result) return;
  if (!result.needs) {
    restored(result);
    return;
  }
  const title = clipText(entry.item.title, TITLE_LEN);
  if (result.needs === 'project') {
    const home = experimentHome(entry);
    confirmBox('恢复实验', `「${title}」所属的课题「${home.trashed.item.name}」也在回收站中。要先恢复这个课题（连同它的实验和文件记录），再把实验放回其中吗？`, '恢复课题和实验', () => {
      const again = restoreEntry(entryId, { withProject: true });
      if (again && !again.needs) restored(again);
    });
    return;
  }
  const into = activeProject();
  if (!into) {
    toast('原课题已不存在，请先新建一个课题再恢复', 'warn');
    return;
  }
  confirmBox('恢复实验', `「${title}」原来的课题已不存在。要放入当前课题「${into.name}」吗？文件保留原来的归档名和位置。`, '放入当前课题', () => {
    const again = restoreEntry(entryId, { into });
    if (again && !again.needs) restored(again);
  });
}

export function confirmEmptyTrash() {
  const list = trashList(state);
  if (!list.length) return;
  const files = list.reduce((n, t) => n + entryFileCount(t), 0);
  confirmBox('清空回收站', `回收站中的 ${list.length} 项（含 ${files} 个文件记录）会被永久移除，之后无法恢复。只移除记录：数据目录中的文件不会被删除。确定清空吗？`, '清空回收站', () => {
    const gone = emptyTrash();
    if (!gone.length) return;
    // What the page kept of the files' contents goes with the records.
    for (const t of gone) for (const e of entryExperiments(t)) for (const f of e.files || []) delBlob(f.id);
    persist(state);
    render();
    toast('回收站已清空');
  }, { danger: true });
}

export function openTrash() {
  const empty = !trashList(state).length;
  const foot = '<button type="button" class="btn" data-close>关闭</button>'
    + (empty ? '' : '<button type="button" class="btn danger" data-trash-empty>清空回收站</button>');
  openModal('回收站', trashHTML(), foot, (bodyEl, footEl) => {
    // The body element outlives this dialog; handlers go on the buttons, which the next dialog replaces.
    for (const btn of bodyEl.querySelectorAll('[data-trash-restore]')) btn.addEventListener('click', () => restoreFromTrash(btn.dataset.trashRestore));
    footEl.querySelector('[data-trash-empty]')?.addEventListener('click', () => confirmEmptyTrash());
  });
}
