import { T } from './host.js';
import { boot } from './boot.js';

window.T = T;

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => boot());
else boot();
