// Long archive work on the host (copying a batch, verifying the archive): one
// batch at a time, a progress notice fed by the host's archive progress
// events (the page entry's `archive`), and a cancel button.

import { esc, fmtSize } from '../ui/display.js';
import { T } from '../platform/host.js';
import { translate } from '../ui/text.js';

const TITLES = { copy: '正在归档', verify: '正在校验' };
const CANCEL_COMMANDS = { copy: 'cancel_archive', verify: 'cancel_verify' };

const byId = (id) => globalThis.document?.getElementById(id) || null;

// ---- one batch after another -------------------------------------------------------

let tail = Promise.resolve();

// Runs task() once every batch queued before it has ended; a drop during a
// batch waits instead of racing it for the same running numbers.
export function queueBatch(task) {
  const run = tail.then(() => task());
  tail = run.catch(() => {});
  return run;
}

// ---- the progress notice -----------------------------------------------------------

let shown = null;  // the task whose notice is on screen
const active = new Set();  // tasks the page waits for; a late event of an ended one is dropped

function percent(done, total) {
  if (!(total > 0)) return 0;
  return Math.max(0, Math.min(100, Math.round((done / total) * 100)));
}

export function progressHTML(task) {
  return `<div class="task-line"><span class="task-title">${esc(TITLES[task] || TITLES.copy)}</span>`
    + '<span class="task-count" data-noi18n></span><span class="task-name" data-noi18n></span></div>'
    + '<div class="task-track"><div class="task-bar" style="width:0%"></div></div>'
    + '<div class="task-foot"><span class="task-bytes" data-noi18n></span>'
    + '<button type="button" class="btn" data-task-cancel>取消</button></div>';
}

export function showProgress(task) {
  const box = byId('taskNotice');
  if (!box) return;
  if (shown !== task) {
    box.innerHTML = progressHTML(task);
    box.querySelector('[data-task-cancel]')?.addEventListener('click', () => cancelTask(task));
    translate(box);
    shown = task;
  }
  box.hidden = false;
}

export function hideProgress(task) {
  const box = byId('taskNotice');
  if (!box || shown !== task) return;
  box.hidden = true;
  box.innerHTML = '';
  shown = null;
}

// What the notice shows for a progress event from the host:
// { task, bytes_done, bytes_total, files_done, file_count, current }.
export function progressParts(event) {
  const done = Number(event?.bytes_done) || 0;
  const total = Number(event?.bytes_total) || 0;
  const count = Number(event?.file_count) || 0;
  const current = Math.min(count, (Number(event?.files_done) || 0) + 1);
  return {
    task: event?.task === 'verify' ? 'verify' : 'copy',
    count: count ? `${current}/${count}` : '',
    name: String(event?.current ?? ''),
    bytes: `${fmtSize(done)} / ${fmtSize(total)}`,
    percent: percent(done, total),
  };
}

export function onArchiveProgress(event) {
  const parts = progressParts(event);
  if (!active.has(parts.task)) return;
  if (shown !== parts.task) showProgress(parts.task);
  const box = byId('taskNotice');
  if (!box) return;
  const set = (sel, text) => { const el = box.querySelector(sel); if (el) el.textContent = text; };
  set('.task-count', parts.count);
  set('.task-name', parts.name);
  set('.task-bytes', parts.bytes);
  const bar = box.querySelector('.task-bar');
  if (bar) bar.style.width = `${parts.percent}%`;
}

export function cancelTask(task) {
  const button = byId('taskNotice')?.querySelector('[data-task-cancel]');
  if (button) button.disabled = true;
  return T.invoke(CANCEL_COMMANDS[task] || CANCEL_COMMANDS.copy).catch(() => false);
}

// Runs one host task with its progress notice on screen.
export async function withProgress(task, call) {
  active.add(task);
  showProgress(task);
  try {
    return await call();
  } finally {
    active.delete(task);
    hideProgress(task);
  }
}
