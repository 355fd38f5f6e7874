import { boot } from './boot.js';
import { installChat } from './chat.js';
import { installEntry } from './page_entry.js';
import { installUpdateUi } from './update_ui.js';

installUpdateUi();
installChat();
installEntry();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => boot());
else boot();
