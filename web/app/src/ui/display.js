// Small formatting helpers shared by every view. Everything that reaches markup
// from the document goes through esc.

import { catLabel, CAT_LABEL } from '../model/archive.js';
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

// Sizes a question or a notice names, which may be very large: fmtSize up to
// 1 GiB, then gigabytes with one decimal (as the host writes them).
export function fmtLargeSize(bytes) {
  if (typeof bytes === 'number' && bytes >= 1073741824) return `${(bytes / 1073741824).toFixed(1)} GB`;
  return fmtSize(bytes);
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function shortDate(ts) {
  const d = new Date(ts);
  return isEN() ? `${MONTHS[d.getMonth()]} ${d.getDate()}` : `${d.getMonth() + 1}月${d.getDate()}日`;
}

// Dates and times in the interface's locale, written out here for its two
// locales as the web view's own formatting writes them (zh-CN: 2026/11/13
// 14:05:09; en-US: 11/13/2026, 2:05:09 PM): asking the engine builds a date
// formatter per call and keeps the locale and calendar data it reads mapped
// for the rest of the run. A time before the Gregorian calendar's first whole
// year (which the engine writes in the Julian calendar), an invalid one or
// another locale goes to the engine.
const FIRST_GREGORIAN = Date.UTC(1583, 0, 2);

function ownDate(ts) {
  const d = new Date(ts);
  return d.getTime() >= FIRST_GREGORIAN ? d : null;
}

const pad2 = (n) => (n < 10 ? `0${n}` : String(n));

function dayText(d, loc) {
  const y = d.getFullYear();
  const m = d.getMonth() + 1;
  const day = d.getDate();
  return loc === 'en-US' ? `${m}/${day}/${y}` : `${y}/${m}/${day}`;
}

const OWN_LOCALES = new Set(['zh-CN', 'en-US']);

export function localDate(ts) {
  const loc = locale();
  const d = OWN_LOCALES.has(loc) ? ownDate(ts) : null;
  return d ? dayText(d, loc) : new Date(ts).toLocaleDateString(loc);
}

export function localDateTime(ts) {
  const loc = locale();
  const d = OWN_LOCALES.has(loc) ? ownDate(ts) : null;
  if (!d) return new Date(ts).toLocaleString(loc);
  const h = d.getHours();
  const ms = `${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  if (loc === 'en-US') return `${dayText(d, loc)}, ${h % 12 || 12}:${ms} ${h < 12 ? 'AM' : 'PM'}`;
  return `${dayText(d, loc)} ${pad2(h)}:${ms}`;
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
export const TITLE_LEN = 120;
export const DETAIL_LEN = 300;

// A text as a view draws it: at most max characters (code points), then "…".
// Only the head of a long text is looked at, so a text of any length costs the
// same to draw; the full text stays in the tooltip and the editor. A single
// unbroken run of many thousand characters otherwise takes the web view's line
// breaker far more than linear time.
export function clipText(value, max) {
  const s = String(value ?? '');
  if (s.length <= max) return s;
  const head = Array.from(s.slice(0, 2 * max + 1));
  return head.length > max ? `${head.slice(0, max).join('')}…` : s;
}

export const RUN_LEN = 64;
const LONG_RUN = new RegExp(`\\S{${RUN_LEN}}(?=\\S)`, 'gu');

// A user's text as escaped HTML that can be wrapped in linear time: a run of
// more than RUN_LEN characters without white space gets a <wbr> after every
// RUN_LEN characters (code points, so no pair is split). The web view wraps an
// unbroken run through its "break anywhere" path in time that grows with the
// square of the run; with break opportunities every few dozen characters each
// line is measured once. A <wbr> adds no character, so a copy keeps the text.
export function breakable(value) {
  const s = String(value ?? '');
  let out = '';
  let last = 0;
  LONG_RUN.lastIndex = 0;
  for (let m = LONG_RUN.exec(s); m; m = LONG_RUN.exec(s)) {
    const end = m.index + m[0].length;
    out += `${esc(s.slice(last, end))}<wbr>`;
    last = end;
  }
  return out + esc(s.slice(last));
}

// A field value as its chip draws it.
export function chipText(value) {
  return clipText(value, CHIP_LEN);
}

// The tooltip attribute for a text drawn clipped: empty when nothing was cut.
export function clipTip(value, shown) {
  return shown === String(value ?? '') ? '' : ` title="${esc(value)}"`;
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

// Columns a text takes in a proportional face, roughly: wide (CJK) characters count two.
function columns(text) {
  let n = 0;
  for (const ch of text) n += /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/.test(ch) ? 2 : 1;
  return n;
}

// A path shortened in the middle to about `max` columns: the start, "…", and
// as many whole trailing folders as fit, so the folder's own name always
// shows; a name too long for the room is kept whole after "…/".
export function middlePath(path, max) {
  const s = String(path ?? '');
  if (columns(s) <= max) return s;
  const segs = s.split('/');
  let last = segs.length - 1;
  while (last > 0 && segs[last] === '') last -= 1;
  let tail = segs.slice(last).join('/');
  let head = segs[0];
  const fits = (h, t) => columns(`${h}/…/${t}`) <= max;
  if (!fits(head, tail)) return `…/${tail}`;
  for (let i = last - 1; i > 0 && fits(head, `${segs[i]}/${tail}`); i -= 1) {
    // Prefer the folders nearest the name: they tell it apart.
    tail = `${segs[i]}/${tail}`;
    segs.splice(i, 1);
    last -= 1;
  }
  for (let i = 1; i < last && fits(`${head}/${segs[i]}`, tail); i += 1) head = `${head}/${segs[i]}`;
  return `${head}/…/${tail}`;
}
