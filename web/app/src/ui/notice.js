// Notices: small dark boxes stacked at the bottom right that fade on their own.

import { esc } from './display.js';

export const TOAST_LIFE_MS = 2600;

export function toast(message, kind) {
  const wrap = globalThis.document?.getElementById('toastWrap');
  if (!wrap) return;
  const el = document.createElement('div');
  el.className = kind === 'warn' ? 'toast warn' : 'toast';
  el.setAttribute('role', 'status');
  el.innerHTML = `<span class="toast-dot"></span><span class="toast-msg">${esc(message)}</span>`;
  wrap.appendChild(el);
  setTimeout(() => {
    el.classList.add('is-out');
    setTimeout(() => el.remove(), 260);
  }, TOAST_LIFE_MS);
}
