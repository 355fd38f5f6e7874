// The native menu bar in the real program: shortcuts reach the page or the
// host's own actions, menu items chosen with the keyboard, the About box.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { launch, requestClose, waitForWindow, windowsNamed } from './lib/app.mjs';
import { TITLE, VERSION } from './lib/identity.mjs';
import { until } from './lib/wait.mjs';
import { chooseFromMenu, sendKeys } from './lib/x11.mjs';


const RECORDER = `
  window.__menu = [];
  window.pellumPage.menu = (id) => window.__menu.push(id);
  window.__updates = [];
  window.pellumPage.update = (event) => window.__updates.push(event);
  return true;`;

describe('native menu', () => {
  let app;
  let win;
  let server;
  let site;
  const versionRequests = [];
  let flushes = 0;  // the page's flush, seen through a request it makes to the site

  before(async () => {
    // The automatic check (4 s after start) is answered only once the recorder
    // listens: a slow start-up must not let its result go by unseen.
    let recording;
    const recorderIn = new Promise((resolve) => { recording = resolve; });
    server = http.createServer(async (req, res) => {
      if (req.url === '/version-lab.json') {
        versionRequests.push(req.headers['user-agent']);
        await recorderIn;
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ version: '9.9.9', notes: '新版本' }));
        return;
      }
      if (req.url === '/flushed') {
        flushes += 1;
        res.writeHead(204, { 'access-control-allow-origin': '*' });
        res.end();
        return;
      }
      res.writeHead(404);
      res.end();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    site = `http://127.0.0.1:${server.address().port}`;
    app = await launch({ env: { PELLUM_PRODUCT_SITE: site } });
    win = await waitForWindow(TITLE);
    // A fresh profile takes the web view's language and the native menu follows
    // the page's; this file walks the Chinese menu.
    await app.session.reload('return !!window.pellumLab;', { before: "localStorage.setItem('pellum-lab:lang', 'zh')" });
    await app.logged((e) => Array.isArray(e.menu) && e.menu[0] === '文件');
    await app.session.execute(RECORDER);
    recording();
  });

  after(async () => {
    if (app) {
      await app.stop();
      app.cleanup();
    }
    server?.close();
  });

  it('Ctrl+N passes "new-project" to the page', async () => {
    sendKeys(win, 'ctrl+n');
    await app.session.waitFor('return window.__menu.length > 0;');
    assert.deepEqual(await app.session.execute('return window.__menu;'), ['new-project']);
  });

  it('items chosen with the keyboard: export-pdf, language and support reach the page', async () => {
    await app.session.execute('window.__menu = []; return true;');
    // File ▸ 导出当前课题 ▸ export-pdf: the separator after export-all is skipped.
    await chooseFromMenu(win, ['Down', 'Down', 'Down', 'Right', 'Down']);
    await app.session.waitFor('return window.__menu.length === 1;');
    // View ▸ 语言 ▸ English: the last submenu of the View menu.
    await chooseFromMenu(win, ['Right', 'Right', 'Up', 'Right', 'Down']);
    await app.session.waitFor('return window.__menu.length === 2;');
    // Help ▸ 在线客服
    await chooseFromMenu(win, ['Left', 'Down', 'Down']);
    await app.session.waitFor('return window.__menu.length === 3;');
    assert.deepEqual(await app.session.execute('return window.__menu;'), ['export-pdf', 'lang-en', 'support']);
  });

  it('Edit ▸ 全选 acts on the focused text field', async () => {
    await app.session.execute(`
      const input = document.createElement('input');
      input.id = '__menuInput';
      input.value = 'Western Blot';
      document.body.prepend(input);
      input.focus();
      input.setSelectionRange(0, 0);
      return true;`);
    await chooseFromMenu(win, ['Right', 'Up']);
    const selected = await app.session.waitFor(
      'const i = document.getElementById("__menuInput"); return i.selectionEnd === i.value.length && [i.selectionStart, i.selectionEnd];',
    );
    assert.deepEqual(selected, [0, 12]);
    await app.session.execute('document.getElementById("__menuInput").remove(); return true;');
  });

  it('Ctrl+U starts a manual update check at once, reaching the page\'s update call', async () => {
    // Only one check runs at a time: let the automatic one (4 s after start) finish first.
    await app.session.waitFor('return window.__updates.some((e) => e.manual === false && e.state !== "checking");');
    sendKeys(win, 'ctrl+u');
    const events = await app.session.waitFor(
      'const m = window.__updates.filter((e) => e.manual === true); return m.some((e) => e.state === "available") && m;',
    );
    assert.deepEqual(
      events.map((e) => e.state),
      ['checking', 'available'],
    );
    assert.equal(events[1].version, '9.9.9');
    assert.equal(events[1].current, VERSION);
    assert.ok(versionRequests.includes(`Pellum-Lab/${VERSION}`));
  });

  it('关于 Pellum Lab shows the About box with the version and the site', async () => {
    app.answer('确定');
    await chooseFromMenu(win, ['Left', 'Up']);
    const box = await app.logged((b) => b.title === '关于 Pellum Lab');
    assert.equal(box.message, `${TITLE}\n实验数据管理与自动归档\n\n官网：${site}`);
    assert.equal(box.buttons.length, 1);
    assert.deepEqual(app.pendingAnswers(), []);
  });

  it('without a scripted answer the About box is a real window of its own', async () => {
    await chooseFromMenu(win, ['Left', 'Up']);
    const about = await waitForWindow('关于 Pellum Lab');
    requestClose(about);
    await until(() => windowsNamed('关于 Pellum Lab').length === 0, { what: 'the About box to close' });
    assert.equal(windowsNamed(TITLE).length, 1);
  });

  it('File ▸ 退出 asks for confirmation, and "取消" keeps the program running', async () => {
    // Quitting starts by asking the page to write what it still holds
    // (its flush); counting those calls shows whether a quit began.
    await app.session.execute(`
      const flush = window.pellumPage.flush;
      window.__flushes = 0;
      window.pellumPage.flush = (...a) => { window.__flushes += 1; return flush(...a); };
      return true;`);
    app.answer('取消');
    await chooseFromMenu(win, ['Up']);
    await app.logged((b) => b.title === '确认关闭 Pellum Lab？');
    assert.deepEqual(app.pendingAnswers(), []);
    // The host calls the page's flush as soon as the box is answered "退出", on the same
    // channel to the page as this script, so the call would be counted by now.
    assert.equal(await app.session.execute('return window.__flushes;'), 0);
    assert.equal(windowsNamed(TITLE).length, 1);
  });

  it('Ctrl+R reloads the page, which boots again', async () => {
    await app.session.execute('window.__beforeReload = true; return true;');
    sendKeys(win, 'ctrl+r');
    await app.session.waitFor(
      'return window.__beforeReload === undefined && document.readyState === "complete" && !!window.pellumHost;',
    );
  });

  // Last: the program ends here.
  it('File ▸ 退出 answered "退出" has the page write what it holds, then ends the program', async () => {
    await app.session.waitFor('return !!window.pellumPage;');
    await app.session.execute(`
      const flush = window.pellumPage.flush;
      window.pellumPage.flush = () => fetch(arguments[0] + '/flushed', { method: 'POST' }).catch(() => {}).then(() => flush());
      return true;`, site);
    app.answer('退出');
    await chooseFromMenu(win, ['Up']);
    await until(() => flushes > 0, { what: 'the page\'s flush to be called' });
    await until(() => windowsNamed(TITLE).length === 0, { what: 'the program to end' });
    assert.equal(flushes, 1);
    assert.deepEqual(app.pendingAnswers(), []);
  });
});
