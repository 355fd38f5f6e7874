// workspace/ — the record beside the data as the user meets it, page side of
// the host's core/workspace: reading the root's record back at a start and
// when another installation saved a newer one, the questions when two copies
// disagree or another root is chosen, the record line in the rail, and restoring
// an earlier generation (this module). What a save sends and what its answer
// means is store/workspace_copy.js's; HACKING.md describes the whole protocol.

import { openModal, closeModal, confirmBox, isModalOpen, modalGeneration } from '../ui/dialogs.js';
import { esc, localDateTime } from '../ui/display.js';
import { T } from '../platform/host.js';
import { state, setState, migrate, fileCount, archiveRoot, setAsideUnreadable } from '../model/model.js';
import { toast } from '../ui/notice.js';
import { persist, persistLocally, flush, savesAreBlocked } from '../store/store.js';
import {
  adopt, changeCount, copyState, counter, forgetToldConflict, inSyncWith, keepPreviousOnNextSave, knownGeneration,
  listenToRecord, markSynced, noteTaken, rootInfo, rootIsNewer, setAside, settleWriterId, takeKeptCounter,
  updateCopyState, writerId,
} from '../store/workspace_copy.js';
import { render } from '../views/views.js';

const byId = (id) => globalThis.document?.getElementById(id) || null;

// ---- counts and descriptions ---------------------------------------------------------

export function docCounts(doc) {
  const projects = Array.isArray(doc?.projects) ? doc.projects : [];
  let files = 0;
  for (const p of projects) files += fileCount(p);
  return { projects: projects.length, files };
}

export function countsText(counts) {
  return `${counts?.projects ?? 0} 个课题 · ${counts?.files ?? 0} 个文件`;
}

function whenText(ts) {
  return Number(ts) > 0 ? localDateTime(ts) : '—';
}

function writerText(head) {
  return head?.host ? `${head.host} (${head.writer})` : String(head?.writer || '');
}

// ---- the foot line of the rail ----------------------------------------------------------------

export function drawRecordLine() {
  const line = byId('recordLine');
  const button = byId('btnHistory');
  if (button) {
    button.hidden = !T.on;
    button.onclick = () => openHistory();
  }
  if (!line) return;
  line.hidden = !T.on;
  const s = copyState();
  line.title = s.root === archiveRoot && s.writtenAt ? `上次写入数据目录：${localDateTime(s.writtenAt)}` : '尚未写入数据目录';
}

// Puts a document read from the root in place; answers how many of its values
// could not be read and were left out.
function useDocument(doc) {
  const setAside = setAsideUnreadable(doc);
  const d = migrate(doc);
  if (!d.activeId && d.projects.length) d.activeId = d.projects[0].id;
  setState(d);
  return setAside;
}

// Makes the root's copy the page's document: 'opened'; 'none' when there is
// none to read, or `wanted` no longer holds once it is read; 'unreadable',
// said in a notice, when there is one that cannot be read (not JSON, nested
// too deep, no document in it). A copy with values that cannot be read is
// opened without them and written back at once; that save keeps the file it
// replaces as a pinned generation, so nothing of it is lost.
async function openRecord(root, wanted = () => true) {
  let whole;
  try {
    whole = await T.invoke('workspace_read', { root });
  } catch (e) {
    toast(`记录未能从数据目录读取：${e}`, 'warn');
    return 'unreadable';
  }
  if (!whole || !whole.workspace || !wanted()) return 'none';
  const setAside = useDocument(whole.workspace);
  adopt(root, whole);
  if (setAside) {
    keepPreviousOnNextSave();
    persist();
    toast(`数据目录中的记录有 ${setAside} 项无法读取，已略过；原文件保留在历史版本中`, 'warn');
  } else {
    persistLocally();
    markSynced(root);
    // Once the page's store holds it: a counter kept before the document would
    // let a crash in between write an older document over this record.
    flush().then(() => (savesAreBlocked() ? undefined : noteTaken(root, whole)));
  }
  render();
  return 'opened';
}

// Makes the root's copy the page's document; false when there is none to read.
export async function openFromRoot(root, wanted = () => true) {
  return (await openRecord(root, wanted)) === 'opened';
}

// The store's document had values that cannot be read (they are left out of
// what is drawn): the document as it was goes to the root as a pinned
// generation before anything is written over it.
export async function keepUnreadableStored(original, count, root = archiveRoot) {
  const kept = T.on && !!root && (await setAside(root, original));
  toast(kept ? `本机的记录有 ${count} 项无法读取，已略过；原记录已保留在数据目录的历史版本中`
    : `本机的记录有 ${count} 项无法读取，已略过`, 'warn');
}

// Writes the page's document over the root's copy after the user said so; the
// copy it replaces is kept as a generation.
function writeHere(root, head) {
  updateCopyState({ root, generation: counter(head?.generation) || knownGeneration(root), conflictFile: '' });
  keepPreviousOnNextSave();
  forgetToldConflict();
  persist();
}

function writeHereCounter(root, head) {
  updateCopyState({ root, generation: Math.max(counter(head?.generation), knownGeneration(root)), conflictFile: '' });
  forgetToldConflict();
}

function choiceHTML(rows, note) {
  return rows.map(([label, head]) => `<div class="copy-choice"><b>${esc(label)}</b>`
    + `<span>${esc(whenText(head.savedAt))}</span><span>${esc(countsText(head.counts))}</span></div>`).join('')
    + `<p class="copy-note">${esc(note)}</p>`;
}

// Answers the key of the button chosen; `opened` hears the dialog's
// generation (see modalGeneration) once it is open.
function askChoice(title, bodyHTML, buttons, opened = () => {}) {
  return new Promise((resolve) => {
    const foot = buttons.map(([key, label, primary]) => `<button type="button" class="btn${primary ? ' primary' : ''}" data-choice="${esc(key)}">${esc(label)}</button>`).join('');
    let answered = false;
    const answer = (v) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };
    let mine = null;
    mine = openModal(title, bodyHTML, foot, (_body, footEl) => {
      footEl.addEventListener('click', (ev) => {
        // The frame's foot outlives this dialog: a later one's buttons are not its answer.
        if (answered || modalGeneration() !== mine) return;
        const hit = ev.target?.closest?.('[data-choice]');
        if (!hit) return;
        closeModal();
        answer(hit.getAttribute('data-choice'));
      });
    });
    // Closed any other way (×, the mask, Escape): no answer, nothing happens.
    if (mine == null) answer(null);
    else opened(mine);
  });
}

// ---- the boot's decision -----------------------------------------------------------------------------

// `usable`: the store's document has projects. Answers true when the document
// was taken from the root, and 'unreadable' when it was to be but could not be
// read (the boot then writes nothing over it); otherwise, when the root's copy
// is newer than the store's, a function that asks which to open once the
// store's is drawn.
// `early`: the root's record as rootInfo answered it, when the boot asked early.
export async function bootFromRoot(root, usable, early = undefined) {
  // What is drawn comes from the store until this says otherwise.
  markSynced('', -1);
  const [head, me] = await Promise.all([early === undefined ? rootInfo(root) : early, settleWriterId()]);
  if (!head) return null;
  if (!usable) {
    const opened = await openRecord(root);
    if (opened === 'unreadable') return opened;
    if (opened !== 'opened') return null;
    toast('已从数据目录载入记录');
    return true;
  }
  await takeKeptCounter(root, me);
  if (head.writer === me && head.generation > knownGeneration(root)) adopt(root, head);
  // The store holds what the root does when the root still carries the counter
  // this installation last knew and every local save since was answered as
  // written there.
  const s = copyState();
  if (head.generation > 0 && head.generation === knownGeneration(root) && !s.conflictFile
    && Number(s.localSavedAt) <= Number(s.writtenAt)) markSynced(root);
  return rootIsNewer(head, root, me) ? () => askWhichCopy(root, head) : null;
}

async function askWhichCopy(root, head) {
  const mine = { savedAt: copyState().localSavedAt, counts: docCounts(state) };
  const body = choiceHTML([['数据目录中的记录', head], ['本机的记录', mine]], '另一份会保存为历史版本，可随时从历史恢复。');
  const choice = await askChoice('数据目录中有较新的记录', body, [['local', '保留本机的记录'], ['root', '打开数据目录中的记录', true]]);
  if (choice === 'root') {
    if (await setAside(root)) await openFromRoot(root);
  } else if (choice === 'local') {
    writeHere(root, head);
  }
}

// The generation of the conflict dialog (modalGeneration), while it may be open.
let conflictDialog = null;
const conflictOpen = () => conflictDialog !== null && isModalOpen() && modalGeneration() === conflictDialog;

// ---- a conflict in a shared folder --------------------------------------------------------------------

// Tells of a conflict; the question waits while another dialog is open (it is
// asked at the next conflicting save). True when it was asked.
function showConflict(root, reply) {
  // `busy`: another program held the record past the save's wait; what it wrote is not known yet.
  const text = reply.busy
    ? `另一个程序正在写入数据目录中的记录，等待超时；本机（${writerId()}）的记录已另存为 ${reply.conflictFile}`
    : `数据目录中的记录已被 ${writerText(reply.disk)} 更新；本机（${writerId()}）的记录已另存为 ${reply.conflictFile}`;
  toast(text, 'warn');
  if (isModalOpen()) return false;
  const body = `<p>${esc(text)}</p>${choiceHTML([['数据目录中的记录', reply.disk || {}], ['本机的记录', { savedAt: reply.savedAt, counts: docCounts(state) }]], '两份记录都已保留。')}`;
  askChoice('记录冲突', body, [['later', '稍后'], ['local', '保留本机的记录'], ['root', '打开较新的记录', true]], (g) => {
    conflictDialog = g;
  }).then(async (choice) => {
    conflictDialog = null;
    if (choice === 'root') {
      forgetToldConflict();
      await openFromRoot(root);
    } else if (choice === 'local') {
      writeHere(root, reply.disk);
    }
  });
  return true;
}

// ---- another installation's newer save, taken while nothing is waiting here ------------------

// How often an open page looks at the root's record, besides when its window
// is focused again.
export const ROOT_CHECK_MS = 10000;
let checking = false;

// Two installations on one folder that take turns (a laptop and a bench
// computer, each left open) would otherwise each build on its own stale
// document and make every save a conflict: a page that holds exactly what it
// last wrote to or read from the root takes another installation's newer save
// in its place. Never while it has a change of its own to send, a dialog is
// open or a host call is out (an archiving that will add to the document).
export async function takeNewerFromRoot(root = archiveRoot) {
  const idle = () => inSyncWith(root) && !isModalOpen() && T.pending() === 0;
  if (checking || !T.on || !idle()) return false;
  checking = true;
  try {
    const mark = changeCount();
    const still = () => changeCount() === mark && idle();
    const head = await rootInfo(root, { quiet: true });
    if (!rootIsNewer(head, root) || !still()) return false;
    if (!(await openFromRoot(root, still))) return false;
    toast(`已载入 ${writerText(head)} 保存的较新记录`);
    return true;
  } finally {
    checking = false;
  }
}

let watching = null;
const checkRoot = () => {
  takeNewerFromRoot().catch(() => {});
};

export function watchRoot() {
  if (watching || !T.on) return;
  watching = setInterval(checkRoot, ROOT_CHECK_MS);
  globalThis.window?.addEventListener?.('focus', checkRoot);
}

// Stops looking (tests that need two installations' saves to meet).
export function stopWatchingRoot() {
  clearInterval(watching);
  watching = null;
  globalThis.window?.removeEventListener?.('focus', checkRoot);
}

// ---- choosing another root ----------------------------------------------------------------------------

// Called with the folder the user picked; `apply` switches the root. Asks first
// when the folder already holds records; nothing there is replaced without a yes.
export async function switchRecordsTo(folder, apply) {
  let head = null;
  try {
    head = T.on ? await T.invoke('workspace_info', { root: folder }) : null;
  } catch (e) {
    toast(`记录未能从数据目录读取：${e}`, 'warn');
    return false;
  }
  if (!head) {
    // Nothing there to respect: the records start there afresh, counted from 0.
    updateCopyState({ root: folder, generation: 0, conflictFile: '' });
    apply();
    persist();
    return true;
  }
  const body = `<p class="copy-folder" data-noi18n>${esc(folder)}</p>`
    + choiceHTML([['该目录中的记录', head], ['当前记录', { savedAt: copyState().localSavedAt, counts: docCounts(state) }]],
      '该目录中已有记录。打开它们，还是把当前记录写到这里？原有记录会先保存为历史版本。');
  const choice = await askChoice('该目录中已有记录', body, [['cancel', '取消'], ['write', '写入当前记录'], ['open', '打开该目录中的记录', true]]);
  if (choice === 'open') {
    if (!(await setAside(folder))) return false;
    apply();
    await openFromRoot(folder);
    return true;
  }
  if (choice === 'write') {
    apply();
    writeHere(folder, head);
    return true;
  }
  return false;
}

// ---- restore from history ----------------------------------------------------------------------------

export function historyRowsHTML(list) {
  if (!list.length) return '<p class="copy-note">还没有历史版本</p>';
  return `<div class="history-list">${list.map((g) => `<button type="button" class="history-row" data-gen="${esc(g.name)}">`
    + `<span class="history-time">${esc(whenText(g.savedAt))}</span>`
    + `<span>${g.readable === false ? '无法读取' : esc(countsText(g.counts))}</span>`
    + `${g.kept ? '<span class="history-tag">已保留</span>' : ''}`
    + `${g.conflict ? `<span class="history-tag">冲突副本</span><span class="history-writer" data-noi18n>${esc(writerText(g))}</span>` : ''}`
    + '</button>').join('')}</div>`;
}

export async function openHistory(root = archiveRoot) {
  if (!T.on || !root) return;
  let list;
  try {
    list = await T.invoke('workspace_history', { root });
  } catch (e) {
    toast(`从历史恢复失败：${e}`, 'warn');
    return;
  }
  const rows = Array.isArray(list) ? list : [];
  openModal('从历史恢复', historyRowsHTML(rows), '<button type="button" class="btn" data-close>关闭</button>', (body) => {
    body.addEventListener('click', (ev) => {
      const hit = ev.target?.closest?.('[data-gen]');
      const entry = hit && rows.find((g) => g.name === hit.getAttribute('data-gen'));
      if (entry) confirmRestore(root, entry);
    });
  });
}

function confirmRestore(root, entry) {
  const when = whenText(entry.savedAt);
  confirmBox('从历史恢复', `恢复到 ${when} 的记录？当前记录会先保存为历史版本。`, '恢复', async () => {
    let whole;
    try {
      whole = await T.invoke('workspace_generation', { root, name: entry.name });
    } catch (e) {
      toast(`从历史恢复失败：${e}`, 'warn');
      return;
    }
    // The current document reaches the root first, so the restore keeps it.
    await flush();
    // The restored document is written over whatever the root holds now
    // (another installation's newer save, say), which is kept pinned.
    const head = await rootInfo(root, { quiet: true });
    if (head) writeHereCounter(root, head);
    const setAside = useDocument(whole.workspace);
    keepPreviousOnNextSave();
    persist();
    render();
    toast(`已从历史恢复 ${when} 的记录`);
    if (setAside) toast(`该历史版本有 ${setAside} 项无法读取，已略过`, 'warn');
  });
}

// Told by the protocol: a save's conflict (asked unless the conflict dialog is
// already open) and a counter taken from the root.
listenToRecord({
  conflict: (root, reply) => !conflictOpen() && showConflict(root, reply),
  adopted: () => drawRecordLine(),
});
