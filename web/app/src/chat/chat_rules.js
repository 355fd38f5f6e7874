// The support chat's rules that need no page: extension tags, file addresses,
// message conversion, identifiers, and the texts built from user content.

import { L } from '../platform/lang.js';

export const UPLOAD_LIMIT = 8 * 1024 * 1024;
export const NOTIFY_LIMIT = 140;
export const ACCEPT = 'image/*,.pdf,.doc,.docx,.xls,.xlsx,.csv,.txt,.md,.ppt,.pptx,.zip,.rar,.7z,.gz,.tar';
export const RECALLED = '该消息已撤回';

export function extTag(name) {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(String(name || ''));
  return m ? m[1].toUpperCase() : 'FILE';
}

// A path that does not start with "/" would otherwise fuse with the media origin
// ("https://media.example@elsewhere/…" names another host).
export function fileUrl(path, mediaSite) {
  const p = String(path || '');
  if (/^https?:/i.test(p)) return p;
  return mediaSite + (p.charAt(0) === '/' ? '' : '/') + p;
}

export function downloadUrl(url) {
  return `${url}${url.includes('?') ? '&' : '?'}dl=1`;
}

function convertRole(role) {
  if (role === 'agent') return 'admin';
  if (role === 'visitor') return 'user';
  return role;
}

// A message of the chat service as the panel draws it.
export function convert(m) {
  if (!m || typeof m !== 'object' || m.recalled) {
    return { id: m && typeof m === 'object' ? m.id : undefined, role: 'system', text: RECALLED };
  }
  const out = {
    id: m.id,
    role: convertRole(m.role),
    text: typeof m.content === 'string' ? m.content : '',
    createdAt: m.createdAt,
  };
  const a = m.attachment;
  if (a && typeof a === 'object') {
    out.file = {
      path: typeof a.path === 'string' ? a.path : '',
      name: a.name ? String(a.name) : L('附件'),
      size: Number(a.size) || 0,
      mime: typeof a.type === 'string' ? a.type : '',
    };
  }
  return out;
}

export function hasId(m) {
  return typeof m.id === 'number' && Number.isFinite(m.id);
}

export function highestId(msgs) {
  let top = 0;
  for (const m of msgs) if (hasId(m) && m.id > top) top = m.id;
  return top;
}

export function validVisitor(id) {
  return typeof id === 'string' && /^[0-9a-f]{32}$/.test(id);
}

export function newVisitorId(crypto) {
  let hex = '';
  if (crypto && typeof crypto.getRandomValues === 'function') {
    for (const b of crypto.getRandomValues(new Uint8Array(16))) hex += b.toString(16).padStart(2, '0');
    return hex;
  }
  for (let j = 0; j < 32; j++) hex += Math.floor(Math.random() * 16).toString(16);
  return hex;
}

export function newVisitId() {
  const rand = Math.random().toString(36).split('.')[1] || '';
  return `v${rand.slice(0, 8)}${Date.now().toString(36).slice(-4)}`;
}

export function unreadFrom(serviceUnread, localUnread) {
  const s = typeof serviceUnread === 'number' && Number.isFinite(serviceUnread) ? serviceUnread : 0;
  const l = typeof localUnread === 'number' && Number.isFinite(localUnread) ? localUnread : 0;
  return Math.max(0, s, l);
}

// Whole characters, so a surrogate pair is never cut in half.
export function notifyBody(text) {
  return Array.from(String(text || '')).slice(0, NOTIFY_LIMIT).join('');
}

export function tooLargeText(name, english) {
  return english ? `“${name}” exceeds 8 MB and was not sent` : `「${name}」超过 8MB，未发送`;
}

export function fileFailedText(name, reason, english) {
  if (english) return `“${name}” failed to send: ${reason || L('请重试')}`;
  return `「${name}」发送失败：${reason || '请重试'}`;
}
