// The handle the automation tests and the benchmark scripts drive the page
// through; published only in a web view that WebDriver drives (page_entry.js).

import { pellumChat } from '../chat/chat.js';
import { T } from '../platform/host.js';
import { importPaths } from '../archive/intake.js';
import { state, ui, archiveRoot, setArchiveRoot } from '../model/model.js';
import { persist, flush } from '../store/store.js';
import { render, renderSidebar, renderTopbar, renderView, drawUntil, listComplete } from '../views/views.js';
import { openHistory, stopWatchingRoot, takeNewerFromRoot } from '../workspace/record_dialogs.js';

export function testHandle() {
  return {
    get state() { return state; },
    ui,
    // The archive root as the page holds it; setting it changes where files
    // and records go without remembering the choice.
    get root() { return archiveRoot; },
    set root(root) { setArchiveRoot(root); },
    // The page's host wrapper: a test replaces `invoke` on it to watch calls.
    T,
    render,
    renderSidebar,
    renderTopbar,
    renderView,
    drawUntil,
    listComplete,
    persist,
    flush,
    importPaths,
    openHistory,
    // The look at the root for another installation's newer save, which the
    // page otherwise makes every few seconds and when its window is focused.
    takeNewerFromRoot,
    stopWatchingRoot,
    chat: pellumChat,
  };
}
