// The changes the template editor makes to the document: a lab template made,
// changed (what it was kept as its newest version, as a project's own fields
// are) or removed while nothing was made from it. Each writes its audit entry;
// saving, redrawing and the notice are the caller's.

import { state, audit, uid } from '../model/model.js';
import { changesBetween, pushVersion, recordState } from '../model/versions.js';
import { author } from '../store/author.js';
import { defsOf, freeCode, labTemplates, templateInUse, templateProblem } from '../model/templates.js';

const trim = (v) => String(v ?? '').trim();

// What the editor's values store: the template's own fields.
function ownValues(input) {
  return {
    name: trim(input.name),
    code: trim(input.code),
    cat: trim(input.cat),
    body: String(input.body ?? ''),
    fields: defsOf(input.fields).map((d, i) => ({ ...d, id: d.id || `f${i}` })),
  };
}

// Returns { template } or { problem } (nothing changes).
export function createTemplate(input, now = Date.now(), by = author(), doc = state) {
  const problem = templateProblem(input, doc);
  if (problem) return { problem };
  if (!Array.isArray(doc.templates)) doc.templates = [];
  const template = { id: uid('tpl'), ...ownValues(input), createdAt: now, createdBy: by, versions: [] };
  doc.templates.push(template);
  audit('新建模板', `${template.code} ${template.name}`);
  return { template };
}

// The code of a template something was made from names archive folders: it
// stays as it is.
export const templateCodeFixed = (template, doc = state) => templateInUse(doc, template.id);

// Returns { problem }, { changed: false }, or { changed: true, revision,
// changes } after keeping what the template was as its newest version.
// Experiments made from it keep the fields they were made with.
export function editTemplate(template, input, now = Date.now(), by = author(), doc = state) {
  const next = ownValues(input);
  if (next.code !== template.code && templateCodeFixed(template, doc)) return { problem: '已有实验用此模板，模板编号不能再改' };
  const problem = templateProblem(input, doc, template);
  if (problem) return { problem };
  const before = recordState(template, 'template');
  if (JSON.stringify(before) === JSON.stringify({ ...before, ...next })) return { changed: false };
  pushVersion(template, 'template', { id: uid('v'), ts: now, by });
  Object.assign(template, next, { updatedAt: now });
  audit('编辑模板', `${template.code} ${template.name}`);
  return { changed: true, revision: template.versions.length, changes: changesBetween(before, recordState(template, 'template')) };
}

// Removes a lab template nothing was made from. Returns whether it went.
export function removeTemplate(id, doc = state) {
  const list = labTemplates(doc);
  const template = list.find((t) => t.id === id);
  if (!template || templateInUse(doc, id)) return false;
  doc.templates = doc.templates.filter((t) => t !== template);
  audit('删除模板', `${template.code} ${template.name}`);
  return true;
}

// The editor's values for a copy of `template` (a built-in or a lab one).
export function duplicateInput(template, takenCodes) {
  return {
    name: `${template.name} 副本`,
    code: freeCode(template.code, takenCodes),
    cat: template.cat || '',
    body: template.body || '',
    fields: template.fields.map((f) => ({ ...f })),
  };
}
