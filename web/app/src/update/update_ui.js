// update/ — the page side of the host's core/update: the steps of a check, a
// download and an installation shown as notices, the update pill and dialog.
//
// The page's side of the updater: the host reports every step of a check, a
// download and an installation through the page entry's `update`; the page answers with
// notices, the top bar's update pill and the update dialog.
//
// The dialog is kept as plain data (`view`) that the DOM painter mirrors, so the
// whole state logic runs without a document.

import { T } from '../platform/host.js';
import { failureText } from '../platform/failure.js';
import { toast } from '../ui/notice.js';
import { translate } from '../ui/text.js';

export const INSTALL_DELAY_MS = 600;

const PILL_TEXT = '新版本';
const PILL_TIP = '发现新版本，点击查看';
// What the dialog says depends on how the platform installs an update, which the host names
// in the offer ("handoff"). Windows (no member): the program closes, a silent installer runs
// and the program reopens. Linux "package": the checked package goes to the desktop's software
// installer and the program keeps running. Linux "site": no checked package, the button opens
// the download page in the browser.
const RESTARTING = {
  offerHint: '更新过程中会自动关闭并重启软件，本地数据不受影响。',
  downloadHint: '下载完成后即可安装，本地数据与归档目录不受影响。',
  readyHint: '下载完成，正在自动安装，软件即将重启…',
  installLabel: '正在安装…',
  installHint: '正在关闭软件并安装，随后会自动重新打开。',
  installingHint: '正在安装，软件即将自动重启…',
  againLabel: '重新安装',
  retryLabel: '重试下载',
};
const PACKAGE = {
  ...RESTARTING,
  offerHint: '安装包下载并校验后会交给系统的软件安装程序，软件不会自动关闭，本地数据不受影响。',
  downloadHint: '下载完成并校验后交给系统的软件安装程序，本地数据与归档目录不受影响。',
  readyHint: '下载完成并已校验，正在交给系统的软件安装程序…',
  installLabel: '正在打开安装程序…',
  installHint: '正在把安装包交给系统的软件安装程序…',
  installingHint: '正在把安装包交给系统的软件安装程序…',
  againLabel: '重新打开安装程序',
};
const SITE = {
  ...PACKAGE,
  offerHint: '此版本没有可校验的 Linux 安装包，请在浏览器中打开官网下载页面获取。',
  goLabel: '打开下载页面',
  retryLabel: '打开下载页面',
  busyLabel: '正在打开…',
};
const HANDOFFS = { package: PACKAGE, site: SITE };
const textsFor = (info) => (info && Object.hasOwn(HANDOFFS, info.handoff) ? HANDOFFS[info.handoff] : RESTARTING);

const DOWNLOAD_FAILED = '下载失败：';

// Bar width while the server has not announced a length.
const UNKNOWN_BAR = 8;

// The share of the download, in whole percent; null when the server announced no length.
export function pct(p) {
  const total = Number(p && p.total);
  if (!total) return null;
  const received = Number(p.received) || 0;
  return Math.max(0, Math.min(100, Math.floor((received * 100) / total + 0.5)));
}

const str = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));


export function initialView() {
  return {
    built: false,
    shown: false,
    updMode: 'download',
    updLatest: null,
    pill: { shown: false, text: PILL_TEXT, tip: PILL_TIP },
    title: '发现新版本',
    sub: '',
    prog: false,
    bar: 0,
    label: '0%',
    hint: '',
    foot: true,
    goDisabled: false,
    goLabel: '立即更新',
    busy: false,
  };
}

// `host` needs `on` and `invoke`; `later` schedules the automatic installation.
export function createUpdater({ host = T, notify = toast, paint = () => {}, later = (fn, ms) => setTimeout(fn, ms) } = {}) {
  const view = initialView();
  const redraw = () => paint(view);
  // The texts of the offer being followed; a new offer replaces them.
  let texts = RESTARTING;

  function showPill(version) {
    view.pill = { shown: true, text: `新版本 v${version}`, tip: `发现新版本 v${version}，点击查看` };
  }

  function hidePill() {
    view.pill = { ...view.pill, shown: false };
  }

  function enableGo(label) {
    view.goDisabled = false;
    view.goLabel = label;
  }

  function updShow(info) {
    texts = textsFor(info);
    view.built = true;
    view.updMode = 'download';
    view.title = `发现新版本 v${str(info && info.version)}`;
    view.sub = `当前版本 v${str(info && info.current)} · 建议更新到最新版本`;
    view.prog = false;
    view.bar = 0;
    view.label = '0%';
    view.hint = texts.offerHint;
    view.foot = true;
    enableGo(texts.goLabel || '立即更新');
    view.busy = false;
    view.shown = true;
    redraw();
  }

  // Hiding cancels nothing: a running download keeps moving the hidden dialog.
  function hide() {
    if (!view.shown) return;
    view.shown = false;
    redraw();
  }

  function pillClick() {
    if (view.updLatest) updShow(view.updLatest);
  }

  function updGo() {
    if (!host.on || !view.built || view.goDisabled) return Promise.resolve();
    view.goDisabled = true;
    if (view.updMode === 'install') {
      view.goLabel = texts.installLabel;
      view.hint = texts.installHint;
      redraw();
      // A launcher failure arrives as an error event; the refusal itself shows nothing.
      return host.invoke('update_install').then(() => {}, () => {});
    }
    if (texts === SITE) {
      // The host opens the download page and answers with a text that says so.
      view.goLabel = texts.busyLabel;
      redraw();
      return host.invoke('update_download').then(
        () => {},
        (e) => {
          enableGo(texts.retryLabel);
          view.hint = failureText(e) || '请稍后重试';
          redraw();
        },
      );
    }
    view.goLabel = '正在下载…';
    view.prog = true;
    view.busy = true;
    view.hint = texts.downloadHint;
    redraw();
    return host.invoke('update_download').then(
      () => {},
      (e) => {
        const text = failureText(e);
        enableGo(texts.retryLabel);
        view.busy = false;
        // The host's text is the reason alone.
        view.hint = DOWNLOAD_FAILED + (text || '请稍后重试');
        redraw();
      },
    );
  }

  function installSoon() {
    later(() => {
      if (!host.on) return;
      host.invoke('update_install').then(
        () => {},
        (e) => {
          const text = failureText(e);
          view.foot = true;
          enableGo(texts.againLabel);
          view.hint = `安装失败：${text || '请前往官网手动下载'}`;
          redraw();
        },
      );
    }, INSTALL_DELAY_MS);
  }

  function onError(p) {
    const message = str(p.message) || '请稍后重试';
    if (view.built) {
      view.busy = false;
      if (view.shown) {
        view.hint = `更新失败：${message}`;
        enableGo(view.updMode === 'install' ? texts.againLabel : texts.retryLabel);
        if (view.updMode === 'install') view.foot = true;
      }
      redraw();
    }
    notify(`更新失败：${message}`, 'warn');
  }

  function onUpdateEvent(p) {
    const state = p && typeof p === 'object' ? p.state : undefined;
    if (state === undefined) return;
    switch (state) {
      case 'checking':
        if (p.manual === true) notify('正在检查更新…');
        return;
      case 'available':
        view.updLatest = p;
        showPill(str(p.version));
        updShow(p);
        return;
      case 'none':
        view.updLatest = null;
        hidePill();
        redraw();
        if (p.manual === true) notify(`当前已是最新版本 v${str(p.version)}`);
        return;
      case 'error':
        onError(p);
        return;
      default:
    }
    if (!view.built) return;
    switch (state) {
      case 'downloading':
      case 'progress': {
        const n = pct(p);
        hidePill();
        view.prog = true;
        view.bar = n === null ? UNKNOWN_BAR : n;
        view.label = n === null ? '…' : `${n}%`;
        break;
      }
      case 'ready':
        hidePill();
        view.updMode = 'install';
        view.prog = true;
        view.bar = 100;
        view.label = '100%';
        view.hint = texts.readyHint;
        view.goDisabled = true;
        view.goLabel = texts.installLabel;
        view.foot = false;
        view.busy = true;
        installSoon();
        break;
      case 'installing':
        hidePill();
        view.foot = false;
        view.hint = texts.installingHint;
        break;
      // Linux: the package went to the system's software installer (or the file manager);
      // the program keeps running, and the button hands the package over again.
      case 'handed-over': {
        const message = str(p.message);
        hidePill();
        view.busy = false;
        view.foot = true;
        view.hint = message;
        enableGo(texts.againLabel);
        notify(message);
        break;
      }
      default:
        return;
    }
    redraw();
  }

  return { view, onUpdateEvent, updShow, updGo, hide, pillClick };
}

// ---- DOM ------------------------------------------------------------------------------------

const DIALOG_HTML = `
<div class="upd-card" role="dialog" aria-modal="true" aria-labelledby="updTitle">
  <div class="upd-head">
    <span class="upd-ic"><svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M12 7.5v8M8.5 12l3.5 3.5 3.5-3.5"/></svg></span>
    <div class="upd-htext"><div id="updTitle" class="upd-title"></div><div id="updSub" class="upd-sub"></div></div>
    <button type="button" class="upd-x" data-upd="later" aria-label="关闭">×</button>
  </div>
  <div class="upd-notes">包含功能优化与问题修复，建议更新到最新版本。</div>
  <div id="updProg" class="upd-prog" hidden>
    <div class="upd-track"><div id="updBar" class="upd-bar" style="width:0%"></div></div>
    <span id="updPct" class="upd-pct">0%</span>
  </div>
  <div class="upd-hint"><span id="updHint"></span><span class="upd-dots" aria-hidden="true"><i></i><i></i><i></i></span></div>
  <div id="updFoot" class="upd-foot">
    <button type="button" class="btn" data-upd="later">稍后提醒</button>
    <button type="button" id="updGo" class="btn primary" data-upd="go">立即更新</button>
  </div>
</div>`;

let updEl = null;
let updater = null;

// Writes only what changed since the last paint, so that texts the translator has already
// rewritten are left alone while a download moves the bar. Changed texts are translated at
// once rather than on the translator's next frame: the dialog may change while the window
// draws no frames.
function domPainter() {
  const painted = {};
  let changed = false;
  const put = (key, value, apply) => {
    if (painted[key] === value) return;
    painted[key] = value;
    changed = true;
    apply(value);
  };
  const byId = (id) => document.getElementById(id);

  function build() {
    updEl = document.createElement('div');
    updEl.className = 'upd-mask';
    updEl.hidden = true;
    updEl.innerHTML = DIALOG_HTML;
    updEl.addEventListener('click', (e) => {
      const act = e.target.closest && e.target.closest('[data-upd]');
      if (!act) return;
      if (act.dataset.upd === 'go') updater.updGo();
      else updater.hide();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && updater.view.shown) updater.hide();
    });
    document.body.appendChild(updEl);
  }

  return (v) => {
    changed = false;
    const pill = byId('updPill');
    if (pill) {
      put('pillShown', v.pill.shown, (x) => { pill.hidden = !x; });
      put('pillTip', v.pill.tip, (x) => pill.setAttribute('title', x));
      const text = byId('updPillText');
      if (text) put('pillText', v.pill.text, (x) => { text.textContent = x; });
      if (changed) translate(pill);
    }
    changed = false;
    if (!v.built) return;
    if (!updEl) build();
    const go = byId('updGo');
    put('shown', v.shown, (x) => { updEl.hidden = !x; });
    put('busy', v.busy, (x) => updEl.classList.toggle('is-busy', x));
    put('mode', v.updMode, (x) => { updEl.dataset.mode = x; });
    put('title', v.title, (x) => { byId('updTitle').textContent = x; });
    put('sub', v.sub, (x) => { byId('updSub').textContent = x; });
    put('prog', v.prog, (x) => { byId('updProg').hidden = !x; });
    put('bar', v.bar, (x) => { byId('updBar').style.width = `${x}%`; });
    put('label', v.label, (x) => { byId('updPct').textContent = x; });
    put('hint', v.hint, (x) => { byId('updHint').textContent = x; });
    put('foot', v.foot, (x) => { byId('updFoot').hidden = !x; });
    put('goDisabled', v.goDisabled, (x) => { go.disabled = x; });
    put('goLabel', v.goLabel, (x) => { go.textContent = x; });
    if (changed) translate(updEl);
  };
}

function bindPill() {
  const pill = document.getElementById('updPill');
  if (pill) pill.addEventListener('click', () => updater.pillClick());
}

// The updater behind the page entry's `update`, made at once: the host may
// report a check before the workspace is drawn.
export function installUpdateUi() {
  if (updater) return updater;
  updater = createUpdater({ paint: domPainter() });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindPill);
  else bindPill();
  return updater;
}
