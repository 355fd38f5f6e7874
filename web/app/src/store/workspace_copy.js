// The record kept beside the data: after every save the document also goes to
// the archive root as .pellum-lab/workspace.json (written by the host, off this
// thread). This module holds the page's side of that protocol (HACKING.md): the
// writer id, the counter last known of each root, what each save sends (the
// changed parts, in pieces) and what its answer means, and the keeping of a
// document as a pinned generation. The questions it leads to, and the reading
// back, are workspace/record_dialogs.js's.

import { T, handedOver } from '../platform/host.js';
import { state, archiveRoot } from '../model/model.js';
import { toast } from '../ui/notice.js';
import { INDEX_KEY, keepShells, snapshotDocument, splitDocumentInSlices } from './doc_parts.js';
import { Slice } from '../platform/time_slices.js';

export const WRITER_KEY = 'pellum-lab:writer';
export const COPY_KEY = 'pellum-lab:root-copy';


function readJSON(key) {
  try {
    const text = globalThis.localStorage?.getItem(key);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

function writeJSON(key, value) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // not remembered: the next start asks the folder again
  }
}

const isWriterId = (id) => typeof id === 'string' && /^[A-Za-z0-9_-]{1,64}$/.test(id);

// The id the host keeps for this installation, once it has answered.
let keptWriter = '';
let keptWriterAsked = null;

// This installation's id, written into every file it puts in the root so that a
// shared folder can tell its writers apart. The host keeps it (see
// settleWriterId); until it has answered, and in a page without a host, it is
// the one in this page's settings store, made on first use.
export function writerId() {
  if (keptWriter) return keptWriter;
  let id = '';
  try {
    id = globalThis.localStorage?.getItem(WRITER_KEY) || '';
  } catch {
    id = '';
  }
  if (isWriterId(id)) return id;
  const bytes = new Uint8Array(9);
  globalThis.crypto.getRandomValues(bytes);
  id = `w-${[...bytes].map((b) => b.toString(36).padStart(2, '0')).join('')}`;
  try {
    globalThis.localStorage?.setItem(WRITER_KEY, id);
  } catch {
    // a new id next time: its files still carry a counter the guard respects
  }
  return id;
}

// The web view writes its settings store to disk lazily, so an id made in a run
// that then crashed could be forgotten while the root already holds a save that
// carries it, and the next run would take its own save for another's. The host
// therefore keeps the id in a file written before its first use, taking the
// page's earlier id when it has none. Every send waits for this answer. Without
// an answer the page's own id serves, and the next send asks again.
export function settleWriterId() {
  if (keptWriter) return Promise.resolve(keptWriter);
  if (!T.on) return Promise.resolve(writerId());
  if (!keptWriterAsked) {
    const proposed = writerId();
    const early = takeEarly('writerId', (e) => e.proposed === proposed);
    keptWriterAsked = (early || T.invoke('workspace_writer_id', { proposed })).then((id) => {
      if (!isWriterId(id)) throw new Error('no id');
      keptWriter = id;
      try {
        globalThis.localStorage?.setItem(WRITER_KEY, id);
      } catch {
        // the host's file is the one that counts
      }
      return id;
    }).catch(() => {
      keptWriterAsked = null;
      return proposed;
    });
  }
  return keptWriterAsked;
}

// A fresh start of the page's knowledge of the id (a new host in tests).
export function forgetWriterId() {
  keptWriter = '';
  keptWriterAsked = null;
}

// What this installation knows of the copy in one root: the counter it last
// loaded or wrote there, and when; and when the page's own store last saved.
export function copyState() {
  const s = readJSON(COPY_KEY);
  return s && typeof s === 'object' ? s : {};
}

export function updateCopyState(change) {
  const next = { ...copyState(), ...change };
  writeJSON(COPY_KEY, next);
  return next;
}

export function knownGeneration(root) {
  const s = copyState();
  return s.root === root && Number.isSafeInteger(s.generation) && s.generation > 0 ? s.generation : 0;
}

// Counters the page cannot hold exactly are never kept (the host writes none).
export const counter = (g) => (Number.isSafeInteger(g) && g > 0 ? g : 0);

// The web view writes the settings store lazily, so after a crash the counter
// there may be older than the record the page's own store already holds, and
// the start would ask about a record it has. The host keeps the counter too,
// beside the writer id: each written save's, on disk before it is answered, and
// each one the page took from the root (noteTaken). At a start the larger wins;
// without one kept by the host (a profile from before it kept them) the
// settings store's serves.
export async function takeKeptCounter(root, writer) {
  if (!T.on || !root) return;
  let kept = null;
  try {
    kept = await T.invoke('workspace_seen', { root, writer });
  } catch {
    return;
  }
  const generation = counter(kept?.generation);
  if (generation > knownGeneration(root)) {
    updateCopyState({ root, generation, writtenAt: kept.savedAt, conflictFile: '' });
  }
}

// The page took `head`'s record of `root` as its document and its store holds
// it: the host keeps that counter for the next start.
export function noteTaken(root, head) {
  if (!T.on || !root) return Promise.resolve();
  const savedAt = Math.max(0, Math.trunc(Number(head?.savedAt) || 0));
  return settleWriterId()
    .then((writer) => T.invoke('workspace_note_seen', { root, writer, generation: counter(head?.generation), savedAt }))
    .catch(() => {});
}

export function adopt(root, head) {
  updateCopyState({ root, generation: counter(head.generation), writtenAt: head.savedAt, conflictFile: '' });
  listeners.adopted();
}

// The record's questions and its line in the rail are drawn a floor up
// (workspace/record_dialogs.js), which registers them here: `conflict(root,
// reply)` tells of a save's conflict and answers whether the user was asked;
// `adopted()` redraws the record line once a counter is taken from the root.
let listeners = { conflict: () => false, adopted: () => {} };
export function listenToRecord(l) {
  listeners = { ...listeners, ...l };
}

export function noteLocalSave(now = Date.now()) {
  updateCopyState({ localSavedAt: now });
}

// ---- saving ----------------------------------------------------------------------------------------

let sequence = 0;
let failing = false;
let rootMissing = false;
// The conflict the user was last told of (the other installation's file it was
// against, and this page's conflict file): a conflict against another file is
// told again. Null once a save is written or the user chose a side.
let conflictTold = null;
let keepPreviousNext = false;

// The next save keeps the file it replaces as a pinned generation.
export function keepPreviousOnNextSave() {
  keepPreviousNext = true;
}

// The user chose a side (or opened the newer record): the next conflict is told again.
export function forgetToldConflict() {
  conflictTold = null;
}

let pending = Promise.resolve();
let posting = Promise.resolve();

// Increasing across reloads too, so the host never takes a reloaded page's save for an old one.
function nextSequence() {
  sequence = Math.max(sequence + 1, Date.now() * 1000);
  return sequence;
}

// ---- whether the page holds what the root holds ------------------------------------------

// Bumped by every change that is to reach the root (see store.js's persist).
let changes = 0;
// The root, and the value of `changes`, of the document this run last wrote to
// it or read from it; while both still hold, the page has nothing of its own
// to send there.
let synced = { root: '', changes: -1 };

export function noteUnsentChange() {
  changes += 1;
}

export const changeCount = () => changes;

export function markSynced(root, at = changes) {
  synced = { root, changes: at };
}

export function inSyncWith(root) {
  const s = copyState();
  return !!root && synced.root === root && synced.changes === changes && !failing && !rootMissing
    && s.root === root && !s.conflictFile;
}

function written(root, reply, mark = changes) {
  if (!reply || reply.state === 'superseded') return reply;
  if (reply.state === 'rootMissing') {
    if (!rootMissing) toast(missingRootText(root), 'warn');
    rootMissing = true;
    return reply;
  }
  rootMissing = false;
  if (reply.state === 'conflict') {
    updateCopyState({ root, generation: knownGeneration(root), conflictFile: reply.conflictFile });
    const told = `${reply.disk?.writer}:${reply.disk?.generation}:${reply.conflictFile}`;
    if (conflictTold !== told && listeners.conflict(root, reply)) conflictTold = told;
    return reply;
  }
  failing = false;
  conflictTold = null;
  adopt(root, reply);
  markSynced(root, mark);
  if (reply.replaced) tellReplaced(reply.replaced);
  return reply;
}

// The file that stood in the root could not be read and the save wrote over it.
function tellReplaced({ reason, kept }) {
  toast(kept ? `数据目录中的记录无法读取，已另存为 ${kept}，并以本机的记录替换：${reason}`
    : `数据目录中的记录无法读取，已以本机的记录替换：${reason}`, 'warn');
}

// The files the document records inside `root`, which went with it.
function filesUnder(root) {
  const prefix = root.endsWith('/') ? root : `${root}/`;
  let n = 0;
  for (const p of Array.isArray(state.projects) ? state.projects : []) {
    for (const e of Array.isArray(p?.experiments) ? p.experiments : []) {
      for (const f of Array.isArray(e?.files) ? e.files : []) if (typeof f?.path === 'string' && f.path.startsWith(prefix)) n += 1;
    }
  }
  return n;
}

function missingRootText(root) {
  const n = filesUnder(root);
  return n
    ? `数据目录 ${root} 已不存在：记录没有写入，其中已归档的 ${n} 个文件也找不到了。请连接它所在的磁盘，或重新选择数据目录。`
    : `数据目录 ${root} 已不存在：记录没有写入。请连接它所在的磁盘，或重新选择数据目录。`;
}

function failed(error) {
  // Once per run of failures; the next save tries again.
  if (!failing) toast(`记录未能写入数据目录：${error}`, 'warn');
  failing = true;
  return null;
}

// What the host holds of this page's document for one root: the parts sent
// since the last whole send (their keys) and the save they end with. The host
// puts the document together from them, so a save sends only what changed.
let held = null;
// Counts the times the page stopped building on what was sent: a send prepared
// before builds on nothing sent after.
let sentEpoch = 0;

// The next save sends the whole document (it was replaced from the root, or
// the host may no longer hold what was sent).
export function forgetSentParts() {
  held = null;
  sentEpoch += 1;
}

// Sends one saved document to the root without waiting for the disk: the index
// and the parts that changed (`touched`, see store.js's persist) since the last
// send to that root, or everything. Settles when the host has answered.
export function sendDocument(doc, touched, root = archiveRoot) {
  return prepareSend(doc, touched, root)().then((sent) => sent.reply);
}

// The largest piece of a send's text in one message. Posting a text costs the
// page thread time in step with its length (about 25 ms a megabyte), and the
// host's main thread as much again; a larger send goes in pieces the host
// keeps until the save that names them.
export const PIECE_CHARS = 64 * 1024;

// Cuts `text` into pieces of at most PIECE_CHARS, never between the two halves
// of a surrogate pair; hands each full piece to `emit` and returns the rest.
function cutPieces(text, emit) {
  let rest = text;
  while (rest.length >= PIECE_CHARS) {
    let cut = PIECE_CHARS;
    const c = rest.charCodeAt(cut - 1);
    if (c >= 0xd800 && c <= 0xdbff) cut -= 1;
    emit(rest.slice(0, cut));
    rest = rest.slice(cut);
  }
  return rest;
}

// Gathers text as it is made and hands each full piece to `emit`; `rest()` is
// what is left at the end.
function pieceWriter(emit) {
  let held = [];
  let length = 0;
  const add = (text) => {
    held.push(text);
    length += text.length;
    if (length < PIECE_CHARS) return;
    const rest = cutPieces(held.join(''), emit);
    held = [rest];
    length = rest.length;
  };
  return { add, rest: () => held.join('') };
}

// The text {"index": ..., "parts": {key: part, ...}}, made part by part in
// slices of the page thread; each full piece goes to `emit` as soon as it is
// made, and the last one is returned.
async function partsText(index, parts, emit) {
  const slice = new Slice();
  const { add, rest } = pieceWriter(emit);
  add('{"index":');
  await addPart(index, add, slice);
  add(',"parts":{');
  let first = true;
  for (const [key, value] of parts) {
    await slice.step();
    add(`${first ? '' : ','}${JSON.stringify(key)}:`);
    await addPart(value, add, slice);
    first = false;
  }
  add('}}');
  return rest();
}

// The text JSON.stringify(doc) gives, made in slices of the page thread an
// experiment at a time (its own long lists a run at a time); full pieces go to
// `emit` and the last one is returned.
export async function documentText(doc, emit) {
  const slice = new Slice();
  const { add, rest } = pieceWriter(emit);
  const plain = (v) => !!v && typeof v === 'object' && !Array.isArray(v) && typeof v.toJSON !== 'function';
  const list = async (items, item) => {
    add('[');
    for (let i = 0; i < items.length; i += 1) {
      await slice.step();
      if (i) add(',');
      const v = items[i];
      if (skipped(v)) add('null');
      else await item(v);
    }
    add(']');
  };
  const fields = (obj, field) => addFields(obj, add, field);
  const experiment = (e) => (plain(e) ? addPart(e, add, slice) : add(JSON.stringify(e)));
  const project = (p) => (plain(p)
    ? fields(p, (k, v) => (k === 'experiments' && Array.isArray(v) ? list(v, experiment) : addPart(v, add, slice)))
    : add(JSON.stringify(p)));
  if (plain(doc)) await fields(doc, (k, v) => (k === 'projects' && Array.isArray(v) ? list(v, project) : addPart(v, add, slice)));
  else add(JSON.stringify(doc));
  return rest();
}

// Entries of a long list written in one step.
export const LIST_RUN = 256;

const skipped = (v) => v === undefined || typeof v === 'function' || typeof v === 'symbol';

// An object as JSON.stringify writes it, each field's value written by `field`.
async function addFields(obj, add, field) {
  add('{');
  let first = true;
  for (const [k, v] of Object.entries(obj)) {
    if (skipped(v)) continue;
    add(`${first ? '' : ','}${JSON.stringify(k)}:`);
    first = false;
    await field(k, v);
  }
  add('}');
}

// One part as JSON.stringify writes it; a long list among its own fields (a
// shell's experiments, the index's projects or log, an experiment's files) is
// written a run of entries at a time, in slices.
async function addPart(value, add, slice) {
  const long = (v) => Array.isArray(v) && v.length > LIST_RUN;
  if (!value || typeof value !== 'object' || Array.isArray(value) || typeof value.toJSON === 'function'
    || !Object.values(value).some(long)) {
    add(JSON.stringify(value));
    return;
  }
  await addFields(value, add, async (k, v) => {
    if (!long(v)) {
      add(JSON.stringify(v));
      return;
    }
    add('[');
    for (let i = 0; i < v.length; i += LIST_RUN) {
      await slice.step();
      const run = JSON.stringify(v.slice(i, i + LIST_RUN));
      add(`${i ? ',' : ''}${run.slice(1, -1)}`);
    }
    add(']');
  });
}

// Takes the document as it is at the save (its own fields, the projects' own
// fields and experiment lists: see snapshotDocument) and returns the function
// that sends it; sends must go in the order they were prepared. The function
// works out which parts go, against what the sends before it left the host
// holding, and makes the text, both in slices (each experiment as it is then:
// at the save or later; a later change is marked and sent again by the next
// save), posts it, and resolves with { reply } once everything is posted.
export function prepareSend(doc, touched, root = archiveRoot) {
  const nothing = () => Promise.resolve({ reply: Promise.resolve(null) });
  if (!T.on || !root) return nothing;
  let snapshot;
  try {
    snapshot = snapshotDocument(doc);
  } catch {
    return nothing;
  }
  const epoch = sentEpoch;
  const keepPrevious = keepPreviousNext;
  keepPreviousNext = false;
  const seq = nextSequence();
  const mark = changes;
  const post = async () => {
    const base = held && held.root === root && held.epoch === epoch ? held : null;
    const shells = base ? base.shells : new WeakMap();
    const staged = String(seq);
    let pieces = 0;
    let last;
    try {
      const split = await splitDocumentInSlices(snapshot, { stored: base ? base.keys : new Set(), touched: base ? touched : null, held: shells });
      keepShells(shells, split);
      held = { root, seq, keys: split.keys, shells, epoch };
      const index = split.puts.get(INDEX_KEY);
      split.puts.delete(INDEX_KEY);
      last = await partsText(index, split.puts, (piece) => {
        pieces += 1;
        T.invoke('workspace_stage_text', { id: staged }, { text: piece }).catch(() => {});
      });
    } catch {
      // Not sent: the host does not hold these parts, and this save's marks are
      // spent, so the next save sends everything.
      held = null;
      return { reply: Promise.resolve(null) };
    }
    const after = base ? base.seq : 0;
    return { reply: send({ root, seq, keepPrevious, after, staged: pieces ? staged : '', pieces }, last, mark) };
  };
  // One text is posted at a time, in the order the sends are started, so the
  // host gets the saves in that order.
  return () => {
    const posted = posting.then(post);
    posting = posted.catch(() => undefined);
    return posted;
  };
}

function send({ root, seq, keepPrevious, after, staged, pieces }, text, mark) {
  // The counter and conflict file as the answers to earlier saves left them.
  const s = copyState();
  const args = {
    root,
    base: knownGeneration(root),
    seq,
    keepPrevious,
    conflictFile: s.root === root && s.conflictFile ? s.conflictFile : '',
    after,
    staged,
    pieces,
  };
  const reply = settleWriterId().then((writer) => T.invoke('workspace_write_parts', { ...args, writer }, { parts: text })).then((r) => {
    if (r?.state !== 'incomplete') return written(root, r, mark);
    // The host lacks a part this save builds on: unless a newer save is already
    // on its way (it will be told the same), the whole document goes once.
    if (held?.seq !== args.seq) return r;
    held = null;
    keepPreviousNext = keepPreviousNext || keepPrevious;
    return sendDocument(state, null, root);
  }, (e) => {
    if (held?.seq === args.seq) held = null;
    return failed(e);
  });
  pending = reply;
  return reply;
}

export function recordsWritten() {
  return pending.then(() => undefined, () => undefined);
}

// ---- reading a copy back ---------------------------------------------------------------------------

// A question the page's head (index.html) asked the host before the scripts
// loaded, taken once: its reply when it is the same question, else nothing.
function takeEarly(name, same) {
  const early = handedOver(name);
  if (!early) return null;
  return same(early) && early.reply && typeof early.reply.then === 'function' ? early.reply : null;
}

// The root's record as its header says, or null. A record that is there but
// cannot be read is told (`quiet` leaves that to the caller) and counts as none:
// the next save writes over it and keeps it.
export async function rootInfo(root, { quiet = false } = {}) {
  if (!T.on || !root) return null;
  try {
    const early = takeEarly('rootInfo', (e) => e.root === root);
    return await (early || T.invoke('workspace_info', { root }));
  } catch (e) {
    if (!quiet) toast(`记录未能从数据目录读取：${e}`, 'warn');
    return null;
  }
}

// The newer copy is someone else's: a copy this installation wrote itself is
// never newer than its own store, which is saved first.
export function rootIsNewer(head, root, me = writerId()) {
  return !!head && head.writer !== me && head.generation > knownGeneration(root);
}

// Keeps the page's current document as a generation in the root before it is
// replaced by another one, so that neither side is lost.
// Its text is made in slices and goes in pieces, like a save's, and in turn
// with the saves' texts.
export async function setAside(root, doc = state) {
  try {
    const writer = await settleWriterId();
    const keep = async () => {
      const staged = `keep-${nextSequence()}`;
      let pieces = 0;
      const last = await documentText(doc, (piece) => {
        pieces += 1;
        T.invoke('workspace_stage_text', { id: staged }, { text: piece }).catch(() => {});
      });
      return { reply: T.invoke('workspace_keep', { root, writer, base: knownGeneration(root), staged: pieces ? staged : '', pieces }, { doc: last }) };
    };
    const posted = posting.then(keep);
    posting = posted.catch(() => undefined);
    await (await posted).reply;
    return true;
  } catch (e) {
    toast(`记录未能写入数据目录：${e}`, 'warn');
    return false;
  }
}
