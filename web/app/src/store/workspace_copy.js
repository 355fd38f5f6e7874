// The record kept beside the data: after every save the document also goes to
// the archive root as .pellum-lab/workspace.json (written by the host, off this
// thread). This module decides what the page sends, reads the copy back at
// boot, asks when two copies disagree, and restores earlier generations.

import { openModal, closeModal, confirmBox, isModalOpen, modalGeneration } from '../ui/dialogs.js';
import { esc, localDateTime } from '../ui/display.js';
import { T, handedOver } from '../platform/host.js';
import { state, setState, migrate, fileCount, archiveRoot, setAsideUnreadable } from '../model/model.js';
import { toast } from '../ui/notice.js';
import { INDEX_KEY, keepShells, snapshotDocument, splitDocumentInSlices } from './doc_parts.js';
import { Slice } from '../platform/time_slices.js';

export const WRITER_KEY = 'pellum-lab:writer';
export const COPY_KEY = 'pellum-lab:root-copy';

const byId = (id) => globalThis.document?.getElementById(id) || null;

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

function updateCopyState(change) {
  const next = { ...copyState(), ...change };
  writeJSON(COPY_KEY, next);
  return next;
}

export function knownGeneration(root) {
  const s = copyState();
  return s.root === root && Number.isSafeInteger(s.generation) && s.generation > 0 ? s.generation : 0;
}

// Counters the page cannot hold exactly are never kept (the host writes none).
const counter = (g) => (Number.isSafeInteger(g) && g > 0 ? g : 0);

function adopt(root, head) {
  updateCopyState({ root, generation: counter(head.generation), writtenAt: head.savedAt, conflictFile: '' });
  drawRecordLine();
}

export function noteLocalSave(now = Date.now()) {
  updateCopyState({ localSavedAt: now });
}

// ---- counts and descriptions ---------------------------------------------------------

export function docCounts(doc) {
  const projects = Array.isArray(doc?.projects) ? doc.projects : [];
  let files = 0;
  for (const p of projects) files += fileCount(p);
  return { projects: projects.length, files };
}

export function countsText(counts) {
  return `${counts?.projects ?? 0} 个课题 · ${counts?.files ?? 0} 个文件`;
}

function whenText(ts) {
  return Number(ts) > 0 ? localDateTime(ts) : '—';
}

function writerText(head) {
  return head?.host ? `${head.host} (${head.writer})` : String(head?.writer || '');
}

// ---- the foot line of the rail ----------------------------------------------------------------

export function drawRecordLine() {
  const line = byId('recordLine');
  const button = byId('btnHistory');
  if (button) {
    button.hidden = !T.on;
    button.onclick = () => openHistory();
  }
  if (!line) return;
  line.hidden = !T.on;
  const s = copyState();
  line.title = s.root === archiveRoot && s.writtenAt ? `上次写入数据目录：${localDateTime(s.writtenAt)}` : '尚未写入数据目录';
}

// ---- saving ----------------------------------------------------------------------------------------

let sequence = 0;
let failing = false;
let rootMissing = false;
// The conflict the user was last told of (the other installation's file it was
// against, and this page's conflict file): a conflict against another file is
// told again. Null once a save is written or the user chose a side.
let conflictTold = null;
// The generation of the conflict dialog (modalGeneration), while it may be open.
let conflictDialog = null;
const conflictOpen = () => conflictDialog !== null && isModalOpen() && modalGeneration() === conflictDialog;
let keepPreviousNext = false;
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

function markSynced(root, at = changes) {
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
    if (!conflictOpen() && conflictTold !== told && showConflict(root, reply)) conflictTold = told;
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

// Set by the boot: the page's store functions, which import this module.
let hooks = { persist: () => {}, persistLocally: () => {}, render: () => {}, flush: () => Promise.resolve() };
export function connectStore(h) {
  hooks = { ...hooks, ...h };
}

// Puts a document read from the root in place; answers how many of its values
// could not be read and were left out.
function useDocument(doc) {
  const setAside = setAsideUnreadable(doc);
  const d = migrate(doc);
  if (!d.activeId && d.projects.length) d.activeId = d.projects[0].id;
  setState(d);
  return setAside;
}

// Makes the root's copy the page's document: 'opened'; 'none' when there is
// none to read, or `wanted` no longer holds once it is read; 'unreadable',
// said in a notice, when there is one that cannot be read (not JSON, nested
// too deep, no document in it). A copy with values that cannot be read is
// opened without them and written back at once; that save keeps the file it
// replaces as a pinned generation, so nothing of it is lost.
async function openRecord(root, wanted = () => true) {
  let whole;
  try {
    whole = await T.invoke('workspace_read', { root });
  } catch (e) {
    toast(`记录未能从数据目录读取：${e}`, 'warn');
    return 'unreadable';
  }
  if (!whole || !whole.workspace || !wanted()) return 'none';
  const setAside = useDocument(whole.workspace);
  adopt(root, whole);
  if (setAside) {
    keepPreviousNext = true;
    hooks.persist();
    toast(`数据目录中的记录有 ${setAside} 项无法读取，已略过；原文件保留在历史版本中`, 'warn');
  } else {
    hooks.persistLocally();
    markSynced(root);
  }
  hooks.render();
  return 'opened';
}

// Makes the root's copy the page's document; false when there is none to read.
export async function openFromRoot(root, wanted = () => true) {
  return (await openRecord(root, wanted)) === 'opened';
}

// The store's document had values that cannot be read (they are left out of
// what is drawn): the document as it was goes to the root as a pinned
// generation before anything is written over it.
export async function keepUnreadableStored(original, count, root = archiveRoot) {
  const kept = T.on && !!root && (await setAside(root, original));
  toast(kept ? `本机的记录有 ${count} 项无法读取，已略过；原记录已保留在数据目录的历史版本中`
    : `本机的记录有 ${count} 项无法读取，已略过`, 'warn');
}

// Keeps the page's current document as a generation in the root before it is
// replaced by another one, so that neither side is lost.
// Its text is made in slices and goes in pieces, like a save's, and in turn
// with the saves' texts.
async function setAside(root, doc = state) {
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

// Writes the page's document over the root's copy after the user said so; the
// copy it replaces is kept as a generation.
function writeHere(root, head) {
  updateCopyState({ root, generation: counter(head?.generation) || knownGeneration(root), conflictFile: '' });
  keepPreviousNext = true;
  conflictTold = null;
  hooks.persist();
}

function writeHereCounter(root, head) {
  updateCopyState({ root, generation: Math.max(counter(head?.generation), knownGeneration(root)), conflictFile: '' });
  conflictTold = null;
}

function choiceHTML(rows, note) {
  return rows.map(([label, head]) => `<div class="copy-choice"><b>${esc(label)}</b>`
    + `<span>${esc(whenText(head.savedAt))}</span><span>${esc(countsText(head.counts))}</span></div>`).join('')
    + `<p class="copy-note">${esc(note)}</p>`;
}

// Answers the key of the button chosen; `opened` hears the dialog's
// generation (see modalGeneration) once it is open.
function askChoice(title, bodyHTML, buttons, opened = () => {}) {
  return new Promise((resolve) => {
    const foot = buttons.map(([key, label, primary]) => `<button type="button" class="btn${primary ? ' primary' : ''}" data-choice="${esc(key)}">${esc(label)}</button>`).join('');
    let answered = false;
    const answer = (v) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };
    let mine = null;
    mine = openModal(title, bodyHTML, foot, (_body, footEl) => {
      footEl.addEventListener('click', (ev) => {
        // The frame's foot outlives this dialog: a later one's buttons are not its answer.
        if (answered || modalGeneration() !== mine) return;
        const hit = ev.target?.closest?.('[data-choice]');
        if (!hit) return;
        closeModal();
        answer(hit.getAttribute('data-choice'));
      });
    });
    // Closed any other way (×, the mask, Escape): no answer, nothing happens.
    if (mine == null) answer(null);
    else opened(mine);
  });
}

// ---- the boot's decision -----------------------------------------------------------------------------

// `usable`: the store's document has projects. Answers true when the document
// was taken from the root, and 'unreadable' when it was to be but could not be
// read (the boot then writes nothing over it); otherwise, when the root's copy
// is newer than the store's, a function that asks which to open once the
// store's is drawn.
// `early`: the root's record as rootInfo answered it, when the boot asked early.
export async function bootFromRoot(root, usable, early = undefined) {
  // What is drawn comes from the store until this says otherwise.
  markSynced('', -1);
  const [head, me] = await Promise.all([early === undefined ? rootInfo(root) : early, settleWriterId()]);
  if (!head) return null;
  if (!usable) {
    const opened = await openRecord(root);
    if (opened === 'unreadable') return opened;
    if (opened !== 'opened') return null;
    toast('已从数据目录载入记录');
    return true;
  }
  if (head.writer === me && head.generation > knownGeneration(root)) adopt(root, head);
  // The store holds what the root does when the root still carries the counter
  // this installation last knew and every local save since was answered as
  // written there.
  const s = copyState();
  if (head.generation > 0 && head.generation === knownGeneration(root) && !s.conflictFile
    && Number(s.localSavedAt) <= Number(s.writtenAt)) markSynced(root);
  return rootIsNewer(head, root, me) ? () => askWhichCopy(root, head) : null;
}

async function askWhichCopy(root, head) {
  const mine = { savedAt: copyState().localSavedAt, counts: docCounts(state) };
  const body = choiceHTML([['数据目录中的记录', head], ['本机的记录', mine]], '另一份会保存为历史版本，可随时从历史恢复。');
  const choice = await askChoice('数据目录中有较新的记录', body, [['local', '保留本机的记录'], ['root', '打开数据目录中的记录', true]]);
  if (choice === 'root') {
    if (await setAside(root)) await openFromRoot(root);
  } else if (choice === 'local') {
    writeHere(root, head);
  }
}

// ---- a conflict in a shared folder --------------------------------------------------------------------

// Tells of a conflict; the question waits while another dialog is open (it is
// asked at the next conflicting save). True when it was asked.
function showConflict(root, reply) {
  const text = `数据目录中的记录已被 ${writerText(reply.disk)} 更新；本机（${writerId()}）的记录已另存为 ${reply.conflictFile}`;
  toast(text, 'warn');
  if (isModalOpen()) return false;
  const body = `<p>${esc(text)}</p>${choiceHTML([['数据目录中的记录', reply.disk || {}], ['本机的记录', { savedAt: reply.savedAt, counts: docCounts(state) }]], '两份记录都已保留。')}`;
  askChoice('记录冲突', body, [['later', '稍后'], ['local', '保留本机的记录'], ['root', '打开较新的记录', true]], (g) => {
    conflictDialog = g;
  }).then(async (choice) => {
    conflictDialog = null;
    if (choice === 'root') {
      conflictTold = null;
      await openFromRoot(root);
    } else if (choice === 'local') {
      writeHere(root, reply.disk);
    }
  });
  return true;
}

// ---- another installation's newer save, taken while nothing is waiting here ------------------

// How often an open page looks at the root's record, besides when its window
// is focused again.
export const ROOT_CHECK_MS = 10000;
let checking = false;

// Two installations on one folder that take turns (a laptop and a bench
// computer, each left open) would otherwise each build on its own stale
// document and make every save a conflict: a page that holds exactly what it
// last wrote to or read from the root takes another installation's newer save
// in its place. Never while it has a change of its own to send, a dialog is
// open or a host call is out (an archiving that will add to the document).
export async function takeNewerFromRoot(root = archiveRoot) {
  const idle = () => inSyncWith(root) && !isModalOpen() && T.pending() === 0;
  if (checking || !T.on || !idle()) return false;
  checking = true;
  try {
    const mark = changes;
    const still = () => changes === mark && idle();
    const head = await rootInfo(root, { quiet: true });
    if (!rootIsNewer(head, root) || !still()) return false;
    if (!(await openFromRoot(root, still))) return false;
    toast(`已载入 ${writerText(head)} 保存的较新记录`);
    return true;
  } finally {
    checking = false;
  }
}

let watching = null;
const checkRoot = () => {
  takeNewerFromRoot().catch(() => {});
};

export function watchRoot() {
  if (watching || !T.on) return;
  watching = setInterval(checkRoot, ROOT_CHECK_MS);
  globalThis.window?.addEventListener?.('focus', checkRoot);
}

// Stops looking (tests that need two installations' saves to meet).
export function stopWatchingRoot() {
  clearInterval(watching);
  watching = null;
  globalThis.window?.removeEventListener?.('focus', checkRoot);
}

// ---- choosing another root ----------------------------------------------------------------------------

// Called with the folder the user picked; `apply` switches the root. Asks first
// when the folder already holds records; nothing there is replaced without a yes.
export async function switchRecordsTo(folder, apply) {
  let head = null;
  try {
    head = T.on ? await T.invoke('workspace_info', { root: folder }) : null;
  } catch (e) {
    toast(`记录未能从数据目录读取：${e}`, 'warn');
    return false;
  }
  if (!head) {
    // Nothing there to respect: the records start there afresh, counted from 0.
    updateCopyState({ root: folder, generation: 0, conflictFile: '' });
    apply();
    hooks.persist();
    return true;
  }
  const body = `<p class="copy-folder" data-noi18n>${esc(folder)}</p>`
    + choiceHTML([['该目录中的记录', head], ['当前记录', { savedAt: copyState().localSavedAt, counts: docCounts(state) }]],
      '该目录中已有记录。打开它们，还是把当前记录写到这里？原有记录会先保存为历史版本。');
  const choice = await askChoice('该目录中已有记录', body, [['cancel', '取消'], ['write', '写入当前记录'], ['open', '打开该目录中的记录', true]]);
  if (choice === 'open') {
    if (!(await setAside(folder))) return false;
    apply();
    await openFromRoot(folder);
    return true;
  }
  if (choice === 'write') {
    apply();
    writeHere(folder, head);
    return true;
  }
  return false;
}

// ---- restore from history ----------------------------------------------------------------------------

export function historyRowsHTML(list) {
  if (!list.length) return '<p class="copy-note">还没有历史版本</p>';
  return `<div class="history-list">${list.map((g) => `<button type="button" class="history-row" data-gen="${esc(g.name)}">`
    + `<span class="history-time">${esc(whenText(g.savedAt))}</span>`
    + `<span>${g.readable === false ? '无法读取' : esc(countsText(g.counts))}</span>`
    + `${g.kept ? '<span class="history-tag">已保留</span>' : ''}`
    + `${g.conflict ? `<span class="history-tag">冲突副本</span><span class="history-writer" data-noi18n>${esc(writerText(g))}</span>` : ''}`
    + '</button>').join('')}</div>`;
}

export async function openHistory(root = archiveRoot) {
  if (!T.on || !root) return;
  let list;
  try {
    list = await T.invoke('workspace_history', { root });
  } catch (e) {
    toast(`从历史恢复失败：${e}`, 'warn');
    return;
  }
  const rows = Array.isArray(list) ? list : [];
  openModal('从历史恢复', historyRowsHTML(rows), '<button type="button" class="btn" data-close>关闭</button>', (body) => {
    body.addEventListener('click', (ev) => {
      const hit = ev.target?.closest?.('[data-gen]');
      const entry = hit && rows.find((g) => g.name === hit.getAttribute('data-gen'));
      if (entry) confirmRestore(root, entry);
    });
  });
}

function confirmRestore(root, entry) {
  const when = whenText(entry.savedAt);
  confirmBox('从历史恢复', `恢复到 ${when} 的记录？当前记录会先保存为历史版本。`, '恢复', async () => {
    let whole;
    try {
      whole = await T.invoke('workspace_generation', { root, name: entry.name });
    } catch (e) {
      toast(`从历史恢复失败：${e}`, 'warn');
      return;
    }
    // The current document reaches the root first, so the restore keeps it.
    await hooks.flush();
    // The restored document is written over whatever the root holds now
    // (another installation's newer save, say), which is kept pinned.
    const head = await rootInfo(root, { quiet: true });
    if (head) writeHereCounter(root, head);
    const setAside = useDocument(whole.workspace);
    keepPreviousNext = true;
    hooks.persist();
    hooks.render();
    toast(`已从历史恢复 ${when} 的记录`);
    if (setAside) toast(`该历史版本有 ${setAside} 项无法读取，已略过`, 'warn');
  });
}
