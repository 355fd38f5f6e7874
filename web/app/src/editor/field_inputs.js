// The controls of a template's fields in the new-experiment form and the
// record editor, one per kind (model/templates.js): a text or a text area, a
// number with its unit beside it, the date field of the forms, a list to
// choose from, a yes/no box. Values are read back as the strings the
// experiment stores; what is wrong with them is shown under each field.

import { esc } from '../ui/display.js';
import { dateFieldHTML, parseDate } from '../ui/date_field.js';
import { translate } from '../ui/text.js';

const idOf = (i) => `fld-f${i}`;
const nameOf = (i) => `f${i}`;

function control(def, i, value, hint) {
  const id = idOf(i);
  const name = nameOf(i);
  const req = def.required ? ' aria-required="true"' : '';
  const err = `<div class="field-err" id="${id}-err" data-field-err hidden></div>`;
  switch (def.kind) {
    case 'longtext':
      return `<textarea id="${id}" name="${name}"${req} aria-describedby="${id}-err">${esc(value)}</textarea>${err}`;
    case 'number': {
      const range = [def.min != null ? `≥ ${def.min}` : '', def.max != null ? `≤ ${def.max}` : ''].filter(Boolean).join(' ');
      return `<div class="num-field"><input type="text" id="${id}" name="${name}" value="${esc(value)}" inputmode="decimal" autocomplete="off"${req}`
        + `${range ? ` placeholder="${esc(range)}"` : ''} aria-describedby="${id}-err${def.unit ? ` ${id}-unit` : ''}">`
        + `${def.unit ? `<span class="unit" id="${id}-unit" data-noi18n>${esc(def.unit)}</span>` : ''}</div>${err}`;
    }
    case 'date':
      // The date field brings its own error line.
      return dateFieldHTML(id, name, value);
    case 'choice':
      return `<select id="${id}" name="${name}"${req} aria-describedby="${id}-err"><option value="">—</option>`
        + `${(def.options || []).map((o) => `<option value="${esc(o)}"${o === value ? ' selected' : ''}>${esc(o)}</option>`).join('')}</select>${err}`;
    case 'yesno':
      return `<label class="check"><input type="checkbox" id="${id}" name="${name}"${value === 'yes' ? ' checked' : ''} aria-labelledby="${id}-label ${id}-yes">`
        + ` <span id="${id}-yes">是</span></label>${err}`;
    default:
      return `<input type="text" id="${id}" name="${name}" value="${esc(value)}"${hint && !def.required ? ' placeholder="选填"' : ''} autocomplete="off"${req} aria-describedby="${id}-err">${err}`;
  }
}

// The fields as form rows; a long text takes a row of its own. `own`: the
// labels are the lab's (never translated); a built-in's are the interface's.
// `hint`: an optional text field says so (the new-experiment form).
export function fieldInputsHTML(defs, values = [], { own = false, hint = false } = {}) {
  const mark = own ? ' data-noi18n' : '';
  const cell = (def, i) => {
    const req = def.required ? '<span class="req" aria-hidden="true">*</span>' : '';
    const label = def.kind === 'yesno'
      ? `<span class="field-l" id="${idOf(i)}-label"><span${mark}>${esc(def.label)}</span>${req}</span>`
      : `<label for="${idOf(i)}"><span${mark}>${esc(def.label)}</span>${req}</label>`;
    return `<div class="field${def.kind === 'longtext' ? ' wide' : ''}" data-field="${i}">${label}${control(def, i, String(values[i] ?? ''), hint)}</div>`;
  };
  return `<div class="form-row wrap">${defs.map(cell).join('')}</div>`;
}

// The values typed, as strings in the fields' order. A date that is not one
// stays as typed, for the check to name.
export function readFieldInputs(root, defs) {
  return defs.map((def, i) => {
    const el = root.querySelector(`[name="${nameOf(i)}"]`);
    if (!el) return '';
    if (def.kind === 'yesno') return el.checked ? 'yes' : 'no';
    if (def.kind === 'date') return parseDate(el.value) ?? el.value;
    return el.value;
  });
}

// Marks the fields a check refused (checkValues' answer) and clears the rest;
// focuses the first. Answers whether anything was refused.
export function showFieldProblems(root, defs, check) {
  const why = new Map(check.problems.map((p) => [p.index, p.text]));
  defs.forEach((def, i) => {
    if (def.required && check.missing.includes(def.label) && !why.has(i)) why.set(i, `请填写「${def.label}」`);
  });
  let first = null;
  defs.forEach((_, i) => {
    const el = root.querySelector(`[name="${nameOf(i)}"]`);
    const err = root.querySelector(`#${idOf(i)}-err`);
    const text = why.get(i) || '';
    if (el) {
      el.classList.toggle('is-bad', !!text);
      el.setAttribute('aria-invalid', text ? 'true' : 'false');
    }
    if (err) {
      err.textContent = text;
      err.hidden = !text;
      if (text) translate(err);
    }
    if (text && !first) first = el;
  });
  first?.focus?.();
  return why.size > 0;
}
