// The changes the workspace dialogs make to the document, without any markup:
// creating projects and experiments, saving a record with its version
// snapshot, restoring a version, and the three deletions. Each writes its
// audit entry; saving, redrawing and the notice are the caller's.

import { tplOf, todayISO, pad } from '../model/archive.js';
import { localDateTime } from '../ui/display.js';
import { state, ui, audit, uid, activeProject, findExp } from '../model/model.js';
import { L, countOf, isEN } from '../ui/text.js';
import { recordChanges } from './record_changes.js';

export const PALETTE = ['#0fa3a0', '#e08a17', '#6a63d8', '#d95b70'];
export const VERSION_LIMIT = 30;

const trim = (v) => String(v ?? '').trim();

// Codes name the project's archive folder, which may sit on a file system that
// ignores case: two codes that differ only in case would share it.
const codeKey = (code) => trim(code).toLowerCase();

function takenCodes(doc) {
  return new Set((doc.projects || []).map((p) => codeKey(p?.code)));
}

// "TR-<this year>-<nnn>": the number after the project count, or the next one
// that no project has yet.
export function autoCode(doc = state, now = Date.now()) {
  const taken = takenCodes(doc);
  const year = new Date(now).getFullYear();
  for (let n = (doc.projects || []).length + 1; ; n += 1) {
    const code = `TR-${year}-${pad(n, 3)}`;
    if (!taken.has(codeKey(code))) return code;
  }
}

// Why a typed project code cannot be used, or '' when it can. An empty code
// is fine: the automatic one takes its place. The host refuses a code that is
// not a single folder name.
export function codeProblem(code, doc = state) {
  const c = trim(code);
  if (!c) return '';
  if (c === '.' || c === '..' || /[/\0]/.test(c)) return '课题编号不能是 . 或 ..，也不能包含 /';
  if (takenCodes(doc).has(codeKey(c))) return '课题编号已被其他课题使用';
  return '';
}

// Returns the new project, or null when the name is empty or the code cannot
// be used (codeProblem; nothing changes).
export function createProject(input, now = Date.now(), doc = state) {
  const name = trim(input.name);
  if (!name || codeProblem(input.code, doc)) return null;
  if (!Array.isArray(doc.projects)) doc.projects = [];
  const project = {
    id: uid('p'),
    code: trim(input.code) || autoCode(doc, now),
    name,
    owner: trim(input.owner),
    goal: trim(input.goal),
    color: PALETTE[doc.projects.length % PALETTE.length],
    createdAt: now,
    experiments: [],
  };
  doc.projects.unshift(project);
  doc.activeId = project.id;
  ui.tab = 'exp';
  audit('新建课题', `${project.code} ${project.name}`, { project: project.id });
  return project;
}

export function createExperiment(project, typeKey, input, now = Date.now()) {
  const tpl = tplOf(typeKey);
  const date = input.date || todayISO(new Date(now));
  const title = trim(input.title) || `${isEN() ? L(tpl.name) : tpl.name} · ${date}`;
  const values = Array.isArray(input.fields) ? input.fields : [];
  const exp = {
    id: uid('e'),
    typeKey: tpl.key,
    typeName: tpl.name,
    code: tpl.code,
    title,
    date,
    fields: tpl.fields.map((f, i) => [f, trim(values[i])]),
    notes: trim(input.notes),
    createdAt: now,
    files: [],
    versions: [],
  };
  if (!Array.isArray(project.experiments)) project.experiments = [];
  project.experiments.push(exp);
  ui.tab = 'exp';
  audit('新建实验', `${tpl.code} · ${title}`, { project: project.id, experiment: exp.id });
  return exp;
}

// The value the editor shows for a template field: the first stored pair with that label.
export function fieldValue(exp, label) {
  const pair = (exp.fields || []).find((p) => Array.isArray(p) && p[0] === label);
  return pair ? String(pair[1] ?? '') : '';
}

// The project and experiment ids of an experiment's audit entries.
function ownerOf(exp, doc = state) {
  const project = (doc.projects || []).find((p) => (p.experiments || []).includes(exp));
  return { project: project?.id, experiment: exp.id };
}

function snapshot(exp, now) {
  return { id: uid('v'), ts: now, body: exp.body || '', title: exp.title, notes: exp.notes || '', date: exp.date };
}

// Saves the editor's values. Returns { changed: false } when nothing differs;
// otherwise stores a snapshot of the old content (keeping the newest 30),
// the new content, and returns { changed: true, versions }.
export function saveRecord(exp, input, now = Date.now()) {
  const tpl = tplOf(exp.typeKey);
  const values = Array.isArray(input.fields) ? input.fields : [];
  const next = {
    body: String(input.body ?? ''),
    notes: String(input.notes ?? ''),
    title: trim(input.title) || exp.title,
    date: input.date || exp.date,
    fields: tpl.fields.map((f, i) => [f, trim(values[i])]),
  };
  const changed = next.body !== (exp.body || '')
    || next.title !== exp.title
    || next.date !== exp.date
    || next.notes !== (exp.notes || '')
    || JSON.stringify(next.fields) !== JSON.stringify(exp.fields || []);
  if (!changed) return { changed: false, versions: (exp.versions || []).length };

  if (!Array.isArray(exp.versions)) exp.versions = [];
  const changes = recordChanges(exp, next);
  exp.versions.push(snapshot(exp, now));
  if (exp.versions.length > VERSION_LIMIT) exp.versions.splice(0, exp.versions.length - VERSION_LIMIT);
  Object.assign(exp, next, { updatedAt: now });
  const n = exp.versions.length;
  audit('编辑记录', isEN() ? `${exp.title} (revision ${n})` : `${exp.title}（第 ${n} 次修改）`, { ...ownerOf(exp), changes });
  return { changed: true, versions: n };
}

// Restores a stored version; the current text becomes a version first, so
// nothing is lost. Returns the restored version, or null when it is gone.
export function restoreVersion(exp, versionId, now = Date.now()) {
  const v = (exp.versions || []).find((x) => x.id === versionId);
  if (!v) return null;
  const changes = recordChanges(exp, { body: v.body || '', title: v.title || exp.title, notes: v.notes || '', date: v.date || exp.date });
  exp.versions.push(snapshot(exp, now));
  exp.body = v.body || '';
  exp.title = v.title || exp.title;
  exp.notes = v.notes || '';
  exp.date = v.date || exp.date;
  exp.updatedAt = now;
  audit('恢复版本', `${exp.title} · ${localDateTime(v.ts)}`, { ...ownerOf(exp), changes });
  return v;
}

// Removes the active project; the first remaining one becomes active.
export function removeProject(doc = state) {
  const project = activeProject(doc);
  if (!project) return null;
  doc.projects = doc.projects.filter((p) => p !== project);
  doc.activeId = doc.projects[0]?.id ?? null;
  audit('删除课题', `${project.code} ${project.name}`, { project: project.id });
  return project;
}

// Removes an experiment of the active project; returns it (its files are the
// caller's to forget in the store), or null when it is not there.
export function removeExperiment(expId, doc = state) {
  const project = activeProject(doc);
  const exp = findExp(expId, doc);
  if (!project || !exp) return null;
  project.experiments = project.experiments.filter((e) => e !== exp);
  const n = (exp.files || []).length;
  audit('删除实验', isEN() ? `${exp.title} (with ${countOf(n, 'file', 'files')})` : `${exp.title}（含 ${n} 个文件）`, { project: project.id, experiment: exp.id });
  return exp;
}

// Removes a file record from whichever experiment of the active project holds it.
export function removeFileRecord(fileId, doc = state) {
  const project = activeProject(doc);
  for (const e of project?.experiments || []) {
    const at = (e.files || []).findIndex((f) => f.id === fileId);
    if (at < 0) continue;
    const [gone] = e.files.splice(at, 1);
    audit('删除文件', gone.name, { project: project.id, experiment: e.id });
    return gone;
  }
  return null;
}

export function findFile(fileId, doc = state) {
  for (const e of activeProject(doc)?.experiments || []) {
    const f = (e.files || []).find((x) => x.id === fileId);
    if (f) return { file: f, exp: e };
  }
  return null;
}
