// store/ — the document kept: in the web view's profile (this module, with
// the parts of doc_parts.js and the compact files of stored_files.js, read early
// by early_read.js) and as the record beside the data in the archive root
// (workspace_copy.js, written by the host; the protocol is in HACKING.md; the
// questions it leads to are workspace/record_dialogs.js's), and
// the thumbnails of archived images (thumbs.js).
//
// Persistence inside the web view's profile: the workspace document in the
// "kv" store, split into parts (doc_parts.js; with a settings-store fallback
// copy), and the contents of files kept in the page in the "blobs" store.
// Nothing here ever reports to the user.

import { T, handedOver } from '../platform/host.js';
import { state, noteChange, archiveRoot } from '../model/model.js';
import { redrawSoon } from '../platform/redraw.js';
import { archivedThumbURL } from './thumbs.js';
import { documentText, prepareSend, forgetSentParts, noteLocalSave, noteUnsentChange, recordsWritten } from './workspace_copy.js';
import {
  Changes, INDEX_KEY, MissingPartError, UnreadablePartError, assembleDocument, isExperimentKey, isPartKey, keepShells, splitDocumentInSlices,
} from './doc_parts.js';
import { storedExperiment } from './stored_files.js';
import { Slice } from '../platform/time_slices.js';

export const DB_NAME = 'pellum-lab';
export const STATE_KEY = 'pellum-lab:state';
export const SAVE_DELAY_MS = 200;
// Written with every save that is also sent to the archive root, removed once
// the root has it: { root, run, seq }. Found at a start, it says the store
// holds a save the record beside the data may lack.
export const ROOT_DUE_KEY = 'pellum-lab:root-due';

export const memBlobs = new Map();
export const thumbCache = new Map();

let dbPromise = null;

export const STORE_NAMES = ['kv', 'blobs'];

// The open and the first read of every record, started by the page's head
// (index.html) before the scripts loaded; taken once.
let earlyRead = null;

function takeEarlyRead() {
  const early = handedOver('read');
  if (!early || typeof early.then !== 'function') return;
  earlyRead = Promise.resolve(early).catch(() => ({ db: null }));
  dbPromise = earlyRead.then((r) => r?.db || null);
}

export function openDB() {
  if (dbPromise) return dbPromise;
  takeEarlyRead();
  if (dbPromise) return dbPromise;
  dbPromise = new Promise((resolve) => {
    try {
      const factory = globalThis.indexedDB;
      if (!factory) return resolve(null);
      const req = factory.open(DB_NAME, 1);
      req.onupgradeneeded = () => {
        const db = req.result;
        for (const name of STORE_NAMES) {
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

// The database's process can keep the memory of the last read it answered
// (after the start's read, every stored record: some 1.7 MB for a workspace of
// a few thousand files) until another transaction runs; one read of a key never
// stored, once the workspace is on screen, lets that go.
const NEVER_STORED = 'pellum-lab:release-probe';
export async function releaseLastRead() {
  await idbRead('kv', NEVER_STORED);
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
// The part keys the store holds (see doc_parts.js), known from the last read or
// write; and whether the old single document ("state") is still there.
let storedParts = new Set();
let singleDocumentStored = false;
// What the store holds of each project's shell, as written by this page.
let storedShells = new WeakMap();
const changes = new Changes();

// Marks what changed and saves soon. `touched`: the document itself (its own
// fields: active project, audit), projects (all of their contents) or
// experiments; with no argument, or an unknown one, everything. Projects and
// experiments that are new or gone are found by the save itself.
export function persist(...touched) {
  noteChange();
  noteUnsentChange();
  changes.mark(...touched);
  rootCopyDue = true;
  schedule();
}

// For a document that has just come from the archive root: it is stored in the
// page but not sent back.
export function persistLocally() {
  noteChange();
  changes.markAll();
  schedule();
}

function schedule() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, SAVE_DELAY_MS);
}

// ---- what the archive root has of the saves ----------------------------------------

// This page's run, and its count of saves sent to the root.
const RUN = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
let rootSaves = 0;
// The marker the start found: a save of an earlier run the root may lack.
let rootDueAtLoad = null;
// The marker this run last stored, until a save written in the root clears it.
let dueStored = null;
let clearing = Promise.resolve();
let rootWaiters = [];

// Whether the store, as the start read it, holds a save that did not reach
// `root` (the program ended in between).
export function rootSaveDue(root) {
  return !!rootDueAtLoad && typeof rootDueAtLoad === 'object' && rootDueAtLoad.root === root;
}

// Settles once a save made after this call is written in `root`'s record
// beside the data. A save that becomes a conflict file, or fails, does not
// count; the next one may.
export function whenSavedToRoot(root) {
  return new Promise((resolve) => {
    rootWaiters.push({ root, after: rootSaves, resolve });
  });
}

function rootWritten(root, seq) {
  const done = rootWaiters.filter((w) => w.root === root && w.after < seq);
  rootWaiters = rootWaiters.filter((w) => !done.includes(w));
  for (const w of done) w.resolve();
  // The marker goes unless a later save put its own. A marker of an earlier
  // run goes with any save of this one: each run's first send is the whole
  // document, which holds what that run stored.
  const earlier = rootDueAtLoad?.root === root;
  const mine = !!dueStored && dueStored.root === root && dueStored.seq <= seq;
  if (!earlier && !mine) return;
  if (earlier) rootDueAtLoad = null;
  if (mine) dueStored = null;
  clearing = clearing.then(() => idbWrite('kv', (os) => {
    const req = os.get(ROOT_DUE_KEY);
    req.onsuccess = () => {
      const due = req.result;
      if (due && due.root === root && (due.run !== RUN || due.seq <= seq)) os.delete(ROOT_DUE_KEY);
    };
  }));
}

// The marks are taken when the timer fires, not when persist was called, so one
// write carries every change of a burst. Which parts go where is settled now;
// the local records are put (and cloned) and the root's text is made once the
// writes before them are done, each in slices, so they may carry a change made
// meanwhile, which the next save writes again. A save is done when its records
// are stored and its text is posted; the host's answer comes later.
function saveNow() {
  saveTimer = null;
  const toRoot = rootCopyDue;
  rootCopyDue = false;
  const touched = changes.take();
  const doc = state;
  let sendToRoot = null;
  let due = null;
  if (toRoot) {
    sendToRoot = prepareSend(doc, touched);
    if (T.on && archiveRoot) {
      rootSaves += 1;
      due = { root: archiveRoot, run: RUN, seq: rootSaves };
    }
  } else forgetSentParts();
  lastWrite = lastWrite.then(async () => {
    // After a failed read the local store is left alone (see blockSaves); the
    // archive root keeps its own generations, so it still gets the document.
    if (!savesBlocked) {
      if (await writeState(doc, touched, due)) noteLocalSave();
    }
    if (!sendToRoot) return;
    const sent = await sendToRoot();
    if (due) {
      Promise.resolve(sent?.reply).then((reply) => {
        if (reply?.state === 'written') rootWritten(due.root, due.seq);
      }, () => {});
    }
  });
  return lastWrite;
}

// One transaction: the index, the shells and the changed parts are put and the
// parts the document no longer has are deleted together, so the store never
// holds a mix the index does not describe. Each put clones its record on the
// page thread, so a large save is made in slices: the next slice goes from
// the last request's callback, which keeps the transaction open, and the page
// handles input and paints between slices. The index goes last, with the mark
// of a save due in the archive root (`due`) when there is one.
async function writeParts(doc, touched, due = null) {
  const db = await openDB();
  if (!db) return false;
  const split = await splitDocumentInSlices(doc, { stored: storedParts, touched: singleDocumentStored ? null : touched, held: storedShells });
  const { puts, deletes, keys } = split;
  const ops = [];
  for (const key of deletes) ops.push([key]);
  if (singleDocumentStored) ops.push(['state']);
  const index = puts.get(INDEX_KEY);
  puts.delete(INDEX_KEY);
  for (const entry of puts) ops.push(entry);
  if (due) ops.push([ROOT_DUE_KEY, due]);
  ops.push([INDEX_KEY, index]);
  const ok = await new Promise((resolve) => {
    let tx = null;
    const fail = () => {
      try {
        tx?.abort();
      } catch {
        // already finished: its own handlers answer
      }
      resolve(false);
    };
    try {
      tx = db.transaction('kv', 'readwrite');
      tx.oncomplete = () => resolve(true);
      tx.onerror = (ev) => {
        ev?.preventDefault?.();
        resolve(false);
      };
      tx.onabort = () => resolve(false);
      const os = tx.objectStore('kv');
      let next = 0;
      const putSlice = () => {
        try {
          const slice = new Slice();
          let last = null;
          while (next < ops.length) {
            const [key, value] = ops[next];
            next += 1;
            // An experiment is stored with its files in their compact form
            // (stored_files.js); a read gives the same records back.
            if (ops[next - 1].length === 1) last = os.delete(key);
            else last = os.put(isExperimentKey(key) ? storedExperiment(value) : value, key);
            if (slice.due) break;
          }
          if (next < ops.length) last.onsuccess = putSlice;
        } catch {
          fail();
        }
      };
      putSlice();
    } catch {
      fail();
    }
  });
  if (ok) {
    keepShells(storedShells, split);
    storedParts = keys;
    singleDocumentStored = false;
    if (due) dueStored = due;
  }
  return ok;
}

async function writeState(doc, touched, due) {
  if (await writeParts(doc, touched, due)) return true;
  // The database missed these changes: its next write carries them again.
  changes.giveBack(touched);
  try {
    // The text is made in slices, like the root's; what changes meanwhile is
    // marked, and the next save writes it again.
    const pieces = [];
    pieces.push(await documentText(doc, (piece) => pieces.push(piece)));
    globalThis.localStorage?.setItem(STATE_KEY, pieces.join(''));
    return true;
  } catch {
    // a full or missing settings store: the change lives until the page closes
    return false;
  }
}

// Writes a save that is still waiting at once; settles when every started save
// has been written (and the store knows the root has it). Called by the host
// before the program exits.
export function flush() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveNow();
  }
  return lastWrite.then(recordsWritten, () => undefined).then(() => clearing).then(() => undefined, () => undefined);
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

// Every record of the "kv" store in one read, so the index and its parts come
// from one moment; null when there is no database.
async function readAllRecords() {
  const db = await openDB();
  if (!db) return null;
  if (earlyRead) {
    const early = await earlyRead;
    earlyRead = null;
    if (early.failed) throw new StoreReadError('kv read failed');
    if (early.keys) return new Map(early.keys.map((k, i) => [k, early.values[i]]));
  }
  return new Promise((resolve, reject) => {
    try {
      const os = db.transaction('kv', 'readonly').objectStore('kv');
      const keysReq = os.getAllKeys();
      const valuesReq = os.getAll();
      const fail = (ev) => {
        ev?.preventDefault?.();
        reject(new StoreReadError('kv read failed'));
      };
      keysReq.onerror = fail;
      valuesReq.onerror = fail;
      valuesReq.onsuccess = () => {
        const keys = keysReq.result || [];
        const values = valuesReq.result || [];
        resolve(new Map(keys.map((k, i) => [k, values[i]])));
      };
    } catch {
      reject(new StoreReadError('kv read failed'));
    }
  });
}

function readFallbackCopy() {
  try {
    const text = globalThis.localStorage?.getItem(STATE_KEY);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

// Stores a document read in the old single shape as parts; the old copy goes in
// the same transaction (the database's) or only after it (the settings
// store's), so a failure half way leaves it readable and the next start
// migrates again.
async function migrateSingleDocument(doc, fromFallback) {
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.projects)) return;
  if (await writeParts(doc, null)) {
    changes.take();
    if (fromFallback) removeFallbackCopy();
  } else {
    changes.markAll();
  }
}

// The stored document or null; rejects with StoreReadError when the local
// database exists but could not be read, or its index names a part it lacks.
// A document still in the old single shape is read and stored as parts.
export async function loadState() {
  const records = await readAllRecords();
  if (records) {
    storedParts = new Set([...records.keys()].filter(isPartKey));
    rootDueAtLoad = records.get(ROOT_DUE_KEY) ?? null;
    storedShells = new WeakMap();
    singleDocumentStored = records.has('state');
    const single = records.get('state');
    // The old shape is only ever written by an older program, so it is newer
    // than any parts beside it.
    if (single != null) {
      await migrateSingleDocument(single, false);
      return single;
    }
    let doc;
    try {
      doc = assembleDocument(records);
    } catch (e) {
      if (e instanceof MissingPartError) throw new StoreReadError(`kv part missing: ${e.message}`);
      if (e instanceof UnreadablePartError) throw new StoreReadError(`kv part unreadable: ${e.message}`);
      throw e;
    }
    if (doc) {
      changes.take();
      return doc;
    }
  }
  const fallback = readFallbackCopy();
  if (fallback && records) await migrateSingleDocument(fallback, true);
  return fallback;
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
    redrawSoon();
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
