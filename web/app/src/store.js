// Persistence inside the web view's profile: the workspace document in the
// "kv" store (with a settings-store fallback copy) and the contents of files
// kept in the page in the "blobs" store. Nothing here ever reports to the user.

import { state } from './model.js';
import { rerenderSoon } from './views.js';
import { archivedThumbURL } from './thumbs.js';
import { sendRecord, noteLocalSave, recordsWritten } from './workspace_copy.js';

export const DB_NAME = 'pellum-lab';
export const STATE_KEY = 'pellum-lab:state';
export const SAVE_DELAY_MS = 200;

export const memBlobs = new Map();
export const thumbCache = new Map();

let dbPromise = null;

export function openDB() {
  if (dbPromise) return dbPromise;
  dbPromise = new Promise((resolve) => {
    try {
      const factory = globalThis.indexedDB;
      if (!factory) return resolve(null);
      const req = factory.open(DB_NAME, 1);
      req.onupgradeneeded = () => {
        const db = req.result;
        for (const name of ['kv', 'blobs']) {
          if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
        }
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => resolve(null);
      req.onblocked = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  return dbPromise;
}

// A read that tells "nothing stored" (failed: false, value: null) from "the read
// itself failed" (failed: true). Without a database there is nothing stored.
export async function idbRead(store, key) {
  const db = await openDB();
  if (!db) return { failed: false, value: null };
  return new Promise((resolve) => {
    try {
      const req = db.transaction(store, 'readonly').objectStore(store).get(key);
      req.onsuccess = () => resolve({ failed: false, value: req.result ?? null });
      req.onerror = (ev) => {
        ev?.preventDefault?.();
        resolve({ failed: true, value: null });
      };
    } catch {
      resolve({ failed: true, value: null });
    }
  });
}

export async function idbGet(store, key) {
  return (await idbRead(store, key)).value;
}

function idbWrite(store, apply) {
  return openDB().then((db) => {
    if (!db) return false;
    return new Promise((resolve) => {
      try {
        const tx = db.transaction(store, 'readwrite');
        tx.oncomplete = () => resolve(true);
        tx.onerror = (ev) => {
          ev?.preventDefault?.();
          resolve(false);
        };
        tx.onabort = () => resolve(false);
        apply(tx.objectStore(store));
      } catch {
        resolve(false);
      }
    });
  });
}

export function idbPut(store, key, value) {
  return idbWrite(store, (os) => os.put(value, key));
}

export function idbDel(store, key) {
  return idbWrite(store, (os) => os.delete(key));
}

// ---- the document -----------------------------------------------------------

let saveTimer = null;
let lastWrite = Promise.resolve();
let savesBlocked = false;
let rootCopyDue = false;

// The one place that turns the document into what is stored: the text goes to
// the archive root, the copy (read back from the text) into the local store.
export function serializeDocument(doc) {
  const text = JSON.stringify(doc);
  return { text, copy: JSON.parse(text) };
}

export function persist() {
  rootCopyDue = true;
  schedule();
}

// For a document that has just come from the archive root: it is stored in the
// page but not sent back.
export function persistLocally() {
  schedule();
}

function schedule() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, SAVE_DELAY_MS);
}

// The copy is taken when the timer fires, not when persist was called, so one
// write carries every change of a burst.
function saveNow() {
  saveTimer = null;
  const toRoot = rootCopyDue;
  rootCopyDue = false;
  let doc;
  try {
    doc = serializeDocument(state);
  } catch {
    return lastWrite;
  }
  lastWrite = lastWrite.then(async () => {
    // After a failed read the local store is left alone (see blockSaves); the
    // archive root keeps its own generations, so it still gets the document.
    if (!savesBlocked && await writeState(doc.copy)) noteLocalSave();
    if (toRoot) sendRecord(doc.text);
  });
  return lastWrite;
}

async function writeState(copy) {
  if (await idbPut('kv', 'state', copy)) return true;
  try {
    globalThis.localStorage?.setItem(STATE_KEY, JSON.stringify(copy));
    return true;
  } catch {
    // a full or missing settings store: the change lives until the page closes
    return false;
  }
}

// Writes a save that is still waiting at once; settles when every started save
// has been written. Called by the host before the program exits.
export function flush() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveNow();
  }
  return lastWrite.then(recordsWritten, () => undefined).then(() => undefined, () => undefined);
}

// After a failed read nothing may be written into the local store over the
// document that could not be read; the next start will try again.
export function blockSaves() {
  savesBlocked = true;
}

export function savesAreBlocked() {
  return savesBlocked;
}

export class StoreReadError extends Error {}

// The stored document or null; rejects with StoreReadError when the local
// database exists but could not be read.
export async function loadState() {
  const r = await idbRead('kv', 'state');
  if (r.failed) throw new StoreReadError('kv read failed');
  if (r.value != null) return r.value;
  try {
    const text = globalThis.localStorage?.getItem(STATE_KEY);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

export function removeFallbackCopy() {
  try {
    globalThis.localStorage?.removeItem(STATE_KEY);
  } catch {
    // nothing to remove
  }
}

// ---- file contents kept in the page -------------------------------------------

export function putBlob(id, blob) {
  memBlobs.set(id, blob);
  idbPut('blobs', id, blob);
}

export async function getBlob(id) {
  if (memBlobs.has(id)) return memBlobs.get(id);
  const blob = await idbGet('blobs', id);
  if (blob) memBlobs.set(id, blob);
  return blob || null;
}

export function delBlob(id) {
  memBlobs.delete(id);
  return idbDel('blobs', id);
}

export function thumbURL(file) {
  if (file.cat !== 'img') return '';
  if (thumbCache.has(file.id)) return thumbCache.get(file.id);
  if (file.path) return archivedThumbURL(file);
  const blob = memBlobs.get(file.id);
  if (blob) {
    const url = URL.createObjectURL(blob);
    thumbCache.set(file.id, url);
    return url;
  }
  getBlob(file.id).then((found) => {
    if (!found || thumbCache.has(file.id)) return;
    thumbCache.set(file.id, URL.createObjectURL(found));
    rerenderSoon();
  });
  return '';
}

// Reads the contents of the project's page-kept images so that the next redraw
// finds them in memory.
export function warmUp(project) {
  const reads = [];
  for (const e of project?.experiments || []) {
    for (const f of e.files || []) {
      if (f.cat === 'img' && !f.path) reads.push(getBlob(f.id));
    }
  }
  return Promise.all(reads);
}
