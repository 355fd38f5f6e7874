// editor/ — editing the workspace by hand: the forms and the record editor
// (this module), the document changes they make (edits.js), the trash the
// deletions go to (trash_edits.js, trash_dialog.js) and the file preview
// (preview.js).
//
// The workspace dialogs: the new-project and new-experiment forms, the record
// editor, the version list, and the three deletions. The document changes
// themselves live in edits.js; this module draws, reads the inputs and runs
// the fixed order after a change: save, redraw, close, notice.

import { todayISO } from '../model/archive.js';
import { allTemplates, fieldDefsOf, startValues, templateOf, valuesMessages } from '../model/templates.js';
import { fieldInputsHTML, readFieldInputs, showFieldProblems } from './field_inputs.js';
import { openTemplateList } from './template_editor.js';
import { dateFieldHTML, readDateField } from '../ui/date_field.js';
import { translate } from '../ui/text.js';
import { esc, icon, clipText, TITLE_LEN } from '../ui/display.js';
import { openModal, closeModal, confirmBox, toast, guardClose, requestClose } from '../ui/dialogs.js';
import {
  autoCode, codeProblem, createProject, createExperiment, experimentFieldsCheck, fieldValue, saveRecord, restoreVersion,
  removeProject, removeExperiment, removeFileRecord, findFile, editProject, codeFixed, restoreProjectVersion,
} from './edits.js';
import { openVersionsDialog, versionsTitle } from './versions_dialog.js';
import { recordBodyHTML, mountRecordBody } from './record_body.js';
import { openAddendum } from './sign_dialog.js';
import { isSigned, LOCKED_TEXT } from '../model/signatures.js';
import { state, activeProject, findExp, fileCount } from '../model/model.js';
import { persist } from '../store/store.js';
import { render, drawUntil } from '../views/views.js';

const CANCEL = '<button type="button" class="btn" data-close>取消</button>';

// `touched`: what the change was about (see persist); nothing for everything.
function commit(...touched) {
  persist(...touched);
  render();
}

// Only one dialog is open at a time, so a control's id follows from its name.
const idOf = (name) => `fld-${name}`;

// A labelled field. `name` ties the label to the control of that name; a field
// holding a group of buttons instead is named by its label through
// aria-labelledby.
function field(label, control, { req = false, name = '', group = false } = {}) {
  const mark = req ? '<span class="req" aria-hidden="true">*</span>' : '';
  if (group) {
    const labelId = `${idOf(name)}-label`;
    return `<div class="field" role="group" aria-labelledby="${labelId}"><span class="field-l" id="${labelId}">${label}${mark}</span>${control}</div>`;
  }
  return `<div class="field"><label for="${idOf(name)}">${label}${mark}</label>${control}</div>`;
}

const input = (name, value = '', placeholder = '', type = 'text') =>
  `<input type="${type}" id="${idOf(name)}" name="${name}" value="${esc(value)}"${placeholder ? ` placeholder="${esc(placeholder)}"` : ''} autocomplete="off">`;

const textarea = (name, value = '', placeholder = '', cls = '') =>
  `<textarea id="${idOf(name)}" name="${name}"${cls ? ` class="${cls}"` : ''}${placeholder ? ` placeholder="${esc(placeholder)}"` : ''}>${esc(value)}</textarea>`;

const valueOf = (root, name) => root.querySelector(`[name="${name}"]`)?.value ?? '';

// ---- new project ----------------------------------------------------------------

export function openProjectModal() {
  const body = field('课题名称', input('name', '', '例如：转染条件优化'), { req: true, name: 'name' })
    + `<div class="form-row">${field('课题编号', `${input('code', autoCode())}<div class="field-err" data-code-hint hidden></div>`, { name: 'code' })}`
    + `${field('负责人', input('owner', '', '选填'), { name: 'owner' })}</div>`
    + field('课题目标 / 假说', `${textarea('goal', '', '一句话写清要验证什么，后续实验记录会自动带上')}`
      + '<div class="hint">编号用于文件命名前缀，建议组内统一规则。</div>', { name: 'goal' });
  const foot = `${CANCEL}<button type="button" class="btn primary" data-ok>创建课题</button>`;
  openModal('新建课题', body, foot, (bodyEl, footEl) => {
    const ok = footEl.querySelector('[data-ok]');
    const codeEl = bodyEl.querySelector('[name="code"]');
    const hint = bodyEl.querySelector('[data-code-hint]');
    // Shown as the code is typed, and again on a click on "创建课题".
    const checkCode = () => {
      const problem = codeProblem(codeEl.value);
      hint.textContent = problem;
      hint.hidden = !problem;
      codeEl.classList.toggle('is-bad', !!problem);
      codeEl.setAttribute('aria-invalid', problem ? 'true' : 'false');
      if (problem) translate(hint);
      return !problem;
    };
    codeEl.addEventListener('input', checkCode);
    ok.addEventListener('click', () => {
      if (!checkCode()) {
        codeEl.focus();
        return;
      }
      const project = createProject({
        name: valueOf(bodyEl, 'name'),
        code: valueOf(bodyEl, 'code'),
        owner: valueOf(bodyEl, 'owner'),
        goal: valueOf(bodyEl, 'goal'),
      });
      if (!project) {
        toast('请填写课题名称', 'warn');
        return;
      }
      commit(project);
      closeModal();
      toast(`课题已创建 · ${project.code}`);
    });
    bodyEl.querySelector('[name="name"]').addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        ok.click();
      }
    });
  });
}

// ---- new experiment ---------------------------------------------------------------

// A built-in's fields are free text; a lab template's have their kinds (field_inputs.js).
function templateFieldsHTML(tpl) {
  if (!tpl.fields.length) return '<div class="hint">该类型暂无预设字段，可在备注里补充。</div>';
  return fieldInputsHTML(tpl.fields, startValues(tpl.fields), { own: !tpl.builtin, hint: true });
}

// Shows what is wrong with the typed values and answers whether they may be stored.
function fieldsAccepted(root, defs, check) {
  if (check.ok) return true;
  showFieldProblems(root, defs, check);
  for (const text of valuesMessages(check)) toast(text, 'warn');
  return false;
}

export function openExpModal(chosen = 'wb') {
  const project = activeProject();
  if (!project) {
    openProjectModal();
    return;
  }
  const templates = allTemplates(state);
  let typeKey = templates.some((t) => t.key === chosen) ? chosen : 'wb';
  const grid = templates.map((t) => `<button type="button" class="type-opt${t.key === typeKey ? ' is-on' : ''}" aria-pressed="${t.key === typeKey}" data-tpl="${esc(t.key)}"${t.builtin ? '' : ' data-noi18n'}>${esc(t.name)}</button>`).join('');
  const manage = '<button type="button" class="link" data-templates>管理模板…</button>';
  const body = field('实验类型', `<div class="type-grid">${grid}</div>${manage}`, { req: true, name: 'type', group: true })
    + `<div class="form-row">${field('实验标题', input('title', '', '默认：类型 · 日期'), { name: 'title' })}${field('实验日期', dateFieldHTML(idOf('date'), 'date', todayISO()), { name: 'date' })}</div>`
    + `<div class="field-box">${templateFieldsHTML(templateOf(typeKey, state))}</div>`
    + field('实验备注 / 方法', textarea('notes', '', '关键条件、异常情况、下一步计划'), { name: 'notes' });
  const foot = `${CANCEL}<button type="button" class="btn primary" data-ok>创建实验</button>`;
  openModal('新建实验', body, foot, (bodyEl, footEl) => {
    bodyEl.querySelector('[data-templates]').addEventListener('click', () => openTemplateList({ back: (id) => openExpModal(id) }));
    bodyEl.querySelector('.type-grid').addEventListener('click', (ev) => {
      const btn = ev.target.closest('[data-tpl]');
      if (!btn) return;
      typeKey = btn.dataset.tpl;
      for (const b of bodyEl.querySelectorAll('[data-tpl]')) {
        b.classList.toggle('is-on', b === btn);
        b.setAttribute('aria-pressed', String(b === btn));
      }
      const box = bodyEl.querySelector('.field-box');
      box.innerHTML = templateFieldsHTML(templateOf(typeKey, state));
      translate(box);
    });
    footEl.querySelector('[data-ok]').addEventListener('click', () => {
      // The project is looked up again: the dialog may outlive a project switch.
      const target = activeProject();
      if (!target) return;
      const date = readDateField(bodyEl, 'date');
      if (!date.ok) {
        bodyEl.querySelector('[name="date"]').focus();
        return;
      }
      const defs = templateOf(typeKey, state).fields;
      const values = readFieldInputs(bodyEl, defs);
      if (!fieldsAccepted(bodyEl, defs, experimentFieldsCheck(typeKey, values))) return;
      const exp = createExperiment(target, typeKey, {
        title: valueOf(bodyEl, 'title'),
        date: date.value,
        fields: values,
        notes: valueOf(bodyEl, 'notes'),
      });
      if (!exp) return;
      commit(exp);
      closeModal();
      toast(`实验已创建 · ${exp.code}`);
      setTimeout(() => {
        const card = drawUntil((view) => [...view.querySelectorAll('[data-exp]')].find((el) => el.dataset.exp === exp.id));
        card?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
      }, 80);
    });
  });
}

// ---- record editor ----------------------------------------------------------------

export function openExpEditor(expId) {
  const exp = findExp(expId);
  if (!exp) return;
  // The fields the experiment was made with, whatever its template holds now.
  const defs = fieldDefsOf(exp, state);
  const n = (exp.versions || []).length;
  const fields = defs.length ? fieldInputsHTML(defs, defs.map((d) => fieldValue(exp, d.label)), { own: !!exp.tpl }) : '';
  const body = `<div class="form-row">${field('实验标题', input('title', exp.title), { name: 'title' })}${field('实验日期', dateFieldHTML(idOf('date'), 'date', exp.date), { name: 'date' })}</div>`
    + fields
    + field('实验记录正文', recordBodyHTML(idOf('body'), exp.body || '', '目的、材料与方法、观察结果、结论、下一步…')
      + '<div class="hint">支持 Markdown：标题、列表、表格、链接和本实验的图片；从表格软件粘贴的区域会变成表格。</div>'
      + '<div class="hint">保存时自动生成版本快照，可在「历史版本」中查看或回滚。</div>', { name: 'body' })
    + field('备注 / 异常', textarea('notes', exp.notes || ''), { name: 'notes' })
    + `<div class="hint">已有 ${n} 个历史版本</div>`;
  if (isSigned(exp)) {
    lockedEditor(exp, body);
    return;
  }
  const foot = `${CANCEL}<button type="button" class="btn" data-versions>${icon('history')}<span>历史版本</span></button>`
    + '<button type="button" class="btn primary" data-ok>保存记录</button>';
  openModal('编辑实验记录', body, foot, (bodyEl, footEl) => {
    // Closing without saving asks first once anything differs from what the editor opened with.
    const typed = () => [...bodyEl.querySelectorAll('input, textarea, select')].map((el) => (el.type === 'checkbox' ? String(el.checked) : el.value)).join('\u0000');
    const opened = typed();
    guardClose(() => typed() !== opened);
    footEl.querySelector('[data-versions]').addEventListener('click', () => requestClose(() => openVersions(expId)));
    mountRecordBody(bodyEl, footEl, () => findExp(expId) || exp, { save: () => footEl.querySelector('[data-ok]')?.click() });
    footEl.querySelector('[data-ok]').addEventListener('click', () => {
      // The experiment may have been deleted while the editor was open.
      const current = findExp(expId);
      if (!current) {
        closeModal();
        return;
      }
      const date = readDateField(bodyEl, 'date');
      if (!date.ok) {
        bodyEl.querySelector('[name="date"]').focus();
        return;
      }
      const result = saveRecord(current, {
        title: valueOf(bodyEl, 'title'),
        date: date.value,
        body: valueOf(bodyEl, 'body'),
        notes: valueOf(bodyEl, 'notes'),
        fields: readFieldInputs(bodyEl, defs),
      });
      if (result.locked) {
        toast(LOCKED_TEXT, 'warn');
        return;
      }
      if (result.check && !fieldsAccepted(bodyEl, defs, result.check)) return;
      if (!result.changed) {
        toast('内容没有变化');
        return;
      }
      commit(current);
      closeModal();
      toast(`记录已保存 · 历史版本 ${result.versions}`);
    });
  });
}

// A signed record shown as it was signed: nothing can be typed into it, and
// what is to be added goes into an addendum.
function lockedEditor(exp, body) {
  const foot = '<button type="button" class="btn" data-close>关闭</button>'
    + `<button type="button" class="btn" data-versions>${icon('history')}<span>历史版本</span></button>`
    + '<button type="button" class="btn primary" data-addendum>添加补记</button>';
  openModal('实验记录（已签名）', `<p class="lock-note" role="note">${esc(LOCKED_TEXT)}</p>${body}`, foot, (bodyEl, footEl) => {
    for (const el of bodyEl.querySelectorAll('input, textarea, select, button')) {
      el.readOnly = true;
      el.disabled = true;
    }
    footEl.querySelector('[data-versions]').addEventListener('click', () => openVersions(exp.id));
    footEl.querySelector('[data-addendum]').addEventListener('click', () => openAddendum(exp.id));
  });
}

// ---- versions ------------------------------------------------------------------------

export function openVersions(expId) {
  const exp = findExp(expId);
  if (!exp) return;
  openVersionsDialog({
    title: versionsTitle(exp.title),
    kind: 'experiment',
    // The experiment may have been deleted while the dialog was open.
    find: () => findExp(expId),
    restore: (current, id) => {
      if (isSigned(current)) {
        toast(LOCKED_TEXT, 'warn');
        return null;
      }
      return restoreVersion(current, id) && {};
    },
    after: (current) => commit(current),
  });
}

// ---- a project's own fields --------------------------------------------------------------

export function openProjectVersions(projectId) {
  const find = () => (state.projects || []).find((p) => p.id === projectId) || null;
  const project = find();
  if (!project) return;
  openVersionsDialog({
    title: versionsTitle(project.name),
    kind: 'project',
    find,
    restore: (current, id) => {
      const done = restoreProjectVersion(current, id);
      return done && (done.keptCode ? { notice: '已恢复课题信息；已有文件归档在原编号下，编号保持不变' } : {});
    },
    fit: (current, s) => (codeFixed(current) || codeProblem(s.code, state, current) ? { ...s, code: current.code } : s),
    after: (current) => commit(current),
  });
}

// The project's name, code, owner and goal. The code stays as it is once a
// file is archived under it.
export function openProjectEditor(projectId = activeProject()?.id) {
  const find = () => (state.projects || []).find((p) => p.id === projectId) || null;
  const project = find();
  if (!project) return;
  const fixed = codeFixed(project);
  const n = (project.versions || []).length;
  const codeInput = fixed
    ? `<input type="text" id="${idOf('code')}" name="code" value="${esc(project.code)}" readonly aria-describedby="${idOf('code')}-fixed">`
      + `<div class="hint" id="${idOf('code')}-fixed">已有文件归档在此编号下，课题编号不能再改</div>`
    : `${input('code', project.code)}<div class="field-err" data-code-hint hidden></div>`;
  const body = field('课题名称', input('name', project.name), { req: true, name: 'name' })
    + `<div class="form-row">${field('课题编号', codeInput, { name: 'code' })}`
    + `${field('负责人', input('owner', project.owner || '', '选填'), { name: 'owner' })}</div>`
    + field('课题目标 / 假说', textarea('goal', project.goal || ''), { name: 'goal' })
    + `<div class="hint">已有 ${n} 个历史版本</div>`;
  const foot = `${CANCEL}<button type="button" class="btn" data-versions>${icon('history')}<span>历史版本</span></button>`
    + '<button type="button" class="btn primary" data-ok>保存课题</button>';
  openModal('编辑课题', body, foot, (bodyEl, footEl) => {
    const typed = () => [...bodyEl.querySelectorAll('input, textarea')].map((el) => el.value).join('\u0000');
    const opened = typed();
    guardClose(() => typed() !== opened);
    const codeEl = bodyEl.querySelector('[name="code"]');
    const hint = bodyEl.querySelector('[data-code-hint]');
    const checkCode = () => {
      if (!hint) return true;
      const current = find();
      const problem = current && codeEl.value.trim() !== current.code ? codeProblem(codeEl.value, state, current) : '';
      hint.textContent = problem;
      hint.hidden = !problem;
      codeEl.classList.toggle('is-bad', !!problem);
      codeEl.setAttribute('aria-invalid', problem ? 'true' : 'false');
      if (problem) translate(hint);
      return !problem;
    };
    codeEl.addEventListener('input', checkCode);
    footEl.querySelector('[data-versions]').addEventListener('click', () => requestClose(() => openProjectVersions(projectId)));
    footEl.querySelector('[data-ok]').addEventListener('click', () => {
      const current = find();
      if (!current) {
        closeModal();
        return;
      }
      if (!checkCode()) {
        codeEl.focus();
        return;
      }
      const result = editProject(current, {
        name: valueOf(bodyEl, 'name'),
        code: valueOf(bodyEl, 'code'),
        owner: valueOf(bodyEl, 'owner'),
        goal: valueOf(bodyEl, 'goal'),
      });
      if (result.problem) {
        toast(result.problem, 'warn');
        return;
      }
      if (!result.changed) {
        toast('内容没有变化');
        return;
      }
      commit(current);
      closeModal();
      toast(`课题已保存 · 历史版本 ${result.versions}`);
    });
  });
}

// ---- deletions -------------------------------------------------------------------------

export function deleteProject() {
  const project = activeProject();
  if (!project) return;
  const n = (project.experiments || []).length;
  const m = fileCount(project);
  confirmBox('删除课题', `「${project.name}」及其 ${n} 个实验、${m} 个文件记录会移入回收站，可以从回收站恢复。确定删除吗？`, '删除课题', () => {
    // Confirmed later: only delete what the box was about.
    if (activeProject() !== project) return;
    const gone = removeProject();
    if (!gone) return;
    // Its parts are dropped by the save, which finds it in the trash instead.
    commit(state);
    toast(`课题已移入回收站 · ${gone.name}`);
  }, { danger: true });
}

export function deleteExperiment(expId) {
  const exp = findExp(expId);
  if (!exp) return;
  confirmBox('删除实验', `「${clipText(exp.title, TITLE_LEN)}」及其 ${(exp.files || []).length} 个文件记录会移入回收站，可以从回收站恢复（文件本身仍在你的磁盘上）。`, '删除', () => {
    // Kept whole in the trash, the contents the page holds for its files too.
    if (!removeExperiment(expId)) return;
    commit(state);
    toast('实验已移入回收站');
  }, { danger: true });
}

export function deleteFile(fileId) {
  const hit = findFile(fileId);
  removeFileRecord(fileId);
  commit(hit?.exp);
  toast('已从索引移除，原文件仍保留在数据目录');
}
