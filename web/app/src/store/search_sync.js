// The host's full-text index of the archive root, brought up to the document:
// the first time in a page's life everything is sent (the host keeps what did
// not change and reads only new or changed files), then only the items whose
// stamps moved and the keys that went. One sync runs at a time; the search
// syncs before each query, and an archive batch soon after it is recorded, so
// that the new files' text is read before anyone looks for it.

import { T } from '../platform/host.js';
import { startJob } from '../ui/job_notice.js';
import { state, archiveRoot } from '../model/model.js';
import { changeCount } from '../model/project_index.js';
import { searchItemParts, sentStamp } from '../model/search_items.js';
import { Slice } from '../platform/time_slices.js';

export const SOON_MS = 1500;

// What the host's index of a root holds of this page's document.
const synced = { root: '', generation: '', count: -1, sent: new Map(), running: null };

function resetSync(root) {
  synced.root = root;
  synced.generation = '';
  synced.count = -1;
  synced.sent = new Map();
}

// Brings the index of the archive root up to the document; one sync at a time.
export function syncIndex({ force = false } = {}) {
  const run = async () => {
    const root = archiveRoot;
    if (!root) return null;
    if (synced.root !== root || force) resetSync(root);
    const count = changeCount();
    if (synced.count === count && synced.generation) return null;
    // Made and compared in slices of the page thread: at 50,000 files a pass takes some 150 ms.
    const full = !synced.generation;
    const changed = [];
    const seen = new Set();
    const slice = new Slice();
    for (const part of searchItemParts(state, { root })) {
      for (const it of part) {
        seen.add(it.key);
        if (full || synced.sent.get(it.key) !== sentStamp(it)) changed.push(it);
      }
      await slice.step();
    }
    const removed = full ? [] : [...synced.sent.keys()].filter((k) => !seen.has(k));
    if (!full && !changed.length && !removed.length) {
      synced.count = count;
      return null;
    }
    const job = full ? startJob('正在建立搜索索引') : null;
    try {
      const answer = await T.invoke('search_update', { root, items: changed, removed, full, ...(job ? { job: job.id } : {}) });
      for (const k of removed) synced.sent.delete(k);
      for (const it of changed) synced.sent.set(it.key, sentStamp(it));
      // A file the host could not read is asked for again next time.
      for (const f of answer?.failed || []) synced.sent.delete(f.key);
      synced.generation = String(answer?.generation || '');
      synced.count = count;
      return answer;
    } finally {
      job?.end();
    }
  };
  const next = (synced.running || Promise.resolve()).catch(() => null).then(run);
  synced.running = next;
  return next;
}

// The generation of the index this page last synced (empty before the first).
export function indexGeneration() {
  return synced.generation;
}

let soon = null;

// A sync a little later (a burst of changes is one), its failure kept quiet:
// the next query tries again and says why.
export function syncIndexSoon(delay = SOON_MS) {
  clearTimeout(soon);
  soon = setTimeout(() => {
    soon = null;
    syncIndex().catch(() => null);
  }, delay);
}
