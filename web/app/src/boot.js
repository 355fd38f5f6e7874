// From the boot screen to the first drawn workspace.

import { T } from './host.js';
import { setupDesktop } from './desktop.js';
import { bind } from './input.js';
import { setState, migrate, activeProject, archiveRoot } from './model.js';
import { defaultState } from './sample.js';
import { loadState, persist, persistLocally, flush, blockSaves, warmUp } from './store.js';
import { render } from './views.js';
import { bootFromRoot, connectStore, drawRecordLine } from './workspace_copy.js';

connectStore({ persist, persistLocally, render, flush });

// The workspace takes input as soon as it is drawn: the boot screen stops
// catching the pointer at once and only fades above it, then goes.
export const BOOT_FADE_MS = 200;

export function hideBoot() {
  const el = document.getElementById('boot');
  if (!el) return;
  el.classList.add('is-out');
  el.setAttribute('aria-hidden', 'true');
  const remove = () => el.remove();
  el.addEventListener('transitionend', remove, { once: true });
  setTimeout(remove, BOOT_FADE_MS + 50);
}

async function useSample(build, { save }) {
  setState(await build());
  if (save) persist();
  render();
}

// Named points of the start in the page's timeline, for start-up traces.
const mark = (name) => globalThis.performance?.mark?.(name);

const isDocument = (v) => !!v && typeof v === 'object' && Array.isArray(v.projects);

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
export async function loadWorkspace(build = defaultState) {
  let stored;
  let readFailed = false;
  try {
    stored = await loadState();
  } catch {
    // The store holds something we could not read: never write over it.
    readFailed = true;
    blockSaves();
  }
  mark('store-read');
  const usable = !readFailed && isDocument(stored) && stored.projects.length > 0;
  const root = await recordRoot();
  mark('root-known');
  const fromRoot = root ? await bootFromRoot(root, usable) : null;
  mark('root-read');
  if (fromRoot === true) {
    warmUp(activeProject());
    return;
  }
  if (readFailed) {
    useSample(build, { save: false });
    return;
  }
  if (isDocument(stored)) {
    const doc = migrate(stored);
    if (!doc.activeId && doc.projects.length) doc.activeId = doc.projects[0].id;
    setState(doc);
    render();
    mark('first-render');
    warmUp(activeProject());
    if (!doc.projects.length) await useSample(build, { save: true });
    if (typeof fromRoot === 'function') fromRoot();
    return;
  }
  await useSample(build, { save: true });
  warmUp(activeProject());
}

export async function boot() {
  if (T.on) {
    for (const id of ['btnLang', 'btnTheme', 'btnManual']) {
      const el = document.getElementById(id);
      if (el) el.hidden = true;
    }
    setupDesktop();
  }
  mark('boot');
  bind();
  drawRecordLine();
  await loadWorkspace();
  hideBoot();
  announceReady();
}

// Once the first frame with the workspace in it is on screen: a mark in the
// page's timeline and a console line, which start-up measurements wait for.
function announceReady() {
  if (typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    performance.mark?.('workspace-ready');
    console.info('Pellum Lab: workspace ready');
  }));
}
