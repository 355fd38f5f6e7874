// app/ — the top: the start (this module, then boot.js from the boot screen to
// the first drawn workspace, with the sample workspace of sample.js), the
// bindings of the page's controls (input.js), the menu items and drops the
// desktop forwards (desktop.js), the entry the host calls (page_entry.js) and
// the handle the automation tests drive (test_handle.js). Only this folder
// puts the features together; nothing imports from it.
//
// First: starts reading the stored workspace before the other modules evaluate.
import { storedWorkspace } from '../store/early_read.js';
import { boot, workspaceShown } from './boot.js';
import { installChat } from '../chat/chat.js';
import { installEntry } from './page_entry.js';
import { installUpdateUi } from '../update/update_ui.js';

installUpdateUi();
installChat(workspaceShown);
installEntry();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => boot(storedWorkspace));
else boot(storedWorkspace);
