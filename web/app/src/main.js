import { T } from './host.js';
import { boot } from './boot.js';
import { installUpdateUi } from './update_ui.js';

window.T = T;
installUpdateUi();

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => boot());
else boot();
