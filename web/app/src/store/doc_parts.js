// The document as the local store keeps it: a small index (everything but the
// projects' contents), one shell per project (its own fields and the list of its
// experiments) and one record per experiment. A save writes the index, the
// shells (a few bytes each) and only the experiments that changed, so its cost
// follows the change, not the size of the workspace. The trash is kept the
// same way: one shell per entry (a trashed project's shell lists its
// experiments; a trashed experiment's names it) and one record per experiment.
//
// In the index and in a shell, a stored part stands as `{ $part: key }`; an
// entry that cannot be told apart by its id (none, or one already seen in the
// same list) stays inline, so nothing is ever lost to a key collision.

import { Slice } from '../platform/time_slices.js';
import { StoredFilesError, experimentFromStored } from './stored_files.js';

export const PART_PREFIX = 'doc:';
export const INDEX_KEY = 'doc:index';

export const projectKey = (pid) => `doc:p:${JSON.stringify(pid)}`;
// A trash entry's experiments are keyed by the entry's id where a project's
// are keyed by the project's: entry ids (`t_…`) never equal project ids.
export const trashKey = (tid) => `doc:t:${JSON.stringify(tid)}`;
export const experimentKey = (pid, eid) => `doc:e:${JSON.stringify([pid, eid])}`;
// A lab template is a part of its own: a save writes only the ones that changed.
export const templateKey = (id) => `doc:tpl:${JSON.stringify(id)}`;
export const isPartKey = (key) => typeof key === 'string' && key.startsWith(PART_PREFIX);
export const isExperimentKey = (key) => typeof key === 'string' && key.startsWith('doc:e:');

const isObject = (x) => !!x && typeof x === 'object' && !Array.isArray(x);
const isRef = (x) => isObject(x) && typeof x.$part === 'string';

function referable(list) {
  const seen = new Set();
  return list.map((x) => {
    if (!isObject(x) || typeof x.id !== 'string' || !x.id || seen.has(x.id) || isRef(x)) return false;
    seen.add(x.id);
    return true;
  });
}

// Experiments handled in one step of a split.
const SPLIT_RUN = 512;

// A project's experiment list as its shell stores it (refs, and the key of
// each stored entry), kept until an experiment is added, removed, moved or
// given another id: a save of a project with thousands of experiments then
// builds no keys or refs again. `exps` is the list as the split sees it (the
// project's own, or a copy taken at the save).
const experimentLists = new WeakMap();

function keptList(p, pid, exps) {
  const kept = experimentLists.get(p);
  if (kept && kept.pid === pid && kept.exps.length === exps.length
    && kept.exps.every((e, j) => e === exps[j] && kept.ids[j] === e?.id)) return kept;
  return null;
}

// Builds a list in steps of SPLIT_RUN experiments (a yield between them), so
// that a project of tens of thousands of experiments never holds the page
// thread for the whole of it. It is built from a copy of the list, so a change
// between steps reaches the next save.
function* experimentListSteps(p, pid, exps) {
  const kept = keptList(p, pid, exps);
  if (kept) return kept;
  const list = { pid, exps: exps.slice(), ids: [], keys: [], refs: [], inline: false, parts: 0 };
  const seen = new Set();
  for (let j = 0; j < list.exps.length; j += 1) {
    if (j && j % SPLIT_RUN === 0) yield;
    const e = list.exps[j];
    const id = e?.id;
    list.ids.push(id);
    const own = isObject(e) && typeof id === 'string' && id && !seen.has(id) && !isRef(e);
    if (own) seen.add(id);
    const key = own ? experimentKey(pid, id) : null;
    list.keys.push(key);
    // Shared by every shell written from this list and never changed. Not
    // frozen: freezing a long array costs the page thread more than building
    // it, and leaves every later read of it slower.
    list.refs.push(key ? { $part: key } : e);
    if (key) list.parts += 1;
    // An experiment that cannot be a part of its own is kept inside the shell,
    // which then changes whenever that experiment does.
    else list.inline = true;
  }
  experimentLists.set(p, list);
  return list;
}

// A small value held in an object (who created the project, its first few
// versions) stands as its JSON text, so that an unchanged one counts as the
// same; a larger one stays the object, which never does.
const SMALL_LIST = 16;
const SMALL_TEXT = 4096;

function shellValue(v) {
  if (v === null || typeof v !== 'object' || (Array.isArray(v) && v.length > SMALL_LIST)) return v;
  const text = JSON.stringify(v);
  return text !== undefined && text.length <= SMALL_TEXT ? `\u0000json:${text}` : v;
}

// A project's own fields (everything but its experiments) as [name, value, ...].
function ownFields(p) {
  const out = [];
  for (const k of Object.keys(p)) if (k !== 'experiments') out.push(k, shellValue(p[k]));
  return out;
}

// True when `held` (what a destination holds of a project's shell) is still the
// shell: the same experiment list and the same plain values in every own field.
// A field holding an object may have been changed inside, so it never counts
// as the same.
function sameShell(held, list, fields) {
  if (!held || held.list !== list || held.fields.length !== fields.length) return false;
  for (let i = 0; i < fields.length; i += 2) {
    const v = fields[i + 1];
    if (held.fields[i] !== fields[i] || !Object.is(held.fields[i + 1], v)) return false;
    if (v !== null && typeof v === 'object') return false;
  }
  return true;
}

// What a destination holds of each project's shell, once a write of a split
// has landed there (`split.shells`, see splitDocument).
export function keepShells(held, split) {
  for (const [p, shell] of split.shells) held.set(p, shell);
}

// What changed since the last save: the document's own fields (`doc`), whole
// projects, or single experiments. `null` means everything.
export class Changes {
  constructor() {
    this.all = true;
    this.touched = new Set();
  }

  mark(...things) {
    if (!things.length || things.some((t) => t == null)) this.all = true;
    else for (const t of things) this.touched.add(t);
  }

  markAll() {
    this.all = true;
  }

  // Hands the marks over to one save and starts a new set.
  take() {
    const taken = this.all ? null : this.touched;
    this.all = false;
    this.touched = new Set();
    return taken;
  }

  // A save that did not reach the store: its marks come back.
  giveBack(taken) {
    if (taken === null) this.all = true;
    else for (const t of taken) this.touched.add(t);
  }
}

// The records to store for `doc`. `stored`: the part keys the store holds now
// (a set the caller never changes afterwards: see storedLists);
// `touched`: what changed since (see Changes), null for everything; `held`:
// what the store holds of each project's shell (a WeakMap kept by keepShells),
// when the caller keeps it. Returns the records to put (the index always; the
// shells that differ from the held ones, all of them without `held`; the
// experiments that changed or are not stored yet), the keys to delete (stored
// parts the document no longer has), and the shells put, for keepShells.
// A shell lists every experiment of its project, so writing it only when it
// changed keeps the save of one edit small in a project of thousands.
export function splitDocument(doc, options = {}) {
  const steps = splitSteps(doc, options);
  let step = steps.next();
  while (!step.done) step = steps.next();
  return step.value;
}

// The same in slices of the page thread (see time_slices.js): each project, and
// each run of a project's experiments, is a step. The parts keep their keys
// whatever changes between steps; a part's contents, or a project visited
// after a change, are as they are when visited, and the change's own mark
// brings them to the next save. Given a snapshotDocument, the index and the
// shells are as they were when it was taken.
export async function splitDocumentInSlices(doc, options = {}, slice = new Slice()) {
  const steps = splitSteps(doc, options);
  let step = steps.next();
  while (!step.done) {
    await slice.step();
    step = steps.next();
  }
  return step.value;
}

const SNAPSHOT = Symbol('document as at a save');

// The experiment lists found with every key in a set of stored keys. A set of
// stored keys is never changed once a split has seen it (a write that changes
// what is stored hands over a new one), so a list found whole in it stays
// whole, and the next save of a few marked experiments looks up only those.
const storedLists = new WeakMap();
const FEW_TOUCHED = 64;

function noteStoredList(stored, list) {
  let lists = storedLists.get(stored);
  if (!lists) storedLists.set(stored, (lists = new WeakSet()));
  lists.add(list);
}

// What a split made later takes from `doc` as it is now: the document's own
// fields, each project's own fields and its list of experiments (copies of the
// lists, not of the experiments, whose contents are read when the split visits
// them). Cheap next to the split itself: a few copies of arrays of references.
export function snapshotDocument(doc) {
  const projects = Array.isArray(doc?.projects) ? doc.projects.slice() : [];
  const owns = projects.map((p) => {
    if (!isObject(p)) return p;
    const own = { ...p };
    if (Array.isArray(p.experiments)) own.experiments = p.experiments.slice();
    return own;
  });
  const trash = Array.isArray(doc?.trash) ? doc.trash.slice() : [];
  const trashOwns = trash.map((t) => {
    if (!isObject(t)) return t;
    const own = { ...t };
    if (t.kind === 'project' && isObject(t.item) && Array.isArray(t.item.experiments)) {
      own.item = { ...t.item, experiments: t.item.experiments.slice() };
    }
    return own;
  });
  const templates = Array.isArray(doc?.templates) ? doc.templates.slice() : [];
  return { [SNAPSHOT]: true, index: { ...doc }, projects, owns, trash, trashOwns, templates };
}

// A trash entry's experiments as the split sees them, or null when it holds
// none that could be parts (the entry is then stored whole in its shell).
function trashExperiments(own) {
  if (own.kind === 'experiment') return [own.item];
  if (own.kind === 'project' && Array.isArray(own.item.experiments)) return own.item.experiments;
  return null;
}

// The shell of a trash entry, its experiments standing as `refs`.
function trashShell(own, refs) {
  if (own.kind === 'experiment') return { ...own, item: refs[0] };
  return { ...own, item: { ...own.item, experiments: refs } };
}

// The keys of the parts the document has are counted, and each is looked up in
// `stored`, on the way: when every one is stored and `stored` holds no more,
// the document has exactly the stored keys, and the split hands back `stored`
// itself with nothing to delete. An edit that adds or removes no part thus
// builds no set of every key, which at tens of thousands of parts costs the
// page thread more than the rest of the split.
function* splitSteps(doc, { stored = new Set(), touched = null, held = null }) {
  const puts = new Map();
  const shells = [];
  const snap = doc?.[SNAPSHOT] ? doc : null;
  const projects = snap ? snap.projects : Array.isArray(doc.projects) ? doc.projects.slice() : [];
  // What each project holds as the split sees it: itself, or its copy.
  const owns = snap ? snap.owns : projects;
  const trash = snap ? snap.trash : Array.isArray(doc.trash) ? doc.trash.slice() : [];
  const trashOwns = snap ? snap.trashOwns : trash;
  const index = { ...(snap ? snap.index : doc) };
  // What decides the keys: each stored shell's key and its experiment list.
  const owners = [];
  let count = 1;
  let allStored = stored.has(INDEX_KEY);

  // One shell (a project or a trash entry, `p`, as the split sees it: `own`)
  // and its experiments `exps` (null: none that are parts). `shellOf` makes
  // the shell from the experiments' refs; `sameAsHeld` says whether the held
  // shell is still it.
  function* shellSteps(p, own, key, exps, whole, shellOf, sameAsHeld, fields) {
    count += 1;
    allStored = allStored && stored.has(key);
    if (!exps) {
      owners.push([key, null]);
      puts.set(key, { ...own });
      return;
    }
    const list = yield* experimentListSteps(p, own.id, exps);
    owners.push([key, list]);
    count += list.parts;
    if (!whole && touched.size <= FEW_TOUCHED && storedLists.get(stored)?.has(list)) {
      // Every key of the list is stored: only the marked experiments go.
      for (const t of touched) {
        const j = list.exps.indexOf(t);
        if (j >= 0 && list.keys[j]) puts.set(list.keys[j], t);
      }
    } else {
      let listStored = true;
      for (let j = 0; j < list.keys.length; j += 1) {
        if (j && j % SPLIT_RUN === 0) yield;
        const ekey = list.keys[j];
        if (!ekey) continue;
        if (!stored.has(ekey)) {
          listStored = false;
          puts.set(ekey, list.exps[j]);
        } else if (whole || touched.has(list.exps[j])) puts.set(ekey, list.exps[j]);
      }
      if (listStored) noteStoredList(stored, list);
      else allStored = false;
    }
    if (whole || !held || !stored.has(key) || list.inline || !sameAsHeld(held.get(p), list)) {
      puts.set(key, shellOf(list.refs));
      shells.push([p, { list, fields }]);
    }
  }

  const projectRefs = referable(owns);
  const refs = [];
  for (let i = 0; i < projects.length; i += 1) {
    const p = projects[i];
    const own = owns[i];
    if (!projectRefs[i]) {
      refs.push(own);
      continue;
    }
    yield;
    const key = projectKey(own.id);
    const fields = Array.isArray(own.experiments) ? ownFields(own) : null;
    yield* shellSteps(p, own, key, Array.isArray(own.experiments) ? own.experiments : null,
      touched === null || touched.has(p),
      (experiments) => ({ ...own, experiments }),
      (h, list) => sameShell(h, list, fields), fields);
    refs.push({ $part: key });
  }
  if (Array.isArray(index.projects)) index.projects = refs;

  // A trash entry never changes once made, but for its experiments' files (a
  // batch that was copying into one): its shell goes when it is new, marked,
  // or lists other experiments than the held one.
  const trashRefs = referable(trashOwns);
  const inTrash = [];
  for (let i = 0; i < trash.length; i += 1) {
    const t = trash[i];
    const own = trashOwns[i];
    // An item that reads as a ref itself stays inline, entry and all.
    if (!trashRefs[i] || !isObject(own.item) || isRef(own.item)) {
      inTrash.push(own);
      continue;
    }
    yield;
    const key = trashKey(own.id);
    yield* shellSteps(t, own, key, trashExperiments(own),
      touched === null || touched.has(t) || (own.kind === 'project' && touched.has(t.item)),
      (experiments) => trashShell(own, experiments),
      (h, list) => h?.list === list, null);
    inTrash.push({ $part: key });
  }
  if (Array.isArray(index.trash)) index.trash = inTrash;

  // Templates hold no parts of their own: each is put when new, marked or not stored.
  const templates = snap ? snap.templates : Array.isArray(doc.templates) ? doc.templates.slice() : [];
  const templateRefs = referable(templates);
  const inTemplates = templates.map((t, i) => {
    if (!templateRefs[i]) return t;
    const key = templateKey(t.id);
    count += 1;
    allStored = allStored && stored.has(key);
    owners.push([key, null]);
    if (touched === null || touched.has(t) || !stored.has(key)) puts.set(key, t);
    return { $part: key };
  });
  if (Array.isArray(index.templates)) index.templates = inTemplates;

  puts.set(INDEX_KEY, index);
  // Keys are never repeated (a shell's key is its unique id, an experiment's
  // names its shell too), so a count equal to the stored set's size, every
  // key found in it, means the same set.
  if (allStored && count === stored.size) return { puts, deletes: [], keys: stored, shells };
  const keep = new Set([INDEX_KEY]);
  for (const [key, list] of owners) {
    yield;
    keep.add(key);
    if (!list) continue;
    for (let j = 0; j < list.keys.length; j += 1) {
      if (j && j % SPLIT_RUN === 0) yield;
      if (list.keys[j]) keep.add(list.keys[j]);
    }
  }
  yield;
  const deletes = [];
  for (const k of stored) if (!keep.has(k)) deletes.push(k);
  return { puts, deletes, keys: keep, shells };
}

export class MissingPartError extends Error {}

// A part that is there but cannot be read back whole (see stored_files.js).
export class UnreadablePartError extends Error {}

function experimentPart(key, value) {
  try {
    return experimentFromStored(value);
  } catch (e) {
    if (e instanceof StoredFilesError) throw new UnreadablePartError(`${key}: ${e.message}`);
    throw e;
  }
}

// The document back from its records; `records` answers get(key). A part the
// index names but the store lacks is a fault of the store, never an empty list;
// an experiment's files come back from their stored form (stored_files.js).
export function assembleDocument(records) {
  const index = records.get(INDEX_KEY);
  if (!isObject(index)) return null;
  const fetch = (ref) => {
    if (!isRef(ref)) return ref;
    const value = records.get(ref.$part);
    if (!isObject(value)) throw new MissingPartError(ref.$part);
    return value;
  };
  const doc = { ...index };
  const experiments = (list) => list.map((ref) => (isRef(ref) ? experimentPart(ref.$part, fetch(ref)) : ref));
  if (Array.isArray(index.projects)) {
    doc.projects = index.projects.map((ref) => {
      const p = fetch(ref);
      if (!isRef(ref) || !Array.isArray(p.experiments)) return p;
      return { ...p, experiments: experiments(p.experiments) };
    });
  }
  if (Array.isArray(index.templates)) doc.templates = index.templates.map(fetch);
  if (Array.isArray(index.trash)) {
    doc.trash = index.trash.map((ref) => {
      if (!isRef(ref)) return ref;
      const t = fetch(ref);
      if (isRef(t.item)) return { ...t, item: experiments([t.item])[0] };
      if (isObject(t.item) && Array.isArray(t.item.experiments)) return { ...t, item: { ...t.item, experiments: experiments(t.item.experiments) } };
      return t;
    });
  }
  return doc;
}
