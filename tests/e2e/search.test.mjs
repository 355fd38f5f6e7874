// The search of everything in the real program: Ctrl+K, words typed, the hits
// grouped under their project and experiment with the match marked, and a
// hit opened — a file's text opens its preview, a field its experiment,
// scrolled to; in Chinese and in English (label:value by the English label).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { until } from './lib/wait.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('the search of everything', () => {
  let app;
  let s;
  let inDir;

  const keys = (...values) => s.request('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
    ...values.map((value) => ({ type: 'keyDown', value })), ...values.reverse().map((value) => ({ type: 'keyUp', value })),
  ] }] });
  const lastToast = (text) => s.waitFor(
    `const t = [...document.querySelectorAll('#toastWrap .toast')].find((n) => n.textContent === arguments[0]);
     if (t) t.remove();
     return !!t;`,
    {}, text);
  const search = async (text) => {
    await s.execute('document.activeElement && document.activeElement.blur();');
    await keys('\uE009', 'k');
    await s.waitFor('return document.activeElement && document.activeElement.id === "searchAll";');
    await s.sendKeys(await s.find('#searchAll'), text);
  };
  const count = () => s.execute('return document.getElementById("searchCount").textContent;');

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    await until(async () => (await app.invoke('default_root')).value, { what: 'the default root' });
    inDir = path.join(app.home, 'in');
    fs.mkdirSync(inDir, { recursive: true });
    fs.writeFileSync(path.join(inDir, 'lysis.txt'), '样品：HeLa-siAKT1-3 全细胞裂解液\n');
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('finds the text inside an archived file, grouped under its project and experiment, and opens its preview', async () => {
    const exp = await s.execute('const s = pellumLab.state; const p = s.projects.find((x) => x.id === s.activeId); return { id: p.experiments[0].id, title: p.experiments[0].title, project: p.name };');
    app.answer([path.join(inDir, 'lysis.txt')]);
    await s.clickWhenReady(`#view [data-zone="${exp.id}"]`);
    await lastToast('已归档 1 个文件');

    await search('siAKT1');
    await s.waitFor('return /共 1 条结果/.test(document.getElementById("searchCount").textContent);', { timeout: 20000 });
    const shown = await s.execute(`const g = document.querySelector('#searchResults .sr-group');
      return { project: g.querySelector('.sr-project').textContent, exp: g.querySelector('.sr-exp-head').textContent,
        kind: g.querySelector('.sr-kind').textContent, mark: g.querySelector('.sr-snip mark').textContent };`);
    assert.ok(shown.project.includes(exp.project), shown.project);
    assert.ok(shown.exp.includes(exp.title), shown.exp);
    assert.equal(shown.kind, '文件内容');
    assert.equal(shown.mark, 'siAKT1');
    await s.clickWhenReady('#searchResults [data-hit]');
    assert.equal(await s.waitFor('const t = document.querySelector("#modalBody .preview-text"); return t && t.textContent;'),
      '样品：HeLa-siAKT1-3 全细胞裂解液\n');
    await keys('\uE00C');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
  });

  it('says what it searched for when nothing matches, and opens a field\'s experiment scrolled to it', async () => {
    await search('没有这种样品');
    await s.waitFor('return /没有找到与「没有这种样品」匹配的内容/.test(document.getElementById("searchCount").textContent);', { timeout: 20000 });
    assert.equal(await s.execute('return document.querySelectorAll("#searchResults [data-hit]").length;'), 0);
    await keys('\uE00C');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');

    const wb = await s.execute(`for (const p of pellumLab.state.projects) for (const e of p.experiments)
      if ((e.fields || []).some(([l, v]) => l === '抗体' && /GAPDH/.test(v))) return { id: e.id, project: p.id };
      return null;`);
    assert.ok(wb, 'the sample has a Western Blot with an antibody field');
    await search('抗体:GAPDH');
    await s.waitFor(`return !!document.querySelector('#searchResults [data-hit="e:${wb.id}:f1"]');`, { timeout: 20000 });
    assert.match(await count(), /^共 \d+ 条结果$/);
    await s.clickWhenReady(`#searchResults [data-hit="e:${wb.id}:f1"]`);
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    assert.equal(await s.execute('return pellumLab.state.activeId;'), wb.project);
    await s.waitFor(`const c = document.querySelector('#view [data-exp="${wb.id}"]'); if (!c || !c.classList.contains('is-found')) return false;
      const r = c.getBoundingClientRect(); const v = document.getElementById('view').getBoundingClientRect();
      return r.top >= v.top - 1 && r.top < v.bottom;`);
  });

  it('in English: the English label finds the field, and the count is English', async () => {
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "en")' });
    await search('Antibody:GAPDH');
    await s.waitFor('return /^\\d+ match(es)?$/.test(document.getElementById("searchCount").textContent);', { timeout: 20000 });
    const kinds = await s.execute('return [...document.querySelectorAll("#searchResults .sr-kind")].map((n) => n.textContent);');
    assert.ok(kinds.length > 0 && kinds.every((k) => k === 'Field Antibody'), kinds.join(', '));
    assert.equal(await s.execute('return document.getElementById("modalTitle").textContent;'), 'Search everything');
  });
});
