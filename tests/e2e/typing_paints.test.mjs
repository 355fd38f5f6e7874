// What a person sees while typing, read from the X server's pixels: a dialog
// opened with the pointer and text typed into it must reach the screen, in
// each input method GTK may choose (its simple compose table, XIM as the
// Chinese locale picks it with no input-method framework running, IBus
// directly and IBus behind XIM), in Chinese and English, drawn in software and
// through GL. The page's own state is not enough: a window whose web view
// stopped painting keeps taking keys and changing its DOM.
//
// The X pixels are read where the page lays its text out: a frame from before
// the last keystroke shows ink of another width.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { launch, removeHome } from './lib/app.mjs';
import { until } from './lib/wait.mjs';
import { focusWindow, topWindows, xStatePath, xdotool } from './lib/x11.mjs';
import { dumpWindow, medianLuminance } from './tools/xwd.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// A fresh machine has only C.UTF-8; the Chinese locale is compiled once into
// a folder of the test's own and found through LOCPATH.
const localeDir = path.join(os.tmpdir(), `pellum-e2e-locales-${process.getuid()}`);
function chineseLocale() {
  const made = path.join(localeDir, 'zh_CN.UTF-8');
  if (!fs.existsSync(path.join(made, 'LC_CTYPE'))) {
    fs.mkdirSync(localeDir, { recursive: true });
    const scratch = fs.mkdtempSync(path.join(localeDir, 'making-'));
    execFileSync('localedef', ['-i', 'zh_CN', '-f', 'UTF-8', path.join(scratch, 'zh_CN.UTF-8')]);
    fs.renameSync(path.join(scratch, 'zh_CN.UTF-8'), made);
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  return localeDir;
}

const haveIbus = (() => {
  try {
    execFileSync('ibus', ['version'], { stdio: 'ignore' });
    return ['ibus', 'xim'].every((m) => fs.existsSync(`/usr/lib/${os.arch() === 'x64' ? 'x86_64' : os.arch()}-linux-gnu/gtk-3.0/3.0.0/immodules/im-${m}.so`));
  } catch {
    return false;
  }
})();

// An IBus daemon for one home, with its XIM server and the plain keyboard
// engine, whose Ctrl+Shift+U takes a code point as a pre-edit.
async function startIbus(env) {
  const daemon = spawn('ibus-daemon', ['--xim', '--replace', '--panel=disable', '--config=/usr/libexec/ibus-memconf', '--cache=none'], {
    env,
    stdio: 'ignore',
    detached: true,
  });
  await until(() => {
    try {
      execFileSync('ibus', ['engine', 'xkb:us::eng'], { env, stdio: 'ignore' });
      return execFileSync('ibus', ['engine'], { env, encoding: 'utf8' }).trim() === 'xkb:us::eng';
    } catch {
      return false;
    }
  }, { what: 'the IBus daemon with its keyboard engine' });
  // Its XIM server is up once it owns its selection; a program that starts
  // before then gets Xlib's own input method instead.
  await until(() => ximServerRunning('ibus'), { what: 'the IBus XIM server' });
  // The next case's program must not find this one's server still going.
  return async () => {
    try {
      process.kill(-daemon.pid, 'SIGTERM');
    } catch {
      /* already gone */
    }
    await until(() => !ximServerRunning('ibus'), { what: 'the IBus XIM server to end' });
  };
}

const ximServerRunning = (name) => execFileSync(xStatePath(), ['owner', `@server=${name}`], { encoding: 'utf8' }).trim() !== '0';

// The program's toplevel: the viewable window of the size the page reports.
async function appWindow(s) {
  const [innerWidth] = await s.execute('return [window.innerWidth];');
  return until(() => topWindows().find((w) => w.viewable && w.width === innerWidth && w.height > 200), {
    what: 'the program window on the X screen',
  });
}

// Where the page has text in `selector`: the text's box in page pixels, and
// the box to look for it in. For a field, the value's extent as the field's
// font sets it; for anything else, its text's extent.
const TEXT_BOX = `
  const el = document.querySelector(arguments[0]);
  const r = el.getBoundingClientRect();
  const box = { x: r.x, y: r.y, width: r.width, height: r.height };
  if (el instanceof HTMLInputElement) {
    const cs = getComputedStyle(el);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = cs.font;
    const px = (name) => parseFloat(cs[name]) || 0;
    const inner = {
      x: r.x + px('borderLeftWidth') + px('paddingLeft'),
      y: r.y + px('borderTopWidth') + px('paddingTop'),
      width: r.width - px('borderLeftWidth') - px('paddingLeft') - px('borderRightWidth') - px('paddingRight'),
      height: r.height - px('borderTopWidth') - px('paddingTop') - px('borderBottomWidth') - px('paddingBottom'),
    };
    const left = inner.x - el.scrollLeft;
    const right = left + ctx.measureText(el.value).width;
    // A search field's clear button stands in the same box, right of the text.
    inner.width = Math.min(inner.width, right + 12 - inner.x);
    return { box: inner, text: { left, right } };
  }
  const range = document.createRange();
  range.selectNodeContents(el);
  const t = range.getBoundingClientRect();
  return { box, text: { left: t.left, right: t.right } };`;

// The page's text is dark on a light ground; placeholders and the mask are lighter.
const isInk = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b < 110;

// The columns of the X window, in page pixels, that hold ink inside `box`.
function inkColumns(screen, top, box) {
  let first = null;
  let last = null;
  for (let x = Math.max(0, Math.ceil(box.x) + 1); x < Math.min(screen.width, box.x + box.width - 1); x += 1) {
    for (let y = Math.ceil(box.y) + 1; y < Math.min(screen.height - top, box.y + box.height - 1); y += 1) {
      if (isInk(screen.pixel(x, y + top))) {
        if (first === null) first = x;
        last = x;
        break;
      }
    }
  }
  return first === null ? null : { left: first, right: last };
}

// Waits until the X screen shows the page's text of `selector` where the page
// lays it out: ink that starts at the text's left edge and ends at its right,
// so that a frame from before the last keystroke does not pass.
async function screenShowsText(s, win, selector, what) {
  let seen = null;
  let wanted = null;
  await until(async () => {
    const [innerHeight] = await s.execute('return [window.innerHeight];');
    const { box, text } = await s.execute(TEXT_BOX, selector);
    wanted = text;
    const screen = dumpWindow(win.id);
    seen = inkColumns(screen, screen.height - innerHeight, box);
    return seen && Math.abs(seen.left - text.left) <= 4 && Math.abs(seen.right - text.right) <= 4;
  }, { timeout: 15000, interval: 100, what: () => `the X screen to show ${what} (ink ${JSON.stringify(seen)}, text at ${JSON.stringify(wanted)})` });
}

// Median luminance of a band of the X window, in page pixels.
async function bandLuminance(s, win, band) {
  const [innerHeight] = await s.execute('return [window.innerHeight];');
  const screen = dumpWindow(win.id);
  const top = screen.height - innerHeight;
  return medianLuminance(screen, { x0: band.x0, x1: band.x1, y0: band.y0 + top, y1: band.y1 + top });
}

// A press and release of the pointer at the centre of `selector`, through XTEST.
async function clickOn(s, win, selector) {
  const [x, y, innerHeight] = await s.execute(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, window.innerHeight];',
    selector,
  );
  const top = win.height - innerHeight;
  focusWindow(win.id);
  xdotool('mousemove', Math.round(win.x + x), Math.round(win.y + top + y), 'click', 1);
}

// Typed as a person would; `hex` goes in as Ctrl+Shift+U, the code point and
// space, the pre-edit input GTK's compose table and IBus both offer.
function type(win, { text, hex }) {
  focusWindow(win.id);
  if (text) xdotool('type', '--delay', 30, text);
  if (hex) {
    xdotool('key', 'ctrl+shift+u');
    xdotool('type', '--delay', 30, hex);
    xdotool('key', 'space');
  }
}

const zh = { LANG: 'zh_CN.UTF-8', LANGUAGE: '' };
const en = { LANG: 'C.UTF-8', LANGUAGE: '' };
const cases = [
  { name: 'the simple input method, English', env: { ...en, GTK_IM_MODULE: 'gtk-im-context-simple' }, lang: 'en', chinese: true },
  { name: 'XIM as the Chinese locale chooses it, no framework running', env: { ...zh }, lang: 'zh', chinese: false },
  { name: 'XIM asked for in English', env: { ...en, GTK_IM_MODULE: 'xim' }, lang: 'en', chinese: false },
  { name: 'IBus, Chinese', env: { ...zh, GTK_IM_MODULE: 'ibus' }, lang: 'zh', chinese: true, ibus: true },
  { name: 'IBus behind XIM, Chinese', env: { ...zh, GTK_IM_MODULE: 'xim', XMODIFIERS: '@im=ibus' }, lang: 'zh', chinese: true, ibus: true },
  { name: 'XIM in Chinese, drawn through GL', env: { ...zh, PELLUM_HARDWARE_ACCELERATION: 'on' }, lang: 'zh', chinese: false },
  { name: 'the simple input method in English, drawn through GL', env: { ...en, GTK_IM_MODULE: 'gtk-im-context-simple', PELLUM_HARDWARE_ACCELERATION: 'on' }, lang: 'en', chinese: true },
];

describe('the window paints what is typed', () => {
  const homes = [];
  after(() => homes.forEach(removeHome));

  for (const c of cases) {
    it(c.name, { skip: c.ibus && !haveIbus && 'IBus is not installed' }, async () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-e2e-'));
      homes.push(home);
      const env = { ...c.env, LOCPATH: chineseLocale(), GTK_IM_MODULE: c.env.GTK_IM_MODULE ?? '', XMODIFIERS: c.env.XMODIFIERS ?? '' };
      let stopIbus = async () => {};
      if (c.ibus) {
        stopIbus = await startIbus({ ...process.env, ...env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') });
      }
      const app = await launch({ home, env });
      try {
        const s = app.session;
        await s.waitFor(booted, { timeout: 20000 });
        assert.equal(await s.execute('return window.pellumPage.i18n.lang;'), c.lang, 'the page speaks the locale\'s language');
        const win = await appWindow(s);
        await screenShowsText(s, win, '#btnNewProject span', 'the first frame');
        // A band of the page beside where the dialog will stand: the dialog's mask darkens it.
        const band = { x0: 40, x1: 200, y0: 300, y1: 340 };
        const lightBefore = await bandLuminance(s, win, band);

        // The dialog opens with the pointer and its first field takes the focus.
        await clickOn(s, win, '#btnNewProject');
        await s.waitFor('const m = document.querySelector("#modalRoot .modal"); return !!m && !document.getElementById("modalRoot").hidden && m.contains(document.activeElement) && document.getAnimations().every((a) => a.playState !== "running");');
        await screenShowsText(s, win, '#modalRoot .modal-title', 'the new-project dialog\'s title');
        const lightAfter = await bandLuminance(s, win, band);
        assert.ok(lightAfter < lightBefore - 30, `the mask behind the dialog darkens the page (${lightBefore} then ${lightAfter})`);

        const typed = c.chinese ? { text: 'Assay ', hex: '4e2d' } : { text: 'Assay 7' };
        const expected = c.chinese ? 'Assay 中' : 'Assay 7';
        type(win, typed);
        await s.waitFor('return document.activeElement && document.activeElement.value === arguments[0];', {}, expected);
        await s.execute('document.activeElement.id = document.activeElement.id || "typedField"; return true;');
        const field = `#${await s.execute('return document.activeElement.id;')}`;
        await screenShowsText(s, win, field, `"${expected}" typed into the dialog`);

        // And the rail's search box, after the dialog is gone.
        xdotool('key', 'Escape');
        await s.waitFor('return document.getElementById("modalRoot").hidden;');
        await clickOn(s, win, '#searchInput');
        await s.waitFor('return document.activeElement === document.getElementById("searchInput");');
        type(win, { text: 'qpcr' });
        await s.waitFor('return document.getElementById("searchInput").value === "qpcr";');
        await screenShowsText(s, win, '#searchInput', 'the typed search');
      } finally {
        await app.stop();
        await stopIbus();
      }
    });
  }
});


