// What an experiment's card shows of its signatures: who signed and who
// witnessed, and when; its addenda with theirs; and the buttons that sign,
// witness, add an addendum and export the signatures as a bundle.

import { esc, localDateTime } from '../ui/display.js';
import { isSigned } from '../model/signatures.js';

const when = (at) => {
  const ms = typeof at === 'number' ? at : Date.parse(at);
  return Number.isFinite(ms) ? localDateTime(ms) : String(at || '');
};

function signatureHTML(s) {
  const role = s.role === 'witness' ? '见证' : '签名';
  let stamp = '';
  if (s.tsa?.state === 'pending') stamp = ' <span class="flag sig-tsa is-pending">时间戳待获取</span>';
  else if (s.tsa?.state === 'done') stamp = ` <span class="sig-tsa"><span>可信时间戳</span> <span data-noi18n>${esc(when(s.tsa.time))}</span></span>`;
  return `<span class="sig sig-${s.role === 'witness' ? 'witness' : 'author'}"><b>${role}</b> `
    + `<span data-noi18n>${esc(s.by)} · ${esc(when(s.at))}</span>${stamp}</span>`;
}

function addendumHTML(e, note) {
  const signs = (note.signatures || []).map(signatureHTML).join('');
  const sign = (note.signatures || []).length ? '' : `<button type="button" class="link" data-sign-note="${esc(`${e.id}/${note.id}`)}">签名</button>`;
  return `<div class="addendum"><span class="addendum-h"><b>补记</b> <span data-noi18n>${esc(when(note.at))}${note.by?.name ? ` · ${esc(note.by.name)}` : ''}</span></span>`
    + `<span class="addendum-t" data-noi18n>${esc(note.text)}</span>${signs}${sign}</div>`;
}

// The card's signature block: empty for an experiment nobody signed.
export function signaturesHTML(e) {
  const signatures = e.signatures || [];
  if (!signatures.length) return '';
  const id = esc(e.id);
  const rows = signatures.map(signatureHTML).join('');
  const tools = isSigned(e)
    ? `<button type="button" class="link" data-sign-exp="${id}">见证签名</button><button type="button" class="link" data-addendum-exp="${id}">添加补记</button>`
      + '<button type="button" class="link" data-act="timestamps">时间戳服务</button>'
      + `<button type="button" class="link" data-sign-bundle="${id}">导出签名包</button>`
    : '';
  const locked = isSigned(e) ? '<span class="flag sig-lock">已锁定</span>' : '';
  return `<div class="exp-signs">${locked}${rows}${tools}</div>${(e.addenda || []).map((note) => addendumHTML(e, note)).join('')}`;
}

// The card's button for an experiment nobody signed yet.
export const signButtonHTML = (e) => (isSigned(e) ? '' : `<button type="button" class="link" data-sign-exp="${esc(e.id)}">签名并锁定</button>`);
