// Signing in the real program: an experiment signed and locked (its editor
// read-only), witnessed with a second key, and a signed field changed behind
// the lock named by "verify archive". The second user here is the same
// account with its signing folder moved aside, so that the program makes a
// key of its own for them, as it does for another user of the installation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('signatures', () => {
  let app;
  let s;
  let root;
  const click = (css) => s.clickWhenReady(css);
  const setValue = (css, value) => s.execute(
    'const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event("input", { bubbles: true }));', css, value);
  const signatures = () => s.execute('return (pellumLab.state.projects.find((p) => p.id === pellumLab.state.activeId).experiments[0].signatures || []).map((x) => [x.role, x.by, x.keyId]);');
  const closed = () => s.waitFor('return document.getElementById("modalRoot").hidden;');

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    root = (await app.invoke('default_root')).value;
    await s.waitFor('return pellumLab.root === arguments[0];', {}, root);
    await click('#btnNewProject');
    await setValue('#modalBody [name="name"]', '签名课题');
    await click('#modalFoot .btn.primary');
    await closed();
    await click('#topbarRight [data-act="new-exp"]');
    await click('#modalFoot .btn.primary');
    await closed();
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('signs with a new key and locks the record; a wrong passphrase later signs nothing', async () => {
    await click('#view [data-sign-exp]');
    await s.waitFor('return !!document.querySelector("#modalBody [name=again]");');
    await setValue('#modalBody [name="name"]', '王芳');
    await setValue('#modalBody [name="passphrase"]', 'author passphrase');
    await setValue('#modalBody [name="again"]', 'author passphrase');
    await click('#modalFoot [data-ok]');
    await closed();
    const [[role, by, keyId]] = await signatures();
    assert.deepEqual([role, by], ['author', '王芳']);
    const published = JSON.parse(fs.readFileSync(path.join(root, '.pellum-lab', 'keys', `${keyId}.json`), 'utf8'));
    assert.equal(published.name, '王芳');
    const key = path.join(app.home, '.local', 'share', 'com.pellumlab.desktop', 'signing', 'key.pem');
    assert.equal(fs.statSync(key).mode & 0o777, 0o600);
    assert.doesNotMatch(fs.readFileSync(key, 'utf8'), /author passphrase/);

    await s.waitFor('return /已锁定/.test(document.querySelector("#view .exp-signs").textContent);');
    await click('#view [data-edit-exp]');
    await s.waitFor('return document.getElementById("modalTitle").textContent === "实验记录（已签名）";');
    assert.equal(await s.execute('return [...document.querySelectorAll("#modalBody input, #modalBody textarea")].every((el) => el.disabled);'), true);
    assert.equal(await s.execute('return !!document.querySelector("#modalFoot [data-ok]");'), false, 'no save button');
    assert.match(await s.execute('return document.querySelector("#modalBody .lock-note").textContent;'), /已签名并锁定/);
    await click('#modalFoot [data-close]');
    await closed();

    // What comes later goes into an addendum, signed on its own; a wrong passphrase signs nothing.
    await click('#view [data-addendum-exp]');
    await setValue('#modalBody [name="addendum"]', '37 kDa 条带复核无误');
    await click('#modalFoot [data-ok]');
    await closed();
    await click('#view [data-sign-note]');
    await s.waitFor('return !!document.querySelector("#modalBody [name=passphrase]");');
    await setValue('#modalBody [name="passphrase"]', 'not the passphrase');
    await click('#modalFoot [data-ok]');
    await s.waitFor('return document.querySelector("#modalBody [data-sig-err]").textContent === "口令不对，没有签名";', { timeout: 20000 });
    await setValue('#modalBody [name="passphrase"]', 'author passphrase');
    await click('#modalFoot [data-ok]');
    await closed();
    assert.equal((await signatures()).length, 1, 'the addendum\'s signature is not the record\'s');
    await s.waitFor('return /37 kDa/.test(document.querySelector("#view .addendum").textContent) && /王芳/.test(document.querySelector("#view .addendum").textContent);');
  });

  it('is witnessed with a second key, and the card names both', async () => {
    const profile = path.join(app.home, '.local', 'share', 'com.pellumlab.desktop', 'signing');
    fs.renameSync(profile, `${profile}-author`);
    await click('#view .exp-signs [data-sign-exp]');
    await s.waitFor('return !!document.querySelector("#modalBody [name=again]");');
    await setValue('#modalBody [name="name"]', '李雷');
    await setValue('#modalBody [name="passphrase"]', 'witness passphrase');
    await setValue('#modalBody [name="again"]', 'witness passphrase');
    await click('#modalFoot [data-ok]');
    await closed();
    const signed = await signatures();
    assert.deepEqual(signed.map(([role, by]) => [role, by]), [['author', '王芳'], ['witness', '李雷']]);
    assert.notEqual(signed[0][2], signed[1][2]);
    const card = await s.execute('return document.querySelector("#view .exp-signs").textContent;');
    assert.match(card, /签名\s*王芳/);
    assert.match(card, /见证\s*李雷/);
    const journal = fs.readFileSync(path.join(root, '.pellum-lab', 'audit.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const signings = journal.filter((e) => e.action === '签名').map((e) => [e.signature.covers.split(':')[0], e.signature.role, e.signature.by]);
    assert.deepEqual(signings, [['experiment', 'author', '王芳'], ['addendum', 'author', '王芳'], ['experiment', 'witness', '李雷']]);
  });

  it('verify finds the signatures intact, then names a signed field changed behind the lock', async () => {
    await s.execute('pellumPage.menu("verify-archive");');
    await s.waitFor('return /签名完好（3 个）/.test(document.getElementById("modalBody").textContent);', { timeout: 20000 });
    await click('#modalFoot [data-close]');
    await closed();
    await s.execute('const e = pellumLab.state.projects.find((p) => p.id === pellumLab.state.activeId).experiments[0]; e.notes = "changed behind the lock";');
    await s.execute('pellumPage.menu("verify-archive");');
    await s.waitFor('return /签名之后被改动/.test(document.getElementById("modalBody").textContent);', { timeout: 20000 });
    const text = await s.execute('return document.querySelector("#modalBody .vf-signs").textContent;');
    assert.match(text, /签名有问题（2 \/ 3）/);
    assert.match(text, /改动的部分：\s*notes/);
    await click('#modalFoot [data-close]');
  });
});
