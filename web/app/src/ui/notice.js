// Notices: small dark boxes stacked at the bottom right that fade on their own.

import { esc } from './display.js';
import { failureText } from '../platform/failure.js';

export const TOAST_LIFE_MS = 2600;
// A notice that names things (files left out of a batch) stays long enough to be read.
export const NAMED_LIFE_MS = 12000;
const FADE_MS = 260;

// A notice's fading never keeps a process alive by itself: where timers are
// objects (node, which runs the page's modules in the page tests) they are
// unreferenced; in the web view they are plain numbers and nothing changes.
function later(fn, ms) {
  const timer = setTimeout(fn, ms);
  timer?.unref?.();
  return timer;
}

// `items` ({name, why}) are listed under the message: each name as it came
// (never translated), its why an interface text.
export function toast(message, kind, { items = [] } = {}) {
  const wrap = globalThis.document?.getElementById('toastWrap');
  if (!wrap) return;
  const el = document.createElement('div');
  el.className = kind === 'warn' ? 'toast warn' : 'toast';
  el.setAttribute('role', 'status');
  const list = items.length
    ? `<ul class="toast-list">${items.map((item) => `<li><span class="toast-name" data-noi18n>${esc(item.name)}</span>`
      + ` <span class="toast-why">${esc(item.why)}</span></li>`).join('')}</ul>`
    : '';
  el.innerHTML = `<span class="toast-dot"></span><span class="toast-body"><span class="toast-msg">${esc(message)}</span>${list}</span>`;
  wrap.appendChild(el);
  later(() => {
    el.classList.add('is-out');
    later(() => el.remove(), FADE_MS);
  }, items.length ? NAMED_LIFE_MS : TOAST_LIFE_MS);
}

// A host call's failure as a warning notice: the host's text (a string, or an
// Error's message) as it came. For calls whose failure the user must hear of
// and that have nowhere else to show it (showing a file in the file manager).
export function warnFailure(error) {
  const text = failureText(error);
  if (text) toast(text, 'warn');
}
