// The versions of a record: an experiment or a project keeps every earlier
// state of what the user can edit on it, oldest first, in its `versions`. No
// version is ever dropped. What counts as the record is everything the
// experiment or project holds except its identity, its structure and its
// bookkeeping (NOT_RECORD), so a member added to either later is versioned
// without a change here.
//
// An entry of `versions` is one of three forms:
//   { id, ts, body, title, notes, date }   written by earlier releases: those
//                                          four texts only (no field values)
//   { id, ts, by?, restored?, rec }        the whole state, `rec`
//   { id, ts, by?, restored?, d }          the state as a change of the next
//                                          entry's: d = { set, edit, drop }
// The newest entry written here holds `rec`; when another is added, the one
// before it becomes a change (`d`) of it (but for every hundredth), so a
// record edited five thousand times holds its text some fifty times, not five
// thousand. `ts` is
// when the state was replaced by the next one (and so when the next one was
// made), `by` who replaced it ({ name, host, inst }: the system user's name,
// the computer and this installation's id), and `restored` the id of the
// version a restore brought back.

const isPlain = (x) => !!x && typeof x === 'object' && !Array.isArray(x);

export const NOT_RECORD = {
  experiment: new Set(['id', 'typeKey', 'typeName', 'code', 'tpl', 'createdAt', 'createdBy', 'updatedAt', 'updatedBy', 'files', 'versions', 'signatures', 'addenda']),
  project: new Set(['id', 'color', 'createdAt', 'createdBy', 'updatedAt', 'updatedBy', 'experiments', 'versions']),
  template: new Set(['id', 'createdAt', 'createdBy', 'updatedAt', 'updatedBy', 'versions']),
};

const copy = (v) => (v && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v);
const same = (a, b) => a === b || (typeof a === 'object' && typeof b === 'object' && JSON.stringify(a) === JSON.stringify(b));

// Texts readers take as empty when they are missing (a new experiment has no
// body until its first save): a state holds them all the same, so that
// restoring it empties them.
const TEXT_DEFAULTS = { experiment: { body: '', notes: '' }, project: { owner: '', goal: '' }, template: { body: '' } };

// What the user can edit on `rec` now, copied.
export function recordState(rec, kind) {
  const skip = NOT_RECORD[kind];
  const out = { ...TEXT_DEFAULTS[kind] };
  for (const key of Object.keys(rec || {})) {
    if (!skip.has(key) && rec[key] !== undefined) out[key] = copy(rec[key]);
  }
  return out;
}

// ---- texts as changes of a newer text ----------------------------------------------

// `to` as [p, middle, s]: the first p and the last s characters of `from`
// with `middle` between them.
function textPatch(from, to) {
  const max = Math.min(from.length, to.length);
  let p = 0;
  while (p < max && from.charCodeAt(p) === to.charCodeAt(p)) p += 1;
  let s = 0;
  while (s < max - p && from.charCodeAt(from.length - 1 - s) === to.charCodeAt(to.length - 1 - s)) s += 1;
  return [p, to.slice(p, to.length - s), s];
}

function applyPatch(from, ops) {
  if (typeof from !== 'string' || !Array.isArray(ops) || ops.length !== 3) return null;
  const [p, middle, s] = ops;
  if (!Number.isInteger(p) || !Number.isInteger(s) || p < 0 || s < 0 || p + s > from.length || typeof middle !== 'string') return null;
  return from.slice(0, p) + middle + from.slice(from.length - s);
}

// A text shorter than this is kept whole: its change would be no smaller.
const PATCH_MIN = 48;

// `older` as a change of `newer`.
export function stateChange(older, newer) {
  const set = {};
  const edit = {};
  const drop = [];
  for (const key of Object.keys(older)) {
    const was = older[key];
    if (!(key in newer)) set[key] = was;
    else if (same(was, newer[key])) continue;
    else if (typeof was === 'string' && typeof newer[key] === 'string' && was.length >= PATCH_MIN) {
      const ops = textPatch(newer[key], was);
      if (ops[1].length + 16 < was.length) edit[key] = ops;
      else set[key] = was;
    } else {
      set[key] = was;
    }
  }
  for (const key of Object.keys(newer)) if (!(key in older)) drop.push(key);
  const d = {};
  if (Object.keys(set).length) d.set = set;
  if (Object.keys(edit).length) d.edit = edit;
  if (drop.length) d.drop = drop;
  return d;
}

// The older state back from `newer` and its change; null when the change
// does not fit the state it is read against.
export function applyChange(newer, d) {
  const out = { ...newer };
  for (const key of Array.isArray(d.drop) ? d.drop : []) delete out[key];
  for (const [key, ops] of Object.entries(isPlain(d.edit) ? d.edit : {})) {
    const text = applyPatch(newer[key], ops);
    if (text === null) return null;
    out[key] = text;
  }
  if (isPlain(d.set)) Object.assign(out, d.set);
  return out;
}

// ---- reading ---------------------------------------------------------------------------

// An entry of an earlier release: its texts, and its title and date when it has them.
function earlierState(v) {
  const out = { body: typeof v.body === 'string' ? v.body : '', notes: typeof v.notes === 'string' ? v.notes : '' };
  if (v.title) out.title = v.title;
  if (v.date) out.date = v.date;
  return out;
}

export const isWhole = (v) => isPlain(v?.rec);
export const isChange = (v) => isPlain(v?.d) && !isPlain(v?.rec);

// The states of a record's versions, read from the newest back only as far as
// asked: states.at(i) is the state of versions[i] (null when it cannot be
// read). One reader serves a dialog's whole life.
export function versionReader(rec) {
  const list = Array.isArray(rec?.versions) ? rec.versions : [];
  const known = new Array(list.length);
  let from = list.length; // every index >= from is known
  const readDown = (i) => {
    while (from > i) {
      from -= 1;
      const v = list[from];
      const next = from + 1 < list.length ? known[from + 1] : null;
      if (isWhole(v)) known[from] = copy(v.rec);
      else if (isChange(v)) known[from] = next ? applyChange(next, v.d) : null;
      else if (isPlain(v)) known[from] = earlierState(v);
      else known[from] = null;
    }
  };
  return {
    length: list.length,
    list,
    at(i) {
      if (i < 0 || i >= list.length) return null;
      readDown(i);
      return known[i];
    },
  };
}

// Every version's state, oldest first.
export function versionStates(rec) {
  const reader = versionReader(rec);
  return reader.list.map((_, i) => reader.at(i));
}

// ---- writing ---------------------------------------------------------------------------

// Every hundredth version stays whole: reading an old one then starts from
// the nearest whole one at most a hundred changes away, and a change spoilt on
// disk costs at most the hundred versions before it.
const WHOLE_EVERY = 100;

// Adds the record's current state as its newest version; the version that
// was newest keeps only its change against it. `meta`: { id, ts, by, restored }.
export function pushVersion(rec, kind, meta) {
  if (!Array.isArray(rec.versions)) rec.versions = [];
  const list = rec.versions;
  const state = recordState(rec, kind);
  const last = list.length - 1;
  if (last >= 0 && isWhole(list[last]) && (last + 1) % WHOLE_EVERY !== 0) {
    const { rec: was, ...head } = list[last];
    list[last] = { ...head, d: stateChange(was, state) };
  }
  const entry = { id: meta.id, ts: meta.ts };
  if (meta.by) entry.by = meta.by;
  if (meta.restored) entry.restored = meta.restored;
  entry.rec = state;
  list.push(entry);
  return entry;
}

// Puts a version's state back on the record. A member the state does not
// hold (an earlier release kept no field values) keeps its current value.
export function applyState(rec, state) {
  for (const [key, value] of Object.entries(state)) rec[key] = copy(value);
}

// ---- what changed -------------------------------------------------------------------------

const asText = (v) => (v == null ? '' : typeof v === 'string' ? v : JSON.stringify(v));

function fieldMap(fields) {
  const out = new Map();
  for (const pair of Array.isArray(fields) ? fields : []) {
    if (Array.isArray(pair) && !out.has(String(pair[0]))) out.set(String(pair[0]), asText(pair[1]));
  }
  return out;
}

// The members in which two states of a record differ, as
// [{ what, before, after }] in a fixed order: the known members first, then
// any other in the order the states hold them. A template field is
// { what: 'field', label, before, after }, one per label whose value differs;
// a member only one state holds (an earlier release kept no field values)
// is left out, as nothing is known of it, but for the texts a missing one of
// which reads as empty.
export function changesBetween(before, after) {
  const a = before || {};
  const b = after || {};
  const out = [];
  const keys = [...new Set([...ORDER, ...Object.keys(a), ...Object.keys(b)])];
  for (const key of keys) {
    if ((!(key in a) || !(key in b)) && !(EMPTY_WHEN_MISSING.has(key) && (key in a || key in b))) continue;
    if (key === 'fields') {
      const fa = fieldMap(a.fields);
      const fb = fieldMap(b.fields);
      for (const label of new Set([...fa.keys(), ...fb.keys()])) {
        const x = fa.get(label) ?? '';
        const y = fb.get(label) ?? '';
        if (x !== y) out.push({ what: 'field', label, before: x, after: y });
      }
      continue;
    }
    if (!same(a[key], b[key])) out.push({ what: key, before: asText(a[key]), after: asText(b[key]) });
  }
  return out;
}

const ORDER = ['name', 'code', 'owner', 'goal', 'title', 'date', 'fields', 'body', 'notes'];
// Texts whose absence readers take for an empty one (a new experiment has no
// body until its first save).
const EMPTY_WHEN_MISSING = new Set(['body', 'notes', 'owner', 'goal']);

// ---- who made each state, and when ------------------------------------------------------

// The states of a record in order are its versions' and then its current one
// (index versions.length). State i > 0 was made when version i - 1 was
// replaced, by whoever replaced it; state 0 when the record was created.
// Earlier releases kept at most 30 versions, dropping the oldest: under a list
// of that many of their entries, the oldest state is not the first one, and
// when it was made is not known (null).
const EARLIER_LIMIT = 30;

const isEarlier = (v) => isPlain(v) && !isWhole(v) && !isChange(v);

export function madeAt(rec, i) {
  const list = Array.isArray(rec?.versions) ? rec.versions : [];
  if (i > 0 && i <= list.length) return typeof list[i - 1]?.ts === 'number' ? list[i - 1].ts : null;
  if (i !== 0) return null;
  if (isEarlier(list[0]) && list.filter(isEarlier).length >= EARLIER_LIMIT) return null;
  return typeof rec?.createdAt === 'number' ? rec.createdAt : null;
}

export function madeBy(rec, i) {
  const list = Array.isArray(rec?.versions) ? rec.versions : [];
  const by = i === 0 ? rec?.createdBy : list[i - 1]?.by;
  return isPlain(by) ? by : null;
}

// The id of the version whose state a restore brought back as state i, or ''.
export function restoredAs(rec, i) {
  const list = Array.isArray(rec?.versions) ? rec.versions : [];
  return (i > 0 && typeof list[i - 1]?.restored === 'string' && list[i - 1].restored) || '';
}
