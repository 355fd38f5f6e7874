// A lab template in the real program: made from the new-experiment form with a
// required number field, an experiment made from it, "abc" refused and an
// empty required field named; then the record editor in English.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('lab templates with typed fields', () => {
  let app;
  let s;

  const modalTitle = (title) => s.waitFor('return !document.getElementById("modalRoot").hidden && document.getElementById("modalTitle").textContent === arguments[0];', {}, title);
  const setValue = (css, value, type = 'input') => s.execute(
    'const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event(arguments[2], { bubbles: true }));', css, value, type);
  const toast = (pattern) => s.waitFor(
    'const t = [...document.querySelectorAll("#toastWrap .toast")].find((n) => new RegExp(arguments[0]).test(n.textContent)); if (t) t.remove(); return !!t;',
    {}, pattern);
  const text = (css) => s.execute('const el = document.querySelector(arguments[0]); return el && !el.hidden ? el.textContent : null;', css);
  const experiments = () => s.execute('return JSON.parse(JSON.stringify(pellumLab.state.projects[0].experiments.filter((e) => e.code === "PLT")));');

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('in Chinese: a template made from the form, then an experiment of it', async () => {
    await s.clickWhenReady('#topbarRight [data-act="new-exp"]');
    await modalTitle('新建实验');
    await s.clickWhenReady('#modalBody [data-templates]');
    await modalTitle('实验模板');
    await s.clickWhenReady('#modalFoot [data-tpl-new]');
    await modalTitle('新建模板');
    await setValue('#modalBody [name="name"]', '板测定');
    await setValue('#modalBody [name="code"]', 'PLT');
    await s.clickWhenReady('#modalBody [data-def-add]');
    await setValue('#modalBody [name="d0-label"]', '体积');
    await setValue('#modalBody [name="d0-kind"]', 'number', 'change');
    await s.waitFor('return !!document.querySelector("#modalBody [name=\\"d0-unit\\"]");');
    await setValue('#modalBody [name="d0-unit"]', 'µL');
    await s.execute('document.querySelector("#modalBody [name=\\"d0-required\\"]").checked = true;');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^模板已保存 · PLT$');

    // Back in the new-experiment form, the new template chosen, its field typed.
    await modalTitle('新建实验');
    assert.equal(await s.execute('return document.querySelector("#modalBody [data-tpl].is-on").textContent;'), '板测定');
    assert.equal(await text('#modalBody .unit'), 'µL');
    await setValue('#modalBody [name="title"]', 'run 1');
    await setValue('#modalBody [name="f0"]', 'abc');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^「体积」须是数值$');
    assert.equal(await text('#fld-f0-err'), '「体积」须是数值');
    await setValue('#modalBody [name="f0"]', '');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^请填写必填字段：体积$');
    assert.deepEqual(await experiments(), [], 'nothing made while a value is refused');
    await setValue('#modalBody [name="f0"]', '12.5');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^实验已创建 · PLT$');
    const [e] = await experiments();
    assert.deepEqual(e.fields, [['体积', '12.5']]);
    assert.deepEqual(e.tpl.fields.map((f) => [f.label, f.kind, f.unit, f.required]), [['体积', 'number', 'µL', true]]);
  });

  it('in English: the record editor refuses the same', async () => {
    await s.executeAsync('await window.pellumPage.flush(); return true;');
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "en")' });
    const [e] = await experiments();
    await s.clickWhenReady(`#view [data-edit-exp="${e.id}"]`);
    await modalTitle('Edit experiment record');
    await setValue('#modalBody [name="f0"]', 'abc');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^“体积” must be a number$');
    await setValue('#modalBody [name="f0"]', ' ');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^Fill in the required fields: 体积$');
    assert.equal(await text('#fld-f0-err'), 'Fill in “体积”');
    await setValue('#modalBody [name="f0"]', '7');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^Record saved · 1 version$');
    assert.deepEqual((await experiments())[0].fields, [['体积', '7']]);
  });
});
