import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { El, installDom, installLocalStorage } from '../support/mini_dom.mjs';
import { setTranslator } from '../support/i18n_env.mjs';
import { doc, project, exp } from '../support/workspace.mjs';
import { shortRoot, targetAt, dropTarget, handleDragEvent, applyRoot, setupDesktop, onMenuItem, ROOT_KEY } from '../../../web/app/src/app/desktop.js';
import { openModal, closeModal, modalGeneration, isModalOpen } from '../../../web/app/src/ui/dialogs.js';
import { fillLater, previewKind, previewText, decodeText, imageMetaHTML, pageLabel } from '../../../web/app/src/editor/preview.js';
import { viewControl, onKey, pickInto, openSupport } from '../../../web/app/src/app/input.js';
import * as model from '../../../web/app/src/model/model.js';
const { setState, ui } = model;

const REGIONS = ['dropMask', 'dropMaskText', 'toastWrap', 'storageLine', 'btnNewProject', 'searchInput',
  'modalRoot', 'modalTitle', 'modalBody', 'modalFoot'];

// A host whose commands answer from a table; every call is recorded.
function fakeHost(win, answers = {}) {
  const calls = [];
  const host = {
    invoke(command, args) {
      calls.push({ command, args });
      const a = answers[command];
      return typeof a === 'function' ? a(args) : Promise.resolve(a);
    },
    onDragDrop(fn) { host.handler = fn; return () => {}; },
  };
  win.pellumHost = host;
  return { host, calls };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test('shortRoot: 34 columns whole, longer ones cut in the middle with the folder\'s own name kept', () => {
  const r34 = '/home/u/' + 'x'.repeat(26);
  const cases = [
    ['', ''],
    [r34, r34],
    [`${r34}y`, `/…/u/${'x'.repeat(26)}y`],
    ['/home/someone/very-long-folder/very-long-folder/very-long-folder/Lab', '/home/…/very-long-folder/Lab'],
    // Chinese characters take two columns each.
    ['/root/Documents/Pellum Lab 数据/归档', '/…/Documents/Pellum Lab 数据/归档'],
    // A name longer than the room stays whole.
    [`/a/${'n'.repeat(60)}`, `…/${'n'.repeat(60)}`],
  ];
  for (const [root, shown] of cases) {
    assert.equal(shortRoot(root), shown, root);
    assert.ok(shortRoot(root).endsWith(root.split('/').pop()), root);
  }
});

describe('drop targets', () => {
  let e1; let e2; let e3; let dom; let zone; let card;
  beforeEach(() => {
    e1 = exp('Old', '2026-11-13', { createdAt: 10 });
    e2 = exp('Newest', '2026-11-01', { createdAt: 30 });
    e3 = exp('', '2026-11-02', { createdAt: 30 });
    setState(doc([project('P', 'TR-1', [e1, e2, e3])]));
    ui.dropExp = null;
    card = new El('', { 'data-exp': e1.id });
    zone = card.append(new El('', { 'data-zone': e1.id }));
    const inner = zone.append(new El());
    const outsideZone = card.append(new El());
    dom = installDom(REGIONS, {
      devicePixelRatio: 1.5,
      hitAt: (x, y) => (x === 400 && y === 200 ? inner : x === 1 ? outsideZone : null),
    });
    dom.body.append(card);
  });

  test('positions are physical pixels: (600, 300) at 150 % is page point (400, 200)', () => {
    assert.equal(targetAt({ x: 600, y: 300 }), e1.id);
    assert.deepEqual(dom.points, [[400, 200]]);
    assert.ok(zone.classes.has('is-hot'));
    assert.equal(ui.dropExp, e1.id);
    // No position keeps the target; a point off every zone clears it and the highlight.
    assert.equal(targetAt(undefined), e1.id);
    assert.equal(targetAt({ x: 1.5, y: 1 }), null);
    assert.equal(ui.dropExp, null);
    assert.ok(!zone.classes.has('is-hot'));
  });

  test('without a pixel ratio the position is used as it is', () => {
    delete globalThis.window.devicePixelRatio;
    targetAt({ x: 400, y: 200 });
    assert.deepEqual(dom.points, [[400, 200]]);
  });

  test('the hit experiment, else the newest by creation (first of equals)', () => {
    const p = project('P', 'C', [e1, e2, e3]);
    assert.equal(dropTarget(p, e1.id), e1);
    for (const miss of [null, undefined, 'gone']) assert.equal(dropTarget(p, miss), e2);
    assert.equal(dropTarget(project('P', 'C', []), null), null);
  });

  test('over: the mask names the experiment under the pointer, or the newest one', () => {
    const text = () => dom.byId('dropMaskText').textContent;
    handleDragEvent({ type: 'over', position: { x: 600, y: 300 } });
    assert.ok(dom.byId('dropMask').classes.has('on'));
    assert.equal(text(), '松开即归档到 Old');
    handleDragEvent({ type: 'over', position: { x: 1.5, y: 0 } });
    assert.equal(text(), '松开即归档到最近一次实验');
    zone.attrs['data-zone'] = e3.id;
    handleDragEvent({ type: 'over', position: { x: 600, y: 300 } });
    assert.equal(text(), '松开即归档到 实验');
    handleDragEvent({ type: 'leave' });
    assert.ok(!dom.byId('dropMask').classes.has('on'));
    assert.ok(!zone.classes.has('is-hot'));
  });

  test('drop: files into the zone under the pointer; off a zone (even on its card) into the newest', async () => {
    const { calls } = fakeHost(dom.win, { copy_into_archive: { files: [], skipped: [] } });
    model.setArchiveRoot('/data/Lab');
    for (const [x, y, into] of [[600, 300, e1], [1.5, 0, e2], [9, 9, e2]]) {
      calls.length = 0;
      ui.dropExp = 'stale';
      await handleDragEvent({ type: 'drop', paths: ['/in/a.png'], position: { x, y } });
      assert.equal(calls.length, 1);
      const { journal, ...args } = calls[0].args;
      assert.deepEqual(args, { root: '/data/Lab', projectCode: 'TR-1', tplCode: 'WB', date: compact(into.date), startSeq: 1, paths: ['/in/a.png'] });
      assert.equal(journal.experiment, into.id, 'the batch is journaled for the experiment it goes into');
      assert.equal(ui.dropExp, null);
      assert.ok(!dom.byId('dropMask').classes.has('on'));
    }
  });

  test('drop without a project or without an experiment warns and archives nothing', async () => {
    const { calls } = fakeHost(dom.win, { copy_into_archive: { files: [], skipped: [] } });
    setState(doc([project('Empty', 'E')]));
    await handleDragEvent({ type: 'drop', paths: ['/a'], position: { x: 9, y: 9 } });
    setState(doc([]));
    await handleDragEvent({ type: 'drop', paths: ['/a'], position: { x: 9, y: 9 } });
    assert.equal(calls.length, 0);
    assert.deepEqual(dom.notices(), ['warn:请先创建一次实验', 'warn:请先新建课题']);
  });
});

const compact = (iso) => iso.replace(/-/g, '');

describe('archive root', () => {
  test('first start: the default root is applied, remembered and shown short with its tooltip', async () => {
    const dom = installDom(REGIONS);
    const stored = installLocalStorage();
    model.setArchiveRoot('');
    const long = `/home/someone/${'very-long-folder/'.repeat(3)}Lab`;
    fakeHost(dom.win, { default_root: long });
    setupDesktop();
    await settle();
    assert.equal(model.archiveRoot, long);
    assert.equal(stored.get(ROOT_KEY), long);
    const line = dom.byId('storageLine');
    assert.match(line.innerHTML, new RegExp(`>${shortRoot(long).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}</span>`));
    assert.equal(line.title, `${long}（点击更改数据目录）`);
    assert.equal(typeof line.onclick, 'function');
  });

  test('a stored root wins over the default, which answers later', async () => {
    const dom = installDom(REGIONS);
    const stored = installLocalStorage();
    stored.set(ROOT_KEY, '/mnt/lab');
    model.setArchiveRoot('');
    let answer;
    fakeHost(dom.win, { default_root: () => new Promise((r) => { answer = r; }) });
    setupDesktop();
    assert.equal(model.archiveRoot, '/mnt/lab');
    answer('/home/u/Lab');
    await settle();
    assert.equal(model.archiveRoot, '/mnt/lab');
    assert.equal(stored.get(ROOT_KEY), '/mnt/lab');
  });

  test('an unusable settings store still applies the root; an empty root is ignored', () => {
    const dom = installDom(REGIONS);
    installLocalStorage({ failing: true });
    model.setArchiveRoot('');
    applyRoot('');
    assert.equal(model.archiveRoot, '');
    assert.equal(dom.byId('storageLine').onclick, null);
    applyRoot('/srv/<b>lab</b>');
    assert.equal(model.archiveRoot, '/srv/<b>lab</b>');
    assert.doesNotMatch(dom.byId('storageLine').innerHTML, /<b>/);
  });

  test('choosing a folder applies it and says so; cancelling changes nothing', async () => {
    const dom = installDom(REGIONS);
    installLocalStorage();
    model.setArchiveRoot('/old');
    const answers = ['/new/Lab', null];
    fakeHost(dom.win, { pick_folder: () => Promise.resolve(answers.shift()) });
    applyRoot('/old');
    dom.byId('storageLine').click();
    await settle();
    assert.equal(model.archiveRoot, '/new/Lab');
    onMenuItem('choose-root');
    await settle();
    assert.equal(model.archiveRoot, '/new/Lab');
    assert.deepEqual(dom.notices(), ['info:数据目录已切换到 /new/Lab']);
  });
});

describe('menu bridge', () => {
  test('new-project presses the button; choose-root does nothing before a root; unknown ids are ignored', () => {
    const dom = installDom(REGIONS);
    let pressed = 0;
    dom.byId('btnNewProject').addEventListener('click', () => { pressed += 1; });
    const theme = [];
    setTranslator({ setTheme: (v) => theme.push(v), setLang: (v) => theme.push(`lang:${v}`) });
    onMenuItem('new-project');
    onMenuItem('choose-root');
    onMenuItem('nonsense');
    onMenuItem('theme-dark');
    onMenuItem('lang-en');
    setTranslator(undefined);
    onMenuItem('theme-light');
    assert.equal(pressed, 1);
    assert.deepEqual(theme, ['dark', 'lang:en']);

    setState(doc([project('P', 'C')]));
    onMenuItem('export-all');
    assert.ok(isModalOpen());
    assert.equal(dom.byId('modalTitle').textContent, '导出「P」');
    closeModal();
  });
});

test('support: without the chat started, the button and the menu item say so', () => {
  const dom = installDom(REGIONS);
  openSupport();
  onMenuItem('support');
  assert.deepEqual(dom.notices(), ['warn:在线客服暂不可用', 'warn:在线客服暂不可用']);
});

describe('dialog generations and late text answers', () => {
  test('an answer fills only the preview that asked for it', () => {
    installDom(REGIONS);
    const boxA = new El();
    const genA = openModal('文件预览', '', '');
    assert.ok(isModalOpen());
    assert.equal(fillLater(genA, boxA, 'a,b\n1,2'), true);
    assert.equal(boxA.textContent, 'a,b\n1,2');

    // A second preview replaces the first: the first one's answer is dropped.
    const boxB = new El();
    const genB = openModal('文件预览', '', '');
    assert.equal(fillLater(genA, boxB, 'stale'), false);
    assert.equal(boxB.textContent, '');
    closeModal();
    assert.ok(!isModalOpen());
    assert.equal(fillLater(genB, boxB, 'late'), false);
    assert.equal(boxB.textContent, '');
    assert.notEqual(modalGeneration(), genB);
  });

  test('text is cut to 6000 characters without splitting a pair; a BOM is dropped on decoding', () => {
    assert.equal(previewText('x'.repeat(7000)).length, 6000);
    const emoji = previewText('😀'.repeat(6001));
    assert.equal(Array.from(emoji).length, 6000);
    assert.equal(decodeText(new TextEncoder().encode('\uFEFFwell,ratio')), 'well,ratio');
  });
});

test('image meta line: size, bit depth and pages as the host read them; nothing without a size', () => {
  assert.equal(imageMetaHTML({ width: 20000, height: 15000, bits: 16, pages: 3 }),
    '<div class="preview-dims"><span>20000 × 15000</span> · <span>16 位</span> · <span>3 页</span></div>');
  assert.equal(imageMetaHTML({ width: 64, height: 48, bits: 8, pages: 1 }),
    '<div class="preview-dims"><span>64 × 48</span> · <span>8 位</span> · <span>1 页</span></div>');
  assert.equal(imageMetaHTML({ width: 64, height: 48 }), '<div class="preview-dims"><span>64 × 48</span></div>');
  for (const bad of [null, {}, { width: 0, height: 5 }, { width: '<b>', height: 5 }]) assert.equal(imageMetaHTML(bad), '');
  assert.equal(pageLabel(2, 3), '第 2 / 3 页');
});

test('preview kinds by place, category and extension', () => {
  const f = (cat, ext) => ({ cat, ext, name: `x.${ext}` });
  const cases = [
    [f('img', 'png'), { onDisk: true }, 'img'],
    [f('sheet', 'csv'), { onDisk: true }, 'text'],
    [f('doc', 'MD'), { onDisk: true }, 'text'],
    [f('sheet', 'xlsx'), { onDisk: true }, 'Office / PDF 文件不做文本预览，可在文件夹中直接用本地软件打开。'],
    [f('raw', 'fcs'), { onDisk: true }, '该类型暂不支持在线预览，可在文件夹中直接用本地软件打开。'],
    [f('other', 'json'), { onDisk: true }, '该类型暂不支持在线预览，可在文件夹中直接用本地软件打开。'],
    [f('other', 'json'), { onDisk: false }, 'text'],
    [f('img', 'png'), { onDisk: false, hasContent: false }, '该文件只在归档索引中，未保存内容。'],
    [f('sheet', 'xlsx'), { onDisk: false }, 'Office / PDF 文件不做在线预览，可下载后用本地软件打开。'],
    [f('zip', 'zip'), { onDisk: false }, '该类型暂不支持在线预览，可下载后用本地软件打开。'],
  ];
  for (const [file, where, want] of cases) {
    const got = previewKind(file, where);
    assert.equal(got.kind === 'note' ? got.note : got.kind, want, JSON.stringify([file, where]));
  }
});

describe('input handling', () => {
  test('the nearest control of the first kind in the fixed order wins', () => {
    const zone = new El('', { 'data-zone': 'e1' });
    const prev = zone.append(new El('', { 'data-prev': 'f1' }));
    const icon = prev.append(new El());
    assert.deepEqual(viewControl(icon), { attr: 'data-prev', value: 'f1' });
    const tab = new El('', { 'data-tab': 'data' });
    const act = tab.append(new El('', { 'data-act': 'export' }));
    assert.deepEqual(viewControl(act), { attr: 'data-tab', value: 'data' });
    assert.equal(viewControl(new El()), null);
  });

  test('Ctrl+K and Cmd+K open the search of everything; with Shift (key "K") nothing happens', () => {
    const dom = installDom(REGIONS);
    const key = (k, mods) => {
      const ev = { key: k, ctrlKey: false, metaKey: false, ...mods, prevented: false, preventDefault() { ev.prevented = true; } };
      onKey(ev);
      return ev.prevented;
    };
    closeModal();
    assert.equal(key('K', { ctrlKey: true, shiftKey: true }), false);
    assert.ok(!isModalOpen());
    assert.equal(key('k', { metaKey: true }), true);
    assert.ok(isModalOpen());
    assert.match(dom.byId('modalBody').innerHTML, /id="searchAll"/);
    assert.equal(key('k', {}), false);
    closeModal();
  });

  test('Escape closes an open dialog', () => {
    installDom(REGIONS);
    openModal('t', '', '');
    onKey({ key: 'Escape', preventDefault() {} });
    assert.ok(!isModalOpen());
  });

  test('a cancelled or failed file picker archives nothing; an unknown zone does not ask', async () => {
    const dom = installDom(REGIONS);
    const e = exp('E', '2026-11-13');
    setState(doc([project('P', 'C', [e])]));
    const answers = [Promise.resolve([]), Promise.reject('boom')];
    const { calls } = fakeHost(dom.win, { pick_files: () => answers.shift() });
    assert.equal(await pickInto('gone'), 0);
    assert.equal(await pickInto(e.id), 0);
    assert.equal(await pickInto(e.id), 0);
    assert.deepEqual(calls.map((c) => c.command), ['pick_files', 'pick_files']);
    assert.deepEqual(dom.notices(), []);
  });
});
