// The native parts follow the page: in English the menu bar and every message
// box speak English, in the dark theme the menu bar is dark, and the window and
// its dialogs carry the program's id and icon.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { launch, requestClose, waitForWindow, windowsNamed } from './lib/app.mjs';
import { TITLE } from './lib/identity.mjs';
import { dumpWindow, medianLuminance } from './tools/xwd.mjs';
import { until } from './lib/wait.mjs';
import { chooseFromMenu } from './lib/x11.mjs';

const APP_ID = 'com.pellumlab.desktop';
const HAN = /\p{Script=Han}/u;

const xprop = (win, ...names) => execFileSync('xprop', ['-id', win, ...names], { encoding: 'utf8' });

// F10 opens the bar on "File"; Left wraps to "Help", whose last item is the About item.
const openAbout = (win) => chooseFromMenu(win, ['Left', 'Up']);

// The bar's empty stretch right of "Help", a few pixels below the window's top.
const menuBarStrip = { x0: 400, y0: 3, x1: 900, y1: 14 };

describe('native language, theme and identity', () => {
  let app;
  let win;

  before(async () => {
    app = await launch();
    win = await waitForWindow(TITLE);
  });

  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('the window carries the application id and the icon', () => {
    assert.match(xprop(win, 'WM_CLASS'), new RegExp(`"${APP_ID}", "${APP_ID}"`));
    const icon = xprop(win, '_NET_WM_ICON');
    assert.match(icon, /_NET_WM_ICON\(CARDINAL\)/);
    // Sizes from 16 px up are in the list; xprop draws each one or lists width, height and pixels.
    assert.match(icon, /Icon \(16 x 16\)|\b16, 16,/);
    assert.match(icon, /Icon \(128 x 128\)|\b128, 128,/);
  });

  it('the page names only fonts this system has, in the style sheet\'s order, and draws as the full lists would', async () => {
    const css = fs.readFileSync(new URL('../../web/app/app.css', import.meta.url), 'utf8');
    const generic = new Set(['serif', 'sans-serif', 'monospace']);
    const escape = (name) => name.replace(/[\\:,=-]/g, '\\$&');
    const installed = (name) => execFileSync('fc-list', [`:family=${escape(name)}`, 'family'], { encoding: 'utf8' }).trim() !== '';
    // system-ui is looked up as fontconfig's configuration names it: it draws only in the family preferred for it.
    const preferred = (name) => execFileSync('fc-pattern', ['-c', '-f', '%{family[0]}', escape(name)], { encoding: 'utf8' }).trim();
    const kept = (f) => generic.has(f) || installed(f === 'system-ui' ? preferred(f) : f.replace(/^"|"$/g, ''));
    const split = (list) => list.split(',').map((f) => f.trim()).filter(Boolean);
    const used = await app.session.execute(`
      const s = getComputedStyle(document.documentElement);
      return [s.getPropertyValue('--font'), s.getPropertyValue('--mono'), getComputedStyle(document.body).fontFamily];`);
    const declared = {};
    for (const [i, property] of [[0, '--font'], [1, '--mono']]) {
      declared[property] = new RegExp(`${property}:([^;]*);`).exec(css)[1].trim();
      const expected = split(declared[property]).filter(kept);
      assert.ok(expected.length < split(declared[property]).length, `${property}: this machine lacks some of ${declared[property]}`);
      assert.deepEqual(split(used[i]), expected, property);
    }
    assert.match(used[2], /WenQuanYi Zen Hei/);
    assert.doesNotMatch(used[2], /PingFang/);
    // What is drawn is what the full lists draw: the same widths for Latin and
    // Chinese text at the page's weights.
    const widths = await app.session.execute(`
      const [lists, weights] = arguments;
      const measure = (family, weight) => {
        const s = document.createElement('span');
        s.style.cssText = 'position:absolute;white-space:nowrap;font-size:13px;font-weight:' + weight + ';font-family:' + family;
        s.textContent = 'Experiments 0123 Wg 实验记录 · 课题';
        document.body.appendChild(s);
        const w = s.getBoundingClientRect().width;
        s.remove();
        return w;
      };
      const out = [];
      for (const [full, cut] of lists) for (const w of weights) out.push([full.slice(0, 24), w, measure(full, w), measure(cut, w)]);
      return out;`, [[declared['--font'], used[0]], [declared['--mono'], used[1]]], [400, 500, 600, 700]);
    for (const [list, weight, full, cut] of widths) assert.equal(cut, full, `${list}… at ${weight}`);
  });

  it('in Chinese the bar and the close confirmation stay Chinese; the light bar is light', async () => {
    // A fresh profile takes the web view's language; Chinese is chosen here the way the page stores it.
    const since = app.dialogLog().length;
    await app.session.execute(
      "localStorage.setItem('pellum-lab:lang', 'zh'); localStorage.setItem('pellum-lab:theme', 'light');"
        + ' setTimeout(() => location.reload(), 0); return true;',
    );
    const menu = await app.logged((e) => Array.isArray(e.menu) && e.menu[0] === '文件', { since });
    assert.ok(menu.menu.includes('关于 Pellum Lab'), JSON.stringify(menu));
    await until(() => medianLuminance(dumpWindow(win), menuBarStrip) > 160,
      { interval: 100, what: () => `a light menu bar (median luminance ${medianLuminance(dumpWindow(win), menuBarStrip)})` });
    app.answer('取消');
    requestClose(win);
    const box = await app.logged((e) => e.title === '确认关闭 Pellum Lab？');
    assert.deepEqual(box.buttons, ['退出', '取消']);
  });

  it('in English every menu label and message box text has no Chinese character', async () => {
    const since = app.dialogLog().length;
    await app.session.execute("localStorage.setItem('pellum-lab:lang', 'en'); setTimeout(() => location.reload(), 0); return true;");
    const menu = await app.logged((e) => Array.isArray(e.menu) && e.menu[0] === 'File', { since });
    assert.ok(menu.menu.length > 30, JSON.stringify(menu));
    for (const label of menu.menu) assert.doesNotMatch(label, HAN, label);

    // The close confirmation, answered by what its button now shows.
    app.answer('Cancel');
    requestClose(win);
    const close = await app.logged((e) => e.title === 'Quit Pellum Lab?');
    assert.deepEqual(close.buttons, ['Quit', 'Cancel']);
    for (const text of [close.title, close.message, ...close.buttons]) assert.doesNotMatch(text, HAN, text);
    await until(() => app.pendingAnswers().length === 0, { what: 'the answer to be used' });
    assert.equal(windowsNamed(TITLE).length, 1, '"Cancel" keeps the program running');

    app.answer('OK');
    await openAbout(win);
    const about = await app.logged((e) => e.title === 'About Pellum Lab');
    assert.deepEqual(about.buttons, ['OK']);
    assert.ok(about.message.startsWith(`${TITLE}\n`), about.message);
    for (const text of [about.title, about.message]) assert.doesNotMatch(text, HAN, text);
  });

  it('a real About box is English, carries the icon, and a dark page gives a dark menu bar', async () => {
    await app.session.execute("window.pellumPage.i18n.setTheme('dark'); return true;");
    await until(() => medianLuminance(dumpWindow(win), menuBarStrip) < 90,
      { interval: 100, what: () => `a dark menu bar (median luminance ${medianLuminance(dumpWindow(win), menuBarStrip)})` });

    // No scripted answer left: the box shows itself.
    await openAbout(win);
    const box = await waitForWindow('About Pellum Lab');
    assert.match(xprop(box, '_NET_WM_ICON'), /_NET_WM_ICON\(CARDINAL\)/);
    requestClose(box);
    await until(() => windowsNamed('About Pellum Lab').length === 0, { what: 'the About box to close' });
  });

  it('a real folder chooser carries the icon too', async () => {
    const title = 'Choose the Pellum Lab data folder';
    await app.session.execute("window.__picked = window.pellumHost.invoke('pick_folder'); return true;");
    const chooser = await waitForWindow(title);
    assert.match(xprop(chooser, '_NET_WM_ICON'), /_NET_WM_ICON\(CARDINAL\)/);
    requestClose(chooser);
    await until(() => windowsNamed(title).length === 0, { what: 'the chooser to close' });
    assert.equal(await app.session.execute('return window.__picked;'), null, 'closing it chooses nothing');
  });
});
