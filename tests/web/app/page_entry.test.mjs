// The page's entry as the host reaches it, and the automation handle that only
// a web view driven by WebDriver gets.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';

import { createFakeIDB, createLocalStorage, storedDocument } from '../support/fake-idb.mjs';
import { El, installDom } from '../support/mini_dom.mjs';
import { doc, project } from '../support/workspace.mjs';
import { TRANSLATOR_SOURCE } from '../support/i18n_env.mjs';

const idb = createFakeIDB();
globalThis.indexedDB = idb.factory;
globalThis.localStorage = createLocalStorage();

const { pageEntry, installEntry } = await import('../../../web/app/src/app/page_entry.js');
const { withProgress } = await import('../../../web/app/src/archive/archive_task.js');
const { startJob } = await import('../../../web/app/src/ui/job_notice.js');
const { T, handedOver } = await import('../../../web/app/src/platform/host.js');
const model = await import('../../../web/app/src/model/model.js');
const store = await import('../../../web/app/src/store/store.js');
const { warnFailure } = await import('../../../web/app/src/ui/notice.js');

const REGIONS = ['toastWrap', 'taskNotice', 'btnNewProject'];

// Elements whose parts (found by selector) are remembered, so what a module
// writes into them can be read back.
function withParts(el = new El()) {
  const parts = {};
  el.querySelector = (sel) => (parts[sel] ||= new El());
  return el;
}

describe('installEntry', () => {
  const cases = [
    { name: 'a window without a navigator', navigator: undefined, handle: false },
    { name: 'a web view nobody drives', navigator: { webdriver: false }, handle: false },
    { name: 'a web view WebDriver drives', navigator: { webdriver: true }, handle: true },
  ];
  for (const c of cases) {
    test(`${c.name}: the entry always, the automation handle ${c.handle ? 'too' : 'not'}`, () => {
      const win = { navigator: c.navigator };
      installEntry(win);
      assert.equal(win.pellumPage, pageEntry);
      assert.equal('pellumLab' in win, c.handle);
    });
  }

  // The head (index.html) leaves what it started on its own window.pellumPage,
  // before the page's script publishes the entry over it.
  test('what the head handed over stays reachable on the entry, each taken once', () => {
    const win = { navigator: undefined, pellumPage: { early: { writerId: { proposed: 'w-1' }, bootScreenDue: 0 } } };
    const before = globalThis.window;
    globalThis.window = win;
    try {
      installEntry(win);
      assert.equal(win.pellumPage, pageEntry);
      assert.deepEqual(handedOver('writerId'), { proposed: 'w-1' });
      assert.equal(handedOver('writerId'), undefined, 'taken once');
      assert.equal(handedOver('bootScreenDue'), 0, 'a falsy hand-off is handed over as it is');
      assert.equal(handedOver('rootInfo'), undefined);
    } finally {
      globalThis.window = before;
      delete pageEntry.early;
    }
  });

  // The translator script runs in the head after its first script made the
  // entry's stand-in, and publishes no global of its own.
  test('the translator i18n.js leaves on the head\'s entry stays on the published entry', () => {
    const win = { pellumPage: { early: {} }, document: undefined, navigator: { language: 'en-US' } };
    win.window = win;
    vm.runInNewContext(TRANSLATOR_SOURCE, win, { filename: 'i18n.js' });
    const tr = win.pellumPage.i18n;
    assert.equal(typeof tr?.t, 'function');
    assert.equal(tr.t('删除'), 'Delete');
    assert.deepEqual(Object.keys(win).sort(), ['document', 'navigator', 'pellumPage', 'window']);
    try {
      installEntry(win);
      assert.equal(win.pellumPage, pageEntry);
      assert.equal(pageEntry.i18n, tr);
    } finally {
      delete pageEntry.early;
      delete pageEntry.i18n;
    }
  });

  test('the automation handle reads and sets the page\'s own state and archive root', () => {
    const win = { navigator: { webdriver: true } };
    installEntry(win);
    const lab = win.pellumLab;
    const d = doc([project('P', 'C')]);
    model.setState(d);
    assert.equal(lab.state, d);
    lab.root = '/srv/lab';
    assert.equal(model.archiveRoot, '/srv/lab');
    model.setArchiveRoot('/other');
    assert.equal(lab.root, '/other');
    assert.equal(lab.T, T);
  });
});

describe('what the host calls reaches the page', () => {
  test('menu: an item the host forwards presses its control; an unknown id does nothing', () => {
    const dom = installDom(REGIONS);
    let pressed = 0;
    dom.byId('btnNewProject').addEventListener('click', () => { pressed += 1; });
    pageEntry.menu('new-project');
    pageEntry.menu('no-such-item');
    assert.equal(pressed, 1);
  });

  test('download: a saved file and a failure become notices', () => {
    const dom = installDom(REGIONS);
    pageEntry.download({ ok: true, path: '/home/u/Downloads/gel.png' });
    pageEntry.download({ ok: false, error: '写入文件失败：No space left on device' });
    assert.deepEqual(dom.notices(), [
      'info:已保存到 /home/u/Downloads/gel.png',
      'warn:下载失败：写入文件失败：No space left on device',
    ]);
  });

  test('notice: what the desktop could not open becomes a warning; anything but a text is ignored', () => {
    const dom = installDom(REGIONS);
    pageEntry.notice('无法在浏览器中打开 https://www.pellumlab.com/：Operation not supported');
    pageEntry.notice('');
    pageEntry.notice({ text: 'x' });
    assert.deepEqual(dom.notices(), ['warn:无法在浏览器中打开 https://www.pellumlab.com/：Operation not supported']);
  });

  test('a refused reveal is told the same way, as the host worded it', () => {
    const dom = installDom(REGIONS);
    warnFailure('无法在文件管理器中显示 /数据/a.tif：no file manager');
    warnFailure(new Error('无法打开文件夹 /数据：no handler'));
    warnFailure(undefined);
    assert.deepEqual(dom.notices(), [
      'warn:无法在文件管理器中显示 /数据/a.tif：no file manager',
      'warn:无法打开文件夹 /数据：no handler',
    ]);
  });

  test('update: a manual check in progress is announced', () => {
    const dom = installDom(REGIONS);
    pageEntry.update({ state: 'checking', manual: true });
    pageEntry.update({ state: 'checking', manual: false });
    assert.deepEqual(dom.notices(), ['info:正在检查更新…']);
  });

  test('archive: progress fills the notice of the task the page waits for', async () => {
    const dom = installDom(REGIONS);
    const box = withParts(dom.byId('taskNotice'));
    await withProgress('copy', async () => {
      pageEntry.archive({ task: 'copy', bytes_done: 1024, bytes_total: 4096, files_done: 0, file_count: 2, current: 'gel.tif' });
      assert.equal(box.hidden, false);
      assert.equal(box.querySelector('.task-count').textContent, '1/2');
      assert.equal(box.querySelector('.task-name').textContent, 'gel.tif');
      assert.equal(box.querySelector('.task-bar').style.width, '25%');
    });
    assert.equal(box.hidden, true);
  });

  test('job: progress of a job the page follows moves its bar; another job\'s changes nothing', () => {
    const dom = installDom(REGIONS);
    dom.doc.createElement = () => withParts();
    const job = startJob('正在导出 .eln…');
    try {
      pageEntry.job({ job: 'j_other', state: 'progress', done: 1, total: 2 });
      assert.equal(dom.byId('toastWrap').children.length, 0);
      pageEntry.job({ job: job.id, state: 'progress', done: 3, total: 4 });
      const [notice] = dom.byId('toastWrap').children;
      assert.equal(notice.querySelector('.job-pct').textContent, '75%');
    } finally {
      job.end();
    }
  });

  test('flush: the save still pending is written by the time the promise settles', async () => {
    installDom(REGIONS);
    const d = doc([project('Before quitting', 'Q')]);
    model.setState(d);
    store.persist();
    await pageEntry.flush();
    assert.equal(storedDocument(idb).projects[0].name, 'Before quitting');
  });
});
