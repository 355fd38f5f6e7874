// First: starts reading the stored workspace before the other modules evaluate.
import { storedWorkspace } from './early_read.js';
import { T } from './host.js';
import { boot, workspaceShown } from './boot.js';
import { installChat } from './chat.js';
import { installJobEvents } from './job_notice.js';
import { installUpdateUi } from './update_ui.js';

window.T = T;
installUpdateUi();
installChat(workspaceShown);
installJobEvents();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => boot(storedWorkspace));
else boot(storedWorkspace);
