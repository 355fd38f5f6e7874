// Versions in the real program: a field edited in the record editor shows in
// the versions dialog as that value's change, by this computer's user; a
// restore shows what it changes, asks, and brings the old value back as a new
// version. Once in Chinese and once in English.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('versions of a record', () => {
  let app;
  let s;
  let expId;
  let who;

  const modalOpen = 'return !document.getElementById("modalRoot").hidden;';
  const exp = () => s.execute('return JSON.parse(JSON.stringify(pellumLab.state.projects.flatMap((p) => p.experiments).find((e) => e.id === arguments[0])));', expId);
  const setValue = (css, value) => s.execute(
    'const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event("input", { bubbles: true }));', css, value);
  const toast = (pattern) => s.waitFor(
    'const t = [...document.querySelectorAll("#toastWrap .toast")].find((n) => new RegExp(arguments[0]).test(n.textContent)); if (t) t.remove(); return !!t;',
    {}, pattern);
  const text = (css) => s.execute('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', css);
  const texts = (css) => s.execute('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent);', css);

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    expId = await s.execute('return pellumLab.state.projects[0].experiments.find((e) => e.typeKey === "wb").id;');
    const user = (await app.invoke('os_user')).value;
    who = [user.name, user.host].filter(Boolean).join(' · ');
    assert.ok(user.name, 'the host names the user');
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  // Edits the third field (曝光时间) in the record editor.
  async function editExposure(value, saved) {
    await s.clickWhenReady(`#view [data-edit-exp="${expId}"]`);
    await s.waitFor(modalOpen);
    await setValue('#modalBody [name="f2"]', value);
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast(saved);
  }

  // Opens the versions dialog, checks the newest change and its author, and
  // restores the version before it after the question.
  async function checkAndRestore({ summary, current, restoreLabel, restored }) {
    const count = (await exp()).versions.length;
    await s.clickWhenReady(`#view [data-vers-exp="${expId}"]`);
    await s.waitFor('return document.querySelectorAll("#modalBody .ver-item").length > 1;');
    assert.equal(await text('#modalBody .ver-item .ver-tag'), current);
    assert.equal(await text('#modalBody .ver-item .ver-sum'), summary);
    assert.equal(await text('#modalBody .ver-item .ver-by'), who);

    await s.clickWhenReady('#modalBody .ver-item [data-ver-show]');
    await s.waitFor('return !!document.querySelector("#modalBody .ver-item .ver-changes:not([hidden]) ins");');
    const [was, now] = summary.replace(/^[^:：]+[:：]\s*/, '').split(' → ');
    assert.deepEqual(await texts('#modalBody .ver-item .ver-changes del'), [was]);
    assert.deepEqual(await texts('#modalBody .ver-item .ver-changes ins'), [now]);

    // The version before the edit: restoring it shows the change back, and asks.
    await s.clickWhenReady('#modalBody .ver-item:nth-child(2) [data-restore]');
    await s.waitFor('return !!document.querySelector("#modalFoot [data-ver-restore]");');
    assert.deepEqual(await texts('#modalBody .ver-changes del'), [now]);
    assert.deepEqual(await texts('#modalBody .ver-changes ins'), [was]);
    assert.equal(await text('#modalFoot [data-ver-restore]'), restoreLabel);
    assert.equal((await exp()).versions.length, count, 'nothing changes before the answer');
    await s.clickWhenReady('#modalFoot [data-ver-restore]');
    await toast(restored);

    const e = await exp();
    assert.deepEqual(e.fields[2], ['曝光时间', was]);
    assert.equal(e.versions.length, count + 1, 'the restore is a version too');
  }

  it('in Chinese', async () => {
    await editExposure('45s', '^记录已保存 · 历史版本 1$');
    await checkAndRestore({ summary: '曝光时间：30s → 45s', current: '当前版本', restoreLabel: '恢复此版本', restored: '^已恢复到 .+ 的记录$' });
    const audit = await s.execute('return pellumLab.state.audit.map((a) => a.action);');
    assert.deepEqual(audit.slice(-2), ['编辑记录', '恢复版本']);
  });

  it('a project\'s owner, edited from its name in the top bar and restored', async () => {
    const project = () => s.execute('const st = pellumLab.state; return JSON.parse(JSON.stringify(st.projects.find((p) => p.id === st.activeId)));');
    const owner = (await project()).owner;
    await s.clickWhenReady('#topbarLeft [data-act="edit-project"]');
    await s.waitFor('return document.getElementById("modalTitle").textContent === "编辑课题";');
    // Files are archived under the sample's code: it cannot be changed any more.
    assert.equal(await s.execute('return document.querySelector("#modalBody [name=code]").readOnly;'), true);
    await setValue('#modalBody [name="owner"]', '王芳');
    await s.clickWhenReady('#modalFoot [data-ok]');
    await toast('^课题已保存 · 历史版本 1$');

    await s.clickWhenReady('#topbarLeft [data-act="edit-project"]');
    await s.waitFor(modalOpen);
    await s.clickWhenReady('#modalFoot [data-versions]');
    await s.waitFor('return document.querySelectorAll("#modalBody .ver-item").length === 2;');
    assert.equal(await text('#modalBody .ver-item .ver-sum'), `负责人：${owner} → 王芳`);
    await s.clickWhenReady('#modalBody .ver-item:nth-child(2) [data-restore]');
    await s.clickWhenReady('#modalFoot [data-ver-restore]');
    await toast('^已恢复到 .+ 的记录$');
    const p = await project();
    assert.deepEqual([p.owner, p.versions.length], [owner, 2]);
  });

  it('in English', async () => {
    // What the Chinese case did is in the store before the page goes.
    await s.executeAsync('await window.pellumPage.flush(); return true;');
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "en")' });
    assert.equal((await exp()).versions.length, 2);
    await editExposure('60s', '^Record saved · 3 versions$');
    await checkAndRestore({ summary: 'Exposure: 30s → 60s', current: 'Current version', restoreLabel: 'Restore this version', restored: '^Restored the record from ' });
  });
});
