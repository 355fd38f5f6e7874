// The changes the workspace dialogs make to the document, without any markup:
// creating projects and experiments, saving a record or a project's own
// fields with a version of what they were, restoring a version, and the three
// deletions (a project or an experiment goes into the trash, trash_edits.js).
// Each writes its audit entry; saving, redrawing and the notice are the
// caller's.

import { todayISO, pad } from '../model/archive.js';
import { localDateTime } from '../ui/display.js';
import { state, ui, audit, uid, activeProject, findExp, fileCount } from '../model/model.js';
import { applyState, changesBetween, madeAt, pushVersion, recordState, versionReader } from '../model/versions.js';
import { author } from '../store/author.js';
import { L, countOf, isEN } from '../ui/text.js';
import { trashedCodes } from '../model/trash.js';
import { checkValues, fieldDefsOf, templateOf, revisionOf, labTemplates } from '../model/templates.js';
import { putInTrash } from './trash_edits.js';
import { isSigned } from '../model/signatures.js';

export { changesBetween };
import { recordChanges } from './record_changes.js';

export const PALETTE = ['#0fa3a0', '#e08a17', '#6a63d8', '#d95b70'];

const trim = (v) => String(v ?? '').trim();

// Codes name the project's archive folder, which may sit on a file system that
// ignores case: two codes that differ only in case would share it.
const codeKey = (code) => trim(code).toLowerCase();

// A project in the trash keeps its code: its archive folder is still its own.
function takenCodes(doc, except = null) {
  const live = (doc.projects || []).filter((p) => p !== except).map((p) => p?.code);
  return new Set([...live, ...trashedCodes(doc)].map(codeKey));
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
// not a single folder name. `except`: the project whose own code it may be.
export function codeProblem(code, doc = state, except = null) {
  const c = trim(code);
  if (!c) return '';
  if (c === '.' || c === '..' || /[/\0]/.test(c)) return '课题编号不能是 . 或 ..，也不能包含 /';
  if (takenCodes(doc, except).has(codeKey(c))) return '课题编号已被其他课题使用';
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
    createdBy: author(),
    experiments: [],
  };
  doc.projects.unshift(project);
  doc.activeId = project.id;
  ui.tab = 'exp';
  audit('新建课题', `${project.code} ${project.name}`, { project: project.id });
  return project;
}

// The check of the values typed for a template's fields (model/templates.js
// checkValues): a built-in's fields are free text, never required.
export function experimentFieldsCheck(typeKey, values, doc = state) {
  return checkValues(templateOf(typeKey, doc).fields, values);
}

// Returns the new experiment, or null when a field's value is refused
// (experimentFieldsCheck; nothing changes). One made from a lab template keeps
// the template's id, revision and field definitions (`tpl`) and starts its
// record with the template's text.
export function createExperiment(project, typeKey, input, now = Date.now(), doc = state) {
  const tpl = templateOf(typeKey, doc);
  const check = checkValues(tpl.fields, input.fields);
  if (!check.ok) return null;
  const date = input.date || todayISO(new Date(now));
  const title = trim(input.title) || `${isEN() && tpl.builtin ? L(tpl.name) : tpl.name} · ${date}`;
  const exp = {
    id: uid('e'),
    typeKey: tpl.key,
    typeName: tpl.name,
    code: tpl.code,
    title,
    date,
    fields: check.pairs,
    notes: trim(input.notes),
    createdAt: now,
    createdBy: author(),
    files: [],
    versions: [],
  };
  if (!tpl.builtin) {
    const lab = labTemplates(doc).find((t) => t.id === tpl.id);
    exp.tpl = { id: tpl.id, rev: revisionOf(lab), fields: JSON.parse(JSON.stringify(tpl.fields)) };
    if (tpl.body) exp.body = tpl.body;
  }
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

// Saves the editor's values. Returns { changed: false, check } when a field's
// value is refused (check: checkValues' answer), { changed: false } when
// nothing differs; otherwise keeps what the record was as its newest version
// (none is ever dropped), stores the new content, and returns { changed: true,
// versions, changes } (changes: changesBetween the old content and the new).
// The fields are the ones the experiment was made with (fieldDefsOf). A
// signed record is locked: { changed: false, locked: true }.
export function saveRecord(exp, input, now = Date.now(), by = author(), doc = state) {
  if (isSigned(exp)) return { changed: false, locked: true, versions: (exp.versions || []).length };
  const check = checkValues(fieldDefsOf(exp, doc), input.fields);
  if (!check.ok) return { changed: false, versions: (exp.versions || []).length, check };
  const next = {
    body: String(input.body ?? ''),
    notes: String(input.notes ?? ''),
    title: trim(input.title) || exp.title,
    date: input.date || exp.date,
    fields: check.pairs,
  };
  const changed = next.body !== (exp.body || '')
    || next.title !== exp.title
    || next.date !== exp.date
    || next.notes !== (exp.notes || '')
    || JSON.stringify(next.fields) !== JSON.stringify(exp.fields || []);
  if (!changed) return { changed: false, versions: (exp.versions || []).length };

  const before = recordState(exp, 'experiment');
  pushVersion(exp, 'experiment', { id: uid('v'), ts: now, by });
  Object.assign(exp, next, { updatedAt: now });
  const n = exp.versions.length;
  const changes = changesBetween(before, recordState(exp, 'experiment'));
  audit('编辑记录', isEN() ? `${exp.title} (revision ${n})` : `${exp.title}（第 ${n} 次修改）`,
    { ...ownerOf(exp), changes: recordChanges(before, recordState(exp, 'experiment')) });
  return { changed: true, versions: n, changes };
}

// Puts the state of version `versionId` back on `rec` (an experiment or a
// project); what `rec` held becomes a version first, so nothing is lost.
// `fit` may change the state before it is put back. Returns { version, made }
// (the version restored, and when its state was made), or null when it is
// gone or cannot be read. `changes` is what it changed, as the audit
// journal keeps it.
function restoreOn(rec, kind, versionId, now, by, fit = (s) => s) {
  const reader = versionReader(rec);
  const index = reader.list.findIndex((v) => v?.id === versionId);
  const target = index < 0 ? null : reader.at(index);
  if (!target) return null;
  const made = madeAt(rec, index);
  const state = fit({ ...target });
  const before = recordState(rec, kind);
  pushVersion(rec, kind, { id: uid('v'), ts: now, by, restored: versionId });
  applyState(rec, state);
  rec.updatedAt = now;
  return { version: reader.list[index], made, changes: recordChanges(before, recordState(rec, kind)) };
}

// Restores a stored version of an experiment's record. Returns the version
// restored, or null when it is gone.
export function restoreVersion(exp, versionId, now = Date.now(), by = author()) {
  if (isSigned(exp)) return null;
  const done = restoreOn(exp, 'experiment', versionId, now, by);
  if (!done) return null;
  audit('恢复版本', `${exp.title} · ${localDateTime(done.made)}`, { ...ownerOf(exp), changes: done.changes });
  return done.version;
}

// ---- a project's own fields ------------------------------------------------------------

// Once a file is archived under a project's code, the code names its folder
// and every archive name: it stays as it is.
export function codeFixed(project) {
  return fileCount(project) > 0;
}

// Why the project editor's values cannot be stored, or ''.
export function projectProblem(project, input, doc = state) {
  if (!trim(input.name)) return '请填写课题名称';
  const code = trim(input.code);
  if (code && code !== project.code) {
    if (codeFixed(project)) return '已有文件归档在此编号下，课题编号不能再改';
    return codeProblem(code, doc, project);
  }
  return '';
}

// Saves the project editor's values (name, code, owner, goal). Returns
// { changed: false, problem } when they cannot be stored, { changed: false }
// when nothing differs, else { changed: true, versions, changes } after
// keeping what the project was as its newest version.
export function editProject(project, input, now = Date.now(), by = author(), doc = state) {
  const problem = projectProblem(project, input, doc);
  if (problem) return { changed: false, problem };
  const next = {
    name: trim(input.name),
    code: trim(input.code) || project.code,
    owner: trim(input.owner),
    goal: trim(input.goal),
  };
  if (Object.keys(next).every((k) => project[k] === next[k])) return { changed: false, versions: (project.versions || []).length };
  const before = recordState(project, 'project');
  pushVersion(project, 'project', { id: uid('v'), ts: now, by });
  Object.assign(project, next, { updatedAt: now });
  audit('编辑课题', `${project.code} ${project.name}`, { project: project.id, changes: recordChanges(before, recordState(project, 'project')) });
  return { changed: true, versions: project.versions.length, changes: changesBetween(before, recordState(project, 'project')) };
}

// Restores a version of a project's own fields. A code the project can no
// longer take (files are archived under its code, or another project has it
// now) stays as it is: { version, keptCode: true }.
export function restoreProjectVersion(project, versionId, now = Date.now(), by = author(), doc = state) {
  let keptCode = false;
  const fit = (s) => {
    if ('code' in s && s.code !== project.code && (codeFixed(project) || !trim(s.code) || codeProblem(s.code, doc, project))) {
      s.code = project.code;
      keptCode = true;
    }
    return s;
  };
  const done = restoreOn(project, 'project', versionId, now, by, fit);
  if (!done) return null;
  audit('恢复版本', `${project.code} ${project.name} · ${localDateTime(done.made)}`, { project: project.id, changes: done.changes });
  return { version: done.version, keptCode };
}

// Moves the active project into the trash; the first remaining one becomes active.
export function removeProject(doc = state, now = Date.now()) {
  const project = activeProject(doc);
  if (!project) return null;
  doc.projects = doc.projects.filter((p) => p !== project);
  doc.activeId = doc.projects[0]?.id ?? null;
  putInTrash(doc, 'project', project, null, now);
  audit('课题移入回收站', `${project.code} ${project.name}`, { project: project.id });
  return project;
}

// Moves an experiment of the active project into the trash; returns it, or
// null when it is not there.
export function removeExperiment(expId, doc = state, now = Date.now()) {
  const project = activeProject(doc);
  const exp = findExp(expId, doc);
  if (!project || !exp) return null;
  project.experiments = project.experiments.filter((e) => e !== exp);
  putInTrash(doc, 'experiment', exp, project.id, now);
  const n = (exp.files || []).length;
  audit('实验移入回收站', isEN() ? `${exp.title} (with ${countOf(n, 'file', 'files')})` : `${exp.title}（含 ${n} 个文件）`, { project: project.id, experiment: exp.id });
  return exp;
}

// Removes a file record from whichever experiment of the active project holds it.
export function removeFileRecord(fileId, doc = state) {
  const project = activeProject(doc);
  for (const e of project?.experiments || []) {
    const at = (e.files || []).findIndex((f) => f.id === fileId);
    if (at < 0 || isSigned(e)) continue;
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
