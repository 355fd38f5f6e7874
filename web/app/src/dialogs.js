// The one dialog frame and the confirmation box built on it. At most one
// dialog is open: opening another replaces the content of the first.

import { esc } from './display.js';
import { translate } from './text.js';
import { toast } from './notice.js';

export { toast };

const FOCUS_DELAY_MS = 30;

const byId = (id) => globalThis.document?.getElementById(id) || null;

// Bumped by every open and close. An answer that arrives later (a host read, a
// blob) compares the generation it was started under with the current one, so
// it never lands in a dialog that replaced the one that asked for it.
let generation = 0;

export function modalGeneration() {
  return generation;
}

export function isModalOpen() {
  const root = byId('modalRoot');
  return !!root && !root.hidden;
}

let framed = false;

// Clicks on the mask, the × button and foot buttons marked data-close all
// close the dialog; one handler on the frame covers whatever is drawn into it.
function bindFrame(root) {
  if (framed) return;
  framed = true;
  root.addEventListener('click', (ev) => {
    const hit = ev.target?.closest?.('[data-close]');
    if (hit && root.contains(hit)) closeModal();
  });
}

export function openModal(title, bodyHTML, footHTML, onMount) {
  const root = byId('modalRoot');
  const titleEl = byId('modalTitle');
  const body = byId('modalBody');
  const foot = byId('modalFoot');
  if (!root || !body || !foot) return null;
  bindFrame(root);
  generation += 1;
  const mine = generation;
  if (titleEl) titleEl.textContent = title;
  body.innerHTML = bodyHTML || '';
  foot.innerHTML = footHTML || '';
  root.hidden = false;
  if (typeof onMount === 'function') onMount(body, foot);
  translate(root);
  setTimeout(() => {
    if (generation !== mine) return;
    const first = body.querySelector('input[type="text"], input:not([type]), textarea');
    first?.focus();
  }, FOCUS_DELAY_MS);
  return mine;
}

export function closeModal() {
  const root = byId('modalRoot');
  if (!root) return;
  generation += 1;
  root.hidden = true;
  const body = byId('modalBody');
  const foot = byId('modalFoot');
  if (body) body.innerHTML = '';
  if (foot) foot.innerHTML = '';
}

export function confirmBox(title, text, okText, onOk) {
  const foot = '<button type="button" class="btn" data-close>取消</button>'
    + `<button type="button" class="btn primary" data-ok>${esc(okText || '确定')}</button>`;
  openModal(title, `<p>${esc(text)}</p>`, foot, (_body, footEl) => {
    footEl.querySelector('[data-ok]')?.addEventListener('click', () => {
      closeModal();
      if (typeof onOk === 'function') onOk();
    });
  });
}
