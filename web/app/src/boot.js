// From the boot screen to the first drawn workspace.

import { T } from './host.js';
import { setupDesktop, labMenu } from './desktop.js';
import { bind } from './input.js';
import { importPaths } from './intake.js';
import { state, ui, setState, migrate, activeProject } from './model.js';
import { defaultState } from './sample.js';
import { loadState, persist, flush, blockSaves, warmUp } from './store.js';
import { render, renderSidebar, renderTopbar, renderView, drawUntil, listComplete } from './views.js';

export function hideBoot() {
  const el = document.getElementById('boot');
  if (!el) return;
  setTimeout(() => {
    el.classList.add('is-out');
    setTimeout(() => el.remove(), 420);
  }, 320);
}

async function useSample(build, { save }) {
  setState(await build());
  if (save) persist();
  render();
}

// Puts the stored document (or the sample) in place; `build` makes the sample.
export async function loadWorkspace(build = defaultState) {
  let stored;
  try {
    stored = await loadState();
  } catch {
    // The store holds something we could not read: show the sample but never
    // write it over the unread document.
    blockSaves();
    useSample(build, { save: false });
    return;
  }
  if (stored && typeof stored === 'object' && 'projects' in stored && Array.isArray(stored.projects)) {
    const doc = migrate(stored);
    if (!doc.activeId && doc.projects.length) doc.activeId = doc.projects[0].id;
    setState(doc);
    render();
    warmUp(activeProject());
    if (!doc.projects.length) await useSample(build, { save: true });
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
  bind();
  await loadWorkspace();
  hideBoot();
}

// The native menu forwards the items it does not handle itself.
window.labMenu = labMenu;

// The host calls this when the user confirms quitting, and waits briefly for it.
window.labFlush = flush;

// A handle for the automation tests and the benchmark scripts.
window.pellumLab = {
  get state() { return state; },
  ui,
  render,
  renderSidebar,
  renderTopbar,
  renderView,
  drawUntil,
  listComplete,
  persist,
  flush,
  importPaths,
};
