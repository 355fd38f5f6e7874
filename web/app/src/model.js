// The workspace document and the queries every view shares.
//
// `state` is replaced as a whole only at boot and by the restore command;
// everything else mutates it in place. Importers see the replacement through
// the live binding, so nobody should cache the object across an await.

export const AUDIT_CAP = 300;

export let state = emptyState();

export function emptyState() {
  return { v: 2, activeId: null, projects: [], audit: [] };
}

export function setState(doc) {
  state = doc;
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
  if (!Array.isArray(doc.audit)) doc.audit = [];
  for (const p of Array.isArray(doc.projects) ? doc.projects : []) {
    for (const e of Array.isArray(p?.experiments) ? p.experiments : []) {
      if (!Array.isArray(e.versions)) e.versions = [];
      if (typeof e.body !== 'string') e.body = e.notes || '';
    }
  }
  doc.v = 2;
  return doc;
}

export function audit(action, detail) {
  if (!Array.isArray(state.audit)) state.audit = [];
  state.audit.push({ id: uid('a'), ts: Date.now(), action, detail: detail == null ? '' : String(detail) });
  if (state.audit.length > AUDIT_CAP) state.audit.splice(0, state.audit.length - AUDIT_CAP);
}

export function activeProject(doc = state) {
  const list = doc?.projects || [];
  return list.find((p) => p.id === doc.activeId) || list[0] || null;
}

// A project's files newest first, kept between calls: rebuilding and sorting
// every file on each keystroke of a search grew with the archive. The list is
// made again only when the experiments or one of their file lists changed
// (checked per experiment, not per file). The list is shared: callers copy it
// before changing it.
const fileLists = new WeakMap();

// Whether the experiments and their file lists are still those `shape` was
// taken from; compares in place so that an unchanged project costs no garbage.
function sameShape(shape, project) {
  const exps = project.experiments || [];
  if (shape.length !== exps.length * 5) return false;
  let k = 0;
  for (const e of exps) {
    const files = e.files || [];
    if (shape[k] !== e || shape[k + 1] !== files || shape[k + 2] !== files.length
      || shape[k + 3] !== files[0] || shape[k + 4] !== files[files.length - 1]) return false;
    k += 5;
  }
  return true;
}

function fileListsShape(project) {
  const shape = [];
  for (const e of project.experiments || []) {
    const files = e.files || [];
    shape.push(e, files, files.length, files[0], files[files.length - 1]);
  }
  return shape;
}

export function allFiles(project) {
  if (!project) return [];
  const kept = fileLists.get(project);
  if (kept && sameShape(kept.shape, project)) return kept.pairs;
  const shape = fileListsShape(project);
  const pairs = [];
  for (const e of project.experiments || []) {
    for (const f of e.files || []) pairs.push([f, e]);
  }
  // Array.prototype.sort is stable, so equal times keep the gathering order.
  pairs.sort((a, b) => (b[0].addedAt || 0) - (a[0].addedAt || 0));
  Object.freeze(pairs);
  fileLists.set(project, { shape, pairs });
  return pairs;
}

export function findExp(id, doc = state) {
  const p = activeProject(doc);
  return (p && (p.experiments || []).find((e) => e.id === id)) || null;
}

export function fileCount(project) {
  let n = 0;
  for (const e of project?.experiments || []) n += (e.files || []).length;
  return n;
}
