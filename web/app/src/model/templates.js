// The experiment templates: the twelve built-in ones (archive.js TEMPLATES,
// never changed) and the lab's own, kept in the document's `templates` list
// and versioned like a project's own fields. A lab template is
//   { id: 'tpl_…', name, code, cat, body, fields: [FieldDef], createdAt,
//     createdBy, updatedAt?, versions }
// and a FieldDef { id, label, kind, required, default, unit?, min?, max?, options? }
// with kind one of FIELD_KINDS. An experiment made from a lab template keeps
// `tpl: { id, rev, fields }`: the template's id, its revision (the number of
// versions it had) and a copy of its field definitions then, so a later
// change of the template never changes what the experiment shows. An
// experiment without `tpl` (a built-in's, or one of an earlier release) reads
// its fields as the built-in's text fields, exactly as before.
//
// Field values stay strings in the experiment's [label, value] pairs: a number
// as typed (checked), a date as ISO text, a choice as the option's text, a
// yes/no as 'yes' or 'no' (empty when unset).

import { TEMPLATES, tplOf } from './archive.js';
import { entryExperiments, trashList } from './trash.js';

export const FIELD_KINDS = ['text', 'longtext', 'number', 'date', 'choice', 'yesno'];

export const KIND_NAMES = {
  text: '文本', longtext: '长文本', number: '数值', date: '日期', choice: '选项', yesno: '是 / 否',
};

export const TEMPLATE_CATS = ['分子', '蛋白', '细胞', '动物', '成像', '组学', '其他'];

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const trim = (v) => String(v ?? '').trim();

export const isLabTemplate = (t) => isRecord(t) && typeof t.id === 'string' && !!t.id;

export function labTemplates(doc) {
  return Array.isArray(doc?.templates) ? doc.templates.filter(isLabTemplate) : [];
}

// A built-in as the template editor and the forms see it: text fields, read only.
function builtinView(t) {
  return {
    key: t.key, id: t.key, name: t.name, code: t.code, tone: t.tone, cat: '', body: '', builtin: true,
    fields: t.fields.map((label, i) => ({ id: `f${i}`, label, kind: 'text', required: false, default: '' })),
  };
}

const BUILTIN_VIEWS = TEMPLATES.map(builtinView);

export function builtinTemplates() {
  return BUILTIN_VIEWS;
}

const labView = (t) => ({ ...t, key: t.id, tone: '', builtin: false, fields: defsOf(t.fields) });

// Every template the new-experiment form offers: the built-ins in their order,
// then the lab's own.
export function allTemplates(doc) {
  return [...BUILTIN_VIEWS, ...labTemplates(doc).map(labView)];
}

// The template an experiment's typeKey names: a lab template by its id, else
// the built-in with that key (an unknown key is the last built-in, as before).
export function templateOf(key, doc) {
  const lab = labTemplates(doc).find((t) => t.id === key);
  if (lab) return labView(lab);
  const t = tplOf(key, null);
  return BUILTIN_VIEWS.find((b) => b.key === t.key);
}

export const revisionOf = (t) => (Array.isArray(t?.versions) ? t.versions.length : 0);

// ---- field definitions ------------------------------------------------------------------

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function defOf(d, i) {
  const kind = FIELD_KINDS.includes(d?.kind) ? d.kind : 'text';
  const out = {
    id: typeof d?.id === 'string' && d.id ? d.id : `f${i}`,
    label: trim(d?.label),
    kind,
    required: d?.required === true,
    default: typeof d?.default === 'string' ? d.default : '',
  };
  if (kind === 'number') {
    out.unit = trim(d?.unit);
    out.min = num(d?.min);
    out.max = num(d?.max);
  }
  if (kind === 'choice') out.options = Array.isArray(d?.options) ? d.options.map(trim).filter(Boolean) : [];
  return out;
}

export function defsOf(list) {
  return Array.isArray(list) ? list.filter(isRecord).map(defOf) : [];
}

// The fields an experiment shows: the definitions it was made with, or the
// built-in's text fields for one that keeps none.
export function fieldDefsOf(exp, doc) {
  if (Array.isArray(exp?.tpl?.fields)) return defsOf(exp.tpl.fields);
  return templateOf(exp?.typeKey, doc).fields;
}

// ---- values ---------------------------------------------------------------------------------

const NUMBER_RE = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
const ISO_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

function realISO(text) {
  const m = ISO_RE.exec(text);
  if (!m) return false;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.getUTCFullYear() === Number(m[1]) && d.getUTCMonth() === Number(m[2]) - 1 && d.getUTCDate() === Number(m[3]);
}

// A value as stored ({ value }) or why it cannot be ({ problem }). An empty
// value is always fine here; whether it may be empty is checkValues'.
export function checkValue(def, raw) {
  const v = trim(raw);
  if (!v) return { value: '' };
  switch (def.kind) {
    case 'number': {
      const t = v.replace(/\s+/g, '');
      if (!NUMBER_RE.test(t)) return { problem: `「${def.label}」须是数值` };
      const n = Number(t);
      if (def.min != null && n < def.min) return { problem: `「${def.label}」不能小于 ${def.min}` };
      if (def.max != null && n > def.max) return { problem: `「${def.label}」不能大于 ${def.max}` };
      return { value: t };
    }
    case 'date':
      return realISO(v) ? { value: v } : { problem: `「${def.label}」不是有效的日期` };
    case 'choice':
      return (def.options || []).includes(v) ? { value: v } : { problem: `「${def.label}」须是列表中的一项` };
    case 'yesno':
      return v === 'yes' || v === 'no' ? { value: v } : { problem: `「${def.label}」须是“是”或“否”` };
    case 'longtext':
      return { value: String(raw ?? '').replace(/^\s+|\s+$/g, '') };
    default:
      return { value: v };
  }
}

// Checks the values typed for `defs` (in their order). Answers { ok, pairs,
// problems, missing }: pairs as stored, problems [{ index, label, text }],
// missing the labels of required fields left empty.
export function checkValues(defs, values) {
  const list = Array.isArray(values) ? values : [];
  const pairs = [];
  const problems = [];
  const missing = [];
  defs.forEach((def, index) => {
    const r = checkValue(def, list[index]);
    if (r.problem) problems.push({ index, label: def.label, text: r.problem });
    else if (def.required && !r.value) missing.push(def.label);
    pairs.push([def.label, r.value ?? trim(list[index])]);
  });
  return { ok: !problems.length && !missing.length, pairs, problems, missing };
}

// The notices a refused save shows: the first value refused, and the
// required fields left empty, named.
export function valuesMessages(check) {
  const out = check.problems.slice(0, 1).map((p) => p.text);
  if (check.missing.length) out.push(`请填写必填字段：${check.missing.join('、')}`);
  return out;
}

export const startValues = (defs) => defs.map((d) => d.default || '');

// ---- a template's own checks ---------------------------------------------------------------

// Names that Windows keeps for devices, whatever the extension.
const DEVICE_NAMES = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;
// One word of letters, digits and hyphens: a folder name on every file system
// and one part of an archive name, whose parts "_" joins.
const CODE_RE = /^[\p{L}\p{N}][\p{L}\p{N}-]*$/u;
export const CODE_MAX = 24;

const codeKey = (c) => trim(c).toLowerCase();

// Why `code` cannot name a folder and be one part of an archive name, or ''.
export function codeShapeProblem(code) {
  const c = trim(code);
  if (!c) return '请填写模板编号';
  if (c.length > CODE_MAX || !CODE_RE.test(c)) return `模板编号须是一个词（字母、数字或 -，不超过 ${CODE_MAX} 个字符）`;
  if (DEVICE_NAMES.test(c)) return '模板编号不能用作文件夹名';
  return '';
}

// Why `code` cannot be a template's code, or ''. `except`: the lab template
// whose own code it may be.
export function templateCodeProblem(code, doc, except = null) {
  const c = trim(code);
  const shape = codeShapeProblem(c);
  if (shape) return shape;
  const taken = [...BUILTIN_VIEWS, ...labTemplates(doc).filter((t) => t !== except && t.id !== except?.id)];
  if (taken.some((t) => codeKey(t.code) === codeKey(c))) return '模板编号已被其他模板使用';
  return '';
}

// Why a template's values cannot be stored, or ''.
export function templateProblem(input, doc, except = null) {
  if (!trim(input.name)) return '请填写模板名称';
  const codeProblem = templateCodeProblem(input.code, doc, except);
  if (codeProblem) return codeProblem;
  const defs = defsOf(input.fields);
  const seen = new Set();
  for (const d of defs) {
    if (!d.label) return '每个字段都要有名称';
    if (seen.has(d.label)) return `字段名称重复：${d.label}`;
    seen.add(d.label);
    if (d.kind === 'choice' && !d.options.length) return `「${d.label}」须列出至少一个选项`;
    if (d.kind === 'number' && d.min != null && d.max != null && d.min > d.max) return `「${d.label}」的最小值大于最大值`;
    if (d.default) {
      const r = checkValue(d, d.default);
      if (r.problem) return `默认值：${r.problem}`;
    }
  }
  return '';
}

// Whether an experiment (live or in the trash) was made from lab template
// `id`: its code then names archive folders, and the template stays.
export function templateInUse(doc, id) {
  for (const p of Array.isArray(doc?.projects) ? doc.projects : []) {
    if ((p?.experiments || []).some((e) => e?.typeKey === id)) return true;
  }
  return trashList(doc).some((t) => entryExperiments(t).some((e) => e?.typeKey === id));
}

// A code no template has yet: `code`, then `code-2`, `code-3`, …
export function freeCode(code, taken) {
  const keys = new Set([...taken].map((c) => String(c).toLowerCase()));
  const base = String(code).slice(0, 20) || 'T';
  if (!keys.has(base.toLowerCase())) return base;
  for (let n = 2; ; n += 1) if (!keys.has(`${base}-${n}`.toLowerCase())) return `${base}-${n}`;
}

// A stored value as the views show it: a number with its unit, a yes/no in
// words (`word` turns them into the interface's language). A built-in's
// value is shown as it is.
export function shownValue(exp, label, value, word = (s) => s) {
  const v = String(value ?? '');
  const def = Array.isArray(exp?.tpl?.fields) ? exp.tpl.fields.find((d) => d?.label === label) : null;
  if (def?.kind === 'number' && typeof def.unit === 'string' && def.unit.trim() && v) return `${v} ${def.unit.trim()}`;
  if (def?.kind === 'yesno') return v === 'yes' ? word('是') : v === 'no' ? word('否') : v;
  return v;
}
