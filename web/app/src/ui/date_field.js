// The date field of the forms: a text field that shows and reads dates in the
// interface's order (Chinese 2026-11-13; English in the English locale's order,
// 11/13/2026), whatever the machine's locale. Dates are stored as ISO
// (YYYY-MM-DD) text.

import { esc } from './display.js';
import { isEN, locale, translate } from './text.js';

const ISO_ORDER = { order: ['year', 'month', 'day'], sep: '-' };
const PATTERN = { year: 'YYYY', month: 'MM', day: 'DD' };

// The English interface's own locale, as the engine's formatter orders it:
// asking that builds a formatter and maps its locale data for the rest of the run.
const EN_US_ORDER = { order: ['month', 'day', 'year'], sep: '/' };

// The parts' order and separator of the interface's dates.
export function dateOrder(en = isEN(), loc = locale()) {
  if (!en) return ISO_ORDER;
  if (loc === 'en-US') return EN_US_ORDER;
  const parts = new Intl.DateTimeFormat(loc, { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' })
    .formatToParts(Date.UTC(2026, 10, 13));
  const order = parts.filter((p) => p.type in PATTERN).map((p) => p.type);
  const sep = parts.find((p) => p.type === 'literal')?.value || '/';
  return order.length === 3 ? { order, sep } : ISO_ORDER;
}

// "YYYY-MM-DD", "MM/DD/YYYY": how a date is typed.
export function datePattern(shape = dateOrder()) {
  return shape.order.map((p) => PATTERN[p]).join(shape.sep);
}

const ISO_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

function realDate(year, month, day) {
  if (month < 1 || month > 12 || day < 1) return null;
  const d = new Date(Date.UTC(year, month - 1, day));
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

// An ISO date as the interface shows it; any other text is returned as it is.
export function formatDate(iso, shape = dateOrder()) {
  const m = ISO_RE.exec(String(iso ?? ''));
  if (!m) return String(iso ?? '');
  const value = { year: m[1], month: m[2], day: m[3] };
  return shape.order.map((p) => value[p]).join(shape.sep);
}

// Reads a typed date: '' for an empty field, the ISO date for a real date in
// the interface's order (or in ISO order, which a four-digit first part makes
// plain), and null for anything else.
export function parseDate(text, shape = dateOrder()) {
  const t = String(text ?? '').trim();
  if (!t) return '';
  const parts = t.split(/\s*[-/.\s]\s*/);
  if (parts.length !== 3 || parts.some((p) => !/^\d{1,4}$/.test(p))) return null;
  const order = parts[0].length === 4 ? ISO_ORDER.order : shape.order;
  const value = {};
  order.forEach((p, i) => { value[p] = parts[i]; });
  if (value.year.length !== 4 || value.month.length > 2 || value.day.length > 2) return null;
  return realDate(Number(value.year), Number(value.month), Number(value.day));
}

// The field's markup: the input, its format hint (which it names as its
// description) and a place for the error.
export function dateFieldHTML(id, name, iso) {
  const shape = dateOrder();
  const pattern = datePattern(shape);
  return `<input type="text" id="${id}" name="${name}" value="${esc(formatDate(iso, shape))}" placeholder="${pattern}"`
    + ` inputmode="numeric" autocomplete="off" spellcheck="false" data-date aria-describedby="${id}-fmt ${id}-err">`
    + `<div class="hint" id="${id}-fmt">日期格式：<span data-noi18n>${pattern}</span></div>`
    + `<div class="field-err" id="${id}-err" hidden></div>`;
}

// Reads the date field under `root`: { ok: true, value } with the ISO date (''
// when empty), or { ok: false } after marking the field and saying why.
export function readDateField(root, name) {
  const el = root.querySelector(`[name="${name}"]`);
  if (!el) return { ok: true, value: '' };
  const value = parseDate(el.value);
  const err = root.querySelector(`#${el.id}-err`);
  const bad = value === null;
  el.classList.toggle('is-bad', bad);
  el.setAttribute('aria-invalid', bad ? 'true' : 'false');
  if (err) {
    err.textContent = bad ? '不是有效的日期' : '';
    err.hidden = !bad;
    if (bad) translate(err);
  }
  return bad ? { ok: false } : { ok: true, value };
}
