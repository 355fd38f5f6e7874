// The fields of an imported experiment fitted to the lab's templates. A field
// of a lab template travels as a PropertyValue whose propertyID is
// "<template code>:<field id>" (with its unit as unitText): an experiment whose
// fields name a template this workspace has is made from that template, its
// values in the template's fields; one whose template is not here brings it
// along as a new lab template, so its fields keep their kinds and units. What
// fits no field of the template stays as a field of its own.

import { audit, uid } from '../model/model.js';
import { codeShapeProblem, freeCode, labTemplates, revisionOf } from '../model/templates.js';

const CODED = /^([^:]+):(.+)$/;
const NUMBER = /^[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?$/;
const lower = (s) => String(s).toLowerCase();

// The template a crate's field code names, made when the workspace has none.
function templateFor(code, props, doc, now, made) {
  const found = labTemplates(doc).find((t) => lower(t.code) === lower(code));
  if (found) return found;
  const taken = [...labTemplates(doc).map((t) => t.code), 'other'];
  const shaped = code.replace(/[^\p{L}\p{N}-]+/gu, '-').replace(/^-+|-+$/g, '') || 'ELN';
  const template = {
    id: uid('tpl'),
    name: code,
    code: freeCode(codeShapeProblem(shaped) ? 'ELN' : shaped, taken),
    cat: '',
    body: '',
    fields: props.map((p) => ({
      id: p.field,
      label: p.name || p.field,
      kind: p.unit || (p.value && NUMBER.test(p.value)) ? 'number' : 'text',
      unit: p.unit,
      required: false,
      default: '',
    })),
    createdAt: now,
    versions: [],
  };
  if (!Array.isArray(doc.templates)) doc.templates = [];
  doc.templates.push(template);
  audit('新建模板', `${template.code} ${template.name}`);
  made.push(template);
  return template;
}

// Fits every experiment of `exps` (as eln.js reads them: fields, props) in
// place; answers the templates it had to make.
export function fitToTemplates(exps, doc, now = Date.now()) {
  const made = [];
  for (const exp of exps) {
    const coded = (exp.props || []).map((p) => ({ ...p, m: CODED.exec(p.id) })).filter((p) => p.m)
      .map(({ m, ...p }) => ({ ...p, code: m[1], field: m[2] }));
    if (!coded.length) continue;
    const code = coded[0].code;
    const own = coded.filter((p) => lower(p.code) === lower(code));
    const template = templateFor(code, own, doc, now, made);
    const byField = new Map(own.map((p) => [p.field, p]));
    const used = new Set();
    const fields = template.fields.map((def) => {
      const p = byField.get(def.id) || own.find((x) => x.name === def.label && !used.has(x));
      if (p) used.add(p);
      return [def.label, p ? p.value : ''];
    });
    const usedNames = new Set([...used].map((p) => p.name));
    const rest = (exp.fields || []).filter(([label]) => !usedNames.has(label) && !template.fields.some((d) => d.label === label));
    exp.typeKey = template.id;
    exp.fields = [...fields, ...rest];
    exp.tpl = { id: template.id, rev: revisionOf(template), fields: JSON.parse(JSON.stringify(template.fields)) };
  }
  return made;
}
