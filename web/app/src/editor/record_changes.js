// What an edit or a restore changed on an experiment, for its audit entry:
// one { what, before, after } per title, date, notes, body and template field
// that differs. A long text is kept as its length and its opening words, so
// the journal's lines stay small; the full texts are in the versions.

import { changesBetween } from '../model/versions.js';

export const TEXT_KEPT = 200;
const HEAD = 60;

export function summarised(text) {
  const s = String(text ?? '');
  return s.length > TEXT_KEPT ? { chars: s.length, head: s.slice(0, HEAD) } : s;
}

// `before` and `after`: states of an experiment or a project (recordState);
// a member `after` lacks is not compared. A template field is `field:<label>`.
export function recordChanges(before, after) {
  return changesBetween(before, after).map((c) => ({
    what: c.what === 'field' ? `field:${c.label}` : c.what,
    before: summarised(c.before),
    after: summarised(c.after),
  }));
}
