// Language and theme in the real program: an English walk through every view and
// dialog that fails on any Chinese character left in the interface, the language
// chosen from the web view's language tag, the reload on a language switch, and a
// dark boot screen from the first frame that can be read.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { VERSION } from './lib/identity.mjs';
import { until } from './lib/wait.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

// Every Han character the user can see or hear: text nodes, the three translated
// attributes, values of form fields and the window title. The language button's
// "中文" names the other language on purpose.
const HAN_LEFT = `
  const HAN = /\\p{Script=Han}/u;
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      parts.unshift(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.classList.length ? '.' + [...e.classList].join('.') : ''));
    }
    return parts.join(' > ');
  };
  const found = [];
  if (HAN.test(document.title)) found.push('title: ' + document.title);
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const p = n.parentElement;
    if (!p || p.closest('script, style, #btnLang')) continue;
    if (HAN.test(n.data)) found.push(where(p) + ': ' + n.data.trim());
  }
  for (const el of document.body.querySelectorAll('*')) {
    for (const a of ['placeholder', 'title', 'aria-label']) {
      const v = el.getAttribute(a);
      if (v && HAN.test(v) && !(el.id === 'btnLang' && a !== 'title' && a !== 'aria-label')) found.push(where(el) + ' [' + a + ']: ' + v);
    }
    if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && HAN.test(el.value)) found.push(where(el) + ' (value): ' + el.value);
  }
  return found;`;

// The sample workspace with every piece of user content rewritten without Han
// characters. Template texts the program itself stores (type names, field labels,
// audit actions) stay: they are interface texts and must come out in English.
const LATIN_WORKSPACE = `
  const HAN = /\\p{Script=Han}+/gu;
  const latin = (v) => (typeof v === 'string' ? v.replace(HAN, 'x').trim() || 'x' : v);
  const s = pellumLab.state;
  s.audit = [];
  for (const p of s.projects) {
    for (const k of ['name', 'owner', 'goal', 'notes', 'code']) if (k in p) p[k] = latin(p[k]);
    p.name = 'Transfection Setup';
    for (const e of p.experiments) {
      for (const k of ['title', 'notes', 'body']) if (k in e) e[k] = latin(e[k]);
      e.fields = (e.fields || []).map(([label, value]) => [label, latin(value)]);
      for (const v of e.versions || []) for (const k of Object.keys(v)) if (k !== 'id') v[k] = latin(v[k]);
      for (const f of e.files || []) { f.name = latin(f.name); f.origName = latin(f.origName); }
    }
  }
  pellumLab.persist();
  await pellumLab.flush();
  pellumLab.render();
  const user = s.projects.flatMap((p) => [p.name, p.owner, p.goal, p.notes, ...p.experiments.flatMap((e) => [
    e.title, e.notes, e.body, ...(e.fields || []).map((f) => f[1]), ...(e.files || []).flatMap((f) => [f.name, f.origName])])]);
  return user.filter((v) => typeof v === 'string' && /\\p{Script=Han}/u.test(v));`;

describe('English interface', () => {
  let app;
  let s;
  // Pictures for a person to look at, taken only when PELLUM_SCREENSHOT_DIR names
  // a folder: WebKitWebDriver's screenshot of the data view never answers under
  // Xvfb here, so the suite itself takes none.
  const shots = process.env.PELLUM_SCREENSHOT_DIR;

  const click = (css) => s.clickWhenReady(css);
  const modalTitle = () => s.execute('const r = document.getElementById("modalRoot"); return r.hidden ? null : document.getElementById("modalTitle").textContent;');
  const closeModal = async () => {
    await s.execute('document.querySelector("#modalRoot [data-close]")?.click();');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
  };

  // Translation passes run one animation frame after a change: wait for them, then
  // name whatever is still Chinese.
  const assertNoHan = async (what) => {
    let left = [];
    await until(async () => (left = await s.execute(HAN_LEFT)).length === 0,
      { timeout: 3000, interval: 100, what: () => `${what}: Chinese left in the English interface: ${JSON.stringify(left)}` });
  };
  const shoot = async (name) => {
    if (shots) fs.writeFileSync(path.join(shots, `${name}.png`), await s.screenshot());
  };

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "en"); localStorage.setItem("pellum-lab:theme", "dark")' });
    assert.equal(await s.execute('return document.documentElement.lang + " " + pellumPage.i18n.lang;'), 'en en');
    assert.deepEqual(await s.executeAsync(LATIN_WORKSPACE), []);
    // A saved record gives the versions list something to show.
    await s.execute('pellumLab.ui.tab = "exp"; pellumLab.renderView();');
    await click('#view [data-edit-exp]');
    await s.execute('const b = document.querySelector("#modalBody [name=body]"); b.value = "Aim: compare reagents\\nResult: B best"; b.dispatchEvent(new Event("input", { bubbles: true }));');
    await click('#modalFoot .btn.primary');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('shows each of the three views without a Chinese character', async () => {
    for (const tab of ['exp', 'data', 'record']) {
      await s.execute(`pellumLab.ui.tab = "${tab}"; pellumLab.renderView();`);
      await assertNoHan(`view ${tab}`);
      await shoot(`dark-view-${tab}`);
    }
    // The file filters of the data view, each drawn once.
    const cats = await s.execute('pellumLab.ui.tab = "data"; pellumLab.renderView(); return [...document.querySelectorAll("#view [data-cat]")].map((b) => b.dataset.cat);');
    assert.ok(cats.length > 1);
    for (const cat of cats) {
      await s.execute(`pellumLab.ui.cat = "${cat}"; pellumLab.renderView();`);
      await assertNoHan(`data view, filter ${cat}`);
    }
    await s.execute('pellumLab.ui.cat = "all"; pellumLab.ui.q = "zzz-nothing"; pellumLab.render();');
    await assertNoHan('a search that matches nothing');
    await s.execute('pellumLab.ui.q = ""; pellumLab.ui.tab = "exp"; pellumLab.render();');
  });

  it('shows the project, experiment, editor, versions and deletion dialogs in English', async () => {
    await click('#btnNewProject');
    assert.equal(await modalTitle(), 'New project');
    await assertNoHan('new project dialog');
    await shoot('dark-dialog-new-project');
    await closeModal();

    await click('#topbarRight [data-act="new-exp"]');
    await assertNoHan('new experiment dialog');
    // Each template brings its own field labels.
    const types = await s.execute('return document.querySelectorAll("#modalBody [data-tpl]").length;');
    for (let i = 0; i < types; i += 1) {
      await s.execute(`document.querySelectorAll("#modalBody [data-tpl]")[${i}].click();`);
      await assertNoHan(`new experiment dialog, template ${i}`);
    }
    await closeModal();

    await click('#view [data-edit-exp]');
    await assertNoHan('record editor');
    await click('#modalFoot [data-versions]');
    assert.match(await modalTitle(), /^Versions · /);
    await s.execute('for (const d of document.querySelectorAll("#modalBody details")) d.open = true;');
    await assertNoHan('versions list');
    await shoot('dark-dialog-versions');
    await closeModal();

    await click('#view [data-vers-exp]');
    await assertNoHan('versions from the card');
    await closeModal();

    // Projects and experiments ask first; a file record goes at once with a notice.
    for (const css of ['#btnDelProject', '#view [data-del-exp]', '#view [data-del-file]']) {
      await click(css);
      await assertNoHan(`after ${css}`);
      await closeModal();
    }
    await click('#btnReset');
    await assertNoHan('confirmation of restoring the sample');
    await closeModal();
  });

  it('shows previews, the export dialog, the update dialog and the chat panel in English', async () => {
    await s.execute('pellumLab.ui.tab = "data"; pellumLab.renderView();');
    const previews = await s.execute('return document.querySelectorAll("#view [data-prev]").length;');
    assert.ok(previews >= 2);
    await app.trackHostCalls();
    for (let i = 0; i < previews; i += 1) {
      await s.execute(`document.querySelectorAll("#view [data-prev]")[${i}].click();`);
      await s.waitFor('return !document.getElementById("modalRoot").hidden;');
      // Content that arrives later (text read from disk or from the page's store) is part of the dialog too.
      await app.hostCallsSettled();
      await s.waitFor('const b = document.querySelector("#modalBody .preview-text"); return !b || b.textContent !== "";');
      await assertNoHan(`preview ${i}`);
      await closeModal();
    }

    await s.execute('pellumPage.menu("export-all");');
    assert.equal(await modalTitle(), 'Export “Transfection Setup”');
    await assertNoHan('export dialog');
    await shoot('dark-dialog-export');
    await closeModal();

    await s.execute('pellumPage.update({ state: "available", version: "9.9.9", current: arguments[0], manual: true, notes: "" });', VERSION);
    await s.waitFor('const m = document.querySelector(".upd-mask"); return !!m && !m.hidden;');
    await assertNoHan('update dialog');
    await shoot('dark-dialog-update');
    await s.execute('pellumPage.update({ state: "downloading", progress: 40 });');
    await assertNoHan('update dialog while downloading');
    await s.execute('document.querySelector(".upd-mask .upd-x").click();');
    await s.waitFor('const m = document.querySelector(".upd-mask"); return !m || m.hidden;');
    await assertNoHan('update pill');

    await s.waitFor('return !!document.getElementById("pellumChat");', { timeout: 10000 });
    await s.execute('window.pellumLab.chat.open();');
    await s.waitFor('return !document.getElementById("pellumChat").hidden;');
    await assertNoHan('support chat');
    await shoot('dark-chat');
    await s.execute('window.pellumLab.chat.close();');
  });
});

// The web view takes its language tag from the process locale, so each case
// needs that locale compiled: it is built into a private directory (LOCPATH)
// from the system's locale sources.
function buildLocale(dir, name) {
  const [lang] = name.split('.');
  execFileSync('localedef', ['-i', lang, '-f', 'UTF-8', path.join(dir, name)], { stdio: 'ignore' });
}
const localeSources = fs.existsSync('/usr/share/i18n/locales/zh_TW') && fs.existsSync('/usr/share/i18n/locales/en_GB');

describe('language from the web view and the reload on a switch', () => {
  let locales;
  before(() => {
    if (!localeSources) return;
    locales = fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-locales-'));
    for (const name of ['zh_TW.UTF-8', 'en_GB.UTF-8']) buildLocale(locales, name);
  });
  after(() => locales && fs.rmSync(locales, { recursive: true, force: true }));

  for (const [tag, name, expected] of [
    ['zh-TW', 'zh_TW.UTF-8', 'zh'],
    ['en-GB', 'en_GB.UTF-8', 'en'],
  ]) {
    it(`a stored language that is neither zh nor en follows ${tag}`, { skip: !localeSources && 'no locale sources to build from' }, async () => {
      const app = await launch({ env: { LOCPATH: locales, LANG: name, LC_ALL: name, LANGUAGE: '' } });
      try {
        const s = app.session;
        await s.waitFor(booted, { timeout: 20000 });
        assert.equal(await s.execute('return navigator.language;'), tag);
        await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "fr")' });
        const seen = await s.execute('return [pellumPage.i18n.lang, document.documentElement.lang, localStorage.getItem("pellum-lab:lang"), document.querySelector("#btnNewProject span").textContent];');
        assert.deepEqual(seen, expected === 'zh'
          ? ['zh', 'zh-CN', 'fr', '新建课题']
          : ['en', 'en', 'fr', 'New project']);

        // Choosing the language already in force still stores it and reloads.
        await s.execute(`window.__before = 1; pellumPage.i18n.setLang("${expected}");`);
        await s.waitFor('return window.__before === undefined && document.readyState === "complete";', { timeout: 20000 });
        await s.waitFor(booted, { timeout: 20000 });
        assert.equal(await s.execute('return localStorage.getItem("pellum-lab:lang");'), expected);
        assert.equal(await s.execute('return pellumPage.i18n.lang;'), expected);
      } finally {
        await app.stop();
        app.cleanup();
      }
    });
  }
});

// A second copy of the page in a frame of the first: the parent looks at the
// frame on every animation frame from the moment it is created, so the boot
// screen is read in the first frame in which it exists with its style sheet.
const FIRST_FRAME = `
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;inset:0;width:800px;height:600px;border:0;z-index:9999';
  frame.src = location.href;
  document.body.appendChild(frame);
  return await new Promise((resolve) => {
    const until = Date.now() + 15000;
    const look = () => {
      const d = frame.contentDocument;
      const boot = d && d.getElementById('boot');
      const sheet = d && [...d.styleSheets].some((s) => { try { return s.cssRules.length > 0; } catch { return false; } });
      if (boot && sheet) {
        const style = (el) => frame.contentWindow.getComputedStyle(el).backgroundColor;
        const seen = [d.documentElement.getAttribute('data-theme'), style(boot), style(d.body)];
        frame.remove();
        resolve(seen);
      } else if (Date.now() > until) {
        frame.remove();
        resolve(null);
      } else requestAnimationFrame(look);
    };
    look();
  });`;

describe('dark theme before the first paint', () => {
  it('the boot screen is dark in the first frame that can be read, and light once light is chosen', async () => {
    const app = await launch();
    try {
      const s = app.session;
      await s.waitFor(booted, { timeout: 20000 });
      await s.execute('pellumPage.i18n.setTheme("dark");');
      assert.equal(await s.execute('return localStorage.getItem("pellum-lab:theme");'), 'dark');
      // The boot screen's colour when it shows, and the page's own, which a
      // quick start shows until its workspace is drawn.
      assert.deepEqual(await s.executeAsync(FIRST_FRAME), ['dark', 'rgb(15, 21, 23)', 'rgb(13, 20, 22)']);

      await s.execute('pellumPage.i18n.setTheme("light");');
      assert.equal(await s.execute('return localStorage.getItem("pellum-lab:theme");'), 'light');
      assert.deepEqual(await s.executeAsync(FIRST_FRAME), ['light', 'rgb(246, 248, 248)', 'rgb(244, 246, 247)']);
    } finally {
      await app.stop();
      app.cleanup();
    }
  });
});

// A second copy of the page in a frame whose start is held up: this page keeps a
// write transaction on the stored workspace open, so the frame's read of it
// waits, until the frame shows its boot screen. On every animation frame it
// notes what the frame's page shows: the boot screen (with its colour) or not,
// and whether the application frame can be seen; each change once.
const HELD_START = `
  const db = await new Promise((resolve, reject) => {
    const req = indexedDB.open('pellum-lab');
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
  let held = true;
  const store = db.transaction('kv', 'readwrite').objectStore('kv');
  const hold = () => { if (held) store.get('-').onsuccess = hold; };
  hold();
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;inset:0;width:800px;height:600px;border:0;z-index:9999';
  frame.src = location.href;
  document.body.appendChild(frame);
  const seen = [];
  let shownWhileHeld = [];
  return await new Promise((resolve) => {
    const until = Date.now() + 20000;
    const look = () => {
      const d = frame.contentDocument;
      const w = frame.contentWindow;
      const app = d && d.getElementById('app');
      const sheet = d && [...d.styleSheets].some((s) => { try { return s.cssRules.length > 0; } catch { return false; } });
      if (app && sheet) {
        const boot = d.getElementById('boot');
        const bootShown = !!boot && w.getComputedStyle(boot).display !== 'none';
        const now = (bootShown ? 'boot ' + w.getComputedStyle(boot).backgroundColor : 'no boot') + ', frame ' + w.getComputedStyle(app).visibility;
        if (seen[seen.length - 1] !== now) seen.push(now);
        if (held) shownWhileHeld.push(w.getComputedStyle(app).visibility);
        if (held && bootShown) held = false;
        if (!held && !boot && w.getComputedStyle(app).visibility === 'visible') {
          frame.remove();
          db.close();
          resolve({ seen, shownWhileHeld: [...new Set(shownWhileHeld)] });
          return;
        }
      }
      if (Date.now() > until) {
        held = false;
        frame.remove();
        db.close();
        resolve({ seen, timedOut: true });
      } else requestAnimationFrame(look);
    };
    look();
  });`;

describe('a slow start', () => {
  it('shows the boot screen above the unseen frame until the workspace is drawn, then only the workspace', async () => {
    const app = await launch();
    try {
      const s = app.session;
      await s.waitFor(booted, { timeout: 20000 });
      await s.execute('pellumPage.i18n.setTheme("dark");');
      const { seen, shownWhileHeld, timedOut } = await s.executeAsync(HELD_START);
      assert.ok(!timedOut, `the held start ended: ${seen.join(' / ')}`);
      assert.deepEqual(shownWhileHeld, ['hidden'], 'nothing of the frame is seen before the workspace is read');
      const boot = seen.indexOf('boot rgb(15, 21, 23), frame hidden');
      assert.ok(boot >= 0, `the dark boot screen showed: ${seen.join(' / ')}`);
      // From the boot screen on, the window is never blank: the boot screen
      // stays until the workspace is seen, and fades above it.
      assert.ok(!seen.slice(boot).includes('no boot, frame hidden'), seen.join(' / '));
      assert.equal(seen[seen.length - 1], 'no boot, frame visible');
    } finally {
      await app.stop();
      app.cleanup();
    }
  });
});
