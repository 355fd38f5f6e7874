// A minimal asynchronous IndexedDB stand-in: enough of open / transaction / get /
// getAll / getAllKeys / put / delete for the page's store, with switches that
// make reads or writes fail. A transaction is all or nothing, as in the real
// one: its writes land together when it completes, and none of them when a put
// fails (`failPut`, or `failPutKey(key)` for one record: an interruption half way).

import { assembleDocument } from '../../../web/app/src/store/doc_parts.js';

// Taken at load, so that a test that mocks the timers does not stop the store.
const realSetTimeout = globalThis.setTimeout;

export function createFakeIDB() {
  const stores = new Map();
  // `turns` counts the turns transactions ran in; `onTurn(n)`, when set, is called
  // before each (n from 1 per transaction), between the requests of a write.
  const ctl = { failGet: false, failPut: false, failPutKey: null, writes: [], deletes: [], commits: 0, turns: 0, onTurn: null, stores };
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
      // Between the turns that run its requests a transaction takes new ones
      // only from their callbacks, as the real one does; its first requests come
      // from the code that opened it.
      let inactive = false;
      let turns = 0;
      const tx = { mode };
      const abort = () => {
        if (done) return;
        aborted = true;
        done = true;
        tx.onerror?.({ preventDefault() {} });
        tx.onabort?.();
      };
      tx.abort = () => {
        if (done) throw new Error('InvalidStateError');
        abort();
      };
      // Each turn runs the requests made before it; requests made in their
      // callbacks run in the next turn, so other work of the page can run
      // between them. The writes land when a turn leaves nothing to run.
      const run = () => {
        if (aborted) return;
        turns += 1;
        ctl.turns += 1;
        ctl.onTurn?.(turns);
        inactive = false;
        const turn = queue.splice(0);
        for (const job of turn) {
          if (aborted) return;
          job();
        }
        if (aborted) return;
        if (queue.length) {
          inactive = true;
          later(run);
          return;
        }
        done = true;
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
        if (done || inactive) throw new Error('TransactionInactiveError');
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
          return request((req) => {
            if (ctl.failPut || ctl.failPutKey?.(key)) { abort(); return; }
            work(name).set(key, copy);
            log.push({ store: name, key, value: copy });
            req.onsuccess?.();
          });
        },
        delete(key) {
          return request((req) => {
            work(name).delete(key);
            log.push({ store: name, key, deleted: true });
            req.onsuccess?.();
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
