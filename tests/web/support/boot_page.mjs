// The page's start as the boot tests see it: a fake local store and settings
// store in place before the boot, model and store modules load, and a small
// sample workspace to fall back on.
import { createFakeIDB, createLocalStorage } from './fake-idb.mjs';

export const idb = createFakeIDB();
globalThis.indexedDB = idb.factory;
globalThis.localStorage = createLocalStorage();
globalThis.window = globalThis;

export const { loadWorkspace } = await import('../../../web/app/src/app/boot.js');
export const model = await import('../../../web/app/src/model/model.js');
export const store = await import('../../../web/app/src/store/store.js');

export const sample = async () => ({ v: 1, activeId: 'p_sample', projects: [{ id: 'p_sample', code: 'TR-2026-013', name: '转染条件优化', experiments: [] }] });
