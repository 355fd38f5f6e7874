// The daily workflow in the real program: forms, the record editor with its
// versions, restore, deletions, search and Ctrl+K, previews through the host,
// the file picker, the archive root and drops delivered as the host's events.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launch } from './lib/app.mjs';
import { until } from './lib/wait.mjs';

const PNG_1x1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// A new project's automatic code carries the year of the day it is made.
const YEAR = new Date().getFullYear();

describe('dialogs, input and the desktop bridge', () => {
  let app;
  let s;
  let inDir;
  let defaultRoot;
  const root = () => defaultRoot;

  const click = async (css) => {
    try {
      await s.clickWhenReady(css);
    } catch (e) {
      if (process.env.PELLUM_SCREENSHOT_DIR) fs.writeFileSync(path.join(process.env.PELLUM_SCREENSHOT_DIR, 'click-failed.png'), await s.screenshot());
      throw e;
    }
  };
  // Waits for a notice with this text and takes it away, so that the same text
  // shown again later must come from a new notice.
  const lastToast = (text) => s.waitFor(
    `const t = [...document.querySelectorAll('#toastWrap .toast')].find((n) => n.textContent === arguments[0]);
     if (t) t.remove();
     return !!t;`,
    {}, text);
  const modalTitle = () => s.execute('const r = document.getElementById("modalRoot"); return r.hidden ? null : document.getElementById("modalTitle").textContent;');
  const project = () => s.execute('const s = pellumLab.state; return JSON.parse(JSON.stringify(s.projects.find((p) => p.id === s.activeId)));');
  const setValue = (css, value) => s.execute(
    'const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event("input", { bubbles: true }));', css, value);

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    // The texts below are the Chinese ones whatever the machine's language.
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    defaultRoot = (await app.invoke('default_root')).value;
    inDir = path.join(app.home, 'in');
    fs.mkdirSync(inDir, { recursive: true });
    fs.writeFileSync(path.join(inDir, 'plate.csv'), 'well,ratio\n1,0.61\n2,0.58\n');
    fs.writeFileSync(path.join(inDir, 'gel.png'), Buffer.from(PNG_1x1, 'base64'));
    fs.writeFileSync(path.join(inDir, 'notes.txt'), '读数正常\n');
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  it('the storage line shows the default root and the menu changes it', async () => {
    const line = await s.waitFor('const t = document.querySelector("#storageLine span"); return t && t.title;');
    assert.equal(line, root());
    assert.equal(await s.execute('return localStorage.getItem("pellum-lab:root");'), root());
    // The first save has put the records into the default folder (it is what
    // makes switching back ask below); the save is debounced after the start.
    await until(() => fs.existsSync(path.join(root(), '.pellum-lab', 'workspace.json')), { timeout: 30000, what: 'the records in the default folder' });

    const other = path.join(app.home, 'Other data');
    fs.mkdirSync(other);
    app.answer(other);
    await s.execute('pellumPage.menu("choose-root");');
    await lastToast(`数据目录已切换到 ${other}`);
    assert.equal(await s.execute('return pellumLab.root;'), other);
    app.answer(null);
    await app.trackHostCalls();
    await s.execute('pellumPage.menu("choose-root");');
    assert.ok((await app.hostCallsSettled()) >= 1);
    assert.equal(await s.execute('return pellumLab.root;'), other);
    assert.deepEqual(app.pendingAnswers(), []);
    // Back to the default for the rest of the run.
    app.answer(root());
    await click('#storageLine');
    // The default folder already holds this program's records: it asks, and
    // writing the current ones there is the answer that keeps the run's document.
    await s.waitFor('return !!document.querySelector("#modalFoot [data-choice=write]");');
    await click('#modalFoot [data-choice=write]');
    await lastToast(`数据目录已切换到 ${root()}`);
  });

  it('creates a project with an empty code, then an experiment with an empty title', async () => {
    await click('#btnNewProject');
    assert.equal(await modalTitle(), '新建课题');
    await click('#modalFoot .btn.primary');
    await lastToast('请填写课题名称');
    assert.equal(await modalTitle(), '新建课题');

    await setValue('#modalBody [name="name"]', '质粒转染');
    await setValue('#modalBody [name="code"]', '');
    await click('#modalFoot .btn.primary');
    await lastToast(`课题已创建 · TR-${YEAR}-002`);
    assert.equal(await modalTitle(), null);
    const p = await project();
    assert.deepEqual([p.name, p.code, p.color], ['质粒转染', `TR-${YEAR}-002`, '#e08a17']);

    await click('#topbarRight [data-act="new-exp"]');
    assert.equal(await modalTitle(), '新建实验');
    await click('#modalFoot .btn.primary');
    await lastToast('实验已创建 · WB');
    const today = await s.execute('const d = new Date(); return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");');
    const e = (await project()).experiments[0];
    assert.equal(e.title, `Western Blot · ${today}`);
    assert.equal(await s.execute('return document.querySelectorAll("#view [data-exp]").length;'), 1);
  });

  it('edits the record, refuses an unchanged save, restores a version', async () => {
    await click('#view [data-edit-exp]');
    assert.equal(await modalTitle(), '编辑实验记录');
    await setValue('#modalBody [name="body"]', '目的：比较三种转染试剂\n结果：B 最好');
    await setValue('#modalBody [name="f1"]', 'β-actin');
    await click('#modalFoot .btn.primary');
    await lastToast('记录已保存 · 历史版本 1');

    await click('#view [data-edit-exp]');
    assert.equal(await s.execute('return document.querySelector("#modalBody [name=body]").value;'), '目的：比较三种转染试剂\n结果：B 最好');
    await click('#modalFoot .btn.primary');
    await lastToast('内容没有变化');
    assert.equal(await modalTitle(), '编辑实验记录');
    assert.equal((await project()).experiments[0].versions.length, 1);

    // The editor's own "历史版本" opens the list in its place.
    await click('#modalFoot [data-versions]');
    assert.match(await modalTitle(), /^历史版本 · Western Blot · /);
    assert.equal(await s.execute('return document.querySelector("#modalBody .ver-item .ver-sum").textContent;'), '改动：抗体、正文');
    // A restore asks first, showing what it would change.
    await click('#modalBody [data-restore]');
    await s.waitFor('return !!document.querySelector("#modalFoot [data-ver-restore]");');
    assert.deepEqual(await s.execute('return [...document.querySelectorAll("#modalBody .ver-changes del")].map((d) => d.textContent);'),
      ['β-actin', '目的：比较三种转染试剂\n结果：B 最好']);
    await click('#modalFoot [data-ver-restore]');
    await s.waitFor('return [...document.querySelectorAll("#toastWrap .toast")].some((t) => /^已恢复到 .+ 的记录$/.test(t.textContent));');
    const e = (await project()).experiments[0];
    assert.equal(e.body, '');
    assert.equal(e.versions.length, 2);
    assert.equal(e.versions[1].rec.body, '目的：比较三种转染试剂\n结果：B 最好');
    assert.deepEqual(e.fields[1], ['抗体', ''], 'a restore brings the field values back too');
    const audit = await s.execute('return pellumLab.state.audit.map((a) => a.action);');
    assert.deepEqual(audit.slice(-4), ['新建课题', '新建实验', '编辑记录', '恢复版本']);
  });

  it('asks before Esc, the mask or 取消 drop what was typed in the record editor', async () => {
    const esc = () => s.request('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
    const asking = () => s.execute('const a = document.querySelector("#modalFoot .modal-ask"); return a ? a.querySelector(".modal-ask-t").textContent : null;');
    const before = await project();

    // Unchanged: Esc closes at once.
    await click('#view [data-edit-exp]');
    await esc();
    await s.waitFor('return document.getElementById("modalRoot").hidden;');

    await click('#view [data-edit-exp]');
    await setValue('#modalBody [name="body"]', '还没保存的观察');
    await esc();
    assert.equal(await s.waitFor('return !!document.querySelector("#modalFoot .modal-ask") && document.querySelector("#modalFoot .modal-ask-t").textContent;'), '放弃未保存的修改？');
    assert.equal(await modalTitle(), '编辑实验记录');
    // Esc again answers "继续编辑": the text is still there.
    await esc();
    await s.waitFor('return !document.querySelector("#modalFoot .modal-ask");');
    assert.equal(await s.execute('return document.querySelector("#modalBody [name=body]").value;'), '还没保存的观察');

    for (const way of ['.modal-mask', '#modalFoot [data-close]']) {
      await s.execute('document.querySelector(arguments[0]).click();', way);
      assert.equal(await asking(), '放弃未保存的修改？', way);
      await click('#modalFoot [data-ask="keep"]');
      assert.equal(await asking(), null, way);
      assert.equal(await modalTitle(), '编辑实验记录', way);
    }
    await s.execute('document.querySelector(".modal-mask").click();');
    await click('#modalFoot [data-ask="discard"]');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    assert.deepEqual(await project(), before, 'nothing was saved');
  });

  it('refuses a project code another project has, or one the host cannot take, in the form', async () => {
    const count = (await s.execute('return pellumLab.state.projects.length;'));
    await click('#btnNewProject');
    await setValue('#modalBody [name="name"]', '重复编号');
    const hint = () => s.execute('const h = document.querySelector("#modalBody [data-code-hint]"); return h.hidden ? null : h.textContent;');
    for (const [code, text] of [['TR-2026-013', '课题编号已被其他课题使用'], ['a/b', '课题编号不能是 . 或 ..，也不能包含 /'], ['..', '课题编号不能是 . 或 ..，也不能包含 /']]) {
      await setValue('#modalBody [name="code"]', code);
      assert.equal(await hint(), text, code);
      await click('#modalFoot .btn.primary');
      assert.equal(await modalTitle(), '新建课题', code);
      assert.equal(await s.execute('return pellumLab.state.projects.length;'), count, code);
    }
    await setValue('#modalBody [name="code"]', 'TR-2026-014');
    assert.equal(await hint(), null);
    await click('#modalFoot [data-close]');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
  });

  it('picks files through a drop zone and previews the CSV, the text file and the image', async () => {
    app.answer([path.join(inDir, 'plate.csv'), path.join(inDir, 'gel.png'), path.join(inDir, 'notes.txt')]);
    await click('#view [data-zone]');
    await lastToast('已归档 3 个文件');
    const today = (await project()).experiments[0].date.replace(/-/g, '');
    const folder = path.join(root(), `TR-${YEAR}-002`, 'WB', today);
    assert.deepEqual(fs.readdirSync(folder).sort(), [`TR-${YEAR}-002_WB_${today}_01.csv`, `TR-${YEAR}-002_WB_${today}_02.png`, `TR-${YEAR}-002_WB_${today}_03.txt`]);

    const files = (await project()).experiments[0].files;
    // The image's thumbnail arrives after the batch and redraws its card (the
    // last test below holds a press across such a redraw).
    await s.waitFor('const i = document.querySelector("#view .file-ic.has-img img"); return !!i && i.complete;');
    await click(`#view [data-prev="${files[0].id}"]`);
    await s.waitFor('return !document.getElementById("modalRoot").hidden;');
    assert.equal(await modalTitle(), '文件预览');
    const text = await s.waitFor('const b = document.querySelector("#modalBody .preview-text"); return b && b.textContent;');
    assert.equal(text, 'well,ratio\n1,0.61\n2,0.58\n');
    const meta = await s.execute('return [...document.querySelectorAll("#modalBody .preview-meta > div")].map((d) => d.textContent);');
    const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(folder, files[0].name))).digest('hex');
    assert.deepEqual(meta.slice(1), [
      `原名 plate.csv · 归入 ${files.length && (await project()).experiments[0].title}`,
      path.join(folder, files[0].name),
      `SHA-256 ${digest.slice(0, 8)}…${digest.slice(-8)} 复制`,
    ]);

    // A second preview opened before the first answer lands keeps its own text.
    await app.trackHostCalls();
    await s.execute(
      `document.querySelector('#view [data-prev="' + arguments[0] + '"]').click();
       document.querySelector('#view [data-prev="' + arguments[1] + '"]').click();
       return true;`, files[0].id, files[2].id);
    await app.hostCallsSettled();
    assert.equal(await s.execute('return document.querySelector("#modalBody .preview-text").textContent;'), '读数正常\n');
    await click('#modalFoot [data-close]');

    await click(`#view [data-prev="${files[1].id}"]`);
    const img = await s.waitFor('const i = document.querySelector("#modalBody img.preview-img"); return i && i.complete && i.naturalWidth && i.naturalWidth + "x" + i.naturalHeight;');
    assert.equal(img, '1x1');
    await s.request('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
  });

  it('search filters the project list; Ctrl+K opens the search of everything, Ctrl+Shift+K does not', async () => {
    const keys = (...values) => s.request('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
      ...values.map((value) => ({ type: 'keyDown', value })), ...values.reverse().map((value) => ({ type: 'keyUp', value })),
    ] }] });
    await s.execute('document.activeElement && document.activeElement.blur();');
    await keys('\uE009', '\uE008', 'K');
    assert.notEqual(await s.execute('return document.activeElement && document.activeElement.id;'), 'searchInput');
    assert.ok(await s.execute('return document.getElementById("modalRoot").hidden;'));
    await keys('\uE009', 'k');
    await s.waitFor('return document.activeElement && document.activeElement.id === "searchAll";');
    await keys('\uE00C');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');

    await s.sendKeys(await s.find('#searchInput'), `tr-${YEAR}-002`);
    const names = await s.execute('return [...document.querySelectorAll("#projList [data-proj] .proj-name")].map((n) => n.textContent);');
    assert.deepEqual(names, ['质粒转染']);
    assert.equal(await s.execute('return document.getElementById("projCount").textContent;'), '(2)');
    await setValue('#searchInput', '');
    assert.equal(await s.execute('return document.querySelectorAll("#projList [data-proj]").length;'), 2);
  });

  it('drops: onto a zone files into that experiment, elsewhere into the newest one', async () => {
    // Switch to the sample project, whose three experiments all have drop zones.
    await click('#projList [data-proj]:not(.is-on)');
    const sample = await project();
    assert.equal(sample.code, 'TR-2026-013');
    const newest = [...sample.experiments].sort((a, b) => b.createdAt - a.createdAt)[0];
    const other = sample.experiments.find((e) => e.id !== newest.id);

    const centre = await s.execute(
      `const z = document.querySelector('[data-zone="' + arguments[0] + '"]');
       z.scrollIntoView({ block: 'center', behavior: 'instant' });
       const r = z.getBoundingClientRect(); const k = window.devicePixelRatio || 1;
       return { x: Math.round((r.left + r.width / 2) * k), y: Math.round((r.top + r.height / 2) * k) };`, other.id);
    const emit = (event) => s.execute('window.pellumHost.emitDragDrop(arguments[0]);', event);
    const csv = path.join(inDir, 'plate.csv');

    await emit({ type: 'enter', paths: [csv], position: centre });
    await emit({ type: 'over', position: centre });
    const over = await s.execute(
      `return { on: document.getElementById('dropMask').classList.contains('on'), text: document.getElementById('dropMaskText').textContent,
                hot: [...document.querySelectorAll('[data-zone].is-hot')].map((z) => z.dataset.zone) };`);
    assert.deepEqual(over, { on: true, text: `松开即归档到 ${other.title}`, hot: [other.id] });
    await emit({ type: 'drop', paths: [csv], position: centre });
    await lastToast('已归档 1 个文件');
    let now = await project();
    const hit = now.experiments.find((e) => e.id === other.id);
    assert.equal(hit.files.at(-1).origName, 'plate.csv');
    assert.ok(fs.existsSync(hit.files.at(-1).path));
    assert.equal(await s.execute('return document.getElementById("dropMask").classList.contains("on");'), false);

    // Off every zone (the rail): the mask says so and the newest experiment gets the file.
    const rail = { x: 30, y: 300 };
    await emit({ type: 'over', position: rail });
    assert.equal(await s.execute('return document.getElementById("dropMaskText").textContent;'), '松开即归档到最近一次实验');
    const before = newest.files.length;
    await emit({ type: 'drop', paths: [path.join(inDir, 'notes.txt')], position: rail });
    await lastToast('已归档 1 个文件');
    now = await project();
    assert.equal(now.experiments.find((e) => e.id === newest.id).files.length, before + 1);
  });

  it('deletes a file record, then an experiment after confirmation', async () => {
    await click('#projList [data-proj]:not(.is-on)');
    let p = await project();
    assert.equal(p.code, `TR-${YEAR}-002`);
    const [gone, kept] = p.experiments[0].files;
    await click(`#view [data-del-file="${gone.id}"]`);
    await lastToast('已从索引移除，原文件仍保留在数据目录');
    assert.ok(fs.existsSync(gone.path), 'the archived file stays on disk');
    p = await project();
    assert.deepEqual(p.experiments[0].files.map((f) => f.name).includes(gone.name), false);
    assert.equal(p.experiments[0].files[0].id, kept.id);
    assert.equal(await s.execute('return document.querySelectorAll("#view .stat-n")[1].textContent;'), '2');
    assert.deepEqual(await s.execute('return pellumLab.state.audit.at(-1);').then((a) => [a.action, a.detail]), ['删除文件', gone.name]);

    await click('#view [data-del-exp]');
    assert.equal(await modalTitle(), '删除实验');
    await click('#modalFoot [data-close]');
    assert.equal((await project()).experiments.length, 1);
    await click('#view [data-del-exp]');
    // A deletion's confirming button wears the danger style.
    await click('#modalFoot .btn.danger[data-ok]');
    await lastToast('实验已移入回收站');
    assert.equal((await project()).experiments.length, 0);
    assert.equal(await s.execute('return document.querySelector("#view .empty h3").textContent;'), '还没有实验');

    // A drop now has nowhere to go.
    await s.execute('window.pellumHost.emitDragDrop({ type: "drop", paths: [arguments[0]], position: { x: 30, y: 300 } });', path.join(inDir, 'plate.csv'));
    await lastToast('请先创建一次实验');
  });

  it('previews files kept in the page: text without its byte-order mark, the Office note with a download', async () => {
    await click('#projList [data-proj]:not(.is-on)');
    const files = (await project()).experiments.flatMap((e) => e.files).filter((f) => !f.path);
    const csv = files.find((f) => f.origName.endsWith('.csv'));
    const xlsx = files.find((f) => f.origName.endsWith('.xlsx'));
    await s.execute('pellumLab.ui.tab = "data"; pellumLab.renderView();');
    await click(`#view [data-prev="${csv.id}"]`);
    const text = await s.waitFor('const b = document.querySelector("#modalBody .preview-text"); return b && b.textContent;');
    assert.notEqual(text.charCodeAt(0), 0xfeff);
    assert.match(text, /,/);
    await click('#modalFoot [data-close]');
    await click(`#view [data-prev="${xlsx.id}"]`);
    await s.waitFor('const n = document.querySelector("#modalBody .preview-note"); return n && n.textContent === "Office / PDF 文件不做在线预览，可下载后用本地软件打开。";');
    assert.equal(await s.execute('return document.querySelector("#modalFoot [data-download]").textContent;'), '下载文件');
    await s.execute('document.querySelector("#modalRoot .modal-mask").click();');
    assert.equal(await modalTitle(), null);
  });

  it('an eye held down while a batch lands in its card still opens the preview on release', async () => {
    await s.execute('pellumLab.ui.tab = "exp"; pellumLab.renderView();');
    const exp = (await project()).experiments.find((e) => e.files.length > 0);
    const file = exp.files[0];
    const before = exp.files.length;
    const late = path.join(inDir, 'late.csv');
    fs.writeFileSync(late, 'lane,band\n1,42\n');
    const mouse = (...actions) => s.request('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
    const css = `#view [data-exp="${exp.id}"] [data-prev="${file.id}"]`;
    await s.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center", behavior: "instant" });', css);
    const eye = await s.find(css);
    await mouse({ type: 'pointerMove', origin: { [ELEMENT]: eye }, x: 0, y: 0 }, { type: 'pointerDown', button: 0 });
    try {
      // The batch's answer redraws the card the pressed eye sits in.
      await s.execute('pellumLab.importPaths(pellumLab.state.projects.find((p) => p.id === pellumLab.state.activeId).experiments.find((e) => e.id === arguments[0]), [arguments[1]]);',
        exp.id, late);
      await lastToast('已归档 1 个文件');
    } finally {
      await mouse({ type: 'pointerUp', button: 0 });
    }
    await s.waitFor('return !document.getElementById("modalRoot").hidden;');
    assert.equal(await modalTitle(), '文件预览');
    const meta = await s.waitFor('const m = document.querySelector("#modalBody .preview-meta"); return m && m.textContent;');
    assert.ok(meta.includes(`原名 ${file.origName}`), meta);
    // The card is drawn again once the press is over.
    await s.waitFor('return document.querySelectorAll(`#view [data-exp="${arguments[0]}"] [data-prev]`).length === arguments[1];', {}, exp.id, before + 1);
    await click('#modalFoot [data-close]');
  });
});
