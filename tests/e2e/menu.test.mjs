// The native menu bar in the real program: shortcuts reach the page or the
// host's own actions, menu items chosen with the keyboard, the About box.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { launch, requestClose, waitForWindow, windowsNamed } from './lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TITLE = 'Pellum Lab v0.1.19';

// Keys go to the main window the way a keyboard would send them there. The
// window gets the input focus first (a message box may have taken it), so
// xdotool types through XTEST instead of sending synthetic events.
const keys = (windowId, ...names) => {
  execFileSync('xdotool', ['windowfocus', '--sync', windowId]);
  for (const name of names) execFileSync('xdotool', ['key', '--window', windowId, name]);
};

// Opens the menu bar with F10 and walks it: `path` is a list of key names.
// After F10 (or Left/Right along the bar) no item is selected, so Down picks a
// menu's first item and Up its last; Right on a submenu picks its first item.
async function chooseFromMenu(windowId, path) {
  // Generous pauses: a busy machine opens menus slowly, and a key that arrives
  // before its menu is up walks the wrong one.
  keys(windowId, 'F10');
  await sleep(600);
  for (const name of path) {
    keys(windowId, name);
    await sleep(350);
  }
  keys(windowId, 'Return');
}

function readLog(app) {
  const file = `${app.answersFile}.log`;
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

async function waitForLog(app, predicate, timeout = 8000) {
  const until = Date.now() + timeout;
  for (;;) {
    const found = readLog(app).find(predicate);
    if (found) return found;
    if (Date.now() > until) throw new Error(`no such message box: ${JSON.stringify(readLog(app))}`);
    await sleep(50);
  }
}

const RECORDER = `
  window.__menu = [];
  window.labMenu = (id) => window.__menu.push(id);
  window.__updates = [];
  window.labUpdate = (event) => window.__updates.push(event);
  return true;`;

describe('native menu', () => {
  let app;
  let win;
  let server;
  let site;
  const versionRequests = [];

  before(async () => {
    server = http.createServer((req, res) => {
      if (req.url === '/version-lab.json') {
        versionRequests.push(req.headers['user-agent']);
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ version: '9.9.9', notes: '新版本' }));
        return;
      }
      res.writeHead(404);
      res.end();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    site = `http://127.0.0.1:${server.address().port}`;
    app = await launch({ env: { PELLUM_PRODUCT_SITE: site } });
    win = await waitForWindow(TITLE);
    await app.session.execute(RECORDER);
  });

  after(async () => {
    if (app) {
      await app.stop();
      app.cleanup();
    }
    server?.close();
  });

  it('Ctrl+N passes "new-project" to the page', async () => {
    keys(win, 'ctrl+n');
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

  it('Ctrl+U starts a manual update check at once, reaching labUpdate', async () => {
    // Only one check runs at a time: let the automatic one (4 s after start) finish first.
    await app.session.waitFor('return window.__updates.some((e) => e.manual === false && e.state !== "checking");');
    keys(win, 'ctrl+u');
    const events = await app.session.waitFor(
      'const m = window.__updates.filter((e) => e.manual === true); return m.some((e) => e.state === "available") && m;',
    );
    assert.deepEqual(
      events.map((e) => e.state),
      ['checking', 'available'],
    );
    assert.equal(events[1].version, '9.9.9');
    assert.equal(events[1].current, '0.1.19');
    assert.ok(versionRequests.includes('Pellum-Lab/0.1.19'));
  });

  it('关于 Pellum Lab shows the About box with the version and the site', async () => {
    app.answer('确定');
    await chooseFromMenu(win, ['Left', 'Up']);
    const box = await waitForLog(app, (b) => b.title === '关于 Pellum Lab');
    assert.equal(box.message, `Pellum Lab v0.1.19\n实验数据管理与自动归档\n\n官网：${site}`);
    assert.equal(box.buttons.length, 1);
    assert.deepEqual(app.pendingAnswers(), []);
  });

  it('without a scripted answer the About box is a real window of its own', async () => {
    await chooseFromMenu(win, ['Left', 'Up']);
    const about = await waitForWindow('关于 Pellum Lab');
    requestClose(about);
    const until = Date.now() + 5000;
    while (windowsNamed('关于 Pellum Lab').length > 0 && Date.now() < until) await sleep(50);
    assert.equal(windowsNamed('关于 Pellum Lab').length, 0);
    assert.equal(windowsNamed(TITLE).length, 1);
  });

  it('File ▸ 退出 asks for confirmation, and "取消" keeps the program running', async () => {
    app.answer('取消');
    await chooseFromMenu(win, ['Up']);
    await waitForLog(app, (b) => b.title === '确认关闭 Pellum Lab？');
    assert.deepEqual(app.pendingAnswers(), []);
    await sleep(500);
    assert.equal(windowsNamed(TITLE).length, 1);
    assert.equal(await app.session.execute('return 1 + 1;'), 2);
  });

  it('Ctrl+R reloads the page, which boots again', async () => {
    await app.session.execute('window.__beforeReload = true; return true;');
    keys(win, 'ctrl+r');
    await app.session.waitFor(
      'return window.__beforeReload === undefined && document.readyState === "complete" && !!window.pellumHost;',
    );
  });
});
