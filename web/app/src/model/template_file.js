// Lab templates as a file another workspace can take in:
//   { format: 'pellum-templates', version: 1, templates: [{ name, code, cat,
//     body, fields: [{ id, label, kind, required, default, unit?, min?, max?,
//     options? }] }] }
// A file is read strictly: anything of another shape refuses the whole file.
// Taking it in, a code some template already has is the user's question
// (rename, replace the lab template of that code, or skip; a built-in's code
// can only be renamed or skipped).

import { FIELD_KINDS, CODE_MAX, defsOf, labTemplates, allTemplates, codeShapeProblem } from './templates.js';

export const FORMAT = 'pellum-templates';
export const VERSION = 1;

const LIMITS = { templates: 500, fields: 200, text: 100000, options: 200 };

const own = (t) => ({
  name: t.name,
  code: t.code,
  cat: t.cat || '',
  body: t.body || '',
  fields: defsOf(t.fields).map((d) => {
    const out = { id: d.id, label: d.label, kind: d.kind, required: d.required, default: d.default };
    if (d.kind === 'number') Object.assign(out, { unit: d.unit, min: d.min, max: d.max });
    if (d.kind === 'choice') out.options = d.options;
    return out;
  }),
});

export function templatesFileText(templates) {
  return `${JSON.stringify({ format: FORMAT, version: VERSION, templates: templates.map(own) }, null, 2)}\n`;
}

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isText = (v, max = LIMITS.text) => typeof v === 'string' && v.length <= max;
const isNum = (v) => v === null || (typeof v === 'number' && Number.isFinite(v));

const TEMPLATE_KEYS = new Set(['name', 'code', 'cat', 'body', 'fields']);
const FIELD_KEYS = new Set(['id', 'label', 'kind', 'required', 'default', 'unit', 'min', 'max', 'options']);

// Why a field of the file cannot be read, or ''.
function fieldProblem(f) {
  if (!isRecord(f)) return '不是对象';
  if (Object.keys(f).some((k) => !FIELD_KEYS.has(k))) return '含有未知的项';
  if (!isText(f.label, 200) || !f.label.trim()) return '缺少名称';
  if (!FIELD_KINDS.includes(f.kind)) return '类型无效';
  if ('id' in f && !isText(f.id, 100)) return 'id 无效';
  if ('required' in f && typeof f.required !== 'boolean') return '必填项无效';
  if ('default' in f && !isText(f.default, 1000)) return '默认值无效';
  if ('unit' in f && !isText(f.unit, 50)) return '单位无效';
  if (('min' in f && !isNum(f.min)) || ('max' in f && !isNum(f.max))) return '范围无效';
  if ('options' in f && (!Array.isArray(f.options) || f.options.length > LIMITS.options || !f.options.every((o) => isText(o, 200)))) return '选项无效';
  return '';
}

// Why a template of the file cannot be read, or ''.
function templateProblem(t, i) {
  const where = `第 ${i + 1} 个模板：`;
  if (!isRecord(t)) return `${where}不是对象`;
  if (Object.keys(t).some((k) => !TEMPLATE_KEYS.has(k))) return `${where}含有未知的项`;
  if (!isText(t.name, 200) || !t.name.trim()) return `${where}缺少名称`;
  if (!isText(t.code, CODE_MAX)) return `${where}编号无效`;
  // Its own shape only: a clash with this workspace is asked about later.
  if (codeShapeProblem(t.code)) return `${where}编号无效`;
  if (('cat' in t && !isText(t.cat, 100)) || ('body' in t && !isText(t.body))) return `${where}类别或记录模板无效`;
  if (!Array.isArray(t.fields) || t.fields.length > LIMITS.fields) return `${where}字段列表无效`;
  const labels = new Set();
  for (let j = 0; j < t.fields.length; j += 1) {
    const problem = fieldProblem(t.fields[j]);
    if (problem) return `第 ${i + 1} 个模板的第 ${j + 1} 个字段：${problem}`;
    if (labels.has(t.fields[j].label.trim())) return `第 ${i + 1} 个模板的第 ${j + 1} 个字段：名称重复`;
    labels.add(t.fields[j].label.trim());
  }
  return '';
}

// { templates } (as the editor's values) or { error }.
export function readTemplatesFile(text) {
  let data;
  try {
    data = JSON.parse(String(text ?? '').replace(/^\uFEFF/, ''));
  } catch {
    return { error: '不是有效的 JSON 文件' };
  }
  if (!isRecord(data) || data.format !== FORMAT) return { error: '不是实验模板文件' };
  if (data.version !== VERSION) return { error: `不支持的模板文件版本：${String(data.version)}` };
  if (!Array.isArray(data.templates) || !data.templates.length) return { error: '文件中没有模板' };
  if (data.templates.length > LIMITS.templates) return { error: '模板过多' };
  const codes = new Set();
  for (let i = 0; i < data.templates.length; i += 1) {
    const problem = templateProblem(data.templates[i], i);
    if (problem) return { error: problem };
    const key = data.templates[i].code.trim().toLowerCase();
    if (codes.has(key)) return { error: `文件中的模板编号重复：${data.templates[i].code}` };
    codes.add(key);
  }
  return { templates: data.templates.map(own) };
}

// The template of this workspace `t`'s code clashes with: { builtin, template } or null.
export function clashOf(doc, t) {
  const key = t.code.trim().toLowerCase();
  const hit = allTemplates(doc).find((x) => x.code.toLowerCase() === key);
  if (!hit) return null;
  return { builtin: hit.builtin, template: hit.builtin ? hit : labTemplates(doc).find((x) => x.id === hit.id) };
}
