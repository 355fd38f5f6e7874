// chat/ — the support chat: the panel and its requests to the chat service
// (this module) and the rules that need no page (chat_rules.js).
//
// The support chat: a conversation panel talking to the maker's chat service.
// Requests go from the page straight to the chat service; the host is used only
// for the desktop notification and to learn which sites are in force.
// Background requests fail silently and are repeated by the next timer tick.

import { esc, fmtSize } from '../ui/display.js';
import { T } from '../platform/host.js';
import { L, isEN } from '../platform/lang.js';
import {
  ACCEPT, UPLOAD_LIMIT, convert, downloadUrl, extTag, fileFailedText, fileUrl, hasId, highestId, newVisitId,
  newVisitorId, notifyBody, tooLargeText, unreadFrom, validVisitor,
} from './chat_rules.js';
import { deferWhilePressed } from '../ui/press_hold.js';

const DEFAULT_PRODUCT_SITE = 'https://www.pellumlab.com';
const DEFAULT_MEDIA_SITE = 'https://media.pellumlab.com';
const CHAT_PATH = '/pellum/chat';
const TRACK_PATH = '/api/track';
const SITE_TAG = 'lab';
const SOURCE_TAG = 'desktop';
const PAGE_TAG = 'desktop://app';
const LOGO = 'assets/logo.svg';
const POLL_MS = 5000;
const NOTE_MS = 9000;
const VISITOR_KEY = 'pellum-chat:visitor';
const VISIT_KEY = 'pellum-vid';
const WELCOME = '你好，这里是 Pellum Lab 客服。安装、归档规则、导出格式的问题都可以直接问。';
const MAX_INPUT_PX = 96;

// ---- identifiers -----------------------------------------------------------------------

function readSetting(key) {
  try {
    return globalThis.localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

function writeSetting(key, value) {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // not remembered
  }
}

let visitor = '';
let visitId = '';

// ---- state -----------------------------------------------------------------------------

const S = {
  open: false, ready: false, msgs: [], lastId: 0, unread: 0, online: false, answered: false,
  agent: 'Pellum 客服', welcome: WELCOME, busy: false, loading: false, openWhenBuilt: false,
};
const sites = { product: DEFAULT_PRODUCT_SITE, media: DEFAULT_MEDIA_SITE };
let pollMs = POLL_MS;
const els = {};
let noteTimer = 0;
let audio = null;
const doc = () => globalThis.document;

// ---- requests --------------------------------------------------------------------------

const base = () => sites.product + CHAT_PATH;

// Resolves with "data" of an ok answer; rejects with an error whose `reason` is the
// service's own message, or the empty text.
function call(method, path, body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  return globalThis.fetch(base() + path, init)
    .then((res) => res.json())
    .then((json) => {
      if (json && json.ok === true) return json.data || {};
      const err = new Error('rejected');
      err.reason = json && typeof json.message === 'string' ? json.message : '';
      throw err;
    });
}

const reasonOf = (err) => (err && typeof err.reason === 'string' ? err.reason : '');

function takeConnection(data) {
  S.answered = true;
  S.online = !!data.online;
  if (typeof data.agentName === 'string' && data.agentName) S.agent = data.agentName;
}

const visitQuery = () => `?visitor=${visitor}`;

function reportVisit() {
  try {
    globalThis.fetch(sites.product + TRACK_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        p: PAGE_TAG, r: doc().referrer || '', w: globalThis.innerWidth, t: doc().title, sid: visitId,
      }),
    }).catch(() => {});
  } catch {
    // ignored
  }
}

function fullLoad() {
  if (S.loading) return;
  S.loading = true;
  call('GET', `/messages${visitQuery()}&after=0`)
    .then((data) => {
      takeConnection(data);
      const list = Array.isArray(data.messages) ? data.messages : [];
      S.msgs = list.map(convert);
      S.lastId = highestId(S.msgs);
      S.ready = true;
      S.loading = false;
      draw();
    })
    .catch(() => { S.loading = false; });
}

function poll() {
  if (!S.ready) return;
  call('GET', `/messages${visitQuery()}&after=${S.lastId}`)
    .then((data) => {
      const wasAnswered = S.answered;
      const wasOnline = S.online;
      takeConnection(data);
      const list = Array.isArray(data.messages) ? data.messages : [];
      let replies = 0;
      let lastReply = null;
      for (const raw of list) {
        if (!raw || raw.recalled) continue;
        if (typeof raw.id === 'number' && raw.id <= S.lastId) continue;
        const m = convert(raw);
        S.msgs.push(m);
        if (hasId(m) && m.id > S.lastId) S.lastId = m.id;
        if (m.role === 'admin') {
          replies++;
          lastReply = m;
        }
      }
      if (replies > 0) {
        if (S.open) {
          draw();
          markRead();
          S.unread = 0;
          showUnread(0);
        } else {
          signal(lastReply);
        }
      } else if (S.open && (wasAnswered !== S.answered || wasOnline !== S.online)) {
        drawHead();
      }
    })
    .catch(() => {});
}

function status() {
  call('GET', `/status${visitQuery()}`)
    .then((data) => {
      takeConnection(data);
      S.unread = unreadFrom(data.unread, S.unread);
      if (!S.open) showUnread(S.unread);
      drawHead();
    })
    .catch(() => {});
}

function markRead() {
  call('POST', '/read', { visitor }).catch(() => {});
}

// ---- signals ---------------------------------------------------------------------------

function showUnread(n) {
  const count = typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
  const dot = doc().getElementById('btnSupportDot');
  if (dot) dot.hidden = !(count > 0 && !S.open);
}

function signal(m) {
  const text = m.text ? m.text : m.file ? L('附件') : L('新消息');
  S.unread += 1;
  showUnread(S.unread);
  showNote(text);
  chime();
  notify(text);
}

function showNote(text) {
  els.noteTitle.textContent = L('客服回复');
  els.noteText.textContent = text;
  els.noteView.textContent = L('查看');
  els.note.hidden = false;
  clearTimeout(noteTimer);
  noteTimer = setTimeout(hideNote, NOTE_MS);
}

function hideNote() {
  clearTimeout(noteTimer);
  if (els.note) els.note.hidden = true;
}

function tone(ctx, freq, start) {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = 'sine';
  osc.frequency.value = freq;
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(0.12, start + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.17);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(start);
  osc.stop(start + 0.19);
}

function chime() {
  try {
    const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!Ctx) return;
    if (!audio) audio = new Ctx();
    if (audio.state === 'suspended' && audio.resume) audio.resume().catch(() => {});
    const now = audio.currentTime;
    tone(audio, 880, now);
    tone(audio, 1174.7, now + 0.12);
  } catch {
    // silent
  }
}

function notify(text) {
  T.invoke('notify_chat', { title: 'Pellum Lab', body: notifyBody(text) }).catch(() => {});
}

// ---- panel -----------------------------------------------------------------------------

function open() {
  // Asked before the panel exists (the sites are still being learnt): open once built.
  if (!els.panel) {
    S.openWhenBuilt = true;
    return;
  }
  if (S.open) return;
  S.open = true;
  els.panel.hidden = false;
  S.unread = 0;
  hideNote();
  showUnread(0);
  draw();
  fullLoad();
  markRead();
  inputEl()?.focus();
}

function close() {
  S.openWhenBuilt = false;
  S.open = false;
  if (els.panel) els.panel.hidden = true;
}

function toggle() {
  if (S.open) close();
  else open();
}

// What the rest of the page calls.
export const pellumChat = { open, close, toggle };

function drawHead() {
  if (!els.state) return;
  const text = !S.answered ? '连接中' : S.online ? '客服在线' : '客服留言（稍后回复）';
  els.stateText.textContent = L(text);
  els.state.classList.toggle('is-online', S.answered && S.online);
}

function filePart(f) {
  const tag = `<span class="pc-ext">${esc(extTag(f.name))}</span>`;
  const name = `<span class="pc-fname">${esc(f.name)}</span>`;
  if (f.uploading) {
    return `<div class="pc-file is-uploading">${tag}<span class="pc-fbody">${name}`
      + `<span class="pc-fmeta">${esc(L('上传中…'))}</span></span></div>`;
  }
  const url = fileUrl(f.path, sites.media);
  if (f.mime.startsWith('image/')) {
    return `<a class="pc-img" href="${esc(url)}" target="_blank" rel="noopener noreferrer">`
      + `<img src="${esc(url)}" alt="${esc(f.name)}" loading="lazy"></a>`;
  }
  return `<a class="pc-file" href="${esc(downloadUrl(url))}" target="_blank" rel="noopener noreferrer">`
    + `${tag}<span class="pc-fbody">${name}<span class="pc-fmeta">${esc(fmtSize(f.size))}</span></span></a>`;
}

function bubble(m) {
  if (m.role === 'system') return `<div class="pc-sys">${esc(m.text)}</div>`;
  const inner = (m.file ? filePart(m.file) : '') + (m.text ? `<div class="pc-text">${esc(m.text)}</div>` : '');
  if (m.role === 'admin') {
    return `<div class="pc-row pc-admin"><img class="pc-ava" src="${LOGO}" alt="">`
      + `<div class="pc-bubble" data-noi18n>${inner}</div></div>`;
  }
  return `<div class="pc-row pc-user"><div class="pc-bubble" data-noi18n>${inner}</div></div>`;
}

const inputEl = () => (els.foot ? els.foot.querySelector('.pc-input') : null);

function fitInput(input) {
  input.style.height = 'auto';
  input.style.height = `${Math.min(input.scrollHeight, MAX_INPUT_PX)}px`;
}

// The row is rebuilt at every drawing; what is being typed, the caret and the focus are
// carried over, so a reply arriving mid-sentence does not wipe the sentence.
function drawFoot() {
  const old = inputEl();
  const kept = old
    ? {
      value: old.value, start: old.selectionStart, end: old.selectionEnd,
      dir: old.selectionDirection, focused: doc().activeElement === old,
    }
    : null;
  els.foot.innerHTML = `<button type="button" class="pc-attach" data-pc="attach" title="${esc(L('发送图片或附件'))}"`
    + ` aria-label="${esc(L('发送图片或附件'))}">`
    + '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M10.8 4.6 5.9 9.5a1.3 1.3 0 0 0 1.8 1.8l5-5a2.6 2.6 0 0 0-3.7-3.7l-5 5a3.9 3.9 0 0 0 5.5 5.5l4.4-4.4"/></svg>'
    + '</button>'
    + `<textarea class="pc-input" rows="1" placeholder="${esc(L('输入消息，Enter 发送'))}"></textarea>`
    + `<button type="button" class="pc-send" data-pc="send">${esc(L('发送'))}</button>`
    + `<input type="file" class="pc-filepick" multiple accept="${ACCEPT}" hidden>`;
  const input = inputEl();
  if (kept) {
    input.value = kept.value;
    fitInput(input);
    if (kept.focused) {
      input.focus();
      try {
        input.setSelectionRange(kept.start, kept.end, kept.dir || 'none');
      } catch {
        // ignored
      }
    }
  }
}

function draw() {
  if (!els.panel || deferWhilePressed([els.msgs], draw)) return;
  drawHead();
  const list = S.msgs.length ? S.msgs : [{ role: 'admin', text: L(S.welcome), welcome: true }];
  els.msgs.innerHTML = list.map(bubble).join('');
  els.msgs.scrollTop = els.msgs.scrollHeight;
  drawFoot();
}

// ---- sending ---------------------------------------------------------------------------

function removeMsg(m) {
  const i = S.msgs.indexOf(m);
  if (i >= 0) S.msgs.splice(i, 1);
}

// A poll may deliver the stored message before the send's own answer does.
function appendStored(m) {
  if (hasId(m)) {
    if (S.msgs.some((x) => x.id === m.id)) return;
    if (m.id > S.lastId) S.lastId = m.id;
  }
  S.msgs.push(m);
}

function sendText() {
  const input = inputEl();
  if (!input) return;
  const text = input.value.trim();
  input.value = '';
  fitInput(input);
  if (!text || S.busy) return;
  S.busy = true;
  const provisional = { role: 'user', text };
  S.msgs.push(provisional);
  draw();
  call('POST', '/messages', { visitor, content: text, site: SITE_TAG, source: SOURCE_TAG })
    .then((data) => {
      removeMsg(provisional);
      const m = convert(data.message);
      if (data.message && hasId(m) && m.role !== 'system') appendStored(m);
      else S.msgs.push(provisional);
      S.busy = false;
      draw();
    })
    .catch((err) => {
      removeMsg(provisional);
      S.msgs.push({ role: 'system', text: L('发送失败：') + (reasonOf(err) || L('请重试')) });
      S.busy = false;
      draw();
    });
}

function readBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result || '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(new Error('read'));
    reader.readAsDataURL(file);
  });
}

const rejectWith = (fallback) => (err) => {
  const e = new Error('rejected');
  e.reason = reasonOf(err) || fallback;
  throw e;
};

function sendFile(file) {
  const { name } = file;
  const english = isEN();
  if (file.size > UPLOAD_LIMIT) {
    S.msgs.push({ role: 'system', text: tooLargeText(name, english) });
    draw();
    return;
  }
  const provisional = { role: 'user', text: '', file: { name, size: file.size, mime: file.type || '', uploading: true } };
  S.msgs.push(provisional);
  draw();
  readBase64(file)
    .then((data) => call('POST', '/upload', { name, type: file.type || '', data })
      .catch(rejectWith(english ? L('上传失败') : '上传失败')))
    .then((up) => call('POST', '/messages', {
      visitor, content: '', attachment: up.attachment, site: SITE_TAG, source: SOURCE_TAG,
    }).catch(rejectWith(english ? L('发送失败') : '发送失败')))
    .then((data) => {
      removeMsg(provisional);
      appendStored(convert(data.message));
      draw();
    })
    .catch((err) => {
      removeMsg(provisional);
      S.msgs.push({ role: 'system', text: fileFailedText(name, reasonOf(err), english) });
      draw();
    });
}

// ---- building --------------------------------------------------------------------------

function build() {
  const d = doc();
  const panel = d.createElement('div');
  panel.id = 'pellumChat';
  panel.className = 'pc-panel';
  panel.hidden = true;
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-label', 'Pellum 客服');
  panel.innerHTML = `<div class="pc-head"><img class="pc-logo" src="${LOGO}" alt="">`
    + `<div class="pc-headtext"><div class="pc-title">${esc(L('Pellum 客服'))}</div>`
    + '<div class="pc-state"><span class="pc-state-t"></span></div></div>'
    + `<button type="button" class="pc-x" data-pc="close" aria-label="${esc(L('关闭'))}">×</button></div>`
    + '<div class="pc-msgs"></div><div class="pc-foot"></div>';
  d.body.appendChild(panel);
  els.panel = panel;
  els.state = panel.querySelector('.pc-state');
  els.stateText = panel.querySelector('.pc-state-t');
  els.msgs = panel.querySelector('.pc-msgs');
  els.foot = panel.querySelector('.pc-foot');

  panel.addEventListener('click', (e) => {
    const el = e.target?.closest?.('[data-pc]');
    if (!el) return;
    const act = el.getAttribute('data-pc');
    if (act === 'close') close();
    else if (act === 'send') sendText();
    else if (act === 'attach') els.foot.querySelector('.pc-filepick')?.click();
  });
  els.foot.addEventListener('keydown', (e) => {
    if (!e.target.classList?.contains('pc-input')) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      sendText();
    }
  });
  els.foot.addEventListener('input', (e) => {
    if (e.target.classList?.contains('pc-input')) fitInput(e.target);
  });
  els.foot.addEventListener('change', (e) => {
    if (!e.target.classList?.contains('pc-filepick')) return;
    const files = [...(e.target.files || [])];
    e.target.value = '';
    files.forEach(sendFile);
  });

  const note = d.createElement('div');
  note.className = 'pc-note';
  note.hidden = true;
  note.setAttribute('role', 'status');
  note.innerHTML = '<div class="pc-note-title"></div><div class="pc-note-text" data-noi18n></div><div class="pc-note-view"></div>';
  note.addEventListener('click', open);
  d.body.appendChild(note);
  els.note = note;
  els.noteTitle = note.querySelector('.pc-note-title');
  els.noteText = note.querySelector('.pc-note-text');
  els.noteView = note.querySelector('.pc-note-view');

  const support = d.getElementById('btnSupport');
  if (support) support.hidden = false;
}

function start() {
  build();
  draw();
  status();
  fullLoad();
  setInterval(() => {
    poll();
    if (!S.open) status();
  }, pollMs);
  if (S.openWhenBuilt) open();
}

// In the desktop program the host says which sites are in force (test builds move them to
// local servers, and may poll faster); without an answer the built-in ones stay.
function learnSites() {
  return T.invoke('chat_sites', {})
    .then((v) => {
      if (v && typeof v.product_site === 'string' && v.product_site) sites.product = v.product_site;
      if (v && typeof v.media_site === 'string' && v.media_site) sites.media = v.media_site;
      if (v && Number.isInteger(v.poll_ms) && v.poll_ms > 0) pollMs = v.poll_ms;
    })
    .catch(() => {});
}

// Called once when the page starts: the chat learns its sites, reports the
// visit and builds its panel once the document is ready and `after` (see
// installChat) has settled.
let installed = false;

export function chatInstalled() {
  return installed;
}

// `after`: a promise the panel and the first requests wait for (the workspace
// on screen, in the program), so that they stay off the start's path.
export function installChat(after = null) {
  if (installed) return;
  installed = true;
  visitor = readSetting(VISITOR_KEY);
  if (!validVisitor(visitor)) {
    visitor = newVisitorId(globalThis.crypto);
    writeSetting(VISITOR_KEY, visitor);
  }
  visitId = readSetting(VISIT_KEY);
  if (!visitId) {
    visitId = newVisitId();
    writeSetting(VISIT_KEY, visitId);
  }
  const sitesKnown = Promise.all([learnSites(), after]);
  sitesKnown.then(reportVisit);
  const whenReady = (fn) => {
    if (doc().readyState === 'loading') doc().addEventListener('DOMContentLoaded', fn, { once: true });
    else fn();
  };
  whenReady(() => sitesKnown.then(start));
}
