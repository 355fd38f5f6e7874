// What an edit or a restore changed on an experiment, for its audit entry:
// one { what, before, after } per title, date, notes, body and template field
// that differs. A long text is kept as its length and its opening words, so
// the journal's lines stay small; the full texts are in the versions.

export const TEXT_KEPT = 200;
const HEAD = 60;

export function summarised(text) {
  const s = String(text ?? '');
  return s.length > TEXT_KEPT ? { chars: s.length, head: s.slice(0, HEAD) } : s;
}

const fieldMap = (fields) => {
  const out = new Map();
  for (const pair of Array.isArray(fields) ? fields : []) {
    if (Array.isArray(pair) && !out.has(String(pair[0]))) out.set(String(pair[0]), String(pair[1] ?? ''));
  }
  return out;
};

// `before` and `after`: { title, date, notes, body, fields } (fields as
// [label, value] pairs); a member `after` lacks is not compared.
export function recordChanges(before, after) {
  const changes = [];
  for (const key of ['title', 'date', 'notes', 'body']) {
    if (!(key in after)) continue;
    const was = String(before[key] ?? '');
    const now = String(after[key] ?? '');
    if (was !== now) changes.push({ what: key, before: summarised(was), after: summarised(now) });
  }
  if ('fields' in after) {
    const was = fieldMap(before.fields);
    const now = fieldMap(after.fields);
    for (const label of new Set([...was.keys(), ...now.keys()])) {
      const a = was.get(label) ?? '';
      const b = now.get(label) ?? '';
      if (a !== b) changes.push({ what: `field:${label}`, before: summarised(a), after: summarised(b) });
    }
  }
  return changes;
}
