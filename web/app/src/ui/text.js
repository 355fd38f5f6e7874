// The views' access to the translator: the text wrappers, a pass over a freshly
// drawn subtree, and a pass over everything changed since the last one (each a
// no-op in Chinese or without the translator).

import { translator } from '../platform/lang.js';

export { L, isEN, colon, countOf, locale } from '../platform/lang.js';

export function translate(root) {
  const tr = translator();
  if (tr && tr.lang === 'en' && typeof tr.apply === 'function') tr.apply(root);
}

export function translateChanges() {
  const tr = translator();
  if (tr && tr.lang === 'en' && typeof tr.flush === 'function') tr.flush();
}
