// A minimal asynchronous IndexedDB stand-in: enough of open / transaction / get /
// put / delete for the page's store, with switches that make reads or writes fail.

export function createFakeIDB() {
  const stores = new Map();
  const ctl = { failGet: false, failPut: false, writes: [], stores };
  const later = (fn) => setTimeout(fn, 1);
  const db = {
    objectStoreNames: { contains: (n) => stores.has(n) },
    createObjectStore: (n) => { stores.set(n, new Map()); },
    transaction(name, mode) {
      if (!stores.has(name)) throw new Error(`no store ${name}`);
      const data = stores.get(name);
      const tx = { mode };
      tx.objectStore = () => ({
        get(key) {
          const req = {};
          later(() => {
            if (ctl.failGet) req.onerror?.({ preventDefault() {} });
            else { req.result = data.has(key) ? structuredClone(data.get(key)) : undefined; req.onsuccess?.(); }
          });
          return req;
        },
        put(value, key) {
          const copy = structuredClone(value);
          later(() => {
            if (ctl.failPut) { tx.onerror?.({ preventDefault() {} }); tx.onabort?.(); return; }
            data.set(key, copy);
            ctl.writes.push({ store: name, key, value: copy });
            tx.oncomplete?.();
          });
        },
        delete(key) { later(() => { data.delete(key); tx.oncomplete?.(); }); },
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
