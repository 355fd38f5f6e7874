// The audit journal beside the record, in the real program: audited actions
// reach .pellum-lab/audit.jsonl, the record tab pages through it with a filter
// by experiment, and a line changed on disk is named by "verify archive".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { readZip } from '../support/eln_files.mjs';
import { launch } from './lib/app.mjs';
import { until } from './lib/wait.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('the audit journal', () => {
  let app;
  let s;
  let journal;
  const lines = () => (fs.existsSync(journal) ? fs.readFileSync(journal, 'utf8').split('\n').filter(Boolean) : []);
  const click = (css) => s.clickWhenReady(css);
  const setValue = (css, value) => s.execute(
    'const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event("input", { bubbles: true }));', css, value);
  const rows = () => s.execute('return [...document.querySelectorAll("#modalBody .journal-row")].map((r) => r.textContent);');

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    const root = (await app.invoke('default_root')).value;
    await s.waitFor('return pellumLab.root === arguments[0];', {}, root);
    journal = path.join(root, '.pellum-lab', 'audit.jsonl');
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('keeps each audited action with what changed, and pages and filters it in the record tab', async () => {
    await click('#btnNewProject');
    await setValue('#modalBody [name="name"]', '审计课题');
    await click('#modalFoot .btn.primary');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    await click('#topbarRight [data-act="new-exp"]');
    await click('#modalFoot .btn.primary');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    await click('#view [data-edit-exp]');
    await setValue('#modalBody [name="f1"]', 'β-actin');
    await click('#modalFoot .btn.primary');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');

    await until(() => lines().length >= 3, { timeout: 20000, what: 'three lines in the journal' });
    const written = lines().map((l) => JSON.parse(l));
    assert.deepEqual(written.map((e) => e.action), ['新建课题', '新建实验', '编辑记录']);
    const [, created, edited] = written;
    assert.deepEqual(edited.changes, [{ what: 'field:抗体', before: '', after: 'β-actin' }]);
    assert.equal(edited.experiment, created.experiment);
    assert.equal(edited.prev, created.hash);
    assert.ok(edited.user && edited.installation, 'who and which installation');

    // Another project's entries after these, enough for a second page.
    const writer = written[0].installation;
    const other = Array.from({ length: 55 }, (_, i) => ({ id: `a_other${i}`, ts: Date.now(), action: '归档文件', detail: `other ${i}`, project: 'p_other', experiment: 'e_other' }));
    const appended = await app.invoke('audit_append', { root: await s.execute('return pellumLab.root;'), writer, entries: other });
    assert.ok(appended.ok, JSON.stringify(appended));

    await s.execute('pellumLab.ui.tab = "record"; pellumLab.render();');
    await click('#view [data-act="audit-journal"]');
    await s.waitFor('return document.querySelectorAll("#modalBody .journal-row").length === 50;');
    assert.equal(await s.execute('return document.querySelector("#modalBody .journal-count").textContent;'), '共 58 条');
    await click('#modalFoot [data-journal-more]');
    await s.waitFor('return document.querySelectorAll("#modalBody .journal-row").length === 58;');
    const all = await rows();
    assert.match(all[0], /other 54/);
    assert.match(all[57], /新建课题/);
    assert.equal(await s.execute('return document.querySelector("#modalFoot [data-journal-more]").hidden;'), true);

    // Only this experiment's entries.
    await s.execute('const sel = document.querySelector("[data-journal-exp]"); sel.value = arguments[0]; sel.dispatchEvent(new Event("change"));', created.experiment);
    await s.waitFor('const r = document.querySelectorAll("#modalBody .journal-row"); return r.length === 2 && /编辑记录/.test(r[0].textContent);');
    assert.match((await rows())[0], /抗体：— → β-actin/);
    await click('#modalFoot [data-close]');
  });

  it('goes into the project\'s PDF as an appendix and into the .eln of every project as a file', async () => {
    const pdf = path.join(app.home, 'audit.pdf');
    app.answer(pdf);
    await s.execute('pellumPage.menu("export-pdf");');
    await until(() => fs.existsSync(pdf) && fs.statSync(pdf).size > 0, { timeout: 30000, what: 'the PDF' });
    await s.waitFor('return [...document.querySelectorAll("#toastWrap .toast")].some((t) => t.textContent.startsWith("已保存到"));');
    const text = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' });
    assert.match(text, /附录：审计记录/);
    assert.match(text, /新建实验/);
    assert.match(text, /抗体：— → β-actin/);
    assert.doesNotMatch(text, /other 54/, 'another project\'s entries stay out');

    const eln = path.join(app.home, 'all.eln');
    app.answer(eln);
    await s.execute('pellumPage.menu("export-eln-all");');
    await until(() => fs.existsSync(eln), { timeout: 30000, what: 'the .eln' });
    await s.waitFor('return [...document.querySelectorAll("#toastWrap .toast")].some((t) => t.textContent === "已保存到 " + arguments[0]);', {}, eln);
    const zip = await readZip(eln);
    const top = [...zip.keys()][0].split('/')[0];
    assert.equal(zip.get(`${top}/audit.jsonl`).toString('utf8'), fs.readFileSync(journal, 'utf8'), 'the whole journal, as it is');
    const metadata = JSON.parse(zip.get(`${top}/ro-crate-metadata.json`).toString('utf8'));
    const root = metadata['@graph'].find((n) => n['@id'] === './');
    assert.ok(root.hasPart.some((part) => part['@id'] === 'audit.jsonl'));
  });

  it('verify names the first line changed on disk', async () => {
    await s.execute('pellumPage.menu("verify-archive");');
    await s.waitFor('return /审计记录完好（58 条）/.test(document.getElementById("modalBody").textContent);', { timeout: 20000 });
    await click('#modalFoot [data-close]');
    const text = lines();
    text[1] = text[1].replace('"新建实验"', '"删除实验"');
    fs.writeFileSync(journal, `${text.join('\n')}\n`);
    await s.execute('pellumPage.menu("verify-archive");');
    await s.waitFor('return /审计记录第 2 行已改动/.test(document.getElementById("modalBody").textContent);', { timeout: 20000 });
    await click('#modalFoot [data-close]');
  });
});
