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
