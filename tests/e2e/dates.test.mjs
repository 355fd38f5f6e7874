// Dates in the forms follow the interface's language, not the machine's
// locale: the new-experiment form and the record editor show and read
// 2026-11-13 in Chinese and 11/13/2026 in English, with the program started
// under an English and under a Chinese locale.
import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

const FORMS = {
  zh: { pattern: 'YYYY-MM-DD', typed: '2026-11-13', shown: (y, m, d) => `${y}-${m}-${d}`, bad: '11/13/2026', error: '不是有效的日期' },
  en: { pattern: 'MM/DD/YYYY', typed: '11/13/2026', shown: (y, m, d) => `${m}/${d}/${y}`, bad: '13/11/2026', error: 'Not a valid date' },
};

const dateField = 'return (() => { const el = document.querySelector("#modalBody [name=date]"); return el && { value: el.value, placeholder: el.placeholder, invalid: el.getAttribute("aria-invalid"), reason: document.getElementById(el.id + "-err").textContent, format: document.getElementById(el.id + "-fmt").textContent }; })();';

for (const machine of ['en_US.UTF-8', 'zh_CN.UTF-8']) {
  describe(`under LANG=${machine}`, () => {
    let app;
    after(async () => {
      await app?.stop();
      app?.cleanup();
    });

    for (const lang of ['zh', 'en']) {
      it(`the ${lang === 'zh' ? 'Chinese' : 'English'} interface shows and reads its own order`, async () => {
        const form = FORMS[lang];
        if (!app) {
          app = await launch({ env: { LANG: machine, LC_ALL: machine, LANGUAGE: '' } });
          await app.session.waitFor(booted, { timeout: 20000 });
        }
        const s = app.session;
        await s.reload(booted, { before: `localStorage.setItem("pellum-lab:lang", "${lang}")` });
        const today = await s.execute('const d = new Date(); return [String(d.getFullYear()), String(d.getMonth() + 1).padStart(2, "0"), String(d.getDate()).padStart(2, "0")];');

        await s.execute('pellumLab.ui.tab = "exp"; pellumLab.render(); document.querySelector("#topbarRight [data-act=new-exp]").click(); return true;');
        await s.waitFor('return !!document.querySelector("#modalBody [name=date]");');
        let field = await s.execute(dateField);
        assert.equal(field.value, form.shown(...today));
        assert.equal(field.placeholder, form.pattern);
        assert.ok(field.format.endsWith(form.pattern), field.format);

        // A date in the other order is refused, with the reason next to the field.
        const input = await s.find('#modalBody [name=date]');
        await s.execute('const el = document.querySelector("#modalBody [name=date]"); el.value = ""; return true;');
        await s.sendKeys(input, form.bad);
        await s.execute('document.querySelector("#modalFoot [data-ok]").click(); return true;');
        await s.waitFor('return document.querySelector("#modalBody [name=date]").getAttribute("aria-invalid") === "true";');
        field = await s.execute(dateField);
        assert.equal(field.reason, form.error);
        assert.equal(await s.execute('return document.getElementById("modalRoot").hidden;'), false);

        await s.execute('const el = document.querySelector("#modalBody [name=date]"); el.value = ""; return true;');
        await s.sendKeys(input, form.typed);
        await s.execute('document.querySelector("#modalBody [name=title]").value = "Dated"; document.querySelector("#modalFoot [data-ok]").click(); return true;');
        await s.waitFor('return document.getElementById("modalRoot").hidden;');
        const exp = await s.execute('const p = pellumLab.state.projects.find((x) => x.id === pellumLab.state.activeId); const e = p.experiments.at(-1); return { id: e.id, title: e.title, date: e.date };');
        assert.deepEqual([exp.title, exp.date], ['Dated', '2026-11-13']);

        // The editor shows the stored date in the same order.
        await s.execute('document.querySelector(\'[data-edit-exp="\' + arguments[0] + \'"]\').click(); return true;', exp.id);
        await s.waitFor('return !!document.querySelector("#modalBody [name=date]");');
        field = await s.execute(dateField);
        assert.equal(field.value, form.typed);
        await s.execute('document.querySelector("#modalRoot .modal-x").click(); return true;');
        await s.waitFor('return document.getElementById("modalRoot").hidden;');
      });
    }
  });
}

// The record tab writes its times and the project's creation date as the web
// view's own locale formatting writes them, in both languages, under a time
// zone with a half-hour offset and daylight saving.
describe('times on the record tab, in the web view', () => {
  let app;
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  const TIMES = [
    0, Date.UTC(2026, 10, 13, 14, 5, 9), Date.UTC(2026, 0, 1, 3, 30, 0), Date.UTC(2026, 0, 1, 15, 29, 59),
    Date.UTC(2026, 2, 8, 5, 30, 0), Date.UTC(2026, 10, 1, 2, 30, 0), Date.UTC(2024, 1, 29, 12, 0, 0),
    Date.UTC(1999, 11, 31, 23, 59, 59), Date.UTC(9999, 11, 31, 23, 59, 59), Date.UTC(1500, 5, 1),
  ];

  for (const [lang, locale] of [['zh', 'zh-CN'], ['en', 'en-US']]) {
    it(`in ${lang === 'zh' ? 'Chinese' : 'English'}`, async () => {
      if (!app) {
        app = await launch({ env: { TZ: 'America/St_Johns' } });
        await app.session.waitFor(booted, { timeout: 20000 });
      }
      const s = app.session;
      await s.reload(booted, { before: `localStorage.setItem("pellum-lab:lang", "${lang}")` });
      const shown = await s.execute(`
        const times = arguments[0];
        const doc = pellumLab.state;
        doc.audit = times.map((ts, i) => ({ id: 'a' + i, ts, action: 'x', detail: String(i) }));
        const p = doc.projects.find((x) => x.id === doc.activeId);
        p.createdAt = times[1];
        pellumLab.ui.tab = 'record';
        pellumLab.render();
        return {
          times: [...document.querySelectorAll('.audit-ts')].map((el) => el.textContent),
          created: document.querySelectorAll('.rec-meta > span')[2].textContent,
        };`, TIMES);
      const engine = await s.execute(`return { times: arguments[0].map((ts) => new Date(ts).toLocaleString(arguments[1])).reverse(),
        created: new Date(arguments[0][1]).toLocaleDateString(arguments[1]) };`, TIMES, locale);
      assert.deepEqual(shown.times, engine.times);
      assert.ok(shown.created.endsWith(engine.created), `${shown.created} / ${engine.created}`);
      // The epoch, three and a half hours west of UTC.
      assert.equal(shown.times.at(-1), lang === 'zh' ? '1969/12/31 20:30:00' : '12/31/1969, 8:30:00 PM');
    });
  }
});
