// The page's side of the desktop program: the archive root line, files
// dropped onto the window, and the menu items the native menu forwards.

import { chatInstalled, pellumChat } from '../chat/chat.js';
import { esc, middlePath } from '../ui/display.js';
import { toast } from '../ui/dialogs.js';
import { importEln } from '../exchange/eln_transfer.js';
import { openExportModal, doExport } from '../exchange/exports.js';
import { openTemplateList } from '../editor/template_editor.js';
import { T, translator } from '../platform/host.js';
import { importPaths } from '../archive/intake.js';
import { verifyArchive } from '../archive/verify.js';
import { ui, activeProject, archiveRoot, setArchiveRoot } from '../model/model.js';
import { switchRecordsTo, openHistory } from '../workspace/record_dialogs.js';
import { flushAudit } from '../store/audit_outbox.js';

export const ROOT_KEY = 'pellum-lab:root';
const SHORT_MAX = 34;

const byId = (id) => globalThis.document?.getElementById(id) || null;

export function shortRoot(root) {
  const s = String(root ?? '');
  return middlePath(s, SHORT_MAX);
}

function readStoredRoot() {
  try {
    return globalThis.localStorage?.getItem(ROOT_KEY) || '';
  } catch {
    return '';
  }
}

function storeRoot(root) {
  try {
    globalThis.localStorage?.setItem(ROOT_KEY, root);
  } catch {
    // not remembered: the root still holds until the page reloads
  }
}

const FOLDER_ICON = '<svg class="ic" width="13" height="13" viewBox="0 0 16 16" aria-hidden="true">'
  + '<path d="M2 4.5A1.5 1.5 0 0 1 3.5 3h2.8l1.4 1.6h4.8A1.5 1.5 0 0 1 14 6.1v5.4a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 11.5z"/></svg>';

export function applyRoot(root) {
  if (typeof root !== 'string' || !root) return;
  setArchiveRoot(root);
  storeRoot(root);
  void flushAudit();
  const line = byId('storageLine');
  if (!line) return;
  line.innerHTML = `${FOLDER_ICON}<span class="storage-path" data-noi18n title="${esc(root)}">${esc(shortRoot(root))}</span>`;
  line.style.cursor = 'pointer';
  line.title = `${root}（点击更改数据目录）`;
  line.onclick = chooseRoot;
}

export async function chooseRoot() {
  const folder = await T.invoke('pick_folder');
  if (!folder) return;
  await switchRecordsTo(folder, () => {
    applyRoot(folder);
    toast(`数据目录已切换到 ${folder}`);
  });
}

// ---- drops ------------------------------------------------------------------------

function clearHot(doc) {
  for (const el of doc?.querySelectorAll?.('[data-zone].is-hot') || []) el.classList.remove('is-hot');
}

// The experiment whose drop zone lies under a position in physical pixels;
// highlights that zone and remembers it in ui.dropExp.
export function targetAt(position, doc = globalThis.document, win = globalThis.window) {
  clearHot(doc);
  if (!position) return ui.dropExp;
  const ratio = Number(win?.devicePixelRatio) > 0 ? Number(win.devicePixelRatio) : 1;
  const el = doc?.elementFromPoint?.(Number(position.x) / ratio, Number(position.y) / ratio);
  const zone = el?.closest?.('[data-zone]') || null;
  if (!zone) {
    ui.dropExp = null;
    return null;
  }
  zone.classList.add('is-hot');
  ui.dropExp = zone.getAttribute('data-zone');
  return ui.dropExp;
}

// The experiment a drop files into: the one hit, else the project's newest
// by creation time (the first of equals in list order).
export function dropTarget(project, hitId) {
  const exps = project?.experiments || [];
  const hit = hitId != null ? exps.find((e) => e.id === hitId) : null;
  if (hit) return hit;
  let newest = null;
  for (const e of exps) if (!newest || (e.createdAt || 0) > (newest.createdAt || 0)) newest = e;
  return newest;
}

function setMask(on, text) {
  const mask = byId('dropMask');
  if (mask) mask.classList.toggle('on', on);
  const label = byId('dropMaskText');
  if (label && text != null) label.textContent = text;
}

export function handleDragEvent(event, doc = globalThis.document, win = globalThis.window) {
  const type = event?.type;
  if (type === 'over') {
    const hit = targetAt(event.position, doc, win);
    let text = '松开即归档到最近一次实验';
    if (hit) {
      const exp = (activeProject()?.experiments || []).find((e) => e.id === hit);
      text = `松开即归档到 ${exp?.title || '实验'}`;
    }
    setMask(true, text);
    return null;
  }
  if (type === 'drop') {
    const hit = targetAt(event.position, doc, win);
    setMask(false);
    const project = activeProject();
    if (!project) {
      toast('请先新建课题', 'warn');
      return null;
    }
    const exp = dropTarget(project, hit);
    ui.dropExp = null;
    if (!exp) {
      toast('请先创建一次实验', 'warn');
      return null;
    }
    return importPaths(exp, Array.isArray(event.paths) ? event.paths : []);
  }
  setMask(false);
  clearHot(doc);
  return null;
}

let unsubscribe = null;

export function setupDesktop() {
  const stored = readStoredRoot();
  if (stored) applyRoot(stored);
  T.invoke('default_root').then((root) => {
    if (!archiveRoot) applyRoot(root);
  }, () => {});
  const verify = byId('btnVerify');
  if (verify) {
    verify.hidden = false;
    verify.onclick = () => verifyArchive();
  }
  if (!unsubscribe) unsubscribe = T.onDragDrop((event) => handleDragEvent(event));
}

// ---- native menu ----------------------------------------------------------------------

// The support chat, once it has been started; a page without it warns instead.
export function supportChat() {
  return chatInstalled() ? pellumChat : null;
}

// The support button and menu item: the chat, or a warning that it is not there.
export function openSupport() {
  const chat = supportChat();
  if (chat) chat.open();
  else toast('在线客服暂不可用', 'warn');
}

function press(id) {
  byId(id)?.click();
}

export function onMenuItem(action) {
  const tr = translator();
  switch (action) {
    case 'new-project': press('btnNewProject'); break;
    case 'choose-root': press('storageLine'); break;
    case 'restore-history': openHistory(); break;
    case 'export-all': openExportModal(); break;
    case 'export-pdf': doExport('pdf'); break;
    case 'export-word': doExport('word'); break;
    case 'export-excel': doExport('excel'); break;
    case 'export-eln': doExport('eln'); break;
    case 'export-eln-all': doExport('eln-all'); break;
    case 'import-eln': importEln(); break;
    case 'templates': openTemplateList(); break;
    case 'theme-light': tr?.setTheme?.('light'); break;
    case 'theme-dark': tr?.setTheme?.('dark'); break;
    case 'lang-zh': tr?.setLang?.('zh'); break;
    case 'lang-en': tr?.setLang?.('en'); break;
    case 'support': openSupport(); break;
    case 'verify-archive': verifyArchive(); break;
    default: break;
  }
}
