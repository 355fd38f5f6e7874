import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installPage } from '../support/page.mjs';

const page = installPage();
const { clearLeftovers, leftoversHTML, removable } = await import('../../../web/app/src/archive/leftovers.js');
const model = await import('../../../web/app/src/model/model.js');

const found = [
  { path: '/lab/.pellum-import-7', kind: 'import', size: 3 * 1073741824, in_use: false, removed: true },
  { path: '/lab/P/WB/20261113/.pellum-part-a1', kind: 'copy', size: 2048, in_use: true, removed: false },
  { path: '/home/u/.cache/com.pellumlab.desktop/lab-update/x.part', kind: 'update', size: 512 * 1048576, in_use: false, removed: true },
];

beforeEach(() => {
  page.notices.length = 0;
  page.calls.length = 0;
  model.setArchiveRoot('/lab');
});

describe('clearing at start', () => {
  test('asks the host for the root and says what went, with its size', async () => {
    page.host.answer = () => Promise.resolve(found);
    assert.deepEqual(await clearLeftovers(), found);
    assert.deepEqual(page.calls, [{ command: 'clear_leftovers', args: { root: '/lab' } }]);
    assert.deepEqual(page.texts(), ['info:已清除中断操作留下的 2 个临时文件（3.5 GB）']);
  });

  test('nothing removed, or a host that fails: no notice', async () => {
    page.host.answer = () => Promise.resolve([{ ...found[1] }]);
    await clearLeftovers();
    page.host.answer = () => Promise.reject('内部错误');
    assert.equal(await clearLeftovers(), null);
    assert.deepEqual(page.texts(), []);
  });

  test('without a root yet the host takes the default one', async () => {
    model.setArchiveRoot('');
    page.host.answer = () => Promise.resolve([]);
    await clearLeftovers();
    assert.deepEqual(page.calls[0].args, { root: '' });
  });
});

describe('the list in a verification', () => {
  test('one revealable row per leftover with its size; the ones being written say so', () => {
    const html = leftoversHTML(found);
    assert.match(html, /临时文件：3 个，共 3\.5 GB/);
    assert.equal((html.match(/data-reveal=/g) || []).length, 3);
    assert.match(html, /vf-leftover is-busy"><span class="flag vf-flag">正在写入<\/span><span class="vf-name" data-noi18n title="\/lab\/P\/WB\/20261113\/\.pellum-part-a1">\.pellum-part-a1<\/span><span class="vf-size" data-noi18n>2 KB<\/span>/);
    assert.match(html, />512\.0 MB</);
    assert.equal(removable(found), 2);
  });

  test('nothing to show without leftovers; names are escaped', () => {
    assert.equal(leftoversHTML([]), '');
    assert.equal(leftoversHTML(undefined), '');
    assert.ok(!leftoversHTML([{ path: '/lab/.pellum-import-<b>', size: 1 }]).includes('<b>'));
  });
});
