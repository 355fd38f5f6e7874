// Binds the page's controls once per page load. Regions that are redrawn get
// one click handler on their container, which finds the control by its data
// attribute, so a redraw never needs new bindings.

import { confirmBox, isAsking, isModalOpen, keepEditing, requestClose, toast } from '../ui/dialogs.js';
import { openSupport } from './desktop.js';

export { openSupport };
import { importEln } from '../exchange/eln_transfer.js';
import { openExportModal } from '../exchange/exports.js';
import { openTemplateList } from '../editor/template_editor.js';
import { installTemplateActions } from './template_actions.js';
import {
  openProjectModal, openExpModal, openExpEditor, openVersions, deleteProject, deleteExperiment, deleteFile,
  openProjectEditor,
} from '../editor/forms.js';
import { T } from '../platform/host.js';
import { importPaths } from '../archive/intake.js';
import { openSignDialog, openAddendum, exportSignatureBundle } from '../editor/sign_dialog.js';
import { openTimestampSettings } from '../editor/timestamps.js';
import { openAuditJournal } from '../workspace/audit_journal.js';
import { state, ui, setState, findExp } from '../model/model.js';
import { previewFile } from '../editor/preview.js';
import { openTrash } from '../editor/trash_dialog.js';
import { openSearch } from '../editor/search_dialog.js';
import { watchPresses } from '../ui/press_hold.js';
import { defaultState } from './sample.js';
import { persist, removeFallbackCopy } from '../store/store.js';
import { render, renderSearch, renderView } from '../views/views.js';

const NARROW_MAX = 980;

const byId = (id) => globalThis.document?.getElementById(id) || null;

function on(id, type, fn) {
  byId(id)?.addEventListener(type, fn);
}

export function selectProject(id) {
  state.activeId = id;
  ui.tab = 'exp';
  ui.cat = 'all';
  persist(state);
  render();
  if ((globalThis.innerWidth ?? Infinity) <= NARROW_MAX) byId('app')?.classList.remove('rail-open');
}

export function search(text) {
  ui.q = String(text ?? '');
  renderSearch();
}

export function restoreSample() {
  confirmBox('恢复示例数据', '当前浏览器的所有课题与文件会被清空并恢复内置示例课题。确定继续吗？', '恢复示例', async () => {
    removeFallbackCopy();
    setState(await defaultState());
    persist();
    render();
    toast('已恢复示例课题');
  }, { danger: true });
}

// Picks files for the experiment whose drop zone was clicked. The experiment
// is looked up now; importPaths takes the project active when the answer comes.
export async function pickInto(expId) {
  const exp = findExp(expId);
  if (!exp) return 0;
  let paths;
  try {
    paths = await T.invoke('pick_files');
  } catch {
    return 0;
  }
  if (!Array.isArray(paths) || !paths.length) return 0;
  return importPaths(exp, paths);
}

function openExport() {
  openExportModal();
}

// The view's controls, nearest first in this order of kinds.
const VIEW_KINDS = ['data-tab', 'data-cat', 'data-act', 'data-prev', 'data-edit-exp', 'data-vers-exp', 'data-del-file', 'data-del-exp',
  'data-sign-exp', 'data-sign-note', 'data-addendum-exp', 'data-sign-bundle', 'data-zone'];

export function viewControl(target) {
  for (const attr of VIEW_KINDS) {
    const el = target?.closest?.(`[${attr}]`);
    if (el) return { attr, value: el.getAttribute(attr) };
  }
  return null;
}

function onAct(act) {
  if (act === 'new-exp') openExpModal();
  else if (act === 'new-project') openProjectModal();
  else if (act === 'edit-project') openProjectEditor();
  else if (act === 'export') openExport();
  else if (act === 'audit-journal') void openAuditJournal();
  else if (act === 'search-all') openSearch(ui.q.trim());
  else if (act === 'timestamps') openTimestampSettings();
  else if (act === 'record') {
    ui.tab = 'record';
    renderView();
  }
}

export function onViewClick(target) {
  const hit = viewControl(target);
  if (!hit) return;
  const { attr, value } = hit;
  switch (attr) {
    case 'data-tab': ui.tab = value; renderView(); break;
    case 'data-cat': ui.cat = value; renderView(); break;
    case 'data-act': onAct(value); break;
    case 'data-prev': previewFile(value); break;
    case 'data-edit-exp': openExpEditor(value); break;
    case 'data-vers-exp': openVersions(value); break;
    case 'data-del-file': deleteFile(value); break;
    case 'data-del-exp': deleteExperiment(value); break;
    case 'data-sign-exp': void openSignDialog(value); break;
    case 'data-sign-note': void openSignDialog(...value.split('/')); break;
    case 'data-addendum-exp': openAddendum(value); break;
    case 'data-sign-bundle': void exportSignatureBundle(value); break;
    case 'data-zone': pickInto(value); break;
    default: break;
  }
}

export function onKey(ev) {
  // Ctrl+K searches everything (the rail's box filters the projects by name).
  if ((ev.ctrlKey || ev.metaKey) && ev.key === 'k') {
    ev.preventDefault();
    const box = byId('searchAll');
    if (box) box.focus();
    else openSearch(ui.q.trim());
    return;
  }
  if (ev.key === 'Escape' && isModalOpen()) {
    // Esc while "放弃未保存的修改？" is asked answers it with "继续编辑".
    if (isAsking()) keepEditing();
    else requestClose();
  }
}

let bound = false;

export function bind() {
  if (bound) return;
  bound = true;
  installTemplateActions();
  watchPresses();
  on('projList', 'click', (ev) => {
    const el = ev.target.closest('[data-proj]');
    if (el) selectProject(el.getAttribute('data-proj'));
  });
  on('btnNewProject', 'click', () => openProjectModal());
  on('btnDelProject', 'click', () => deleteProject());
  on('btnSupport', 'click', () => openSupport());
  on('searchInput', 'input', (ev) => search(ev.target.value));
  on('railToggle', 'click', () => byId('app')?.classList.toggle('rail-open'));
  on('btnReset', 'click', () => restoreSample());
  on('btnTrash', 'click', () => openTrash());
  on('btnExportAll', 'click', () => openExport());
  on('btnImportEln', 'click', () => importEln());
  on('btnTemplates', 'click', () => openTemplateList());
  on('topbarLeft', 'click', (ev) => {
    const el = ev.target.closest('[data-act]');
    if (el) onAct(el.getAttribute('data-act'));
  });
  on('topbarRight', 'click', (ev) => {
    const el = ev.target.closest('[data-act]');
    if (el) onAct(el.getAttribute('data-act'));
  });
  on('view', 'click', (ev) => onViewClick(ev.target));
  // The drop zones are drawn as boxes, not buttons: Enter and Space press them too.
  on('view', 'keydown', (ev) => {
    const zone = ev.target?.closest?.('[data-zone]');
    if (!zone || ev.target !== zone || (ev.key !== 'Enter' && ev.key !== ' ')) return;
    ev.preventDefault();
    onViewClick(zone);
  });
  globalThis.document?.addEventListener('keydown', onKey);
}
