// ui/ — the page's widgets, shared by every feature: the dialog frame and
// confirmation box (this module), formatting and escaping (display.js), notices
// (notice.js) and the progress notice of long host work (job_notice.js), the
// translator's passes over drawn markup (text.js) and the date field
// (date_field.js). They know the model's vocabulary, never the store.
//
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

// The open dialog's question "would closing lose something?", if it has one
// (guardClose); what to do once it is closed; and whether the user is being
// asked right now.
let guard = null;
let afterClose = null;
let asking = false;
// What to do when the open box is closed or replaced without being answered
// (confirmBox's onCancel); run once.
let dismissed = null;

function runDismissed() {
  const then = dismissed;
  dismissed = null;
  if (then) then();
}

const ASK_HTML = '<div class="modal-ask" role="alertdialog" aria-live="assertive">'
  + '<span class="modal-ask-t">放弃未保存的修改？</span>'
  + '<button type="button" class="btn" data-ask="keep">继续编辑</button>'
  + '<button type="button" class="btn danger" data-ask="discard">放弃修改</button></div>';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), '
  + 'textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

// The controls of the open dialog that Tab visits, in document order.
export function focusables(box) {
  if (!box) return [];
  return [...box.querySelectorAll(FOCUSABLE)].filter((el) => !el.hidden && !el.closest('[hidden]')
    && (el.tagName !== 'SUMMARY' || el.parentElement?.tagName === 'DETAILS'));
}

// Where Tab (or Shift+Tab) goes from `current` among `list`: round from the
// last to the first and back, and into the dialog from anywhere outside it.
export function nextFocus(list, current, backwards) {
  if (list.length === 0) return null;
  const at = list.indexOf(current);
  if (at < 0) return backwards ? list[list.length - 1] : list[0];
  if (backwards) return at === 0 ? list[list.length - 1] : null;
  return at === list.length - 1 ? list[0] : null;
}

// Tab, with or without Shift. Under X, Shift+Tab arrives as ISO_Left_Tab,
// which WebKitGTK reports with the key "Unidentified" and the code "Tab".
export function isTabKey(ev) {
  return ev.key === 'Tab' || (ev.key === 'Unidentified' && ev.code === 'Tab');
}

// The control that opened the dialog, to be given the focus back on close.
// A redraw may have replaced it meanwhile: then its twin in the new markup
// (same id or same data attribute) takes the focus instead.
let opener = null;

function twinOf(el) {
  const doc = globalThis.document;
  if (!el || !doc) return null;
  if (el.isConnected) return el;
  if (el.id) return doc.getElementById(el.id);
  for (const attr of el.getAttributeNames?.() || []) {
    if (attr.startsWith('data-') && attr !== 'data-noi18n') {
      const twin = doc.querySelector(`[${attr}="${globalThis.CSS?.escape ? CSS.escape(el.getAttribute(attr)) : el.getAttribute(attr)}"]`);
      if (twin) return twin;
    }
  }
  return null;
}

// Clicks on the mask, the × button and foot buttons marked data-close all
// ask to close the dialog; one handler on the frame covers whatever is drawn into it.
// Tab and Shift+Tab stay inside the open dialog.
function bindFrame(root) {
  if (framed) return;
  framed = true;
  root.addEventListener('click', (ev) => {
    const answer = ev.target?.closest?.('[data-ask]');
    if (answer && root.contains(answer)) {
      if (answer.getAttribute('data-ask') === 'discard') discardAndClose();
      else keepEditing();
      return;
    }
    const hit = ev.target?.closest?.('[data-close]');
    if (hit && root.contains(hit)) requestClose();
  });
  globalThis.document?.addEventListener?.('keydown', (ev) => {
    if (!isTabKey(ev) || root.hidden) return;
    const target = nextFocus(focusables(root.querySelector('.modal')), document.activeElement, ev.shiftKey);
    if (!target) return;
    ev.preventDefault();
    target.focus();
  }, true);
}

// What takes the focus when a dialog opens: a control marked data-autofocus,
// else the first text field, else the first control of the body, else the
// dialog's own close button.
function initialFocus(box, body) {
  return body.querySelector('[data-autofocus]')
    || body.querySelector('input[type="text"], input:not([type]), textarea')
    || focusables(body)[0]
    || box.querySelector('[data-autofocus]')
    || focusables(box)[0]
    || null;
}

// Called from a dialog's onMount: `dirty` tells whether closing now would drop
// what the user typed. Such a dialog is then closed by the user only after
// "放弃未保存的修改？" is answered with "放弃修改".
export function guardClose(dirty) {
  guard = typeof dirty === 'function' ? dirty : null;
}

export function isAsking() {
  return asking;
}

// The user's way out of a dialog (Esc, the mask, ×, 取消): closes it, or first
// asks when its guard says typed content would be lost. `then` runs once the
// dialog has closed.
export function requestClose(then) {
  if (asking) return;
  if (!guard || !guard()) {
    closeModal();
    if (typeof then === 'function') then();
    return;
  }
  const foot = byId('modalFoot');
  if (!foot) return;
  asking = true;
  afterClose = typeof then === 'function' ? then : null;
  foot.classList.add('is-asking');
  foot.insertAdjacentHTML('beforeend', ASK_HTML);
  const ask = foot.querySelector('.modal-ask');
  translate(ask);
  ask?.querySelector('[data-ask="keep"]')?.focus();
}

export function keepEditing() {
  if (!asking) return;
  asking = false;
  afterClose = null;
  const foot = byId('modalFoot');
  foot?.querySelector('.modal-ask')?.remove();
  foot?.classList.remove('is-asking');
}

function discardAndClose() {
  const then = afterClose;
  closeModal();
  if (then) then();
}

export function openModal(title, bodyHTML, footHTML, onMount) {
  const root = byId('modalRoot');
  const titleEl = byId('modalTitle');
  const body = byId('modalBody');
  const foot = byId('modalFoot');
  if (!root || !body || !foot) return null;
  bindFrame(root);
  // A dialog that replaces another keeps the first one's opener.
  const active = globalThis.document?.activeElement;
  if (root.hidden && active && !root.contains?.(active)) opener = active;
  generation += 1;
  const mine = generation;
  runDismissed();
  guard = null;
  asking = false;
  afterClose = null;
  foot.classList?.remove('is-asking');
  if (titleEl) titleEl.textContent = title;
  body.innerHTML = bodyHTML || '';
  foot.innerHTML = footHTML || '';
  root.hidden = false;
  if (typeof onMount === 'function') onMount(body, foot);
  translate(root);
  setTimeout(() => {
    if (generation !== mine) return;
    const box = root.querySelector?.('.modal');
    if (!box) return;
    const active = globalThis.document?.activeElement;
    // Something in the dialog already has the focus (typing began): leave it.
    if (active && box.contains(active) && !active.classList?.contains('modal-x')) return;
    initialFocus(box, body)?.focus();
  }, FOCUS_DELAY_MS);
  return mine;
}

export function closeModal() {
  const root = byId('modalRoot');
  if (!root) return;
  generation += 1;
  guard = null;
  asking = false;
  afterClose = null;
  root.hidden = true;
  const body = byId('modalBody');
  const foot = byId('modalFoot');
  if (body) body.innerHTML = '';
  if (foot) {
    foot.innerHTML = '';
    foot.classList?.remove('is-asking');
  }
  const back = twinOf(opener);
  opener = null;
  back?.focus?.();
  runDismissed();
}

// A confirmation. With `danger` (for what cannot be undone, and deletions) the confirming
// button wears the danger style and the focus starts on "取消", so a stray
// Enter keeps everything.
// `onCancel` runs when the box goes away without its confirming button
// (取消, ×, Esc, the mask, or another dialog taking its place).
export function confirmBox(title, text, okText, onOk, { danger = false, onCancel = null } = {}) {
  const foot = `<button type="button" class="btn" data-close${danger ? ' data-autofocus' : ''}>取消</button>`
    + `<button type="button" class="btn ${danger ? 'danger' : 'primary'}" data-ok${danger ? '' : ' data-autofocus'}>${esc(okText || '确定')}</button>`;
  const shown = openModal(title, `<p>${esc(text)}</p>`, foot, (_body, footEl) => {
    footEl.querySelector('[data-ok]')?.addEventListener('click', () => {
      dismissed = null;
      closeModal();
      if (typeof onOk === 'function') onOk();
    });
  });
  if (shown !== null && typeof onCancel === 'function') dismissed = onCancel;
}

// A question with two answers: resolves true for the confirming button and
// false for every other way out of the box.
export function askBox(title, text, okText) {
  return new Promise((resolve) => {
    if (!byId('modalRoot')) {
      resolve(false);
      return;
    }
    confirmBox(title, text, okText, () => resolve(true), { onCancel: () => resolve(false) });
  });
}

// A question with several answers (`choices`: [{ key, label, primary }]):
// resolves the key of the button pressed, or null for every other way out.
export function chooseBox(title, text, choices) {
  return new Promise((resolve) => {
    const foot = choices.map((c, i) => `<button type="button" class="btn${c.primary ? ' primary' : ''}" data-choice="${i}"${c.primary ? ' data-autofocus' : ''}>${esc(c.label)}</button>`).join('');
    const shown = openModal(title, `<p>${esc(text)}</p>`, foot, (_body, footEl) => {
      footEl.addEventListener('click', (ev) => {
        const btn = ev.target.closest('[data-choice]');
        if (!btn) return;
        dismissed = null;
        closeModal();
        resolve(choices[Number(btn.dataset.choice)].key);
      });
    });
    if (shown === null) resolve(null);
    else dismissed = () => resolve(null);
  });
}
