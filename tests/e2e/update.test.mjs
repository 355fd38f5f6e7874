// The update prompts against a real product site on 127.0.0.1: the automatic
// check, Ctrl+U, the pill and the dialog, and a download of the version's
// Debian package that drives the bar to 100 %. The checked package is handed
// to the desktop's default handler for its type: a test handler, registered in
// the program's private data folder, records what it was given. Nothing
// downloaded is ever executed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { after, before, describe, it } from 'node:test';

import { launch, waitForWindow } from './lib/app.mjs';
import { NEWER_VERSION, TITLE, VERSION } from './lib/identity.mjs';
import { until } from './lib/wait.mjs';
import { sendKeys } from './lib/x11.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const INSTALLER_NAME = 'pellum-lab_0.2.0_amd64.deb';
const CHUNK = 8 * 1024;
const CHUNKS = 8;
// Leaves a mark next to itself if anything ever runs it.
const RUN_MARK = '#!/bin/sh\ntouch "$0.EXECUTED"\n';
const INSTALLER = Buffer.concat([Buffer.from(RUN_MARK), Buffer.alloc(CHUNK * CHUNKS - RUN_MARK.length, 0x20)]);
const INSTALLER_SHA256 = createHash('sha256').update(INSTALLER).digest('hex');

// The desktop's handler for Debian packages in a private home: it writes down the file it is given.
function registerTestInstaller(home) {
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  const record = path.join(home, 'installer-was-given');
  const script = path.join(home, 'test-installer.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" > '${record}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'pellum-test-installer.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test installer', `Exec=${script} %f`,
    'MimeType=application/vnd.debian.binary-package;', '',
  ].join('\n'));
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'),
    '[Default Applications]\napplication/vnd.debian.binary-package=pellum-test-installer.desktop\n');
  return record;
}

// The product site: the version document and a slow installer download.
function startSite() {
  const site = { doc: { version: VERSION }, checks: 0, downloads: 0 };
  // The automatic check is answered only once the test listens to the page.
  site.hold = new Promise((resolve) => { site.release = resolve; });
  site.server = http.createServer(async (req, res) => {
    if (req.url === '/version-lab.json') {
      site.checks += 1;
      await site.hold;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(site.doc));
      return;
    }
    if (req.url === `/downloads/${INSTALLER_NAME}`) {
      site.downloads += 1;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': INSTALLER.length });
      // Pieces well apart, so that the host sends progress events between them:
      // it reports at most every 150 ms, and a pause can only make a gap longer.
      for (let i = 0; i < CHUNKS; i += 1) {
        res.write(INSTALLER.subarray(i * CHUNK, (i + 1) * CHUNK));
        await sleep(200);
      }
      res.end();
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => {
    site.server.listen(0, '127.0.0.1', () => {
      site.origin = `http://127.0.0.1:${site.server.address().port}`;
      resolve(site);
    });
  });
}

// Keeps every update event and what the dialog showed right after it.
const RECORDER = `
  const original = window.pellumPage.update;
  window.__upd = [];
  window.pellumPage.update = (p) => {
    original(p);
    const pct = document.getElementById('updPct');
    const hint = document.getElementById('updHint');
    window.__upd.push({ state: p.state, manual: p.manual ?? null, message: p.message ?? null, pct: pct ? pct.textContent : null,
      hint: hint ? hint.textContent : null });
  };
  return typeof original === 'function';`;

const DIALOG = `
  const $ = (id) => document.getElementById(id);
  const mask = document.querySelector('.upd-mask');
  const pill = $('updPill');
  return {
    pill: pill.hidden ? null : $('updPillText').textContent,
    pillTip: pill.getAttribute('title'),
    dialogs: document.querySelectorAll('.upd-mask').length,
    shown: !!mask && !mask.hidden,
    busy: !!mask && mask.classList.contains('is-busy'),
    title: mask && $('updTitle').textContent,
    sub: mask && $('updSub').textContent,
    prog: mask && !$('updProg').hidden,
    bar: mask && $('updBar').style.width,
    pct: mask && $('updPct').textContent,
    hint: mask && $('updHint').textContent,
    foot: mask && !$('updFoot').hidden,
    go: mask && ($('updGo').disabled ? 'off:' : 'on:') + $('updGo').textContent,
    notices: [...document.querySelectorAll('#toastWrap .toast-msg')].map((n) => n.textContent),
  };`;

describe('update prompts', () => {
  let site;
  let app;
  let tmp;
  let home;
  let handedTo;
  let win;
  const dialog = () => app.session.execute(DIALOG);
  const events = () => app.session.execute('return window.__upd;');
  const waitEvents = (predicate, timeout = 15000) =>
    app.session.waitFor(`return (window.__upd || []).some((e) => ${predicate});`, { timeout });

  before(async () => {
    site = await startSite();
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-upd-tmp-'));
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-e2e-'));
    handedTo = registerTestInstaller(home);
    app = await launch({ home, env: { PELLUM_PRODUCT_SITE: site.origin, TMPDIR: tmp } });
    // The texts below are the Chinese ones whatever the machine's language.
    await app.session.reload('return document.readyState === "complete" && document.documentElement.lang === "zh-CN";',
      { before: 'localStorage.setItem("pellum-lab:lang", "zh")', timeout: 15000 });
    assert.equal(await app.session.execute(RECORDER), true, 'the page entry is published at load');
    site.release();
    win = await waitForWindow(TITLE);
  });

  after(async () => {
    await app?.stop();
    app?.cleanup();
    site?.server.closeAllConnections();
    site?.server.close();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it('shows nothing when the automatic check finds the same version', async () => {
    await until(() => site.checks >= 1, { what: 'the automatic check' });
    assert.equal(site.checks, 1, 'the automatic check ran once');
    // The checking event may come before the recorder; the result is held back until it is in place.
    await waitEvents('e.state === "none"');
    const got = await events();
    assert.deepEqual(got.at(-1), { state: 'none', manual: false, message: null, pct: null, hint: null });
    assert.ok(got.every((e) => e.manual === false && ['checking', 'none'].includes(e.state)), JSON.stringify(got));
    const d = await dialog();
    assert.equal(d.pill, null);
    assert.equal(d.dialogs, 0);
    assert.deepEqual(d.notices, []);
  });

  it('Ctrl+U finds the newer version: notice, pill and the offer', async () => {
    site.doc = {
      version: ` ${NEWER_VERSION} `, notes: '修复', file: 'pellum-lab-setup.exe',
      linux: { url: `${site.origin}/downloads/${INSTALLER_NAME}`, file_name: INSTALLER_NAME, sha256: INSTALLER_SHA256 },
    };
    await app.session.execute('window.__upd = [];');
    sendKeys(win, 'ctrl+u');
    await waitEvents('e.state === "available"');
    assert.deepEqual((await events()).map((e) => [e.state, e.manual]), [['checking', true], ['available', true]]);
    const d = await dialog();
    assert.equal(d.pill, `新版本 v${NEWER_VERSION}`);
    assert.equal(d.pillTip, `发现新版本 v${NEWER_VERSION}，点击查看`);
    assert.equal(d.dialogs, 1);
    assert.equal(d.shown, true);
    assert.equal(d.title, `发现新版本 v${NEWER_VERSION}`);
    assert.equal(d.sub, `当前版本 v${VERSION} · 建议更新到最新版本`);
    assert.equal(d.prog, false);
    assert.equal(d.go, 'on:立即更新');
    // The program stays open: the package goes to the desktop's software installer.
    assert.equal(d.hint, '安装包下载并校验后会交给系统的软件安装程序，软件不会自动关闭，本地数据不受影响。');
    assert.deepEqual(d.notices, ['正在检查更新…']);
  });

  it('Escape hides the dialog and the pill brings it back', async () => {
    sendKeys(win, 'Escape');
    await app.session.waitFor('return document.querySelector(".upd-mask").hidden;', { timeout: 5000 });
    await app.session.clickWhenReady('#updPill');
    const d = await dialog();
    assert.equal(d.shown, true);
    assert.equal(d.dialogs, 1, 'the dialog is built once');
  });

  it('a download drives the bar to 100 %, then the checked package goes to the software installer', async () => {
    await app.session.execute('window.__upd = [];');
    await app.session.clickWhenReady('#updGo');
    const busy = await dialog();
    assert.equal(busy.go, 'off:正在下载…');
    assert.equal(busy.busy, true);
    assert.equal(busy.prog, true);
    assert.equal(busy.hint, '下载完成并校验后交给系统的软件安装程序，本地数据与归档目录不受影响。');

    await waitEvents('e.state === "ready"', 20000);
    const ready = await dialog();
    assert.equal(ready.bar, '100%');
    assert.equal(ready.pct, '100%');
    assert.equal(ready.pill, null);

    const seen = (await events()).filter((e) => e.state === 'downloading' || e.state === 'progress' || e.state === 'ready');
    assert.equal(seen[0].state, 'downloading');
    assert.equal(seen[0].pct, '0%');
    const middle = seen.filter((e) => e.state === 'progress').map((e) => Number.parseInt(e.pct, 10));
    // The last piece may be reported by a progress event before the ready event.
    assert.ok(middle.filter((n) => n > 0 && n < 100).length >= 2, `progress events: ${JSON.stringify(seen)}`);
    assert.ok(middle.every((n, i) => n > 0 && n <= 100 && (i === 0 || n >= middle[i - 1])), JSON.stringify(middle));
    assert.equal(seen.at(-1).pct, '100%');
    assert.equal(seen.at(-1).hint, '下载完成并已校验，正在交给系统的软件安装程序…');
    // In the user's own cache folder, not in the temporary folder every account shares.
    assert.deepEqual(fs.readFileSync(path.join(home, '.cache', 'com.pellumlab.desktop', 'lab-update', INSTALLER_NAME)), INSTALLER);
    assert.equal(fs.existsSync(path.join(tmp, 'lab-update')), false);
    assert.equal(site.downloads, 1);

    // 600 ms after ready the page asks for the installation: the package goes to the test handler.
    const message = '安装包已交给系统的软件安装程序，请在其中完成安装，然后重新打开 Pellum Lab。';
    await app.session.waitFor(`return document.getElementById("updHint").textContent === ${JSON.stringify(message)};`, { timeout: 10000 });
    const handed = await dialog();
    assert.equal(handed.foot, true);
    assert.equal(handed.go, 'on:重新打开安装程序');
    assert.ok(handed.notices.includes(message), JSON.stringify(handed.notices));
    assert.equal((await events()).filter((e) => e.state === 'handed-over').length, 1);
    const deb = path.join(home, '.cache', 'com.pellumlab.desktop', 'lab-update', INSTALLER_NAME);
    await until(() => fs.existsSync(handedTo), { timeout: 10000, what: 'the installer handed over' });
    assert.equal(fs.readFileSync(handedTo, 'utf8'), `${deb}\n`);
    assert.equal(fs.statSync(deb).mode & 0o111, 0, 'the package is not made executable');
    assert.equal(fs.existsSync(`${deb}.EXECUTED`), false, 'the package was never run');
    assert.equal(app.windowsNamed(TITLE).length, 1, 'the program keeps running');
  });
});

describe('update prompts in English', () => {
  let app;
  let site;
  before(async () => {
    // A product site that never answers keeps the automatic check out of the events below.
    site = await startSite();
    app = await launch({ env: { PELLUM_PRODUCT_SITE: site.origin } });
    await app.session.reload(
      'return document.readyState === "complete" && window.pellumPage?.i18n?.lang === "en";',
      { before: 'localStorage.setItem("pellum-lab:lang", "en")' },
    );
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
    site?.server.closeAllConnections();
    site?.server.close();
  });

  it('the dialog and the pill read in English as the events arrive', async () => {
    await app.session.execute('window.pellumPage.update({ state: "available", current: arguments[0], version: "0.2.0", notes: "", manual: true }); return true;', VERSION);
    let d = await app.session.execute(DIALOG);
    assert.equal(d.title, 'New version v0.2.0 available');
    assert.equal(d.pillTip, 'New version v0.2.0 available. Click to view.');
    assert.equal(d.pill, 'New version v0.2.0');
    assert.equal(d.go, 'on:Update now');

    await app.session.execute(
      'window.pellumPage.update({ state: "downloading", received: 0, total: 0 }); window.pellumPage.update({ state: "error", message: "", manual: false }); return true;',
    );
    d = await app.session.execute(DIALOG);
    assert.deepEqual([d.prog, d.bar, d.pct], [true, '8%', '…']);
    assert.match(d.hint, /^Update failed: /);
    assert.equal(d.go, 'on:Retry download');
  });

  it('on Linux every step says the package goes to the software installer, in English', async () => {
    const hints = await app.session.execute(`
      const hint = () => document.getElementById('updHint').textContent;
      const go = () => document.getElementById('updGo').textContent;
      const seen = [];
      window.pellumPage.update({ state: 'available', current: arguments[0], version: '0.2.0', notes: '', manual: true, handoff: 'package' });
      seen.push(hint());
      window.pellumPage.update({ state: 'ready', received: 1, total: 1 });
      seen.push(hint(), go());
      window.pellumPage.update({ state: 'handed-over', via: 'installer',
        message: '安装包已交给系统的软件安装程序，请在其中完成安装，然后重新打开 Pellum Lab。' });
      seen.push(hint(), go());
      window.pellumPage.update({ state: 'available', current: arguments[0], version: '0.2.0', notes: '', manual: true, handoff: 'site' });
      seen.push(hint(), go());
      return seen;`, VERSION);
    assert.deepEqual(hints, [
      'The package is verified after the download and handed to the system\'s software installer. The program stays open, and local data is not affected.',
      'Download complete and verified. Handing the package to the system\'s software installer…',
      'Opening the installer…',
      'The package was handed to the system\'s software installer. Finish the installation there, then reopen Pellum Lab.',
      'Open the installer again',
      'This version has no Linux package that can be verified. Get it from the download page in the browser.',
      'Open download page',
    ]);
  });
});

describe('an offline update check in English', () => {
  let app;
  before(async () => {
    // Nothing listens there: every check fails at once with the client's own reason.
    app = await launch({ env: { PELLUM_PRODUCT_SITE: 'http://127.0.0.1:9' } });
    await app.session.execute('localStorage.setItem("pellum-lab:lang", "en"); location.reload(); return true;');
    await app.session.waitFor(
      'return document.readyState === "complete" && window.pellumPage?.i18n?.lang === "en";',
    );
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('reports the failure in English and keeps the system reason, with no Chinese left', async () => {
    const win = await waitForWindow(TITLE);
    sendKeys(win, 'ctrl+u');
    // Notices are translated as they are drawn; every one shown must end up without Chinese.
    const texts = await app.session.waitFor(
      `const texts = [...document.querySelectorAll('#toastWrap .toast-msg')].map((n) => n.textContent);
       return texts.some((t) => t.startsWith('Update failed: ')) && !texts.some((t) => /\\p{Script=Han}/u.test(t)) && texts;`,
      { timeout: 20000 },
    );
    const notice = texts.find((t) => t.startsWith('Update failed: '));
    assert.match(notice, /^Update failed: Network request failed: \S/);
    assert.match(notice, /127\.0\.0\.1/, 'the client\'s own reason follows');
  });
});
