/* Pellum Lab support chat: a conversation panel talking to the maker's chat service.
 *
 * A classic script, loaded after the translator and before the workbench, so that the
 * workbench finds window.pellumChat ready. Requests go from the page straight to the chat
 * service; the host is used only for the desktop notification and to learn which sites are in
 * force. Background requests fail silently and are repeated by the next timer tick.
 */
(function (global) {
  'use strict';

  var DEFAULT_PRODUCT_SITE = 'https://www.pellumlab.com';
  var DEFAULT_MEDIA_SITE = 'https://media.pellumlab.com';
  var CHAT_PATH = '/pellum/chat';
  var TRACK_PATH = '/api/track';
  var SITE_TAG = 'lab';
  var SOURCE_TAG = 'desktop';
  var PAGE_TAG = 'desktop://app';
  var LOGO = 'assets/logo.svg';
  var UPLOAD_LIMIT = 8 * 1024 * 1024;
  var POLL_MS = 5000;
  var NOTE_MS = 9000;
  var NOTIFY_LIMIT = 140;
  var VISITOR_KEY = 'pellum-chat:visitor';
  var VISIT_KEY = 'pellum-vid';
  var ACCEPT = 'image/*,.pdf,.doc,.docx,.xls,.xlsx,.csv,.txt,.md,.ppt,.pptx,.zip,.rar,.7z,.gz,.tar';
  var WELCOME = '你好，这里是 Pellum Lab 客服。安装、归档规则、导出格式的问题都可以直接问。';
  var RECALLED = '该消息已撤回';
  var MAX_INPUT_PX = 96;

  function t(text) {
    var i18n = global.i18n;
    return i18n && typeof i18n.t === 'function' ? i18n.t(text) : text;
  }

  function isEN() {
    var i18n = global.i18n;
    return !!i18n && i18n.lang === 'en';
  }

  // ---- rules without side effects ------------------------------------------------------

  function esc(value) {
    return String(value === undefined || value === null ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function extTag(name) {
    var m = /\.([A-Za-z0-9]{1,5})$/.exec(String(name || ''));
    return m ? m[1].toUpperCase() : 'FILE';
  }

  function fmtSize(bytes) {
    var n = Number(bytes) || 0;
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return Math.round(n / 1024) + ' KB';
    return (n / (1024 * 1024)).toFixed(1) + ' MB';
  }

  // A path that does not start with "/" would otherwise fuse with the media origin
  // ("https://media.example@elsewhere/…" names another host).
  function fileUrl(path, mediaSite) {
    var p = String(path || '');
    if (/^https?:/i.test(p)) return p;
    return mediaSite + (p.charAt(0) === '/' ? '' : '/') + p;
  }

  function downloadUrl(url) {
    return url + (url.indexOf('?') >= 0 ? '&' : '?') + 'dl=1';
  }

  function convertRole(role) {
    if (role === 'agent') return 'admin';
    if (role === 'visitor') return 'user';
    return role;
  }

  function convert(m) {
    if (!m || typeof m !== 'object' || m.recalled) {
      return { id: m && typeof m === 'object' ? m.id : undefined, role: 'system', text: RECALLED };
    }
    var out = {
      id: m.id,
      role: convertRole(m.role),
      text: typeof m.content === 'string' ? m.content : '',
      createdAt: m.createdAt,
    };
    var a = m.attachment;
    if (a && typeof a === 'object') {
      out.file = {
        path: typeof a.path === 'string' ? a.path : '',
        name: a.name ? String(a.name) : t('附件'),
        size: Number(a.size) || 0,
        mime: typeof a.type === 'string' ? a.type : '',
      };
    }
    return out;
  }

  function hasId(m) {
    return typeof m.id === 'number' && isFinite(m.id);
  }

  function highestId(msgs) {
    var top = 0;
    for (var i = 0; i < msgs.length; i++) if (hasId(msgs[i]) && msgs[i].id > top) top = msgs[i].id;
    return top;
  }

  function validVisitor(id) {
    return typeof id === 'string' && /^[0-9a-f]{32}$/.test(id);
  }

  function newVisitorId(crypto) {
    var hex = '';
    if (crypto && typeof crypto.getRandomValues === 'function') {
      var bytes = crypto.getRandomValues(new Uint8Array(16));
      for (var i = 0; i < bytes.length; i++) hex += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
      return hex;
    }
    for (var j = 0; j < 32; j++) hex += Math.floor(Math.random() * 16).toString(16);
    return hex;
  }

  function newVisitId() {
    var rand = Math.random().toString(36).split('.')[1] || '';
    return 'v' + rand.slice(0, 8) + Date.now().toString(36).slice(-4);
  }

  function unreadFrom(serviceUnread, localUnread) {
    var s = typeof serviceUnread === 'number' && isFinite(serviceUnread) ? serviceUnread : 0;
    var l = typeof localUnread === 'number' && isFinite(localUnread) ? localUnread : 0;
    return Math.max(0, s, l);
  }

  // Whole characters, so a surrogate pair is never cut in half.
  function notifyBody(text) {
    return Array.from(String(text || '')).slice(0, NOTIFY_LIMIT).join('');
  }

  function tooLargeText(name, english) {
    return english ? '“' + name + '” exceeds 8 MB and was not sent' : '「' + name + '」超过 8MB，未发送';
  }

  function fileFailedText(name, reason, english) {
    if (english) return '“' + name + '” failed to send: ' + (reason || t('请重试'));
    return '「' + name + '」发送失败：' + (reason || '请重试');
  }

  var rules = {
    esc: esc, extTag: extTag, fmtSize: fmtSize, fileUrl: fileUrl, downloadUrl: downloadUrl,
    convert: convert, highestId: highestId, validVisitor: validVisitor, newVisitorId: newVisitorId,
    newVisitId: newVisitId, unreadFrom: unreadFrom, notifyBody: notifyBody, tooLargeText: tooLargeText,
    fileFailedText: fileFailedText, UPLOAD_LIMIT: UPLOAD_LIMIT, ACCEPT: ACCEPT,
  };

  // Loaded outside a page (the rule tests): hand over the rules and start nothing.
  if (typeof module === 'object' && module && module.exports) module.exports = rules;
  if (!global.document) return;

  // ---- identifiers -----------------------------------------------------------------------

  function readSetting(key) {
    try { return global.localStorage.getItem(key) || ''; } catch (e) { return ''; }
  }

  function writeSetting(key, value) {
    try { global.localStorage.setItem(key, value); } catch (e) { /* not remembered */ }
  }

  var visitor = readSetting(VISITOR_KEY);
  if (!validVisitor(visitor)) {
    visitor = newVisitorId(global.crypto);
    writeSetting(VISITOR_KEY, visitor);
  }
  var visitId = readSetting(VISIT_KEY);
  if (!visitId) {
    visitId = newVisitId();
    writeSetting(VISIT_KEY, visitId);
  }

  // ---- state -----------------------------------------------------------------------------

  var S = {
    open: false, ready: false, msgs: [], lastId: 0, unread: 0, online: false, answered: false,
    agent: 'Pellum 客服', welcome: WELCOME, busy: false, loading: false,
  };
  var sites = { product: DEFAULT_PRODUCT_SITE, media: DEFAULT_MEDIA_SITE };
  var doc = global.document;
  var els = {};
  var noteTimer = 0;
  var audio = null;

  function host() {
    var h = global.pellumHost;
    return h && typeof h.invoke === 'function' ? h : null;
  }

  // ---- requests --------------------------------------------------------------------------

  function base() {
    return sites.product + CHAT_PATH;
  }

  // Resolves with "data" of an ok answer; rejects with an error whose `reason` is the
  // service's own message, or the empty text.
  function call(method, path, body) {
    var init = { method: method };
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    return global.fetch(base() + path, init)
      .then(function (res) { return res.json(); })
      .then(function (json) {
        if (json && json.ok === true) return json.data || {};
        var err = new Error('rejected');
        err.reason = json && typeof json.message === 'string' ? json.message : '';
        throw err;
      });
  }

  function reasonOf(err) {
    return err && typeof err.reason === 'string' ? err.reason : '';
  }

  function takeConnection(data) {
    S.answered = true;
    S.online = !!data.online;
    if (typeof data.agentName === 'string' && data.agentName) S.agent = data.agentName;
  }

  function visitQuery() {
    return '?visitor=' + visitor;
  }

  function reportVisit() {
    try {
      global.fetch(sites.product + TRACK_PATH, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          p: PAGE_TAG, r: doc.referrer || '', w: global.innerWidth, t: doc.title, sid: visitId,
        }),
      }).catch(function () {});
    } catch (e) { /* ignored */ }
  }

  function fullLoad() {
    if (S.loading) return;
    S.loading = true;
    call('GET', '/messages' + visitQuery() + '&after=0')
      .then(function (data) {
        takeConnection(data);
        var list = Array.isArray(data.messages) ? data.messages : [];
        S.msgs = list.map(convert);
        S.lastId = highestId(S.msgs);
        S.ready = true;
        S.loading = false;
        draw();
      })
      .catch(function () { S.loading = false; });
  }

  function poll() {
    if (!S.ready) return;
    call('GET', '/messages' + visitQuery() + '&after=' + S.lastId)
      .then(function (data) {
        var wasAnswered = S.answered;
        var wasOnline = S.online;
        takeConnection(data);
        var list = Array.isArray(data.messages) ? data.messages : [];
        var appended = 0;
        var replies = 0;
        var lastReply = null;
        for (var i = 0; i < list.length; i++) {
          var raw = list[i];
          if (!raw || raw.recalled) continue;
          if (typeof raw.id === 'number' && raw.id <= S.lastId) continue;
          var m = convert(raw);
          S.msgs.push(m);
          if (hasId(m) && m.id > S.lastId) S.lastId = m.id;
          appended++;
          if (m.role === 'admin') { replies++; lastReply = m; }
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
        return appended;
      })
      .catch(function () {});
  }

  function status() {
    call('GET', '/status' + visitQuery())
      .then(function (data) {
        takeConnection(data);
        S.unread = unreadFrom(data.unread, S.unread);
        if (!S.open) showUnread(S.unread);
        drawHead();
      })
      .catch(function () {});
  }

  function markRead() {
    call('POST', '/read', { visitor: visitor }).catch(function () {});
  }

  // ---- signals ---------------------------------------------------------------------------

  function showUnread(n) {
    var count = typeof n === 'number' && isFinite(n) && n > 0 ? n : 0;
    var show = count > 0 && !S.open;
    var dot = doc.getElementById('btnSupportDot');
    if (dot) dot.hidden = !show;
    if (els.fabDot) els.fabDot.hidden = !show;
  }

  function signal(m) {
    var text = m.text ? m.text : m.file ? t('附件') : t('新消息');
    S.unread += 1;
    showUnread(S.unread);
    showNote(text);
    chime();
    notify(text);
  }

  function showNote(text) {
    els.noteTitle.textContent = t('客服回复');
    els.noteText.textContent = text;
    els.noteView.textContent = t('查看');
    els.note.hidden = false;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(hideNote, NOTE_MS);
  }

  function hideNote() {
    clearTimeout(noteTimer);
    if (els.note) els.note.hidden = true;
  }

  function tone(ctx, freq, start) {
    var osc = ctx.createOscillator();
    var gain = ctx.createGain();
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
      var Ctx = global.AudioContext || global.webkitAudioContext;
      if (!Ctx) return;
      if (!audio) audio = new Ctx();
      if (audio.state === 'suspended' && audio.resume) audio.resume().catch(function () {});
      var now = audio.currentTime;
      tone(audio, 880, now);
      tone(audio, 1174.7, now + 0.12);
    } catch (e) { /* silent */ }
  }

  function notify(text) {
    var h = host();
    if (!h) return;
    try {
      Promise.resolve(h.invoke('notify_chat', { title: 'Pellum Lab', body: notifyBody(text) }))
        .catch(function () {});
    } catch (e) { /* ignored */ }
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
    var input = inputEl();
    if (input) input.focus();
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

  function drawHead() {
    if (!els.state) return;
    var text = !S.answered ? '连接中' : S.online ? '客服在线' : '客服留言（稍后回复）';
    els.stateText.textContent = t(text);
    els.state.classList.toggle('is-online', S.answered && S.online);
  }

  function filePart(f) {
    var tag = '<span class="pc-ext">' + esc(extTag(f.name)) + '</span>';
    var name = '<span class="pc-fname">' + esc(f.name) + '</span>';
    if (f.uploading) {
      return '<div class="pc-file is-uploading">' + tag + '<span class="pc-fbody">' + name +
        '<span class="pc-fmeta">' + esc(t('上传中…')) + '</span></span></div>';
    }
    var url = fileUrl(f.path, sites.media);
    if (f.mime.indexOf('image/') === 0) {
      return '<a class="pc-img" href="' + esc(url) + '" target="_blank" rel="noopener noreferrer">' +
        '<img src="' + esc(url) + '" alt="' + esc(f.name) + '" loading="lazy"></a>';
    }
    return '<a class="pc-file" href="' + esc(downloadUrl(url)) + '" target="_blank" rel="noopener noreferrer">' +
      tag + '<span class="pc-fbody">' + name + '<span class="pc-fmeta">' + esc(fmtSize(f.size)) +
      '</span></span></a>';
  }

  function bubble(m) {
    if (m.role === 'system') return '<div class="pc-sys">' + esc(m.text) + '</div>';
    var inner = (m.file ? filePart(m.file) : '') +
      (m.text ? '<div class="pc-text">' + esc(m.text) + '</div>' : '');
    if (m.role === 'admin') {
      return '<div class="pc-row pc-admin"><img class="pc-ava" src="' + LOGO + '" alt="">' +
        '<div class="pc-bubble" data-noi18n>' + inner + '</div></div>';
    }
    return '<div class="pc-row pc-user"><div class="pc-bubble" data-noi18n>' + inner + '</div></div>';
  }

  function inputEl() {
    return els.foot ? els.foot.querySelector('.pc-input') : null;
  }

  function fitInput(input) {
    input.style.height = 'auto';
    input.style.height = Math.min(input.scrollHeight, MAX_INPUT_PX) + 'px';
  }

  // The row is rebuilt at every drawing; what is being typed, the caret and the focus are
  // carried over, so a reply arriving mid-sentence does not wipe the sentence.
  function drawFoot() {
    var old = inputEl();
    var kept = null;
    if (old) {
      kept = {
        value: old.value, start: old.selectionStart, end: old.selectionEnd,
        dir: old.selectionDirection, focused: doc.activeElement === old,
      };
    }
    els.foot.innerHTML =
      '<button type="button" class="pc-attach" data-pc="attach" title="' + esc(t('发送图片或附件')) +
      '" aria-label="' + esc(t('发送图片或附件')) + '">' +
      '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M10.8 4.6 5.9 9.5a1.3 1.3 0 0 0 1.8 1.8l5-5a2.6 2.6 0 0 0-3.7-3.7l-5 5a3.9 3.9 0 0 0 5.5 5.5l4.4-4.4"/></svg>' +
      '</button>' +
      '<textarea class="pc-input" rows="1" placeholder="' + esc(t('输入消息，Enter 发送')) + '"></textarea>' +
      '<button type="button" class="pc-send" data-pc="send">' + esc(t('发送')) + '</button>' +
      '<input type="file" class="pc-filepick" multiple accept="' + ACCEPT + '" hidden>';
    var input = inputEl();
    if (kept) {
      input.value = kept.value;
      fitInput(input);
      if (kept.focused) {
        input.focus();
        try { input.setSelectionRange(kept.start, kept.end, kept.dir || 'none'); } catch (e) { /* ignored */ }
      }
    }
  }

  function draw() {
    if (!els.panel) return;
    drawHead();
    var list = S.msgs.length ? S.msgs : [{ role: 'admin', text: t(S.welcome), welcome: true }];
    var html = '';
    for (var i = 0; i < list.length; i++) html += bubble(list[i]);
    els.msgs.innerHTML = html;
    els.msgs.scrollTop = els.msgs.scrollHeight;
    drawFoot();
  }

  // ---- sending ---------------------------------------------------------------------------

  function removeMsg(m) {
    var i = S.msgs.indexOf(m);
    if (i >= 0) S.msgs.splice(i, 1);
  }

  // A poll may deliver the stored message before the send's own answer does.
  function appendStored(m) {
    if (hasId(m)) {
      for (var i = 0; i < S.msgs.length; i++) if (S.msgs[i].id === m.id) return;
      if (m.id > S.lastId) S.lastId = m.id;
    }
    S.msgs.push(m);
  }

  function sendText() {
    var input = inputEl();
    if (!input) return;
    var text = input.value.trim();
    input.value = '';
    fitInput(input);
    if (!text) return;
    if (S.busy) return;
    S.busy = true;
    var provisional = { role: 'user', text: text };
    S.msgs.push(provisional);
    draw();
    call('POST', '/messages', { visitor: visitor, content: text, site: SITE_TAG, source: SOURCE_TAG })
      .then(function (data) {
        removeMsg(provisional);
        var m = convert(data.message);
        if (data.message && hasId(m) && m.role !== 'system') appendStored(m);
        else S.msgs.push(provisional);
        S.busy = false;
        draw();
      })
      .catch(function (err) {
        removeMsg(provisional);
        S.msgs.push({ role: 'system', text: t('发送失败：') + (reasonOf(err) || t('请重试')) });
        S.busy = false;
        draw();
      });
  }

  function readBase64(file) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () {
        var url = String(reader.result || '');
        resolve(url.slice(url.indexOf(',') + 1));
      };
      reader.onerror = function () { reject(new Error('read')); };
      reader.readAsDataURL(file);
    });
  }

  function rejectWith(fallback) {
    return function (err) {
      var e = new Error('rejected');
      e.reason = reasonOf(err) || fallback;
      throw e;
    };
  }

  function sendFile(file) {
    var name = file.name;
    var english = isEN();
    if (file.size > UPLOAD_LIMIT) {
      S.msgs.push({ role: 'system', text: tooLargeText(name, english) });
      draw();
      return;
    }
    var provisional = {
      role: 'user', text: '', file: { name: name, size: file.size, mime: file.type || '', uploading: true },
    };
    S.msgs.push(provisional);
    draw();
    readBase64(file)
      .then(function (data) {
        return call('POST', '/upload', { name: name, type: file.type || '', data: data })
          .catch(rejectWith(english ? t('上传失败') : '上传失败'));
      })
      .then(function (up) {
        return call('POST', '/messages', {
          visitor: visitor, content: '', attachment: up.attachment, site: SITE_TAG, source: SOURCE_TAG,
        }).catch(rejectWith(english ? t('发送失败') : '发送失败'));
      })
      .then(function (data) {
        removeMsg(provisional);
        appendStored(convert(data.message));
        draw();
      })
      .catch(function (err) {
        removeMsg(provisional);
        S.msgs.push({ role: 'system', text: fileFailedText(name, reasonOf(err), english) });
        draw();
      });
  }

  // ---- building --------------------------------------------------------------------------

  var STYLE = [
    '.pc-panel{position:fixed;right:20px;bottom:20px;z-index:70;width:352px;height:540px;max-height:calc(100vh - 40px);',
    'display:flex;flex-direction:column;background:#fff;border:1px solid #e3e9eb;border-radius:14px;overflow:hidden;',
    'box-shadow:0 24px 60px -24px rgba(7,60,59,.45);font:13px/1.5 var(--font,system-ui,sans-serif);color:var(--ink,#12181b)}',
    '.pc-panel[hidden],.pc-note[hidden],.pc-fab[hidden]{display:none}',
    '.pc-head{display:flex;align-items:center;gap:10px;padding:12px 14px;border-bottom:1px solid #e3e9eb;background:#fff}',
    '.pc-logo{width:30px;height:30px;border-radius:50%;flex:none}',
    '.pc-title{font-weight:600;font-size:14px}',
    '.pc-state{display:flex;align-items:center;gap:6px;font-size:12px;color:var(--sub,#7c8a91)}',
    '.pc-state::before{content:"";width:7px;height:7px;border-radius:50%;background:#b7c2c6}',
    '.pc-state.is-online::before{background:#22b573}',
    '.pc-headtext{flex:1;min-width:0}',
    '.pc-x{border:0;background:transparent;font-size:20px;line-height:1;color:var(--sub,#7c8a91);cursor:pointer;padding:4px 6px;border-radius:6px}',
    '.pc-x:hover{background:rgba(0,0,0,.05)}',
    '.pc-msgs{flex:1;overflow-y:auto;padding:14px 12px;background:#f4f7f8;display:flex;flex-direction:column;gap:10px}',
    '.pc-sys{align-self:center;max-width:90%;font-size:12px;color:var(--sub,#7c8a91);background:#e9eef0;border-radius:10px;padding:2px 10px;text-align:center;white-space:pre-wrap;overflow-wrap:anywhere}',
    '.pc-row{display:flex;gap:8px;align-items:flex-start}',
    '.pc-user{justify-content:flex-end}',
    '.pc-ava{width:28px;height:28px;border-radius:50%;flex:none;background:#fff;border:1px solid #e3e9eb}',
    '.pc-bubble{max-width:250px;padding:8px 11px;border-radius:12px;white-space:pre-wrap;overflow-wrap:anywhere}',
    '.pc-admin .pc-bubble{background:#fff;border:1px solid #e3e9eb;border-top-left-radius:4px}',
    '.pc-user .pc-bubble{background:#0fa3a0;color:#fff;border-top-right-radius:4px}',
    '.pc-text+.pc-text,.pc-file+.pc-text,.pc-img+.pc-text{margin-top:6px}',
    '.pc-file{display:flex;align-items:center;gap:8px;text-decoration:none;color:inherit;padding:6px 8px;border-radius:8px;background:rgba(255,255,255,.18);min-width:160px}',
    '.pc-admin .pc-file{background:#eef3f4}',
    '.pc-ext{flex:none;font:600 10px/1 var(--mono,monospace);padding:6px 5px;border-radius:5px;background:#076b69;color:#fff;min-width:34px;text-align:center}',
    '.pc-fbody{display:flex;flex-direction:column;min-width:0}',
    '.pc-fname{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}',
    '.pc-fmeta{font-size:11px;opacity:.75}',
    '.pc-img{display:block}.pc-img img{display:block;max-width:226px;max-height:226px;border-radius:8px}',
    '.pc-foot{display:flex;align-items:flex-end;gap:8px;padding:10px 12px;border-top:1px solid #e3e9eb;background:#fff}',
    '.pc-attach{flex:none;width:34px;height:34px;border-radius:9px;border:1px solid #dde4e7;background:#fff;color:#5b6a71;cursor:pointer;display:flex;align-items:center;justify-content:center}',
    '.pc-attach svg{width:16px;height:16px;fill:none;stroke:currentColor;stroke-width:1.4;stroke-linecap:round;stroke-linejoin:round}',
    '.pc-input{flex:1;resize:none;min-height:34px;max-height:96px;padding:7px 10px;border:1px solid #dde4e7;border-radius:9px;font:inherit;color:inherit;background:#fff;outline:none;box-sizing:border-box;overflow-y:auto}',
    '.pc-input:focus{border-color:#0fa3a0}',
    '.pc-send{flex:none;height:34px;padding:0 14px;border:0;border-radius:9px;background:#0fa3a0;color:#fff;font:inherit;font-weight:600;cursor:pointer}',
    '.pc-send:hover{background:#0a8583}',
    '.pc-note{position:fixed;right:22px;top:70px;z-index:80;min-width:222px;max-width:330px;box-sizing:border-box;padding:10px 12px;background:#fff;border:1px solid #dde4e7;border-radius:12px;box-shadow:0 16px 40px -18px rgba(7,60,59,.5);cursor:pointer;font:13px/1.45 var(--font,system-ui,sans-serif);color:var(--ink,#12181b)}',
    '.pc-note-title{font-weight:600;font-size:12px;color:#0a8583}',
    '.pc-note-text{margin:3px 0 4px;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;overflow:hidden;overflow-wrap:anywhere}',
    '.pc-note-view{font-size:12px;color:#0fa3a0;font-weight:600}',
    '.pc-fab{position:fixed;right:20px;bottom:20px;z-index:69;width:50px;height:50px;border-radius:50%;border:0;background:#0fa3a0;color:#fff;cursor:pointer;box-shadow:0 12px 30px -12px rgba(7,60,59,.6)}',
    '.pc-fab-dot{position:absolute;top:6px;right:6px;width:9px;height:9px;border-radius:50%;background:#d95b70}',
    '[data-theme="dark"] .pc-panel,[data-theme="dark"] .pc-head,[data-theme="dark"] .pc-foot{background:#141d20;border-color:#223035}',
    '[data-theme="dark"] .pc-msgs{background:#0f1719}',
    '[data-theme="dark"] .pc-admin .pc-bubble{background:#172124;border-color:#223035;color:var(--ink)}',
    '[data-theme="dark"] .pc-ava{background:#172124;border-color:#223035}',
    '[data-theme="dark"] .pc-sys{background:#1b2629;color:var(--sub)}',
    '[data-theme="dark"] .pc-input{background:#0f1719;border-color:#2c3d43}',
    '[data-theme="dark"] .pc-attach{background:#172124;border-color:#2c3d43;color:#9fb0b6}',
    '[data-theme="dark"] .pc-x:hover{background:#172124}',
    '[data-theme="dark"] .pc-admin .pc-file{background:#1e2b2f}',
    '[data-theme="dark"] .pc-note{background:#172124;border-color:#2c3d43}',
  ].join('\n');

  function build() {
    var style = doc.createElement('style');
    style.id = 'pellumChatStyle';
    style.textContent = STYLE;
    doc.head.appendChild(style);

    var panel = doc.createElement('div');
    panel.id = 'pellumChat';
    panel.className = 'pc-panel';
    panel.hidden = true;
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', 'Pellum 客服');
    panel.innerHTML =
      '<div class="pc-head"><img class="pc-logo" src="' + LOGO + '" alt="">' +
      '<div class="pc-headtext"><div class="pc-title">' + esc(t('Pellum 客服')) + '</div>' +
      '<div class="pc-state"><span class="pc-state-t"></span></div></div>' +
      '<button type="button" class="pc-x" data-pc="close" aria-label="' + esc(t('关闭')) + '">×</button></div>' +
      '<div class="pc-msgs"></div><div class="pc-foot"></div>';
    doc.body.appendChild(panel);
    els.panel = panel;
    els.state = panel.querySelector('.pc-state');
    els.stateText = panel.querySelector('.pc-state-t');
    els.msgs = panel.querySelector('.pc-msgs');
    els.foot = panel.querySelector('.pc-foot');

    panel.addEventListener('click', function (e) {
      var el = e.target && e.target.closest ? e.target.closest('[data-pc]') : null;
      if (!el) return;
      var act = el.getAttribute('data-pc');
      if (act === 'close') close();
      else if (act === 'send') sendText();
      else if (act === 'attach') {
        var pick = els.foot.querySelector('.pc-filepick');
        if (pick) pick.click();
      }
    });
    els.foot.addEventListener('keydown', function (e) {
      if (!e.target.classList || !e.target.classList.contains('pc-input')) return;
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        sendText();
      }
    });
    els.foot.addEventListener('input', function (e) {
      if (e.target.classList && e.target.classList.contains('pc-input')) fitInput(e.target);
    });
    els.foot.addEventListener('change', function (e) {
      if (!e.target.classList || !e.target.classList.contains('pc-filepick')) return;
      var files = Array.prototype.slice.call(e.target.files || []);
      e.target.value = '';
      files.forEach(sendFile);
    });

    var note = doc.createElement('div');
    note.className = 'pc-note';
    note.hidden = true;
    note.setAttribute('role', 'status');
    note.innerHTML = '<div class="pc-note-title"></div><div class="pc-note-text" data-noi18n></div>' +
      '<div class="pc-note-view"></div>';
    note.addEventListener('click', open);
    doc.body.appendChild(note);
    els.note = note;
    els.noteTitle = note.querySelector('.pc-note-title');
    els.noteText = note.querySelector('.pc-note-text');
    els.noteView = note.querySelector('.pc-note-view');

    // The desktop page has the top bar's support button instead of a floating one.
    if (!global.pellumChatNoFab) {
      var fab = doc.createElement('button');
      fab.type = 'button';
      fab.className = 'pc-fab';
      fab.setAttribute('aria-label', t('联系客服'));
      fab.innerHTML = '<svg viewBox="0 0 16 16" width="22" height="22" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.4">' +
        '<path d="M2.5 4A1.5 1.5 0 0 1 4 2.5h8A1.5 1.5 0 0 1 13.5 4v5.5A1.5 1.5 0 0 1 12 11H7l-3 2.5V11A1.5 1.5 0 0 1 2.5 9.5z"/></svg>' +
        '<span class="pc-fab-dot" hidden></span>';
      fab.addEventListener('click', toggle);
      doc.body.appendChild(fab);
      els.fabDot = fab.querySelector('.pc-fab-dot');
    }
    var support = doc.getElementById('btnSupport');
    if (support) support.hidden = false;
  }

  function start() {
    build();
    draw();
    status();
    fullLoad();
    setInterval(function () {
      poll();
      if (!S.open) status();
    }, POLL_MS);
    if (S.openWhenBuilt) open();
  }

  // In the desktop program the host says which sites are in force (test builds move them to
  // local servers); without an answer the built-in ones stay.
  function learnSites() {
    var h = host();
    if (!h) return Promise.resolve();
    try {
      return Promise.resolve(h.invoke('chat_sites', {}))
        .then(function (v) {
          if (v && typeof v.product_site === 'string' && v.product_site) sites.product = v.product_site;
          if (v && typeof v.media_site === 'string' && v.media_site) sites.media = v.media_site;
        })
        .catch(function () {});
    } catch (e) {
      return Promise.resolve();
    }
  }

  function whenReady(fn) {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', fn, { once: true });
    else fn();
  }

  var sitesKnown = learnSites();
  sitesKnown.then(reportVisit);
  whenReady(function () { sitesKnown.then(start); });

  global.pellumChat = { open: open, close: close, toggle: toggle };
})(typeof window !== 'undefined' ? window : globalThis);
