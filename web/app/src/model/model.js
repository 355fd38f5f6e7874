// model/ — the document and what is asked of it: the workspace state and its
// queries (this module), each project's index of files and experiments
// (project_index.js), the data table's search (file_search.js) and the
// archiving vocabulary and naming rule (archive.js). No DOM, no store, no host.
//
// The workspace document and the queries every view shares.
//
// `state` is replaced as a whole only at boot and by the restore command;
// everything else mutates it in place. Importers see the replacement through
// the live binding, so nobody should cache the object across an await.

import { noteChange, projectIndex } from './project_index.js';
import { isTrashEntry, trashList, entryExperiments } from './trash.js';

export { noteChange };

export const AUDIT_CAP = 300;

export let state = emptyState();

export function emptyState() {
  return { v: 2, activeId: null, projects: [], audit: [] };
}

export function setState(doc) {
  state = doc;
  noteChange();
}

// View state: lives as long as the page, never stored.
export const ui = { tab: 'exp', cat: 'all', q: '', dropExp: null };

// The archive root: the folder the data files and the records go to, chosen
// by the user or the host's default (the desktop module remembers it in the
// settings store). Empty outside the desktop program and until it is known.
export let archiveRoot = '';

export function setArchiveRoot(root) {
  archiveRoot = typeof root === 'string' ? root : '';
}

const B36 = '0123456789abcdefghijklmnopqrstuvwxyz';

// Random parts handed out in the current millisecond: a batch of thousands of
// files is recorded within one, and five random characters alone then repeat
// about once in thirty batches of 2,000 (two records sharing one id).
let issuedAt = 0;
const issued = new Set();

function randomPart() {
  // Math.random() can yield a fraction with fewer than five base-36 digits;
  // top the random part up so every id has the same shape.
  let rnd = Math.random().toString(36).slice(2, 7);
  while (rnd.length < 5) rnd += B36[Math.floor(Math.random() * 36)];
  return rnd;
}

export function uid(prefix = 'id') {
  const now = Date.now();
  if (now !== issuedAt) {
    issuedAt = now;
    issued.clear();
  }
  let rnd = randomPart();
  while (issued.has(rnd)) rnd = randomPart();
  issued.add(rnd);
  return `${prefix}_${now.toString(36)}${rnd}`;
}

export function migrate(doc) {
  if (!doc || typeof doc !== 'object' || !('projects' in doc)) return doc;
  setAsideUnreadable(doc);
  const fill = (e) => {
    if (typeof e.body !== 'string') e.body = e.notes || '';
  };
  for (const p of doc.projects) {
    for (const e of Array.isArray(p.experiments) ? p.experiments : []) fill(e);
  }
  for (const t of trashList(doc)) for (const e of entryExperiments(t)) fill(e);
  doc.v = 2;
  return doc;
}

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// The lists of a document, what each of their entries must be, and whether a
// missing one is made (readers take the others' absence for an empty list).
// Everything that reads a document relies on these shapes. A trash entry's
// item is read as the project or experiment its kind names; a document without
// a trash has none made.
const LISTS = {
  doc: [['projects', isRecord, 'project', true], ['audit', isRecord, null, true], ['trash', isTrashEntry, 'trash'], ['templates', isRecord, 'template']],
  project: [['experiments', isRecord, 'experiment'], ['versions', isRecord]],
  experiment: [['files', isRecord], ['versions', isRecord, null, true], ['fields', Array.isArray]],
  template: [['fields', isRecord], ['versions', isRecord]],
};

const innerOf = (entry, inner) => (inner === 'trash' ? [entry.item, entry.kind] : [entry, inner]);

// Takes out of a document (in place) what no reader can use: a list that is
// not a list (it becomes an empty one) and entries of the wrong kind. Missing
// lists that every document has are made empty. Everything else stays as it
// is. Answers how many values were taken out; the caller keeps the original
// when that matters.
export function setAsideUnreadable(doc) {
  let count = 0;
  const walk = (owner, kind) => {
    for (const [key, fits, inner, made] of LISTS[kind]) {
      const value = owner[key];
      if (!Array.isArray(value)) {
        if (value != null) count += 1;
        if (value != null || made) owner[key] = [];
        continue;
      }
      if (!value.every(fits)) {
        const kept = value.filter(fits);
        count += value.length - kept.length;
        owner[key] = kept;
      }
      if (inner) for (const entry of owner[key]) walk(...innerOf(entry, inner));
    }
  };
  if (isRecord(doc)) walk(doc, 'doc');
  return count;
}

// How many values setAsideUnreadable would take out, without changing anything.
export function unreadableCount(doc) {
  let count = 0;
  const walk = (owner, kind) => {
    for (const [key, fits, inner] of LISTS[kind]) {
      const value = owner[key];
      if (!Array.isArray(value)) {
        if (value != null) count += 1;
        continue;
      }
      for (const entry of value) {
        if (!fits(entry)) count += 1;
        else if (inner) walk(...innerOf(entry, inner));
      }
    }
  };
  if (isRecord(doc)) walk(doc, 'doc');
  return count;
}

// Who hears of each audit entry as it is made (the journal's outbox), with
// what it acted on; the document keeps only the newest AUDIT_CAP for the view.
let auditListener = null;

export function onAudit(fn) {
  auditListener = typeof fn === 'function' ? fn : null;
}

// Every change the document records passes here (after it is made), which
// tells the project indexes that titles, dates or names may have changed.
// `about`: { project, experiment } ids and, for an edit, `changes`
// ({ what, before, after } each).
export function audit(action, detail, about = {}) {
  noteChange();
  if (!Array.isArray(state.audit)) state.audit = [];
  const entry = { id: uid('a'), ts: Date.now(), action, detail: detail == null ? '' : String(detail) };
  state.audit.push(entry);
  if (state.audit.length > AUDIT_CAP) state.audit.splice(0, state.audit.length - AUDIT_CAP);
  auditListener?.({ ...entry, ...auditTarget(about) });
}

function auditTarget(about) {
  const out = {};
  if (typeof about?.project === 'string' && about.project) out.project = about.project;
  if (typeof about?.experiment === 'string' && about.experiment) out.experiment = about.experiment;
  if (Array.isArray(about?.changes) && about.changes.length) out.changes = about.changes;
  if (about?.signature && typeof about.signature === 'object') out.signature = about.signature;
  return out;
}

export function activeProject(doc = state) {
  const list = doc?.projects || [];
  return list.find((p) => p.id === doc.activeId) || list[0] || null;
}

// A project's files newest first, as [file, experiment] pairs. The list is kept
// between calls and shared: callers copy it before changing it.
export function allFiles(project) {
  return projectIndex(project).pairs;
}

export function findExp(id, doc = state) {
  const p = activeProject(doc);
  return (p && (p.experiments || []).find((e) => e.id === id)) || null;
}

// The rail asks this of every project on each drawing: a count needs no index
// (files gathered and ordered), which is made only for a project whose files
// are shown or searched.
export function fileCount(project) {
  const exps = project?.experiments;
  if (!Array.isArray(exps)) return 0;
  let n = 0;
  for (const e of exps) n += (e.files || []).length;
  return n;
}
