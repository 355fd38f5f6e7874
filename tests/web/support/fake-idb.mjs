// A minimal asynchronous IndexedDB stand-in: enough of open / transaction / get /
// getAll / getAllKeys / put / delete for the page's store, with switches that
// make reads or writes fail. A transaction is all or nothing, as in the real
// one: its writes land together when it completes, and none of them when a put
// fails (`failPut`, or `failPutKey(key)` for one record: an interruption half way).

import { assembleDocument } from '../../../web/app/src/doc_parts.js';

// Taken at load, so that a test that mocks the timers does not stop the store.
const realSetTimeout = globalThis.setTimeout;

export function createFakeIDB() {
  const stores = new Map();
  const ctl = { failGet: false, failPut: false, failPutKey: null, writes: [], deletes: [], commits: 0, stores };
  const later = (fn) => realSetTimeout(fn, 1);
  const db = {
    objectStoreNames: { contains: (n) => stores.has(n) },
    createObjectStore: (n) => { stores.set(n, new Map()); },
    transaction(names, mode) {
      const list = Array.isArray(names) ? names : [names];
      for (const n of list) if (!stores.has(n)) throw new Error(`no store ${n}`);
      const staged = new Map();
      const view = (n) => staged.get(n) || stores.get(n);
      const work = (n) => {
        if (!staged.has(n)) staged.set(n, new Map(stores.get(n)));
        return staged.get(n);
      };
      const queue = [];
      const log = [];
      let scheduled = false;
      let done = false;
      let aborted = false;
      const tx = { mode };
      const abort = () => {
        aborted = true;
        tx.onerror?.({ preventDefault() {} });
        tx.onabort?.();
      };
      const run = () => {
        while (queue.length && !aborted) queue.shift()();
        done = true;
        if (aborted) return;
        for (const [n, m] of staged) {
          const data = stores.get(n);
          data.clear();
          for (const [k, v] of m) data.set(k, v);
        }
        for (const entry of log) (entry.deleted ? ctl.deletes : ctl.writes).push(entry);
        if (log.length) ctl.commits += 1;
        tx.oncomplete?.();
      };
      const request = (job) => {
        if (done) throw new Error('TransactionInactiveError');
        const req = {};
        queue.push(() => job(req));
        if (!scheduled) {
          scheduled = true;
          later(run);
        }
        return req;
      };
      const sortedKeys = (n) => [...view(n).keys()].sort();
      tx.objectStore = (name = list[0]) => ({
        get(key) {
          return request((req) => {
            if (ctl.failGet) req.onerror?.({ preventDefault() {} });
            else { req.result = view(name).has(key) ? structuredClone(view(name).get(key)) : undefined; req.onsuccess?.(); }
          });
        },
        getAllKeys() {
          return request((req) => {
            if (ctl.failGet) req.onerror?.({ preventDefault() {} });
            else { req.result = sortedKeys(name); req.onsuccess?.(); }
          });
        },
        getAll() {
          return request((req) => {
            if (ctl.failGet) req.onerror?.({ preventDefault() {} });
            else { req.result = sortedKeys(name).map((k) => structuredClone(view(name).get(k))); req.onsuccess?.(); }
          });
        },
        put(value, key) {
          // Cloned at the call, as the real store does.
          const copy = structuredClone(value);
          return request(() => {
            if (ctl.failPut || ctl.failPutKey?.(key)) { abort(); return; }
            work(name).set(key, copy);
            log.push({ store: name, key, value: copy });
          });
        },
        delete(key) {
          return request(() => {
            work(name).delete(key);
            log.push({ store: name, key, deleted: true });
          });
        },
      });
      return tx;
    },
  };
  ctl.factory = {
    open() {
      const req = {};
      later(() => { req.result = db; if (!stores.size) req.onupgradeneeded?.(); req.onsuccess?.(); });
      return req;
    },
  };
  return ctl;
}

export function createLocalStorage() {
  const m = new Map();
  return {
    map: m,
    full: false,
    getItem(k) { return m.has(k) ? m.get(k) : null; },
    setItem(k, v) { if (this.full) throw new Error('QuotaExceededError'); m.set(k, String(v)); },
    removeItem(k) { m.delete(k); },
  };
}

// The document the fake store holds, put together from its parts as a start would.
export function storedDocument(ctl) {
  return assembleDocument(ctl.stores.get('kv') || new Map());
}
