// Small formatting helpers shared by every view. Everything that reaches markup
// from the document goes through esc.

import { catLabel, CAT_LABEL } from './archive.js';
import { isEN, locale } from './text.js';

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(value) {
  if (value == null) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

export function fmtSize(bytes) {
  if (typeof bytes !== 'number' || Number.isNaN(bytes)) return '—';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function shortDate(ts) {
  const d = new Date(ts);
  return isEN() ? `${MONTHS[d.getMonth()]} ${d.getDate()}` : `${d.getMonth() + 1}月${d.getDate()}日`;
}

export function localDate(ts) {
  return new Date(ts).toLocaleDateString(locale());
}

export function localDateTime(ts) {
  return new Date(ts).toLocaleString(locale());
}

export const EXCERPT_LEN = 120;

// Counted in code points so that a cut never splits a surrogate pair.
export function excerpt(body) {
  const chars = Array.from(String(body || ''));
  const shrunk = Array.from(chars.join('').replace(/\s+/g, ' '));
  const cut = shrunk.slice(0, EXCERPT_LEN).join('');
  return chars.length > EXCERPT_LEN ? `${cut}…` : cut;
}

export const CHIP_LEN = 60;

// A field value as its chip draws it: at most CHIP_LEN characters, then "…".
// Only the head of a long value is looked at, so a value of any length costs
// the same to draw; the full value stays in the chip's tooltip and the editor.
export function chipText(value) {
  const s = String(value ?? '');
  if (s.length <= CHIP_LEN) return s;
  const head = Array.from(s.slice(0, 2 * CHIP_LEN + 1));
  return head.length > CHIP_LEN ? `${head.slice(0, CHIP_LEN).join('')}…` : s;
}

// Icons are CSS masks (app.css): one empty element per use keeps the thousands
// of rows of a large project cheap to lay out.
export function icon(name, cls = '') {
  return `<i class="ic i-${name}${cls ? ` ${cls}` : ''}" aria-hidden="true"></i>`;
}

export function catClass(cat) {
  return Object.hasOwn(CAT_LABEL, cat) ? cat : 'other';
}

export function fileIcon(file, url) {
  const cat = catClass(file.cat);
  const inner = url ? `<img src="${esc(url)}" alt="" loading="lazy" decoding="async">` : esc(catLabel(file.cat));
  return `<span class="file-ic cat-${cat}${url ? ' has-img' : ''}">${inner}</span>`;
}
