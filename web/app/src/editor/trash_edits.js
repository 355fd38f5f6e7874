// The trash's changes to the document, without any markup: a deleted project
// or experiment goes into the trash whole (model/trash.js), comes back from it
// with its files and versions, and the trash is emptied. Each writes its audit
// entry; saving, redrawing and the notice are the caller's.

import { state, audit, uid } from '../model/model.js';
import { trashList, trashedProjectEntry, entryFileCount } from '../model/trash.js';
import { writerId } from '../store/workspace_copy.js';
import { countOf, isEN } from '../ui/text.js';

const withFiles = (title, n) => (isEN() ? `${title} (with ${countOf(n, 'file', 'files')})` : `${title}（含 ${n} 个文件）`);

function installation() {
  try {
    return writerId();
  } catch {
    return '';
  }
}

// Puts `item` (a project or an experiment already taken out of its list) into
// the trash; returns its entry.
export function putInTrash(doc, kind, item, fromProjectId, now = Date.now()) {
  if (!Array.isArray(doc.trash)) doc.trash = [];
  const entry = { id: uid('t'), kind, item, fromProjectId: fromProjectId ?? null, deletedAt: now, by: installation() };
  doc.trash.unshift(entry);
  return entry;
}

// Back into its list where its creation time puts it: projects newest first,
// experiments oldest first, as they are made.
function insertProject(doc, project) {
  const t = project.createdAt || 0;
  const at = doc.projects.findIndex((p) => (p?.createdAt || 0) < t);
  doc.projects.splice(at < 0 ? doc.projects.length : at, 0, project);
}

function insertExperiment(project, exp) {
  if (!Array.isArray(project.experiments)) project.experiments = [];
  const t = exp.createdAt || 0;
  const at = project.experiments.findIndex((e) => (e?.createdAt || 0) > t);
  project.experiments.splice(at < 0 ? project.experiments.length : at, 0, exp);
}

function takeOut(doc, entry) {
  doc.trash = trashList(doc).filter((t) => t !== entry);
}

function restoreProject(doc, entry) {
  takeOut(doc, entry);
  if (!Array.isArray(doc.projects)) doc.projects = [];
  insertProject(doc, entry.item);
  audit('从回收站恢复课题', `${entry.item.code} ${entry.item.name}`, { project: entry.item.id });
  return entry.item;
}

// Where an experiment entry goes back to: { project } when its project is
// live, { trashed } (the project's own entry) when that project is in the
// trash too, {} when the project is nowhere.
export function experimentHome(entry, doc = state) {
  const project = (doc.projects || []).find((p) => p.id === entry.fromProjectId);
  if (project) return { project };
  const trashed = trashedProjectEntry(doc, entry.fromProjectId);
  return trashed ? { trashed } : {};
}

// Restores an entry. A project comes back as it went, and becomes active. An
// experiment goes back into its own project; when that project is in the trash
// too it comes back only with `withProject` (the project first, then the
// experiment into it), and when it is nowhere only `into` (a live project)
// takes it. Answers { project, exp } (exp for an experiment), or
// { needs: 'project' | 'into' } with nothing changed, or null for an entry
// that is not in the trash.
export function restoreEntry(entryId, { withProject = false, into = null } = {}, doc = state) {
  const entry = trashList(doc).find((t) => t.id === entryId);
  if (!entry) return null;
  if (entry.kind === 'project') {
    const project = restoreProject(doc, entry);
    doc.activeId = project.id;
    return { project };
  }
  const home = experimentHome(entry, doc);
  let project = home.project;
  if (!project && home.trashed) {
    if (!withProject) return { needs: 'project' };
    project = restoreProject(doc, home.trashed);
  }
  if (!project) {
    if (!into || !(doc.projects || []).includes(into)) return { needs: 'into' };
    project = into;
  }
  takeOut(doc, entry);
  insertExperiment(project, entry.item);
  doc.activeId = project.id;
  audit('从回收站恢复实验', withFiles(entry.item.title, (entry.item.files || []).length), { project: project.id, experiment: entry.item.id });
  return { project, exp: entry.item };
}

// Empties the trash; answers the entries taken out (the caller forgets the
// contents the page kept for their files). Files on disk stay.
export function emptyTrash(doc = state) {
  const gone = trashList(doc);
  if (!gone.length) return [];
  doc.trash = [];
  const files = gone.reduce((n, t) => n + entryFileCount(t), 0);
  audit('清空回收站', isEN()
    ? `${countOf(gone.length, 'item', 'items')} (with ${countOf(files, 'file record', 'file records')})`
    : `${gone.length} 项（含 ${files} 个文件记录）`);
  return gone;
}
