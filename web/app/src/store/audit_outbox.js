// The audit journal's outbox: every audit entry (model.js `audit`) is kept in
// the settings store until the host has appended it to the journal beside the
// record (`audit_append`), so that entries made while no archive root is set,
// while the host is away or while a send fails are sent later, in the order
// they were made. One send is out at a time; the host skips an entry whose id
// is already at the journal's end, so a send whose answer was lost is never
// written twice. The first send of a run to a root also offers the entries of
// the document's own log: the host writes them, marked as imported, only into a
// journal that has no line yet (a workspace from before there was a journal).

import { T } from '../platform/host.js';
import { state, archiveRoot, onAudit } from '../model/model.js';
import { settleWriterId } from './workspace_copy.js';

export const OUTBOX_KEY = 'pellum-lab:audit-outbox';
// Per root, the journal's line count and last hash as the host last answered.
export const JOURNAL_KEY = 'pellum-lab:audit-journal';
export const BATCH = 200;
export const RETRY_MS = 5000;

function readJSON(key, fallback) {
  try {
    const text = globalThis.localStorage?.getItem(key);
    const value = text ? JSON.parse(text) : null;
    return value ?? fallback;
  } catch {
    return fallback;
  }
}

function writeJSON(key, value) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

let queue = null;
let sending = null;
let retry = null;
// Nothing is sent before the document is loaded: the imports come from it.
let ready = false;
const offeredImports = new Set();

function outbox() {
  if (!queue) {
    const stored = readJSON(OUTBOX_KEY, []);
    queue = Array.isArray(stored) ? stored.filter((e) => e && typeof e.id === 'string') : [];
  }
  return queue;
}

// Entries waiting for the journal, oldest first.
export function pendingAudit() {
  return outbox().slice();
}

// The journal's length and last hash this page last heard of for `root`.
export function knownJournal(root = archiveRoot) {
  const all = readJSON(JOURNAL_KEY, {});
  const known = all && typeof all === 'object' ? all[root] : null;
  return known && Number.isInteger(known.lines) ? known : null;
}

function noteJournal(root, lines, hash) {
  const all = readJSON(JOURNAL_KEY, {});
  const map = all && typeof all === 'object' && !Array.isArray(all) ? all : {};
  const before = map[root]?.lines || 0;
  map[root] = { lines: Math.max(before, lines), hash: lines >= before ? hash : map[root]?.hash || '' };
  writeJSON(JOURNAL_KEY, map);
}

// A detail longer than this (a pasted title) is cut, so every entry stays one the host takes.
export const DETAIL_KEPT = 4000;

export function enqueueAudit(entry) {
  const detail = String(entry.detail ?? '');
  outbox().push(detail.length > DETAIL_KEPT ? { ...entry, detail: `${detail.slice(0, DETAIL_KEPT)}…` } : entry);
  writeJSON(OUTBOX_KEY, queue);
  void flushAudit();
}

function retryLater() {
  if (retry) return;
  retry = setTimeout(() => {
    retry = null;
    void flushAudit();
  }, RETRY_MS);
}

// The document's own entries that the outbox does not hold, oldest first.
function importsFor(root, sent) {
  if (offeredImports.has(root)) return [];
  const ids = new Set(sent.map((e) => e.id));
  return (Array.isArray(state.audit) ? state.audit : [])
    .filter((e) => e && typeof e.id === 'string' && /^[A-Za-z0-9_-]{1,128}$/.test(e.id) && !ids.has(e.id))
    .map(plainEntry);
}

async function sendOnce(root) {
  const batch = outbox().slice(0, BATCH);
  const imports = importsFor(root, outbox());
  const writer = await settleWriterId();
  const args = { root, writer, entries: batch };
  if (imports.length) args.imports = imports;
  const answer = await T.invoke('audit_append', args);
  offeredImports.add(root);
  const sent = new Set(batch.map((e) => e.id));
  queue = outbox().filter((e) => !sent.has(e.id));
  writeJSON(OUTBOX_KEY, queue);
  const hashes = Array.isArray(answer?.hashes) ? answer.hashes : [];
  if (Number.isInteger(answer?.lines)) noteJournal(root, answer.lines, hashes[hashes.length - 1] || '');
  return answer;
}

// Sends what waits, in order, to the current root; settles when the outbox is
// empty or a send failed (then it tries again after RETRY_MS).
export function flushAudit() {
  if (sending) return sending;
  const root = archiveRoot;
  if (!ready || !root || !T.on || !outbox().length) return Promise.resolve();
  sending = (async () => {
    try {
      do {
        await sendOnce(root);
      } while (root === archiveRoot && outbox().length);
    } catch {
      retryLater();
    } finally {
      sending = null;
    }
    if (root !== archiveRoot && outbox().length) return flushAudit();
    return undefined;
  })();
  return sending;
}

// How many of the journal's last lines a start compares with the document's log.
export const RECOVER_LOOKBACK = 400;

const plainEntry = (e) => ({
  id: e.id,
  ts: Number.isFinite(e.ts) && e.ts >= 0 ? Math.floor(e.ts) : 0,
  action: String(e.action ?? '').slice(0, 80),
  detail: String(e.detail ?? '').slice(0, DETAIL_KEPT),
});

// The settings store is written to disk lazily, so a run that ended at once
// after an entry (with the host away) may have kept the entry in the document
// and lost it from the outbox. Such entries of the document's log, newer than
// the oldest of the journal's last lines and in neither, are queued again, in
// time order. An empty journal takes the log as imports instead.
async function recoverUnsent(root) {
  const log = Array.isArray(state.audit) ? state.audit : [];
  if (!root || !T.on || !log.length) return;
  let page;
  try {
    page = await T.invoke('audit_page', { root, limit: RECOVER_LOOKBACK });
  } catch {
    return;
  }
  const lines = Array.isArray(page?.entries) ? page.entries.filter((e) => e && typeof e.id === 'string') : [];
  if (!lines.length) return;
  const inJournal = new Set(lines.map((e) => e.id));
  const oldest = Math.min(...lines.map((e) => (Number.isFinite(e.ts) ? e.ts : 0)));
  const waiting = new Set(outbox().map((e) => e.id));
  const lost = log.filter((e) => e && typeof e.id === 'string' && /^[A-Za-z0-9_-]{1,128}$/.test(e.id)
    && Number.isFinite(e.ts) && e.ts > oldest && !inJournal.has(e.id) && !waiting.has(e.id));
  if (!lost.length) return;
  queue = [...outbox(), ...lost.map(plainEntry)].sort((a, b) => a.ts - b.ts);
  writeJSON(OUTBOX_KEY, queue);
}

// Listens to every audit entry from now on; once `loaded` settles (the
// document is in place) sends what waits, an earlier run's entries first.
export function startAuditOutbox(loaded = Promise.resolve()) {
  onAudit(enqueueAudit);
  return Promise.resolve(loaded).then(async () => {
    await recoverUnsent(archiveRoot);
    ready = true;
    return flushAudit();
  });
}

// A fresh start of the module (tests: a new page over the same settings store).
export function resetAuditOutbox() {
  queue = null;
  sending = null;
  ready = false;
  if (retry) clearTimeout(retry);
  retry = null;
  offeredImports.clear();
}

// The whole journal file of `root` once what waits here is in it, when it has
// a line: '' when it has none or there is no host, null when it could not be read.
export async function journalFile(root = archiveRoot) {
  if (!root || !T.on) return '';
  await flushAudit();
  try {
    const page = await T.invoke('audit_page', { root, limit: 1 });
    return page?.lines > 0 ? `${String(root).replace(/\/+$/, '')}/.pellum-lab/audit.jsonl` : '';
  } catch {
    return null;
  }
}

// One project's lines of the journal as they stand (oldest first), once what
// waits here is in it: [] without a root or a host, null when the host could
// not read them (the caller says so).
export async function projectJournalLines(projectId, root = archiveRoot) {
  if (!root || !T.on || !projectId) return [];
  await flushAudit();
  try {
    const lines = await T.invoke('audit_project_lines', { root, project: projectId });
    return Array.isArray(lines) ? lines.filter((l) => typeof l === 'string') : [];
  } catch {
    return null;
  }
}
