// From the boot screen to the first drawn workspace.

import { T, handedOver } from '../platform/host.js';
import { setupDesktop } from './desktop.js';
import { clearLeftovers } from '../archive/leftovers.js';
import { bind } from './input.js';
import { setState, migrate, activeProject, archiveRoot, unreadableCount } from '../model/model.js';
import { defaultState } from './sample.js';
import { loadState, persist, blockSaves, warmUp, releaseLastRead, rootSaveDue } from '../store/store.js';
import { queueBatch } from '../archive/archive_task.js';
import { takeUpInterrupted } from '../archive/batch_journal.js';
import { holdRequestsUntil } from '../store/thumbs.js';
import { holdSearchWarmUntil, render } from '../views/views.js';
import { rootInfo } from '../store/workspace_copy.js';
import { learnAuthor } from '../store/author.js';
import { keepStamping } from '../editor/timestamps.js';
import { startAuditOutbox } from '../store/audit_outbox.js';
import { bootFromRoot, drawRecordLine, keepUnreadableStored, watchRoot } from '../workspace/record_dialogs.js';

// The workspace takes input as soon as it is drawn: the boot screen stops
// catching the pointer at once and only fades above it, then goes.
export const BOOT_FADE_MS = 200;

// The page starts with its frame unseen and the boot screen held back until the
// start has taken a while (index.html). Called just before the first drawing:
// the boot screen is not shown from now on if it is not shown yet.
export function revealWorkspace() {
  clearTimeout(handedOver('bootScreenDue'));
  globalThis.document?.documentElement?.classList.remove('starting');
}

export function hideBoot() {
  revealWorkspace();
  const el = document.getElementById('boot');
  if (!el) return;
  // A boot screen that never showed has nothing to fade.
  if (!document.documentElement.classList.contains('boot-shown')) {
    el.remove();
    return;
  }
  el.classList.add('is-out');
  el.setAttribute('aria-hidden', 'true');
  const remove = () => el.remove();
  el.addEventListener('transitionend', remove, { once: true });
  setTimeout(remove, BOOT_FADE_MS + 50);
}

async function useSample(build, { save }) {
  setState(await build());
  revealWorkspace();
  if (save) persist();
  render();
}

// Named points of the start in the page's timeline, for start-up traces.
const mark = (name) => globalThis.performance?.mark?.(name);

const isDocument = (v) => !!v && typeof v === 'object' && Array.isArray(v.projects);
const isProject = (p) => !!p && typeof p === 'object' && !Array.isArray(p);

// The archive root the records live in; the default one when none is stored yet.
async function recordRoot() {
  if (!T.on) return '';
  if (archiveRoot) return archiveRoot;
  try {
    return (await T.invoke('default_root')) || '';
  } catch {
    return '';
  }
}

// Puts the stored document in place; when the store holds none that is usable,
// the copy in the archive root, else the sample (`build` makes it).
// `reading`: the store's read when it was started earlier ({ doc } or { error },
// see early_read.js). The archive root's record is asked for meanwhile: neither
// waits for the other.
export async function loadWorkspace(build = defaultState, reading = null) {
  const rootRecord = recordRoot().then(async (root) => ({ root, head: root ? await rootInfo(root) : null }));
  let stored;
  let readFailed = false;
  try {
    if (!reading) stored = await loadState();
    else {
      const read = await reading;
      if ('error' in read) throw read.error;
      stored = read.doc;
    }
  } catch {
    // The store holds something we could not read: never write over it.
    readFailed = true;
    blockSaves();
  }
  mark('store-read');
  const usable = !readFailed && isDocument(stored) && stored.projects.some(isProject);
  const { root, head } = await rootRecord;
  mark('root-known');
  const fromRoot = root ? await bootFromRoot(root, usable, head) : null;
  mark('root-read');
  if (fromRoot === true) {
    warmUp(activeProject());
    return;
  }
  // The sample stands in, and is not saved, over a store or a root copy that
  // could not be read: the next start tries them again.
  if (readFailed || fromRoot === 'unreadable') {
    useSample(build, { save: false });
    return;
  }
  if (isDocument(stored)) {
    // Values no view can read are left out of what is drawn; the document as
    // it was is kept in the root before anything is written over it.
    const unreadable = unreadableCount(stored);
    const original = unreadable ? structuredClone(stored) : null;
    const doc = migrate(stored);
    if (!doc.activeId && doc.projects.length) doc.activeId = doc.projects[0].id;
    setState(doc);
    revealWorkspace();
    render();
    mark('first-render');
    warmUp(activeProject());
    if (unreadable) await keepUnreadableStored(original, unreadable, root);
    if (!doc.projects.length) await useSample(build, { save: true });
    if (typeof fromRoot === 'function') fromRoot();
    // The program ended between the store's save and the root's: the record
    // beside the data gets it now, not with the next change.
    else if (root && rootSaveDue(root)) persist();
    return;
  }
  await useSample(build, { save: true });
  warmUp(activeProject());
}

// `reading`: the store's read, started before the page's modules evaluated.
export async function boot(reading = null) {
  if (T.on) {
    for (const id of ['btnLang', 'btnTheme', 'btnManual']) {
      const el = document.getElementById(id);
      if (el) el.hidden = true;
    }
    setupDesktop();
  }
  mark('boot');
  // Audit entries go to the journal beside the record from the first one on.
  void startAuditOutbox(workspaceShown);
  // The first drawing's images ask the host for their small copies, and the
  // search its keys, once the workspace is on screen.
  holdRequestsUntil(workspaceShown);
  holdSearchWarmUntil(workspaceShown);
  try {
    bind();
    drawRecordLine();
    await loadWorkspace(defaultState, reading);
  } catch (e) {
    revealWorkspace();
    markShown();
    throw e;
  }
  hideBoot();
  announceReady();
  watchRoot();
  workspaceShown.then(releaseLastRead);
  // What batches of an earlier run copied without their records being saved
  // becomes records now; a drop meanwhile waits for it.
  queueBatch(async () => {
    await workspaceShown;
    const root = await recordRoot();
    if (root) await takeUpInterrupted(root);
  });
  // What an interrupted run left goes once the user sees the workspace.
  if (T.on) workspaceShown.then(() => clearLeftovers());
  // Signatures made offline get their time stamps now and every few minutes.
  if (T.on) workspaceShown.then(() => keepStamping());
  // Who the versions of this run's changes are by.
  workspaceShown.then(() => learnAuthor());
}

// Settles once the first frame with the workspace is on screen (or the boot has
// failed): what can wait until the user sees the workspace waits for this.
let markShown;
export const workspaceShown = new Promise((resolve) => {
  markShown = resolve;
});

// Once the first frame with the workspace in it is on screen: a mark in the
// page's timeline and a console line, which start-up measurements wait for.
function announceReady() {
  if (typeof requestAnimationFrame !== 'function') {
    markShown();
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(() => {
    performance.mark?.('workspace-ready');
    console.info('Pellum Lab: workspace ready');
    markShown();
  }));
}
