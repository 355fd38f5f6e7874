// The page's interface-text wrappers. They read the translator that i18n.js leaves on the
// page's entry (host.js translator) at every call, so a page without the translator (or a test
// that installs one late) still gets sensible values: the Chinese text, Chinese as the
// language, "zh-CN".

import { translator } from './host.js';

export { translator };

export function L(text) {
  const tr = translator();
  return tr && typeof tr.t === 'function' ? tr.t(text) : text;
}

export function isEN() {
  const tr = translator();
  return !!tr && tr.lang === 'en';
}

// A count with its English noun: "1 file", "3 files". Only for text written in English;
// Chinese has no plural.
export function countOf(n, one, other) {
  return `${n} ${Number(n) === 1 ? one : other}`;
}

export function colon() {
  return isEN() ? ': ' : '：';
}

export function locale() {
  const tr = translator();
  return (tr && tr.locale) || 'zh-CN';
}
