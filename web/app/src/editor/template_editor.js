// The template dialogs: the list of templates (the built-ins, read only, then
// the lab's own) and the editor of one lab template (name, code, category,
// the record text an experiment starts with, and its fields). What leaves the
// program from here (field tables, template files) is done by the exchange
// feature, which registers it with setTemplateActions.

import { state } from '../model/model.js';
import {
  FIELD_KINDS, KIND_NAMES, TEMPLATE_CATS, allTemplates, defsOf, labTemplates, templateInUse,
} from '../model/templates.js';
import { esc } from '../ui/display.js';
import { L, translate } from '../ui/text.js';
import { openModal, closeModal, toast, guardClose } from '../ui/dialogs.js';
import { persist } from '../store/store.js';
import { render } from '../views/views.js';
import { createTemplate, duplicateInput, editTemplate, removeTemplate, templateCodeFixed } from './template_edits.js';

// { fieldTable(template, kind), exportTemplates(templates), importTemplates() }
let actions = null;

export function setTemplateActions(given) {
  actions = given;
}

const CLOSE = '<button type="button" class="btn" data-close>关闭</button>';

// `touched`: the template changed (see persist); nothing for the document.
function commit(touched = state) {
  persist(touched);
  render();
}

const findView = (id) => allTemplates(state).find((t) => t.id === id) || null;

// ---- the list ---------------------------------------------------------------------

function rowHTML(t) {
  const id = esc(t.id);
  const tag = t.builtin ? '<span class="ver-tag">内置</span>' : '';
  const tools = [
    `<button type="button" class="link" data-tpl-open="${id}">${t.builtin ? '查看' : '编辑'}</button>`,
    `<button type="button" class="link" data-tpl-copy="${id}">复制</button>`,
    `<button type="button" class="link" data-tpl-table="${id}" data-kind="csv">字段表 CSV</button>`,
    `<button type="button" class="link" data-tpl-table="${id}" data-kind="xlsx">字段表 .xlsx</button>`,
    t.builtin ? '' : `<button type="button" class="link" data-tpl-share="${id}">导出</button>`,
  ].join('');
  return `<div class="tpl-row"><span class="badge${t.tone ? ` ${t.tone}` : ''}" data-noi18n>${esc(t.code)}</span>`
    + `<span class="tpl-name"${t.builtin ? '' : ' data-noi18n'}>${esc(t.name)}</span>${tag}`
    + `<span class="tpl-n">${t.fields.length} 个字段</span><span class="tpl-tools">${tools}</span></div>`;
}

// `back(id)`: where saving a template leads (the new-experiment form, with it chosen).
export function openTemplateList({ back = null } = {}) {
  const list = allTemplates(state);
  const body = `<div class="tpl-list">${list.map(rowHTML).join('')}</div>`;
  const foot = `${CLOSE}<button type="button" class="btn" data-tpl-import>导入模板</button>`
    + `<button type="button" class="btn" data-tpl-share-all${labTemplates(state).length ? '' : ' disabled'}>导出全部模板</button>`
    + '<button type="button" class="btn primary" data-tpl-new>新建模板</button>';
  openModal('实验模板', body, foot, (bodyEl, footEl) => {
    bodyEl.querySelector('.tpl-list')?.addEventListener('click', (ev) => {
      const btn = ev.target.closest('button');
      if (!btn) return;
      const t = findView(btn.dataset.tplOpen || btn.dataset.tplCopy || btn.dataset.tplTable || btn.dataset.tplShare);
      if (!t) return;
      if (btn.dataset.tplOpen) openTemplateEditor(t.id, { back });
      else if (btn.dataset.tplCopy) openTemplateEditor(null, { back, input: duplicateInput(t, list.map((x) => x.code)) });
      else if (btn.dataset.tplTable) actions?.fieldTable(t, btn.dataset.kind);
      else if (btn.dataset.tplShare) actions?.exportTemplates([t]);
    });
    footEl.querySelector('[data-tpl-new]')?.addEventListener('click', () => openTemplateEditor(null, { back }));
    footEl.querySelector('[data-tpl-import]')?.addEventListener('click', () => actions?.importTemplates());
    footEl.querySelector('[data-tpl-share-all]')?.addEventListener('click', () => actions?.exportTemplates(labTemplates(state)));
  });
}

// ---- one template ------------------------------------------------------------------

// The translator leaves a list's options alone: they are drawn in the interface's language.
const kindOptions = (kind) => FIELD_KINDS.map((k) => `<option value="${k}"${k === kind ? ' selected' : ''}>${esc(L(KIND_NAMES[k]))}</option>`).join('');

const numText = (v) => (v == null ? '' : String(v));

function fieldRowHTML(d, i, readOnly) {
  const ro = readOnly ? ' disabled' : '';
  const n = (key) => `name="d${i}-${key}"`;
  const extra = d.kind === 'number'
    ? `<div class="field"><label for="fld-d${i}-unit">单位</label><input type="text" id="fld-d${i}-unit" ${n('unit')} value="${esc(d.unit || '')}"${ro}></div>`
      + `<div class="field"><label for="fld-d${i}-min">最小值</label><input type="text" id="fld-d${i}-min" ${n('min')} value="${esc(numText(d.min))}" inputmode="decimal"${ro}></div>`
      + `<div class="field"><label for="fld-d${i}-max">最大值</label><input type="text" id="fld-d${i}-max" ${n('max')} value="${esc(numText(d.max))}" inputmode="decimal"${ro}></div>`
    : d.kind === 'choice'
      ? `<div class="field wide"><label for="fld-d${i}-options">选项（每行一项）</label><textarea id="fld-d${i}-options" ${n('options')}${ro}>${esc((d.options || []).join('\n'))}</textarea></div>`
      : '';
  return `<fieldset class="tpl-field" data-def="${i}" data-id="${esc(d.id || '')}"><div class="form-row wrap">`
    + `<div class="field"><label for="fld-d${i}-label">字段名称</label><input type="text" id="fld-d${i}-label" ${n('label')} value="${esc(d.label)}"${ro}></div>`
    + `<div class="field"><label for="fld-d${i}-kind">类型</label><select id="fld-d${i}-kind" ${n('kind')} data-kind-of="${i}"${ro}>${kindOptions(d.kind)}</select></div>`
    + `<div class="field"><label for="fld-d${i}-default">默认值</label><input type="text" id="fld-d${i}-default" ${n('default')} value="${esc(d.default || '')}"${ro}></div>`
    + `${extra}</div><div class="tpl-field-foot"><label class="check"><input type="checkbox" ${n('required')}${d.required ? ' checked' : ''}${ro}> <span>必填</span></label>`
    + (readOnly ? '' : `<button type="button" class="link" data-def-up="${i}"${i ? '' : ' disabled'}>上移</button><button type="button" class="link danger-text" data-def-drop="${i}">移除</button>`)
    + '</div></fieldset>';
}

const rowsHTML = (defs, readOnly) => (defs.length ? defs.map((d, i) => fieldRowHTML(d, i, readOnly)).join('') : '<div class="hint">还没有字段</div>');

const numOf = (text) => {
  const t = String(text ?? '').trim();
  return t && Number.isFinite(Number(t)) ? Number(t) : null;
};

// The field definitions as the rows hold them now.
function readDefs(root, count) {
  const out = [];
  for (let i = 0; i < count; i += 1) {
    const v = (key) => root.querySelector(`[name="d${i}-${key}"]`);
    const d = {
      id: root.querySelector(`[data-def="${i}"]`)?.getAttribute('data-id') || '',
      label: v('label')?.value ?? '',
      kind: v('kind')?.value ?? 'text',
      required: !!v('required')?.checked,
      default: String(v('default')?.value ?? '').trim(),
    };
    if (d.kind === 'number') Object.assign(d, { unit: v('unit')?.value ?? '', min: numOf(v('min')?.value), max: numOf(v('max')?.value) });
    if (d.kind === 'choice') d.options = String(v('options')?.value ?? '').split(/\n/).map((s) => s.trim()).filter(Boolean);
    out.push(d);
  }
  return out;
}

function catOptions(cat) {
  const cats = cat && !TEMPLATE_CATS.includes(cat) ? [...TEMPLATE_CATS, cat] : TEMPLATE_CATS;
  return `<option value=""${cat ? '' : ' selected'}>—</option>${cats.map((c) => `<option value="${esc(c)}"${c === cat ? ' selected' : ''}>${esc(TEMPLATE_CATS.includes(c) ? L(c) : c)}</option>`).join('')}`;
}

// A lab template (`id`), a built-in shown read only, or a new one (`id`
// null; `input` its first values, a copy's).
export function openTemplateEditor(id, { back = null, input = null } = {}) {
  const view = id ? findView(id) : null;
  if (id && !view) return;
  const readOnly = !!view?.builtin;
  const start = view || input || { name: '', code: '', cat: '', body: '', fields: [] };
  let defs = defsOf(start.fields);
  const ro = readOnly ? ' disabled' : '';
  const fixed = view && !readOnly && templateCodeFixed(view);
  const codeInput = `<input type="text" id="fld-code" name="code" value="${esc(start.code)}"${ro || (fixed ? ' readonly' : '')} autocomplete="off" spellcheck="false">`
    + (fixed ? '<div class="hint">已有实验用此模板，模板编号不能再改</div>' : '<div class="hint">一个词：字母、数字或 -，用于归档文件名</div>');
  const body = (readOnly ? '<p class="hint">内置模板不能修改，可复制为新模板后再改。</p>' : '')
    + `<div class="form-row"><div class="field"><label for="fld-name">模板名称<span class="req" aria-hidden="true">*</span></label>`
    + `<input type="text" id="fld-name" name="name" value="${esc(start.name)}"${ro} autocomplete="off"></div>`
    + `<div class="field"><label for="fld-code">模板编号<span class="req" aria-hidden="true">*</span></label>${codeInput}</div>`
    + `<div class="field"><label for="fld-cat">类别</label><select id="fld-cat" name="cat"${ro}>${catOptions(start.cat || '')}</select></div></div>`
    + `<div class="field"><label for="fld-body">记录模板（新实验的记录正文）</label><textarea id="fld-body" name="body" class="tall"${ro}`
    + ` placeholder="目的、材料、步骤……">${esc(start.body || '')}</textarea></div>`
    + `<div class="field-l">字段</div><div class="tpl-fields" data-defs>${rowsHTML(defs, readOnly)}</div>`
    + (readOnly ? '' : '<button type="button" class="btn" data-def-add>添加字段</button>')
    + '<div class="field-err" data-tpl-err hidden></div>';
  const title = readOnly ? '内置模板' : view ? '编辑模板' : '新建模板';
  // A saved template's field table goes out from here too.
  const tables = view ? '<button type="button" class="btn" data-table="csv">字段表 CSV</button><button type="button" class="btn" data-table="xlsx">字段表 .xlsx</button>' : '';
  const foot = readOnly
    ? `${CLOSE}${tables}<button type="button" class="btn primary" data-copy>复制为新模板</button>`
    : `${CLOSE}${view && !templateInUse(state, view.id) ? '<button type="button" class="btn danger-text" data-remove>删除模板</button>' : ''}${tables}`
      + '<button type="button" class="btn primary" data-ok>保存模板</button>';
  openModal(title, body, foot, (bodyEl, footEl) => {
    const box = bodyEl.querySelector('[data-defs]');
    const draw = () => {
      box.innerHTML = rowsHTML(defs, readOnly);
      translate(box);
    };
    const sync = () => { if (!readOnly) defs = readDefs(bodyEl, defs.length); };
    const values = () => ({
      name: bodyEl.querySelector('[name="name"]').value,
      code: bodyEl.querySelector('[name="code"]').value,
      cat: bodyEl.querySelector('[name="cat"]').value,
      body: bodyEl.querySelector('[name="body"]').value,
      fields: (sync(), defs),
    });
    const opened = JSON.stringify(values());
    if (!readOnly) guardClose(() => JSON.stringify(values()) !== opened);
    box.addEventListener('change', (ev) => {
      if (!ev.target.matches('[data-kind-of]')) return;
      sync();
      draw();
    });
    box.addEventListener('click', (ev) => {
      const up = ev.target.closest('[data-def-up]');
      const drop = ev.target.closest('[data-def-drop]');
      if (!up && !drop) return;
      sync();
      const i = Number((up || drop).dataset.defUp ?? (up || drop).dataset.defDrop);
      if (drop) defs.splice(i, 1);
      else if (i > 0) [defs[i - 1], defs[i]] = [defs[i], defs[i - 1]];
      draw();
    });
    bodyEl.querySelector('[data-def-add]')?.addEventListener('click', () => {
      sync();
      defs.push({ id: `f${Date.now().toString(36)}${defs.length}`, label: '', kind: 'text', required: false, default: '' });
      draw();
      box.querySelector(`[name="d${defs.length - 1}-label"]`)?.focus();
    });
    for (const btn of footEl.querySelectorAll('[data-table]')) {
      btn.addEventListener('click', () => {
        const current = findView(view.id);
        if (current) actions?.fieldTable(current, btn.getAttribute('data-table'));
      });
    }
    footEl.querySelector('[data-copy]')?.addEventListener('click', () => {
      openTemplateEditor(null, { back, input: duplicateInput(view, allTemplates(state).map((x) => x.code)) });
    });
    footEl.querySelector('[data-remove]')?.addEventListener('click', () => {
      if (removeTemplate(view.id)) {
        commit();
        toast('模板已删除');
      }
      openTemplateList({ back });
    });
    const err = bodyEl.querySelector('[data-tpl-err]');
    footEl.querySelector('[data-ok]')?.addEventListener('click', () => {
      const current = view ? labTemplates(state).find((t) => t.id === view.id) : null;
      if (view && !current) {
        closeModal();
        return;
      }
      const result = current ? editTemplate(current, values()) : createTemplate(values());
      if (result.problem) {
        err.textContent = result.problem;
        err.hidden = false;
        translate(err);
        return;
      }
      if (current && !result.changed) {
        toast('内容没有变化');
        return;
      }
      const saved = current || result.template;
      commit(saved);
      closeModal();
      toast(`模板已保存 · ${saved.code}`);
      if (back) back(saved.id);
    });
  });
}
