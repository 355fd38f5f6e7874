import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { pct, createUpdater, INSTALL_DELAY_MS } from '../../../web/app/src/update/update_ui.js';
import { failure } from '../../../web/app/src/platform/failure.js';

// A host whose commands settle when the test says so, notices and timers kept for inspection.
function rig({ on = true } = {}) {
  const calls = [];
  const pending = {};
  const host = {
    on,
    invoke(command) {
      calls.push(command);
      return new Promise((resolve, reject) => { pending[command] = { resolve, reject }; });
    },
  };
  const notices = [];
  const timers = [];
  const paints = [];
  const u = createUpdater({
    host,
    notify: (message, kind) => notices.push(kind === 'warn' ? `warn:${message}` : message),
    paint: (v) => paints.push(structuredClone(v)),
    later: (fn, ms) => timers.push({ fn, ms }),
  });
  const runTimers = () => timers.splice(0).forEach((t) => t.fn());
  return { u, v: u.view, calls, pending, notices, timers, runTimers, paints };
}

const settle = () => new Promise((r) => setImmediate(r));
const available = (version = '0.2.0', extra = {}) => ({ state: 'available', current: '0.1.19', version, notes: '', manual: false, ...extra });

// The parts of the dialog a user sees, in one comparable record.
const seen = (v) => ({
  shown: v.shown, mode: v.updMode, prog: v.prog, bar: v.bar, label: v.label, hint: v.hint,
  foot: v.foot, go: `${v.goDisabled ? 'off' : 'on'}:${v.goLabel}`, busy: v.busy,
});

describe('percentage of a download event', () => {
  test('rounds halves up, caps at 100, has none without a length', () => {
    const cases = [
      [{ received: 50, total: 200 }, 25],
      [{ received: 1, total: 3 }, 33],
      [{ received: 2, total: 3 }, 67],
      [{ received: 1, total: 8 }, 13],
      [{ received: 1, total: 200 }, 1],
      [{ received: 0, total: 10 }, 0],
      [{ total: 10 }, 0],
      [{ received: 500, total: 200 }, 100],
      [{ received: 50, total: 0 }, null],
      [{ received: 50 }, null],
      [undefined, null],
    ];
    for (const [p, want] of cases) assert.equal(pct(p), want, JSON.stringify(p));
  });
});

describe('events before any offer', () => {
  test('checking and none notify only for a manual check; nothing else touches the page', () => {
    const { u, v, notices } = rig();
    const before = structuredClone(v);
    for (const p of [
      undefined, null, {}, { manual: true },
      { state: 'checking', manual: false },
      { state: 'none', version: '0.1.19', manual: false },
      { state: 'downloading', received: 0, total: 10 },
      { state: 'progress', received: 5, total: 10 },
      { state: 'ready', received: 10, total: 10 },
      { state: 'installing' },
      { state: 'bogus' },
    ]) u.onUpdateEvent(p);
    assert.deepEqual(notices, []);
    assert.deepEqual(v, before);

    u.onUpdateEvent({ state: 'checking', manual: true });
    u.onUpdateEvent({ state: 'none', version: '0.1.19', manual: true });
    assert.deepEqual(notices, ['正在检查更新…', '当前已是最新版本 v0.1.19']);
  });

  test('a failed check warns even when nobody asked, with a fallback for an empty message', () => {
    const { u, v, notices } = rig();
    u.onUpdateEvent({ state: 'error', message: '服务器返回 HTTP 404', manual: false });
    u.onUpdateEvent({ state: 'error', message: '', manual: true });
    assert.deepEqual(notices, ['warn:更新失败：服务器返回 HTTP 404', 'warn:更新失败：请稍后重试']);
    assert.equal(v.built, false);
  });
});

describe('offer and pill', () => {
  test('an available event shows the pill and opens the offer on its own', () => {
    const { u, v } = rig();
    u.onUpdateEvent(available('0.2.0'));
    assert.deepEqual(v.pill, { shown: true, text: '新版本 v0.2.0', tip: '发现新版本 v0.2.0，点击查看' });
    assert.equal(v.title, '发现新版本 v0.2.0');
    assert.equal(v.sub, '当前版本 v0.1.19 · 建议更新到最新版本');
    assert.deepEqual(seen(v), {
      shown: true, mode: 'download', prog: false, bar: 0, label: '0%',
      hint: '更新过程中会自动关闭并重启软件，本地数据不受影响。', foot: true, go: 'on:立即更新', busy: false,
    });
  });

  test('a missing version leaves nothing after the v', () => {
    const { u, v } = rig();
    u.onUpdateEvent({ state: 'available', current: '0.1.19' });
    assert.equal(v.title, '发现新版本 v');
  });

  test('the pill reopens the last offer; a none event hides it and forgets the offer', () => {
    const { u, v } = rig();
    u.onUpdateEvent(available('0.3.0'));
    u.hide();
    assert.equal(v.shown, false);
    u.pillClick();
    assert.equal(v.shown, true);
    assert.equal(v.title, '发现新版本 v0.3.0');

    u.hide();
    u.onUpdateEvent({ state: 'none', version: '0.1.19', manual: false });
    assert.equal(v.updLatest, null);
    assert.equal(v.pill.shown, false);
    u.pillClick();
    assert.equal(v.shown, false);
  });

  test('an error leaves the pill as it is', () => {
    const { u, v } = rig();
    u.onUpdateEvent(available());
    u.onUpdateEvent({ state: 'error', message: 'x', manual: false });
    assert.equal(v.pill.shown, true);
  });
});

describe('download', () => {
  test('go downloads; progress moves the bar; ready installs 600 ms later', async () => {
    const { u, v, calls, pending, timers, runTimers } = rig();
    u.onUpdateEvent(available());
    u.updGo();
    assert.deepEqual(calls, ['update_download']);
    assert.deepEqual(seen(v), {
      shown: true, mode: 'download', prog: true, bar: 0, label: '0%',
      hint: '下载完成后即可安装，本地数据与归档目录不受影响。', foot: true, go: 'off:正在下载…', busy: true,
    });
    u.updGo(); // the busy button does not start a second download
    assert.deepEqual(calls, ['update_download']);

    u.onUpdateEvent({ state: 'downloading', received: 0, total: 200 });
    assert.equal(v.pill.shown, false);
    u.onUpdateEvent({ state: 'progress', received: 50, total: 200 });
    assert.deepEqual([v.bar, v.label], [25, '25%']);

    u.onUpdateEvent({ state: 'ready', received: 200, total: 200 });
    pending.update_download.resolve(null);
    await settle();
    assert.deepEqual(seen(v), {
      shown: true, mode: 'install', prog: true, bar: 100, label: '100%',
      hint: '下载完成，正在自动安装，软件即将重启…', foot: false, go: 'off:正在安装…', busy: true,
    });
    assert.deepEqual(timers.map((t) => t.ms), [INSTALL_DELAY_MS]);
    assert.deepEqual(calls, ['update_download']);
    runTimers();
    assert.deepEqual(calls, ['update_download', 'update_install']);

    u.onUpdateEvent({ state: 'installing' });
    assert.equal(v.hint, '正在安装，软件即将自动重启…');
    assert.equal(v.foot, false);
  });

  test('a server without a length shows 8 % and an ellipsis', () => {
    const { u, v } = rig();
    u.onUpdateEvent(available());
    u.updGo();
    for (const p of [{ state: 'downloading', received: 0, total: 0 }, { state: 'progress', received: 4096, total: 0 }]) {
      u.onUpdateEvent(p);
      assert.deepEqual([v.prog, v.bar, v.label], [true, 8, '…']);
    }
  });

  test('a failed download offers a retry, behind the prefix', async () => {
    const cases = [
      ['网络请求失败：Connection refused', '下载失败：网络请求失败：Connection refused'],
      [failure('unavailable', '服务器返回 HTTP 404'), '下载失败：服务器返回 HTTP 404'],
      ['', '下载失败：请稍后重试'],
      [new Error('Permission denied'), '下载失败：Permission denied'],
    ];
    for (const [failure, hint] of cases) {
      const { u, v, calls, pending } = rig();
      u.onUpdateEvent(available());
      u.updGo();
      pending.update_download.reject(failure);
      await settle();
      assert.deepEqual([v.hint, v.goDisabled, v.goLabel, v.busy, v.updMode], [hint, false, '重试下载', false, 'download']);
      u.updGo();
      assert.deepEqual(calls, ['update_download', 'update_download'], 'retry downloads again');
    }
  });

  test('hiding during a download stops nothing: the hidden dialog follows and installs', () => {
    const { u, v, calls, runTimers } = rig();
    u.onUpdateEvent(available());
    u.updGo();
    u.hide();
    u.onUpdateEvent({ state: 'progress', received: 1, total: 3 });
    u.onUpdateEvent({ state: 'ready', received: 3, total: 3 });
    assert.deepEqual([v.shown, v.label, v.updMode], [false, '100%', 'install']);
    runTimers();
    assert.deepEqual(calls, ['update_download', 'update_install']);
  });

  test('a newer offer during a download resets the dialog while the events keep coming', () => {
    const { u, v } = rig();
    u.onUpdateEvent(available());
    u.updGo();
    u.onUpdateEvent({ state: 'progress', received: 150, total: 200 });
    u.onUpdateEvent(available('0.2.0', { manual: true }));
    assert.deepEqual(seen(v), {
      shown: true, mode: 'download', prog: false, bar: 0, label: '0%',
      hint: '更新过程中会自动关闭并重启软件，本地数据不受影响。', foot: true, go: 'on:立即更新', busy: false,
    });
    u.onUpdateEvent({ state: 'progress', received: 180, total: 200 });
    assert.deepEqual([v.prog, v.label], [true, '90%']);
  });
});

// On Linux the checked package goes to the desktop's software installer and the program keeps
// running: no text may promise that it closes, installs by itself or restarts.
describe('on Linux', () => {
  const RESTART = /重启|重新打开。|自动安装|关闭软件/;
  const linux = (handoff) => available('0.2.0', { handoff });

  test('a checked package: every step says it goes to the software installer, and it can be handed over again', async () => {
    const { u, v, calls, pending, notices, runTimers } = rig();
    const hints = [];
    const step = () => hints.push(v.hint);
    u.onUpdateEvent(linux('package'));
    step();
    assert.equal(v.goLabel, '立即更新');
    u.updGo();
    step();
    assert.equal(v.prog, true);
    u.onUpdateEvent({ state: 'ready', received: 10, total: 10 });
    step();
    assert.deepEqual([v.goDisabled, v.goLabel, v.foot], [true, '正在打开安装程序…', false]);
    pending.update_download.resolve(null);
    await settle();
    runTimers();
    const message = '安装包已交给系统的软件安装程序，请在其中完成安装，然后重新打开 Pellum Lab。';
    u.onUpdateEvent({ state: 'handed-over', via: 'installer', message });
    step();
    assert.deepEqual(seen(v), {
      shown: true, mode: 'install', prog: true, bar: 100, label: '100%',
      hint: message, foot: true, go: 'on:重新打开安装程序', busy: false,
    });
    assert.equal(notices.at(-1), message);
    u.updGo();
    step();
    assert.deepEqual(calls, ['update_download', 'update_install', 'update_install']);
    assert.equal(v.goLabel, '正在打开安装程序…');
    assert.deepEqual(hints, [
      '安装包下载并校验后会交给系统的软件安装程序，软件不会自动关闭，本地数据不受影响。',
      '下载完成并校验后交给系统的软件安装程序，本地数据与归档目录不受影响。',
      '下载完成并已校验，正在交给系统的软件安装程序…',
      message,
      '正在把安装包交给系统的软件安装程序…',
    ]);
    assert.ok(hints.every((h) => !RESTART.test(h)), JSON.stringify(hints));
  });

  test('a failed hand-off offers to open the installer again, not a restart', async () => {
    const { u, v, pending, runTimers } = rig();
    u.onUpdateEvent(linux('package'));
    u.updGo();
    u.onUpdateEvent({ state: 'ready', received: 1, total: 1 });
    runTimers();
    u.onUpdateEvent({ state: 'error', message: '无法自动启动安装程序，请前往官网手动下载最新版本。' });
    assert.deepEqual([v.goDisabled, v.goLabel], [false, '重新打开安装程序']);
    pending.update_install.reject('无法启动安装程序');
    await settle();
    assert.deepEqual([v.hint, v.goLabel, v.foot], ['安装失败：无法启动安装程序', '重新打开安装程序', true]);
  });

  test('without a checked package the button opens the download page and says so', async () => {
    const { u, v, calls, pending } = rig();
    u.onUpdateEvent(linux('site'));
    assert.deepEqual(seen(v), {
      shown: true, mode: 'download', prog: false, bar: 0, label: '0%',
      hint: '此版本没有可校验的 Linux 安装包，请在浏览器中打开官网下载页面获取。', foot: true, go: 'on:打开下载页面', busy: false,
    });
    u.updGo();
    assert.deepEqual([calls, v.goDisabled, v.goLabel, v.prog, v.busy], [['update_download'], true, '正在打开…', false, false]);
    const opened = '此版本没有可校验的 Linux 安装包，已在浏览器中打开官网下载页面';
    pending.update_download.reject(opened);
    await settle();
    assert.deepEqual([v.hint, v.goDisabled, v.goLabel], [opened, false, '打开下载页面']);
    u.onUpdateEvent({ state: 'error', message: 'm' });
    assert.equal(v.goLabel, '打开下载页面');
  });

  test('an unknown hand-off keeps the installer texts', () => {
    for (const handoff of ['constructor', 'other', 7]) {
      const { u, v } = rig();
      u.onUpdateEvent(available('0.2.0', { handoff }));
      assert.equal(v.hint, '更新过程中会自动关闭并重启软件，本地数据不受影响。');
    }
  });
});

describe('installation', () => {
  async function readyRig(options) {
    const r = rig(options);
    r.u.onUpdateEvent(available());
    r.u.updGo();
    r.u.onUpdateEvent({ state: 'ready', received: 10, total: 10 });
    return r;
  }

  test('a failed automatic installation shows the footer to try again; the busy look stays', async () => {
    for (const [failure, hint] of [['安装包已不存在，请重新下载', '安装失败：安装包已不存在，请重新下载'], ['', '安装失败：请前往官网手动下载']]) {
      const { u, v, calls, pending, runTimers } = await readyRig();
      runTimers();
      pending.update_install.reject(failure);
      await settle();
      assert.deepEqual([v.hint, v.foot, v.goDisabled, v.goLabel, v.busy], [hint, true, false, '重新安装', true]);

      u.updGo();
      assert.deepEqual(calls, ['update_download', 'update_install', 'update_install']);
      assert.deepEqual([v.goDisabled, v.goLabel, v.hint], [true, '正在安装…', '正在关闭软件并安装，随后会自动重新打开。']);
      // A refusal of the requested installation changes nothing on the page.
      const before = structuredClone(v);
      pending.update_install.reject('安装包尚未下载完成');
      await settle();
      assert.deepEqual(v, before);
    }
  });

  test('a launcher failure warns, and the shown dialog offers to install again', async () => {
    const { v, u, notices, runTimers, pending } = await readyRig();
    runTimers();
    u.onUpdateEvent({ state: 'error', message: '无法自动启动安装程序，请前往官网手动下载最新版本。' });
    assert.deepEqual(seen(v), {
      shown: true, mode: 'install', prog: true, bar: 100, label: '100%',
      hint: '更新失败：无法自动启动安装程序，请前往官网手动下载最新版本。', foot: true, go: 'on:重新安装', busy: false,
    });
    assert.deepEqual(notices, ['warn:更新失败：无法自动启动安装程序，请前往官网手动下载最新版本。']);
    pending.update_install.reject('无法启动安装程序');
    await settle();
    assert.equal(v.hint, '安装失败：无法启动安装程序');
  });

  test('an error while the dialog is hidden only drops the busy look', async () => {
    const { v, u, notices } = await readyRig();
    u.hide();
    u.onUpdateEvent({ state: 'error', message: 'm' });
    assert.deepEqual([v.busy, v.foot, v.goDisabled, v.hint], [false, false, true, '下载完成，正在自动安装，软件即将重启…']);
    assert.deepEqual(notices, ['warn:更新失败：m']);
  });

  test('without the host the go action and the automatic installation call nothing', async () => {
    const { u, v, calls, runTimers } = rig({ on: false });
    u.onUpdateEvent(available());
    u.updGo();
    assert.deepEqual([calls, v.goDisabled, v.prog], [[], false, false]);
    u.onUpdateEvent({ state: 'ready', received: 1, total: 1 });
    runTimers();
    assert.deepEqual(calls, []);
  });
});

test('each change is painted, and the painter sees the pill before any dialog exists', () => {
  const { u, paints } = rig();
  u.onUpdateEvent({ state: 'none', version: '0.1.19', manual: false });
  assert.equal(paints.at(-1).built, false);
  u.onUpdateEvent(available());
  assert.deepEqual([paints.at(-1).built, paints.at(-1).pill.shown, paints.at(-1).shown], [true, true, true]);
  const n = paints.length;
  u.onUpdateEvent({ state: 'progress', received: 1, total: 2 });
  assert.equal(paints.length, n + 1);
  assert.equal(paints.at(-1).label, '50%');
});
