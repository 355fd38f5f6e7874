// The real program checked by axe-core against the WCAG 2.2 A and AA rules:
// every view and dialog, in the light and the dark theme, in Chinese and in
// English. A finding names the state, the rule and the elements.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];
// Rules switched off, each with its reason. (None so far: keep it that way
// unless a rule cannot judge this page.)
const DISABLED_RULES = {};
// Left out of every scan: the notices fade out on a timer of their own, so a
// scan could catch one half transparent. Their colours are fixed (light text
// on a dark box, 14.9:1) in both themes.
const EXCLUDED = ['#toastWrap'];

// Each state is reached from the workspace with nothing open; `open` is a
// script body run in the page. Dialogs replace one another, so each is closed
// before the next state.
const STATES = [
  ['experiments tab', 'pellumLab.ui.tab = "exp"; pellumLab.render();'],
  ['data tab', 'pellumLab.ui.tab = "data"; pellumLab.render();'],
  ['record tab', 'pellumLab.ui.tab = "record"; pellumLab.render();'],
  ['rail with no match', 'const i = document.getElementById("searchInput"); i.value = "zzzz"; i.dispatchEvent(new Event("input", { bubbles: true }));'],
  ['new project dialog', 'document.getElementById("btnNewProject").click();'],
  ['new experiment dialog', 'pellumLab.ui.tab = "exp"; pellumLab.render(); document.querySelector("[data-act=new-exp]").click();'],
  ['record editor', 'pellumLab.ui.tab = "exp"; pellumLab.render(); document.querySelector("[data-edit-exp]").click();'],
  ['versions', 'pellumLab.ui.tab = "exp"; pellumLab.render(); document.querySelector("[data-vers-exp]").click();'],
  ['file preview', `pellumLab.ui.tab = "data"; pellumLab.render();
    const f = pellumLab.state.projects.flatMap((p) => p.experiments).flatMap((e) => e.files).find((x) => !x.path && /\\.csv$/.test(x.origName));
    document.querySelector('[data-prev="' + f.id + '"]').click();`],
  ['image preview', `pellumLab.ui.tab = "data"; pellumLab.render();
    const f = pellumLab.state.projects.flatMap((p) => p.experiments).flatMap((e) => e.files).find((x) => !x.path && /\\.png$/.test(x.origName));
    document.querySelector('[data-prev="' + f.id + '"]').click();`],
  ['verify result', 'document.getElementById("btnVerify").click();'],
  ['export dialog', 'pellumLab.ui.tab = "record"; pellumLab.render(); document.querySelector("#view [data-act=export]").click();'],
  ['delete experiment confirmation', 'pellumLab.ui.tab = "exp"; pellumLab.render(); document.querySelector("[data-del-exp]").click();'],
  ['delete project confirmation', 'document.getElementById("btnDelProject").click();'],
  ['restore sample confirmation', 'document.getElementById("btnReset").click();'],
  ['trash', 'document.getElementById("btnTrash").click();'],
];

describe('WCAG 2.2 A and AA in every view and dialog', () => {
  let app;
  let s;

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  // Back to the workspace with nothing open and no search.
  const reset = () => s.execute(`
    if (!document.getElementById("modalRoot").hidden) document.querySelector("#modalRoot .modal-x").click();
    const i = document.getElementById("searchInput");
    if (i.value) { i.value = ""; i.dispatchEvent(new Event("input", { bubbles: true })); }
    const sample = pellumLab.state.projects.find((p) => p.code === "TR-2026-013");
    if (sample && pellumLab.state.activeId !== sample.id) document.querySelector('[data-proj="' + sample.id + '"]').click();
    return true;`);

  // Dialogs rise and masks fade in: scan once every finite animation is over.
  const settled = () => s.waitFor(`
    return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);`);

  async function scan(label) {
    const found = await s.executeAsync(`
      if (!window.axe) { (0, eval)(a[0]); }
      const result = await axe.run({ exclude: a[1].map((c) => [c]) }, {
        runOnly: { type: 'tag', values: a[2] },
        rules: a[3],
        resultTypes: ['violations'],
      });
      return result.violations.map((v) => ({ id: v.id, nodes: v.nodes.slice(0, 8).map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '').split('\\n').slice(1, 2).join('')) }));`,
      AXE_SOURCE, EXCLUDED, WCAG_TAGS, Object.fromEntries(Object.keys(DISABLED_RULES).map((id) => [id, { enabled: false }])));
    return found.map((v) => `${label}: ${v.id}: ${v.nodes.join(' | ')}`);
  }

  for (const lang of ['zh', 'en']) {
    it(`no violations in ${lang === 'zh' ? 'Chinese' : 'English'}, light and dark`, async () => {
      await s.reload(booted, { before: `localStorage.setItem("pellum-lab:lang", "${lang}")` });
      const findings = [];
      for (const theme of ['light', 'dark']) {
        await s.execute('pellumPage.i18n.setTheme(arguments[0]);', theme);
        for (const [name, open] of STATES) {
          await reset();
          await s.execute(open);
          if (/dialog|editor|versions|preview|confirmation|result/.test(name)) await s.waitFor('return !document.getElementById("modalRoot").hidden;');
          if (name === 'image preview') await s.waitFor('const i = document.querySelector("#modalBody img"); return !!i && i.complete && i.naturalWidth > 0;');
          if (name === 'file preview') await s.waitFor('const b = document.querySelector("#modalBody .preview-text"); return !!b && b.textContent.length > 0;');
          await settled();
          findings.push(...await scan(`${lang} ${theme} ${name}`));
        }
      }
      await reset();
      assert.deepEqual(findings, []);
    });
  }
});
